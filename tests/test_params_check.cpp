// SPDX-License-Identifier: LGPL-3.0-or-later
// The check of the parameter text: each way a text can read otherwise than
// it means as JSON gives a problem naming its key, good texts (among them
// every text the README and the examples show) give none, hostile texts end
// quickly without harm, quotes of the text are escaped and short, and the
// memory of texts already seen keeps the most recent ones.
#include "request/params_check.h"
#include "request/params_scan.h"
#include "request/params_warn.h"
#include "common/vertex_file.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using mv::TextProblemKind;
using K = TextProblemKind;

// Feeds parameter texts to the checker and compares what comes back with tables of expectations.
// check passes pointer and length, and the result then goes one of two ways: summary reduces it to
// key and kind, which must match exactly and in order, while all_messages joins the wording, in
// which a test looks for a phrase. Good texts must leave the problem list empty, and hostile or
// random ones only have to end with a bounded, printable list. VertexFile puts real files where a
// verts_token is looked up, so such an object has to live until the check has returned. The last
// tests call the excerpt, warning, hash and memory functions directly, without a table of
// parameter texts.
mv::TextCheck check(const std::string &text) { return mv::check_params_text(text.data(), text.size()); }

// "key: kind" for every problem, for readable comparisons.
std::vector<std::string> summary(const mv::TextCheck &c) {
  // Messages are left out here, so a change of wording does not break the tables that compare
  // kinds. A problem without a key gives an entry that begins with a colon, such as ":
  // not-well-formed".
  std::vector<std::string> out;
  for (const mv::TextProblem &p : c.problems)
    out.push_back(p.key + ": " + mv::text_problem_kind_name(p.kind));
  return out;
}

// One line per problem, each ended by a newline. The tests search the whole result for a phrase,
// so a match shows that some problem says it, not which one; it also serves as the output of a
// failed expectation.
std::string all_messages(const mv::TextCheck &c) {
  std::string out;
  for (const mv::TextProblem &p : c.problems) out += p.key + ": " + p.message + "\n";
  return out;
}

// The value is taken as text and repeated as spelled, so "1.5" or "0" reaches the checker
// unchanged. The separator goes before each value but the first, because a trailing comma would
// itself be a JSON fault: a count of 3 with "1" gives "1, 1, 1", and a count of 0 gives an empty
// string.
std::string repeat_list(int count, const std::string &value) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? ", " : "") + value;
  return s;
}

// Counts from 0 to count - 1, so no value occurs twice: a count of 10 gives "0, 1, ..., 9".
std::string counting_list(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? ", " : "") + std::to_string(i);
  return s;
}

