// SPDX-License-Identifier: LGPL-3.0-or-later
// fast_render.cpp: the production nearest renderer. It draws exactly what
// the reference renderer draws (same pixels visited, same source positions,
// same nearest pixel, same coverage rule, same counters) but reads source
// pixels from windows of the input fetched once per run of triangles
// (nearest_window.h) instead of asking the buffer for every pixel, and
// writes straight into the output's tiles (output_tiles.h).
#include "render/nearest_pixels.h"
#include "render/nearest_window.h"
#include "render/output_tiles.h"
#include "render/request_progress.h"
#include "render/row_interval.h"
#include "render/source_window.h"
#include "render/tri_prepare.h"
#include "render/tri_render.h"
#include "render/tri_setup.h"
#include "render/work_format.h"

#include <gegl-plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mv {

namespace {

// Fills one triangle's pixels inside the band, row by row, sampling at pixel centres (x + 0.5, y +
// 0.5). A non-zero BPP makes the pixel size a compile-time constant; with 0 it is read from the
// format. The span must already lie within the band, because rows are indexed from the band's top
// with no check here.
template <AlphaMode Mode, int BPP>
void draw_triangle(const BandContext &c, const PreparedTri &p, const PixelSpan &span) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const TriMap &m = p.m;
  const EdgeFunctions ef(p.t);
  const RowNarrowing narrowing(ef);
  for (int32_t y = span.ylo; y <= span.yhi; ++y) {
    const double py = double(y) + 0.5;
    const std::size_t row = std::size_t(y - c.band.y);
    // The stride counts pixels, not bytes, hence the factor bpp. Coverage rows are packed at the
    // band's own width instead. The products with py do not change along a row, so they are
    // computed once here.
    const RowJob r{c.pixels + row * c.stride * bpp, c.written ? c.written->rows[row] : nullptr,
                   c.coverage ? c.coverage + row * std::size_t(c.band.width) : nullptr, py,
                   m.b * py, m.d * py};
    // Without narrowing the run of covered columns is not known in advance, so every centre in the
    // span is tested against the edges.
    if (!narrowing.active()) {
      for (int32_t x = span.xlo; x <= span.xhi; ++x)
        if (ef.inside(double(x) + 0.5, py)) put_column<Mode, BPP>(c, m, r, x);
      continue;
    }
    // Starts as an empty run; a row in which no centre is covered is skipped.
    int32_t xa = 0, xb = -1;
    if (!centre_run(ef, narrowing, py, span.xlo, span.xhi, xa, xb)) continue;
    // The window is checked once for the whole run, which spares the test per pixel; a run that
    // fails it goes column by column.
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
  // Inline alpha is tested first, so a 16-byte format with 4-byte components and inline alpha gets
  // the float mode and never reaches the plain 16-byte case below.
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

// Draws the block's triangles in list order, cut into groups of neighbours that share one source
// window. Grouping only joins consecutive entries, so overlapping triangles keep their order.
void draw_block(const SourceView &src, const FormatInfo &fmt, const GeglRectangle &band,
                unsigned char *pixels, std::size_t stride, WrittenBits *written, float *coverage,
                const BandTri *list,
                int64_t n, const InputIndices &in, bool abyss_ok, DrawFn draw,
                NearestWindow &window, int64_t cap) {
  const int64_t budget = window_run_budget(window.bpp);
  const BandContext ctx{src, fmt, band, pixels, stride, written, coverage, abyss_ok, in.clamp, window};
  for (int64_t i = 0; i < n;) {
    // The first triangle joins its group without a budget test, so the loop always advances; one
    // that is over budget by itself forms a group of one.
    int64_t j = i + 1;
    IndexBox box = list[i].reach;
    while (j < n) {
      const IndexBox grown = box.united(list[j].reach);
      if (grown.area() > budget) break;
      box = grown;
      ++j;
    }
    // The window is reused between groups. It is invalidated first so that a group whose fetch is
    // skipped, for an empty or too large box, cannot read the previous group's pixels.
    window.valid = false;
    if (abyss_ok && box.x0 <= box.x1 && box.y0 <= box.y1 && box.area() <= cap)
      fetch_window(src, fmt, box, window);
    for (int64_t k = i; k < j; ++k) draw(ctx, *list[k].tri, list[k].span);
    i = j;
  }
}

// Zeroes the pixels of a block that no sample took: those whose written bit
// is clear, found a word of bits at a time.
void clear_unwritten(const GeglRectangle &block, unsigned char *pixels, std::size_t row_bytes,
                     std::size_t bpp, const WrittenBits &written) {
  for (int32_t y = 0; y < block.height; ++y) {
    unsigned char *row = pixels + std::size_t(y) * row_bytes;
    for (int32_t w = 0; w * 64 < block.width; ++w) {
      const int32_t first = w * 64, n = std::min(64, block.width - first);
      // A shift by 64 is undefined, so a full word has its own case. With a width of 100 the
      // second word has n = 36 and keeps its low 36 bits.
      const uint64_t valid = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
      uint64_t clear = ~written.rows[y][w] & valid;
      while (clear) {
        const int32_t lo = __builtin_ctzll(clear);
        // Finds the run of set bits from lo. For clear = 11100 in binary, lo is 2, from_lo is 111
        // and len is 3, so pixels 2 to 4 are zeroed in one call. The inverse is zero only when all
        // 64 bits are set, and counting its trailing zeros would then be undefined.
        const uint64_t from_lo = clear >> lo;
        const int32_t len = ~from_lo ? __builtin_ctzll(~from_lo) : 64 - lo;
        std::memset(row + std::size_t(first + lo) * bpp, 0, std::size_t(len) * bpp);
        // Drops the run just handled; a run that reaches bit 63 ends the word without a shift by
        // 64.
        clear &= len + lo >= 64 ? 0 : ~uint64_t(0) << (lo + len);
      }
    }
  }
}

}  // namespace

// Prepares the lattice for this one call; a caller that already holds a prepared lattice can use
// render_prepared directly.
void render_bands(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                  const FormatInfo &fmt, const LatticeView &lattice) {
  render_prepared(src, output, roi, fmt, PreparedLattice(lattice));
}

void render_prepared(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                     const FormatInfo &fmt, const PreparedLattice &lattice) {
  const bool kernel = src.sampler == Sampler::kLinear || src.sampler == Sampler::kCubic;
  // Nearest sampling always stays here. Premultiplied float goes to the smooth renderer for every
  // other sampler, straight float only for linear and cubic.
  if ((src.sampler != Sampler::kNearest && is_premultiplied_float(fmt.format)) ||
      (kernel && is_straight_float(fmt.format))) {
    render_bands_smooth(src, output, roi, fmt, lattice);
    return;
  }
  std::vector<BandTri> block_list;
  InputIndices in{kEmptyBox, kEmptyBox};
  const bool abyss_ok = input_indices(src.input, src.level, in);
  const DrawFn draw = select_draw(fmt);
  NearestWindow window;
  choose_window_format(src.input, fmt, window);
  const TileGrid grid = tile_grid(output);
  TileRowLists rows(lattice, roi, grid, fmt.bpp > kMaxSampleBytes);
  const std::size_t bpp = std::size_t(fmt.bpp);
  GArray<unsigned char> scratch(g_new(unsigned char, piece_scratch_bytes(grid, roi, bpp)));
  // Separate alpha needs a coverage value per pixel; for other formats the pointer stays null and
  // draw_triangle passes null rows on.
  const bool separate = fmt.has_alpha && !fmt.alpha_inline;
  GArray<float> coverage(separate ? g_new(float, std::size_t(kBlockCols) * kBandRows) : nullptr);
  GArray<WrittenBits> written(fmt.has_alpha ? g_new(WrittenBits, 1) : nullptr);
  const bool populate = populates_tiles(output, bpp);
  write_output_tiles(output, roi, src.level, fmt.format, bpp, scratch.get(), populate,
                     [&](const GeglRectangle &piece, unsigned char *data, std::size_t row_bytes) {
    int64_t n = 0;
    const BandTri *list = rows.for_piece(piece, n);
    // A block may keep all n triangles of its piece, so the list is sized for that before
    // block_triangles fills it. It only grows and is reused by later pieces.
    if (block_list.size() < std::size_t(n)) block_list.resize(std::size_t(n));
    const int64_t cap = window_hard_cap(rows.row());
    // Without alpha every pixel starts as zeros; with alpha the written bits
    // tell afterwards which pixels no sample took (see clear_unwritten).
    if (!written) std::memset(data, 0, row_bytes * std::size_t(piece.height));
    for_each_sub_block(piece, [&](const GeglRectangle &block) {
      // Both buffers serve one block at a time and must be reset before it is drawn, or marks from
      // the previous block would count as its own.
      if (written) written[0].clear(block.height);
      if (coverage) std::memset(coverage.get(), 0, std::size_t(block.width) * block.height * sizeof(float));
      const int64_t m = block_triangles(list, n, block, block_list.data(),
                                        [&](const PreparedTri &p, const PixelSpan &span) {
                                          // With unusable input indices every reach is empty, and
                                          // draw_block then fetches no window.
                                          return abyss_ok ? reachable_indices(p, span, in)
                                                          : kEmptyBox;
                                        });
      // Address of the block's first pixel within the piece: a block 64 columns in at 16 bytes per
      // pixel starts 1024 bytes into its row.
      unsigned char *at = data + std::size_t(block.y - piece.y) * row_bytes +
                          std::size_t(block.x - piece.x) * bpp;
      draw_block(src, fmt, block, at, std::size_t(piece.width), written.get(), coverage.get(),
                 block_list.data(), m, in, abyss_ok, draw, window, cap);
      // Must follow the drawing, since only then are the written bits of the block complete.
      if (written) clear_unwritten(block, at, row_bytes, bpp, written[0]);
    });
    note_pixels_done(int64_t(piece.width) * piece.height);
  });
}

}  // namespace mv
