// SPDX-License-Identifier: LGPL-3.0-or-later
// check_words.cpp: quotes of the text, numbers and types in words, and the
// bounded list of problems.
#include "request/check_words.h"

#include <glib.h>

#include <cstdio>

namespace mv {

namespace {

// Turns pieces of the user's text, numbers and enum values into the words of a message, and
// collects finished messages up to a fixed limit. Text reaches a message through escape_excerpt,
// which walks it character by character and asks the two helpers here how to show what would not
// print. quoted puts backticks around the result, and Excerpts::of clamps a byte range before it
// quotes it.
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

// The backtick is escaped too, as \x60, because quoted() uses it as the delimiter: a raw one would
// seem to end the excerpt early.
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

}  // namespace

std::string quoted(const char *p, std::size_t n) { return "`" + escape_excerpt(p, n) + "`"; }
std::string quoted(const std::string &s) { return quoted(s.data(), s.size()); }
std::string num(long long v) { return std::to_string(v); }
std::string values(long long n) { return num(n) + (n == 1 ? " value" : " values"); }

std::string num(double v) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(buf, sizeof buf, "%.9g", v);
}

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

std::string Excerpts::of(std::size_t begin, std::size_t end) const {
  // begin is clamped first, since the next line compares end with it; after both, end - begin
  // cannot wrap around. With 10 bytes, of(12, 14) quotes nothing and of(4, 2) quotes bytes 4 to
  // 10.
  if (begin > n_) begin = n_;
  if (end > n_ || end < begin) end = n_;
  return quoted(t_ + begin, end - begin);
}

void Problems::add(std::string key, TextProblemKind kind, std::string message) {
  // Once the list is full a message is dropped but still counted, so the total stays known.
  if (out_.problems.size() >= kMaxTextProblems) {
    ++out_.omitted;
    return;
  }
  out_.problems.push_back(TextProblem{std::move(key), kind, std::move(message)});
}

std::string escape_excerpt(const char *text, std::size_t len, std::size_t max_chars) {
  std::string out;
  std::size_t i = 0, chars = 0;
  while (i < len) {
    // The limit counts characters of the source, not bytes written: a newline counts once though
    // it gives two characters. As the loop ends first, a text of exactly max_chars gets no
    // ellipsis.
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
    // -1 means an invalid sequence, -2 one cut off by the end. One byte is escaped and reading
    // resumes at the next, so C3 28 gives "\xC3(" and the bracket is kept.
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

}  // namespace mv
