// SPDX-License-Identifier: LGPL-3.0-or-later
// What the operation does to the picture, through real graphs: formats and
// colour spaces come back untouched, a PNG with its own gamma survives a
// round trip, interpolating samplers leave no seams, antialias the outline,
// filter what they shrink and match GEGL's own rotation.
#include "gegl_fixture.h"

#include <gegl-plugin.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using mvtest::BufferPtr;
using mvtest::NodePtr;

const Babl *format_in(const char *name, const char *space = nullptr) {
  return babl_format_with_space(name, space ? babl_space(space) : nullptr);
}

// A w x h buffer in format whose pixels are random colours under random
// alpha, stored by the buffer itself (so every value is one the format
// holds). Alpha stays above 0: a sample of alpha 0 is never drawn, so a
// fully transparent pixel comes back as zero bytes whatever its colour.
BufferPtr random_buffer(const Babl *format, int w, int h, unsigned seed, bool opaque = false) {
  const GeglRectangle r = {0, 0, w, h};
  BufferPtr b(gegl_buffer_new(&r, format));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), alpha(0.01f, 1.0f);
  std::vector<float> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = unit(rng);
    px[i + 3] = opaque ? 1.0f : alpha(rng);
  }
  const Babl *fill = babl_format_with_space("R'G'B'A float", babl_format_get_space(format));
  gegl_buffer_set(b.get(), &r, 0, fill, px.data(), GEGL_AUTO_ROWSTRIDE);
  return b;
}

std::vector<uint8_t> bytes_of(GeglBuffer *b, const Babl *format) {
  const GeglRectangle r = mvtest::extent_of(b);
  std::vector<uint8_t> out(std::size_t(r.width) * r.height * babl_format_get_bytes_per_pixel(format));
  gegl_buffer_get(b, &r, 1.0, format, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return out;
}

std::vector<uint8_t> blit_in(GeglNode *node, const GeglRectangle &rect, const Babl *format,
                             double scale = 1.0) {
  std::vector<uint8_t> out(std::size_t(rect.width) * rect.height *
                           babl_format_get_bytes_per_pixel(format));
  gegl_node_blit(node, scale, &rect, format, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  return out;
}

std::vector<float> blit_rgba_float(GeglNode *node, const GeglRectangle &rect,
                                   const Babl *space = nullptr, double scale = 1.0) {
  std::vector<float> out(std::size_t(rect.width) * rect.height * 4);
  gegl_node_blit(node, scale, &rect, babl_format_with_space("RGBA float", space), out.data(),
                 GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  return out;
}

const Babl *output_format(GeglNode *op) {
  return gegl_operation_get_format(gegl_node_get_gegl_operation(op), "output");
}

std::string with_sampler(const std::string &text_without_brace, const char *sampler) {
  return text_without_brace + ", \"sampler\": \"" + sampler + "\"}";
}

constexpr const char *kSamplers[] = {"nearest", "linear", "cubic", "nohalo", "lohalo"};
constexpr const char *kInterpolating[] = {"linear", "cubic", "nohalo", "lohalo"};

// ---------------------------------------------------------------------------
// Formats and colour spaces

struct FormatCase {
  const char *format;
  const char *space;
  const char *rendered;  // the format the node works in
};

// At rest, nearest: the input's bytes, read back in the input's format.
TEST(Formats, RestLatticeReturnsTheInputsBytesInItsOwnFormat) {
  const FormatCase cases[] = {
      {"R'G'B'A u8", nullptr, "R'G'B'A u8"},   {"R'G'B'A u8", "ProPhoto", "R'G'B'A u8"},
      {"RGBA float", "Rec2020", "RGBA float"}, {"R'G'B'A u16", nullptr, "R'G'B'A u16"},
      {"RGBA half", nullptr, "RGBA half"},     {"Y'A u8", nullptr, "Y'A u8"},
      {"R'aG'aB'aA u8", nullptr, "R'aG'aB'aA u8"}, {"YA float", "ProPhoto", "YA float"},
  };
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " in " + (c.space ? c.space : "sRGB"));
    const Babl *format = format_in(c.format, c.space);
    BufferPtr input = random_buffer(format, 61, 47, 3);
    mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), "{}");
    const std::vector<uint8_t> out = blit_in(g.op, {0, 0, 61, 47}, format);
    EXPECT_EQ(output_format(g.op), format_in(c.rendered, c.space));
    EXPECT_TRUE(out == bytes_of(input.get(), format));
  }
}

