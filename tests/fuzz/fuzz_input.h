/* SPDX-License-Identifier: LGPL-3.0-or-later */
// fuzz_input.h: turns a fuzzer's bytes into the values a driver needs.
//
// Reads go front to back; past the end every read yields zero bytes, so any
// input decodes to something. Floats favour the values that break arithmetic
// (NaN, infinities, signed zeros, extremes, denormals) but can be any bit
// pattern.
#ifndef MORVANE_TESTS_FUZZ_INPUT_H
#define MORVANE_TESTS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mvfuzz {

class ByteReader {
 public:
  ByteReader(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

  uint8_t u8() { return empty() ? 0 : data_[pos_++]; }

  uint32_t u32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(u8()) << (8 * k);
    return v;
  }

  // A value in [lo, hi] (hi - lo below 256).
  int32_t in_range(int32_t lo, int32_t hi) { return lo + int32_t(u8() % uint32_t(hi - lo + 1)); }

  float f32() {
    const uint8_t sel = u8();
    switch (sel % 4) {
      case 0: return special(sel / 4);
      case 1: {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      case 2: return float(int8_t(u8())) * 0.5f;
      default: {
        const uint16_t lo = u8();
        const uint16_t hi = u8();
        return float(int16_t(uint16_t(lo | hi << 8))) / 16.0f;
      }
    }
  }

  // The unread bytes; the reader is then at its end.
  const uint8_t *take_rest(std::size_t &n) {
    n = remaining();
    const uint8_t *p = data_ + (empty() ? size_ : pos_);
    pos_ = size_;
    return p;
  }

 private:
  static float special(unsigned k) {
    using L = std::numeric_limits<float>;
    const float table[] = {0.0f,        -0.0f,         1.0f,       -1.0f,      0.5f,
                           2.0f,        100.0f,        -100.0f,    0.03f,      1e-7f,
                           1e7f,        1e30f,         -1e30f,     L::max(),   -L::max(),
                           L::min(),    L::denorm_min(), L::infinity(), -L::infinity(),
                           L::quiet_NaN(), -L::quiet_NaN(), 2147483648.0f, -2147483648.0f,
                           16777217.0f, 0.999999f,     1.000001f,  3.14159265f, -7.25f};
    return table[k % (sizeof table / sizeof table[0])];
  }

  const uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Heap storage of exactly n elements (n may be 0: the sanitizer's malloc(0)
// is a live block of no bytes), so that any access past the end is reported.
template <class T>
struct Exact {
  explicit Exact(std::size_t n) : n(n), p(static_cast<T *>(std::malloc(n * sizeof(T)))) {}
  ~Exact() { std::free(p); }
  Exact(const Exact &) = delete;
  Exact &operator=(const Exact &) = delete;
  std::size_t n;
  T *p;
};

// The bytes of an input before its first NUL (all of them when it has
// none), as a NUL-terminated text in storage of exactly len + 1 bytes.
struct InputText {
  InputText(const uint8_t *data, std::size_t size)
      : nul(static_cast<const uint8_t *>(std::memchr(data, 0, size))),
        len(nul ? std::size_t(nul - data) : size), text(len + 1) {
    std::memcpy(text.p, data, len);
    text.p[len] = '\0';
  }
  const uint8_t *nul;  // the first NUL of the input, or null
  std::size_t len;
  Exact<char> text;
};

// Aborts with a message; libFuzzer then saves the input as a crash.
[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "fuzz invariant violated: %s\n", what);
  std::abort();
}

}  // namespace mvfuzz

#define MVFUZZ_CHECK(cond) \
  do {                     \
    if (!(cond)) ::mvfuzz::fail(#cond); \
  } while (0)

#endif  // MORVANE_TESTS_FUZZ_INPUT_H
