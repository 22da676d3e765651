// SPDX-License-Identifier: LGPL-3.0-or-later
// The scanner of the parameter text: key lookup, integer keys with their
// clamps, float arrays and their capacities, the vertex-file token, and
// number reading that keeps '.' as the decimal separator in any locale.
#include "request/params_scan.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Feeds short parameter texts to the scanning functions of mv and compares the results with
// hand-written expectations. Most tests are tables: a row holds a name, a text and the expected
// outcome, and a loop passes it to the scanner, often through expect_scalars or expect_floats.
// SCOPED_TRACE puts the row's name into any failure message. An ASSERT that fails inside one of
// those helpers leaves the helper alone, so the loop goes on with the next row. The locale test at
// the end changes process-wide state, which its CommaLocale object puts back on destruction.
constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN is unequal to itself, so expect_floats checks rows that expect this value with isnan instead
// of ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Width and height differ so that a result taken from the wrong one of the two shows up.
constexpr int32_t kWidth = 640;   // level-0 size handed to scan_scalars
constexpr int32_t kHeight = 480;
// No table expects this number, and float32 holds it exactly, so an untouched element can be
// tested with plain equality.
constexpr float kUnwritten = -7777.0f;  // fill of buffers and guards

// "n0, n1, ..., n(count-1)" for array texts of a given length.
std::string counting_list(int count) {
  // A count of 3 gives "0, 1, 2"; a count of 0 gives an empty string. The separator goes in front
  // of each number but the first, so no comma trails.
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += std::to_string(i);
  }
  return s;
}

// The values that counting_list(count) spells out, so a count of 3 gives {0, 1, 2}. Float32 holds
// integers of this size exactly, which allows comparison without a tolerance.
std::vector<float> counting_values(int count) {
  std::vector<float> v;
  for (int i = 0; i < count; ++i) v.push_back(float(i));
  return v;
}

// ---------------------------------------------------------------------------
// Key lookup

struct FindCase {
  const char *name;
  // An owning string, because some rows are concatenated at run time and a bare pointer into such
  // a temporary would dangle once the table is built.
  std::string text;
  std::string key;
  const char *rest;  // text from the expected position on; null: absent
};

// The lookup takes the first place where the key stands between quotes, even inside a string
// value, and then the next colon, however far away. In {"rows" 9, "cols": 4} the key rows
// therefore yields the text behind the colon of cols, " 4}". No quoted key, or no colon after it,
// yields null.
TEST(FindKey, PointsJustBehindTheColonOfTheFirstQuotedKey) {
  const std::string key61(61, 'k');
  // An empty rest differs from a null one: with the colon as last byte the result points at the
  // terminating zero, while null means that nothing was found. In the closing-quote row the name
  // in the text is 62 characters long, so a match on its first 61 must not count.
  const FindCase cases[] = {
      {"plain", R"({"cols": 12})", "cols", " 12}"},
      {"spaces before colon", R"({"cols"  :7})", "cols", "7}"},
      {"first of two", R"({"rows": 1, "rows": 2})", "rows", " 1, \"rows\": 2}"},
      {"needs both quotes", R"({"xcols": 1, "cols_y": 2, "cols": 3})", "cols",
       " 3}"},
      {"inside a string value", R"({"t": "rows", "cols": 4})", "rows", " 4}"},
      {"inside a nested object", R"({"a": {"rows": 5}})", "rows", " 5}}"},
      {"colon far behind", R"({"rows" 9, "cols": 4})", "rows", " 4}"},
      {"colon is last byte", R"({"rows":)", "rows", ""},
      {"61-character key whole", "{\"" + key61 + "\": 8}", key61, " 8}"},
      {"61-character key needs its closing quote",
       "{\"" + key61 + "x\": 8}", key61, nullptr},
      {"absent", R"({"cols": 12})", "rows", nullptr},
      {"case matters", R"({"Cols": 12})", "cols", nullptr},
      {"no colon behind", R"({"cols": 1, "rows"})", "rows", nullptr},
      {"empty text", "", "cols", nullptr},
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(c.name);
    const char *text = c.text.c_str();
    const char *at = mv::find_key(text, c.key.c_str());
    if (!c.rest) {
      EXPECT_EQ(at, nullptr);
      // The checks below take strlen of c.rest and subtract pointers, neither of which is defined
      // for null.
      continue;
    }
    ASSERT_NE(at, nullptr);
    // A position inside the caller's text, not a copy.
    EXPECT_EQ(at - text, std::ptrdiff_t(c.text.size() - std::strlen(c.rest)));
    EXPECT_STREQ(at, c.rest);
  }
}