// Without alpha: the same format with alpha added, colour bytes kept, opaque
// inside the lattice and transparent outside it.
TEST(Formats, InputWithoutAlphaGetsAlphaForItsHoles) {
  const struct {
    const char *format, *with_alpha;
    int alpha_offset, alpha_size;
  } cases[] = {{"R'G'B' u8", "R'G'B'A u8", 3, 1}, {"Y u16", "YA u16", 2, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    BufferPtr input = random_buffer(babl_format(c.format), 40, 30, 5, true);
    mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), "{\"orig_width\": 30}");
    const Babl *alpha_format = babl_format(c.with_alpha);
    const std::vector<uint8_t> out = blit_in(g.op, {0, 0, 40, 30}, alpha_format);
    EXPECT_EQ(output_format(g.op), alpha_format);
    const std::vector<uint8_t> in = bytes_of(input.get(), alpha_format);
    const std::size_t bpp = std::size_t(babl_format_get_bytes_per_pixel(alpha_format));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const std::size_t i = (std::size_t(y) * 40 + x) * bpp;
        const bool inside = x < 30;
        for (std::size_t k = 0; k < bpp; ++k) {
          const bool alpha_byte = int(k) >= c.alpha_offset && int(k) < c.alpha_offset + c.alpha_size;
          const uint8_t want = inside ? in[i + k] : 0;
          ASSERT_EQ(out[i + k], want) << "pixel " << x << "," << y << " byte " << k
                                      << (alpha_byte ? " (alpha)" : "");
        }
      }
  }
}

// A pinned warp of a u8 picture copies the same source pixels as the warp of
// the same picture stored as floats, so the bytes agree everywhere.
TEST(Formats, U8WarpEqualsTheFloatWarpConvertedToU8) {
  const Babl *u8 = babl_format("R'G'B'A u8");
  BufferPtr bytes = random_buffer(u8, 120, 90, 9);
  const GeglRectangle r = {0, 0, 120, 90};
  BufferPtr floats(gegl_buffer_new(&r, babl_format("RGBA float")));
  gegl_buffer_copy(bytes.get(), &r, GEGL_ABYSS_NONE, floats.get(), &r);
  const char *text = "{\"cols\": 6, \"rows\": 5, \"pins_flat\": [40, 30, 13.5, 7.25, 90, 60, -6, 4]}";
  mvtest::WarpGraph gu = mvtest::make_warp_graph(bytes.get(), text);
  mvtest::WarpGraph gf = mvtest::make_warp_graph(floats.get(), text);
  EXPECT_TRUE(blit_in(gu.op, r, u8) == blit_in(gf.op, r, u8));
  EXPECT_EQ(output_format(gf.op), babl_format("RGBA float"));
  EXPECT_EQ(output_format(gu.op), u8);
}

// ---------------------------------------------------------------------------
// A PNG with a gamma of its own (gAMA, as many writers tag files)

void put_be32(std::string &s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(char(v >> (8 * k)));
}

