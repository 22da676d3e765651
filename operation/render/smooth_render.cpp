// SPDX-License-Identifier: LGPL-3.0-or-later
// smooth_render.cpp: the renderer for interpolating samplers.
//
// It visits the same triangles, in the same order, with the same maps and
// refusals as the nearest renderer, but renders premultiplied float pixels:
//
// - colour: every pixel whose centre a triangle covers is sampled at its
//   centre through that triangle's map, and the nearest renderer's coverage
//   rule decides which triangle's sample a pixel keeps (folded cells too). A
//   pixel whose centre no triangle covers takes its colour from the triangle
//   that covers most of its sub-samples, sampled at its centre.
// - alpha: each pixel is scaled by the share of its 4 x 4 sub-samples that
//   the union of all drawn triangles covers. Shared edges therefore leave no
//   seam, and the lattice's outline and the edges of holes are antialiased.
// - copies: a triangle whose map is the identity or a whole-pixel
//   translation copies its pixels (interpolating there would only soften).
//
// Linear and cubic samples come from smooth_kernels.h over windows of the
// input fetched once per run of triangles; nohalo and lohalo come from GEGL's
// own samplers, given the triangle's map as the Jacobian.
#include "render/request_progress.h"
#include "render/output_tiles.h"
#include "render/premultiply.h"
#include "render/row_interval.h"
#include "render/smooth_coverage.h"
#include "render/smooth_kernels.h"
#include "render/source_window.h"
#include "render/straight_u8.h"
#include "render/tri_prepare.h"
#include "render/tri_render.h"
#include "render/tri_setup.h"
#include "render/work_format.h"

#include <gegl-plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>