// ---------------------------------------------------------------------------
// Integer keys

struct ScalarCase {
  const char *name;
  std::string text;
  // Rows are filled by position, so this order matters: pin_edge comes before rotate_on. A text
  // that sets nothing expects 15, 15, 0, 1 and the caller's width and height.
  int32_t cols, rows, pin_edge, rotate_on, orig_width, orig_height;
};

// Compares the scan of one text with its row. The origin, point_pins and fold_free are not checked
// here; they have tests of their own.
void expect_scalars(const ScalarCase &c) {
  SCOPED_TRACE(c.name);
  const mv::ScalarParams s = mv::scan_scalars(c.text.c_str(), kWidth, kHeight);
  EXPECT_EQ(s.cols, c.cols);
  EXPECT_EQ(s.rows, c.rows);
  // Vertices outnumber cells by one in each direction, so the count follows from the clamped
  // sizes: 15 x 15 cells give 16 * 16 = 256, and 256 x 256 cells give 257 * 257 = 66049.
  EXPECT_EQ(s.nverts, (c.cols + 1) * (c.rows + 1));
  EXPECT_EQ(s.pin_edge, c.pin_edge);
  EXPECT_EQ(s.rotate_on, c.rotate_on);
  EXPECT_EQ(s.orig_width, c.orig_width);
  EXPECT_EQ(s.orig_height, c.orig_height);
}

// An absent key keeps the default 15, but a key whose value has no leading integer reads as 0 and
// is clamped to 1. Reading stops at the first character that is no digit, so 12.9 gives 12 and 2e2
// gives 2. Out-of-range input must not wrap: -2147483649 wrapped to 32 bits would be 2147483647
// and clamp to 256, where the row expects 1.
TEST(ScanScalars, CellCountsAreClampedToOneAnd256) {
  const int32_t W = kWidth, H = kHeight;
  const ScalarCase cases[] = {
      {"cols 0", R"({"cols": 0})", 1, 15, 0, 1, W, H},
      {"cols -3", R"({"cols": -3})", 1, 15, 0, 1, W, H},
      {"cols -0", R"({"cols": -0})", 1, 15, 0, 1, W, H},
      {"quoted number reads 0", R"({"cols": "20"})", 1, 15, 0, 1, W, H},
      {"no digits reads 0", R"({"cols": , "rows": 4})", 1, 4, 0, 1, W, H},
      {"fraction cut", R"({"cols": 12.9})", 12, 15, 0, 1, W, H},
      {"exponent not read", R"({"rows": 2e2})", 15, 2, 0, 1, W, H},
      {"white space and sign", "{\"cols\":\n\t +8}", 8, 15, 0, 1, W, H},
      {"1 kept", R"({"cols": 1, "rows": 1})", 1, 1, 0, 1, W, H},
      {"256 kept", R"({"cols": 256, "rows": 256})", 256, 256, 0, 1, W, H},
      {"257", R"({"cols": 257})", 256, 15, 0, 1, W, H},
      {"100000", R"({"cols": 100000})", 256, 15, 0, 1, W, H},
      {"beyond int32", R"({"cols": 99999999999})", 256, 15, 0, 1, W, H},
      {"below int32", R"({"rows": -2147483649})", 15, 1, 0, 1, W, H},
  };
  for (const ScalarCase &c : cases) expect_scalars(c);
}

// Flags go through the same integer reading and end as 0 or 1, so -7 gives 1 and 0.5 is cut to 0.
// The word true has no digits and reads as 0: it turns rotate_on off, although that flag is on
// when absent.
TEST(ScanScalars, FlagsAreOnForAnyNonZeroNumber) {
  const int32_t W = kWidth, H = kHeight;
  const ScalarCase cases[] = {
      {"rotate_on true", R"({"rotate_on": true})", 15, 15, 0, 0, W, H},
      {"rotate_on false", R"({"rotate_on": false})", 15, 15, 0, 0, W, H},
      {"rotate_on 0", R"({"rotate_on": 0})", 15, 15, 0, 0, W, H},
      {"rotate_on -1", R"({"rotate_on": -1})", 15, 15, 0, 1, W, H},
      {"rotate_on 0.5 reads 0", R"({"rotate_on": 0.5})", 15, 15, 0, 0, W, H},
      {"pin_edge true", R"({"pin_edge": true})", 15, 15, 0, 1, W, H},
      {"pin_edge 1", R"({"pin_edge": 1})", 15, 15, 1, 1, W, H},
      {"pin_edge -7", R"({"pin_edge": -7})", 15, 15, 1, 1, W, H},
      {"pin_edge huge", R"({"pin_edge": 99999999999})", 15, 15, 1, 1, W, H},
  };
  for (const ScalarCase &c : cases) expect_scalars(c);
}