// Opened as binary so that the checker gets the bytes as they are on disk. A file that cannot be
// opened gives an empty string and no error, and an empty text counts as good, so a caller that
// relies on the content has to test for it.
std::string read_source_file(const std::string &relative) {
  std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A vertex file of a regular cols x rows lattice over 100 x 100 whose header
// says header_cols columns, with the given mode; removed at the end of the
// scope.
class VertexFile {
 public:
  // cols and rows give the points really written, header_cols only what the header claims; passing
  // different numbers makes a file that contradicts itself. Both cols and rows must be at least 1,
  // since the positions are divided by them.
  VertexFile(const std::string &token, int32_t cols, int32_t rows, int32_t header_cols,
             int mode = 0600)
      : path_(mv::vertex_file_path(token.c_str())) {
    std::vector<float> xy;
    // The bounds are inclusive because a lattice of cols x rows cells has one more point than
    // cells in each direction: 2 x 2 cells make 3 x 3 = 9 points, 18 floats, at 0, 50 and 100 on
    // each axis.
    for (int32_t r = 0; r <= rows; ++r)
      for (int32_t c = 0; c <= cols; ++c) {
        xy.push_back(float(c) * 100.0f / float(cols));
        xy.push_back(float(r) * 100.0f / float(rows));
      }
    // The last argument counts points, not floats, hence the division by 2.
    const std::vector<unsigned char> bytes = mv::encode_vertex_file(
        token.c_str(), header_cols, rows, xy.data(), int32_t(xy.size() / 2));
    g_file_set_contents(path_.c_str(), reinterpret_cast<const char *>(bytes.data()),
                        gssize(bytes.size()), nullptr);
    // Set after writing, because the mode a newly created file gets is subject to the umask. Only
    // an explicit chmod makes sure that 0660 really leaves the file writable by its group, which
    // the test of shared files depends on.
    g_chmod(path_.c_str(), mode);
  }
  // The object owns the file on disk. Copying is deleted below because the copy's destructor would
  // remove the file while the first object still needs it.
  ~VertexFile() { g_remove(path_.c_str()); }
  VertexFile(const VertexFile &) = delete;
  VertexFile &operator=(const VertexFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The process id keeps two test runs on one machine from writing to the same vertex file. The
// result has to stay within the 64 bytes a token may have, so the word passed in should be short,
// and it should need no escaping in JSON, as the tests paste it into a text.
std::string unique_token(const char *what) {
  return "mvcheck-" + std::to_string(getpid()) + "-" + what;
}

// ---------------------------------------------------------------------------
// Texts that will not do what they seem to say

struct ProblemCase {
  const char *name;
  // Held as std::string since some texts are put together at run time from repeated values.
  std::string text;
  // The key is the top-level one even if the fault lies deeper: "b" given twice inside the object
  // of "a" is expected under "a". It is empty when the fault belongs to no key's value, as with a
  // brace left open.
  std::vector<std::string> expected;  // "key: kind", in order
};

// The array sizes are chosen so that exactly the expected kinds appear. 1028 pin values are 257
// pins of four, one pin past the capacity of 1024 and with no odd remainder. 4097 weights on 64 x
// 64 cells are cut to 4096, which still fits the 4096 cells, so one problem; on 2 x 2 cells the
// count is wrong too, so two. 65 x 64 cells need 4160 weights, more than can be read. A 1 x 1
// lattice takes 2 * 2 * 2 = 8 vertex values, so the ten given run over by two.
std::vector<ProblemCase> problem_cases() {
  // One complete pin of four values. The cases of a zero or negative pin_scale need it, because a
  // scale that belongs to no pin gives no problem.
  const std::string pin = R"("pins_flat": [10, 10, 5, 5])";
  // 40 levels of arrays are properly closed, so the text is valid JSON and only its depth, beyond
  // the 32 levels the checker follows, can be the problem.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  return {
      // Not well-formed, including what lenient readers accept.
      {"brace left open", R"({"cols": 8)", {": not-well-formed"}},
      {"string left open", R"({"verts_token": "abc)", {"verts_token: not-well-formed"}},
      {"single-quoted key", R"({'cols': 8})", {": not-well-formed"}},
      {"single-quoted value", R"({"verts_token": 'abc'})", {"verts_token: not-well-formed"}},
      {"line comment", "{\"cols\": 8, // eight\n \"rows\": 4}", {": not-well-formed"}},
      {"block comment in a value", R"({"cols": /* 4 */ 8})", {"cols: not-well-formed"}},
      {"key given twice", R"({"cols": 8, "cols": 12})", {"cols: not-well-formed"}},
      {"key given twice in a nested object", R"({"a": {"b": 1, "b": 2}})",
       {"a: not-well-formed"}},
      {"key given twice, once with escapes", R"({"cols": 8, "\u0063ols": 9})",
       {": not-well-formed"}},
      {"trailing comma in an object", R"({"cols": 8,})", {": not-well-formed"}},
      {"trailing comma in an array", R"({"pins_flat": [1, 2,]})", {"pins_flat: not-well-formed"}},
      {"missing comma between members", R"({"cols": 8 "rows": 4})", {": not-well-formed"}},
      {"unquoted key", R"({cols: 8})", {": not-well-formed"}},
      {"leading zero", R"({"cols": 012})", {"cols: not-well-formed"}},
      {"hexadecimal", R"({"cols": 0x10})", {"cols: not-well-formed"}},
      {"fraction without integer part", R"({"pin_rot": [.5]})", {"pin_rot: not-well-formed"}},
      {"fraction without digits", R"({"cols": 1.})", {"cols: not-well-formed"}},
      {"plus sign", R"({"cols": +4})", {"cols: not-well-formed"}},
      {"NaN", R"({"pins_flat": [NaN]})", {"pins_flat: not-well-formed"}},
      {"Infinity", R"({"pin_scale": [Infinity]})", {"pin_scale: not-well-formed"}},
      {"capital True", R"({"pin_edge": True})", {"pin_edge: not-well-formed"}},
      {"raw control character in a string", "{\"x\": \"a\tb\"}", {"x: not-well-formed"}},
      {"unknown escape", R"({"x": "a\qb"})", {"x: not-well-formed"}},
      {"text after the object", R"({"cols": 8} {"rows": 4})", {": not-well-formed"}},
      {"no UTF-8", "{\"x\": \"\xff\"}", {": not-well-formed"}},
      {"lone high surrogate escape", R"({"x": "\ud800"})", {"x: not-well-formed"}},
      {"lone low surrogate escape", R"({"x": "a\udc00"})", {"x: not-well-formed"}},
      {"lone low surrogate escape in a key", R"({"\udc00": 1})", {": not-well-formed"}},
      {"key given twice in a nested object, once with escapes", R"({"a": {"b": 1, "\u0062": 2}})",
       {"a: not-well-formed"}},
      {"number beyond a double", R"({"pins_flat": [1e999999, 2]})", {"pins_flat: not-well-formed"}},
      {"integer of 400 digits", R"({"cols": )" + std::string(400, '9') + "}",
       {"cols: not-well-formed"}},
      {"root number running on", "3t", {": not-well-formed"}},
      {"nothing but a bracket", " ]", {": not-well-formed"}},
      {"nested too deep", R"({"a": )" + deep + "}", {"a: too-deep"}},
      {"not an object", R"([{"cols": 4}])", {": not-an-object", "cols: found-elsewhere"}},

      // Keys.
      {"key in capitals", R"({"Cols": 8})", {"Cols: unknown-key"}},
      {"dash for underscore", R"({"pins-flat": [1, 2, 3, 4]})", {"pins-flat: unknown-key"}},
      {"a key of the host's", R"({"cols": 8, "tag": "a"})", {"tag: unknown-key"}},
      {"key only inside a nested object", R"({"a": {"cols": 8}})",
       {"a: unknown-key", "cols: found-elsewhere"}},
      {"key inside a string value first", R"({"x": "rows", "y": 5, "rows": 8})",
       {"x: unknown-key", "y: unknown-key", "rows: found-elsewhere"}},
      {"key written with escapes", R"({"\u0063ols": 8})", {"cols: found-elsewhere"}},
      {"key of a surrogate pair", R"({"\ud83d\ude00": 8})", {"\U0001F600: unknown-key"}},

      // Numbers.
      {"string for cols", R"({"cols": "24"})", {"cols: not-a-number"}},
      {"boolean for pin_edge", R"({"pin_edge": true})", {"pin_edge: not-a-number"}},
      {"boolean for rotate_on", R"({"rotate_on": false})", {"rotate_on: not-a-number"}},
      {"null for orig_width", R"({"orig_width": null})", {"orig_width: not-a-number"}},
      {"array for rows", R"({"rows": [4]})", {"rows: not-a-number"}},
      {"fraction for cols", R"({"cols": 12.9})", {"cols: not-an-integer"}},
      {"exponent for orig_width", R"({"orig_width": 1e3})", {"orig_width: not-an-integer"}},
      {"fraction for a flag", R"({"pin_edge": 0.5})", {"pin_edge: not-an-integer"}},
      {"boolean for point_pins", R"({"point_pins": true})", {"point_pins: not-a-number"}},
      {"fraction for fold_free", R"({"fold_free": 0.5})", {"fold_free: not-an-integer"}},
      {"cols above 256", R"({"cols": 300})", {"cols: out-of-range"}},
      {"rows 0", R"({"rows": 0})", {"rows: out-of-range"}},
      {"cols negative", R"({"cols": -3})", {"cols: out-of-range"}},
      {"cols past 32 bits", R"({"cols": 99999999999})", {"cols: out-of-range"}},
      {"orig_x past 32 bits", R"({"orig_x": 3000000000})", {"orig_x: out-of-range"}},

      // Arrays.
      {"null inside", R"({"pins_flat": [1, 2, null, 4]})",
       {"pins_flat: array-stops-early", "pins_flat: count-ignored"}},
      {"string inside", R"({"pin_rot": [0.1, "0.2"]})", {"pin_rot: array-stops-early"}},
      {"nested arrays", R"({"pins_flat": [[1, 2, 3, 4]]})", {"pins_flat: array-stops-early"}},
      {"missing comma", R"({"pins_flat": [1, 2 3, 4]})", {"pins_flat: array-stops-early"}},
      {"number for an array", R"({"pin_rot": 0.5, "pin_scale": [2]})", {"pin_rot: not-an-array"}},
      {"string for an array", R"({"pins_flat": "1, 2, 3, 4"})", {"pins_flat: not-an-array"}},
      {"pins beyond 1024 values", R"({"pins_flat": [)" + repeat_list(1028, "1") + "]}",
       {"pins_flat: beyond-capacity"}},
      {"pin_rot beyond 256", R"({"pin_rot": [)" + repeat_list(257, "0") + "]}",
       {"pin_rot: beyond-capacity"}},
      {"mask beyond 4096, lattice of 4096 cells", R"({"cols": 64, "rows": 64, "mask_flat": [)" +
           repeat_list(4097, "1") + "]}",
       {"mask_flat: beyond-capacity"}},
      {"mask beyond 4096, small lattice", R"({"cols": 2, "rows": 2, "mask_flat": [)" +
           repeat_list(4097, "1") + "]}",
       {"mask_flat: beyond-capacity", "mask_flat: count-ignored"}},
      {"mask count off", R"({"cols": 2, "rows": 2, "mask_flat": [1, 2, 3]})",
       {"mask_flat: count-ignored"}},
      {"mask for more than 4096 cells", R"({"cols": 65, "rows": 64, "mask_flat": [)" +
           repeat_list(65 * 64, "1") + "]}",
       {"mask_flat: beyond-capacity", "mask_flat: count-ignored"}},
      {"verts_flat short", R"({"cols": 2, "rows": 2, "verts_flat": [1, 2, 3]})",
       {"verts_flat: count-ignored"}},
      {"verts_flat long", R"({"cols": 1, "rows": 1, "verts_flat": [)" + counting_list(10) + "]}",
       {"verts_flat: beyond-capacity"}},
      {"pins with a trailing value", R"({"pins_flat": [1, 2, 3, 4, 5]})",
       {"pins_flat: count-ignored"}},
      {"pin_scale 0", "{" + pin + R"(, "pin_scale": [0]})", {"pin_scale: scale-not-positive"}},
      {"pin_scale negative", "{" + pin + R"(, "pin_scale": [-1.5]})",
       {"pin_scale: scale-not-positive"}},

      // Strings.
      {"number for verts_token", R"({"verts_token": 7, "verts_flat": []})",
       {"verts_token: not-a-string"}},
      {"escape in verts_token", R"({"verts_token": "a\"b"})", {"verts_token: differs"}},
      {"unknown sampler", R"({"sampler": "bilinear"})", {"sampler: unknown-sampler"}},
      {"sampler in capitals", R"({"sampler": "Linear"})", {"sampler: unknown-sampler"}},
      {"number for sampler", R"({"sampler": 3})", {"sampler: not-a-string"}},
      {"escape in sampler", R"({"sampler": "line\u0061r"})", {"sampler: differs"}},

      // Several at once, in text order.
      {"three problems", R"({"Cols": 8, "cols": "24", "pin_edge": true})",
       {"Cols: unknown-key", "cols: not-a-number", "pin_edge: not-a-number"}},
  };
}

TEST(ParamsCheck, EachTextThatReadsOtherwiseNamesItsKeyAndProblem) {
  for (const ProblemCase &c : problem_cases()) {
    SCOPED_TRACE(c.name);
    const mv::TextCheck result = check(c.text);
    // Whole vectors are compared, so a problem too many, one too few or two in the wrong order all
    // fail. Adding a second kind of report for a text therefore means changing its row as well.
    EXPECT_EQ(summary(result), c.expected) << all_messages(result);
    // summary does not look at the message, so an empty one would otherwise pass unnoticed.
    for (const mv::TextProblem &p : result.problems) EXPECT_FALSE(p.message.empty());
  }
}

// Each reason the reader refuses a vertex file is named.
TEST(ParamsCheck, VertexFileTheReaderRefuses) {
  // The link points at a file that fits the lattice in the text. If the reader followed the link
  // it would find nothing to object to, so the expected problem can come only from the link
  // itself.
  const std::string fits = unique_token("fits-for-link");
  VertexFile target(fits, 2, 2, 2);
  const std::string link = unique_token("link");
  const std::string link_path = mv::vertex_file_path(link.c_str());
  ASSERT_EQ(symlink(target.path().c_str(), link_path.c_str()), 0);
  // A directory stands at the very path where the token's file would be, which separates "is no
  // regular file" from a path where nothing exists.
  const std::string dir = unique_token("dir");
  const std::string dir_path = mv::vertex_file_path(dir.c_str());
  ASSERT_EQ(g_mkdir(dir_path.c_str(), 0700), 0);
  // wrong_cols holds the nine points of a 2 x 2 lattice under a header that says 3 columns, so the
  // contradiction is in the header and not in the number of points. group_writable has fitting
  // content and differs only in its mode, 0660.
  const std::string wrong = unique_token("wrong-cols"), shared = unique_token("shared");
  VertexFile wrong_cols(wrong, 2, 2, 3);
  VertexFile group_writable(shared, 2, 2, 2, 0660);
  const struct {
    std::string token;
    const char *says;
  } rows[] = {
      {unique_token("absent"), "is missing"},
      {link, "is a symbolic link"},
      {dir, "is no regular file"},
      {wrong, "does not fit: a 2 × 2 lattice needs 148 bytes"},
      {shared, "can be written by other users"},
      {std::string(65, 't'), "the token is longer than the 64 bytes"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.token);
    // The token is pasted in without escaping. That works because these tokens hold only letters,
    // digits and dashes, which read the same raw and as JSON.
    const mv::TextCheck c = check(R"({"cols": 2, "rows": 2, "verts_token": ")" + r.token + "\"}");
    // All six reasons share one kind, so this line proves that there is exactly one problem; the
    // phrase looked for below tells the reasons apart.
    EXPECT_EQ(summary(c), std::vector<std::string>{"verts_token: vertex-file"});
    EXPECT_NE(all_messages(c).find(r.says), std::string::npos) << all_messages(c);
  }
  // The link and the directory are not owned by a VertexFile, so they are removed by hand.
  g_remove(link_path.c_str());
  g_rmdir(dir_path.c_str());
}

