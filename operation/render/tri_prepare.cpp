// SPDX-License-Identifier: LGPL-3.0-or-later
// tri_prepare.cpp: triangles prepared once per lattice, indexed by rows,
// listed per band.
#include "render/tri_prepare.h"

#include <cmath>

namespace mv {

namespace {

float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }
float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }

// Rows per bucket of the row index; a triangle taller than kMaxSpan buckets,
// or a lattice spread over more than kMaxBuckets, is listed for every band.
constexpr int64_t kBucketRows = 64;
constexpr int64_t kMaxSpan = 64;
constexpr int64_t kMaxBuckets = 1 << 16;

// The rows of a triangle's pixel box, as tri_clip_to_band takes them.
void box_rows(const float (&Y)[3], double &top, double &bottom) {
  top = std::floor(std::fmin(std::fmin(double(Y[1]), double(Y[2])), double(Y[0])));
  bottom = std::ceil(std::fmax(std::fmax(double(Y[1]), double(Y[2])), double(Y[0])));
}

int64_t bucket_of(double row) { return int64_t(std::floor(row / double(kBucketRows))); }

}  // namespace

PreparedTri PreparedLattice::prepared(const Kept &k) {
  PreparedTri p;
  for (int i = 0; i < 3; ++i) {
    p.t.X[i] = k.X[i];
    p.t.Y[i] = k.Y[i];
  }
  cell_source_corners(k.xc, k.xc1, k.yr, k.yr1, k.second, p.t);
  const TriCorners &t = p.t;
  p.verdict = tri_map(t, 0, p.m);
  p.umin = min3(t.U[0], t.U[1], t.U[2]);
  p.umax = max3(t.U[0], t.U[1], t.U[2]);
  p.vmin = min3(t.V[0], t.V[1], t.V[2]);
  p.vmax = max3(t.V[0], t.V[1], t.V[2]);
  return p;
}

PreparedLattice::PreparedLattice(const LatticeView &lattice) {
  tris_.reserve(std::size_t(2 * int64_t(lattice.cols) * lattice.rows));
  // The pixel-size guard sits between the area test and the map tests; a
  // size of 0 never trips it, and band_triangles applies it per request.
  for_each_triangle(lattice, [&](const TriCorners &t, float xc, float xc1, float yr, float yr1,
                                 bool second) {
    TriMap m;
    tris_.push_back(Kept{{t.X[0], t.X[1], t.X[2]}, {t.Y[0], t.Y[1], t.Y[2]}, xc, xc1, yr, yr1,
                         second, uint8_t(tri_map(t, 0, m))});
  });
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  std::vector<int32_t> indexed;
  for (std::size_t k = 0; k < tris_.size(); ++k) {
    const Kept &p = tris_[k];
    if (p.verdict_of() != TriVerdict::kDraw) {
      refused_.add(p.verdict_of());
      continue;
    }
    ++mapped_;
    double top, bottom;
    box_rows(p.Y, top, bottom);
    const bool usable = std::fabs(top) < 1e15 && std::fabs(bottom) < 1e15;
    if (!usable || bucket_of(bottom) - bucket_of(top) >= kMaxSpan) {
      tall_.push_back(int32_t(k));
      continue;
    }
    lo = std::min(lo, bucket_of(top));
    hi = std::max(hi, bucket_of(bottom));
    indexed.push_back(int32_t(k));
  }
  if (indexed.empty()) return;
  if (hi - lo >= kMaxBuckets) {  // spread too far for an index: every band looks at all
    std::vector<int32_t> all(indexed);
    all.insert(all.end(), tall_.begin(), tall_.end());
    std::sort(all.begin(), all.end());
    tall_ = std::move(all);
    return;
  }
  bucket_top_ = lo * kBucketRows;
  buckets_.resize(std::size_t(hi - lo + 1));
  for (const int32_t k : indexed) {
    double top, bottom;
    box_rows(tris_[std::size_t(k)].Y, top, bottom);
    for (int64_t b = bucket_of(top); b <= bucket_of(bottom); ++b)
      buckets_[std::size_t(b - lo)].push_back(k);
  }
}

std::size_t PreparedLattice::bytes() const {
  std::size_t n = sizeof(*this) + tris_.size() * sizeof(Kept) + tall_.size() * 4;
  for (const auto &b : buckets_) n += sizeof(b) + b.size() * 4;
  return n;
}

void PreparedLattice::band_triangles(const GeglRectangle &band, bool too_wide, BandTriangles &out,
                                     bool count) const {
  out.tris.clear();
  out.list.clear();
  VerdictCounts counts;
  counts.degenerate = refused_.degenerate;
  if (too_wide) {  // every triangle past the area test stops at the guard
    if (count) counts.publish();
    return;
  }
  counts.extreme_scale = refused_.extreme_scale;
  counts.singular = refused_.singular;
  // The candidates: the buckets the band's rows meet and the tall ones, in
  // drawing order, each once.
  std::vector<int32_t> candidates(tall_);
  if (!buckets_.empty() && band.height > 0) {
    const int64_t first = (int64_t(band.y) - bucket_top_) / kBucketRows - 1;
    const int64_t last = (int64_t(band.y) + band.height - 1 - bucket_top_) / kBucketRows + 1;
    for (int64_t b = std::max<int64_t>(first, 0);
         b <= std::min<int64_t>(last, int64_t(buckets_.size()) - 1); ++b)
      candidates.insert(candidates.end(), buckets_[std::size_t(b)].begin(),
                        buckets_[std::size_t(b)].end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  for (const int32_t k : candidates) {
    const PreparedTri p = prepared(tris_[std::size_t(k)]);
    PixelSpan span;
    if (!tri_clip_to_band(p.t, band, span)) continue;
    out.tris.push_back(p);
    out.list.push_back(BandTri{nullptr, span, kEmptyBox});
  }
  for (std::size_t i = 0; i < out.list.size(); ++i) out.list[i].tri = &out.tris[i];
  counts.draw = int32_t(out.list.size());
  counts.outside_band = int32_t(mapped_ - int64_t(out.list.size()));
  if (count) counts.publish();
}

}  // namespace mv
