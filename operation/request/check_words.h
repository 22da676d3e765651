/* SPDX-License-Identifier: LGPL-3.0-or-later */
// check_words.h: the words the parameter text check builds its messages
// from, and the list the messages go to.
#ifndef MV_CHECK_WORDS_H
#define MV_CHECK_WORDS_H

#include "request/params_check.h"
#include "request/text_layout.h"

#include <cstddef>
#include <string>

namespace mv {

// What the user wrote, in backticks: text[0, n) through escape_excerpt.
std::string quoted(const char *p, std::size_t n);
std::string quoted(const std::string &s);

std::string num(long long v);
std::string num(double v);  // %.9g

// "1 value", "3 values".
std::string values(long long n);

// A value of the given type written as excerpt: "a string `"24"`", "the
// boolean `true`", "`null`", ...
std::string describe(JsonType type, const std::string &excerpt);

// Quotes of one text: text[begin, end), clamped to the text.
class Excerpts {
 public:
  Excerpts(const char *text, std::size_t len) : t_(text), n_(len) {}
  std::string of(std::size_t begin, std::size_t end) const;
  std::string rest_from(std::size_t begin) const { return of(begin, n_); }
  static std::string at_byte(std::size_t pos) { return " at byte " + num((long long)pos); }

 private:
  const char *t_;
  std::size_t n_;
};

// The problems of one text, at most kMaxTextProblems of them; the rest are
// counted.
class Problems {
 public:
  void add(std::string key, TextProblemKind kind, std::string message);
  TextCheck take() { return std::move(out_); }

 private:
  TextCheck out_;
};

}  // namespace mv

#endif  // MV_CHECK_WORDS_H
