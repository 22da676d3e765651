// SPDX-License-Identifier: LGPL-3.0-or-later
// work_format.cpp: choosing the format a request is rendered in.
#include "render/work_format.h"

#include <cstring>
#include <string>

namespace mv {

namespace {

// Colour models the renderer copies exactly, and the model with alpha that
// an input of each model is rendered in.
constexpr struct {
  const char *model;
  const char *with_alpha;
} kModels[] = {
    {"RGBA", "RGBA"},
    {"R'G'B'A", "R'G'B'A"},
    {"R~G~B~A", "R~G~B~A"},
    {"RaGaBaA", "RaGaBaA"},
    {"R'aG'aB'aA", "R'aG'aB'aA"},
    {"R~aG~aB~aA", "R~aG~aB~aA"},
    {"YA", "YA"},
    {"Y'A", "Y'A"},
    {"Y~A", "Y~A"},
    {"YaA", "YaA"},
    {"Y'aA", "Y'aA"},
    {"Y~aA", "Y~aA"},
    {"RGB", "RGBA"},
    {"R'G'B'", "R'G'B'A"},
    {"R~G~B~", "R~G~B~A"},
    {"Y", "YA"},
    {"Y'", "Y'A"},
    {"Y~", "Y~A"},
};

constexpr const char *kTypes[] = {"u8", "u16", "half", "float"};

// "model type" of a format whose model and type nearest sampling copies
// exactly, with the model's alpha added; empty for any other.
std::string copyable_encoding(const Babl *format) {
  const char *encoding = babl_format_get_encoding(format);
  if (!encoding) return {};
  const char *space = std::strrchr(encoding, ' ');
  if (!space) return {};
  const std::string model(encoding, std::size_t(space - encoding));
  const char *type = space + 1;
  bool type_ok = false;
  for (const char *t : kTypes) type_ok = type_ok || std::strcmp(type, t) == 0;
  if (!type_ok) return {};
  for (const auto &m : kModels)
    if (model == m.model) return std::string(m.with_alpha) + " " + type;
  return {};
}

}  // namespace

const Babl *work_format(const Babl *input, const Babl *space, Sampler sampler) {
  if (sampler == Sampler::kLinear || sampler == Sampler::kCubic) {
    if (is_straight_float(input)) return babl_format_with_space("RGBA float", space);
    return babl_format_with_space("RaGaBaA float", space);
  }
  if (sampler != Sampler::kNearest) return babl_format_with_space("RaGaBaA float", space);
  const std::string encoding = input ? copyable_encoding(input) : std::string();
  if (encoding.empty()) return babl_format_with_space("RGBA float", space);
  return babl_format_with_space(encoding.c_str(), space);
}

bool is_straight_float(const Babl *format) {
  const char *encoding = format ? babl_format_get_encoding(format) : nullptr;
  return encoding && std::strcmp(encoding, "RGBA float") == 0;
}

bool is_premultiplied_float(const Babl *format) {
  const char *encoding = format ? babl_format_get_encoding(format) : nullptr;
  return encoding && std::strcmp(encoding, "RaGaBaA float") == 0;
}

}  // namespace mv
