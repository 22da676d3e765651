/* SPDX-License-Identifier: LGPL-3.0-or-later */
// lattice_key.h: the key of the lattice cache, formed from what determines
// a request's level-0 lattice and nothing else.
//
// In: cols, rows, pin_edge, rotate_on, orig_x, orig_y, orig_width,
// orig_height, point_pins and fold_free as the scanner returns them (after clamps and defaults, so the
// effective extent), the vertex count, the sanitised verts_token, the values
// read for pins_flat (its whole pins), pin_rot, pin_scale and mask_flat (count
// and bits), and the text span of verts_flat. Not in: the level, keys that
// only change how a lattice is rendered (such as "sampler"), unknown keys,
// white space outside the verts_flat array, the order of the keys.
#ifndef MV_LATTICE_KEY_H
#define MV_LATTICE_KEY_H

#include "lattice/lattice_sources.h"

#include <string>
#include <string_view>

namespace mv {

struct LatticeKey {
  // Serialised scalars, token and float arrays (a few kilobytes at most).
  std::string fixed;
  // The request's verts_flat span (array_span), a view into its text: it can
  // be long, and is parsed only when an entry is built.
  std::string_view verts_span;
};

// Whether a key's parts are fixed and verts_span: one lattice.
inline bool same_lattice(const LatticeKey &key, std::string_view fixed,
                         std::string_view verts_span) {
  return key.fixed == fixed && key.verts_span == verts_span;
}

LatticeKey lattice_key(const Request &req);

}  // namespace mv

#endif  // MV_LATTICE_KEY_H
