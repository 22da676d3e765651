/* SPDX-License-Identifier: LGPL-3.0-or-later */
// text_layout.h: a strict reading of a text as JSON (RFC 8259) that records
// where the members of the root object lie and what they hold.
//
// The reading is RapidJSON's SAX Reader, iterative and validating UTF-8,
// which refuses what JSON refuses: single quotes, comments, hexadecimal and
// leading-zero numbers, ".5" and "1.", raw control characters and unknown
// escapes in strings, text after the root value. On top of it this reading
// refuses a name given twice in one object, nesting deeper than
// kMaxJsonDepth and numbers beyond a double's range, so that a text it
// accepts means the same to every JSON reader. When a text is refused, the
// fault is named and placed from the reader's error and the bytes around it
// (json_refusal.h). Time and memory stay linear in the text's length.
#ifndef MV_TEXT_LAYOUT_H
#define MV_TEXT_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mv {

// Deepest nesting read; parameter texts need two levels (object, array).
constexpr std::size_t kMaxJsonDepth = 32;

// Leading numbers of an array whose offsets are kept: enough for the
// largest verts_flat, 2 * 257 * 257 values, and one more.
constexpr std::size_t kMaxRecordedNumbers = 2 * 257 * 257 + 1;

enum class JsonType : uint8_t { Object, Array, String, Number, True, False, Null };

// One member of the root object; offsets are byte positions in the text.
struct RootMember {
  std::size_t key_begin = 0, key_end = 0;  // the name between its quotes, as written
  std::string name;                        // the name as JSON decodes it
  std::size_t value_pos = 0;               // just behind the member's colon
  std::size_t value_begin = 0, value_end = 0;
  JsonType type = JsonType::Null;
  std::string text;  // a string value as JSON decodes it
  // Arrays only: the element count, the number of elements before the first
  // one that is no number, the offsets of those leading numbers (at most
  // kMaxRecordedNumbers), and where the first other element lies.
  std::size_t elements = 0;
  std::size_t leading_numbers = 0;
  std::vector<std::size_t> number_begin;
  JsonType other_type = JsonType::Null;
  std::size_t other_begin = 0, other_end = 0;
};

enum class JsonFault : uint8_t {
  None,
  NotUtf8,          // bytes that are no UTF-8
  SingleQuote,      // a ' outside a string
  Comment,          // // or /* outside a string
  DuplicateKey,     // a name given twice in one object
  MissingComma,     // two values of an array, or two members, without a comma
  TrailingComma,    // a comma right before ] or }
  BadNumber,        // no JSON number: 012, 0x10, .5, 1., +1, 1e, 1abc
  NumberTooLarge,   // a number beyond a double's range (1e400)
  BadLiteral,       // a word other than true, false, null (True, NaN, Infinity)
  ControlInString,  // a raw control character inside a string
  BadEscape,        // an escape other than \" \\ \/ \b \f \n \r \t \uXXXX
  LoneSurrogate,    // \uD800 to \uDBFF without the \uDC00 to \uDFFF that completes it
  Unexpected,       // any other character where it cannot stand
  UnexpectedEnd,    // the text ends before its value does
  TrailingText,     // something after the root value
  TooDeep,          // nested deeper than kMaxJsonDepth
};

struct JsonLayout {
  bool blank = false;             // empty or only white space
  JsonType root_type = JsonType::Null;
  JsonFault fault = JsonFault::None;
  std::size_t fault_pos = 0;      // where the fault lies
  std::size_t fault_end = 0;      // end of the offending token (>= fault_pos)
  std::size_t earlier_pos = 0;    // DuplicateKey: the first occurrence's name
  bool same_spelling = false;     // DuplicateKey: both names written alike
  int fault_member = -1;          // root member whose value holds the fault, or -1
  // Members of the root object in text order; when there is a fault, those
  // read before it.
  std::vector<RootMember> members;
};

// Reads text[0, len). A leading UTF-8 byte order mark counts as white space.
JsonLayout read_text_layout(const char *text, std::size_t len);

}  // namespace mv

#endif  // MV_TEXT_LAYOUT_H
