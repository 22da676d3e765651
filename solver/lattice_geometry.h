/* SPDX-License-Identifier: LGPL-3.0-or-later */
// lattice_geometry.h: the lattice's geometry, in one place for everything
// that has to agree on it: the solver's rest lattice, the operation's
// regular lattice and renderer, and the preview renderer. A host's solve and
// the operation's render match because all of them use these.
//
// - Rest positions: vertex (c, r) of a cols x rows lattice over the
//   rectangle (x0, y0, width, height) rests at grid_line(c, width, cols, x0),
//   grid_line(r, height, rows, y0): the product first, the quotient second,
//   the origin added last, so the last column and row land on the far edges
//   whenever the products are exact. The solver and the operation compute it
//   in float32; the preview computes its source corners in float64 (its
//   inputs are widened first), which is why grid_line is a template.
// - The triangle split: every cell is drawn as (TL, TR, BL), then
//   (TR, BR, BL), cells row by row from the top, left to right.
// - The triangle map: the affine map from a destination triangle onto its
//   source triangle, in float64, every product and sum rounded on its own,
//   and the refusals both renderers share. The operation's renderer adds a
//   guard on the pixel size between the area test and the rest; the preview
//   adds tests that the six coefficients are finite.
#ifndef MV_LATTICE_GEOMETRY_H
#define MV_LATTICE_GEOMETRY_H

#include <cmath>
#include <cstdint>

namespace mv {

// Grid line i of n over [origin, origin + extent].
template <class T>
inline T grid_line(int64_t i, T extent, int32_t n, T origin) {
  return (T(i) * extent) / T(n) + origin;
}

// The vertices of cell (c, r), by their index in lattice order.
struct CellCorners {
  int64_t tl, tr, bl, br;
};

inline CellCorners cell_corners(int32_t cols, int32_t c, int32_t r) {
  const int64_t tl = int64_t(r) * (int64_t(cols) + 1) + c;
  return CellCorners{tl, tl + 1, tl + cols + 1, tl + cols + 2};
}

// Calls fn(c, r, corners) for every cell in drawing order.
template <class Fn>
void for_each_cell(int32_t cols, int32_t rows, Fn &&fn) {
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) fn(c, r, cell_corners(cols, c, r));
}

// u = a x + b y + e, v = c x + d y + f
struct TriMap {
  double a, b, c, d, e, f;
};

enum class MapVerdict { kOk, kDegenerate, kExtremeScale, kSingular };

// The map that sends destination corners (X, Y) onto source corners (U, V).
// Refused: a destination triangle whose doubled area is below 0.5 in
// magnitude (a NaN area passes here and fails later), a map whose largest
// coefficient that is a number is above 10000 or below 1e-6 (an all-NaN one
// passes both), and a map whose linear part's determinant is not finite or
// below 1e-12 in magnitude. e and f are formed only for a map that passes.
// Twice the signed area of the triangle (X, Y), as the triangle map tests
// it: the corners' differences, then sx * ty - sy * tx, each rounded alone.
inline double doubled_area(const double X[3], const double Y[3]) {
  const double sx = X[1] - X[0], sy = Y[1] - Y[0], tx = X[2] - X[0], ty = Y[2] - Y[0];
  return sx * ty - sy * tx;
}

inline MapVerdict triangle_map(const double X[3], const double Y[3], const double U[3],
                               const double V[3], TriMap &m) {
  const double sx = X[1] - X[0], sy = Y[1] - Y[0], tx = X[2] - X[0], ty = Y[2] - Y[0];
  const double D = doubled_area(X, Y);  // twice the signed area
  if (std::fabs(D) < 0.5) return MapVerdict::kDegenerate;
  const double rho = 1.0 / D;
  const double du1 = U[1] - U[0], du2 = U[2] - U[0];
  const double dv1 = V[1] - V[0], dv2 = V[2] - V[0];
  m.a = (ty * du1 - sy * du2) * rho;
  m.b = (sx * du2 - tx * du1) * rho;
  m.c = (ty * dv1 - sy * dv2) * rho;
  m.d = (sx * dv2 - tx * dv1) * rho;
  const double M =
      std::fmax(std::fmax(std::fmax(std::fabs(m.c), std::fabs(m.a)), std::fabs(m.b)),
                std::fabs(m.d));
  if (M > 10000.0 || M < 1e-6) return MapVerdict::kExtremeScale;
  const double det = m.a * m.d - m.c * m.b;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return MapVerdict::kSingular;
  m.e = (U[0] - m.a * X[0]) - m.b * Y[0];
  m.f = (V[0] - m.c * X[0]) - m.d * Y[0];
  return MapVerdict::kOk;
}

}  // namespace mv

#endif  // MV_LATTICE_GEOMETRY_H
