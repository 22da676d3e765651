// SPDX-License-Identifier: LGPL-3.0-or-later
// output_tiles.cpp: the output's tile grid, its tiles touched ahead of a
// render, and the band lists of its rows.
#include "render/output_tiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace mv {

namespace {

#if defined(__linux__)
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the kernel's value, for older headers
#endif
#endif

int32_t floor_div(int64_t v, int32_t d) {
  return int32_t(v >= 0 ? v / d : -((-v + d - 1) / d));
}

// Adds nothing to one byte of every page of [data, data + bytes), the
// first byte and then each page's first: a write access, so a fresh page
// faults in writable at once rather than first as the shared zero page.
void touch_pages(unsigned char *data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  for (std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data); at < end;
       at = (at | (kPage - 1)) + 1)
    __atomic_fetch_add(reinterpret_cast<unsigned char *>(at), 0, __ATOMIC_RELAXED);
}

#if defined(__linux__)
// Whether every page of [from, to) (page aligned) is resident: memory the
// process wrote before and kept. Asking costs far less than populating it
// again, which walks every page.
bool all_resident(std::uintptr_t from, std::uintptr_t to, std::uintptr_t page) {
  constexpr std::size_t kAtOnce = 64;
  unsigned char vec[kAtOnce];
  for (std::uintptr_t at = from; at < to;) {
    const std::size_t pages = std::min<std::size_t>(kAtOnce, (to - at) / page);
    if (mincore(reinterpret_cast<void *>(at), pages * page, vec) != 0) return false;
    for (std::size_t k = 0; k < pages; ++k)
      if (!(vec[k] & 1)) return false;
    at += pages * page;
  }
  return true;
}
#endif

}  // namespace

void populate_pages(unsigned char *data, std::size_t bytes) {
  if (bytes == 0) return;
#if defined(__linux__)
  // Asks the kernel to fault the pages in writable in one call, leaving
  // what they hold; every page of the rounded range holds a byte of the
  // range, so all of it is mapped. Kernels before 5.14 refuse the advice.
  static std::atomic<bool> refused{false};
  if (!refused.load(std::memory_order_relaxed)) {
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
    if (all_resident(from, to, page)) return;
    if (madvise(reinterpret_cast<void *>(from), to - from, kPopulateWrite) == 0) return;
    if (errno == EINVAL) refused.store(true, std::memory_order_relaxed);
  }
#endif
  touch_pages(data, bytes);
}

void populate_piece_rows(const TileGrid &grid, const GeglRectangle &piece, void *tile,
                         std::size_t bpp) {
  const GeglRectangle whole = tile_rect(grid, piece.x, piece.y);
  const std::size_t row = std::size_t(grid.width) * bpp;
  populate_pages(static_cast<unsigned char *>(tile) + std::size_t(piece.y - whole.y) * row,
                 std::size_t(piece.height) * row);
}

bool populates_tiles(GeglBuffer *output, std::size_t bpp) {
  constexpr std::size_t kMinBytes = 64 * 1024;
  const TileGrid grid = tile_grid(output);
  if (std::size_t(grid.width) * std::size_t(grid.height) * bpp < kMinBytes) return false;
  gint threads = 1;
  g_object_get(gegl_config(), "threads", &threads, nullptr);
  return threads <= 1;
}

TileGrid tile_grid(GeglBuffer *buffer) {
  TileGrid g{128, 64, 0, 0};
  g_object_get(buffer, "tile-width", &g.width, "tile-height", &g.height, "shift-x", &g.shift_x,
               "shift-y", &g.shift_y, nullptr);
  if (g.width < 1) g.width = 1;
  if (g.height < 1) g.height = 1;
  return g;
}

GeglRectangle tile_rect(const TileGrid &grid, int32_t x, int32_t y) {
  const int64_t tx = int64_t(floor_div(int64_t(x) + grid.shift_x, grid.width)) * grid.width - grid.shift_x;
  const int64_t ty = int64_t(floor_div(int64_t(y) + grid.shift_y, grid.height)) * grid.height - grid.shift_y;
  return GeglRectangle{int32_t(tx), int32_t(ty), grid.width, grid.height};
}

GeglRectangle tile_piece(const TileGrid &grid, const GeglRectangle &roi, int32_t x, int32_t y) {
  const GeglRectangle tile = tile_rect(grid, x, y);
  const int64_t tx = tile.x, ty = tile.y;
  const int64_t x0 = std::max<int64_t>(tx, roi.x), y0 = std::max<int64_t>(ty, roi.y);
  const int64_t x1 = std::min<int64_t>(tx + grid.width, int64_t(roi.x) + roi.width);
  const int64_t y1 = std::min<int64_t>(ty + grid.height, int64_t(roi.y) + roi.height);
  return GeglRectangle{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

void touch_output_tiles(GeglBuffer *output, const GeglRectangle &roi, int level,
                        const std::function<bool()> &enough) {
  if (roi.width <= 0 || roi.height <= 0) return;
  // The buffer's own format: the iterator hands out the tiles' memory.
  const Babl *format = gegl_buffer_get_format(output);
  const std::size_t bpp = std::size_t(babl_format_get_bytes_per_pixel(format));
  const TileGrid grid = tile_grid(output);
  GeglBufferIterator *it =
      gegl_buffer_iterator_new(output, &roi, level, format, GEGL_ACCESS_WRITE, GEGL_ABYSS_NONE, 1);
  while (gegl_buffer_iterator_next(it)) {
    const GeglRectangle item = it->items[0].roi;
    unsigned char *data = static_cast<unsigned char *>(it->items[0].data);
    void *tile_key = tile_memory(grid, item, data, bpp);
    if (enough()) {
      gegl_buffer_iterator_stop(it);
      return;
    }
    tile_taken(tile_key);
    touch_pages(data, std::size_t(item.width) * bpp * std::size_t(item.height));
    tile_given_back(tile_key);
  }
}

TileRowLists::TileRowLists(const PreparedLattice &lattice, const GeglRectangle &roi,
                           const TileGrid &grid, bool too_wide)
    : lattice_(lattice), roi_(roi), too_wide_(too_wide) {
  // The diagnostic counters count per band of kBandRows rows from the top of
  // the region. When the tile rows are those bands, the lists count; else
  // the bands are counted here, once.
  const int64_t top = int64_t(roi.y) + grid.shift_y;
  counting_rows_ = grid.height == kBandRows && top - int64_t(floor_div(top, grid.height)) * grid.height == 0;
  if (!counting_rows_)
    for_each_band_rect(roi, [&](const GeglRectangle &band) {
      lattice_.band_triangles(band, too_wide_, list_, true);
    });
}

const BandTri *TileRowLists::for_piece(const GeglRectangle &piece, int64_t &count) {
  if (!listed_ || piece.y != row_.y || piece.height != row_.height) {
    row_ = GeglRectangle{roi_.x, piece.y, roi_.width, piece.height};
    listed_ = true;
    lattice_.band_triangles(row_, too_wide_, list_, counting_rows_);
  }
  count = int64_t(list_.list.size());
  return list_.list.data();
}

}  // namespace mv
