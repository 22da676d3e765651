/* SPDX-License-Identifier: LGPL-3.0-or-later */
#ifndef MV_SAMPLER_H
#define MV_SAMPLER_H

#include <cstddef>

namespace mv {

// How the input is sampled through each triangle's map.
enum class Sampler { kNearest, kLinear, kCubic, kNohalo, kLohalo };

// The name of a sampler as the text spells it.
const char *sampler_name(Sampler s);

// The sampler the n bytes at name spell ("nearest", "linear", "cubic",
// "nohalo" or "lohalo"), into out; false, with out untouched, for any other.
bool sampler_named(const char *name, std::size_t n, Sampler &out);

}  // namespace mv

#endif  // MV_SAMPLER_H
