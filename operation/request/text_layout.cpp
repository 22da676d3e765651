// SPDX-License-Identifier: LGPL-3.0-or-later
// text_layout.cpp: the strict JSON reading behind the parameter text check:
// RapidJSON's Reader with a handler that keeps the root object's layout.
#include "request/text_layout.h"

#include "request/json_refusal.h"

#include "request/rapidjson.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace mv {

namespace {

// Iterative, so that nesting costs heap and no stack; validating UTF-8;
// numbers handed over as written, since the check converts them as the
// scanner does. Without kParseStopWhenDoneFlag, text after the root value is
// refused.
constexpr unsigned kReadFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag;

// The reader's input: text[begin, len), with Tell() counting from the
// text's first byte, and NUL at the end (the reader's end of input).
class TextStream {
 public:
  using Ch = char;
  TextStream(const char *text, std::size_t begin, std::size_t len)
      : text_(text), p_(text + begin), end_(text + len) {}
  Ch Peek() const { return p_ < end_ ? *p_ : '\0'; }
  Ch Take() { return p_ < end_ ? *p_++ : '\0'; }
  std::size_t Tell() const { return std::size_t(p_ - text_); }
  // The reader writes only when it parses in place, which it does not here.
  Ch *PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch *) { return 0; }

 private:
  const char *text_;
  const char *p_;
  const char *end_;
};

struct Frame {
  bool object;
  // Names given in this object, as JSON decodes them, with where each is
  // written (from its opening quote to behind its closing one).
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> names;
};

// Receives the reader's events. The reader tells where a value ends (the
// stream's position at the event); where it starts follows from the JSON
// grammar: a number's length, a literal's, a string's opening quote.
class LayoutHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LayoutHandler> {
 public:
  LayoutHandler(const char *text, std::size_t len, const TextStream &is, JsonLayout &out)
      : t_(text), n_(len), is_(is), out_(out) {}

  bool Null() { return scalar(JsonType::Null, 4); }
  bool Bool(bool b) { return scalar(b ? JsonType::True : JsonType::False, b ? 4 : 5); }
  bool RawNumber(const char *, rapidjson::SizeType len, bool) { return scalar(JsonType::Number, len); }