namespace mv {

const CubicWeights &gegl_cubic_weights() {
  static const CubicWeights weights = [] {
    const GeglRectangle one = {0, 0, 1, 1};
    const Babl *format = babl_format("RGBA float");
    std::unique_ptr<GeglBuffer, void (*)(gpointer)> buffer(gegl_buffer_new(&one, format),
                                                           g_object_unref);
    std::unique_ptr<GeglSampler, void (*)(gpointer)> sampler(
        gegl_buffer_sampler_new(buffer.get(), format, GEGL_SAMPLER_CUBIC), g_object_unref);
    gdouble b = 0.5;
    g_object_get(sampler.get(), "b", &b, nullptr);
    const gdouble c = 0.5 * (1.0 - b);
    return cubic_weights(float(b), float(c));
  }();
  return weights;
}

BoxPattern box_pattern(double dudx, double dudy, double dvdx, double dvdy, int max_samples) {
  BoxPattern p;
  const double u_norm2 = dudx * dudx + dvdx * dvdx;
  const double v_norm2 = dudy * dudy + dvdy * dvdy;
  if (!(u_norm2 >= 4.0 || v_norm2 >= 4.0)) return p;
  const auto samples = [max_samples](double norm) {
    const double n = std::floor(norm);
    return int32_t(n < 1.0 ? 1.0 : (n > max_samples ? max_samples : n));
  };
  p.active = true;
  p.u_samples = samples(std::sqrt(u_norm2));
  p.v_samples = samples(std::sqrt(v_norm2));
  const double u_inv = 1.0 / p.u_samples, v_inv = 1.0 / p.v_samples;
  p.u_dx = dudx * u_inv;
  p.u_dy = dvdx * u_inv;
  p.v_dx = dudy * v_inv;
  p.v_dy = dvdy * v_inv;
  p.x_shift = (dudx - p.u_dx + dudy - p.v_dx) / 2.0;
  p.y_shift = (dvdx - p.u_dy + dvdy - p.v_dy) / 2.0;
  p.inv = u_inv * v_inv;
  return p;
}

namespace {

using GObjectPtr = std::unique_ptr<GObject, void (*)(gpointer)>;

// How the pixels of one triangle get their colour.
enum class SampleMode { kCopy, kKernel, kBox, kGegl };

struct SmoothTri {
  SampleMode mode = SampleMode::kKernel;
  int32_t tx = 0, ty = 0;      // the translation of a copy
  BoxPattern box;              // the footprint of a shrinking map
  GeglBufferMatrix2 jacobian;  // for GEGL's samplers, in level-0 pixels
  int32_t reach_pad = 0;       // source pixels beyond the mapped centres it reads
};

// Two maps within this distance of each other at every corner (source
// pixels) are treated as the same: a lattice at rest at a mip level carries
// float32 rounding of its corners.
constexpr double kCopyTolerance = 1.0 / 1024.0;

bool whole_pixel_translation(const TriCorners &t, int32_t &tx, int32_t &ty) {
  const double dx = double(t.U[0]) - double(t.X[0]), dy = double(t.V[0]) - double(t.Y[0]);
  if (!(std::fabs(dx) < 1e9 && std::fabs(dy) < 1e9)) return false;
  const double rx = std::nearbyint(dx), ry = std::nearbyint(dy);
  for (int k = 0; k < 3; ++k) {
    if (!(std::fabs(double(t.U[k]) - double(t.X[k]) - rx) <= kCopyTolerance)) return false;
    if (!(std::fabs(double(t.V[k]) - double(t.Y[k]) - ry) <= kCopyTolerance)) return false;
  }
  tx = int32_t(rx);
  ty = int32_t(ry);
  return true;
}

SmoothTri smooth_tri(const PreparedTri &p, Sampler sampler, int level) {
  SmoothTri s;
  const TriMap &m = p.m;
  const double spread = std::fabs(m.a) + std::fabs(m.b) + std::fabs(m.c) + std::fabs(m.d);
  s.reach_pad = int32_t(std::min(std::ceil(spread), 4096.0)) + 3;
  if (whole_pixel_translation(p.t, s.tx, s.ty)) {
    s.mode = SampleMode::kCopy;
    return s;
  }
  if (sampler == Sampler::kNohalo || sampler == Sampler::kLohalo) {
    const double f = std::ldexp(1.0, level);
    s.mode = SampleMode::kGegl;
    s.jacobian.coeff[0][0] = m.a * f;
    s.jacobian.coeff[0][1] = m.b * f;
    s.jacobian.coeff[1][0] = m.c * f;
    s.jacobian.coeff[1][1] = m.d * f;
    return s;
  }
  const int max_samples =
      sampler == Sampler::kCubic ? CubicKernel::kBoxSamples : LinearKernel::kBoxSamples;
  s.box = box_pattern(m.a, m.b, m.c, m.d, max_samples);
  s.mode = s.box.active ? SampleMode::kBox : SampleMode::kKernel;
  return s;
}

// The source pixels a triangle reads for the pixels of span: its centres'
// map, the kernel's neighbours and a footprint's spread, also for centres
// just outside the triangle that take their colour from it.
IndexBox smooth_reach(const PreparedTri &p, const SmoothTri &s, const PixelSpan &span,
                      const InputIndices &in) {
  if (s.mode == SampleMode::kGegl) return kEmptyBox;
  const double pad = double(s.reach_pad);
  return mapped_span_box(p.m, span, double(p.umin) - pad, double(p.vmin) - pad,
                         double(p.umax) + pad, double(p.vmax) + pad, s.reach_pad, in.clamp);
}

// The pixels of one run of triangles, premultiplied float, at the request's
// level: in the request's format, premultiplied here when that is straight
// "RGBA float", or turned so from the input's own straight u8 bytes.
struct SmoothWindow {
  FloatPixels pixels;
  GArray<float> storage;
  std::size_t capacity = 0;
};

// Per request: the input, its windows and GEGL's sampler for nohalo/lohalo.
struct SmoothContext {
  const SourceView &src;
  const FormatInfo &fmt;
  InputIndices in;
  bool abyss_ok;
  bool straight;  // the format is straight "RGBA float"
  SmoothWindow window;
  GObjectPtr gegl_sampler{nullptr, g_object_unref};
  GeglSamplerGetFun gegl_get = nullptr;
  // Windows of a straight u8 input come from its own bytes through these.
  const StraightU8Tables *u8 = nullptr;
  const Babl *input_format = nullptr;
};

void fetch_smooth_window(SmoothContext &c, const IndexBox &box) {
  SmoothWindow &w = c.window;
  const int32_t width = box.x1 - box.x0 + 1, height = box.y1 - box.y0 + 1;
  const std::size_t n = std::size_t(width) * std::size_t(height);
  float *px = reserve(w.storage, w.capacity, n * 4);
  const GeglRectangle rect = {box.x0, box.y0, width, height};
  const double scale = c.src.level == 0 ? 1.0 : 1.0 / double(1 << c.src.level);
  if (c.u8) {
    gegl_buffer_get(c.src.input, &rect, scale, c.input_format, straight_u8_bytes(px, n),
                    gint(std::size_t(width) * 4), GEGL_ABYSS_CLAMP);
    unpack_straight_u8(*c.u8, px, n);
  } else {
    gegl_buffer_get(c.src.input, &rect, scale, c.fmt.format, px, gint(std::size_t(width) * 16),
                    GEGL_ABYSS_CLAMP);
    if (c.straight) premultiply_pixels(px, n);
  }
  w.pixels.px = px;
  w.pixels.box = box;
  w.pixels.width = width;
}

// One pixel through the buffer itself, for samples beyond the window.
v4f fetch_pixel(const SmoothContext &c, int32_t x, int32_t y) {
  v4f out = splat(0.0f);
  const GeglRectangle rect = {x, y, 1, 1};
  const double scale = c.src.level == 0 ? 1.0 : 1.0 / double(1 << c.src.level);
  gegl_buffer_get(c.src.input, &rect, scale, c.fmt.format, &out, 16, GEGL_ABYSS_CLAMP);
  if (c.straight) premultiply_pixels(reinterpret_cast<float *>(&out), 1);
  return out;
}

template <class Kernel>
v4f kernel_sample(const SmoothContext &c, const SmoothTri &s, double u, double v) {
  const auto slow = [&c](int32_t x, int32_t y) { return fetch_pixel(c, x, y); };
  if (s.mode == SampleMode::kBox) return box_sample<Kernel>(c.window.pixels, s.box, u, v, slow);
  return Kernel::sample(c.window.pixels, u, v, slow);
}

v4f copy_sample(const SmoothContext &c, const SmoothTri &s, int32_t x, int32_t y) {
  const FloatPixels &w = c.window.pixels;
  const int32_t sx = clamp_i32(int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(x) + s.tx, INT32_MIN), INT32_MAX)),
                               w.clamp.x0, w.clamp.x1);
  const int32_t sy = clamp_i32(int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(y) + s.ty, INT32_MIN), INT32_MAX)),
                               w.clamp.y0, w.clamp.y1);
  if (w.box.contains(sx, sy)) return load_pixel(w, sx, sy);
  return fetch_pixel(c, sx, sy);
}

