// SPDX-License-Identifier: LGPL-3.0-or-later
// The samplers' names as the text spells them.

#include "common/sampler.h"

#include <cstring>

namespace mv {

namespace {

// One table serves both directions, by linear search, so parsing and printing agree on each
// spelling.
constexpr struct {
  Sampler sampler;
  const char *name;
} kSamplerNames[] = {
    {Sampler::kNearest, "nearest"}, {Sampler::kLinear, "linear"}, {Sampler::kCubic, "cubic"},
    {Sampler::kNohalo, "nohalo"},   {Sampler::kLohalo, "lohalo"},
};

}  // namespace

bool sampler_named(const char *name, std::size_t n, Sampler &out) {
  // The length must match first, since name need not end in a null: "line" with n = 4 fails
  // against "linear" (6).
  for (const auto &entry : kSamplerNames)
    if (std::strlen(entry.name) == n && std::strncmp(name, entry.name, n) == 0) {
      out = entry.sampler;
      return true;
    }
  return false;
}

const char *sampler_name(Sampler s) {
  for (const auto &entry : kSamplerNames)
    if (entry.sampler == s) return entry.name;
  // Reached only for a value without a table row.
  return "nearest";
}

}  // namespace mv