// point_pins and fold_free read like pin_edge, off when absent.
TEST(ScanScalars, DragFlagsReadLikePinEdge) {
  const struct {
    const char *text;
    int32_t point_pins, fold_free;
  } cases[] = {
      {"{}", 0, 0},
      {R"({"point_pins": 1})", 1, 0},
      {R"({"fold_free": -3})", 0, 1},
      {R"({"point_pins": true, "fold_free": 0.5})", 0, 0},
      {R"({"fold_free": 99999999999, "point_pins": 2})", 1, 1},
  };
  // The row type has no name, hence auto.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const mv::ScalarParams s = mv::scan_scalars(c.text, kWidth, kHeight);
    EXPECT_EQ(s.point_pins, c.point_pins);
    EXPECT_EQ(s.fold_free, c.fold_free);
    // No row names pin_edge, so it must keep its default whatever the other two flags are.
    EXPECT_EQ(s.pin_edge, 0);
  }
}

// Unlike the cell counts, extents have no lower or upper clamp besides the int32 range: 0 and -5
// come back unchanged. Wrapping would turn 2147483648 into the smallest int32, where the row
// expects the largest.
TEST(ScanScalars, ExtentsAreTakenAsReadAndSaturateToInt32) {
  const int32_t W = kWidth, H = kHeight;
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const ScalarCase cases[] = {
      {"1e3 reads 1", R"({"orig_width": 1e3})", 15, 15, 0, 1, 1, H},
      {"zero and negative kept", R"({"orig_width": 0, "orig_height": -5})",
       15, 15, 0, 1, 0, -5},
      {"int32 limits kept",
       R"({"orig_width": 2147483647, "orig_height": -2147483648})", 15, 15, 0,
       1, kMax, kMin},
      {"one past the limits",
       R"({"orig_width": 2147483648, "orig_height": -2147483649})", 15, 15, 0,
       1, kMax, kMin},
      {"1e12 in digits", R"({"orig_width": 1000000000000})", 15, 15, 0, 1,
       kMax, H},
      {"-99999999999", R"({"orig_height": -99999999999})", 15, 15, 0, 1, W,
       kMin},
      {"beyond int64", R"({"orig_width": 123456789012345678901234567890})",
       15, 15, 0, 1, kMax, H},
  };
  for (const ScalarCase &c : cases) expect_scalars(c);
}