v4f gegl_sample(const SmoothContext &c, const SmoothTri &s, double u, double v) {
  v4f out = splat(0.0f);
  const double f = std::ldexp(1.0, c.src.level);
  GeglBufferMatrix2 jacobian = s.jacobian;
  c.gegl_get(reinterpret_cast<GeglSampler *>(c.gegl_sampler.get()), u * f, v * f, &jacobian, &out,
             GEGL_ABYSS_CLAMP);
  return out;
}

// The colour of pixel (x, y) through triangle p.
template <class Kernel, SampleMode Mode>
v4f pixel_sample(const SmoothContext &c, const PreparedTri &p, const SmoothTri &s, int32_t x,
                 int32_t y) {
  if (Mode == SampleMode::kCopy) return copy_sample(c, s, x, y);
  const double px = double(x) + 0.5, py = double(y) + 0.5;
  const double u = (p.m.a * px + p.m.b * py) + p.m.e;
  const double v = (p.m.c * px + p.m.d * py) + p.m.f;
  if (Mode == SampleMode::kGegl) return gegl_sample(c, s, u, v);
  return kernel_sample<Kernel>(c, s, u, v);
}

// Samples the centres of columns [xa, xb] of row y and offers them. A run
// whose taps at both ends lie in the window reads it without clamping: the
// taps move monotonically along a row, so the ends bound the rest.
template <class Kernel, SampleMode Mode>
void sample_centres(const SmoothContext &c, SmoothBlock &block, const PreparedTri &p,
                    const SmoothTri &s, int32_t y, int32_t xa, int32_t xb) {
  const TriMap &m = p.m;
  const double py = double(y) + 0.5, bpy = m.b * py, dpy = m.d * py;
  const std::size_t row = block.index(xa, y);
  if (Mode == SampleMode::kKernel) {
    const auto point_at = [&](int32_t x) {
      const double px = double(x) + 0.5;
      return Kernel::point((m.a * px + bpy) + m.e, (m.c * px + dpy) + m.f);
    };
    const FloatPixels &w = c.window.pixels;
    if (taps_direct(w, point_at(xa), Kernel::kTapLo, Kernel::kTapHi) &&
        taps_direct(w, point_at(xb), Kernel::kTapLo, Kernel::kTapHi)) {
      for (int32_t x = xa; x <= xb; ++x)
        block.offer_centre(row + std::size_t(x - xa), Kernel::sample_direct(w, point_at(x)));
      return;
    }
  }
  for (int32_t x = xa; x <= xb; ++x)
    block.offer_centre(row + std::size_t(x - xa), pixel_sample<Kernel, Mode>(c, p, s, x, y));
}

