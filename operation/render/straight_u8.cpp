// SPDX-License-Identifier: LGPL-3.0-or-later
// straight_u8.cpp: the tables of a pair of formats, read from babl and
// checked against it once per process.
#include "render/straight_u8.h"

#include "render/premultiply.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace mv {

namespace {

constexpr long kProbePixels = 256 * 256;

// Every pair of a byte and an alpha byte on each colour channel: pixel
// a * 256 + v holds v, v + 85 and v + 170 (mod 256) under alpha a.
std::vector<uint8_t> probe_pixels() {
  std::vector<uint8_t> px(std::size_t(kProbePixels) * 4);
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) {
      uint8_t *p = &px[std::size_t(a * 256 + v) * 4];
      p[0] = uint8_t(v);
      p[1] = uint8_t(v + 85);
      p[2] = uint8_t(v + 170);
      p[3] = uint8_t(a);
    }
  return px;
}

bool four_u8_channels(const Babl *format) {
  if (babl_format_get_bytes_per_pixel(format) != 4 || babl_format_get_n_components(format) != 4)
    return false;
  const Babl *u8 = babl_type("u8");
  for (int i = 0; i < 4; ++i)
    if (babl_format_get_type(format, i) != u8) return false;
  return true;
}

bool same_floats(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::unique_ptr<StraightU8Tables> tables_from_babl(const Babl *input, const Babl *work) {
  if (!four_u8_channels(input) || babl_format_get_bytes_per_pixel(work) != 16) return nullptr;
  const Babl *fish = babl_fish(input, work);
  const std::vector<uint8_t> probe = probe_pixels();
  const std::size_t floats = std::size_t(kProbePixels) * 4;
  std::vector<float> many(floats), one(floats), ours(floats);
  babl_process(fish, probe.data(), many.data(), kProbePixels);
  for (long i = 0; i < kProbePixels; ++i)
    babl_process(fish, &probe[std::size_t(i) * 4], &one[std::size_t(i) * 4], 1);
  auto t = std::make_unique<StraightU8Tables>();
  for (int v = 0; v < 256; ++v) {
    // Opaque pixels hold the colours as they are, if full alpha is 1.
    t->colour[v] = many[std::size_t(255 * 256 + v) * 4];
    t->alpha[v] = many[std::size_t(v * 256) * 4 + 3];
    t->factor[v] = floored_alpha(t->alpha[v]);
  }
  if (t->alpha[255] != 1.0f) return nullptr;
  std::memcpy(straight_u8_bytes(ours.data(), std::size_t(kProbePixels)), probe.data(),
              probe.size());
  unpack_straight_u8(*t, ours.data(), std::size_t(kProbePixels));
  if (!same_floats(ours, many) || !same_floats(ours, one)) return nullptr;
  return t;
}

struct TablesOfPair {
  const Babl *input, *work;
  std::unique_ptr<StraightU8Tables> tables;  // null: babl's conversion is not of this kind
};

}  // namespace

const StraightU8Tables *straight_u8_tables(const Babl *input, const Babl *work) {
  if (!input || !work) return nullptr;
  // Formats live as long as the process, and so do their tables.
  static std::mutex mutex;
  static std::vector<TablesOfPair> pairs;
  std::lock_guard<std::mutex> lock(mutex);
  for (const TablesOfPair &p : pairs)
    if (p.input == input && p.work == work) return p.tables.get();
  pairs.push_back(TablesOfPair{input, work, tables_from_babl(input, work)});
  return pairs.back().tables.get();
}

}  // namespace mv
