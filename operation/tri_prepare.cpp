// tri_prepare.cpp: triangles prepared once per request, listed per band.
#include "tri_prepare.h"

namespace mv {

namespace {

float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }
float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }

}  // namespace

GArray<PreparedTri> prepare_triangles(const LatticeView &lattice, int32_t bpp, int64_t &n) {
  // Two triangles per cell, widened before the second multiply; 3 by 2 cells give 12.
  n = 2 * int64_t(lattice.cols) * lattice.rows;
  // At least one element, since g_new returns null for a count of zero.
  GArray<PreparedTri> tris(g_new(PreparedTri, gsize(std::max<int64_t>(n, 1))));
  int64_t k = 0;
  for_each_triangle(lattice, [&](const TriCorners &t) {
    // k is not checked against n, so for_each_triangle must visit no more than two triangles per
    // cell.
    PreparedTri &p = tris[std::size_t(k++)];
    p.t = t;
    p.verdict = tri_map(t, bpp, p.m);
    p.umin = min3(t.U[0], t.U[1], t.U[2]);
    p.umax = max3(t.U[0], t.U[1], t.U[2]);
    p.vmin = min3(t.V[0], t.V[1], t.V[2]);
    p.vmax = max3(t.V[0], t.V[1], t.V[2]);
  });
  return tris;
}

int64_t band_triangles(const PreparedTri *tris, int64_t n, const GeglRectangle &band,
                       BandTri *out, bool count) {
  VerdictCounts counts;
  int64_t m = 0;
  for (int64_t k = 0; k < n; ++k) {
    const PreparedTri &p = tris[k];
    TriVerdict v = p.verdict;
    PixelSpan span;
    // Works on a copy of the verdict, because the same prepared triangle is tested again for other
    // bands.
    if (v == TriVerdict::kDraw && !tri_clip_to_band(p.t, band, span)) v = TriVerdict::kOutsideBand;
    counts.add(v);
    // Points into tris, which must outlive the list; the reach stays empty here and
    // block_triangles computes it per block.
    if (v == TriVerdict::kDraw) out[m++] = BandTri{&p, span, kEmptyBox};
  }
  if (count) counts.publish();
  return m;
}

}  // namespace mv