void put_chunk(std::string &png, const char *type, const std::string &data) {
  put_be32(png, uint32_t(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put_be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

// An RGB 8-bit PNG tagged with gAMA 1/2.2 and nothing else.
void write_gamma_png(const std::string &path, int w, int h) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      raw.push_back(char((x * 7 + y * 3) % 256));
      raw.push_back(char((x * y) % 256));
      raw.push_back(char((x + 2 * y) % 256));
    }
  }
  std::vector<Bytef> packed(compressBound(uLong(raw.size())));
  uLongf packed_size = uLongf(packed.size());
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef *>(raw.data()),
                     uLong(raw.size())),
            Z_OK);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, uint32_t(w));
  put_be32(ihdr, uint32_t(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  put_chunk(png, "IHDR", ihdr);
  std::string gama;
  put_be32(gama, 45455);
  put_chunk(png, "gAMA", gama);
  put_chunk(png, "IDAT", std::string(reinterpret_cast<const char *>(packed.data()), packed_size));
  put_chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

void save_png(const std::string &in, const std::string &out, const char *params) {
  NodePtr root(gegl_node_new());
  GeglNode *load = gegl_node_new_child(root.get(), "operation", "gegl:png-load", "path", in.c_str(), nullptr);
  GeglNode *save = gegl_node_new_child(root.get(), "operation", "gegl:png-save", "path", out.c_str(),
                                       "bitdepth", 8, nullptr);
  if (params) {
    GeglNode *op = gegl_node_new_child(root.get(), "operation", "custom:morvane", "params-json",
                                       params, nullptr);
    gegl_node_link_many(load, op, save, nullptr);
  } else {
    gegl_node_link(load, save);
  }
  gegl_node_process(save);
}

// The PNG's pixels as loaded, in its own space, with alpha.
std::vector<uint8_t> png_pixels(const std::string &path, const Babl **space) {
  NodePtr root(gegl_node_new());
  GeglNode *load = gegl_node_new_child(root.get(), "operation", "gegl:png-load", "path", path.c_str(), nullptr);
  const GeglRectangle box = gegl_node_get_bounding_box(load);  // prepares the node
  *space = babl_format_get_space(gegl_operation_get_format(gegl_node_get_gegl_operation(load), "output"));
  return blit_in(load, box, babl_format_with_space("R'G'B'A u8", *space));
}

TEST(Formats, GammaTaggedPngSurvivesTheRoundTrip) {
  const std::string dir = mvtest::private_tmp_dir();
  const std::string in = dir + "/gamma.png", direct = dir + "/direct.png", warped = dir + "/warped.png";
  write_gamma_png(in, 160, 120);
  save_png(in, direct, nullptr);
  save_png(in, warped, "{}");
  const Babl *direct_space = nullptr, *warped_space = nullptr;
  const std::vector<uint8_t> a = png_pixels(direct, &direct_space);
  const std::vector<uint8_t> b = png_pixels(warped, &warped_space);
  ASSERT_EQ(a.size(), std::size_t(160) * 120 * 4);
  EXPECT_NE(direct_space, babl_space("sRGB")) << "the test picture must carry a space of its own";
  EXPECT_EQ(warped_space, direct_space);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) changed += std::memcmp(&a[i], &b[i], 4) != 0;
  EXPECT_EQ(changed, 0u);
}

// ---------------------------------------------------------------------------
// Samplers

BufferPtr constant_buffer(const Babl *format, int w, int h, const float rgba[4]) {
  const GeglRectangle r = {0, 0, w, h};
  BufferPtr b(gegl_buffer_new(&r, format));
  GeglColor *colour = gegl_color_new(nullptr);
  gegl_color_set_pixel(colour, babl_format("RGBA float"), rgba);
  gegl_buffer_set_color(b.get(), &r, colour);
  g_object_unref(colour);
  return b;
}

// The work format of each sampler, and the bytes of names that are not one.
TEST(Samplers, NamesAndFormats) {
  BufferPtr input = random_buffer(babl_format("R'G'B'A u8"), 50, 40, 13);
  const GeglRectangle r = {0, 0, 50, 40};
  const std::string base = "{\"cols\": 4, \"rows\": 3, \"pins_flat\": [20, 10, 6.5, 3.25]";
  mvtest::WarpGraph plain = mvtest::make_warp_graph(input.get(), (base + "}").c_str());
  const std::vector<uint8_t> nearest = blit_in(plain.op, r, babl_format("R'G'B'A u8"));
  for (const char *name : {"nearest", "bicubic", "Cubic", ""}) {
    SCOPED_TRACE(name);
    mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), with_sampler(base, name).c_str());
    EXPECT_TRUE(blit_in(g.op, r, babl_format("R'G'B'A u8")) == nearest);
    EXPECT_EQ(output_format(g.op), babl_format("R'G'B'A u8"));
  }
  for (const char *name : kInterpolating) {
    SCOPED_TRACE(name);
    mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), with_sampler(base, name).c_str());
    EXPECT_FALSE(blit_in(g.op, r, babl_format("R'G'B'A u8")) == nearest);
    EXPECT_EQ(output_format(g.op), babl_format("RaGaBaA float"));
  }
}

