// SPDX-License-Identifier: LGPL-3.0-or-later
// json_layout.cpp: the strict JSON reader behind the parameter text check.
#include "request/json_layout.h"

#include <glib.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace mv {

namespace {

// Reads a text as strict JSON in one pass and records where the root object's members, their
// values and array elements lie, or the first fault met. Reader keeps a position, a stack of open
// containers and a state saying what is expected next, so nesting costs no recursion. run checks
// the encoding and then start_value and step alternate until the stack is empty, with end_value
// setting the state after each finished value. A fault is stored by fail, whose false return
// travels up and ends the reading; the layout gathered so far is still returned.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return g_ascii_isxdigit(c); }

// Characters that continue a word or a number: what a reader would take for
// part of the same token.
bool is_word_char(char c) { return g_ascii_isalnum(c) || c == '.' || c == '+' || c == '-' || c == '_'; }

// Letters count, so a misspelt word after a missing comma, as in [1 nul], is reported as the
// missing comma. '+' and '.' do not, so [1 +2] is an unexpected token.
bool can_start_value(char c) {
  return c == '"' || c == '-' || c == '[' || c == '{' || is_digit(c) || g_ascii_isalpha(c);
}

struct Frame {
  bool object;
  // Names given in this object, as written, with the offset of each.
  std::unordered_map<std::string_view, std::size_t> names;
};

// Good for one run: run() moves the result out. The text is not copied.
class Reader {
 public:
  Reader(const char *text, std::size_t len) : t_(text), n_(len) {}