template <class Kernel, SampleMode Mode>
void draw_smooth_triangle(const SmoothContext &c, SmoothBlock &block, const PreparedTri &p,
                          const SmoothTri &s, const PixelSpan &span) {
  const EdgeFunctions ef(p.t);
  const RowNarrowing narrowing(ef);
  const EdgeLines lines = edge_lines(ef);
  for (int32_t y = span.ylo; y <= span.yhi; ++y) {
    const double py = double(y) + 0.5;
    int32_t xa = span.xhi + 1, xb = span.xhi;  // the row's centre run, when there is one
    if (narrowing.active()) {
      if (!centre_run(ef, narrowing, py, span.xlo, span.xhi, xa, xb)) xa = span.xhi + 1;
      if (xa <= xb) sample_centres<Kernel, Mode>(c, block, p, s, y, xa, xb);
    } else {
      for (int32_t x = span.xlo; x <= span.xhi; ++x)
        if (ef.inside(double(x) + 0.5, py))
          block.offer_centre(block.index(x, y), pixel_sample<Kernel, Mode>(c, p, s, x, y));
    }
    const RowCoverage cov = row_coverage(lines, y, span.xlo, span.xhi);
    if (cov.full_lo <= cov.full_hi)
      block.cover_run(block.index(cov.full_lo, y), cov.full_hi - cov.full_lo + 1);
    for (int32_t x = cov.touch_lo; x <= cov.touch_hi; ++x) {
      if (x >= cov.full_lo && x <= cov.full_hi) {
        x = cov.full_hi;
        continue;
      }
      const uint16_t bits = cov.mask(x);
      if (!bits) continue;
      const std::size_t i = block.index(x, y);
      block.cover(i, bits);
      const bool centre =
          narrowing.active() ? (x >= xa && x <= xb) : ef.inside(double(x) + 0.5, py);
      const int n = covered_count(bits);
      if (!centre && block.wants_partial(i, n))
        block.take_partial(i, n, pixel_sample<Kernel, Mode>(c, p, s, x, y));
    }
  }
}

using SmoothDrawFn = void (*)(const SmoothContext &, SmoothBlock &, const PreparedTri &,
                              const SmoothTri &, const PixelSpan &);

template <class Kernel>
SmoothDrawFn draw_for_mode(SampleMode mode) {
  switch (mode) {
    case SampleMode::kCopy: return draw_smooth_triangle<Kernel, SampleMode::kCopy>;
    case SampleMode::kBox: return draw_smooth_triangle<Kernel, SampleMode::kBox>;
    case SampleMode::kGegl: return draw_smooth_triangle<Kernel, SampleMode::kGegl>;
    case SampleMode::kKernel: break;
  }
  return draw_smooth_triangle<Kernel, SampleMode::kKernel>;
}

// The drawing function of each mode for the request's sampler.
struct SmoothDraw {
  SmoothDrawFn by_mode[4];
  explicit SmoothDraw(Sampler sampler) {
    for (SampleMode mode : {SampleMode::kCopy, SampleMode::kKernel, SampleMode::kBox, SampleMode::kGegl})
      by_mode[int(mode)] = sampler == Sampler::kCubic ? draw_for_mode<CubicKernel>(mode)
                                                      : draw_for_mode<LinearKernel>(mode);
  }
  SmoothDrawFn operator()(SampleMode mode) const { return by_mode[int(mode)]; }
};