// The messages say what the operation reads, and quote what the user wrote.
TEST(ParamsCheck, MessagesSayWhatIsRead) {
  // The rows pin down the value that results, not just the complaint. A string for cols reads as 0
  // and is then raised to the lower limit 1, while 300 is lowered to 256. With "pin_rot": 0.5 the
  // next bracket in the text is the one of pin_scale, so its single value is taken for pin_rot. In
  // the same way a number for verts_token makes the next quoted text, the key verts_flat, the
  // token.
  const struct {
    const char *text;
    const char *says;
  } rows[] = {
      {R"({"cols": "24"})", "a string `\"24\"` where a number is expected: read as 0, so cols is 1"},
      {R"({"pin_edge": true})", "read as 0, so pin_edge is off"},
      {R"({"fold_free": false})", "read as 0, so fold_free is off"},
      {R"({"cols": 12.9})", "`12.9` is read as 12"},
      {R"({"cols": 300})", "so cols is 256"},
      {R"({"pin_rot": 0.5, "pin_scale": [2]})", "reads the next `[` in the text instead, 1 value"},
      {R"({"verts_token": 7, "verts_flat": []})", "takes the next quoted text, `verts_flat`"},
      {R"({"pins_flat": [1, 2, null, 4]})", "reads only the 2 values before it"},
      {R"({"pins_flat": [1, 2 3, 4]})", "the operation reads 3 values"},
      {R"({"cols": 2, "rows": 2, "mask_flat": [1, 2, 3]})", "3 values for 2 × 2 = 4 cells"},
      {R"({"pins_flat": [1, 1, 0, 0], "pin_scale": [0]})", "onto the point the pin moves to"},
      {R"({"pins_flat": [1, 1, 0, 0], "pin_scale": [-2]})", "half a turn more than its pin_rot and scales it by 2"},
      {R"({"Cols": 8})", "did you mean \"cols\"?"},
      {R"({"cols": 8, "cols": 12})", "the operation reads the first, JSON readers take the last"},
      {R"({"x": "rows", "y": 5, "rows": 8})", "the operation reads the value behind that one"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    // The text is checked again for the failure output; that second call runs only if the
    // expectation fails.
    EXPECT_NE(all_messages(check(r.text)).find(r.says), std::string::npos) << all_messages(check(r.text));
  }
}

// A text that is no strict JSON is told by what stands there and where, not
// by what the reader expected there.
TEST(ParamsCheck, FaultsAreNamedAndPlaced) {
  // Byte positions start at 0 and count bytes of the whole text, a byte order mark included. In
  // {"cols": 012} the brace is byte 0, the key with its quotes 1 to 6, the colon 7 and the space
  // 8, so the number is at 9. With the three bytes of the mark in front, the comma of {"a": 1,}
  // moves from 7 to 10. For a key given twice the two positions are those of the opening quotes.
  const struct {
    // The deepest row can be followed by counting: the arrays start at byte 6, so byte 37 holds
    // the 32nd bracket. The brace is level 1, which makes that bracket level 33, the first one
    // beyond the limit of 32.
    std::string text;
    // A fragment is enough, and it often includes the start of the quoted excerpt, so that a wrong
    // position or a wrong quote fails as well as a wrong name for the fault.
    const char *says;
  } rows[] = {
      {R"({"cols": 012})", "`012` at byte 9 is no JSON number"},
      {R"({"cols": 0x10})", "`0x10` at byte 9 is no JSON number"},
      {R"({"cols": 1.})", "`1.` at byte 9 is no JSON number"},
      {R"({"a": [1, -x]})", "`-x` at byte 10 is no JSON number"},
      {R"({"a": truex})", "`truex` at byte 6 is no JSON value (true, false and null are lower case"},
      {R"({"a": tru})", "`tru` at byte 6 is no JSON value"},
      {R"({"a": NaN})", "`NaN` at byte 6 is no JSON value"},
      {"{\"cols\": 8, // eight\n \"rows\": 4}", "a comment at byte 12 (`// eight\\n \"rows\": 4}`)"},
      {R"({"cols": /* 4 */ 8})", "a comment at byte 9"},
      {R"({'cols': 8})", "a single quote at byte 1 (`'cols': 8}`): JSON takes double quotes"},
      {R"({"a": 'x'})", "a single quote at byte 6"},
      {R"({"cols": 8,})", "a comma before the closing bracket at byte 10 (`,}`)"},
      {R"({"a": [1, 2 ,  ]})", "a comma before the closing bracket at byte 12 (`,  ]`)"},
      {R"({"cols": 8 "rows": 4})", "no comma before `\"rows\": 4}` at byte 11"},
      {"{\"x\": \"a\tb\"}", "a control character inside a string at byte 8"},
      {R"({"x": "a\qb"})", "`\\q` at byte 8 is no JSON escape"},
      {R"({"x": "\u12G4"})", "`\\u12` at byte 7 is no JSON escape"},
      {R"({"x": "\ud800\u12G4"})", "`\\u12` at byte 13 is no JSON escape"},
      {R"({"x": "\ud800"})", "`\\ud800` at byte 7 is half of a UTF-16 surrogate pair"},
      {R"({"x": "ab\udfff"})", "`\\udfff` at byte 9 is half of a UTF-16 surrogate pair"},
      {R"({"pins_flat": [1, 1e400]})", "`1e400` at byte 18 has more digits or a larger exponent than a double holds"},
      {R"({cols: 8})", "unexpected `cols` at byte 1"},
      {R"({"a": ]})", "unexpected `]` at byte 6"},
      {R"({"verts_token": "abc)", "the text ends inside the string at byte 16 (`\"abc`)"},
      {R"({"x": "abc\)", "the text ends inside the string at byte 10"},
      {R"({"cols": 8)", "the text ends before every brace and bracket is closed"},
      {R"({"cols": 8} {"rows": 4})", "text after the end of the JSON value at byte 12 (`{\"rows\": 4}`)"},
      {"\xEF\xBB\xBF{\"a\": 1,}", "a comma before the closing bracket at byte 10"},
      {"{\"x\": \"\xff\"}", "bytes that are no UTF-8 at byte 7 (`\\xFF\"}`)"},
      {"{\"a\": 1, \"a\": 2, \"x\": \"\xff\"}", "bytes that are no UTF-8 at byte 23"},
      {R"({"cols": 8, "cols": 12})", "the key is given twice (bytes 1 and 12)"},
      {R"({"cols": 8, "\u0063ols": 9})", "a key is given twice, written differently (with escapes)"},
      {R"({"a": {"b": 1, "\u0062": 2}})", "`\\u0062` is given twice in one object (bytes 7 and 15)"},
      {"{\"a\": " + std::string(40, '[') + std::string(40, ']') + "}",
       "nested more than 32 levels deep at byte 37: not checked further"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_NE(all_messages(check(r.text)).find(r.says), std::string::npos) << all_messages(check(r.text));
  }
}

// A scale of 0 or less that the solver never sees gives no problem: with
// rotation off every pin is hard, and a scale without a pin is unused.
TEST(ParamsCheck, ScalesTheSolverNeverSeesAreSilent) {
  // The same pin and scale do give a problem in problem_cases, where rotation is not switched off;
  // rotate_on makes the difference.
  EXPECT_TRUE(check(R"({"rotate_on": 0, "pins_flat": [1, 1, 0, 0], "pin_scale": [0]})").problems.empty());
  // Four values make one pin, so the scale 1 belongs to it and the -1 has no pin to act on.
  EXPECT_TRUE(check(R"({"pins_flat": [1, 1, 0, 0], "pin_scale": [1, -1]})").problems.empty());
}

// ---------------------------------------------------------------------------
// Good texts

std::vector<std::string> readme_texts() {
  // Taking the examples out of the README at run time means that an edit there is tested without
  // copying the text here.
  const std::string readme = read_source_file("README.md");
  std::vector<std::string> out;
  // The texts stand in single quotes for the shell, so the next single quote after the marker ends
  // the text. An example that holds a single quote of its own would be cut short.
  const std::string marker = "params-json='";
  for (std::size_t at = readme.find(marker); at != std::string::npos;
       at = readme.find(marker, at + 1)) {
    const std::size_t begin = at + marker.size();
    out.push_back(readme.substr(begin, readme.find('\'', begin) - begin));
  }
  // The pin example, three lines from "pins_flat" to "pin_scale".
  const std::size_t pins = readme.find("    \"pins_flat\": [120");
  // The searches are chained: if one finds nothing it returns npos, and a search that starts at
  // npos finds nothing either. Testing pins and end below therefore also covers an absent
  // "pin_scale".
  const std::size_t end = readme.find('\n', readme.find("\"pin_scale\"", pins));
  // The README shows these lines without the surrounding braces, so they are added to make a
  // complete object.
  if (pins != std::string::npos && end != std::string::npos)
    out.push_back("{" + readme.substr(pins, end - pins) + "}");
  return out;
}

// %.9g values as the host tool and the demo write them.
std::string float_list(const std::vector<float> &v) {
  // Nine significant digits are enough to get the same float back, at the price of spellings such
  // as 0.349999994 for 0.35f. g_ascii_formatd writes a point whatever the locale; a decimal comma
  // would split one number into two array values.
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char num[G_ASCII_DTOSTR_BUF_SIZE];
    s += (i ? ", " : "") + std::string(g_ascii_formatd(num, sizeof num, "%.9g", v[i]));
  }
  return s;
}

// Gives (cols + 1) * (rows + 1) points as x, y pairs, row by row: 12 x 8 cells make 13 * 9 * 2 =
// 234 values.
std::vector<float> lattice_positions(int cols, int rows, float w, float h) {
  std::vector<float> v;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      // The small offsets keep the values from being round numbers, so that they are written with
      // many digits. In row 0 the y value is just below zero and comes out as -9.99999975e-06,
      // which puts a sign and an exponent into the list.
      v.push_back(float(c) * w / float(cols) + 0.123456789f);
      v.push_back(float(r) * h / float(rows) - 1e-5f);
    }
  return v;
}

