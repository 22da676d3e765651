// SPDX-License-Identifier: LGPL-3.0-or-later
// The lattice geometry every part shares: rest positions, the cell order and
// the triangle map with its refusals at their thresholds.
#include "lattice_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(GridLine, LastLineLandsOnTheFarEdge) {
  // 11 x (104 / 11) would fall just below 104; the product first does not.
  EXPECT_EQ(mv::grid_line(11, 104.0f, 11, 0.0f), 104.0f);
  EXPECT_EQ(mv::grid_line(3, 100.0f, 4, 0.0f), 75.0f);
  EXPECT_EQ(mv::grid_line(2, 50.0f, 2, 10.0f), 60.0f);  // origin added last
  EXPECT_EQ(mv::grid_line<double>(1, 1.0, 3, 0.0), 1.0 / 3.0);
}

TEST(Cells, OrderAndCorners) {
  std::vector<int64_t> seen;
  mv::for_each_cell(3, 2, [&](int32_t c, int32_t r, const mv::CellCorners &k) {
    EXPECT_EQ(k.tl, int64_t(r) * 4 + c);
    EXPECT_EQ(k.tr, k.tl + 1);
    EXPECT_EQ(k.bl, k.tl + 4);
    EXPECT_EQ(k.br, k.tl + 5);
    seen.push_back(k.tl);
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 4, 5, 6}));
}

struct MapCase {
  const char *what;
  double X[3], Y[3], U[3], V[3];
  mv::MapVerdict verdict;
};

TEST(TriangleMap, RefusalsAtTheirThresholds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const MapCase cases[] = {
      {"identity", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, mv::MapVerdict::kOk},
      {"doubled area 0.5 is drawn", {0, 1, 0}, {0, 0, 0.5}, {0, 1, 0}, {0, 0, 0.5}, mv::MapVerdict::kOk},
      {"doubled area below 0.5", {0, 1, 0}, {0, 0, 0.49}, {0, 1, 0}, {0, 0, 0.49}, mv::MapVerdict::kDegenerate},
      {"scale 10000 is drawn", {0, 1, 0}, {0, 0, 1}, {0, 10000, 0}, {0, 0, 10000}, mv::MapVerdict::kOk},
      {"scale above 10000", {0, 1, 0}, {0, 0, 1}, {0, 10001, 0}, {0, 0, 1}, mv::MapVerdict::kExtremeScale},
      {"every coefficient below 1e-6", {0, 1e7, 0}, {0, 0, 1e7}, {0, 1, 0}, {0, 0, 1}, mv::MapVerdict::kExtremeScale},
      {"singular source", {0, 10, 0}, {0, 0, 10}, {0, 10, 20}, {0, 10, 20}, mv::MapVerdict::kSingular},
      {"NaN corner", {0, nan, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, mv::MapVerdict::kSingular},
  };
  for (const MapCase &c : cases) {
    SCOPED_TRACE(c.what);
    mv::TriMap m{};
    EXPECT_EQ(mv::triangle_map(c.X, c.Y, c.U, c.V, m), c.verdict);
    if (c.verdict != mv::MapVerdict::kOk) continue;
    for (int k = 0; k < 3; ++k) {  // the map sends every corner onto its source corner
      EXPECT_NEAR((m.a * c.X[k] + m.b * c.Y[k]) + m.e, c.U[k], 1e-9);
      EXPECT_NEAR((m.c * c.X[k] + m.d * c.Y[k]) + m.f, c.V[k], 1e-9);
    }
  }
}

}  // namespace
