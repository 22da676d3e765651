// SPDX-License-Identifier: LGPL-3.0-or-later
// The interpolation kernels of the smooth renderer against GEGL's own
// samplers at the same points: linear and cubic, inside the picture, across
// its edges and far outside it, and the box filter of maps that shrink.
#include "render/premultiply.h"
#include "render/smooth_kernels.h"

#include "gegl_session.h"

#include <gegl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using BufferPtr = std::unique_ptr<GeglBuffer, ObjectUnref>;
using SamplerPtr = std::unique_ptr<GeglSampler, ObjectUnref>;

constexpr int kW = 37, kH = 29;

// Random colours under random alpha, a few pixels fully transparent.
BufferPtr random_picture() {
  const GeglRectangle r = {0, 0, kW, kH};
  BufferPtr b(gegl_buffer_new(&r, babl_format("R'G'B'A float")));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> px(std::size_t(kW) * kH * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = unit(rng);
    px[i + 3] = (i / 4) % 9 == 0 ? 0.0f : unit(rng);
  }
  gegl_buffer_set(b.get(), &r, 0, babl_format("R'G'B'A float"), px.data(), GEGL_AUTO_ROWSTRIDE);
  return b;
}

// The whole picture as the kernels read it: premultiplied float.
struct Window {
  std::vector<float> storage;
  mv::FloatPixels pixels;
};

Window whole_window(GeglBuffer *b, const Babl *format) {
  Window w;
  w.storage.resize(std::size_t(kW) * kH * 4);
  const GeglRectangle r = {0, 0, kW, kH};
  gegl_buffer_get(b, &r, 1.0, format, w.storage.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_CLAMP);
  w.pixels.px = w.storage.data();
  w.pixels.box = {0, 0, kW - 1, kH - 1};
  w.pixels.width = kW;
  w.pixels.clamp = w.pixels.box;
  return w;
}

// Points inside, on pixel centres and edges, across the border and far out.
std::vector<std::pair<double, double>> sample_points() {
  std::vector<std::pair<double, double>> pts = {
      {0.5, 0.5},   {10.5, 7.5},   {0.0, 0.0},    {kW, kH},      {-0.3, 5.2},
      {kW + 0.7, 3.1}, {-40.0, -9.0}, {500.25, 12.75}, {3.999999, 4.0000001}, {17.25, 28.9}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> x(-3.0, kW + 3.0), y(-3.0, kH + 3.0);
  for (int i = 0; i < 400; ++i) pts.emplace_back(x(rng), y(rng));
  return pts;
}

// Fails once per component that GEGL and the kernel disagree on by more
// than tol.
void expect_close(const float *gegl, const mv::v4f &ours, double tol, const std::string &where) {
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(double(ours[c]), double(gegl[c]), tol) << where << " component " << c;
}

std::string where(double u, double v) {
  return "(" + std::to_string(u) + ", " + std::to_string(v) + ")";
}

const auto kNoSlowPath = [](int32_t, int32_t) -> mv::v4f {
  ADD_FAILURE() << "a tap outside the whole-picture window";
  return mv::splat(0.0f);
};

template <class Kernel>
void compare_plain(GeglSamplerType type) {
  BufferPtr picture = random_picture();
  const Babl *premul = babl_format("RaGaBaA float");
  const Window w = whole_window(picture.get(), premul);
  SamplerPtr sampler(gegl_buffer_sampler_new(picture.get(), premul, type));
  for (const auto &[u, v] : sample_points()) {
    float expected[4];
    gegl_sampler_get(sampler.get(), u, v, nullptr, expected, GEGL_ABYSS_CLAMP);
    expect_close(expected, Kernel::sample(w.pixels, u, v, kNoSlowPath), 1e-5, where(u, v));
  }
}

TEST(Kernels, LinearMatchesGeglsLinearSampler) { compare_plain<mv::LinearKernel>(GEGL_SAMPLER_LINEAR); }

TEST(Kernels, CubicMatchesGeglsCubicSampler) { compare_plain<mv::CubicKernel>(GEGL_SAMPLER_CUBIC); }

// The weights come from GEGL's sampler: b = 0.5 here, and c = (1 - b) / 2,
// so that the spline interpolates a linear ramp exactly between centres.
TEST(Kernels, CubicWeightsAreGeglsKeysSpline) {
  const mv::CubicWeights &k = mv::gegl_cubic_weights();
  float sum = 0.0f;
  for (int i = -1; i <= 2; ++i) sum += mv::cubic_factor(0.3f - float(i), k);
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(mv::cubic_factor(0.0f, k), (6.0f - 2.0f * 0.5f) / 6.0f);
  EXPECT_EQ(mv::cubic_factor(2.0f, k), 0.0f);
}

struct Jacobian {
  double dudx, dudy, dvdx, dvdy;
};

template <class Kernel>
void compare_box(GeglSamplerType type) {
  BufferPtr picture = random_picture();
  const Babl *premul = babl_format("RaGaBaA float");
  const Window w = whole_window(picture.get(), premul);
  SamplerPtr sampler(gegl_buffer_sampler_new(picture.get(), premul, type));
  const Jacobian maps[] = {
      {3.0, 0.0, 0.0, 3.0},      // a plain shrink, GEGL's scale branch
      {-4.5, 0.0, 0.0, 2.0},     // mirrored, one axis past the sample cap
      {2.1, 1.3, -1.3, 2.1},     // turned and shrunk
      {7.0, 0.5, 0.25, 0.8},     // one axis only
      {1.5, 0.0, 0.0, 1.5},      // not shrinking enough: no box
  };
  for (const Jacobian &j : maps) {
    GeglBufferMatrix2 m;
    m.coeff[0][0] = j.dudx;
    m.coeff[0][1] = j.dudy;
    m.coeff[1][0] = j.dvdx;
    m.coeff[1][1] = j.dvdy;
    const mv::BoxPattern box =
        mv::box_pattern(j.dudx, j.dudy, j.dvdx, j.dvdy, Kernel::kBoxSamples);
    EXPECT_EQ(box.active, j.dudx * j.dudx + j.dvdx * j.dvdx >= 4.0 ||
                              j.dudy * j.dudy + j.dvdy * j.dvdy >= 4.0);
    for (const auto &[u, v] : sample_points()) {
      float expected[4];
      gegl_sampler_get(sampler.get(), u, v, &m, expected, GEGL_ABYSS_CLAMP);
      const mv::v4f ours = box.active ? mv::box_sample<Kernel>(w.pixels, box, u, v, kNoSlowPath)
                                      : Kernel::sample(w.pixels, u, v, kNoSlowPath);
      expect_close(expected, ours, 1e-5, where(u, v) + " jacobian " + std::to_string(j.dudx));
    }
  }
}

TEST(Kernels, LinearBoxFilterMatchesGeglsShrinkingSampler) {
  compare_box<mv::LinearKernel>(GEGL_SAMPLER_LINEAR);
}

TEST(Kernels, CubicBoxFilterMatchesGeglsShrinkingSampler) {
  compare_box<mv::CubicKernel>(GEGL_SAMPLER_CUBIC);
}

// Taps beyond the window are fetched one by one, with the same result.
TEST(Kernels, TapsOutsideTheWindowUseTheSlowPath) {
  BufferPtr picture = random_picture();
  const Babl *premul = babl_format("RaGaBaA float");
  const Window whole = whole_window(picture.get(), premul);
  mv::FloatPixels part = whole.pixels;
  part.box = {5, 5, 20, 20};  // the same memory layout, a smaller box
  part.px = whole.storage.data() + (std::size_t(5) * kW + 5) * 4;
  int slow_calls = 0;
  const auto slow = [&](int32_t x, int32_t y) {
    ++slow_calls;
    return mv::load_pixel(whole.pixels, x, y);
  };
  for (const auto &[u, v] : sample_points()) {
    const mv::v4f a = mv::CubicKernel::sample(whole.pixels, u, v, kNoSlowPath);
    const mv::v4f b = mv::CubicKernel::sample(part, u, v, slow);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a[c], b[c]) << where(u, v);
  }
  EXPECT_GT(slow_calls, 0);
}