// Several rows sit right on a limit whose other side is in problem_cases: 4096 weights for 64 x 64
// cells pass where 4097 do not, and 12.0 passes for cols where 12.9 does not.
// 1.7976931348623157e308 is the largest double and is accepted, while 1e999999 overflows and is
// refused; -1e-999999 merely becomes zero and is fine. An empty or blank text sets no parameter
// and has nothing to misread.
std::vector<std::string> good_texts() {
  // An object left open on purpose: each row that uses it appends its own members and the closing
  // brace.
  const std::string lattice =
      R"({"cols": 12, "rows": 8, "pin_edge": 1, "orig_width": 320, "orig_height": 240)";
  std::vector<std::string> out = {
      "{}",
      "",
      " \n\t ",
      "\xEF\xBB\xBF{\"cols\": 4}",
      // The host tool's three texts (the vertex file one in its own test).
      lattice + R"(, "pins_flat": [160, 120, 12.5, -30.25, 40, 200, 0, 0], "pin_rot": [0, 0.349999994], "pin_scale": [1, 1.29999995]})",
      lattice + ", \"verts_flat\": [" + float_list(lattice_positions(12, 8, 320, 240)) + "]}",
      // examples/warp.py: json.dumps (warp_params (320, 240)).
      R"({"cols": 12, "rows": 9, "pins_flat": [64.0, 120.0, 0.0, -12.0, 160.0, 120.0, 0.0, 0.0, 256.0, 120.0, 0.0, -12.0], "pin_rot": [0.2, 0.0, -0.2]})",
      // The demo's scene: mask of exactly cols * rows weights, over lines.
      "{\n  \"cols\": 2, \"rows\": 2, \"pin_edge\": 1,\n  \"pins_flat\": [108, 140, 0, -44.7999992],\n"
      "  \"pin_rot\": [0],\n  \"pin_scale\": [1],\n  \"mask_flat\": [1, 4, 0.0299999993, 1]\n}\n",
      // Every key at once, and each sampler.
      R"({"cols": 3, "rows": 2, "pin_edge": 0, "rotate_on": 1, "orig_x": 10, "orig_y": -5, "orig_width": 300, "orig_height": 200, "pins_flat": [1, 2, 3, 4], "pin_rot": [0.5, 1, 2], "pin_scale": [2], "mask_flat": [1, 1, 1, 1, 1, 1], "verts_flat": [], "sampler": "nearest", "point_pins": 1, "fold_free": 1})",
      R"({"sampler": "linear"})", R"({"sampler": "cubic"})", R"({"sampler": "nohalo"})",
      R"({"sampler": "lohalo"})",
      // Integers written as integral fractions read the same; -0 is 0.
      R"({"cols": 12.0, "orig_x": -0, "pin_edge": 1.0})",
      // An empty token names no file, as meant.
      R"({"verts_token": "", "pin_edge": 1})",
      // Numbers in any JSON form inside arrays; empty arrays.
      R"({"pins_flat": [-1.5e2, 2E+1, 0.000001, -0], "pin_rot": [], "mask_flat": [ ]})",
      // The largest lattice, with a mask of 4096 weights for 64 x 64 cells.
      R"({"cols": 256, "rows": 256})",
      R"({"cols": 64, "rows": 64, "mask_flat": [)" + repeat_list(4096, "1.5") + "]}",
      // Numbers at the ends of a double's range.
      R"({"pins_flat": [1.7976931348623157e308, 4.9e-324, -1e-999999, 0], "pin_rot": [], "verts_token": "", "sampler": "cubic"})",
      // A soft pin; more rotations than pins.
      R"({"pins_flat": [5, 5, 1, 1], "pin_rot": [0.25, 1, 2], "rotate_on": 1})",
  };
  for (const std::string &t : readme_texts()) out.push_back(t);
  out.push_back(read_source_file("examples/cli/params.json"));
  return out;
}