// orig_x and orig_y are read like the other integers; absent extents are
// what remains of the caller's extent right of and below them, at least 0.
TEST(ScanScalars, OriginAndTheExtentThatRemains) {
  struct Case {
    const char *name;
    const char *text;
    int32_t x, y, width, height;
  };
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  // With a width of 640, orig_x 100 leaves 540, -40 leaves 680, and 641 would leave -1, which
  // becomes 0. In the saturated row 640 - (-2147483648) is 2147484288, more than int32 holds, so
  // the difference needs a wider type before it is cut to kMax. An extent given in the text is not
  // adjusted by the origin.
  const Case cases[] = {
      {"absent: 0", "{}", 0, 0, kWidth, kHeight},
      {"inside", R"({"orig_x": 100, "orig_y": 30})", 100, 30, kWidth - 100, kHeight - 30},
      {"given extents stay", R"({"orig_x": 100, "orig_width": 5, "orig_height": -2})", 100, 0, 5,
       -2},
      {"negative origin adds to the extent", R"({"orig_x": -40, "orig_y": -1})", -40, -1,
       kWidth + 40, kHeight + 1},
      {"past the input: 0", R"({"orig_x": 641, "orig_y": 480})", 641, 480, 0, 0},
      {"fraction cut, flag-like text 0", R"({"orig_x": 7.9, "orig_y": true})", 7, 0, kWidth - 7,
       kHeight},
      {"saturated", R"({"orig_x": -99999999999, "orig_y": 99999999999})", kMin, kMax, kMax, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const mv::ScalarParams s = mv::scan_scalars(c.text, kWidth, kHeight);
    EXPECT_EQ(s.orig_x, c.x);
    EXPECT_EQ(s.orig_y, c.y);
    EXPECT_EQ(s.orig_width, c.width);
    EXPECT_EQ(s.orig_height, c.height);
  }
}

// The span of an array key holds every byte json_floats reads for it.
TEST(ArraySpan, FromTheBracketToTheFirstClosingOne) {
  struct Case {
    const char *name;
    const char *text;
    const char *span;  // null: none
  };
  // The span starts at the bracket and leaves out the closing one, or runs to the end of the text
  // if none follows. An empty array thus has a span of size 1, "[", which keeps it apart from the
  // null span of a missing array.
  const Case cases[] = {
      {"plain", R"({"verts_flat": [1, 2.5, -3], "x": [4]})", "[1, 2.5, -3"},
      {"open to the end", R"({"verts_flat": [1, 2)", "[1, 2"},
      {"nested array ends at the inner bracket", R"({"verts_flat": [[1, 2], 3]})", "[[1, 2"},
      {"bracket far behind the colon", R"({"verts_flat": 7, "a": [8, 9]})", "[8, 9"},
      {"empty array", R"({"verts_flat": []})", "["},
      {"no bracket", R"({"verts_flat": 7})", nullptr},
      {"no colon", R"({"verts_flat"})", nullptr},
      {"absent", R"({"pins_flat": [1]})", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const mv::TextSpan span = mv::array_span(c.text, "verts_flat");
    if (!c.span) {
      EXPECT_EQ(span.begin, nullptr);
      EXPECT_EQ(span.size, 0u);
      continue;
    }
    ASSERT_NE(span.begin, nullptr);
    EXPECT_EQ(std::string(span.begin, span.size), c.span);
    // strchr finds the first bracket of the whole text, so this check holds for rows with no '['
    // ahead of the one that the key leads to. A new row must keep to that.
    EXPECT_EQ(span.begin, std::strchr(c.text, '[') ) << "a view into the text";
    // The span alone, closed or not, reads what the whole text reads.
    float whole[8], alone[8];
    // The span is a pointer and a size, with no terminating zero at its end, so it is copied by
    // length before it goes into a new text.
    const std::string copy(span.begin, span.size);
    const std::string lone = "{\"verts_flat\":" + copy;
    const int32_t n = mv::json_floats(c.text, "verts_flat", whole, 8);
    // Fatal on a mismatch because n is the length of the comparison below; elements past n were
    // never written in either buffer. For the nested array n is 0, and comparing zero bytes counts
    // as equal.
    ASSERT_EQ(mv::json_floats(lone.c_str(), "verts_flat", alone, 8), n);
    EXPECT_EQ(std::memcmp(whole, alone, sizeof(float) * std::size_t(n)), 0);
  }
}

// Each key is searched from the start of the text, so neither nesting nor the order of keys
// matters, and of two equal keys the earlier wins. A quoted key with no colon after it counts as
// absent and keeps its default, as rows does at 15 in {"cols": 5, "rows"}.
TEST(ScanScalars, EachKeyIsTheFirstQuotedOccurrenceAnywhere) {
  const int32_t W = kWidth, H = kHeight;
  const ScalarCase cases[] = {
      {"key given twice", R"({"cols": 4, "cols": 9})", 4, 15, 0, 1, W, H},
      // The token value "rows" is found first; the next colon is that of cols.
      {"key name as an earlier value",
       R"({"verts_token": "rows", "cols": 7, "rows": 3})", 7, 7, 0, 1, W, H},
      {"colon of the next key", R"({"rows" 9, "cols": 4})", 4, 4, 0, 1, W, H},
      {"no colon behind the key", R"({"cols": 5, "rows"})", 5, 15, 0, 1, W,
       H},
      {"unquoted or longer names", R"({cols: 3, "xcols": 3, "Cols": 3})", 15,
       15, 0, 1, W, H},
      {"inside a nested object", R"({"a": {"rows": 6}})", 15, 6, 0, 1, W, H},
      {"order in the text is free",
       R"({"orig_height": 9, "rotate_on": 0, "pin_edge": 2, "rows": 3,
          "orig_width": 8, "cols": 2})",
       2, 3, 1, 0, 8, 9},
  };
  for (const ScalarCase &c : cases) expect_scalars(c);
}

