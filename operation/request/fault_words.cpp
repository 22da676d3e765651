// SPDX-License-Identifier: LGPL-3.0-or-later
// fault_words.cpp: what is wrong with a text that is no strict JSON, where,
// and, where it matters, what the operation makes of it all the same.
#include "request/fault_words.h"

#include <string>

namespace mv {

namespace {

// Words the single fault of a JsonLayout and adds it to the list of problems as at most one entry.
// The constructor prepares the pieces the messages share: the key to file under, the byte
// position, and the quoted token and rest of the text. report then chooses the path: duplicate
// keys, missing commas and excessive depth have their own wording or kind, while other faults get
// a phrase from what() and pass through not_json.
class FaultWords {
 public:
  // A negative fault_member means the fault lies in no root member's value; the problem is then
  // filed under an empty key.
  FaultWords(const char *text, std::size_t len, const JsonLayout &layout, Problems &out)
      : t_(text), n_(len), l_(layout), x_(text, len), out_(out),
        key_(layout.fault_member >= 0 ? layout.members[std::size_t(layout.fault_member)].name
                                      : std::string()),
        where_(Excerpts::at_byte(layout.fault_pos)),
        token_(x_.of(layout.fault_pos, layout.fault_end)),
        rest_(x_.rest_from(layout.fault_pos)) {}

  void report(int32_t array_read) {
    switch (l_.fault) {
      case JsonFault::None: return;
      case JsonFault::DuplicateKey: return report_duplicate();
      case JsonFault::MissingComma: return report_missing_comma(array_read);
      case JsonFault::TooDeep:
        // Depth has its own kind and skips not_json, so the message does not call the text
        // malformed.
        out_.add(key_, TextProblemKind::TooDeep,
                 "nested more than " + num((long long)kMaxJsonDepth) + " levels deep" + where_ +
                     ": not checked further");
        return;
      default: return not_json(what());
    }
  }

 private:
  // The faults that are told in one phrase.
  std::string what() const {
    // Faults that end at a clear token quote token_; those that need the text behind them to be
    // recognised quote rest_, from the fault to the end of the text.
    switch (l_.fault) {
      case JsonFault::NotUtf8: return "bytes that are no UTF-8" + where_ + " (" + rest_ + ")";
      case JsonFault::SingleQuote:
        return "a single quote" + where_ + " (" + rest_ +
               "): JSON takes double quotes, and the operation finds no key or string in single "
               "quotes";
      case JsonFault::Comment:
        return "a comment" + where_ + " (" + rest_ +
               "): JSON has none, and the operation reads a key inside one as if it were not "
               "commented out";
      case JsonFault::TrailingComma:
        return "a comma before the closing bracket" + where_ + " (" + token_ + ")";
      case JsonFault::BadNumber: return token_ + where_ + " is no JSON number";
      case JsonFault::NumberTooLarge:
        return token_ + where_ +
               " has more digits or a larger exponent than a double holds (about 1.8e308): JSON "
               "readers refuse it or read it otherwise";
      case JsonFault::BadLiteral:
        return token_ + where_ +
               " is no JSON value (true, false and null are lower case; JSON has no NaN or "
               "Infinity)";
      case JsonFault::ControlInString:
        return "a control character inside a string" + where_ + " (" + rest_ +
               "): JSON needs an escape there";
      case JsonFault::BadEscape: return token_ + where_ + " is no JSON escape";
      case JsonFault::LoneSurrogate:
        return token_ + where_ +
               " is half of a UTF-16 surrogate pair without its other half: JSON readers refuse "
               "it or decode it each their own way";
      case JsonFault::Unexpected: return "unexpected " + token_ + where_;
      case JsonFault::UnexpectedEnd:
        // The position tells two cases apart. In {"a": "b the fault is at the opening quote, byte
        // 6 of 8, so a string was cut; in {"a": 1 it is at byte 7, the text's length, so brackets
        // are still open.
        if (l_.fault_pos < n_) return "the text ends inside the string" + where_ + " (" + rest_ + ")";
        return "the text ends before every brace and bracket is closed";
      case JsonFault::TrailingText:
        return "text after the end of the JSON value" + where_ + " (" + rest_ +
               "): the operation still finds keys in it";
      default: return "unexpected " + token_ + where_;
    }
  }

  // Being const does not hinder the add below: out_ is a reference, and the list it names may
  // change.
  void not_json(const std::string &what) const { not_json(key_, what); }
  void not_json(const std::string &key, const std::string &what) const {
    out_.add(key, TextProblemKind::NotWellFormed, "not well-formed JSON: " + what);
  }

  void report_duplicate() const {
    // The fault's span includes both quotes. For "tx" at bytes 10 to 14 the name starts at 11 and
    // has 14 - 10 - 2 = 2 characters. Escapes stay as written.
    const std::string name(t_ + l_.fault_pos + 1, l_.fault_end - l_.fault_pos - 2);
    const std::string bytes = " (bytes " + num((long long)l_.earlier_pos) + " and " +
                              num((long long)l_.fault_pos) + ")";
    // This test comes first: a duplicate within a member's value is filed under that member, with
    // the repeated name in the message. The two cases below file under no key or under the
    // repeated key itself.
    if (l_.fault_member >= 0)
      return not_json(quoted(name) + " is given twice in one object" + bytes);
    if (!l_.same_spelling)
      return not_json("", "a key is given twice, written differently (with escapes); JSON "
                          "readers take the last");
    not_json(name, "the key is given twice" + bytes +
                       "; the operation reads the first, JSON readers take the last");
  }

  // Two values of an array without a comma: for an array the operation
  // reads, say what it gets.
  void report_missing_comma(int32_t array_read) const {
    const std::string what = "no comma before " + rest_ + where_;
    // A negative count means there is nothing to say about what the operation reads, so this stays
    // a plain syntax problem. With 3, the message below ends in "the operation reads 3 values".
    if (array_read < 0) return not_json(what);
    out_.add(key_, TextProblemKind::ArrayStopsEarly,
             "not well-formed JSON: " + what + "; the operation reads " + values(array_read));
  }

  const char *t_;
  std::size_t n_;
  // The layout and the list are held by reference, so both must outlive this object.
  const JsonLayout &l_;
  Excerpts x_;
  Problems &out_;
  // Members are initialised in the order of declaration: token_ and rest_ are built by calling x_,
  // so x_ must stay declared above them.
  const std::string key_, where_, token_, rest_;
};

}  // namespace

void report_json_fault(const char *text, std::size_t len, const JsonLayout &layout,
                       int32_t array_read, Problems &out) {
  // The temporary lives until the end of this statement, so its references into the arguments stay
  // valid throughout.
  FaultWords(text, len, layout, out).report(array_read);
}

}  // namespace mv