TEST(ParamsCheck, GoodTextsGiveNoProblem) {
  const std::vector<std::string> readme = readme_texts();
  // If the README changed its format, the search would find no example and the loop below would
  // pass without having tested one. ASSERT stops the test there.
  ASSERT_GE(readme.size(), 2u) << "the README's examples were not found";
  for (const std::string &text : good_texts()) {
    // Cut to 200 characters because some texts hold thousands of values.
    SCOPED_TRACE(text.substr(0, 200));
    const mv::TextCheck result = check(text);
    EXPECT_TRUE(result.problems.empty()) << all_messages(result);
  }
}

TEST(ParamsCheck, VerticesFromAFileThatFitsGiveNoProblem) {
  const std::string token = unique_token("fits_A-z");
  // The header agrees with the points here, and the default mode 0600 gives other users no access,
  // so none of the reasons for refusal applies. The object stays alive until the end of the test,
  // after the check has read the file.
  VertexFile file(token, 3, 2, 3);
  const std::string text = R"({"cols": 3, "rows": 2, "verts_token": ")" + token + "\"}";
  const mv::TextCheck result = check(text);
  EXPECT_TRUE(result.problems.empty()) << all_messages(result);
}

// The largest inline lattice: 2 * 257 * 257 positions.
TEST(ParamsCheck, LargestInlineLatticeIsGood) {
  // That is 132098 values, about 12 bytes each, so roughly 1.6 MB of text. A limit on the length
  // of texts to be checked has to stay above this, or the largest lattice a user can write inline
  // would be reported.
  const std::string text = R"({"cols": 256, "rows": 256, "verts_flat": [)" +
                           float_list(lattice_positions(256, 256, 4000, 3000)) + "]}";
  const mv::TextCheck result = check(text);
  EXPECT_TRUE(result.problems.empty()) << all_messages(result);
}