// ---------------------------------------------------------------------------
// Float arrays

struct FloatCase {
  const char *name;
  std::string text;
  const char *key;
  // Handed to json_floats as it stands, also when 0 or negative.
  int32_t capacity;
  // Its length is also the count that json_floats must return.
  std::vector<float> expected;
};

// Reads into a buffer of `capacity` values followed by guard values and
// checks the count, the values and that no guard was written.
void expect_floats(const FloatCase &c) {
  SCOPED_TRACE(c.name);
  constexpr int kGuards = 4;
  // A negative capacity converted to size_t would ask for a huge buffer, so the room is held at 0.
  // The guards then start at buf[0], and a single written value is noticed.
  const int32_t room = c.capacity > 0 ? c.capacity : 0;
  std::vector<float> buf(std::size_t(room) + kGuards, kUnwritten);
  const int32_t n = mv::json_floats(c.text.c_str(), c.key, buf.data(),
                                    c.capacity);
  // Fatal, because n indexes both c.expected and buf in the loop below.
  ASSERT_EQ(n, int32_t(c.expected.size()));
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    if (std::isnan(c.expected[i]))
      EXPECT_TRUE(std::isnan(buf[i])) << buf[i];
    else
      EXPECT_EQ(buf[i], c.expected[i]);
  }
  for (int g = 0; g < kGuards; ++g)
    EXPECT_EQ(buf[std::size_t(room) + g], kUnwritten) << "guard " << g;
}

// After a number the reader skips to the next comma or closing bracket, so [1abc, 2] gives 1 and
// 2, while [1 2 3] gives 1 alone. An element that does not start with a number ends the reading
// and keeps what came before: [1, null, 2] gives 1, and a nested array gives nothing. A missing
// closing bracket loses no values.
TEST(JsonFloats, ArrayShapes) {
  const FloatCase cases[] = {
      {"six pin values", R"({"pins_flat": [0, 0, 5, 5, 10, 10]})",
       "pins_flat", mv::kPinsCapacity, {0, 0, 5, 5, 10, 10}},
      {"white space, signs, exponents",
       "{\"pin_rot\": [ -1.5e2 ,\n\t+.25,7., 1E-1 ]}", "pin_rot", 8,
       {-150.0f, 0.25f, 7.0f, float(0.1)}},
      {"value no array reads the next [",
       R"({"pin_rot": 0.5, "pin_scale": [2]})", "pin_rot", 8, {2}},
      {"key found inside a string value",
       R"({"verts_token": "pins_flat", "x": [4], "pins_flat": [5]})",
       "pins_flat", 8, {4}},
      {"nested arrays", R"({"pins_flat": [[1,2],[3,4]]})", "pins_flat", 8, {}},
      {"null stops", R"({"pins_flat": [1, null, 2]})", "pins_flat", 8, {1}},
      {"no commas", R"({"pins_flat": [1 2 3]})", "pins_flat", 8, {1}},
      {"junk behind a number", R"({"pins_flat": [1abc, 2]})", "pins_flat", 8,
       {1, 2}},
      {"junk then ] ends", R"({"pins_flat": [1 x], "y": [3, 4]})",
       "pins_flat", 8, {1}},
      {"] ends before more numbers", R"({"pins_flat": [1, 2] 3, 4})",
       "pins_flat", 8, {1, 2}},
      {"empty", R"({"pins_flat": []})", "pins_flat", 8, {}},
      {"empty with a space", R"({"pins_flat": [ ]})", "pins_flat", 8, {}},
      {"unterminated at the end", R"({"pins_flat": [1, 2)", "pins_flat", 8,
       {1, 2}},
      {"comma at the end", R"({"pins_flat": [1, 2,)", "pins_flat", 8, {1, 2}},
      {"trailing comma then ]", R"({"pins_flat": [1, 2, ]})", "pins_flat", 8,
       {1, 2}},
      {"key absent", R"({"mask_flat": [1]})", "pins_flat", 8, {}},
      {"key without colon", R"({"x": 1, "pins_flat"})", "pins_flat", 8, {}},
      {"no [ behind the key", R"({"x": [9], "pins_flat": 1})", "pins_flat", 8,
       {}},
  };
  for (const FloatCase &c : cases) expect_floats(c);
}

