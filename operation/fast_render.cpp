// fast_render.cpp: the production band renderer. It draws exactly what the
// reference renderer draws (same pixels visited, same source positions, same
// nearest pixel, same coverage rule, same counters) but reads source pixels
// from a window of the input fetched once per band instead of asking the
// buffer for every pixel.
//
// The nearest pixel is found the way the buffer's own nearest sampling finds
// it: at level 0 the coordinate truncated towards zero, at higher levels the
// floor of the coordinate rounded to float32, then clamped to the abyss. Any
// position that this cannot reproduce (huge coordinates, a pixel outside the
// window, a buffer whose layout is not covered) is sampled the reference way.
#include "row_interval.h"
#include "source_window.h"
#include "tri_prepare.h"
#include "tri_render.h"
#include "tri_setup.h"
#include "work_format.h"

#include <gegl-plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mv {

namespace {

// Beyond these magnitudes the index is left to the buffer's own sampling.
constexpr double kLevel0IndexLimit = 1073741824.0;  // 2^30
constexpr double kLevelNIndexLimit = 4194304.0;     // 2^22, exact in float32

// Source index of a coordinate, as the buffer's nearest sampling computes it.
[[gnu::always_inline]] inline bool nearest_index(double u, int level, int32_t &ix) {
  if (level == 0) {
    if (!(std::fabs(u) < kLevel0IndexLimit)) return false;
    ix = int32_t(u);  // truncation towards zero
    return true;
  }
  if (!(std::fabs(u) < kLevelNIndexLimit)) return false;
  const float uf = float(u);
  const int32_t i = int32_t(uf);
  ix = i - (float(i) > uf ? 1 : 0);
  return true;
}

// Source indices a triangle's pixels in span can reach, with a margin of one
// pixel, restricted to the pixels read into windows: the buffer reads pixels
// that straddle the abyss edge at higher levels another way, which can round
// differently, so those are sampled one by one.
IndexBox reachable_indices(const PreparedTri &p, const PixelSpan &s, const InputIndices &in) {
  IndexBox b = mapped_span_box(p.m, s, p.umin, p.vmin, p.umax, p.vmax, 1, in.clamp);
  b.x0 = std::max(b.x0, in.inner.x0);
  b.y0 = std::max(b.y0, in.inner.y0);
  b.x1 = std::min(b.x1, in.inner.x1);
  b.y1 = std::min(b.y1, in.inner.y1);
  return b;
}

// Source pixels of one run of triangles, in the request's format (and alpha
// as "A float" in separate-alpha mode).
//
// A sample must come out as the buffer's own one-pixel read converts it.
// babl converts runs of pixels by other code than single pixels, and the two
// can differ for extreme float values (NaN, infinities, huge alphas). So a
// window holds the request's format only when no conversion is needed or the
// input stores integers (whose values are all ordinary); otherwise it holds
// the input's own pixels and each sample is converted on its own, with the
// very conversion the buffer uses for one pixel.
struct SourceWindow {
  IndexBox box = kEmptyBox;
  bool valid = false;
  GArray<unsigned char> pixels;
  GArray<float> alpha;  // separate alpha, when converted in bulk
  std::size_t pixels_capacity = 0, alpha_capacity = 0;  // bytes, floats
  std::size_t row_bytes = 0;
  int32_t width = 0;
  const Babl *format = nullptr;      // of pixels
  std::size_t bpp = 0;               // of pixels
  const Babl *fish = nullptr;        // pixels to the request's format, per sample
  const Babl *alpha_fish = nullptr;  // pixels to "A float", per sample
};

bool integer_components(const Babl *format) {
  const int n = babl_format_get_n_components(format);
  for (int i = 0; i < n; ++i) {
    const char *type = babl_get_name(babl_format_get_type(format, i));
    if (type[0] != 'u') return false;  // u8, u16, u32
  }
  return n > 0;
}

// Chooses what a window holds for this input and request.
void choose_window_format(GeglBuffer *input, const FormatInfo &fmt, SourceWindow &w) {
  const Babl *stored = gegl_buffer_get_format(input);
  if (stored == fmt.format || integer_components(stored)) {
    w.format = fmt.format;
    w.bpp = std::size_t(fmt.bpp);
    return;
  }
  w.format = stored;
  w.bpp = std::size_t(babl_format_get_bytes_per_pixel(stored));
  w.fish = babl_fish(stored, fmt.format);
  if (fmt.alpha_format) w.alpha_fish = babl_fish(stored, fmt.alpha_format);
}

void fetch_window(const SourceView &src, const FormatInfo &fmt, const IndexBox &box,
                  SourceWindow &w) {
  w.box = box;
  w.width = box.x1 - box.x0 + 1;
  const int32_t h = box.y1 - box.y0 + 1;
  w.row_bytes = std::size_t(w.width) * w.bpp;
  const GeglRectangle rect = {box.x0, box.y0, w.width, h};
  const double scale = src.level == 0 ? 1.0 : 1.0 / double(1 << src.level);
  unsigned char *px = reserve(w.pixels, w.pixels_capacity, w.row_bytes * std::size_t(h));
  gegl_buffer_get(src.input, &rect, scale, w.format, px, gint(w.row_bytes), GEGL_ABYSS_CLAMP);
  if (fmt.alpha_format && !w.alpha_fish) {
    float *a = reserve(w.alpha, w.alpha_capacity, std::size_t(w.width) * std::size_t(h));
    gegl_buffer_get(src.input, &rect, scale, fmt.alpha_format, a,
                    gint(std::size_t(w.width) * sizeof(float)), GEGL_ABYSS_CLAMP);
  }
  w.valid = true;
}

// Per band state shared by the triangles drawn into it.
struct BandContext {
  const SourceView &src;
  const FormatInfo &fmt;
  const GeglRectangle &band;
  unsigned char *pixels;
  float *coverage;
  bool abyss_ok;
  IndexBox abyss;  // clamp range
  const SourceWindow &window;
};

// Window offset of the nearest source pixel, or -1 when the reference sampling
// has to answer.
[[gnu::always_inline]] inline int64_t window_offset(const BandContext &c, double u, double v) {
  int32_t ix, iy;
  if (!c.abyss_ok || !nearest_index(u, c.src.level, ix) || !nearest_index(v, c.src.level, iy))
    return -1;
  // At level 0 a position outside the abyss reads the clamped pixel the same
  // way as any other. At higher levels the buffer reads it by another path
  // that may round differently, so only positions inside are looked up.
  if (c.src.level == 0) {
    ix = clamp_i32(ix, c.abyss.x0, c.abyss.x1);
    iy = clamp_i32(iy, c.abyss.y0, c.abyss.y1);
  }
  const SourceWindow &w = c.window;
  if (!w.valid || !w.box.contains(ix, iy)) return -1;
  return int64_t(iy - w.box.y0) * w.width + (ix - w.box.x0);
}

// Alpha modes of the inner loop.
enum class AlphaMode { kNone, kInlineFloat, kInlineByte, kSeparate };

// Takes the window's sample at offset off under the alpha mode's coverage
// rule, converting it first when the window holds the input's own pixels.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_window_sample(const BandContext &c, unsigned char *target,
                                                     float *coverage, std::size_t off) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const SourceWindow &w = c.window;
  const unsigned char *stored = w.pixels.get() + off * w.bpp;
  alignas(16) unsigned char converted[kMaxSampleBytes];
  const unsigned char *sample = stored;
  if (w.fish) {
    babl_process(w.fish, stored, converted, 1);
    sample = converted;
  }
  if (Mode == AlphaMode::kNone) {
    std::memcpy(target, sample, bpp);
    return;
  }
  float alpha;
  if (Mode == AlphaMode::kInlineFloat) {
    std::memcpy(&alpha, sample + 12, sizeof alpha);
  } else if (Mode == AlphaMode::kInlineByte) {
    alpha = float(sample[3]) * 0.003921569f;
  } else if (w.alpha_fish) {
    babl_process(w.alpha_fish, stored, &alpha, 1);
  } else {
    alpha = w.alpha[off];
  }
  if (coverage_admits(alpha, *coverage)) std::memcpy(target, sample, bpp);
}

