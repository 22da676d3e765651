/* SPDX-License-Identifier: LGPL-3.0-or-later */
// solver_test_util.h: what the solver's unit tests share.
#ifndef MORVANE_TESTS_SOLVER_TEST_UTIL_H
#define MORVANE_TESTS_SOLVER_TEST_UTIL_H

#include "arap_grid_internal.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace solvertest {

struct GridFree {
  void operator()(arap_grid *g) const { arap_grid_free(g); }
};
using Grid = std::unique_ptr<arap_grid, GridFree>;

inline Grid make_grid(float x0, float y0, float w, float h, int32_t cols, int32_t rows) {
  return Grid(arap_grid_new(x0, y0, w, h, cols, rows));
}

// Parameter rows print as their names in test failures.
template <class Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  return os << row.name;
}

}  // namespace solvertest

#endif  // MORVANE_TESTS_SOLVER_TEST_UTIL_H
