// SPDX-License-Identifier: LGPL-3.0-or-later
// smooth_coverage.cpp: the sub-row intervals of a triangle on a pixel row.
#include "render/smooth_coverage.h"

#include <cmath>

namespace mv {

// Works out which sub-samples of a pixel row a triangle covers. edge_lines multiplies the edges by
// the orientation's sign, so one inside test serves both windings; row_coverage intersects the
// three edges on each sub-row and merges the four intervals into touched and full column ranges.
EdgeLines edge_lines(const EdgeFunctions &ef) {
  const double X[3] = {ef.X0, ef.X1, ef.X2}, Y[3] = {ef.Y0, ef.Y1, ef.Y2};
  const double D = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
  const double sigma = D > 0 ? 1.0 : -1.0;
  EdgeLines e;
  for (int k = 0; k < 3; ++k) {
    e.x[k] = X[k];
    e.y[k] = Y[k];
    e.sex[k] = sigma * (X[(k + 1) % 3] - X[k]);
    e.g[k] = sigma * (Y[(k + 1) % 3] - Y[k]);
  }
  return e;
}

RowCoverage row_coverage(const EdgeLines &e, int32_t y, int32_t lo, int32_t hi) {
  constexpr double kTol = 0.001;
  RowCoverage c;
  double all_lo = INFINITY, all_hi = -INFINITY, full_lo = -INFINITY, full_hi = INFINITY;
  for (int j = 0; j < 4; ++j) {
    const double py = double(y) + kSub[j];
    double l = -INFINITY, h = INFINITY;
    for (int k = 0; k < 3; ++k) {
      // The signed edge value at (e.x[k], py), plus the tolerance; it falls
      // by g per unit of x.
      const double a = e.sex[k] * (py - e.y[k]) + kTol;
      if (e.g[k] > 0) {
        h = min_number(h, e.x[k] + a / e.g[k]);
      } else if (e.g[k] < 0) {
        l = max_number(l, e.x[k] + a / e.g[k]);
      } else if (!(a >= 0)) {
        // Empties the sub-row: the g values add up to zero, so a triangle with area has another
        // edge with positive g, which keeps h finite and below l.
        l = INFINITY;
      }
    }
    c.lo[j] = l;
    c.hi[j] = h;
    if (l <= h) {
      // Column x has sub-samples from x + 0.125 to x + 0.875. With l = 2.5 and h = 5.5, columns 2
      // to 5 are touched and 3 to 4 are full.
      all_lo = min_number(all_lo, std::ceil(l - 0.875));
      all_hi = max_number(all_hi, std::floor(h - 0.125));
      full_lo = max_number(full_lo, std::ceil(l - 0.125));
      full_hi = min_number(full_hi, std::floor(h - 0.875));
    } else {
      full_lo = INFINITY;
    }
  }
  // Clamps while still in double, so an infinite bound never reaches the integer cast.
  const auto clip = [lo, hi](double v) { return int32_t(v < lo ? lo : (v > hi ? hi : v)); };
  c.touch_lo = hi + 1, c.touch_hi = hi;
  if (all_lo <= all_hi && all_lo <= hi && all_hi >= lo) c.touch_lo = clip(all_lo), c.touch_hi = clip(all_hi);
  c.full_lo = hi + 1, c.full_hi = hi;
  if (full_lo <= full_hi && full_lo <= hi && full_hi >= lo) c.full_lo = clip(full_lo), c.full_hi = clip(full_hi);
  return c;
}

}  // namespace mv