// Premultiplying and dividing alpha out again give babl's own bytes, at the
// alpha floor of either sign, at zero, below and above it, and for values
// that are not numbers; at every position of a run, since babl converts
// pairs of pixels at once.
TEST(Premultiply, MatchesBablOnTheAlphaEdgeValues) {
  const float floor = mv::kAlphaFloor, inf = std::numeric_limits<float>::infinity();
  const float alphas[] = {0.0f, -0.0f, floor, -floor, std::nextafter(floor, 0.0f),
                          std::nextafter(floor, 1.0f), -std::nextafter(floor, 1.0f),
                          std::nextafter(-floor, 0.0f), 1e-6f, -1e-6f, 1e-30f, -1e-30f, 1e-45f,
                          -1e-45f, 0.5f, 1.0f, 2.0f, -0.5f, 1e30f, std::nanf(""), inf, -inf};
  const std::size_t n = sizeof alphas / sizeof alphas[0];
  for (std::size_t start = 0; start < 2; ++start) {
    std::vector<float> straight;
    for (std::size_t k = 0; k < n + start; ++k) {
      const float a = alphas[(k + start) % n];
      straight.insert(straight.end(), {0.3f, -2.0f, 1e20f, a});
    }
    const std::size_t count = straight.size() / 4;
    std::vector<float> theirs(straight.size()), ours(straight);
    babl_process(babl_fish(babl_format("RGBA float"), babl_format("RaGaBaA float")), straight.data(),
                 theirs.data(), long(count));
    mv::premultiply_pixels(ours.data(), count);
    ASSERT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0)
        << "premultiplied, start " << start;
    babl_process(babl_fish(babl_format("RaGaBaA float"), babl_format("RGBA float")), straight.data(),
                 theirs.data(), long(count));
    ours = straight;
    mv::unpremultiply_pixels(ours.data(), count);
    for (std::size_t k = 0; k < count; ++k)
      ASSERT_EQ(std::memcmp(&ours[4 * k], &theirs[4 * k], 16), 0)
          << "straight again, alpha " << straight[4 * k + 3];
  }
}

}  // namespace
