// SPDX-License-Identifier: LGPL-3.0-or-later
// request.cpp: a process call's text read into a request.
#include "request/request.h"

namespace mv {

namespace {

// The values of an array key, read with the key's capacity.
std::vector<float> read_floats(const char *text, const char *key, int32_t capacity,
                               int32_t &count) {
  // The count is known only after reading, so the buffer starts at full capacity and is then cut
  // to what was stored.
  std::vector<float> values(static_cast<std::size_t>(capacity));
  count = json_floats(text, key, values.data(), capacity);
  values.resize(std::size_t(count));
  return values;
}

}  // namespace

Request read_request(const char *text, int32_t default_width, int32_t default_height, int level) {
  Request req;
  req.p = scan_scalars(text, default_width, default_height);
  int32_t pin_values = 0;
  req.pins = read_floats(text, "pins_flat", kPinsCapacity, pin_values);
  // Only whole pins count: 10 values give 2 pins, and the last two values stay in pins unused.
  req.npins = pin_values / 4;
  req.mask = read_floats(text, "mask_flat", kMaskCapacity, req.ncw);
  req.rot = read_floats(text, "pin_rot", kRotCapacity, req.nrot);
  req.scale = read_floats(text, "pin_scale", kScaleCapacity, req.nsc);
  req.has_token = json_token(text, req.token);
  req.verts_flat = array_span(text, "verts_flat");
  req.sampler = json_sampler(text);
  req.level = level;
  return req;
}

bool read_inline_positions(const Request &req, float *out) {
  if (!req.verts_flat.begin) return false;
  const int32_t want = 2 * req.p.nverts;
  // Reading stops at want values, so a longer array passes with its surplus ignored. A shorter one
  // returns false, possibly with out partly written.
  return json_floats_at(req.verts_flat.begin, out, want) == want;
}

}  // namespace mv