// ---------------------------------------------------------------------------
// Hostile texts: each must end, with a bounded list of problems whose
// messages are valid UTF-8 without control characters.

void expect_printable(const mv::TextCheck &c) {
  // The cap holds for the list only; what did not fit is counted in omitted.
  EXPECT_LE(c.problems.size(), mv::kMaxTextProblems);
  for (const mv::TextProblem &p : c.problems) {
    EXPECT_TRUE(g_utf8_validate(p.message.data(), gssize(p.message.size()), nullptr));
    // The bytes are taken as unsigned char: with a signed char, every byte of a character beyond
    // ASCII would be negative and count as below 0x20.
    for (unsigned char ch : p.message) EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << p.message;
  }
  // The warning also contains the keys, which the loop above does not look at, so it needs a test
  // of its own. ASSERT leaves the function at the first bad byte and avoids one failure for each
  // further byte.
  const std::string warning = mv::format_text_warning(c);
  EXPECT_TRUE(g_utf8_validate(warning.data(), gssize(warning.size()), nullptr));
  for (unsigned char ch : warning) ASSERT_FALSE(ch < 0x20 || ch == 0x7f);
}

TEST(ParamsCheck, HostileTextsEndWithPrintableProblems) {
  // 100000 different keys, none of them known, make 100000 problems, far more than the list may
  // hold.
  std::string many_keys = "{";
  for (int i = 0; i < 100000; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  many_keys += "}";
  // Each row strains something else: a million open brackets would exhaust the stack of a reader
  // that calls itself for each level, thousands of digits and huge exponents strain the reading of
  // numbers, and the last row has keys with a direction override, a NUL and a terminal escape
  // sequence, none of which may reach the output raw.
  const std::string hostile[] = {
      "{\"a\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}",
      std::string(1000000, '{'),
      std::string(1000000, '"'),
      "{\"verts_flat\": [" + repeat_list(2200000, "1") + "]}",  // 4.4 MB: too long to check
      "{\"cols\": " + std::string(5000, '9') + ", \"pins_flat\": [1e999999, -1e999999, 1e-999999, " +
          std::string(400, '7') + "]}",
      many_keys,
      "{\"x\": \"" + std::string(100000, '\\') + "\"}",
      "{\"k\u202e\": \"\u2028\", \"\\u0000\": 1, \"\\u001b[31m\": 2}",
  };
  for (const std::string &text : hostile) {
    SCOPED_TRACE(text.substr(0, 60));
    const mv::TextCheck c = check(text);
    EXPECT_FALSE(c.problems.empty());
    expect_printable(c);
  }
  const mv::TextCheck keys = check(many_keys);
  EXPECT_EQ(keys.problems.size(), mv::kMaxTextProblems);
  // Nothing may be lost when the list is cut: problems kept and problems omitted add up to the
  // number of keys.
  EXPECT_EQ(keys.problems.size() + keys.omitted, 100000u);
}

TEST(ParamsCheck, RandomBytesEndWithPrintableProblems) {
  // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so a round
  // that fails does so again in the next run.
  std::mt19937 rng(20240611);
  // Characters that JSON is made of, and some that faulty JSON often has. Bytes drawn evenly from
  // the whole range would mostly fail at the very first one and leave the deeper parts of the
  // checker untried.
  const std::string alphabet = "{}[]:,\"'\\/*-+.0123456789eEtrufalsn \n\t";
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 199, so empty texts occur too. No problem is demanded of a round,
    // because a random text may happen to be good.
    std::string text(std::size_t(rng() % 200), ' ');
    for (char &ch : text) {
      const unsigned r = rng();
      // One draw serves twice: the lowest bit chooses between the alphabet and an arbitrary byte,
      // the remaining bits choose which. The arbitrary byte lies between 1 and 255.
      ch = (r & 1) ? alphabet[(r >> 1) % alphabet.size()] : char(1 + (r >> 1) % 255);
    }
    expect_printable(check(text));
  }
}

