/* SPDX-License-Identifier: LGPL-3.0-or-later */
// tri_prepare.h: a lattice's triangles prepared once (map, verdict, source
// bounds), the list of those to draw in one band, and the blocks of columns
// a band is drawn in.
#ifndef MV_TRI_PREPARE_H
#define MV_TRI_PREPARE_H

#include "common/glib_memory.h"
#include "render/source_window.h"
#include "render/tri_setup.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mv {

// A triangle with what does not depend on the band.
struct PreparedTri {
  TriCorners t;
  TriMap m;
  TriVerdict verdict;
  float umin, umax, vmin, vmax;  // source corners' bounds
};

// A triangle to draw in the current band, with its pixel span clipped to the
// band (or block) and the source pixels it reaches.
struct BandTri {
  const PreparedTri *tri;
  PixelSpan span;
  IndexBox reach;
};

// The triangles of a band, prepared: tris holds them, list points into it.
struct BandTriangles {
  std::vector<PreparedTri> tris;
  std::vector<BandTri> list;
};

// Every triangle of a lattice with its verdict, kept small (its destination
// corners and its cell's grid lines), with an index of the rows it covers,
// so that a band looks only at the triangles that can reach it and prepares
// only those. A lattice at one level keeps one of these with it in the
// cache; it does not depend on the request's pixels.
class PreparedLattice {
 public:
  explicit PreparedLattice(const LatticeView &lattice);

  int64_t size() const { return int64_t(tris_.size()); }
  std::size_t bytes() const;

  // The triangles drawn in band, in drawing order, into out (which it
  // replaces); with count, adds every triangle's verdict for this band to
  // the diagnostic counters, as testing each one against the band would. A
  // request whose pixels are too wide to draw draws none (too_wide).
  void band_triangles(const GeglRectangle &band, bool too_wide, BandTriangles &out,
                      bool count) const;

 private:
  // A triangle's destination corners, the grid lines of its cell and which
  // of the cell's two triangles it is, from which its source corners and
  // its map follow exactly as they were first made.
  struct Kept {
    float X[3], Y[3];
    float xc, xc1, yr, yr1;
    bool second;
    uint8_t verdict;  // a TriVerdict
    TriVerdict verdict_of() const { return TriVerdict(verdict); }
  };
  static PreparedTri prepared(const Kept &k);

  std::vector<Kept> tris_;
  VerdictCounts refused_;   // degenerate, extreme scale, singular: the same in every band
  int64_t mapped_ = 0;      // triangles whose map passed its tests
  int64_t bucket_top_ = 0;  // the top row of bucket 0
  std::vector<std::vector<int32_t>> buckets_;  // mapped triangles by the rows their box meets
  std::vector<int32_t> tall_;  // mapped triangles kept out of the buckets
};

// The band's triangles that reach into a block (a part of the band), with
// their spans clipped to it and their reach from reach(tri, span), into out.
// Returns how many.
template <class Reach>
int64_t block_triangles(const BandTri *band_list, int64_t n, const GeglRectangle &block,
                        BandTri *out, Reach &&reach) {
  int64_t m = 0;
  const int32_t bx1 = block.x + block.width - 1, by1 = block.y + block.height - 1;
  for (int64_t k = 0; k < n; ++k) {
    PixelSpan span = band_list[k].span;
    span.xlo = std::max(span.xlo, block.x);
    span.xhi = std::min(span.xhi, bx1);
    span.ylo = std::max(span.ylo, block.y);
    span.yhi = std::min(span.yhi, by1);
    if (span.xlo > span.xhi || span.ylo > span.yhi) continue;
    const PreparedTri &p = *band_list[k].tri;
    out[m++] = BandTri{&p, span, reach(p, span)};
  }
  return m;
}

// Bands are drawn in blocks of at most this many columns, aligned to
// multiples of it, so that a block's pixels, coverage and source window stay
// in a core's cache. Every pixel still receives its triangles in drawing
// order, so the blocks change nothing but the order of unrelated writes.
constexpr int32_t kBlockCols = 128;

// Calls fn(block) for the blocks of a band, left to right.
template <class Fn>
void for_each_block(const GeglRectangle &band, Fn &&fn) {
  const int64_t end = int64_t(band.x) + band.width;
  for (int64_t x = band.x; x < end;) {
    const int64_t next = std::min<int64_t>(end, (x >= 0 ? x / kBlockCols + 1
                                                        : -((-x - 1) / kBlockCols)) *
                                                           int64_t(kBlockCols));
    fn(GeglRectangle{int32_t(x), band.y, int32_t(next - x), band.height});
    x = next;
  }
}

}  // namespace mv

#endif  // MV_TRI_PREPARE_H