// Writes one covered pixel: the sample at window offset off (or, when off is
// negative, from the buffer itself), under the alpha mode's coverage rule.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_pixel(const BandContext &c, unsigned char *target,
                                             float *coverage, double u, double v, int64_t off) {
  if (off >= 0) {
    put_window_sample<Mode, BPP>(c, target, coverage, std::size_t(off));
    return;
  }
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  alignas(16) unsigned char sample[kMaxSampleBytes];
  sample_nearest(c.src, u, v, sample, c.fmt.format);
  if (Mode == AlphaMode::kNone) {
    std::memcpy(target, sample, bpp);
    return;
  }
  float alpha = 0.0f;
  if (Mode == AlphaMode::kInlineFloat)
    std::memcpy(&alpha, sample + 12, sizeof alpha);
  else if (Mode == AlphaMode::kInlineByte)
    alpha = float(sample[3]) * 0.003921569f;
  else
    sample_nearest(c.src, u, v, &alpha, c.fmt.alpha_format);
  if (coverage_admits(alpha, *coverage)) std::memcpy(target, sample, bpp);
}

// One row of a triangle, pixel centres at y + 0.5.
struct RowJob {
  unsigned char *pixels;  // the band row
  float *coverage;        // the band row's coverage, or null
  double py, bpy, dpy;    // py, b * py, d * py
};

