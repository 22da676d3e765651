// Load: many threads, each with its own graphs (several operation instances),
// render overlapping regions of two images with alternating texts and mip
// levels, so that the single lattice entry is replaced while other threads
// render from it. Every result must equal the same request rendered alone,
// no thread may hang, and memory must come back to its level.
//
// MV_STRESS_ROUNDS sets the rounds per thread (default 6), MV_STRESS_THREADS
// the thread count (default 8), MV_STRESS_REQUESTS how many of the distinct
// requests take part (default all 48; fewer keep a slow instrumented build
// quick, still mixing texts, levels and images), MV_STRESS_GEGL_THREADS
// GEGL's own worker count (default 2).
#include "gegl_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace mvtest;

int env_int(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// Resident memory of this process in MB.
double resident_mb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0.0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Request {
  int image;      // which input
  int text;       // which parameter text
  double scale;   // 1 (level 0) or 0.5 (level 1)
  GeglRectangle rect;
};

const char *const kTexts[] = {
    R"({"cols":8,"rows":6,"pins_flat":[120,90,25,-10],"pin_edge":1})",
    R"({"cols":12,"rows":12,"pins_flat":[60,60,-15,20,200,140,10,10],"pin_rot":[0.3],"pin_scale":[1.2]})",
    R"({"cols":5,"rows":9,"pins_flat":[150,50,0,30],"mask_flat":[]})",
    R"({})",
};
constexpr int kNumTexts = 4;

// Overlapping regions, each given at level 0 and at level 1.
std::vector<Request> all_requests() {
  const GeglRectangle rects[] = {{0, 0, 240, 180}, {30, 20, 150, 100}, {100, 60, 140, 120}};
  std::vector<Request> out;
  for (int image = 0; image < 2; ++image)
    for (int text = 0; text < kNumTexts; ++text)
      for (const GeglRectangle &r : rects) {
        out.push_back({image, text, 1.0, r});
        out.push_back({image, text, 0.5, {r.x / 2, r.y / 2, r.width / 2, r.height / 2}});
      }
  return out;
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    images_.push_back(make_pattern_buffer(240, 180, kRgbaFloat));
    images_.push_back(make_pattern_buffer(200, 220, kRgbaU8));
    const std::vector<Request> all = all_requests();
    const std::size_t want = std::size_t(env_int("MV_STRESS_REQUESTS", int(all.size())));
    // Every k-th request: a subset that still alternates texts and levels.
    const std::size_t step = std::max<std::size_t>(1, all.size() / std::max<std::size_t>(want, 1));
    for (std::size_t k = 0; k < all.size() && requests_.size() < want; k += step)
      requests_.push_back(all[(k * 5) % all.size()]);
  }

  std::vector<uint8_t> render_one(const Request &q) {
    return render(images_[q.image].get(), kTexts[q.text], q.rect, kRgbaFloat, q.scale);
  }

  std::vector<BufferPtr> images_;
  std::vector<Request> requests_;
};

TEST_F(Stress, ConcurrentRequestsMatchSoloRendersAndMemorySettles) {
  ScopedMipmapRendering mipmaps(true);
  std::vector<std::vector<uint8_t>> expected;
  for (const Request &q : requests_) expected.push_back(render_one(q));

  const int threads = env_int("MV_STRESS_THREADS", 8);
  const int rounds = env_int("MV_STRESS_ROUNDS", 6);
  std::atomic<int> mismatches{0}, done{0};
  const auto worker = [&](int id) {
    // Each round visits every request once, starting at a different place
    // per thread, through graphs of the thread's own.
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < requests_.size(); ++i) {
        const std::size_t k = (i * 7 + std::size_t(id) * 5 + std::size_t(round)) % requests_.size();
        if (render_one(requests_[k]) != expected[k]) mismatches.fetch_add(1);
        done.fetch_add(1);
      }
    }
  };

  // GEGL also splits each request over its own workers.
  ScopedThreads gegl_threads(env_int("MV_STRESS_GEGL_THREADS", 2));
  const auto run_load = [&] {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<void>> jobs;
    for (int t = 0; t < threads; ++t) jobs.push_back(std::async(std::launch::async, worker, t));
    for (auto &j : jobs) {
      if (j.wait_for(std::chrono::minutes(10)) != std::future_status::ready) {
        // A deadlock: the futures could never be joined, so end here.
        std::fprintf(stderr, "stress: a render did not finish within 10 minutes\n");
        std::_Exit(1);
      }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  run_load();  // warms GEGL's caches and pools
  const double before = resident_mb();
  double seconds = 0.0;
  for (int repeat = 0; repeat < 2; ++repeat) seconds += run_load();
  const double after = resident_mb();
  std::printf("stress: %d requests on %d threads in %.1f s; resident %.1f -> %.1f MB\n",
              done.load(), threads, seconds, before, after);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(done.load(), 3 * threads * rounds * int(requests_.size()));
  // Later rounds allocate nothing that stays: growth must stay within noise.
  EXPECT_LT(after - before, 64.0) << "memory keeps growing under repeated load";
}

}  // namespace
