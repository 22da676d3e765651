// SPDX-License-Identifier: LGPL-3.0-or-later
// params_scan.cpp: key lookup and value conversion for the parameter text.
#include "request/params_scan.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

namespace mv {

const char *find_key(const char *text, const char *key) {
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
  const char *at = std::strstr(text, pattern);
  if (!at) return nullptr;
  const char *colon = std::strchr(at + std::strlen(pattern), ':');
  return colon ? colon + 1 : nullptr;
}

int32_t json_floats(const char *text, const char *key, float *out,
                    int32_t capacity) {
  const char *p = find_key(text, key);
  if (!p) return 0;
  p = std::strchr(p, '[');
  return p ? json_floats_at(p, out, capacity) : 0;
}

int32_t json_floats_at(const char *bracket, float *out, int32_t capacity) {
  if (capacity <= 0) return 0;
  const char *p = bracket + 1;
  int32_t count = 0;
  for (;;) {
    char *end = nullptr;
    // g_ascii_strtod is strtod in the C locale: '.' whatever the process uses.
    const double value = g_ascii_strtod(p, &end);
    if (end == p) return count;
    out[count++] = static_cast<float>(value);
    p = end + std::strcspn(end, ",]");
    if (*p != ',') return count;
    ++p;
    if (count >= capacity) return count;
  }
}

int32_t json_int(const char *text, const char *key, int32_t fallback) {
  const char *p = find_key(text, key);
  if (!p) return fallback;
  const gint64 v = g_ascii_strtoll(p, nullptr, 10);
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

const char *json_quoted_run(const char *text, const char *key, std::size_t &len) {
  len = 0;
  const char *p = find_key(text, key);
  if (!p) return nullptr;
  p = std::strchr(p, '"');
  if (!p) return nullptr;
  ++p;
  len = std::strcspn(p, "\"");
  return p;
}

bool sanitise_token(const char *p, std::size_t n, Token out) {
  if (n > std::size_t(kTokenMax)) n = kTokenMax;
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    out[i] = (g_ascii_isalnum(c) || c == '_' || c == '-') ? c : '_';
  }
  out[n] = '\0';
  return true;
}

bool json_token(const char *text, Token out) {
  std::size_t n = 0;
  const char *p = json_quoted_run(text, "verts_token", n);
  return p && sanitise_token(p, n, out);
}

Sampler json_sampler(const char *text, bool *known) {
  std::size_t n = 0;
  const char *p = json_quoted_run(text, "sampler", n);
  if (known) *known = true;
  Sampler s = Sampler::kNearest;
  if (!p || sampler_named(p, n, s)) return s;
  if (known) *known = false;
  return Sampler::kNearest;
}

namespace {

int32_t clamp_cells(int32_t v) {
  if (v < 1) return 1;
  if (v > kMaxCellsPerSide) return kMaxCellsPerSide;
  return v;
}

// extent - origin, in 0 .. INT32_MAX.
int32_t remaining_extent(int32_t extent, int32_t origin) {
  const int64_t r = int64_t(extent) - int64_t(origin);
  if (r < 0) return 0;
  if (r > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

ScalarParams scan_scalars(const char *text, int32_t default_width,
                          int32_t default_height) {
  ScalarParams s;
  s.cols = clamp_cells(json_int(text, "cols", 15));
  s.rows = clamp_cells(json_int(text, "rows", 15));
  s.pin_edge = json_int(text, "pin_edge", 0) != 0 ? 1 : 0;
  s.rotate_on = json_int(text, "rotate_on", 1) != 0 ? 1 : 0;
  s.orig_x = json_int(text, "orig_x", 0);
  s.orig_y = json_int(text, "orig_y", 0);
  s.orig_width = json_int(text, "orig_width", remaining_extent(default_width, s.orig_x));
  s.orig_height = json_int(text, "orig_height", remaining_extent(default_height, s.orig_y));
  s.point_pins = json_int(text, "point_pins", 0) != 0 ? 1 : 0;
  s.fold_free = json_int(text, "fold_free", 0) != 0 ? 1 : 0;
  s.nverts = (s.cols + 1) * (s.rows + 1);
  return s;
}

// json_floats begins behind that '[' and stops at the first ']' at the
// latest: g_ascii_strtod never takes a ']' into a number (it reads signs,
// digits, '.', exponents, hexadecimal digits, "inf", "infinity", "nan" and
// "nan(" letters, digits and '_' ")"), and the skip behind a number stops at
// the next ',' or ']'. A ']' and the text's end both end the array alike.
// So every byte it looks at lies in the span, and equal spans read equal
// values.
TextSpan array_span(const char *text, const char *key) {
  const char *p = find_key(text, key);
  if (!p) return TextSpan{nullptr, 0};
  p = std::strchr(p, '[');
  if (!p) return TextSpan{nullptr, 0};
  const char *end = std::strchr(p, ']');
  const std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
  return TextSpan{p, n};
}

}  // namespace mv