template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_column(const BandContext &c, const TriMap &m,
                                              const RowJob &r, int32_t x) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const double px = double(x) + 0.5;
  const double u = (m.a * px + r.bpy) + m.e;
  const double v = (m.c * px + r.dpy) + m.f;
  const std::size_t col = std::size_t(x - c.band.x);
  put_pixel<Mode, BPP>(c, r.pixels + col * bpp, r.coverage ? r.coverage + col : nullptr, u, v,
                       window_offset(c, u, v));
}

// Covered columns [xa, xb] of a row whose samples all lie in the window:
// the source index needs no clamp and no window test.
// The nearest-pixel index of a coordinate already known to be in range:
// truncation at level 0, the floor of its float32 rounding above.
template <bool Level0>
[[gnu::always_inline]] inline int32_t index_in_range(double u) {
  if (Level0) return int32_t(u);
  const float uf = float(u);
  const int32_t i = int32_t(uf);
  return i - (float(i) > uf ? 1 : 0);
}

// Covered columns [xa, xb] of a row whose samples all lie in the window:
// no range check, clamp or window test per pixel. Pixel centres advance by
// exactly 1 (x + 0.5 is exact), and u and v are formed as in every path.
template <AlphaMode Mode, int BPP, bool Level0>
void put_run(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa, int32_t xb) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const SourceWindow &w = c.window;
  const int64_t wx0 = w.box.x0, wy0 = w.box.y0, ww = w.width;
  const double a = m.a, cc = m.c, e = m.e, f = m.f, bpy = r.bpy, dpy = r.dpy;
  const std::size_t col0 = std::size_t(xa - c.band.x);
  unsigned char *target = r.pixels + col0 * bpp;
  float *coverage = r.coverage ? r.coverage + col0 : nullptr;
  double px = double(xa) + 0.5;
  for (int32_t x = xa; x <= xb; ++x, px += 1.0, target += bpp) {
    const double u = (a * px + bpy) + e;
    const double v = (cc * px + dpy) + f;
    const std::size_t off = std::size_t((index_in_range<Level0>(v) - wy0) * ww +
                                        (index_in_range<Level0>(u) - wx0));
    put_window_sample<Mode, BPP>(c, target, coverage, off);
    if (coverage) ++coverage;
  }
}

