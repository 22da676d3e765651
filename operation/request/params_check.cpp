// SPDX-License-Identifier: LGPL-3.0-or-later
// params_check.cpp: compares the scanner's reading of a parameter text with
// the text's meaning as JSON, key by key.
#include "request/params_check.h"

#include "request/json_layout.h"
#include "request/params_scan.h"
#include "common/vertex_file.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

// ---------------------------------------------------------------------------
// Words of the messages

std::string quoted(const char *p, std::size_t n) { return "`" + escape_excerpt(p, n) + "`"; }
std::string quoted(const std::string &s) { return quoted(s.data(), s.size()); }
std::string num(long long v) { return std::to_string(v); }

// "1 value", "3 values".
std::string values(long long n) { return num(n) + (n == 1 ? " value" : " values"); }

std::string num(double v) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(buf, sizeof buf, "%.9g", v);
}

bool is_unprintable(gunichar u) {
  switch (g_unichar_type(u)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_escaped_ascii(std::string &out, unsigned char c) {
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c < 0x20 || c == 0x7f || c == '`') {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  } else {
    out += char(c);
  }
}

// ---------------------------------------------------------------------------
// The list of problems

class Problems {
 public:
  void add(std::string key, TextProblemKind kind, std::string message) {
    if (out_.problems.size() >= kMaxTextProblems) {
      ++out_.omitted;
      return;
    }
    out_.problems.push_back(TextProblem{std::move(key), kind, std::move(message)});
  }
  TextCheck take() { return std::move(out_); }

 private:
  TextCheck out_;
};

// ---------------------------------------------------------------------------
// The keys

enum class KeyKind { Integer, Numbers, String };

struct KnownKey {
  const char *name;
  KeyKind kind;
};

constexpr KnownKey kKnownKeys[] = {
    {"cols", KeyKind::Integer},       {"rows", KeyKind::Integer},
    {"pin_edge", KeyKind::Integer},   {"rotate_on", KeyKind::Integer},
    {"orig_x", KeyKind::Integer},     {"orig_y", KeyKind::Integer},
    {"orig_width", KeyKind::Integer}, {"orig_height", KeyKind::Integer},
    {"pins_flat", KeyKind::Numbers},  {"pin_rot", KeyKind::Numbers},
    {"pin_scale", KeyKind::Numbers},  {"mask_flat", KeyKind::Numbers},
    {"verts_flat", KeyKind::Numbers}, {"verts_token", KeyKind::String},
    {"sampler", KeyKind::String},
};

constexpr std::size_t kKnownKeyCount = sizeof kKnownKeys / sizeof kKnownKeys[0];

const KnownKey *known_key(std::string_view name) {
  for (const KnownKey &k : kKnownKeys)
    if (name == k.name) return &k;
  return nullptr;
}

// A known key that name may have been meant as: the same in lower case,
// with '-' or ' ' for '_'.
const KnownKey *meant_key(const std::string &name) {
  std::string folded = name;
  for (char &c : folded) c = (c == '-' || c == ' ') ? '_' : g_ascii_tolower(c);
  return known_key(folded);
}

bool is_cell_count(std::string_view key) { return key == "cols" || key == "rows"; }
bool is_flag(std::string_view key) { return key == "pin_edge" || key == "rotate_on"; }

// ---------------------------------------------------------------------------
// JSON values

JsonType type_of(JsonNode *node) {
  switch (json_node_get_node_type(node)) {
    case JSON_NODE_OBJECT: return JsonType::Object;
    case JSON_NODE_ARRAY: return JsonType::Array;
    case JSON_NODE_NULL: return JsonType::Null;
    case JSON_NODE_VALUE: break;
  }
  const GType t = json_node_get_value_type(node);
  if (t == G_TYPE_STRING) return JsonType::String;
  if (t == G_TYPE_BOOLEAN) return json_node_get_boolean(node) ? JsonType::True : JsonType::False;
  return JsonType::Number;
}

// "a string `"24"`", "the boolean `true`", "`null`", ...
std::string describe(JsonType type, const std::string &excerpt) {
  switch (type) {
    case JsonType::Object: return "an object " + excerpt;
    case JsonType::Array: return "an array " + excerpt;
    case JsonType::String: return "a string " + excerpt;
    case JsonType::Number: return "the number " + excerpt;
    case JsonType::True:
    case JsonType::False: return "the boolean " + excerpt;
    case JsonType::Null: return excerpt;
  }
  return excerpt;
}

struct ParserUnref {
  void operator()(JsonParser *p) const noexcept { g_object_unref(p); }
};
struct NodeFree {
  void operator()(JsonNode *n) const noexcept { json_node_unref(n); }
};
struct ListFree {
  void operator()(GList *l) const noexcept { g_list_free(l); }
};

// One member of the root object: where it lies, and its JSON value.
struct Member {
  const RootMember *at;
  std::string name;  // decoded
  JsonNode *node;
};

// ---------------------------------------------------------------------------
// The check of one text

class Checker {
 public:
  Checker(const char *text, std::size_t len) : t_(text), n_(len) {}

  TextCheck run() {
    if (n_ > kMaxCheckedBytes) {
      out_.add("", TextProblemKind::TooLong,
               "the text is " + num((long long)n_) + " bytes long, more than the " +
                   num((long long)kMaxCheckedBytes) + " that are checked");
      return out_.take();
    }
    layout_ = read_json_layout(t_, n_);
    if (layout_.blank) return out_.take();
    scalars_ = scan_scalars(t_, 0, 0);
    if (layout_.fault != JsonFault::None) {
      report_fault();
      return out_.take();
    }
    if (layout_.root_type != JsonType::Object) {
      out_.add("", TextProblemKind::NotAnObject,
               "the text is " + describe(layout_.root_type, excerpt(0, n_)) +
                   ", not an object: every key takes its default, unless the operation finds "
                   "it inside");
      check_keys_found_elsewhere();
      return out_.take();
    }
    check_object();
    return out_.take();
  }

 private:
  std::string excerpt(std::size_t begin, std::size_t end) const {
    if (begin > n_) begin = n_;
    if (end > n_ || end < begin) end = n_;
    return quoted(t_ + begin, end - begin);
  }
  std::string rest_from(std::size_t begin) const { return excerpt(begin, n_); }
  std::string value_of(const RootMember &m) const { return excerpt(m.value_begin, m.value_end); }
  std::string at_byte(std::size_t pos) const { return " at byte " + num((long long)pos); }

  // ---- well-formedness

  void report_fault() {
    const JsonLayout &l = layout_;
    std::string key;
    if (l.fault_member >= 0) {
      const RootMember &m = l.members[std::size_t(l.fault_member)];
      key.assign(t_ + m.key_begin, m.key_end - m.key_begin);
    }
    const std::string where = at_byte(l.fault_pos);
    const std::string token = excerpt(l.fault_pos, l.fault_end);
    switch (l.fault) {
      case JsonFault::None: return;
      case JsonFault::NotUtf8:
        return not_json(key, "bytes that are no UTF-8" + where + " (" + rest_from(l.fault_pos) + ")");
      case JsonFault::SingleQuote:
        return not_json(key, "a single quote" + where + " (" + rest_from(l.fault_pos) +
                                 "): JSON takes double quotes, and the operation finds no key or "
                                 "string in single quotes");
      case JsonFault::Comment:
        return not_json(key, "a comment" + where + " (" + rest_from(l.fault_pos) +
                                 "): JSON has none, and the operation reads a key inside one as "
                                 "if it were not commented out");
      case JsonFault::DuplicateKey: return report_duplicate(key);
      case JsonFault::MissingComma: return report_missing_comma(key, where);
      case JsonFault::TrailingComma:
        return not_json(key, "a comma before the closing bracket" + where + " (" + token + ")");
      case JsonFault::BadNumber:
        return not_json(key, token + where + " is no JSON number");
      case JsonFault::BadLiteral:
        return not_json(key, token + where +
                                 " is no JSON value (true, false and null are lower case; JSON "
                                 "has no NaN or Infinity)");
      case JsonFault::ControlInString:
        return not_json(key, "a control character inside a string" + where + " (" +
                                 rest_from(l.fault_pos) + "): JSON needs an escape there");
      case JsonFault::BadEscape: return not_json(key, token + where + " is no JSON escape");
      case JsonFault::Unexpected:
        return not_json(key, "unexpected " + token + where);
      case JsonFault::UnexpectedEnd:
        if (l.fault_pos < n_)
          return not_json(key, "the text ends inside the string" + where + " (" +
                                   rest_from(l.fault_pos) + ")");
        return not_json(key, "the text ends before every brace and bracket is closed");
      case JsonFault::TrailingText:
        return not_json(key, "text after the end of the JSON value" + where + " (" +
                                 rest_from(l.fault_pos) + "): the operation still finds keys in it");
      case JsonFault::TooDeep:
        out_.add(key, TextProblemKind::TooDeep,
                 "nested more than " + num((long long)kMaxJsonDepth) + " levels deep" + where +
                     ": not checked further");
        return;
    }
  }

  void not_json(const std::string &key, const std::string &what) {
    out_.add(key, TextProblemKind::NotWellFormed, "not well-formed JSON: " + what);
  }

  void report_duplicate(const std::string &member_key) {
    const JsonLayout &l = layout_;
    const std::string name(t_ + l.fault_pos + 1, l.fault_end - l.fault_pos - 2);
    const std::string bytes = " (bytes " + num((long long)l.earlier_pos) + " and " +
                              num((long long)l.fault_pos) + ")";
    if (l.fault_member < 0) {
      out_.add(name, TextProblemKind::NotWellFormed,
               "not well-formed JSON: the key is given twice" + bytes +
                   "; the operation reads the first, JSON readers take the last");
      return;
    }
    out_.add(member_key, TextProblemKind::NotWellFormed,
             "not well-formed JSON: " + quoted(name) + " is given twice in one object" + bytes);
  }

  // Two values of an array without a comma: for an array the operation
  // reads, say what it gets.
  void report_missing_comma(const std::string &key, const std::string &where) {
    const JsonLayout &l = layout_;
    const std::string what = "no comma before " + rest_from(l.fault_pos) + where;
    const KnownKey *k = known_key(key);
    const bool array_read = k && k->kind == KeyKind::Numbers && l.fault_member >= 0 &&
                            l.members[std::size_t(l.fault_member)].type == JsonType::Array;
    if (!array_read) return not_json(key, what);
    std::vector<float> buf(static_cast<std::size_t>(capacity(key)));
    const int32_t read = json_floats(t_, key.c_str(), buf.data(), capacity(key));
    out_.add(key, TextProblemKind::ArrayStopsEarly,
             "not well-formed JSON: " + what + "; the operation reads " + values(read));
  }

  // ---- the object

  void check_object() {
    std::unique_ptr<JsonParser, ParserUnref> parser(json_parser_new_immutable());
    g_autoptr(GError) error = nullptr;
    const std::string tree = text_for_tree();
    if (!json_parser_load_from_data(parser.get(), tree.data(), gssize(tree.size()), &error)) {
      const std::string why = error ? error->message : "refused";
      not_json("", "json-glib: " + escape_excerpt(why.data(), why.size(), 120));
      return;
    }
    JsonNode *root = json_parser_get_root(parser.get());
    if (!root || !JSON_NODE_HOLDS_OBJECT(root)) {
      not_json("", "json-glib reads no object");
      return;
    }
    JsonObject *object = json_node_get_object(root);
    std::unique_ptr<GList, ListFree> names(json_object_get_members(object));
    if (g_list_length(names.get()) != layout_.members.size()) {
      not_json("", "a key is given twice, written differently (with escapes); JSON readers "
                   "take the last");
      return;
    }
    std::vector<Member> members;
    for (const RootMember &at : layout_.members) {
      std::string name = decoded_name(at);
      JsonNode *node = json_object_get_member(object, name.c_str());
      if (!node) {
        not_json("", "json-glib reads the keys otherwise");
        return;
      }
      members.push_back(Member{&at, std::move(name), node});
    }
    for (const Member &m : members) check_member(m);
    check_keys_found_elsewhere();
  }

  // The text for json-glib's tree: the text without the numbers of its
  // arrays of numbers at the first level. The strict reader has read each of
  // them already (their offsets are in the layout); json-glib would spend
  // 40 bytes and about half a microsecond on each, which for the largest
  // verts_flat is five times the scanner's own reading.
  std::string text_for_tree() const {
    std::string out;
    out.reserve(n_);
    std::size_t from = 0;
    for (const RootMember &m : layout_.members) {
      if (m.type != JsonType::Array || m.elements == 0 || m.leading_numbers != m.elements) continue;
      out.append(t_ + from, m.value_begin + 1 - from);  // up to the '['
      from = m.value_end - 1;                           // from the ']'
    }
    out.append(t_ + from, n_ - from);
    return out;
  }

  // A member's name as JSON decodes it; json-glib decodes the escapes.
  std::string decoded_name(const RootMember &m) const {
    std::string raw(t_ + m.key_begin, m.key_end - m.key_begin);
    if (raw.find('\\') == std::string::npos) return raw;
    g_autoptr(GError) error = nullptr;
    std::unique_ptr<JsonNode, NodeFree> node(json_from_string(("\"" + raw + "\"").c_str(), &error));
    if (!node || !JSON_NODE_HOLDS_VALUE(node.get()) ||
        json_node_get_value_type(node.get()) != G_TYPE_STRING)
      return raw;
    return json_node_get_string(node.get());
  }

  void check_member(const Member &m) {
    const KnownKey *k = known_key(m.name);
    if (k) present_[std::size_t(k - kKnownKeys)] = true;
    if (!k) {
      std::string message = "unknown key";
      if (const KnownKey *meant = meant_key(m.name))
        message += std::string(", did you mean \"") + meant->name + "\"?";
      out_.add(m.name, TextProblemKind::UnknownKey, message);
      return;
    }
    if (!read_at_member(m)) return;
    switch (k->kind) {
      case KeyKind::Integer: return check_integer(m);
      case KeyKind::Numbers: return check_numbers(m);
      case KeyKind::String:
        if (m.name == "verts_token") return check_token(m);
        return check_sampler(m);
    }
  }

  // Where the scanner's search for "key" lands first, or npos.
  std::size_t pattern_pos(const std::string &key) const {
    const std::string pattern = "\"" + key + "\"";
    const char *at = std::strstr(t_, pattern.c_str());
    return at ? std::size_t(at - t_) : std::string::npos;
  }

  // True when the scanner reads this member's value; else says where it
  // reads instead.
  bool read_at_member(const Member &m) {
    const char *found = find_key(t_, m.name.c_str());
    if (found == t_ + m.at->value_pos) return true;
    const std::size_t pat = pattern_pos(m.name);
    if (pat != std::string::npos && pat + 1 < m.at->key_begin) {
      out_.add(m.name, TextProblemKind::FoundElsewhere,
               rest_from(pat) + " stands earlier in the text" + at_byte(pat) +
                   ", in a string or a nested object: the operation reads the value behind "
                   "that one, not this key's");
      return false;
    }
    std::string message = "written with escapes: the operation looks for \"" + m.name +
                          "\" as written and ";
    message += found ? "finds it elsewhere (" + rest_from(pat) + ")"
                     : "does not find it, so the key takes its default";
    out_.add(m.name, TextProblemKind::FoundElsewhere, message);
    return false;
  }

  // Known keys that are no member of the object but that the scanner finds.
  void check_keys_found_elsewhere() {
    for (std::size_t i = 0; i < kKnownKeyCount; ++i) {
      const KnownKey &k = kKnownKeys[i];
      if (present_[i] || !find_key(t_, k.name)) continue;
      const std::size_t pat = pattern_pos(k.name);
      out_.add(k.name, TextProblemKind::FoundElsewhere,
               std::string("not a key of the root object, but ") + rest_from(pat) +
                   " stands in the text" + at_byte(pat) +
                   ", in a string or a nested object: the operation reads the value behind it");
    }
  }

  // ---- integers

  // What the operation makes of an integer it read, when that is not the
  // number itself: ", so cols is 1", ", so pin_edge is off".
  std::string outcome(const std::string &key, int32_t read) const {
    if (is_cell_count(key)) {
      const int32_t used = key == "cols" ? scalars_.cols : scalars_.rows;
      return used == read ? "" : ", so " + key + " is " + num((long long)used);
    }
    if (is_flag(key)) return ", so " + key + (read != 0 ? " is on" : " is off");
    return "";
  }

  void check_integer(const Member &m) {
    const int32_t read = json_int(t_, m.name.c_str(), 0);
    const std::string value = value_of(*m.at);
    const JsonType type = type_of(m.node);
    if (type != JsonType::Number) {
      std::string message = describe(type, value) + " where a number is expected: read as " +
                            num((long long)read) + outcome(m.name, read);
      if (is_flag(m.name) && (type == JsonType::True || type == JsonType::False))
        message += "; write 1 for on, 0 for off";
      out_.add(m.name, TextProblemKind::NotANumber, message);
      return;
    }
    const double meant = g_ascii_strtod(t_ + m.at->value_begin, nullptr);
    if (meant != double(read)) {
      const std::string_view written(t_ + m.at->value_begin, m.at->value_end - m.at->value_begin);
      if (written.find_first_of(".eE") != std::string_view::npos) {
        out_.add(m.name, TextProblemKind::NotAnInteger,
                 value + " is read as " + num((long long)read) + outcome(m.name, read) +
                     ": write integers without a fraction or an exponent");
      } else {
        out_.add(m.name, TextProblemKind::OutOfRange,
                 value + " is outside the 32-bit range: read as " + num((long long)read) +
                     outcome(m.name, read));
      }
      return;
    }
    if (is_cell_count(m.name) && (read < 1 || read > kMaxCellsPerSide)) {
      out_.add(m.name, TextProblemKind::OutOfRange,
               value + " is outside 1 … " + num((long long)kMaxCellsPerSide) +
                   outcome(m.name, read));
    }
  }

  // ---- arrays

  int32_t capacity(const std::string &key) const {
    if (key == "pins_flat") return kPinsCapacity;
    if (key == "pin_rot") return kRotCapacity;
    if (key == "pin_scale") return kScaleCapacity;
    if (key == "mask_flat") return kMaskCapacity;
    return 2 * scalars_.nverts;  // verts_flat
  }

  void check_numbers(const Member &m) {
    const int32_t cap = capacity(m.name);
    std::vector<float> read(static_cast<std::size_t>(cap));
    const int32_t n_read = json_floats(t_, m.name.c_str(), read.data(), cap);
    const JsonType type = type_of(m.node);
    if (type != JsonType::Array) {
      std::string message = describe(type, value_of(*m.at)) + " where an array is expected: ";
      const char *next = std::strchr(t_ + m.at->value_pos, '[');
      if (n_read > 0 && next)
        message += "the operation reads the next `[` in the text instead, " + values(n_read) +
                   " from " + rest_from(std::size_t(next - t_));
      else
        message += "no values are read";
      out_.add(m.name, TextProblemKind::NotAnArray, message);
      return;
    }
    // The elements as the strict reader found them (json-glib's tree holds
    // only the arrays that are not all numbers).
    const std::size_t count = m.at->elements, numbers = m.at->leading_numbers;
    check_array_shape(m, count, numbers, cap, n_read);
    check_values_agree(m, numbers, cap, read.data(), n_read);
    check_array_use(m, numbers, read.data(), n_read);
  }

  void check_array_shape(const Member &m, std::size_t count, std::size_t numbers, int32_t cap,
                         int32_t n_read) {
    if (numbers < count && numbers < std::size_t(cap)) {
      const JsonType other = m.at->other_type;
      const bool container = other == JsonType::Array || other == JsonType::Object;
      out_.add(m.name, TextProblemKind::ArrayStopsEarly,
               "element " + num((long long)numbers) + " is " +
                   describe(other, excerpt(m.at->other_begin, container ? n_ : m.at->other_end)) +
                   ", not a number: the operation reads only the " + values(n_read) +
                   " before it");
    }
    if (numbers > std::size_t(cap)) {
      out_.add(m.name, TextProblemKind::BeyondCapacity,
               values((long long)numbers) + ", more than the " + num((long long)cap) +
                   " the operation reads" +
                   (m.name == "verts_flat" ? " for this lattice, 2·(cols+1)·(rows+1)" : "") +
                   ": the rest are ignored");
    }
  }

  // The scanner must read the leading numbers of the array, as float32, up
  // to its capacity.
  void check_values_agree(const Member &m, std::size_t numbers, int32_t cap, const float *read,
                          int32_t n_read) {
    const std::size_t want = std::min(numbers, std::size_t(cap));
    std::size_t j = 0;
    const std::vector<std::size_t> &begin = m.at->number_begin;
    for (; j < want && j < std::size_t(n_read) && j < begin.size(); ++j) {
      const float meant = float(g_ascii_strtod(t_ + begin[j], nullptr));
      if (std::memcmp(&meant, &read[j], sizeof meant) != 0) break;
    }
    if (std::size_t(n_read) == want && (j == want || j == begin.size())) return;
    out_.add(m.name, TextProblemKind::Differs,
             "the operation reads " + values(n_read) + " where the JSON gives " +
                 num((long long)want) + "; they part at value " + num((long long)j));
  }

  // What becomes of the values once read.
  void check_array_use(const Member &m, std::size_t numbers, const float *read, int32_t n_read) {
    if (m.name == "pins_flat" && n_read % 4 != 0) {
      out_.add(m.name, TextProblemKind::CountIgnored,
               values(n_read) + " make no whole number of pins (four values each): " +
                   (n_read % 4 == 1 ? std::string("the last is ignored")
                                    : "the last " + num((long long)(n_read % 4)) + " are ignored"));
    } else if (m.name == "mask_flat") {
      check_mask_count(numbers, n_read);
    } else if (m.name == "verts_flat" && n_read > 0 && n_read < 2 * scalars_.nverts) {
      out_.add(m.name, TextProblemKind::CountIgnored,
               "the operation reads " + values(n_read) + ", fewer than the " +
                   num((long long)(2 * scalars_.nverts)) +
                   " of 2·(cols+1)·(rows+1): verts_flat is ignored");
    } else if (m.name == "pin_scale") {
      check_scales(read, n_read);
    }
  }

  void check_mask_count(std::size_t numbers, int32_t n_read) {
    const int64_t cells = int64_t(scalars_.cols) * scalars_.rows;
    if (n_read == 0 || n_read == cells) return;
    const std::string lattice = num((long long)scalars_.cols) + " × " +
                                num((long long)scalars_.rows) + " = " + num((long long)cells) +
                                " cells";
    if (cells > kMaskCapacity) {
      out_.add("mask_flat", TextProblemKind::CountIgnored,
               "the lattice has " + lattice + ", more than the " + num((long long)kMaskCapacity) +
                   " weights the operation reads: the mask is ignored");
      return;
    }
    out_.add("mask_flat", TextProblemKind::CountIgnored,
             values((long long)numbers) + " for " + lattice + ": the mask is ignored");
  }

  void check_scales(const float *scale, int32_t n_read) {
    if (!scalars_.rotate_on) return;
    std::vector<float> pins(static_cast<std::size_t>(kPinsCapacity));
    const int32_t npins = json_floats(t_, "pins_flat", pins.data(), kPinsCapacity) / 4;
    const int32_t n = std::min(n_read, npins);
    int32_t first = -1, more = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (!(scale[j] <= 0.0f)) continue;
      if (first < 0)
        first = j;
      else
        ++more;
    }
    if (first < 0) return;
    const float s = scale[first];
    const std::string pin = "pin " + num((long long)first);
    std::string message = "pin_scale[" + num((long long)first) + "] is " + num(double(s)) + ": ";
    if (s == 0.0f)
      message += "the solver does not ignore it, it pulls the neighbourhood of " + pin +
                 " together onto the point the pin moves to";
    else
      message += "the solver does not ignore it, it turns the neighbourhood of " + pin +
                 " half a turn more than its pin_rot and scales it by " + num(double(-s));
    if (more) message += " (and " + num((long long)more) + " more pins with a scale of 0 or less)";
    out_.add("pin_scale", TextProblemKind::ScaleNotPositive, message);
  }

  // ---- strings

  // The token the JSON string means, sanitised as the scanner does.
  static std::string meant_token(const char *s) {
    Token token;
    return sanitise_token(s, std::strlen(s), token) ? std::string(token) : std::string();
  }

  void check_token(const Member &m) {
    Token token;
    const bool has = json_token(t_, token);
    const std::string read = has ? std::string(token) : std::string();
    const JsonType type = type_of(m.node);
    if (type != JsonType::String) {
      out_.add(m.name, TextProblemKind::NotAString,
               describe(type, value_of(*m.at)) + " where a string is expected: " +
                   (has ? "the operation takes the next quoted text, " + quoted(read) +
                              ", as the token"
                        : std::string("no token is read")));
      return;
    }
    const std::string meant = meant_token(json_node_get_string(m.node));
    if (read != meant) {
      out_.add(m.name, TextProblemKind::Differs,
               value_of(*m.at) + " holds an escape, which the operation does not decode: " +
                   (has ? "it reads the token " + quoted(read) : std::string("it reads no token")));
      return;
    }
    if (has) check_vertex_file(token);
  }

  // Why the reader refuses the vertex file of token at path, by its name's
  // status (the reader itself trusts only the open file's).
  std::string vertex_file_refusal(const char *token, const std::string &path) const {
    if (std::strlen(token) > kTokenFieldBytes)
      return "can never fit: the token is longer than the " + num((long long)kTokenFieldBytes) +
             " bytes of the file's token field";
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "is missing";
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, which the operation does not follow";
    if (!S_ISREG(st.st_mode)) return "is no regular file";
    if (st.st_uid != geteuid()) return "belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "can be written by other users";
    const long long nverts = scalars_.nverts, cols = scalars_.cols, rows = scalars_.rows;
    return "does not fit: a " + num(cols) + " × " + num(rows) + " lattice needs " +
           num((long long)kVertexHeaderBytes + 8 * nverts) +
           " bytes with the token at the start and cols " + num(cols) + ", rows " + num(rows) +
           ", nverts " + num(nverts) + " in the header";
  }

  void check_vertex_file(const char *token) {
    const std::string path = vertex_file_path(token);
    std::vector<float> x(std::size_t(scalars_.nverts)), y(std::size_t(scalars_.nverts));
    if (read_vertex_file(path.c_str(), token, scalars_.cols, scalars_.rows, x.data(), y.data()))
      return;
    const char *dir = g_get_tmp_dir();
    out_.add("verts_token", TextProblemKind::VertexFile,
             "the vertex file `morvane-verts-" + escape_excerpt(token, std::strlen(token)) +
                 ".bin` in `" + escape_excerpt(dir, std::strlen(dir), 80) + "` " +
                 vertex_file_refusal(token, path) +
                 ": the lattice comes from verts_flat or the operation's own solve");
  }

  void check_sampler(const Member &m) {
    std::size_t len = 0;
    const char *run = json_quoted_run(t_, "sampler", len);
    const std::string read = run ? std::string(run, len) : std::string();
    const JsonType type = type_of(m.node);
    if (type != JsonType::String) {
      out_.add(m.name, TextProblemKind::NotAString,
               describe(type, value_of(*m.at)) + " where a sampler name is expected: " +
                   (run ? "the operation reads the next quoted text, " + quoted(read)
                        : std::string("no name is read")));
      return;
    }
    const std::string meant = json_node_get_string(m.node);
    if (read != meant) {
      out_.add(m.name, TextProblemKind::Differs,
               value_of(*m.at) + " holds an escape, which the operation does not decode: it "
                                 "reads " + quoted(read));
      return;
    }
    bool known = true;
    json_sampler(t_, &known);
    if (known) return;
    out_.add(m.name, TextProblemKind::UnknownSampler,
             quoted(meant) + " is no sampler, so the operation samples nearest; it knows "
                             "nearest, linear, cubic, nohalo and lohalo");
  }

  const char *t_;
  std::size_t n_;
  JsonLayout layout_;
  ScalarParams scalars_{};
  bool present_[kKnownKeyCount] = {};  // known keys that are members of the object
  Problems out_;
};

}  // namespace

