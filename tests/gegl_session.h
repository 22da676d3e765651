// SPDX-License-Identifier: LGPL-3.0-or-later
// gegl_session.h: GEGL for unit tests that use its buffers and samplers
// without loading the module: gegl_init before the first test, gegl_exit
// after the last. Include it in one file of a test program.
#ifndef MORVANE_TESTS_GEGL_SESSION_H
#define MORVANE_TESTS_GEGL_SESSION_H

#include <gegl.h>
#include <gtest/gtest.h>

namespace mvtest {

class GeglSession : public ::testing::Environment {
 public:
  void SetUp() override { gegl_init(nullptr, nullptr); }
  void TearDown() override { gegl_exit(); }
};

// GoogleTest owns registered environments.
inline ::testing::Environment *const kGeglSession =
    ::testing::AddGlobalTestEnvironment(new GeglSession);

}  // namespace mvtest

#endif  // MORVANE_TESTS_GEGL_SESSION_H