// ---------------------------------------------------------------------------
// Quotes of the text

TEST(EscapeExcerpt, EscapesControlsAndCutsAtFortyCharacters) {
  const struct {
    // std::string keeps the length with the bytes, which the row with a NUL in the middle needs;
    // it is built with an explicit size of 5, as a plain literal would end at the NUL.
    std::string in;
    // The limit of 40 counts characters of the input, not of the output. 20 letters and 30
    // newlines are cut after 20 newlines, which gives 20 + 40 characters and the ellipsis. Exactly
    // 40 characters get no ellipsis, 41 do. The backtick is escaped because the messages put their
    // quotes between backticks.
    std::string out;
  } rows[] = {
      {"plain", "plain"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {"back`tick", "back\\x60tick"},
      {"é ü ∑", "é ü ∑"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"cut\xc3", "cut\\xC3"},
      {"\u202eevil", "\\u{202E}evil"},
      {"line\u2028sep", "line\\u{2028}sep"},
      {"\xc2\x85next", "\\u{0085}next"},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::string(40, 'x') + "…"},
      {std::string(20, 'x') + std::string(30, '\n'), std::string(20, 'x') + [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "\\n";
         return s;
       }() + "…"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(mv::escape_excerpt(r.in.data(), r.in.size()), r.out);
  }
  // Two bytes per letter: 45 of them are 90 bytes, and the cut has to come after 40 letters, 80
  // bytes. Counting bytes would stop at 20 letters.
  std::string accents;
  for (int i = 0; i < 45; ++i) accents += "é";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "é";
  EXPECT_EQ(mv::escape_excerpt(accents.data(), accents.size()), forty + "…");
}

// ---------------------------------------------------------------------------
// The warning and the memory of texts seen

TEST(TextWarning, NamesEveryKeyAndCountsTheRest) {
  // Twenty unknown keys and a string for cols make 21 problems. The warning spells out the first
  // 16, k0 to k15, and sums up the other 5: k16 to k19 and cols.
  std::string text = "{";
  for (int i = 0; i < 20; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  text += ",\"cols\": \"24\"}";
  const std::string w = mv::format_text_warning(check(text));
  // rfind with position 0 can match at the start only, so this asks whether the warning begins
  // with the phrase.
  EXPECT_EQ(w.rfind("params-json will not do what it seems to say: ", 0), 0u) << w;
  EXPECT_NE(w.find("\"k0\": unknown key"), std::string::npos) << w;
  EXPECT_NE(w.find("\"k15\": unknown key"), std::string::npos) << w;
  EXPECT_EQ(w.find("\"k16\""), std::string::npos) << w;
  EXPECT_NE(w.find("and 5 more problems"), std::string::npos) << w;
  // The key holds a JSON escape for a newline. The warning must show it as a backslash and an n,
  // so that it stays on one line.
  const std::string escaped = mv::format_text_warning(check("{\"a\\nb\": 1}"));
  EXPECT_NE(escaped.find("\"a\\nb\": unknown key"), std::string::npos) << escaped;
}

TEST(TextHash, EveryByteAndTheLengthCount) {
  // 37 is no multiple of 8 or 4, so a hash that works in blocks is also tested on the bytes left
  // over at the end.
  const std::string base(37, 'a');
  const uint64_t h = mv::text_hash(base.data(), base.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string t = base;
    t[i] = 'b';
    EXPECT_NE(mv::text_hash(t.data(), t.size()), h) << i;
  }
  // Proper prefixes from length 0 to 36 must differ from the whole, although they have no byte
  // that differs.
  for (std::size_t n = 0; n < base.size(); ++n) EXPECT_NE(mv::text_hash(base.data(), n), h) << n;
  // 8 and 9 zero bytes differ in nothing but their number. A hash that filled up the last block
  // with zeros and left out the length could not tell them apart.
  const std::string zeros(16, '\0');
  EXPECT_NE(mv::text_hash(zeros.data(), 8), mv::text_hash(zeros.data(), 9));
}

TEST(SeenTexts, RemembersTheMostRecentlySeenOfEachSet) {
  mv::SeenTexts seen;
  const uint64_t n = mv::SeenTexts::kSlots, sets = mv::SeenTexts::kSets;
  // As many consecutive hashes as there are slots spread evenly over the sets and fill them
  // without pushing any out. The second loop proves that, and it also leaves each set in a known
  // order of use, from the lowest hash to the highest.
  for (uint64_t k = 1; k <= n; ++k) EXPECT_TRUE(seen.first_sight(k));  // fills every set
  for (uint64_t k = 1; k <= n; ++k) EXPECT_FALSE(seen.first_sight(k));
  // The set of 5 holds 5, 5 + 64, 5 + 128 and 5 + 192, seen in that order.
  const uint64_t a = 5, b = a + sets, c = b + sets, d = c + sets, e = d + sets;
  // A repeated sight counts as use. The set goes from the order a, b, c, d to b, c, d, a, so the
  // newcomer e = 261 has to displace b = 69 and not a, the one stored first.
  EXPECT_FALSE(seen.first_sight(a));  // a is now the most recent, b the least
  EXPECT_TRUE(seen.first_sight(e));   // replaces b
  EXPECT_FALSE(seen.first_sight(a));
  EXPECT_FALSE(seen.first_sight(c));
  EXPECT_FALSE(seen.first_sight(d));
  // The three sights above moved a, c and d behind e, so e is now the least recent and gives way
  // to b. The next line confirms it: e is new once more.
  EXPECT_TRUE(seen.first_sight(b));  // forgotten, seen anew: replaces e
  EXPECT_TRUE(seen.first_sight(e));
  // 6 and 6 + 192 = 198 were stored by the first loop in the neighbouring set, and the
  // replacements in the set of 5 must not have cost them their slots.
  EXPECT_FALSE(seen.first_sight(6));  // other sets are untouched
  EXPECT_FALSE(seen.first_sight(6 + 3 * sets));
  mv::SeenTexts fresh;
  EXPECT_TRUE(fresh.first_sight(0));  // 0 is a hash like any other, not an empty slot
  EXPECT_FALSE(fresh.first_sight(0));
}

TEST(SeenTexts, OneFirstSightAmongManyThreads) {
  mv::SeenTexts seen;
  // Atomic because all eight threads add to it.
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // All threads go through the same 64 hashes, so each hash is contested. Being consecutive,
      // they fall into different sets and none displaces another; a displaced hash would be new a
      // second time and spoil the count.
      for (uint64_t h = 100; h < 164; ++h)
        if (seen.first_sight(h)) firsts.fetch_add(1);
    });
  // The threads refer to seen and firsts by reference, so they have to end before the total is
  // read and before those variables go out of scope.
  for (std::thread &t : threads) t.join();
  // One true answer for each of the 64 hashes, whichever thread gets it. A higher number would
  // mean that two threads both took the same text for new.
  EXPECT_EQ(firsts.load(), 64);
}

}  // namespace