std::string escape_excerpt(const char *text, std::size_t len, std::size_t max_chars) {
  std::string out;
  std::size_t i = 0, chars = 0;
  while (i < len) {
    if (chars == max_chars) {
      out += "…";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    ++chars;
    if (c < 0x80) {
      append_escaped_ascii(out, c);
      ++i;
      continue;
    }
    const gunichar u = g_utf8_get_char_validated(text + i, gssize(len - i));
    if (u == gunichar(-1) || u == gunichar(-2)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
      continue;
    }
    const std::size_t n = std::size_t(g_utf8_skip[c]);
    if (is_unprintable(u)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%04X}", unsigned(u));
      out += buf;
    } else {
      out.append(text + i, n);
    }
    i += n;
  }
  return out;
}

const char *text_problem_kind_name(TextProblemKind kind) {
  switch (kind) {
    case TextProblemKind::NotWellFormed: return "not-well-formed";
    case TextProblemKind::TooDeep: return "too-deep";
    case TextProblemKind::TooLong: return "too-long";
    case TextProblemKind::NotAnObject: return "not-an-object";
    case TextProblemKind::UnknownKey: return "unknown-key";
    case TextProblemKind::FoundElsewhere: return "found-elsewhere";
    case TextProblemKind::NotANumber: return "not-a-number";
    case TextProblemKind::NotAnInteger: return "not-an-integer";
    case TextProblemKind::OutOfRange: return "out-of-range";
    case TextProblemKind::NotAnArray: return "not-an-array";
    case TextProblemKind::ArrayStopsEarly: return "array-stops-early";
    case TextProblemKind::BeyondCapacity: return "beyond-capacity";
    case TextProblemKind::CountIgnored: return "count-ignored";
    case TextProblemKind::ScaleNotPositive: return "scale-not-positive";
    case TextProblemKind::NotAString: return "not-a-string";
    case TextProblemKind::Differs: return "differs";
    case TextProblemKind::VertexFile: return "vertex-file";
    case TextProblemKind::UnknownSampler: return "unknown-sampler";
  }
  return "?";
}

TextCheck check_params_text(const char *text, std::size_t len) { return Checker(text, len).run(); }

}  // namespace mv