// Linear and cubic on an "RGBA float" input work in that format, and give
// the bytes that working in "RaGaBaA float" gives once converted back: the
// same input stored premultiplied takes that way. Alphas at and around
// babl's floor of zero, and negative ones, are among the pixels.
TEST(Samplers, StraightFloatInputRendersAsPremultipliedWorkWould) {
  const int w = 190, h = 140;
  BufferPtr straight = random_buffer(babl_format("RGBA float"), w, h, 21);
  const float edges[] = {0.0f, 1.0f / 65536.0f, -1.0f / 65536.0f, 1e-7f, -1e-7f, -0.25f, 1.5f};
  for (int y = 0; y < h; y += 3)
    for (int x = (y * 7) % 5; x < w; x += 5) {
      float px[4];
      const GeglRectangle one = {x, y, 1, 1};
      gegl_buffer_get(straight.get(), &one, 1.0, babl_format("RGBA float"), px, 16, GEGL_ABYSS_NONE);
      px[3] = edges[std::size_t(x + y) % 7];
      gegl_buffer_set(straight.get(), &one, 0, babl_format("RGBA float"), px, 16);
    }
  const GeglRectangle r = {0, 0, w, h};
  BufferPtr premultiplied(gegl_buffer_new(&r, babl_format("RaGaBaA float")));
  gegl_buffer_copy(straight.get(), nullptr, GEGL_ABYSS_NONE, premultiplied.get(), nullptr);
  const std::string base = "{\"cols\": 6, \"rows\": 5, \"pins_flat\": [60, 50, 21.7, 9.3, 150, 100, -30.2, 12.5]";
  for (const char *name : {"linear", "cubic"}) {
    SCOPED_TRACE(name);
    const std::string text = with_sampler(base, name);
    mvtest::WarpGraph a = mvtest::make_warp_graph(straight.get(), text.c_str());
    mvtest::WarpGraph b = mvtest::make_warp_graph(premultiplied.get(), text.c_str());
    const std::vector<uint8_t> direct = blit_in(a.op, {-10, -10, w + 20, h + 20}, babl_format("RGBA float"));
    EXPECT_EQ(output_format(a.op), babl_format("RGBA float"));
    const std::vector<uint8_t> converted = blit_in(b.op, {-10, -10, w + 20, h + 20}, babl_format("RGBA float"));
    EXPECT_EQ(output_format(b.op), babl_format("RaGaBaA float"));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < direct.size(); i += 16) differ += std::memcmp(&direct[i], &converted[i], 16) != 0;
    EXPECT_EQ(differ, 0u);
  }
}

// Linear and cubic on a straight u8 input read its bytes and premultiply
// them through tables, which must give what the input converted by babl
// gives: the same picture stored as "RaGaBaA float" renders to the same
// floats. Every alpha byte (0 among them) meets every colour byte, in sRGB
// and in another space. A premultiplied u8 input, which no such tables
// convert, keeps the conversion through the buffer.
TEST(Samplers, StraightU8InputRendersAsItsPremultipliedCopy) {
  const int w = 256, h = 256;
  const std::string base = "{\"cols\": 6, \"rows\": 5, \"pins_flat\": [60, 50, 21.7, 9.3, 150, 100, -30.2, 12.5]";
  for (const char *name : {"R'G'B'A u8", "RGBA u8", "R'aG'aB'aA u8"})
    for (const char *space : {static_cast<const char *>(nullptr), "ProPhoto"}) {
      SCOPED_TRACE(std::string(name) + (space ? " in ProPhoto" : ""));
      const Babl *u8 = format_in(name, space);
      const GeglRectangle r = {0, 0, w, h};
      std::vector<uint8_t> px(std::size_t(w) * h * 4);
      for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        px[4 * i] = uint8_t(i);
        px[4 * i + 1] = uint8_t(i * 7 + 85);
        px[4 * i + 2] = uint8_t(i * 13 + 170);
        px[4 * i + 3] = uint8_t(i / 256);
      }
      BufferPtr bytes(gegl_buffer_new(&r, u8));
      gegl_buffer_set(bytes.get(), &r, 0, u8, px.data(), GEGL_AUTO_ROWSTRIDE);
      const Babl *work = format_in("RaGaBaA float", space);
      BufferPtr premultiplied(gegl_buffer_new(&r, work));
      gegl_buffer_copy(bytes.get(), nullptr, GEGL_ABYSS_NONE, premultiplied.get(), nullptr);
      for (const char *sampler : {"linear", "cubic"}) {
        SCOPED_TRACE(sampler);
        const std::string text = with_sampler(base, sampler);
        mvtest::WarpGraph a = mvtest::make_warp_graph(bytes.get(), text.c_str());
        mvtest::WarpGraph b = mvtest::make_warp_graph(premultiplied.get(), text.c_str());
        const GeglRectangle out = {-10, -10, w + 20, h + 20};
        EXPECT_TRUE(blit_in(a.op, out, work) == blit_in(b.op, out, work));
        EXPECT_EQ(output_format(a.op), work);
      }
    }
}

