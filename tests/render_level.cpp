// SPDX-License-Identifier: LGPL-3.0-or-later
// render_level: renders the float test pattern through custom:morvane in a
// process of its own, so that a test can compare what a long-lived process
// renders from its lattice cache with what a fresh process renders.
//
//     render_level TEXT LEVEL WIDTH HEIGHT OUT
//
// The input is the WIDTH x HEIGHT float pattern (gegl_fixture.h); the output,
// region (0, 0, WIDTH >> LEVEL, HEIGHT >> LEVEL) at scale 1/2^LEVEL in
// "RGBA float" with mip-map rendering on and one thread, is written to OUT
// as raw bytes. GEGL finds the module through GEGL_PATH, which the caller
// hands down. Exit status 0 on success.
#include "gegl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: render_level TEXT LEVEL WIDTH HEIGHT OUT\n");
    return 2;
  }
  const int level = std::atoi(argv[2]);
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (level < 0 || level > 8 || w <= 0 || h <= 0) return 2;
  unsetenv("MV_DEBUG");
  gegl_init(nullptr, nullptr);
  g_object_set(gegl_config(), "threads", 1, "mipmap-rendering", TRUE, nullptr);
  int status = 3;
  if (gegl_has_operation("custom:morvane")) {
    mvtest::BufferPtr in = mvtest::make_pattern_buffer(w, h, mvtest::kRgbaFloat);
    const GeglRectangle rect = {0, 0, w >> level, h >> level};
    const std::vector<uint8_t> out =
        mvtest::render(in.get(), argv[1], rect, mvtest::kRgbaFloat, 1.0 / double(1 << level));
    std::ofstream f(argv[5], std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    status = f.good() ? 0 : 4;
  }
  gegl_exit();
  return status;
}
