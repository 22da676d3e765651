// SPDX-License-Identifier: LGPL-3.0-or-later
// Hostile and faulty parameter texts and vertex files through the loaded
// module. Each row names what the module does with the input (the documented
// fallback, given as a benign text that must render the same bytes, or as an
// all-zero result), and the host process must be unharmed afterwards.
#include "gegl_fixture.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace mvtest;

constexpr int kW = 64, kH = 48;
const GeglRectangle kRect = {0, 0, kW, kH};

// A pin that moves content, so that a solve that is dropped shows.
const char kPin[] = R"("pins_flat":[32,24,9,-6],"pin_edge":1)";

struct HostileRow {
  const char *name;
  std::string text;
  std::string same_as;  // renders exactly like this text; empty: all zero
};

std::string with_pin(const std::string &fields) {
  return "{" + fields + (fields.empty() ? "" : ",") + kPin + "}";
}

std::vector<HostileRow> hostile_rows() {
  const std::string nan_values = R"("pins_flat":[nan,24,9,-6,32,24,inf,-inf],"pin_edge":1)";
  return {
      // The pin makes the result depend on the lattice, so each clamp shows.
      {"cols 0 is one cell", with_pin(R"("cols":0)"), with_pin(R"("cols":1)")},
      {"cols negative is one cell", with_pin(R"("cols":-7)"), with_pin(R"("cols":1)")},
      {"cols beyond the bound is 256", with_pin(R"("cols":257)"), with_pin(R"("cols":256)")},
      {"cols near 2^31 is 256", with_pin(R"("cols":2147483647)"), with_pin(R"("cols":256)")},
      {"cols past int32 saturates, then 256", with_pin(R"("cols":99999999999999)"),
       with_pin(R"("cols":256)")},
      {"rows near -2^31 is one cell", with_pin(R"("rows":-2147483648)"), with_pin(R"("rows":1)")},
      {"orig_width 0: every cell degenerate", R"({"orig_width":0})", ""},
      {"orig_width negative: the lattice lies left of the image", R"({"orig_width":-100})", ""},
      {"orig_height huge: one row of cells far taller than the image, drawn as the identity",
       R"({"orig_height":2147483647,"rows":1})", "{}"},
      {"NaN and infinite pins: the solve falls back to rest", "{" + nan_values + "}", "{}"},
      {"NaN rotation: a soft pin whose solve falls back to rest",
       with_pin(R"("pin_rot":[nan])"), "{}"},
      {"infinite scale: falls back to rest", with_pin(R"("pin_scale":[inf])"), "{}"},
      {"infinite cell weight: falls back to rest",
       with_pin(R"("cols":2,"rows":2,"mask_flat":[1,inf,1,1])"), R"({"cols":2,"rows":2})"},
      {"NaN cell weights are weight 0",
       with_pin(R"("cols":2,"rows":2,"mask_flat":[nan,nan,nan,nan])"),
       with_pin(R"("cols":2,"rows":2,"mask_flat":[0,0,0,0])")},
      {"unterminated pin array ends at the end of the text", R"({"pin_edge":1,"pins_flat":[32,24,9,-6)",
       with_pin("")},
      {"a key name as a string value is the one found: the next colon's value counts",
       R"({"note":"cols","x":3,"cols":5})", R"({"cols":3})"},
      {"every inline vertex NaN: nothing drawn",
       R"({"cols":1,"rows":1,"verts_flat":[nan,nan,nan,nan,nan,nan,nan,nan]})", ""},
      {"inline vertices beyond float range: nothing drawn",
       R"({"cols":1,"rows":1,"verts_flat":[1e39,0,64,0,0,48,64,1e39]})", ""},
  };
}

bool all_zero(const std::vector<uint8_t> &v) {
  for (uint8_t b : v)
    if (b) return false;
  return true;
}