// A lattice at rest copies: every sampler returns the input (a lattice whose
// cells are not whole pixels, 7 x 5 over 61 x 47, included).
TEST(Samplers, RestLatticeReturnsTheInputWithEverySampler) {
  const Babl *u8 = babl_format("R'G'B'A u8");
  BufferPtr bytes = random_buffer(u8, 61, 47, 17);
  BufferPtr opaque = random_buffer(babl_format("RGBA float"), 61, 47, 19, true);
  const GeglRectangle r = {0, 0, 61, 47};
  for (const char *name : kSamplers) {
    SCOPED_TRACE(name);
    const std::string text = with_sampler("{\"cols\": 7, \"rows\": 5", name);
    mvtest::WarpGraph gu = mvtest::make_warp_graph(bytes.get(), text.c_str());
    EXPECT_TRUE(blit_in(gu.op, r, u8) == bytes_of(bytes.get(), u8));
    mvtest::WarpGraph gf = mvtest::make_warp_graph(opaque.get(), text.c_str());
    EXPECT_TRUE(blit_in(gf.op, r, babl_format("RGBA float")) ==
                bytes_of(opaque.get(), babl_format("RGBA float")));
  }
}

// A warp that keeps its border covers every pixel: a constant picture stays
// that constant, so no edge between triangles shows.
TEST(Samplers, ConstantPictureStaysConstantUnderAWarp) {
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  BufferPtr input = constant_buffer(babl_format("RGBA float"), 150, 110, colour);
  const std::string base =
      "{\"cols\": 9, \"rows\": 7, \"pin_edge\": 1, \"pins_flat\": [50, 40, 17.3, -9.1, 100, 70, -12.2, 8.7],"
      " \"pin_rot\": [0, 0.4], \"pin_scale\": [1, 1.2]";
  for (const char *name : kInterpolating) {
    SCOPED_TRACE(name);
    mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), with_sampler(base, name).c_str());
    const std::vector<float> out = blit_rgba_float(g.op, {0, 0, 150, 110});
    float worst = 0.0f;
    for (std::size_t i = 0; i < out.size(); i += 4)
      for (int c = 0; c < 4; ++c) worst = std::fmax(worst, std::fabs(out[i + c] - colour[c]));
    EXPECT_LE(worst, 2e-6f);
  }
}

