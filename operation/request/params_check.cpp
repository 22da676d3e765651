// SPDX-License-Identifier: LGPL-3.0-or-later
// params_check.cpp: compares the scanner's reading of a parameter text with
// the text's meaning as JSON, key by key: which key was meant, which type was
// expected, what the scanner reads instead.
#include "request/params_check.h"

#include "request/check_words.h"
#include "request/fault_words.h"
#include "request/params_scan.h"
#include "request/text_layout.h"
#include "common/vertex_file.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

// ---------------------------------------------------------------------------
// The keys

enum class KeyKind { Integer, Numbers, String };

// One row of the key table. name is matched byte for byte, as the scanner searches for it; kind
// picks the check that check_member runs on the value.
struct KnownKey {
  const char *name;
  KeyKind kind;
};

// A member whose name is not listed here is reported as unknown. The row number doubles as the
// index into present_. A new Numbers key also needs its own branch in capacity(), which otherwise
// gives it the size of verts_flat, and a String key other than verts_token is checked as a
// sampler.
constexpr KnownKey kKnownKeys[] = {
    {"cols", KeyKind::Integer},       {"rows", KeyKind::Integer},
    {"pin_edge", KeyKind::Integer},   {"rotate_on", KeyKind::Integer},
    {"orig_x", KeyKind::Integer},     {"orig_y", KeyKind::Integer},
    {"orig_width", KeyKind::Integer}, {"orig_height", KeyKind::Integer},
    {"pins_flat", KeyKind::Numbers},  {"pin_rot", KeyKind::Numbers},
    {"pin_scale", KeyKind::Numbers},  {"mask_flat", KeyKind::Numbers},
    {"verts_flat", KeyKind::Numbers}, {"verts_token", KeyKind::String},
    {"sampler", KeyKind::String},     {"point_pins", KeyKind::Integer},
    {"fold_free", KeyKind::Integer},
};

constexpr std::size_t kKnownKeyCount = sizeof kKnownKeys / sizeof kKnownKeys[0];

// Case-sensitive lookup. The result points into kKnownKeys itself, never to a copy, because
// check_member subtracts the table's start from it to get the row number.
const KnownKey *known_key(std::string_view name) {
  for (const KnownKey &k : kKnownKeys)
    if (name == k.name) return &k;
  return nullptr;
}

// A known key that name may have been meant as: the same in lower case,
// with '-' or ' ' for '_'.
const KnownKey *meant_key(const std::string &name) {
  // Folding goes character by character, so "Pin-Edge" becomes "pin_edge" and is found, while
  // "pinedge" stays unknown: a missing underscore is not guessed.
  std::string folded = name;
  for (char &c : folded) c = (c == '-' || c == ' ') ? '_' : g_ascii_tolower(c);
  return known_key(folded);
}

// scan_scalars clamps these two to 1 … kMaxCellsPerSide, so the count in use can differ from the
// integer read.
bool is_cell_count(std::string_view key) { return key == "cols" || key == "rows"; }
// scan_scalars reduces these four to 0 or 1: any non-zero integer, a negative one too, means on.
bool is_flag(std::string_view key) {
  return key == "pin_edge" || key == "rotate_on" || key == "point_pins" || key == "fold_free";
}

// ---------------------------------------------------------------------------
// The check of one text

class Checker {
 public:
  // The text is not copied: it must outlive the Checker and end in a NUL at text[len], since
  // strstr, strchr and the scanner's functions run on t_ without a length.
  Checker(const char *text, std::size_t len) : t_(text), n_(len), x_(text, len) {}

  // The order matters: the length is tested before anything is parsed, and scalars_ is filled
  // before a fault is reported, because array_read_at_fault may need the lattice size for the
  // capacity of verts_flat. A blank text gives no problems. After a JSON fault no member is
  // compared, since the strict reading to compare with is incomplete.
  TextCheck run() {
    if (n_ > kMaxCheckedBytes) {
      out_.add("", TextProblemKind::TooLong,
               "the text is " + num((long long)n_) + " bytes long, more than the " +
                   num((long long)kMaxCheckedBytes) + " that are checked");
      return out_.take();
    }
    layout_ = read_text_layout(t_, n_);
    if (layout_.blank) return out_.take();
    // The default width and height of 0 reach only orig_width and orig_height, which no check
    // takes from scalars_. The checks use cols, rows, nverts and rotate_on; with neither cols nor
    // rows given these are 15 and 15, so nverts is 16 · 16 = 256.
    scalars_ = scan_scalars(t_, 0, 0);
    if (layout_.fault != JsonFault::None) {
      report_json_fault(t_, n_, layout_, array_read_at_fault(), out_);
      return out_.take();
    }
    if (layout_.root_type != JsonType::Object) {
      out_.add("", TextProblemKind::NotAnObject,
               "the text is " + describe(layout_.root_type, excerpt(0, n_)) +
                   ", not an object: every key takes its default, unless the operation finds "
                   "it inside");
      // The scanner matches quoted names wherever they stand, so `[{"cols": 4}]` still sets cols
      // to 4. No member was checked, so present_ is all false and every known key it can find is
      // reported.
      check_keys_found_elsewhere();
      return out_.take();
    }
    check_object();
    return out_.take();
  }