template <AlphaMode Mode, int BPP>
void put_run_in_window(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa,
                       int32_t xb) {
  if (c.src.level == 0)
    put_run<Mode, BPP, true>(c, m, r, xa, xb);
  else
    put_run<Mode, BPP, false>(c, m, r, xa, xb);
}

// Whether every sample of columns [xa, xb] lies in the window. The source
// index is monotonic along a row (every rounding step is), so the two ends
// bound all others.
bool run_in_window(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa,
                   int32_t xb) {
  if (!c.window.valid) return false;
  int32_t ix[2], iy[2];
  const int32_t ends[2] = {xa, xb};
  for (int k = 0; k < 2; ++k) {
    const double px = double(ends[k]) + 0.5;
    const double u = (m.a * px + r.bpy) + m.e;
    const double v = (m.c * px + r.dpy) + m.f;
    if (!nearest_index(u, c.src.level, ix[k]) || !nearest_index(v, c.src.level, iy[k]))
      return false;
  }
  const IndexBox &b = c.window.box;
  return b.contains(std::min(ix[0], ix[1]), std::min(iy[0], iy[1])) &&
         b.contains(std::max(ix[0], ix[1]), std::max(iy[0], iy[1]));
}

template <AlphaMode Mode, int BPP>
void draw_triangle(const BandContext &c, const PreparedTri &p, const PixelSpan &span) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const TriMap &m = p.m;
  const EdgeFunctions ef(p.t);
  const RowNarrowing narrowing(ef);
  for (int32_t y = span.ylo; y <= span.yhi; ++y) {
    const double py = double(y) + 0.5;
    const std::size_t row0 = std::size_t(int64_t(y - c.band.y) * c.band.width);
    const RowJob r{c.pixels + row0 * bpp, c.coverage ? c.coverage + row0 : nullptr, py,
                   m.b * py, m.d * py};
    if (!narrowing.active()) {
      for (int32_t x = span.xlo; x <= span.xhi; ++x)
        if (ef.inside(double(x) + 0.5, py)) put_column<Mode, BPP>(c, m, r, x);
      continue;
    }
    int32_t xa = 0, xb = -1;
    if (!centre_run(ef, narrowing, py, span.xlo, span.xhi, xa, xb)) continue;
    if (run_in_window(c, m, r, xa, xb)) {
      put_run_in_window<Mode, BPP>(c, m, r, xa, xb);
    } else {
      for (int32_t x = xa; x <= xb; ++x) put_column<Mode, BPP>(c, m, r, x);
    }
  }
}

using DrawFn = void (*)(const BandContext &, const PreparedTri &, const PixelSpan &);

// The inner loop specialised for the format; the reference rules decide the
// mode, exactly as the reference renderer does.
DrawFn select_draw(const FormatInfo &fmt) {
  if (fmt.alpha_inline && fmt.comp_size == 4) {
    return fmt.bpp == 16 ? draw_triangle<AlphaMode::kInlineFloat, 16>
                         : draw_triangle<AlphaMode::kInlineFloat, 0>;
  }
  if (fmt.alpha_inline) {
    return fmt.bpp == 4 ? draw_triangle<AlphaMode::kInlineByte, 4>
                        : draw_triangle<AlphaMode::kInlineByte, 0>;
  }
  if (fmt.alpha_format && fmt.has_alpha) return draw_triangle<AlphaMode::kSeparate, 0>;
  if (fmt.bpp == 16) return draw_triangle<AlphaMode::kNone, 16>;
  if (fmt.bpp == 12) return draw_triangle<AlphaMode::kNone, 12>;
  if (fmt.bpp == 4) return draw_triangle<AlphaMode::kNone, 4>;
  return draw_triangle<AlphaMode::kNone, 0>;
}

