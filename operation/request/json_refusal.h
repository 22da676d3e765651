/* SPDX-License-Identifier: LGPL-3.0-or-later */
// json_refusal.h: names why RapidJSON's Reader refused a text, and where.
//
// The reader gives an error code and a byte offset; the code says what the
// reader expected ("a value", "a comma or a bracket"), not what stands
// there. This looks at the bytes around the offset to say what the writer
// did: a comment, a single quote, "012", a trailing comma, a word that is no
// literal. It runs only on a text the reader refused.
#ifndef MV_JSON_REFUSAL_H
#define MV_JSON_REFUSAL_H

#include "request/text_layout.h"

#include <rapidjson/error/error.h>

#include <cstddef>

namespace mv {

struct Refusal {
  JsonFault fault = JsonFault::None;
  std::size_t pos = 0, end = 0;  // the offending token, text[pos, end)
};

// The fault of text[0, len) that the reader refused with code at offset.
Refusal name_refusal(const char *text, std::size_t len, rapidjson::ParseErrorCode code,
                     std::size_t offset);

// Bytes that are no UTF-8 come first, wherever they stand: true, with out
// set to the first of them, when text[0, len) holds any.
bool find_bad_utf8(const char *text, std::size_t len, Refusal &out);

// JSON's white space.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The last quote before text[p] that no odd run of backslashes escapes: the
// opening quote of a string that ends at p or is still open there. 0 when
// there is none.
std::size_t opening_quote_before(const char *text, std::size_t p);

}  // namespace mv

#endif  // MV_JSON_REFUSAL_H