// The whole picture shrunk 4 x by the lattice: a 1-pixel checkerboard must
// come out as its mean grey, not as a moire.
TEST(Samplers, ShrinkingFiltersACheckerboardToItsMean) {
  const int n = 256;
  const GeglRectangle r = {0, 0, n, n};
  BufferPtr input(gegl_buffer_new(&r, babl_format("RGBA float")));
  std::vector<float> px(std::size_t(n) * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      for (int c = 0; c < 4; ++c) px[(std::size_t(y) * n + x) * 4 + c] = c == 3 ? 1.0f : float((x + y) % 2);
  gegl_buffer_set(input.get(), &r, 0, babl_format("RGBA float"), px.data(), GEGL_AUTO_ROWSTRIDE);
  std::vector<float> verts;
  for (int row = 0; row <= 8; ++row)
    for (int col = 0; col <= 8; ++col) {
      verts.push_back(float(col * n / 8) * 0.25f + 3.0f);
      verts.push_back(float(row * n / 8) * 0.25f + 5.0f);
    }
  const std::string base = "{\"cols\": 8, \"rows\": 8, \"verts_flat\": " + mvtest::json_array(verts);
  for (const char *name : kInterpolating) {
    SCOPED_TRACE(name);
    mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), with_sampler(base, name).c_str());
    const std::vector<float> out = blit_rgba_float(g.op, {0, 0, 72, 72});
    float worst = 0.0f;
    for (int y = 9; y < 63; ++y)
      for (int x = 7; x < 61; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::fmax(worst, std::fabs(out[(std::size_t(y) * 72 + x) * 4 + c] - 0.5f));
    EXPECT_LE(worst, 8.0f / 255.0f);
  }
}

// A picture with detail at every scale.
BufferPtr textured_picture(int w, int h) {
  const GeglRectangle r = {0, 0, w, h};
  BufferPtr b(gegl_buffer_new(&r, babl_format("R'G'B'A float")));
  std::vector<float> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float *p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = 0.5f + 0.4f * std::sin(x * 0.21f) * std::cos(y * 0.13f);
      p[1] = ((x / 9 + y / 7) % 2) ? 0.85f : 0.15f;
      p[2] = 0.5f + 0.45f * std::sin((x + 2 * y) * 0.05f);
      p[3] = 1.0f;
    }
  gegl_buffer_set(b.get(), &r, 0, babl_format("R'G'B'A float"), px.data(), GEGL_AUTO_ROWSTRIDE);
  return b;
}

struct Rotation {
  double cx, cy, radians;
  // Where gegl:rotate sends (x, y).
  void apply(double x, double y, double &ox, double &oy) const {
    const double c = std::cos(radians), s = std::sin(radians);
    ox = cx + c * (x - cx) + s * (y - cy);
    oy = cy - s * (x - cx) + c * (y - cy);
  }
};

// PSNR of the warp's rotation against gegl:rotate's, over the output pixels
// whose source lies at least 4 pixels inside the picture; also counts the
// pixels of fractional alpha. The operation's output ends at the input's
// box (what the lattice drags beyond it is clipped), so only pixels inside
// that box count.
struct RotationResult {
  double psnr;
  int fractional_alpha;
};

RotationResult rotate_both(const char *sampler) {
  const int w = 240, h = 180, cols = 8, rows = 6;
  BufferPtr input = textured_picture(w, h);
  const Rotation rot{w / 2.0, h / 2.0, 20.0 * G_PI / 180.0};
  std::vector<float> verts;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      double ox, oy;
      rot.apply((float(c) * float(w)) / float(cols), (float(r) * float(h)) / float(rows), ox, oy);
      verts.push_back(float(ox));
      verts.push_back(float(oy));
    }
  const std::string text = with_sampler("{\"cols\": 8, \"rows\": 6, \"verts_flat\": " + mvtest::json_array(verts), sampler);
  mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), text.c_str());
  NodePtr root(gegl_node_new());
  GeglNode *src = gegl_node_new_child(root.get(), "operation", "gegl:buffer-source", "buffer", input.get(), nullptr);
  GeglNode *rotate = gegl_node_new_child(root.get(), "operation", "gegl:rotate", "degrees", 20.0,
                                         "origin-x", rot.cx, "origin-y", rot.cy, "sampler",
                                         std::strcmp(sampler, "nearest") == 0 ? GEGL_SAMPLER_NEAREST
                                         : std::strcmp(sampler, "linear") == 0 ? GEGL_SAMPLER_LINEAR
                                                                                : GEGL_SAMPLER_CUBIC,
                                         nullptr);
  gegl_node_link(src, rotate);
  const GeglRectangle out = {0, 0, w, h};
  const Babl *perceptual = babl_format("R'G'B'A float");
  const std::vector<uint8_t> ours_bytes = blit_in(g.op, out, perceptual);
  const std::vector<uint8_t> theirs_bytes = blit_in(rotate, out, perceptual);
  const float *ours = reinterpret_cast<const float *>(ours_bytes.data());
  const float *theirs = reinterpret_cast<const float *>(theirs_bytes.data());
  const Rotation back{rot.cx, rot.cy, -rot.radians};
  double sum = 0;
  long n = 0;
  RotationResult result{0, 0};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const std::size_t i = (std::size_t(y) * out.width + x) * 4;
      if (ours[i + 3] > 0.02f && ours[i + 3] < 0.98f) ++result.fractional_alpha;
      double sx, sy;
      back.apply(x + out.x + 0.5, y + out.y + 0.5, sx, sy);
      if (sx < 4 || sy < 4 || sx > w - 4 || sy > h - 4) continue;
      for (int c = 0; c < 4; ++c) {
        const double d = double(ours[i + c]) - double(theirs[i + c]);
        sum += d * d;
        ++n;
      }
    }
  result.psnr = 10.0 * std::log10(1.0 / (sum / double(n)));
  return result;
}

