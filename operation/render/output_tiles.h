/* SPDX-License-Identifier: LGPL-3.0-or-later */
// output_tiles.h: writing a request's region straight into the output's
// tiles.
//
// The region is walked through a write-only GeglBufferIterator, tile by
// tile in tile rows. A tile that lies wholly inside the region is handed to
// the renderer in place (GEGL does not even read what it held); the iterator
// hands the part of a tile that the region cuts one row at a time, so such a
// piece is rendered once into a scratch area and copied out row by row.
// Every pixel of every piece must be written, holes included.
#ifndef MV_OUTPUT_TILES_H
#define MV_OUTPUT_TILES_H

#include "common/glib_memory.h"
#include "render/tri_prepare.h"
#include "render/tri_setup.h"

#include <gegl.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define MV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MV_THREAD_SANITIZER 1
#endif
#endif

#if defined(MV_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace mv {

// GEGL hands a tile to one writer at a time, through locks and a tile
// allocator (which recycles tile memory between threads) that the thread
// sanitizer cannot see into; these tell it so. Nothing in other builds.
inline void tile_taken(void *data) {
#if defined(MV_THREAD_SANITIZER)
  __tsan_acquire(data);
#else
  (void)data;
#endif
}
inline void tile_given_back(void *data) {
#if defined(MV_THREAD_SANITIZER)
  __tsan_release(data);
#else
  (void)data;
#endif
}

// The tile grid of a buffer: tile size and shift.
struct TileGrid {
  int32_t width, height, shift_x, shift_y;
};

TileGrid tile_grid(GeglBuffer *buffer);

// The piece of roi in the tile that holds pixel (x, y).
GeglRectangle tile_piece(const TileGrid &grid, const GeglRectangle &roi, int32_t x, int32_t y);

// The whole tile that holds pixel (x, y).
GeglRectangle tile_rect(const TileGrid &grid, int32_t x, int32_t y);

// Where the memory of the tile that holds item starts, when the iterator
// hands out the tile itself (data, item's first pixel, lies in it): the one
// address every writer of that memory shares.
inline void *tile_memory(const TileGrid &grid, const GeglRectangle &item, void *data,
                         std::size_t bpp) {
  const GeglRectangle tile = tile_rect(grid, item.x, item.y);
  return reinterpret_cast<void *>(
      reinterpret_cast<std::uintptr_t>(data) -
      (std::size_t(item.y - tile.y) * std::size_t(tile.width) + std::size_t(item.x - tile.x)) * bpp);
}

// Bytes of scratch for the largest piece of roi.
inline std::size_t piece_scratch_bytes(const TileGrid &grid, const GeglRectangle &roi,
                                       std::size_t bpp) {
  const std::size_t w = std::size_t(std::max(1, std::min(grid.width, roi.width)));
  const std::size_t h = std::size_t(std::max(1, std::min(grid.height, roi.height)));
  return w * h * std::max<std::size_t>(bpp, 1);
}

// Calls fn(block) for the blocks of a piece: at most kBandRows rows and
// kBlockCols columns, aligned as for_each_block aligns them.
template <class Fn>
void for_each_sub_block(const GeglRectangle &piece, Fn &&fn) {
  for_each_band_rect(piece, [&](const GeglRectangle &rows) { for_each_block(rows, fn); });
}

// The triangles to draw in each tile row of a request, listed once per row,
// with the verdicts counted per band of the request for the diagnostics.
class TileRowLists {
 public:
  TileRowLists(const PreparedLattice &lattice, const GeglRectangle &roi, const TileGrid &grid,
               bool too_wide);
  // The row's list for a piece of it, and its length in count.
  const BandTri *for_piece(const GeglRectangle &piece, int64_t &count);
  // The band of the row listed last.
  const GeglRectangle &row() const { return row_; }

 private:
  const PreparedLattice &lattice_;
  GeglRectangle roi_;
  bool too_wide_;
  BandTriangles list_;
  bool counting_rows_ = false, listed_ = false;
  GeglRectangle row_{0, 0, 0, 0};
};

// Makes the pages of [data, data + bytes) resident and writable, leaving
// every byte as it was: fresh tile memory faults in here in one call
// instead of a page at a time under the render's scattered writes.
void populate_pages(unsigned char *data, std::size_t bytes);

// Populates the tile rows that piece covers, in the tile whose memory starts
// at tile (the piece is copied into them row by row).
void populate_piece_rows(const TileGrid &grid, const GeglRectangle &piece, void *tile,
                         std::size_t bpp);

// Whether a renderer should populate each tile's pages before drawing it:
// where tiles are large (float pixels) and GEGL renders on one thread. One
// call per tile costs far less than a fault per page, whether the drawing
// writes the tile's pixels in scattered order (nearest) or once in order
// (smooth). Many threads asking at once queue on the kernel's page-table
// locks, and there, as for small tiles, the faults of the drawing itself
// cost less.
bool populates_tiles(GeglBuffer *output, std::size_t bpp);

// Makes the tiles of roi exist in the output with their memory in place,
// ahead of rendering, in the order the render writes them, until enough()
// says so (asked before each piece): a byte of each page is written with
// itself, so the faults of fresh tile memory happen here (for work that
// waits anyway) instead of under the render.
void touch_output_tiles(GeglBuffer *output, const GeglRectangle &roi, int level,
                        const std::function<bool()> &enough);

// Calls render(piece, data, stride) for every piece of roi, tile rows top to
// bottom; data holds the piece's pixels in format, stride bytes per row.
// scratch must hold a whole tile of bpp-byte pixels. With populate, a tile's
// pages are populated before it is drawn (populate_pages), or those of the
// rows a piece of it covers.
template <class Render>
void write_output_tiles(GeglBuffer *output, const GeglRectangle &roi, int level,
                        const Babl *format, std::size_t bpp, unsigned char *scratch,
                        bool populate, Render &&render) {
  if (roi.width <= 0 || roi.height <= 0) return;
  const TileGrid grid = tile_grid(output);
  GeglBufferIterator *it =
      gegl_buffer_iterator_new(output, &roi, level, format, GEGL_ACCESS_WRITE, GEGL_ABYSS_NONE, 1);
  GeglRectangle staged = {0, 0, 0, 0};  // the piece now in scratch
  while (gegl_buffer_iterator_next(it)) {
    const GeglRectangle item = it->items[0].roi;
    unsigned char *data = static_cast<unsigned char *>(it->items[0].data);
    const std::size_t row_bytes = std::size_t(item.width) * bpp;
    const GeglRectangle piece = tile_piece(grid, roi, item.x, item.y);
    void *tile_key = tile_memory(grid, item, data, bpp);
    tile_taken(tile_key);
    if (gegl_rectangle_equal(&piece, &item)) {
      if (populate) populate_pages(data, row_bytes * std::size_t(item.height));
      render(piece, data, row_bytes);
      tile_given_back(tile_key);
      continue;
    }
    if (!gegl_rectangle_equal(&staged, &piece)) {
      staged = piece;
      if (populate) populate_piece_rows(grid, piece, tile_key, bpp);
      render(piece, scratch, std::size_t(piece.width) * bpp);
    }
    const std::size_t offset =
        (std::size_t(item.y - piece.y) * std::size_t(piece.width) + std::size_t(item.x - piece.x)) * bpp;
    for (int32_t r = 0; r < item.height; ++r)
      std::memcpy(data + std::size_t(r) * row_bytes,
                  scratch + offset + std::size_t(r) * std::size_t(piece.width) * bpp, row_bytes);
    tile_given_back(tile_key);
  }
}

}  // namespace mv

#endif  // MV_OUTPUT_TILES_H