// Expected values are exact. 0x1.8p1 is 1.5 * 2 = 3. 16777217 is 2^24 + 1, halfway between two
// float32 values, and rounds to the even one, 16777216. 1e39 exceeds the float32 range and becomes
// infinity, while 1e-50 lies below its smallest subnormal and becomes 0.
TEST(JsonFloats, NumbersFollowStrtodAndRoundToFloat32) {
  const FloatCase cases[] = {
      {"infinity and NaN",
       R"({"pin_rot": [inf, -INF, Infinity, nan, -NaN, nan(12)]})", "pin_rot",
       8, {kInf, -kInf, kInf, kNaN, kNaN, kNaN}},
      {"hexadecimal", R"({"pin_rot": [0x10, 0x1.8p1, -0x.8]})", "pin_rot", 8,
       {16.0f, 3.0f, -0.5f}},
      {"float32 overflow and underflow", R"({"pin_rot": [1e39, -1e39, 1e-50]})",
       "pin_rot", 8, {kInf, -kInf, 0.0f}},
      {"nearest float32", R"({"pin_rot": [0.1, 16777217, 3.14159265358979]})",
       "pin_rot", 8, {float(0.1), 16777216.0f, float(3.14159265358979)}},
      // 1 + 2^-24 + 1.1e-19: float64 first gives the tie 1 + 2^-24, which
      // rounds to even; a direct float32 reading would round up.
      {"through float64", R"({"pin_rot": [1.00000005960464477550]})",
       "pin_rot", 8, {float(1.00000005960464477550)}},
  };
  // The row's expectation uses the same cast, so this pins its value at compile time. A direct
  // float32 reading would give 1 + 2^-23, which lets the row tell the two ways apart.
  static_assert(float(1.00000005960464477550) == 1.0f,
                "the float64 tie rounds to even");
  for (const FloatCase &c : cases) expect_floats(c);
}

// The returned count is the number of values stored, not the number in the text: five values with
// capacity 3 return 3. A negative capacity returns 0, like a capacity of 0. The first row spells
// out 1024, so it fails if mv::kPinsCapacity changes without it.
TEST(JsonFloats, NothingIsWrittenBeyondTheCapacity) {
  const std::string list5 = R"({"pin_scale": [1, 2, 3, 4, 5]})";
  const std::string text1030 =
      "{\"pins_flat\": [" + counting_list(1030) + "]}";
  const FloatCase cases[] = {
      {"1030 values, capacity 1024", text1030, "pins_flat", mv::kPinsCapacity,
       counting_values(1024)},
      {"exactly the capacity", R"({"pin_scale": [1, 2, 3]})", "pin_scale", 3,
       {1, 2, 3}},
      {"capacity 3", list5, "pin_scale", 3, {1, 2, 3}},
      {"capacity 1", list5, "pin_scale", 1, {1}},
      {"capacity 0", list5, "pin_scale", 0, {}},
      {"negative capacity", list5, "pin_scale", -1, {}},
  };
  for (const FloatCase &c : cases) expect_floats(c);
}

// The inline vertices are read with room for exactly one lattice; more
// values fill it, fewer leave it short.
TEST(JsonFloats, VertsFlatAgainstTheLatticeSize) {
  // One cell has 4 vertices, so there is room for 8 floats; this text holds 10 and the closing 5,
  // 5 are dropped. The shorter text holds 7, and the returned 7 is how a caller can tell that the
  // lattice is incomplete.
  const char *more =
      R"({"cols": 1, "rows": 1, "verts_flat": [0, 0, 9, 0, 0, 9, 9, 9, 5, 5]})";
  const char *fewer =
      R"({"cols": 1, "rows": 1, "verts_flat": [0, 0, 9, 0, 0, 9, 9]})";
  const mv::ScalarParams s = mv::scan_scalars(more, kWidth, kHeight);
  // Both calls below take their capacity from this count, so a wrong one would make their results
  // meaningless. The second text has the same cols and rows, so one scan serves both.
  ASSERT_EQ(s.nverts, 4);
  expect_floats({"more than the lattice", more, "verts_flat", 2 * s.nverts,
                 {0, 0, 9, 0, 0, 9, 9, 9}});
  expect_floats({"fewer than the lattice", fewer, "verts_flat", 2 * s.nverts,
                 {0, 0, 9, 0, 0, 9, 9}});
}

// ---------------------------------------------------------------------------
// Vertex-file token

struct TokenCase {
  const char *name;
  std::string text;
  // Some rows point into the local strings cut95 and a94_sanitised, which must therefore outlive
  // the table.
  const char *token;  // null: no token
};