TEST(Samplers, RotationMatchesGeglsRotate) {
  const RotationResult cubic = rotate_both("cubic");
  const RotationResult linear = rotate_both("linear");
  const RotationResult nearest = rotate_both("nearest");
  std::printf("PSNR against gegl:rotate: cubic %.1f dB, linear %.1f dB, nearest %.1f dB\n",
              cubic.psnr, linear.psnr, nearest.psnr);
  RecordProperty("psnr_cubic", std::to_string(cubic.psnr));
  RecordProperty("psnr_nearest", std::to_string(nearest.psnr));
  EXPECT_GE(cubic.psnr, 40.0);
  EXPECT_GE(linear.psnr, 40.0);
  // The turned outline is antialiased (about 380 pixels of it lie inside
  // the box); nearest has no pixel of fractional alpha.
  EXPECT_GE(cubic.fractional_alpha, 250);
  EXPECT_GE(linear.fractional_alpha, 250);
  EXPECT_EQ(nearest.fractional_alpha, 0);
}

// A whole-pixel shift at level 1 (corners of half-pixel rounding) copies the
// level's pixels, and threads change nothing.
TEST(Samplers, ShiftAtLevelOneCopiesAndThreadsAgree) {
  mvtest::ScopedMipmapRendering mipmaps(true);
  BufferPtr input = textured_picture(200, 160);
  const std::vector<float> verts = mvtest::shifted_lattice(5, 4, 200, 160, 10, 6);
  const std::string text = with_sampler("{\"cols\": 5, \"rows\": 4, \"verts_flat\": " + mvtest::json_array(verts), "cubic");
  mvtest::WarpGraph g = mvtest::make_warp_graph(input.get(), text.c_str());
  mvtest::WarpGraph plain = mvtest::make_warp_graph(input.get(), "{}");
  const GeglRectangle level1 = {0, 0, 100, 80};
  const std::vector<float> shifted = blit_rgba_float(g.op, level1, nullptr, 0.5);
  const std::vector<float> rest = blit_rgba_float(plain.op, level1, nullptr, 0.5);
  for (int y = 3; y < 80; ++y)
    for (int x = 5; x < 100; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(shifted[(std::size_t(y) * 100 + x) * 4 + c],
                  rest[(std::size_t(y - 3) * 100 + (x - 5)) * 4 + c])
            << x << "," << y;
  std::vector<uint8_t> one, many;
  {
    mvtest::WarpGraph a = mvtest::make_warp_graph(input.get(), with_sampler("{\"pins_flat\": [60, 50, 21.7, 9.3]", "cubic").c_str());
    one = blit_in(a.op, {0, 0, 200, 160}, babl_format("RaGaBaA float"));
  }
  {
    mvtest::ScopedThreads threads(8);
    mvtest::WarpGraph a = mvtest::make_warp_graph(input.get(), with_sampler("{\"pins_flat\": [60, 50, 21.7, 9.3]", "cubic").c_str());
    many = blit_in(a.op, {0, 0, 200, 160}, babl_format("RaGaBaA float"));
  }
  EXPECT_TRUE(one == many);
}

}  // namespace