// Draws a block's triangles in order (info[k] belongs to list[k]), fetching
// a window for each run of triangles whose reach fits the budget together.
void draw_smooth_block(SmoothContext &c, SmoothBlock &block, const BandTri *list, int64_t n,
                       const SmoothTri *info, const SmoothDraw &draw, int64_t cap) {
  const int64_t budget = window_run_budget(16);
  for (int64_t i = 0; i < n;) {
    IndexBox box = list[i].reach;
    int64_t j = i + 1;
    for (; j < n; ++j) {
      if (list[j].reach.empty()) continue;
      const IndexBox grown = box.empty() ? list[j].reach : box.united(list[j].reach);
      if (grown.area() > budget) break;
      box = grown;
    }
    c.window.pixels.box = kEmptyBox;
    if (c.abyss_ok && !box.empty() && box.area() <= cap) fetch_smooth_window(c, box);
    for (int64_t k = i; k < j; ++k) draw(info[k].mode)(c, block, *list[k].tri, info[k], list[k].span);
    i = j;
  }
}

// The sampling of each triangle of a block and what it reads, made for the
// block alone: the data grows with the triangles that reach the block, not
// with the lattice.
void prepare_block_triangles(const SmoothContext &c, BandTri *list, int64_t n,
                             std::vector<SmoothTri> &info) {
  if (info.size() < std::size_t(n)) info.resize(std::size_t(n));
  for (int64_t k = 0; k < n; ++k) {
    info[std::size_t(k)] = smooth_tri(*list[k].tri, c.src.sampler, c.src.level);
    list[k].reach = c.abyss_ok ? smooth_reach(*list[k].tri, info[std::size_t(k)], list[k].span, c.in)
                               : kEmptyBox;
  }
}

}  // namespace

void render_bands_smooth(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                         const FormatInfo &fmt, const PreparedLattice &lattice) {
  std::vector<BandTri> block_list;
  std::vector<SmoothTri> block_info;
  SmoothContext c{src, fmt, {kEmptyBox, kEmptyBox}, false, is_straight_float(fmt.format), {}};
  c.abyss_ok = input_indices(src.input, src.level, c.in);
  // Without a usable layout every sample goes through the buffer, which
  // applies the clamp abyss itself.
  c.window.pixels.clamp = c.abyss_ok ? c.in.clamp : IndexBox{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};
  if (src.sampler == Sampler::kNohalo || src.sampler == Sampler::kLohalo) {
    const GeglSamplerType type =
        src.sampler == Sampler::kNohalo ? GEGL_SAMPLER_NOHALO : GEGL_SAMPLER_LOHALO;
    c.gegl_sampler.reset(G_OBJECT(gegl_buffer_sampler_new_at_level(src.input, fmt.format, type, 0)));
    c.gegl_get = gegl_sampler_get_fun(reinterpret_cast<GeglSampler *>(c.gegl_sampler.get()));
  } else if (is_premultiplied_float(fmt.format)) {
    c.input_format = gegl_buffer_get_format(src.input);
    c.u8 = straight_u8_tables(c.input_format, fmt.format);
  }
  const SmoothDraw draw(src.sampler);
  SmoothBlock block(roi);
  const TileGrid grid = tile_grid(output);
  TileRowLists rows(lattice, roi, grid, fmt.bpp > kMaxSampleBytes);
  GArray<unsigned char> scratch(g_new(unsigned char, piece_scratch_bytes(grid, roi, 16)));
  write_output_tiles(output, roi, src.level, fmt.format, 16, scratch.get(),
                     populates_tiles(output, 16),
                     [&](const GeglRectangle &piece, unsigned char *data, std::size_t row_bytes) {
    int64_t n = 0;
    const BandTri *list = rows.for_piece(piece, n);
    if (block_list.size() < std::size_t(n)) block_list.resize(std::size_t(n));
    const int64_t cap = window_hard_cap(rows.row());
    for_each_sub_block(piece, [&](const GeglRectangle &rect) {
      block.start(rect);
      const int64_t m = block_triangles(list, n, rect, block_list.data(),
                                        [](const PreparedTri &, const PixelSpan &) { return kEmptyBox; });
      prepare_block_triangles(c, block_list.data(), m, block_info);
      draw_smooth_block(c, block, block_list.data(), m, block_info.data(), draw, cap);
      float *at = reinterpret_cast<float *>(data + std::size_t(rect.y - piece.y) * row_bytes) +
                  std::size_t(rect.x - piece.x) * 4;
      block.finish(at, std::size_t(piece.width), c.straight);
    });
    note_pixels_done(int64_t(piece.width) * piece.height);
  });
}

}  // namespace mv