void draw_band(const SourceView &src, const FormatInfo &fmt, const GeglRectangle &band,
               unsigned char *pixels, float *coverage, const BandTri *list, int64_t n,
               const InputIndices &in, bool abyss_ok, DrawFn draw, SourceWindow &window,
               int64_t cap) {
  const int64_t budget = window_run_budget(window.bpp);
  const BandContext ctx{src, fmt, band, pixels, coverage, abyss_ok, in.clamp, window};
  for (int64_t i = 0; i < n;) {
    int64_t j = i + 1;
    IndexBox box = list[i].reach;
    while (j < n) {
      const IndexBox grown = box.united(list[j].reach);
      if (grown.area() > budget) break;
      box = grown;
      ++j;
    }
    window.valid = false;
    if (abyss_ok && box.x0 <= box.x1 && box.y0 <= box.y1 && box.area() <= cap)
      fetch_window(src, fmt, box, window);
    for (int64_t k = i; k < j; ++k) draw(ctx, *list[k].tri, list[k].span);
    i = j;
  }
}

// Pixel and coverage buffers of one block, allocated once per request and
// cleared for every block.
class BlockBuffers {
 public:
  BlockBuffers(const GeglRectangle &roi, const FormatInfo &fmt) : fmt_(fmt) {
    const std::size_t cols = std::size_t(std::min(std::max(roi.width, 0), kBlockCols + 0));
    const std::size_t rows = std::size_t(std::min(std::max(roi.height, 0), kBandRows + 0));
    const std::size_t n = cols * rows;
    if (n == 0) return;
    pixels_.reset(static_cast<unsigned char *>(g_malloc(n * std::size_t(fmt.bpp))));
    if (fmt.has_alpha) coverage_.reset(g_new(float, n));
  }

  void clear(const GeglRectangle &block) {
    const std::size_t n = std::size_t(block.width) * std::size_t(block.height);
    std::memset(pixels_.get(), 0, n * std::size_t(fmt_.bpp));
    if (coverage_) std::memset(coverage_.get(), 0, n * sizeof(float));
  }

  unsigned char *pixels() const { return pixels_.get(); }
  float *coverage() const { return coverage_.get(); }

 private:
  const FormatInfo &fmt_;
  GArray<unsigned char> pixels_;
  GArray<float> coverage_;
};

}  // namespace

void render_bands(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                  const FormatInfo &fmt, const LatticeView &lattice) {
  if (src.sampler != Sampler::kNearest && is_premultiplied_float(fmt.format)) {
    render_bands_smooth(src, output, roi, fmt, lattice);
    return;
  }
  int64_t ntris = 0;
  const GArray<PreparedTri> tris = prepare_triangles(lattice, fmt.bpp, ntris);
  const gsize list_size = gsize(std::max<int64_t>(ntris, 1));
  GArray<BandTri> band_list(g_new(BandTri, list_size));
  GArray<BandTri> block_list(g_new(BandTri, list_size));
  InputIndices in{kEmptyBox, kEmptyBox};
  const bool abyss_ok = input_indices(src.input, src.level, in);
  const DrawFn draw = select_draw(fmt);
  SourceWindow window;
  choose_window_format(src.input, fmt, window);
  BlockBuffers buffers(roi, fmt);
  for_each_band_rect(roi, [&](const GeglRectangle &band) {
    const int64_t n = band_triangles(tris.get(), ntris, band, band_list.get());
    const int64_t cap = window_hard_cap(band);
    for_each_block(band, [&](const GeglRectangle &block) {
      buffers.clear(block);
      const int64_t m = block_triangles(band_list.get(), n, block, block_list.get(),
                                        [&](const PreparedTri &p, const PixelSpan &span) {
                                          return abyss_ok ? reachable_indices(p, span, in)
                                                          : kEmptyBox;
                                        });
      draw_band(src, fmt, block, buffers.pixels(), buffers.coverage(), block_list.get(), m, in,
                abyss_ok, draw, window, cap);
      gegl_buffer_set(output, &block, src.level, fmt.format, buffers.pixels(),
                      GEGL_AUTO_ROWSTRIDE);
    });
  });
}

}  // namespace mv