 private:
  std::string excerpt(std::size_t begin, std::size_t end) const { return x_.of(begin, end); }
  std::string rest_from(std::size_t begin) const { return x_.rest_from(begin); }
  std::string value_of(const RootMember &m) const { return excerpt(m.value_begin, m.value_end); }
  static std::string at_byte(std::size_t pos) { return Excerpts::at_byte(pos); }

  // What the scanner reads of the array in which a comma is missing, or -1
  // when that is no array the operation reads.
  int32_t array_read_at_fault() const {
    // A negative fault_member means the fault lies in no member; it must be ruled out before the
    // value serves as an index.
    if (layout_.fault != JsonFault::MissingComma || layout_.fault_member < 0) return -1;
    const RootMember &m = layout_.members[std::size_t(layout_.fault_member)];
    const KnownKey *k = known_key(m.name);
    if (!k || k->kind != KeyKind::Numbers || m.type != JsonType::Array) return -1;
    // The scanner skips from the end of a number to the next comma or `]`, so `[1 2, 3]` yields
    // two values, 1 and 3. A result of 0 is a real count, distinct from -1.
    std::vector<float> buf(static_cast<std::size_t>(capacity(m.name)));
    return json_floats(t_, m.name.c_str(), buf.data(), capacity(m.name));
  }

  // ---- the object

  void check_object() {
    // All members go first: check_member sets the present_ marks that check_keys_found_elsewhere
    // relies on to leave out keys already dealt with.
    for (const RootMember &m : layout_.members) check_member(m);
    check_keys_found_elsewhere();
  }

  void check_member(const RootMember &m) {
    const KnownKey *k = known_key(m.name);
    // Marked before any check of the value, so a member that is read from the wrong place is
    // reported once, by read_at_member, and not again as a key found elsewhere.
    if (k) present_[std::size_t(k - kKnownKeys)] = true;
    if (!k) {
      std::string message = "unknown key";
      if (const KnownKey *meant = meant_key(m.name))
        message += std::string(", did you mean \"") + meant->name + "\"?";
      out_.add(m.name, TextProblemKind::UnknownKey, message);
      return;
    }
    // The checks below call the scanner by key name and compare the result with this member. That
    // holds only when the scanner lands on this member's value, so a key read elsewhere gets no
    // further check.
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
    // The same pattern that find_key builds. The quotes belong to it, so "cols" does not match
    // inside "mycols"; the offset returned is that of the opening quote.
    const std::string pattern = "\"" + key + "\"";
    const char *at = std::strstr(t_, pattern.c_str());
    return at ? std::size_t(at - t_) : std::string::npos;
  }

  // True when the scanner reads this member's value; else says where it
  // reads instead.
  bool read_at_member(const RootMember &m) {
    const char *found = find_key(t_, m.name.c_str());
    // find_key returns the byte right behind the colon, so it is compared with value_pos and not
    // with value_begin, where the value itself starts.
    if (found == t_ + m.value_pos) return true;
    const std::size_t pat = pattern_pos(m.name);
    // pat is the opening quote, so pat + 1 is the first byte of the name, the one to compare with
    // key_begin. In `{"a": {"cols": 3}, "cols": 8}` the inner key comes first and the operation
    // reads 3.
    if (pat != std::string::npos && pat + 1 < m.key_begin) {
      out_.add(m.name, TextProblemKind::FoundElsewhere,
               rest_from(pat) + " stands earlier in the text" + at_byte(pat) +
                   ", in a string or a nested object: the operation reads the value behind "
                   "that one, not this key's");
      return false;
    }
    std::string message = "written with escapes: the operation looks for \"" + m.name +
                          "\" as written and ";
    // rest_from(pat) is evaluated only when found is set, and find_key succeeds only if the
    // pattern occurs, so pat is not npos there.
    message += found ? "finds it elsewhere (" + rest_from(pat) + ")"
                     : "does not find it, so the key takes its default";
    out_.add(m.name, TextProblemKind::FoundElsewhere, message);
    return false;
  }