TEST(JsonToken, QuotedRunSanitisedAndCut) {
  std::string alnum;
  for (char c = 'a'; c <= 'z'; ++c) alnum += c;
  for (char c = '0'; c <= '9'; ++c) alnum += c;
  std::string long_run;  // 100 characters, no two neighbours alike
  while (long_run.size() < 100) long_run += alnum;
  // The alphabet has 36 characters, so the loop stops at 108 and this trims the run to 100.
  // Differing neighbours make a result that is shifted by one byte visible.
  long_run.resize(100);
  const std::string cut95 = long_run.substr(0, 95);
  // With the two bytes of the accented letter behind it this makes 96 bytes. The cut to 95 splits
  // that letter, and its remaining first byte becomes the single '_' of the expected text.
  const std::string a94(94, 'a');
  const std::string a94_sanitised = a94 + "_";

  const TokenCase cases[] = {
      {"space and slash", R"({"verts_token": "a b/c"})", "a_b_c"},
      {"allowed characters kept", R"({"verts_token": "AZaz09_-"})",
       "AZaz09_-"},
      {"punctuation and control bytes", "{\"verts_token\": \".~\t:\"}", "____"},
      {"one _ per byte of 128 and above",
       "{\"verts_token\": \"x\xC3\xA9y\xFF\"}", "x__y_"},
      {"backslash is no escape", R"({"verts_token": "ab\"cd"})", "ab_"},
      {"95 kept", "{\"verts_token\": \"" + cut95 + "\"}", cut95.c_str()},
      {"96 cut to 95", "{\"verts_token\": \"" + long_run.substr(0, 96) + "\"}",
       cut95.c_str()},
      {"100 cut to 95", "{\"verts_token\": \"" + long_run + "\"}",
       cut95.c_str()},
      {"cut by bytes before sanitising",
       "{\"verts_token\": \"" + a94 + "\xC3\xA9\"}", a94_sanitised.c_str()},
      {"number then next quoted run",
       R"({"verts_token": 7, "verts_flat": [1, 2]})", "verts_flat"},
      {"unterminated runs to the end", R"({"verts_token": "abc)", "abc"},
      {"empty", R"({"verts_token": ""})", nullptr},
      {"quote at the very end", R"({"verts_token": ")", nullptr},
      {"no quote behind", R"({"verts_token": 7})", nullptr},
      {"key without colon", R"({"verts_token"})", nullptr},
      {"key absent", R"({"cols": 3})", nullptr},
  };
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(c.name);
    struct {
      mv::Token token;
      // Lies behind the token in memory, so a write past the token's end lands here.
      char guard[8];
    } out;
    // '#' is not a character that a token may contain. Filling with it instead of zeros also
    // exposes a missing terminator, which zeros would hide.
    std::memset(&out, '#', sizeof out);
    const bool found = mv::json_token(c.text.c_str(), out.token);
    if (!c.token) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_STREQ(out.token, c.token);
    }
    for (char g : out.guard) EXPECT_EQ(g, '#');
  }
}

// ---------------------------------------------------------------------------
// Defaults

TEST(ScanDefaults, EmptyObjectAndEmptyText) {
  // An empty text must behave like an empty object: all lookups fail and the defaults apply.
  for (const char *text : {"{}", ""}) {
    SCOPED_TRACE(std::string("text \"") + text + "\"");
    const mv::ScalarParams s = mv::scan_scalars(text, kWidth, kHeight);
    EXPECT_EQ(s.cols, 15);
    EXPECT_EQ(s.rows, 15);
    EXPECT_EQ(s.nverts, 256);
    EXPECT_EQ(s.pin_edge, 0);
    EXPECT_EQ(s.rotate_on, 1);
    EXPECT_EQ(s.orig_width, kWidth);
    EXPECT_EQ(s.orig_height, kHeight);
    // The key serves both as the row's name and as the key to look up; the empty list expects a
    // count of 0.
    for (const char *key :
         {"pins_flat", "mask_flat", "pin_rot", "pin_scale", "verts_flat"})
      expect_floats({key, text, key, 8, {}});
    mv::Token token;
    EXPECT_FALSE(mv::json_token(text, token));
  }
  // The extents follow whatever size the caller hands in.
  const mv::ScalarParams s = mv::scan_scalars("{}", 3, 7);
  EXPECT_EQ(s.orig_width, 3);
  EXPECT_EQ(s.orig_height, 7);
}