TEST(Hostile, TextsRenderTheirDocumentedFallback) {
  BufferPtr input = make_pattern_buffer(kW, kH, kRgbaFloat);
  for (const HostileRow &row : hostile_rows()) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> got = render(input.get(), row.text.c_str(), kRect);
    if (row.same_as.empty()) {
      EXPECT_TRUE(all_zero(got));
    } else {
      EXPECT_EQ(got, render(input.get(), row.same_as.c_str(), kRect));
    }
  }
  // The process is unharmed: an ordinary warp still renders as before.
  const std::vector<uint8_t> identity = render(input.get(), "{}", kRect);
  EXPECT_EQ(identity, render(input.get(), "{}", kRect));
}

TEST(Hostile, AMegabyteOfGarbageIsNoParameterAtAll) {
  BufferPtr input = make_pattern_buffer(kW, kH, kRgbaFloat);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(1, 255);  // no NUL: one long text
  std::string garbage(1 << 20, ' ');
  for (char &c : garbage) c = char(byte(rng));
  // Random bytes hold none of the quoted key names, so every key takes its
  // default: the text renders like "{}".
  for (const char *key : {"cols", "rows", "pin_edge", "rotate_on", "orig_x", "orig_y",
                          "orig_width", "orig_height", "pins_flat", "mask_flat", "pin_rot",
                          "pin_scale", "verts_token", "verts_flat"})
    ASSERT_EQ(garbage.find(std::string("\"") + key + "\""), std::string::npos) << key;
  EXPECT_EQ(render(input.get(), garbage.c_str(), kRect), render(input.get(), "{}", kRect));
}

// The vertex file is read when a lattice is built, not on a cache hit: a
// file rewritten between two requests for the same lattice changes nothing,
// also when the texts differ in keys that do not shape the lattice. New
// positions take a new token.
TEST(Hostile, VertexFileChangedBetweenTwoRequests) {
  BufferPtr input = make_pattern_buffer(kW, kH, kRgbaFloat);
  const std::vector<float> rest = shifted_lattice(2, 2, kW, kH, 0, 0);
  const std::vector<float> moved = shifted_lattice(2, 2, kW, kH, 5, 3);
  const auto text_for = [](const std::string &token, const std::string &more) {
    return R"({"cols":2,"rows":2,"verts_token":")" + token + "\"" + more + "}";
  };
  const std::string path = vertex_file_path("changing");
  ASSERT_EQ(write_vertex_file("changing", 2, 2, rest), 0);
  const std::vector<uint8_t> first = render(input.get(), text_for("changing", "").c_str(), kRect);
  ASSERT_EQ(write_vertex_file("changing", 2, 2, moved), 0);
  EXPECT_EQ(render(input.get(), text_for("changing", "").c_str(), kRect), first)
      << "same text: the entry is kept";
  EXPECT_EQ(render(input.get(), text_for("changing", R"(,"x":1)").c_str(), kRect), first)
      << "a key that does not shape the lattice: the entry is kept";

  const std::string path2 = vertex_file_path("changing-2");
  ASSERT_EQ(write_vertex_file("changing-2", 2, 2, moved), 0);
  const std::vector<uint8_t> rebuilt =
      render(input.get(), text_for("changing-2", "").c_str(), kRect);
  EXPECT_NE(rebuilt, first) << "a new token builds and reads its file";
  const std::string inline_moved = R"({"cols":2,"rows":2,"verts_flat":)" + json_array(moved) + "}";
  EXPECT_EQ(rebuilt, render(input.get(), inline_moved.c_str(), kRect));

  // Half written (truncated): the build falls back to the solve.
  const std::string path3 = vertex_file_path("changing-3");
  std::vector<uint8_t> half = vertex_file_bytes("changing-3", 2, 2, 9, moved);
  half.resize(half.size() / 2);
  write_file(path3, half);
  EXPECT_EQ(render(input.get(), text_for("changing-3", "").c_str(), kRect),
            render(input.get(), R"({"cols":2,"rows":2})", kRect));
  for (const std::string &p : {path, path2, path3}) unlink(p.c_str());
}

}  // namespace
