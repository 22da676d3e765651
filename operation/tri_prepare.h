// tri_prepare.h: a request's triangles prepared once (map, verdict, source
// bounds), the list of those to draw in one band, and the blocks of columns
// a band is drawn in.
#ifndef MV_TRI_PREPARE_H
#define MV_TRI_PREPARE_H

#include "glib_memory.h"
#include "source_window.h"
#include "tri_setup.h"

#include <algorithm>
#include <cstdint>

namespace mv {

// A triangle with what does not depend on the band.
struct PreparedTri {
  TriCorners t;
  TriMap m;
  TriVerdict verdict;
  float umin, umax, vmin, vmax;  // source corners' bounds
};

// Every triangle of the lattice in drawing order; n receives the count.
GArray<PreparedTri> prepare_triangles(const LatticeView &lattice, int32_t bpp, int64_t &n);

// A triangle to draw in the current band, with its pixel span clipped to the
// band (or block) and the source pixels it reaches.
struct BandTri {
  const PreparedTri *tri;
  PixelSpan span;
  IndexBox reach;
};

// The triangles of tris that are drawn in band, in drawing order, into out
// (room for n); with count, adds every verdict to the diagnostic counters.
// Returns how many.
int64_t band_triangles(const PreparedTri *tris, int64_t n, const GeglRectangle &band,
                       BandTri *out, bool count = true);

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

// Calls fn(band) for the bands of roi, top to bottom, at most kBandRows each.
template <class Fn>
void for_each_band_rect(const GeglRectangle &roi, Fn &&fn) {
  const int64_t end = int64_t(roi.y) + roi.height;
  for (int64_t top = roi.y; top < end; top += kBandRows)
    fn(GeglRectangle{roi.x, int32_t(top), roi.width,
                     int32_t(std::min<int64_t>(end - top, kBandRows))});
}

}  // namespace mv

#endif  // MV_TRI_PREPARE_H