  // Known keys that are no member of the object but that the scanner finds.
  void check_keys_found_elsewhere() {
    for (std::size_t i = 0; i < kKnownKeyCount; ++i) {
      const KnownKey &k = kKnownKeys[i];
      // A quoted name counts even as a string value, because find_key goes on to the next colon:
      // in `{"a": "rows", "b": 4}` the scanner takes rows as 4. Without a colon after the name
      // nothing is found and nothing is reported.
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
    // cols given as 0 is read as 0 but used as 1, which gives ", so cols is 1". A count within
    // range gives an empty string, whereas a flag is always spelled out as on or off.
    if (is_cell_count(key)) {
      const int32_t used = key == "cols" ? scalars_.cols : scalars_.rows;
      return used == read ? "" : ", so " + key + " is " + num((long long)used);
    }
    if (is_flag(key)) return ", so " + key + (read != 0 ? " is on" : " is off");
    return "";
  }

  void check_integer(const RootMember &m) {
    // The fallback of 0 is not used here, as read_at_member has already found the key. A value
    // that does not start with digits reads as 0, so `true` and `"12"` both give 0, and
    // `"rotate_on": true` turns rotation off.
    const int32_t read = json_int(t_, m.name.c_str(), 0);
    const std::string value = value_of(m);
    const JsonType type = m.type;
    if (type != JsonType::Number) {
      std::string message = describe(type, value) + " where a number is expected: read as " +
                            num((long long)read) + outcome(m.name, read);
      if (is_flag(m.name) && (type == JsonType::True || type == JsonType::False))
        message += "; write 1 for on, 0 for off";
      out_.add(m.name, TextProblemKind::NotANumber, message);
      return;
    }
    const double meant = g_ascii_strtod(t_ + m.value_begin, nullptr);
    // A double holds every 32-bit integer exactly, so the comparison needs no tolerance. 2.0 is
    // read as 2 and passes; 1.5 is read as 1, and 1e2 also as 1 because the scanner stops at the
    // `e`.
    if (meant != double(read)) {
      const std::string_view written(t_ + m.value_begin, m.value_end - m.value_begin);
      // Without a fraction or an exponent, only json_int's saturation can make the two differ:
      // 3000000000 is read as 2147483647.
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
    // The number was read correctly but will be clamped. A count beyond 32 bits has returned
    // above, so it gets one problem and not two.
    if (is_cell_count(m.name) && (read < 1 || read > kMaxCellsPerSide)) {
      out_.add(m.name, TextProblemKind::OutOfRange,
               value + " is outside 1 … " + num((long long)kMaxCellsPerSide) +
                   outcome(m.name, read));
    }
  }

  // ---- arrays

  int32_t capacity(const std::string &key) const {
    // The most values read for each array, and the size of the buffers handed to json_floats,
    // which does not write beyond it. Only Numbers keys may be passed. The last case is two floats
    // per vertex: 512 for a 15 × 15 lattice.
    if (key == "pins_flat") return kPinsCapacity;
    if (key == "pin_rot") return kRotCapacity;
    if (key == "pin_scale") return kScaleCapacity;
    if (key == "mask_flat") return kMaskCapacity;
    return 2 * scalars_.nverts;  // verts_flat
  }

  void check_numbers(const RootMember &m) {
    const int32_t cap = capacity(m.name);
    std::vector<float> read(static_cast<std::size_t>(cap));
    const int32_t n_read = json_floats(t_, m.name.c_str(), read.data(), cap);
    const JsonType type = m.type;
    if (type != JsonType::Array) {
      std::string message = describe(type, value_of(m)) + " where an array is expected: ";
      // json_floats looks for the next `[` behind the key's colon, even past the end of this
      // value, so a scalar can pick up the array of a later key. Searching from value_pos finds
      // that same bracket for the message.
      const char *next = std::strchr(t_ + m.value_pos, '[');
      if (n_read > 0 && next)
        message += "the operation reads the next `[` in the text instead, " + values(n_read) +
                   " from " + rest_from(std::size_t(next - t_));
      else
        message += "no values are read";
      out_.add(m.name, TextProblemKind::NotAnArray, message);
      return;
    }
    // The elements as the strict reading found them.
    const std::size_t count = m.elements, numbers = m.leading_numbers;
    // The three checks are independent and may each add a problem: the first looks at the JSON
    // alone, the second compares it with the scanner, the third looks at how the count is used.
    check_array_shape(m, count, numbers, cap, n_read);
    check_values_agree(m, numbers, cap, read.data(), n_read);
    check_array_use(m, numbers, read.data(), n_read);
  }

  void check_array_shape(const RootMember &m, std::size_t count, std::size_t numbers, int32_t cap,
                         int32_t n_read) {
    // For `[1, 2, "x", 4]` count is 4 and numbers is 2, which is also the zero-based index of the
    // offending element. One that stands at or behind the capacity is passed over, as the scanner
    // stops before it.
    if (numbers < count && numbers < std::size_t(cap)) {
      const JsonType other = m.other_type;
      const bool container = other == JsonType::Array || other == JsonType::Object;
      out_.add(m.name, TextProblemKind::ArrayStopsEarly,
               "element " + num((long long)numbers) + " is " +
                   describe(other, excerpt(m.other_begin, container ? n_ : m.other_end)) +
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
  void check_values_agree(const RootMember &m, std::size_t numbers, int32_t cap, const float *read,
                          int32_t n_read) {
    // Values beyond the capacity are reported by check_array_shape, so they are not expected here.
    const std::size_t want = std::min(numbers, std::size_t(cap));
    std::size_t j = 0;
    const std::vector<std::size_t> &begin = m.number_begin;
    for (; j < want && j < std::size_t(n_read) && j < begin.size(); ++j) {
      // Converted as json_floats does it, to double and then to float, so equal text gives equal
      // bits. memcmp compares those bits and thus tells -0 from 0.
      const float meant = float(g_ascii_strtod(t_ + begin[j], nullptr));
      if (std::memcmp(&meant, &read[j], sizeof meant) != 0) break;
    }
    // number_begin may hold fewer offsets than there are numbers. Once it runs out, the remaining
    // values are compared by count alone.
    if (std::size_t(n_read) == want && (j == want || j == begin.size())) return;
    out_.add(m.name, TextProblemKind::Differs,
             "the operation reads " + values(n_read) + " where the JSON gives " +
                 num((long long)want) + "; they part at value " + num((long long)j));
  }

  // What becomes of the values once read.
  void check_array_use(const RootMember &m, std::size_t numbers, const float *read, int32_t n_read) {
    // Ten values make two pins, and the last two are ignored.
    if (m.name == "pins_flat" && n_read % 4 != 0) {
      out_.add(m.name, TextProblemKind::CountIgnored,
               values(n_read) + " make no whole number of pins (four values each): " +
                   (n_read % 4 == 1 ? std::string("the last is ignored")
                                    : "the last " + num((long long)(n_read % 4)) + " are ignored"));
    } else if (m.name == "mask_flat") {
      check_mask_count(numbers, n_read);
    } else if (m.name == "verts_flat" && n_read > 0 && n_read < 2 * scalars_.nverts) {
      // All or nothing: a 15 × 15 lattice needs 512 values, and 510 are dropped as a whole. An
      // empty array is not reported here, and too many values are a matter for check_array_shape.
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
    // An empty mask is no problem; otherwise there must be one weight for each cell, 225 for 15 ×
    // 15.
    if (n_read == 0 || n_read == cells) return;
    const std::string lattice = num((long long)scalars_.cols) + " × " +
                                num((long long)scalars_.rows) + " = " + num((long long)cells) +
                                " cells";
    // No mask can match such a lattice, since n_read never exceeds kMaskCapacity. The message
    // therefore names the lattice and not the length of the mask.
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
    // Whole pins only, by integer division, and the scales behind the last pin are not judged:
    // five scales with ten pin values leave two to look at.
    const int32_t npins = json_floats(t_, "pins_flat", pins.data(), kPinsCapacity) / 4;
    const int32_t n = std::min(n_read, npins);
    int32_t first = -1, more = 0;
    for (int32_t j = 0; j < n; ++j) {
      // The negated comparison skips positive scales and would skip a NaN too, while -0 is caught
      // along with 0.
      if (!(scale[j] <= 0.0f)) continue;
      if (first < 0)
        first = j;
      else
        ++more;
    }
    // One problem covers the whole array: with three pins and scales `[1, 0, -2]` the message
    // describes pin 1 and counts one more.
    if (first < 0) return;
    const float s = scale[first];
    const std::string pin = "pin " + num((long long)first);
    std::string message = "pin_scale[" + num((long long)first) + "] is " + num(double(s)) + ": ";
    // A negative factor equals half a turn plus its absolute value, so a scale of -2 is described
    // as half a turn and a scaling by 2.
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
  static std::string meant_token(const std::string &s) {
    // The same cut to kTokenMax and the same replacement by '_' as in the scanner, so "a b"
    // becomes a_b on both sides and is no difference. token is read only on success, since
    // sanitise_token leaves it unset for an empty string.
    Token token;
    return sanitise_token(s.data(), s.size(), token) ? std::string(token) : std::string();
  }

  void check_token(const RootMember &m) {
    Token token;
    const bool has = json_token(t_, token);
    const std::string read = has ? std::string(token) : std::string();
    const JsonType type = m.type;
    // The scanner takes the next quoted text behind the colon, whatever it is: `{"verts_token": 7,
    // "cols": 4}` gives the token cols.
    if (type != JsonType::String) {
      out_.add(m.name, TextProblemKind::NotAString,
               describe(type, value_of(m)) + " where a string is expected: " +
                   (has ? "the operation takes the next quoted text, " + quoted(read) +
                              ", as the token"
                        : std::string("no token is read")));
      return;
    }
    const std::string meant = meant_token(m.text);
    if (read != meant) {
      out_.add(m.name, TextProblemKind::Differs,
               value_of(m) + " holds an escape, which the operation does not decode: " +
                   (has ? "it reads the token " + quoted(read) : std::string("it reads no token")));
      return;
    }
    // An empty string gives no token on either side, so there is no file to look for.
    if (has) check_vertex_file(token);
  }

  // Why the reader refuses the vertex file of token at path, by its name's
  // status (the reader itself trusts only the open file's).
  std::string vertex_file_refusal(const char *token, const std::string &path) const {
    if (std::strlen(token) > kTokenFieldBytes)
      return "can never fit: the token is longer than the " + num((long long)kTokenFieldBytes) +
             " bytes of the file's token field";
    struct stat st;
    // lstat looks at the link itself where stat would follow it, so the next test can recognise
    // one. The tests return at the first that applies; a file that passes them all is left with a
    // size or header that does not match.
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
    // The coordinates are read only to learn whether the reader accepts the file, then dropped.
    // cols and rows are the clamped counts, the ones that nverts and so the buffer sizes are
    // derived from.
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

  void check_sampler(const RootMember &m) {
    std::size_t len = 0;
    // The run points into the text and has no terminator of its own, hence the length. It is null
    // when no quote follows the key.
    const char *run = json_quoted_run(t_, "sampler", len);
    const std::string read = run ? std::string(run, len) : std::string();
    const JsonType type = m.type;
    if (type != JsonType::String) {
      out_.add(m.name, TextProblemKind::NotAString,
               describe(type, value_of(m)) + " where a sampler name is expected: " +
                   (run ? "the operation reads the next quoted text, " + quoted(read)
                        : std::string("no name is read")));
      return;
    }
    const std::string &meant = m.text;
    // Compared byte for byte, without the sanitising a token gets, so only an escape in the string
    // can make the two differ.
    if (read != meant) {
      out_.add(m.name, TextProblemKind::Differs,
               value_of(m) + " holds an escape, which the operation does not decode: it "
                                 "reads " + quoted(read));
      return;
    }
    bool known = true;
    // Called for known alone; the sampler it returns is not needed.
    json_sampler(t_, &known);
    if (known) return;
    out_.add(m.name, TextProblemKind::UnknownSampler,
             quoted(meant) + " is no sampler, so the operation samples nearest; it knows "
                             "nearest, linear, cubic, nohalo and lohalo");
  }

  // Borrowed from the caller, not owned.
  const char *t_;
  std::size_t n_;
  Excerpts x_;
  JsonLayout layout_;
  // Zero until run has scanned the text, so capacity() and the lattice checks must not be used
  // before that.
  ScalarParams scalars_{};
  bool present_[kKnownKeyCount] = {};  // known keys that are members of the object
  Problems out_;
};

}  // namespace

// Each call builds its own Checker, so nothing carries over between texts, and the result owns its
// strings.
TextCheck check_params_text(const char *text, std::size_t len) { return Checker(text, len).run(); }

}  // namespace mv