// ---------------------------------------------------------------------------
// Decimal separator under a ',' numeric locale

// Switches LC_NUMERIC to German for the lifetime of the object, compiling the
// locale into a temporary directory when the system has none installed.
// Always leaves the "C" numeric locale and the old LOCPATH behind.
class CommaLocale {
 public:
  CommaLocale() {
    const char *old = g_getenv("LOCPATH");
    // Kept apart from the value because an unset LOCPATH and one set to an empty string are
    // restored differently.
    had_locpath_ = old != nullptr;
    // Copied, since the pointer from g_getenv may become invalid once the environment is changed.
    if (old) old_locpath_ = old;
    // A failed setlocale returns null and leaves the locale as it was, so the retry starts from an
    // unchanged state.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) compile_and_retry();
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (had_locpath_)
      g_setenv("LOCPATH", old_locpath_.c_str(), TRUE);
    else
      g_unsetenv("LOCPATH");
    // Empty when no temporary directory was made, as with an installed locale; then there is
    // nothing to remove.
    if (!dir_.empty()) {
      // With an error code remove_all reports file system errors instead of throwing them; an
      // exception that left the destructor would end the program.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  // A copy would restore the environment and delete the directory a second time, possibly while
  // the other object still needs them.
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  // Asks the C library for the separator in force instead of remembering whether setlocale
  // succeeded, so a German locale with some other separator would not count.
  bool active() const {
    return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  }
  const std::string &why_not() const { return why_not_; }

 private:
  // Builds the locale with the localedef program and tries again. A failure throws nothing: it
  // leaves a reason in why_not_, active() stays false and the test is skipped.
  void compile_and_retry() {
    // Used by two GLib calls in turn. GLib wants it null on entry, which holds for the second
    // because a failure of the first returns.
    g_autoptr(GError) error = nullptr;
    g_autofree char *dir = g_dir_make_tmp("mv-locale-XXXXXX", &error);
    if (!dir) {
      why_not_ = error->message;
      return;
    }
    // Stored before localedef runs, so the destructor also removes a partly written result.
    dir_ = dir;
    // A slash in the output name makes localedef write to that path instead of the system's locale
    // store. The last part must equal the name passed to setlocale, which looks for it under
    // LOCPATH.
    const std::string target = dir_ + "/de_DE.UTF-8";
    const char *argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8",
                          target.c_str(), nullptr};
    g_autofree char *err_text = nullptr;
    int status = 0;
    // False means that the program could not be run, for example because it is not installed.
    // Whether it produced a usable locale shows at the setlocale call below, where its error
    // output becomes the reason.
    if (!g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &err_text, &status, &error)) {
      why_not_ = error->message;
      return;
    }
    // Must come before the retry, since setlocale reads LOCPATH when it searches for the locale.
    g_setenv("LOCPATH", dir_.c_str(), TRUE);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
      why_not_ = std::string("localedef: ") + (err_text ? err_text : "");
  }

  bool had_locpath_ = false;
  std::string old_locpath_;
  std::string dir_;
  std::string why_not_;
};

TEST(ScanLocale, PointIsTheDecimalSeparatorUnderACommaLocale) {
  {
    // Lives in an inner block so that its destructor has run before the checks at the end of the
    // test. A skip returns from the whole test, and the destructor still restores the locale.
    CommaLocale locale;
    if (!locale.active())
      GTEST_SKIP() << "no ',' numeric locale available: " << locale.why_not();

    expect_floats({"point decimals", R"({"pin_rot": [1.5, 2.25]})", "pin_rot",
                   8, {1.5f, 2.25f}});
    expect_floats({"comma separates values", R"({"pin_rot": [1,5]})",
                   "pin_rot", 8, {1.0f, 5.0f}});
    expect_floats({"exponent and hexadecimal",
                   R"({"pin_rot": [2.5e1, 0x1.8p1, -.5, inf]})", "pin_rot", 8,
                   {25.0f, 3.0f, -0.5f, kInf}});
    const mv::ScalarParams s =
        mv::scan_scalars(R"({"orig_width": 12.9})", kWidth, kHeight);
    EXPECT_EQ(s.orig_width, 12);
  }
  // Outside the block: confirms that the destructor put the numeric locale back, so later tests in
  // the process do not inherit the comma.
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

}  // namespace
