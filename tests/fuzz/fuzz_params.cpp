// SPDX-License-Identifier: LGPL-3.0-or-later
// fuzz_params.cpp: the parameter text scanner on arbitrary bytes.
//
// The text is every byte up to the first NUL, copied into a heap block of
// exactly its length plus the terminator. The bytes after the first NUL (up
// to the next one) name an extra key for find_key and json_int. Every key of
// a request is read into buffers of exactly its capacity; each array is also
// read with a small capacity picked by the first byte (-2 to 17), and with a
// capacity larger than any possible count, which gives an oracle: a read with
// capacity k must return the first min(n, k) values of the unbounded read.
#include "fuzz_input.h"
#include "request/params_scan.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using mvfuzz::Exact;

struct ArrayKey {
  const char *key;
  int32_t capacity;
};

bool same_bits(const float *a, const float *b, int32_t n) {
  return n <= 0 || std::memcmp(a, b, std::size_t(n) * sizeof(float)) == 0;
}

// Reads key with capacity into an exactly sized buffer and checks the result
// against the unbounded read `full` (n_full values).
void check_capacity(const char *text, const char *key, int32_t capacity, const float *full,
                    int32_t n_full) {
  Exact<float> out(std::size_t(std::max(capacity, 0)));
  const int32_t n = mv::json_floats(text, key, out.p, capacity);
  MVFUZZ_CHECK(n == std::min(n_full, std::max(capacity, 0)));
  MVFUZZ_CHECK(same_bits(out.p, full, n));
}

void check_array(const char *text, std::size_t len, const char *key, int32_t capacity,
                 int32_t small_capacity) {
  const auto unbounded = int32_t(len + 1);  // every value takes at least one byte
  Exact<float> full{std::size_t(unbounded)};
  const int32_t n_full = mv::json_floats(text, key, full.p, unbounded);
  MVFUZZ_CHECK(n_full >= 0 && n_full <= int32_t(len));
  check_capacity(text, key, capacity, full.p, n_full);
  check_capacity(text, key, small_capacity, full.p, n_full);
}

void check_scalars(const char *text) {
  const mv::ScalarParams p = mv::scan_scalars(text, 640, 480);
  MVFUZZ_CHECK(p.cols >= 1 && p.cols <= mv::kMaxCellsPerSide);
  MVFUZZ_CHECK(p.rows >= 1 && p.rows <= mv::kMaxCellsPerSide);
  MVFUZZ_CHECK(p.nverts == (p.cols + 1) * (p.rows + 1));
  MVFUZZ_CHECK(p.pin_edge == 0 || p.pin_edge == 1);
  MVFUZZ_CHECK(p.rotate_on == 0 || p.rotate_on == 1);
}

void check_token(const char *text) {
  Exact<char> token(sizeof(mv::Token));
  if (!mv::json_token(text, token.p)) return;
  const std::size_t n = strnlen(token.p, sizeof(mv::Token));
  MVFUZZ_CHECK(n >= 1 && n <= std::size_t(mv::kTokenMax));
  for (std::size_t i = 0; i < n; ++i) {
    const char c = token.p[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    MVFUZZ_CHECK(ok);
  }
}

// find_key must point just behind a colon inside the text, or be null.
void check_find_key(const char *text, std::size_t len, const char *key) {
  const char *at = mv::find_key(text, key);
  if (!at) return;
  MVFUZZ_CHECK(at > text && at <= text + len);
  MVFUZZ_CHECK(at[-1] == ':');
  (void)mv::json_int(text, key, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const mvfuzz::InputText input(data, size);
  const uint8_t *nul = input.nul;
  const std::size_t len = input.len;
  const Exact<char> &text = input.text;

  std::string extra_key;
  if (nul) {
    const auto *key = reinterpret_cast<const char *>(nul + 1);
    extra_key.assign(key, strnlen(key, size - len - 1));
  }
  const int32_t small_capacity = size ? int32_t(data[0] % 20) - 2 : 0;

  check_scalars(text.p);
  const ArrayKey keys[] = {{"pins_flat", mv::kPinsCapacity},
                           {"mask_flat", mv::kMaskCapacity},
                           {"pin_rot", mv::kRotCapacity},
                           {"pin_scale", mv::kScaleCapacity}};
  for (const ArrayKey &k : keys) check_array(text.p, len, k.key, k.capacity, small_capacity);
  check_token(text.p);
  const mv::ScalarParams p = mv::scan_scalars(text.p, 640, 480);
  check_array(text.p, len, "verts_flat", 2 * p.nverts, small_capacity);
  for (const char *k :
       {"cols", "rows", "pin_edge", "rotate_on", "orig_x", "orig_y", "orig_width", "orig_height"})
    check_find_key(text.p, len, k);
  check_find_key(text.p, len, extra_key.c_str());
  return 0;
}
