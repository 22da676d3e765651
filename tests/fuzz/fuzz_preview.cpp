// SPDX-License-Identifier: LGPL-3.0-or-later
// fuzz_preview.cpp: mv_render_preview over small caller-owned ARGB32 buffers.
//
// Decoded from the input: source and destination sizes (-1..32 each), a
// stride mode per buffer (exact, exact plus 4, exact plus 1, exact minus 4,
// 0, bottom-up with a negative stride), a lattice of -1..8 cells per side,
// a vertex count (exact, one short, longer, 0 or -1), vertices either on a
// jittered regular lattice over the destination (so that triangles are
// drawn) or any floats, and the source rectangle (the source's extent or any
// floats), and which pointers are null. Each buffer is a heap block of
// exactly |stride| * height bytes (the vertex array of exactly its count),
// so the address sanitizer reports any access outside it.
//
// Checked: the result lies in 0..2*cols*rows; a call refused for its
// arguments or for a size or stride that cairo does not take returns 0 and
// leaves every destination byte as it was; a call that draws clears the
// destination first.
#include "fuzz_input.h"
#include "morvane.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace {

using mvfuzz::ByteReader;
using mvfuzz::Exact;

constexpr unsigned char kDstFill = 0xA5;

// A caller's pixel buffer: rows of stride bytes, the first row at `first`
// (for a negative stride the block ends with the first row).
struct Pixels {
  Pixels(int32_t width, int32_t height, int32_t stride)
      : width(width), height(height), stride(stride),
        block(std::size_t(std::abs(int64_t(stride))) * std::size_t(std::max(height, 0))) {
    first = block.p;
    if (stride < 0 && height > 0) first = block.p + std::size_t(-int64_t(stride)) * std::size_t(height - 1);
  }
  int32_t width, height, stride;
  Exact<unsigned char> block;
  unsigned char *first;
};

int32_t pick_stride(int32_t width, uint8_t mode) {
  const int32_t exact = width >= 0 ? width * 4 : 0;
  switch (mode % 6) {
    case 0: return exact;
    case 1: return exact + 4;
    case 2: return exact + 1;
    case 3: return exact - 4;
    case 4: return 0;
    default: return -exact;
  }
}

// Whether cairo wraps this memory as an ARGB32 surface.
bool cairo_takes(const Pixels &p) {
  cairo_surface_t *s = cairo_image_surface_create_for_data(p.first, CAIRO_FORMAT_ARGB32,
                                                           p.width, p.height, p.stride);
  const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool all_bytes(const Exact<unsigned char> &b, unsigned char v) {
  return std::all_of(b.p, b.p + b.n, [v](unsigned char c) { return c == v; });
}

int32_t pick_nverts(int32_t needed, uint8_t mode) {
  switch (mode % 5) {
    case 0: return needed;
    case 1: return needed - 1;
    case 2: return needed + 1 + mode / 5;
    case 3: return 0;
    default: return -1;
  }
}

void fill_vertices(float *v, int32_t n, int32_t cols, int32_t rows, const Pixels &dst,
                   ByteReader &in) {
  const bool regular = (in.u8() & 1) == 0 && cols > 0 && rows > 0;
  for (int32_t k = 0; k < n; ++k) {
    if (!regular) {
      v[2 * k] = in.f32();
      v[2 * k + 1] = in.f32();
      continue;
    }
    const int32_t c = k % (cols + 1), r = (k / (cols + 1)) % (rows + 1);
    const float jx = float(int8_t(in.u8())) / 32.0f, jy = float(int8_t(in.u8())) / 32.0f;
    v[2 * k] = float(c) * float(dst.width) / float(cols) + jx;
    v[2 * k + 1] = float(r) * float(dst.height) / float(rows) + jy;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  ByteReader in(data, size);
  const uint8_t flags = in.u8();
  const int32_t sw = in.in_range(-1, 32), sh = in.in_range(-1, 32);
  const int32_t dw = in.in_range(-1, 32), dh = in.in_range(-1, 32);
  const uint8_t stride_modes = in.u8();
  Pixels src(sw, sh, pick_stride(sw, stride_modes));
  Pixels dst(dw, dh, pick_stride(dw, stride_modes >> 4));
  const int32_t cols = in.in_range(-1, 8), rows = in.in_range(-1, 8);
  const int32_t needed = (cols + 1) * (rows + 1);
  const int32_t nverts = pick_nverts(needed, in.u8());

  for (std::size_t k = 0; k < src.block.n; ++k) src.block.p[k] = in.u8();
  std::memset(dst.block.p, kDstFill, dst.block.n);
  Exact<float> verts(nverts > 0 ? 2 * std::size_t(nverts) : 0);
  fill_vertices(verts.p, std::max(nverts, 0), cols, rows, dst, in);
  float rx = 0.0f, ry = 0.0f, rw = float(sw), rh = float(sh);
  if (flags & 1) {
    rx = in.f32();
    ry = in.f32();
    rw = in.f32();
    rh = in.f32();
  }

  const unsigned char *src_arg = (flags & 2) ? nullptr : src.first;
  unsigned char *dst_arg = (flags & 4) ? nullptr : dst.first;
  const float *verts_arg = (flags & 8) ? nullptr : verts.p;
  const int32_t drawn = mv_render_preview(src_arg, src.width, src.height, src.stride, dst_arg,
                                          dst.width, dst.height, dst.stride, cols, rows,
                                          verts_arg, nverts, rx, ry, rw, rh);

  const bool refused = !src_arg || !dst_arg || !verts_arg || cols <= 0 || rows <= 0 ||
                       needed > nverts || !cairo_takes(src) || !cairo_takes(dst);
  if (refused) {
    MVFUZZ_CHECK(drawn == 0);
    MVFUZZ_CHECK(all_bytes(dst.block, kDstFill));
    return 0;
  }
  MVFUZZ_CHECK(drawn >= 0 && drawn <= 2 * cols * rows);
  // Cleared first: a pixel that no triangle covers is transparent zero, so
  // with nothing drawn every pixel of every row is zero.
  if (drawn == 0 && dst.width > 0) {
    for (int32_t r = 0; r < dst.height; ++r) {
      const unsigned char *row = dst.first + int64_t(r) * dst.stride;
      MVFUZZ_CHECK(std::all_of(row, row + 4 * dst.width, [](unsigned char c) { return c == 0; }));
    }
  }
  return 0;
}
