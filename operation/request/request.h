/* SPDX-License-Identifier: LGPL-3.0-or-later */
// request.h: what one process call asks for, read from its parameter text
// in one place. The lattice cache, the vertex sources and the renderers see
// this, never the text: only the text's verts_flat span travels with it, as
// part of the cache key, read into positions when a lattice is built.
#ifndef MV_REQUEST_H
#define MV_REQUEST_H

#include "request/params_scan.h"

#include <cstdint>
#include <vector>

namespace mv {

struct Request {
  ScalarParams p{};
  std::vector<float> pins;  // x, y, dx, dy of each pin
  int32_t npins = 0;
  std::vector<float> mask, rot, scale;  // the values read
  int32_t ncw = 0, nrot = 0, nsc = 0;   // their counts
  bool has_token = false;
  Token token{};            // sanitised verts_token
  TextSpan verts_flat{nullptr, 0};  // its array in the text, unread
  Sampler sampler = Sampler::kNearest;  // how it is drawn; no part of the lattice
  int level = 0;
};

// Reads every key of text as the scanner's rules read it (see
// params_scan.h): cols, rows, pin_edge, rotate_on, orig_x, orig_y,
// orig_width and orig_height (absent extents from the default extent),
// point_pins and fold_free, then
// pins_flat, mask_flat, pin_rot, pin_scale, verts_token, sampler, and where
// verts_flat lies. text must outlive the request.
Request read_request(const char *text, int32_t default_width, int32_t default_height, int level);

// The inline positions of verts_flat, 2 * nverts values into out; false
// unless the array holds that many.
bool read_inline_positions(const Request &req, float *out);

}  // namespace mv

#endif  // MV_REQUEST_H
