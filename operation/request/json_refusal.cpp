// SPDX-License-Identifier: LGPL-3.0-or-later
// json_refusal.cpp: the fault behind a refusal of the JSON reader, named from
// the bytes at and before the offset it gives.
#include "request/json_refusal.h"

#include <glib.h>

#include <algorithm>

namespace mv {

namespace {

using rapidjson::ParseErrorCode;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that continue a word or a number: what a writer would take for
// part of the same token.
bool is_word_char(char c) { return g_ascii_isalnum(c) || c == '.' || c == '+' || c == '-' || c == '_'; }

bool starts_number(char c) { return c == '-' || c == '+' || c == '.' || is_digit(c); }

bool can_start_value(char c) {
  return c == '"' || c == '-' || c == '[' || c == '{' || is_digit(c) || g_ascii_isalpha(c);
}

class Classifier {
 public:
  Classifier(const char *text, std::size_t len) : t_(text), n_(len) {}

  Refusal name(ParseErrorCode code, std::size_t o) const {
    if (o > n_) o = n_;
    switch (code) {
      case rapidjson::kParseErrorDocumentRootNotSingular:
        if (const std::size_t b = word_start(o, false); b < o) return bad_word(b);
        return at_token(JsonFault::TrailingText, o);
      case rapidjson::kParseErrorStringMissQuotationMark:
        return {JsonFault::UnexpectedEnd, opening_quote_before(t_, o), n_};
      case rapidjson::kParseErrorStringEscapeInvalid:
        // The reader names a raw control character inside a string so too.
        if (o < n_ && static_cast<unsigned char>(t_[o]) < 0x20)
          return {JsonFault::ControlInString, o, o + 1};
        return bad_escape(o);
      case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return bad_escape(o);
      case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        return {JsonFault::LoneSurrogate, o, std::min(o + 6, n_)};
      case rapidjson::kParseErrorStringInvalidEncoding: return {JsonFault::NotUtf8, o, o + 1};
      case rapidjson::kParseErrorNumberTooBig: return at_token(JsonFault::NumberTooLarge, o);
      default: return name_syntax(code, o);
    }
  }

 private:
  // A fault where a value, a name, a comma, a colon or a bracket belongs.
  Refusal name_syntax(ParseErrorCode code, std::size_t o) const {
    const bool cut = code == rapidjson::kParseErrorValueInvalid ||
                     code == rapidjson::kParseErrorNumberMissFraction ||
                     code == rapidjson::kParseErrorNumberMissExponent;
    if (const std::size_t b = word_start(o, cut); b < o) return bad_word(b);
    if (o >= n_) return {JsonFault::UnexpectedEnd, n_, n_};
    const char c = t_[o];
    if (c == '\'') return at_token(JsonFault::SingleQuote, o);
    if (c == '/' && o + 1 < n_ && (t_[o + 1] == '/' || t_[o + 1] == '*'))
      return {JsonFault::Comment, o, o + 2};
    switch (code) {
      case rapidjson::kParseErrorValueInvalid:
        if (c == ']' && before(o) == ',') return trailing_comma(o);
        if (starts_number(c)) return at_token(JsonFault::BadNumber, o);
        if (g_ascii_isalpha(c)) return at_token(JsonFault::BadLiteral, o);
        break;
      case rapidjson::kParseErrorObjectMissName:
        if (c == '}') return trailing_comma(o);
        break;
      case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        if (c == '"') return at_token(JsonFault::MissingComma, o);
        break;
      case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        if (can_start_value(c)) return at_token(JsonFault::MissingComma, o);
        break;
      default: break;
    }
    return at_token(JsonFault::Unexpected, o);
  }

  // The reader stops inside a token or just behind it: "tru}", "1.", "012",
  // "0x10", "1abc", "truex". Where the token before o runs on into o, or the
  // reader found it cut short, returns where it starts; else o.
  std::size_t word_start(std::size_t o, bool cut) const {
    std::size_t b = o;
    while (b > 0 && is_word_char(t_[b - 1])) --b;
    return b < o && (cut || (o < n_ && is_word_char(t_[o]))) ? b : o;
  }

  Refusal bad_word(std::size_t b) const {
    return at_token(starts_number(t_[b]) ? JsonFault::BadNumber : JsonFault::BadLiteral, b);
  }

  // The last character before p that is no white space, or NUL.
  char before(std::size_t p) const {
    while (p > 0 && is_json_space(t_[p - 1])) --p;
    return p > 0 ? t_[p - 1] : '\0';
  }

  // From the comma before the bracket at o to the bracket.
  Refusal trailing_comma(std::size_t o) const {
    std::size_t comma = o;
    while (comma > 0 && t_[comma] != ',') --comma;
    return {JsonFault::TrailingComma, comma, o + 1};
  }

  // The escape at o: "\q", or "\u" with what hex digits follow. A high
  // surrogate's bad partner is reported at the first of the two escapes.
  Refusal bad_escape(std::size_t o) const {
    if (o + 1 >= n_) return {JsonFault::UnexpectedEnd, o, n_};
    if (o + 6 < n_ && complete_u_escape(o) && t_[o + 6] == '\\') o += 6;
    std::size_t end = o + 2;
    if (o + 1 < n_ && t_[o + 1] == 'u') {
      while (end < n_ && end < o + 6 && g_ascii_isxdigit(t_[end])) ++end;
    }
    return {JsonFault::BadEscape, o, std::min(end, n_)};
  }

  bool complete_u_escape(std::size_t o) const {
    if (t_[o] != '\\' || t_[o + 1] != 'u') return false;
    for (std::size_t k = 2; k < 6; ++k)
      if (!g_ascii_isxdigit(t_[o + k])) return false;
    return true;
  }

  // End of the token that starts at p: a run of word characters, a quoted
  // text, or at least one character.
  std::size_t token_end(std::size_t p) const {
    if (p >= n_) return n_;
    if (t_[p] == '"' || t_[p] == '\'') {
      const char quote = t_[p];
      std::size_t q = p + 1;
      while (q < n_ && t_[q] != quote) q += (t_[q] == '\\' && q + 1 < n_) ? 2 : 1;
      return q < n_ ? q + 1 : n_;
    }
    std::size_t q = p;
    while (q < n_ && is_word_char(t_[q])) ++q;
    return q > p ? q : p + 1;
  }

  Refusal at_token(JsonFault fault, std::size_t p) const { return {fault, p, token_end(p)}; }

  const char *t_;
  std::size_t n_;
};

}  // namespace

bool find_bad_utf8(const char *text, std::size_t len, Refusal &out) {
  const char *bad = nullptr;
  if (g_utf8_validate_len(text, len, &bad)) return false;
  const std::size_t at = std::size_t(bad - text);
  out = {JsonFault::NotUtf8, at, at + 1};
  return true;
}

std::size_t opening_quote_before(const char *text, std::size_t p) {
  while (p > 0) {
    --p;
    if (text[p] != '"') continue;
    std::size_t run = 0;
    while (run < p && text[p - 1 - run] == '\\') ++run;
    if (run % 2 == 0) return p;
  }
  return 0;
}

Refusal name_refusal(const char *text, std::size_t len, ParseErrorCode code, std::size_t offset) {
  return Classifier(text, len).name(code, offset);
}

}  // namespace mv