  JsonLayout run() {
    const char *bad = nullptr;
    // Checked before all else, so the steps below can go byte by byte. A NUL byte fails this check
    // as well.
    if (!g_utf8_validate_len(t_, n_, &bad)) {
      fail(JsonFault::NotUtf8, std::size_t(bad - t_), std::size_t(bad - t_) + 1);
      return std::move(out_);
    }
    // A byte order mark is skipped, but offsets still count from the start of the text.
    if (n_ >= 3 && std::string_view(t_, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_space();
    if (pos_ == n_) {
      out_.blank = true;
      return std::move(out_);
    }
    if (read_value() && out_.fault == JsonFault::None) {
      skip_space();
      if (pos_ < n_) fail_at_token(JsonFault::TrailingText);
    }
    return std::move(out_);
  }

 private:
  // What step() looks for next. {"a":1} passes through Key, Colon, Value and MemberEnd.
  enum class After { Value, Key, Colon, MemberEnd, ElementEnd };

  // Reads one root value; false on a fault (recorded in out_).
  bool read_value() {
    if (!start_value()) return false;
    // A scalar root leaves the stack empty, so the loop is not entered.
    while (!stack_.empty()) {
      if (!step()) return false;
    }
    return true;
  }

  // One step inside the innermost container, after a value, a key, a colon
  // or an opening bracket.
  bool step() {
    skip_space();
    if (pos_ == n_) return fail(JsonFault::UnexpectedEnd, n_, n_);
    const char c = t_[pos_];
    // Tested ahead of the state, so a single quote or a comment gets the same fault wherever it
    // stands between tokens.
    if (c == '\'') return fail_at_token(JsonFault::SingleQuote);
    if (is_comment()) return fail(JsonFault::Comment, pos_, pos_ + 2);
    // This reference is dead once start_value pushes a frame, as the vector may move; use it only
    // before that call.
    Frame &top = stack_.back();
    switch (state_) {
      case After::Key:  // just after '{' or after ',' in an object
        if (c == '"') return read_name();
        if (c == '}' && just_opened_) return close();
        // In {"a":1,} the comma is byte 6 and the brace byte 7, so the fault spans 6 to 8.
        // just_opened_ is what lets {} through above.
        if (c == '}') return fail(JsonFault::TrailingComma, last_comma_, pos_ + 1);
        return fail_at_token(JsonFault::Unexpected);
      case After::Colon:
        if (c != ':') return fail_at_token(JsonFault::Unexpected);
        ++pos_;
        // Depth 1 means a root member's colon. From here until end_value clears it, a fault is
        // attributed to this member, even one deep inside its value.
        if (stack_.size() == 1 && out_.root_type == JsonType::Object) {
          out_.members.back().value_pos = pos_;
          out_.fault_member = int(out_.members.size()) - 1;
        }
        state_ = After::Value;
        return true;
      case After::Value:  // just after '[' or ',' in an array, or after a colon
        // Arrays and member values share this state. A ']' after a colon falls through to
        // start_value, which reports it as unexpected.
        if (!top.object && c == ']') {
          if (just_opened_) return close();
          return fail(JsonFault::TrailingComma, last_comma_, pos_ + 1);
        }
        return start_value();
      case After::MemberEnd:
        if (c == ',') return next(After::Key);
        if (c == '}') return close();
        if (c == '"') return fail_at_token(JsonFault::MissingComma);
        return fail_at_token(JsonFault::Unexpected);
      case After::ElementEnd:
        if (c == ',') return next(After::Value);
        if (c == ']') return close();
        if (can_start_value(c)) return fail_at_token(JsonFault::MissingComma);
        return fail_at_token(JsonFault::Unexpected);
    }
    return false;
  }

  bool next(After state) {
    last_comma_ = pos_++;
    state_ = state;
    just_opened_ = false;
    return true;
  }

  // Starts the value at pos_: a scalar is read whole, a container opened.
  bool start_value() {
    skip_space();
    if (pos_ == n_) return fail(JsonFault::UnexpectedEnd, n_, n_);
    const char c = t_[pos_];
    const std::size_t begin = pos_;
    JsonType type;
    if (c == '{' || c == '[') {
      type = c == '{' ? JsonType::Object : JsonType::Array;
      // Must come before the push, since it takes the stack's size as the depth of the container
      // around the value.
      note_value_start(type, begin);
      // Exactly kMaxJsonDepth containers may be open at once; the next one fails.
      if (stack_.size() >= kMaxJsonDepth) return fail(JsonFault::TooDeep, pos_, pos_ + 1);
      stack_.push_back(Frame{c == '{', {}});
      ++pos_;
      state_ = c == '{' ? After::Key : After::Value;
      just_opened_ = true;
      return true;
    }
    if (c == '"') {
      type = JsonType::String;
      note_value_start(type, begin);
      if (!read_string()) return false;
    } else if (c == '-' || c == '+' || c == '.' || is_digit(c)) {
      // '+' and '.' cannot start a JSON number, but are let in so that +1 and .5 are reported as
      // bad numbers rather than unexpected characters.
      type = JsonType::Number;
      note_value_start(type, begin);
      if (!read_number()) return false;
    } else if (g_ascii_isalpha(c)) {
      // Here reading comes before noting, as only the whole word tells the type. A bad word is
      // therefore not counted as an element, while a bad number or string is.
      if (!read_literal(type)) return false;
      note_value_start(type, begin);
    } else if (c == '\'') {
      return fail_at_token(JsonFault::SingleQuote);
    } else if (is_comment()) {
      return fail(JsonFault::Comment, pos_, pos_ + 2);
    } else {
      return fail_at_token(JsonFault::Unexpected);
    }
    return end_value();
  }

  // A value is complete at pos_; the container around it, if any, goes on.
  bool end_value() {
    just_opened_ = false;
    if (stack_.empty()) return true;
    // One open container under an object root means that a root member's value has just ended.
    if (stack_.size() == 1 && out_.root_type == JsonType::Object) {
      out_.members.back().value_end = pos_;
      out_.fault_member = -1;
    }
    state_ = stack_.back().object ? After::MemberEnd : After::ElementEnd;
    return true;
  }

  bool close() {
    ++pos_;
    // Popped before end_value, so that the closed container counts as a finished value of the one
    // around it.
    stack_.pop_back();
    return end_value();
  }

  // Records the start of a root member's value or of an element of one.
  void note_value_start(JsonType type, std::size_t begin) {
    if (stack_.empty()) {
      out_.root_type = type;
      return;
    }
    if (out_.root_type != JsonType::Object) return;
    // Depth 1 is a member's value, depth 2 inside an array one of its elements. In {"a":[1,[2]]}
    // the elements noted are 1 and [2]; the inner 2 lies too deep.
    if (stack_.size() == 1) {
      RootMember &m = out_.members.back();
      m.type = type;
      m.value_begin = begin;
    } else if (stack_.size() == 2 && !stack_[1].object) {
      note_element(out_.members.back(), type, begin);
    }
  }

  void note_element(RootMember &m, JsonType type, std::size_t begin) {
    // True while all earlier elements were numbers; it has to be taken before elements grows. [1,
    // 2, "x", 3] ends with 4 elements, 2 leading numbers and "x" as the other one.
    const bool leading = m.leading_numbers == m.elements;
    ++m.elements;
    if (!leading) return;
    if (type == JsonType::Number) {
      ++m.leading_numbers;
      // Numbers past the limit still count; only their offsets are not kept.
      if (m.number_begin.size() < kMaxRecordedNumbers) m.number_begin.push_back(begin);
      return;
    }
    m.other_type = type;
    m.other_begin = begin;
    // The value has not been read yet, so its end is looked up ahead. For a nested container this
    // covers the opening bracket alone.
    m.other_end = token_end(begin);
  }

  bool read_name() {
    const std::size_t begin = pos_;
    if (!read_string()) return false;
    const std::string_view name(t_ + begin + 1, pos_ - begin - 2);
    Frame &top = stack_.back();
    // emplace leaves an existing entry alone, so it->second is the offset where the name was first
    // given.
    const auto [it, fresh] = top.names.emplace(name, begin);
    if (!fresh) {
      out_.earlier_pos = it->second;
      return fail(JsonFault::DuplicateKey, begin, pos_);
    }
    // Comes after the duplicate check, so a repeated root key gets no second member.
    if (stack_.size() == 1 && out_.root_type == JsonType::Object) {
      RootMember m;
      m.key_begin = begin + 1;
      m.key_end = pos_ - 1;
      out_.members.push_back(std::move(m));
    }
    state_ = After::Colon;
    just_opened_ = false;
    return true;
  }

  // A string from its opening quote at pos_ to behind its closing quote.
  bool read_string() {
    const std::size_t begin = pos_++;
    while (pos_ < n_) {
      // Unsigned, because with a signed char the bytes of non-ASCII characters would be negative
      // and pass for control characters below.
      const auto c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail(JsonFault::ControlInString, pos_, pos_ + 1);
      if (c == '\\') {
        if (!read_escape()) return false;
        continue;
      }
      ++pos_;
    }
    return fail(JsonFault::UnexpectedEnd, begin, n_);
  }

  // Checks an escape without decoding it, and moves pos_ behind it.
  bool read_escape() {
    const std::size_t begin = pos_;
    if (pos_ + 1 >= n_) return fail(JsonFault::UnexpectedEnd, begin, n_);
    const char e = t_[pos_ + 1];
    if (e == 'u') {
      for (std::size_t k = 2; k < 6; ++k) {
        if (pos_ + k >= n_ || !is_hex(t_[pos_ + k]))
          return fail(JsonFault::BadEscape, begin, std::min(pos_ + k, n_));
      }
      pos_ += 6;
      return true;
    }
    if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
      return fail(JsonFault::BadEscape, begin, pos_ + 2);
    pos_ += 2;
    return true;
  }

  // Returns p itself when no digit is there, which is how read_number notices an empty part.
  std::size_t digits(std::size_t p) const {
    while (p < n_ && is_digit(t_[p])) ++p;
    return p;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? followed by no word
  // character.
  bool read_number() {
    const std::size_t begin = pos_;
    std::size_t p = pos_;
    if (t_[p] == '-') ++p;
    const std::size_t int_begin = p;
    // A leading zero is taken alone. In 012 the scan stops behind the 0, the word character check
    // below finds the 1, and the whole of 012 is reported.
    if (p < n_ && t_[p] == '0')
      ++p;
    else
      p = digits(p);
    bool ok = p > int_begin;
    if (ok && p < n_ && t_[p] == '.') {
      const std::size_t q = digits(p + 1);
      ok = q > p + 1;
      p = q;
    }
    if (ok && p < n_ && (t_[p] == 'e' || t_[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < n_ && (t_[q] == '+' || t_[q] == '-')) ++q;
      const std::size_t r = digits(q);
      ok = r > q;
      p = r;
    }
    if (!ok || (p < n_ && is_word_char(t_[p])))
      return fail(JsonFault::BadNumber, begin, token_end(begin));
    pos_ = p;
    return true;
  }

  bool read_literal(JsonType &type) {
    // The whole token is taken before comparing, so truex is one bad word and not true followed by
    // an x.
    const std::size_t end = token_end(pos_);
    const std::string_view word(t_ + pos_, end - pos_);
    if (word == "true")
      type = JsonType::True;
    else if (word == "false")
      type = JsonType::False;
    else if (word == "null")
      type = JsonType::Null;
    else
      return fail(JsonFault::BadLiteral, pos_, end);
    pos_ = end;
    return true;
  }

  // End of the token that starts at p: a run of word characters, a string,
  // or at least one character.
  std::size_t token_end(std::size_t p) const {
    if (p >= n_) return n_;
    if (t_[p] == '"' || t_[p] == '\'') {
      const char quote = t_[p];
      // A backslash skips the character after it, so an escaped quote does not end the token;
      // without a closing quote the token runs to the end of the text.
      std::size_t q = p + 1;
      while (q < n_ && t_[q] != quote) q += (t_[q] == '\\' && q + 1 < n_) ? 2 : 1;
      return q < n_ ? q + 1 : n_;
    }
    std::size_t q = p;
    while (q < n_ && is_word_char(t_[q])) ++q;
    // At least one character, so a fault at a lone bracket still has something to quote.
    return q > p ? q : p + 1;
  }

  // Reads t_[pos_] unchecked: call it only where pos_ < n_.
  bool is_comment() const {
    return t_[pos_] == '/' && pos_ + 1 < n_ && (t_[pos_ + 1] == '/' || t_[pos_ + 1] == '*');
  }

  void skip_space() {
    while (pos_ < n_ && is_space(t_[pos_])) ++pos_;
  }

  bool fail_at_token(JsonFault fault) { return fail(fault, pos_, token_end(pos_)); }

  // Returns false in every case, so that callers can record a fault and stop in one statement.
  // They must not read on afterwards, or a later fault would replace the first.
  bool fail(JsonFault fault, std::size_t begin, std::size_t end) {
    out_.fault = fault;
    out_.fault_pos = begin;
    out_.fault_end = end < begin ? begin : end;
    return false;
  }

  const char *t_;
  std::size_t n_;
  std::size_t pos_ = 0;
  // Offset of the latest separating comma, where a trailing comma fault begins.
  std::size_t last_comma_ = 0;
  std::vector<Frame> stack_;
  After state_ = After::Value;
  // True from an opening bracket until a name or value follows; tells an empty container from one
  // that ends in a comma.
  bool just_opened_ = false;
  JsonLayout out_;
};

}  // namespace

JsonLayout read_json_layout(const char *text, std::size_t len) { return Reader(text, len).run(); }

}  // namespace mv