  bool String(const char *s, rapidjson::SizeType len, bool) {
    const std::size_t end = is_.Tell();
    const std::size_t begin = opening_quote_before(t_, end - 1);
    if (holds_lone_surrogate(s, len)) return fail_lone_surrogate(begin, end);
    start(JsonType::String, begin, end);
    if (at_member_value()) out_.members.back().text.assign(s, len);
    finish(end);
    return true;
  }

  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char *s, rapidjson::SizeType len, bool) {
    const std::size_t end = is_.Tell();
    const std::size_t begin = opening_quote_before(t_, end - 1);
    if (holds_lone_surrogate(s, len)) return fail_lone_surrogate(begin, end);
    std::string name(s, len);
    const auto [it, fresh] = frames_.back().names.emplace(name, std::make_pair(begin, end));
    if (!fresh) {
      out_.earlier_pos = it->second.first;
      out_.same_spelling = written(it->second) == written({begin, end});
      return fail(JsonFault::DuplicateKey, begin, end);
    }
    if (frames_.size() == 1 && out_.root_type == JsonType::Object) {
      RootMember m;
      m.key_begin = begin + 1;
      m.key_end = end - 1;
      m.name = std::move(name);
      out_.members.push_back(std::move(m));
    }
    return true;
  }

  // The root member whose value holds pos: the last one read, if pos lies
  // behind its colon and not behind its value.
  int member_holding(std::size_t pos) const {
    if (out_.root_type != JsonType::Object || out_.members.empty()) return -1;
    const RootMember &m = out_.members.back();
    std::size_t colon = m.key_end + 1;
    while (colon < n_ && is_json_space(t_[colon])) ++colon;
    if (colon >= n_ || t_[colon] != ':' || pos <= colon) return -1;
    if (m.value_end != 0 && pos >= m.value_end) return -1;
    return int(out_.members.size()) - 1;
  }

 private:
  std::string_view written(std::pair<std::size_t, std::size_t> at) const {
    return {t_ + at.first, at.second - at.first};
  }

  bool at_member_value() const { return frames_.size() == 1 && out_.root_type == JsonType::Object; }

  bool scalar(JsonType type, std::size_t length) {
    const std::size_t end = is_.Tell();
    start(type, end - length, end);
    finish(end);
    return true;
  }

  bool open(bool object) {
    const std::size_t begin = is_.Tell();  // the bracket
    start(object ? JsonType::Object : JsonType::Array, begin, begin + 1);
    if (frames_.size() >= kMaxJsonDepth) return fail(JsonFault::TooDeep, begin, begin + 1);
    frames_.push_back(Frame{object, {}});
    return true;
  }

  bool close() {
    const std::size_t end = is_.Tell() + 1;  // behind the bracket
    frames_.pop_back();
    finish(end);
    return true;
  }

  // A value starts at begin; a scalar's token or a container's bracket ends
  // at token_end.
  void start(JsonType type, std::size_t begin, std::size_t token_end) {
    if (frames_.empty()) {
      out_.root_type = type;
      return;
    }
    if (out_.root_type != JsonType::Object) return;
    if (frames_.size() == 1) {
      RootMember &m = out_.members.back();
      m.type = type;
      m.value_begin = begin;
      m.value_pos = begin;
      while (m.value_pos > 0 && is_json_space(t_[m.value_pos - 1])) --m.value_pos;
    } else if (frames_.size() == 2 && !frames_[1].object) {
      note_element(out_.members.back(), type, begin, token_end);
    }
  }

  void finish(std::size_t end) {
    if (at_member_value()) out_.members.back().value_end = end;
  }

  static void note_element(RootMember &m, JsonType type, std::size_t begin, std::size_t end) {
    const bool leading = m.leading_numbers == m.elements;
    ++m.elements;
    if (!leading) return;
    if (type == JsonType::Number) {
      ++m.leading_numbers;
      if (m.number_begin.size() < kMaxRecordedNumbers) m.number_begin.push_back(begin);
      return;
    }
    m.other_type = type;
    m.other_begin = begin;
    m.other_end = end;
  }

  // The reader refuses a high surrogate escape without a low one behind
  // it, but passes a low one alone, as the three bytes that would encode
  // it. The text itself holds no such bytes (its UTF-8 is validated), so in
  // a decoded string they come from an escape \uDC00 to \uDFFF.
  static bool holds_lone_surrogate(const char *s, std::size_t len) {
    for (const char *p = static_cast<const char *>(std::memchr(s, '\xED', len)); p;
         p = static_cast<const char *>(std::memchr(p + 1, '\xED', len - std::size_t(p + 1 - s)))) {
      if (p + 1 < s + len && static_cast<unsigned char>(p[1]) >= 0xA0) return true;
    }
    return false;
  }

  // The first escape of a lone low surrogate in the string text[begin, end).
  bool fail_lone_surrogate(std::size_t begin, std::size_t end) {
    std::size_t p = begin + 1;
    while (p + 6 <= end) {
      if (t_[p] != '\\') {
        ++p;
        continue;
      }
      if (t_[p + 1] != 'u') {
        p += 2;
        continue;
      }
      const unsigned long unit = std::strtoul(std::string(t_ + p + 2, 4).c_str(), nullptr, 16);
      if (unit >= 0xDC00 && unit <= 0xDFFF) break;
      p += unit >= 0xD800 && unit <= 0xDBFF ? 12 : 6;  // a pair is read whole
    }
    return fail(JsonFault::LoneSurrogate, p, std::min(p + 6, end));
  }

  bool fail(JsonFault fault, std::size_t begin, std::size_t end) {
    out_.fault = fault;
    out_.fault_pos = begin;
    out_.fault_end = end;
    return false;
  }

  const char *t_;
  std::size_t n_;
  const TextStream &is_;
  JsonLayout &out_;
  std::vector<Frame> frames_;
};

bool has_byte_order_mark(const char *text, std::size_t len) {
  return len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0;
}

}  // namespace

JsonLayout read_text_layout(const char *text, std::size_t len) {
  JsonLayout out;
  std::size_t begin = has_byte_order_mark(text, len) ? 3 : 0;
  while (begin < len && is_json_space(text[begin])) ++begin;
  if (begin == len) {
    out.blank = true;
    return out;
  }
  TextStream is(text, begin, len);
  LayoutHandler handler(text, len, is, out);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kReadFlags>(is, handler);
  if (!result.IsError()) return out;
  // On its own faults the handler stopped the reader and said why.
  Refusal r{out.fault, out.fault_pos, out.fault_end};
  if (result.Code() != rapidjson::kParseErrorTermination)
    r = name_refusal(text, len, result.Code(), result.Offset());
  const bool not_utf8 = find_bad_utf8(text, len, r);
  out.fault = r.fault;
  out.fault_pos = r.pos;
  out.fault_end = r.end < r.pos ? r.pos : r.end;
  out.fault_member = not_utf8 ? -1 : handler.member_holding(out.fault_pos);
  return out;
}

}  // namespace mv
