// SPDX-License-Identifier: LGPL-3.0-or-later
// lattice_key.cpp: serialises what determines a lattice.
#include "cache/lattice_key.h"

#include <cstring>

namespace mv {

namespace {

void put_i32(std::string &out, int32_t v) {
  out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Count and bits of n values: equal bits read equally, so an equal key
// means an equal lattice (NaNs and signed zeros included).
void put_floats(std::string &out, const float *v, int32_t n) {
  if (n < 0) n = 0;
  put_i32(out, n);
  if (n > 0) out.append(reinterpret_cast<const char *>(v), std::size_t(n) * sizeof(float));
}

}  // namespace

// The build reads exactly these (lattice_sources.cpp): the scalars, the
// token (the vertex file is read when an entry is built, not compared), the
// first 4 * npins pin values, the rotations and scales read, the mask read
// (used only when its count fits), and verts_flat, which is read from its
// span with capacity 2 * nverts.
LatticeKey lattice_key(const Request &req) {
  const ScalarParams &p = req.p;
  LatticeKey key;
  std::string &k = key.fixed;
  for (const int32_t v : {p.cols, p.rows, p.nverts, p.pin_edge, p.rotate_on, p.orig_x, p.orig_y,
                          p.orig_width, p.orig_height, p.point_pins, p.fold_free})
    put_i32(k, v);
  if (req.has_token) {
    const std::size_t n = std::strlen(req.token);
    put_i32(k, int32_t(n));
    k.append(req.token, n);
  } else {
    put_i32(k, -1);
  }
  put_floats(k, req.pins.data(), 4 * req.npins);
  put_floats(k, req.rot.data(), req.nrot);
  put_floats(k, req.scale.data(), req.nsc);
  put_floats(k, req.mask.data(), req.ncw);
  const TextSpan &span = req.verts_flat;
  // A present span starts with '[', so it never equals the empty one.
  key.verts_span = std::string_view(span.begin ? span.begin : "", span.size);
  return key;
}

}  // namespace mv
