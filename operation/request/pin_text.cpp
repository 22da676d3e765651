// SPDX-License-Identifier: LGPL-3.0-or-later
// pin_text.cpp: mv_read_pin_text, a text's settings and pins for a host,
// read by the request reader the operation itself renders with.
#include <new>

#include "morvane.h"
#include "request/request.h"

namespace {

void fill_pin_text(const mv::Request &req, mv_pin_text &out) {
  const mv::ScalarParams &p = req.p;
  out.cols = p.cols;
  out.rows = p.rows;
  out.pin_edge = p.pin_edge;
  out.orig_x = p.orig_x;
  out.orig_y = p.orig_y;
  out.orig_width = p.orig_width;
  out.orig_height = p.orig_height;
  out.sampler = static_cast<int32_t>(req.sampler);
  out.has_positions = req.has_token || req.verts_flat.begin != nullptr;
  out.mask_cells = req.ncw;
  out.point_pins = p.point_pins;
  out.fold_free = p.fold_free;
  out.npins = req.npins < MV_PIN_TEXT_MAX_PINS ? req.npins : MV_PIN_TEXT_MAX_PINS;
  for (int32_t j = 0; j < out.npins; ++j) {
    const float *pin = req.pins.data() + 4 * std::size_t(j);
    auto &o = out.pins[j];
    o.x = pin[0];
    o.y = pin[1];
    o.dx = pin[2];
    o.dy = pin[3];
    // As the solve adds them (lattice_sources.cpp): a turn and a scale
    // only with rotate_on and only where the arrays reach.
    o.rot = (p.rotate_on && j < req.nrot) ? req.rot[std::size_t(j)] : 0.0f;
    o.scale = (p.rotate_on && j < req.nsc) ? req.scale[std::size_t(j)] : 1.0f;
  }
}

}  // namespace

extern "C" MV_API int32_t mv_read_pin_text(const char *text, int32_t default_width,
                                           int32_t default_height, mv_pin_text *out) {
  if (!text || !out) return -1;
  try {
    const mv::Request req = mv::read_request(text, default_width, default_height, 0);
    bool known = true;
    mv::json_sampler(text, &known);
    fill_pin_text(req, *out);
    out->sampler_known = known;
    return out->npins;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
