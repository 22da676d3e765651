/* SPDX-License-Identifier: LGPL-3.0-or-later */
// params_check.h: finds where the operation's reading of a parameter text
// differs from what the text means as JSON.
//
// The operation never parses its text (params_scan.h): it searches each key
// and reads what follows. This check reads the text as strict JSON on the
// side (text_layout.h) and compares, key by key, what the scanner reads
// with what the JSON says. It changes nothing the operation does; its only
// output is the list of problems.
#ifndef MV_PARAMS_CHECK_H
#define MV_PARAMS_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

namespace mv {

enum class TextProblemKind {
  NotWellFormed,     // no strict JSON (syntax, a key given twice, not UTF-8)
  TooDeep,           // nested too deep to be read further
  TooLong,           // too long to be checked
  NotAnObject,       // the text is JSON, but not an object
  UnknownKey,        // a key the operation does not know
  FoundElsewhere,    // the scanner finds the key somewhere else in the text
  NotANumber,        // a string, boolean, null, array or object for an integer
  NotAnInteger,      // a fraction or exponent where an integer is read
  OutOfRange,        // an integer the operation clamps or saturates
  NotAnArray,        // a scalar or object where an array is expected
  ArrayStopsEarly,   // a non-number (or no comma) cuts the array short
  BeyondCapacity,    // more values than the operation reads
  CountIgnored,      // mask_flat, verts_flat or pins_flat values left unused
  ScaleNotPositive,  // a pin_scale of 0 or less
  NotAString,        // a number (or other value) where a string is expected
  Differs,           // a string read otherwise than JSON decodes it
  VertexFile,        // the vertex file is missing or does not fit
  UnknownSampler,    // a sampler name the operation does not know
};

struct TextProblem {
  std::string key;  // the key (as JSON decodes it); empty for the whole text
  TextProblemKind kind;
  std::string message;  // says what is read; quotes of the text are escaped
};

// Most problems listed for one text; further ones are only counted.
constexpr std::size_t kMaxTextProblems = 16;

struct TextCheck {
  std::vector<TextProblem> problems;
  std::size_t omitted = 0;  // problems beyond kMaxTextProblems
};

// Longest text that is checked; a longer one gets a TooLong problem. The
// largest meaningful text (verts_flat of a 256 x 256 lattice with nine-digit
// values) is near 2.3 MB.
constexpr std::size_t kMaxCheckedBytes = std::size_t(4) << 20;

// The problems of text[0, len) (no NUL inside). The text of a good request
// gives none. A verts_token is checked against its vertex file as it is now.
TextCheck check_params_text(const char *text, std::size_t len);

// What the user wrote, for a message: at most max_chars characters of
// text[0, len), with control characters, the backtick, non-characters and
// bytes that are no UTF-8 escaped (\n, \t, \r, \xNN, \u{NNNN}), and "…"
// when cut. The result is valid UTF-8 without control characters.
std::string escape_excerpt(const char *text, std::size_t len, std::size_t max_chars = 40);

// A readable name of a kind ("not-well-formed", "unknown-key", ...).
const char *text_problem_kind_name(TextProblemKind kind);

}  // namespace mv

#endif  // MV_PARAMS_CHECK_H
