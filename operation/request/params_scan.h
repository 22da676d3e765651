/* SPDX-License-Identifier: LGPL-3.0-or-later */
// params_scan.h: the scanner of the operation's parameter text.
//
// The text is looked up by plain substring search ("key" then the next colon
// anywhere behind it) and values are read with strtod/strtol rules in the C
// locale. It is never parsed as JSON; odd text gives defaults, short arrays or
// no token, never an error.
#ifndef MV_PARAMS_SCAN_H
#define MV_PARAMS_SCAN_H

#include "common/sampler.h"

#include <cstddef>
#include <cstdint>

namespace mv {

// Largest accepted cols and rows; larger values are clamped to it. Keeps
// (cols + 1) * (rows + 1) and every array size in int32 and the solver's band
// matrices (16 * nverts * (cols + 3) bytes) near 270 MB at most.
constexpr int32_t kMaxCellsPerSide = 256;

// Capacities of the per-request arrays.
constexpr int32_t kPinsCapacity = 1024;   // 256 pins of x, y, dx, dy
constexpr int32_t kMaskCapacity = 4096;
constexpr int32_t kRotCapacity = 256;
constexpr int32_t kScaleCapacity = 256;

// Longest token taken from verts_token, and a buffer that holds it.
constexpr int kTokenMax = 95;
using Token = char[kTokenMax + 1];

// Position just behind the colon that follows the first "key" in text, or
// null when the key (or a colon behind it) is absent.
const char *find_key(const char *text, const char *key);

// Reads the array behind key into out (at most capacity values, float32) and
// returns how many were stored.
int32_t json_floats(const char *text, const char *key, float *out,
                    int32_t capacity);

// The same reading from the array's '[' on (bracket points at it).
int32_t json_floats_at(const char *bracket, float *out, int32_t capacity);

// Integer behind key in base 10, saturated to int32; fallback when absent.
int32_t json_int(const char *text, const char *key, int32_t fallback);

// The quoted run behind key: after the key's colon, everything up to the
// first double quote is skipped; the run is what follows it up to the next
// double quote or the end of the text. Returns its start (and length in len),
// or null when the key, a colon or an opening quote is missing.
const char *json_quoted_run(const char *text, const char *key, std::size_t &len);

// The token of the n characters at p: cut to kTokenMax, every character
// outside letters, digits, '_' and '-' replaced by '_'. False when n is 0.
bool sanitise_token(const char *p, std::size_t n, Token out);

// Sanitised verts_token (its quoted run through sanitise_token); false when
// none.
bool json_token(const char *text, Token out);

// The "sampler" key, read like verts_token but not sanitised: "nearest",
// "linear", "cubic", "nohalo" or "lohalo". Absent, empty or any other name
// gives nearest; known reports whether the name was one of these (or absent).
Sampler json_sampler(const char *text, bool *known = nullptr);

// The integer keys of one request, after their clamps.
struct ScalarParams {
  int32_t cols, rows, nverts;
  int32_t pin_edge, rotate_on;  // 0 or 1
  int32_t orig_x, orig_y;       // the lattice rectangle's origin, level 0
  int32_t orig_width, orig_height;
  int32_t point_pins, fold_free;  // 0 or 1
};

// Reads cols, rows, pin_edge, rotate_on, orig_x, orig_y, orig_width,
// orig_height, point_pins and fold_free, in that order. default_width and default_height are the
// extent from 0 that a lattice at the origin would cover; an absent
// orig_width (orig_height) is what remains of it right of orig_x (below
// orig_y), never less than 0.
ScalarParams scan_scalars(const char *text, int32_t default_width,
                          int32_t default_height);

// The part of text that the scanner can read for an array key: from the
// first '[' behind the key's colon up to the first ']' behind it, or to the
// end of the text. Its bytes (and the capacity) determine what json_floats
// stores for the key. Null and 0 when the key, its colon or the '[' is
// absent.
struct TextSpan {
  const char *begin;
  std::size_t size;
};
TextSpan array_span(const char *text, const char *key);

}  // namespace mv

#endif  // MV_PARAMS_SCAN_H
