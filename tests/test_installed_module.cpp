// SPDX-License-Identifier: LGPL-3.0-or-later
// test_installed_module.cpp: run by check_install.sh after it installed the
// module into a temporary per-user plug-in folder, in an environment without
// GEGL_PATH: GEGL must find custom:morvane there on its own and report the
// keys that hosts read to place and treat the operation.
#include <gegl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class InstalledModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::getenv("GEGL_PATH"), nullptr) << "the installed module is found without it";
    gegl_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() { gegl_exit(); }
};

TEST_F(InstalledModule, IsFoundWithoutGeglPath) {
  EXPECT_TRUE(gegl_has_operation("custom:morvane"));
}

TEST_F(InstalledModule, ReportsItsKeys) {
  struct Key {
    const char *name, *value;
  };
  const Key keys[] = {
      {"name", "custom:morvane"},
      {"title", "Morvane (ARAP)"},
      {"categories", "deform"},
      {"description", "ARAP-based morvane (inverse mapped triangles, transparent holes)"},
      {"position-dependent", "true"},
  };
  for (const Key &key : keys) {
    SCOPED_TRACE(key.name);
    const char *value = gegl_operation_get_key("custom:morvane", key.name);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, key.value);
  }
  // No menu entry of its own in an editor: Pin Warp is the way in.
  EXPECT_EQ(gegl_operation_get_key("custom:morvane", "gimp:menu-path"), nullptr);
}

}  // namespace
