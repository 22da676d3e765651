/* SPDX-License-Identifier: LGPL-3.0-or-later */
// row_interval.h: the columns of one pixel row that a triangle covers.
//
// Along a row the inside test passes on one interval of columns: each edge
// value is monotonic in x and only one orientation can pass. The interval is
// narrowed from the triangle's bounding box by each edge, then its ends are
// found with the exact test, so the columns between pass it too.
#ifndef MV_ROW_INTERVAL_H
#define MV_ROW_INTERVAL_H

#include "render/tri_setup.h"

#include <cmath>
#include <cstdint>

namespace mv {

// Narrows a row of a triangle's bounding box to the columns that can pass
// the inside test, so the exact per-pixel test runs on far fewer pixels.
// Each edge whose slope is not tiny bounds the row; two pixels of margin
// keep every excluded pixel so far outside (its edge value is below -0.003
// while rounding stays below 1e-5 for coordinates up to 65536) that the
// exact test would refuse it too (the bounds are formed with the slopes'
// reciprocals, whose rounding moves them by far less than that margin).
// Larger coordinates scan the whole box.
class RowNarrowing {
 public:
  explicit RowNarrowing(const EdgeFunctions &ef) {
    const double X[3] = {ef.X0, ef.X1, ef.X2}, Y[3] = {ef.Y0, ef.Y1, ef.Y2};
    active_ = true;
    for (int k = 0; k < 3; ++k)
      active_ = active_ && std::fabs(X[k]) <= kLimit && std::fabs(Y[k]) <= kLimit;
    const double D = (ef.X1 - ef.X0) * (ef.Y2 - ef.Y0) - (ef.Y1 - ef.Y0) * (ef.X2 - ef.X0);
    positive_ = D > 0.0;
    active_ = active_ && std::fabs(D) >= 0.5;
    for (int k = 0; k < 3; ++k) {
      x_[k] = X[k];
      y_[k] = Y[k];
      dx_[k] = X[(k + 1) % 3] - X[k];
      slope_[k] = Y[(k + 1) % 3] - Y[k];
      inv_slope_[k] = 1.0 / slope_[k];
    }
  }

  bool active() const { return active_; }

  // Clips [xlo, xhi] for the row of pixel centres at py.
  void clip(const EdgeFunctions &, double py, int32_t &xlo, int32_t &xhi) const {
    double lo = double(xlo), hi = double(xhi);
    for (int k = 0; k < 3; ++k) {
      if (!(std::fabs(slope_[k]) >= kMinSlope)) continue;
      const double r = (py - y_[k]) * dx_[k];
      const double bound = x_[k] + (positive_ ? r + 0.001 : r - 0.001) * inv_slope_[k];
      if (positive_ == (slope_[k] > 0.0))
        hi = min_number(hi, std::floor(bound + 1.5));
      else
        lo = max_number(lo, std::ceil(bound - 2.5));
    }
    if (lo > hi) {
      xhi = xlo - 1;
      return;
    }
    xlo = int32_t(lo);
    xhi = int32_t(hi);
  }

 private:
  static constexpr double kLimit = 65536.0;
  static constexpr double kMinSlope = 1e-3;
  bool active_;
  bool positive_;
  double x_[3], y_[3], dx_[3], slope_[3], inv_slope_[3];
};

// The columns of [xlo, xhi] whose centres at row py pass the inside test,
// as [xa, xb]; false when there are none. Needs an active narrowing.
inline bool centre_run(const EdgeFunctions &ef, const RowNarrowing &narrowing, double py,
                       int32_t xlo, int32_t xhi, int32_t &xa, int32_t &xb) {
  xa = xlo;
  xb = xhi;
  narrowing.clip(ef, py, xa, xb);
  while (xa <= xb && !ef.inside(double(xa) + 0.5, py)) ++xa;
  while (xb > xa && !ef.inside(double(xb) + 0.5, py)) --xb;
  return xa <= xb;
}

}  // namespace mv

#endif  // MV_ROW_INTERVAL_H
