// SPDX-License-Identifier: LGPL-3.0-or-later
// fuzz_params_check.cpp: the parameter text check on arbitrary bytes.
//
// The text is every byte up to the first NUL. The check must end with at
// most kMaxTextProblems problems whose messages, and the warning made of
// them, are valid UTF-8 without control characters. A text with no problem
// must mean to a JSON reader what the scanner reads: RapidJSON's document
// (its recursive reading, at full precision) holds an object of known keys
// only, each integer reads as its value, each array is read whole and value
// for value, and the strings read as they decode. That oracle is stated
// here from the document alone, independently of the check's own reading.
// A number's value is its literal read by strtod rules: RapidJSON's full
// precision reading gives garbage for literals beyond double's range (a
// tiny negative number for 3333...21e300), so the literals come from a
// second reading of the document that keeps numbers as their text.
#include "fuzz_input.h"
#include "request/params_check.h"
#include "request/params_scan.h"
#include "request/params_warn.h"
#include "request/rapidjson.h"
#include "common/vertex_file.h"

#include <glib.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using mvfuzz::Exact;

void check_printable(const std::string &s) {
  MVFUZZ_CHECK(g_utf8_validate(s.data(), gssize(s.size()), nullptr));
  for (unsigned char c : s) MVFUZZ_CHECK(c >= 0x20 && c != 0x7f);
}

using Value = rapidjson::Value;

// Empty or white space only, after an optional byte order mark.
bool is_blank(const char *text) {
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  return text[std::strspn(text, " \t\n\r")] == '\0';
}

// The value of a number's literal (literal: the same member read with
// numbers kept as text).
double number_value(const Value &n, const Value &literal) {
  MVFUZZ_CHECK(n.IsNumber() && literal.IsString());
  return g_ascii_strtod(literal.GetString(), nullptr);
}

void check_integer(const char *text, const Value &n, const Value &literal, const char *key) {
  const double meant = number_value(n, literal);
  MVFUZZ_CHECK(meant == std::floor(meant) && std::fabs(meant) <= 2147483647.0);
  MVFUZZ_CHECK(double(mv::json_int(text, key, 0)) == meant);
  if (!std::strcmp(key, "cols") || !std::strcmp(key, "rows"))
    MVFUZZ_CHECK(meant >= 1 && meant <= mv::kMaxCellsPerSide);
}

int32_t capacity_of(const char *key, const mv::ScalarParams &p) {
  if (!std::strcmp(key, "pins_flat")) return mv::kPinsCapacity;
  if (!std::strcmp(key, "pin_rot")) return mv::kRotCapacity;
  if (!std::strcmp(key, "pin_scale")) return mv::kScaleCapacity;
  if (!std::strcmp(key, "mask_flat")) return mv::kMaskCapacity;
  return 2 * p.nverts;
}

// The array read whole, value for value; returns its length.
int32_t check_array(const char *text, const Value &n, const Value &literals, const char *key,
                    int32_t cap, std::vector<float> &read) {
  MVFUZZ_CHECK(n.IsArray() && literals.IsArray() && literals.Size() == n.Size());
  const rapidjson::SizeType len = n.Size();
  MVFUZZ_CHECK(len <= rapidjson::SizeType(cap));
  read.assign(std::size_t(cap), 0.0f);
  MVFUZZ_CHECK(mv::json_floats(text, key, read.data(), cap) == int32_t(len));
  for (rapidjson::SizeType i = 0; i < len; ++i) {
    MVFUZZ_CHECK(float(number_value(n[i], literals[i])) == read[i]);
  }
  return int32_t(len);
}

void check_uses(const char *text, const mv::ScalarParams &p, const char *key, int32_t len,
                const std::vector<float> &v) {
  if (!std::strcmp(key, "pins_flat")) MVFUZZ_CHECK(len % 4 == 0);
  if (!std::strcmp(key, "mask_flat")) MVFUZZ_CHECK(len == 0 || len == p.cols * p.rows);
  if (!std::strcmp(key, "verts_flat")) MVFUZZ_CHECK(len == 0 || len == 2 * p.nverts);
  if (!std::strcmp(key, "pin_scale") && p.rotate_on) {
    std::vector<float> pins(mv::kPinsCapacity);
    const int32_t npins = mv::json_floats(text, "pins_flat", pins.data(), mv::kPinsCapacity) / 4;
    for (int32_t j = 0; j < len && j < npins; ++j) MVFUZZ_CHECK(v[std::size_t(j)] > 0.0f);
  }
}

std::string string_of(const Value &n) { return std::string(n.GetString(), n.GetStringLength()); }

void check_strings(const char *text, const Value &root, const mv::ScalarParams &p) {
  mv::Token token;
  const bool has = mv::json_token(text, token);
  if (const auto n = root.FindMember("verts_token"); n != root.MemberEnd()) {
    MVFUZZ_CHECK(n->value.IsString());
    std::string meant = string_of(n->value);
    if (meant.size() > std::size_t(mv::kTokenMax)) meant.resize(std::size_t(mv::kTokenMax));
    for (char &c : meant)
      if (!(g_ascii_isalnum(c) || c == '_' || c == '-')) c = '_';
    MVFUZZ_CHECK(has ? meant == token : meant.empty());
    if (has) {
      std::vector<float> x(std::size_t(p.nverts)), y(std::size_t(p.nverts));
      MVFUZZ_CHECK(mv::read_vertex_file(mv::vertex_file_path(token).c_str(), token, p.cols, p.rows,
                                        x.data(), y.data()));
    }
  }
  if (const auto n = root.FindMember("sampler"); n != root.MemberEnd()) {
    MVFUZZ_CHECK(n->value.IsString());
    const std::string name = string_of(n->value);
    MVFUZZ_CHECK(name == "nearest" || name == "linear" || name == "cubic" || name == "nohalo" ||
                 name == "lohalo");
    const char *at = std::strchr(mv::find_key(text, "sampler"), '"');
    MVFUZZ_CHECK(at && std::strncmp(at + 1, name.c_str(), name.size()) == 0 && at[1 + name.size()] == '"');
  }
}

// The member named key of root, or null.
const Value *member(const Value &root, const char *key) {
  const auto m = root.FindMember(key);
  return m == root.MemberEnd() ? nullptr : &m->value;
}

void check_good_text(const char *text) {
  // A byte order mark is no JSON, but readers may pass over it (the check
  // does); the document reader does not.
  const char *json = std::strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
  rapidjson::Document doc, literal_doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(json);
  MVFUZZ_CHECK(!doc.HasParseError() && doc.IsObject());
  literal_doc.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag>(json);
  MVFUZZ_CHECK(!literal_doc.HasParseError() && literal_doc.IsObject());
  const Value &root = doc, &literals = literal_doc;
  const char *const integers[] = {"cols", "rows", "pin_edge", "rotate_on", "point_pins", "fold_free",
                                  "orig_x", "orig_y", "orig_width", "orig_height"};
  const char *const arrays[] = {"pins_flat", "pin_rot", "pin_scale", "mask_flat", "verts_flat"};
  rapidjson::SizeType known = 0;
  for (const char *k : integers) {
    const Value *n = member(root, k);
    if (!n) MVFUZZ_CHECK(!mv::find_key(text, k));
    if (n) check_integer(text, *n, *member(literals, k), k);
    known += n != nullptr;
  }
  const mv::ScalarParams p = mv::scan_scalars(text, 0, 0);
  for (const char *k : arrays) {
    const Value *n = member(root, k);
    if (!n) {
      MVFUZZ_CHECK(!mv::find_key(text, k));
      continue;
    }
    ++known;
    std::vector<float> v;
    const int32_t len = check_array(text, *n, *member(literals, k), k, capacity_of(k, p), v);
    check_uses(text, p, k, len, v);
  }
  for (const char *k : {"verts_token", "sampler"}) {
    if (!member(root, k)) MVFUZZ_CHECK(!mv::find_key(text, k));
    known += member(root, k) ? 1 : 0;
  }
  MVFUZZ_CHECK(root.MemberCount() == known);
  check_strings(text, root, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const mvfuzz::InputText input(data, size);
  const std::size_t len = input.len;
  const Exact<char> &text = input.text;

  const mv::TextCheck c = mv::check_params_text(text.p, len);
  MVFUZZ_CHECK(c.problems.size() <= mv::kMaxTextProblems);
  for (const mv::TextProblem &p : c.problems) {
    MVFUZZ_CHECK(!p.message.empty());
    check_printable(p.message);
  }
  check_printable(mv::format_text_warning(c));
  if (c.problems.empty() && !is_blank(text.p)) check_good_text(text.p);
  return 0;
}
