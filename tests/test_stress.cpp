// SPDX-License-Identifier: LGPL-3.0-or-later
// Load: many threads, each with its own graphs (several operation instances),
// render overlapping regions of two images with many texts at mip levels 0,
// 1 and 2. The texts hold more lattices than the lattice cache keeps, so
// entries are built, derived to other levels and evicted while other threads
// render from them; some texts write the same lattice differently and share
// an entry, some place the lattice anywhere in the image. Every result must
// equal the same request rendered alone, no thread may hang, and memory must
// come back to its level. A second test starts threads together on lattices
// nobody built yet: each must be built once.
//
// MV_STRESS_ROUNDS sets the rounds per thread (default 6), MV_STRESS_THREADS
// the thread count (default 8), MV_STRESS_REQUESTS how many of the distinct
// requests take part (default 64 of 468; the first ones ask for different
// lattices, so that 24 or more outgrow the cache's 16 entries),
// MV_STRESS_GEGL_THREADS GEGL's own worker count (default 2).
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
  int level;      // 0, 1 or 2
  GeglRectangle rect;  // at that level
};

const std::vector<std::string> &texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> t = {
        R"({"cols":8,"rows":6,"pins_flat":[120,90,25,-10],"pin_edge":1})",
        R"({"cols":12,"rows":12,"pins_flat":[60,60,-15,20,200,140,10,10],"pin_rot":[0.3],"pin_scale":[1.2]})",
        R"({"cols":5,"rows":9,"pins_flat":[150,50,0,30],"mask_flat":[]})",
        R"({})",
        // Text 0 and text 3 written otherwise (and with a key that only
        // changes how a lattice is drawn): the same entries.
        R"({ "pin_edge": 1, "pins_flat": [120, 90, 25, -10], "rows": 6, "cols": 8, "sampler": "nearest" })",
        "{\n}",
        // Lattices anywhere in the image.
        R"({"cols":6,"rows":4,"orig_x":40,"orig_y":30,"orig_width":120,"orig_height":90,)"
        R"("pins_flat":[100,75,12,-9],"pin_edge":1})",
        R"({"cols":4,"rows":4,"orig_x":60,"orig_y":50})",
    };
    for (int i = 0; i < 18; ++i)
      t.push_back("{\"cols\":" + std::to_string(3 + i) + ",\"rows\":" + std::to_string(2 + i % 4) +
                  ",\"pins_flat\":[" + std::to_string(70 + 7 * i) + "," +
                  std::to_string(50 + 5 * i) + "," + std::to_string(4 + i) + ",-6]}");
    return t;
  }();
  return all;
}

// Every text over both images, each in three overlapping regions at each of
// three levels. Ordered so that consecutive requests ask for different
// lattices: the first 2 x texts are every text over each image at level 0.
std::vector<Request> all_requests() {
  const GeglRectangle rects[] = {{0, 0, 240, 180}, {30, 20, 150, 100}, {100, 60, 140, 120}};
  const int n = int(texts().size());
  std::vector<Request> out;
  for (int rep = 0; rep < 9; ++rep) {
    const int level = rep % 3;
    for (int k = 0; k < 2 * n; ++k) {
      const GeglRectangle &r = rects[(rep / 3 + k) % 3];
      out.push_back({k % 2, (k / 2 + rep) % n, level,
                     {r.x >> level, r.y >> level, r.width >> level, r.height >> level}});
    }
  }
  return out;
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    images_.push_back(make_pattern_buffer(240, 180, kRgbaFloat));
    images_.push_back(make_pattern_buffer(200, 220, kRgbaU8));
    const std::vector<Request> all = all_requests();
    const std::size_t want = std::size_t(std::max(env_int("MV_STRESS_REQUESTS", 64), 1));
    for (std::size_t k = 0; k < all.size() && k < want; ++k) requests_.push_back(all[k]);
  }

  std::vector<uint8_t> render_one(const Request &q) {
    return render(images_[q.image].get(), texts()[q.text].c_str(), q.rect, kRgbaFloat,
                  1.0 / double(1 << q.level));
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

  std::size_t rebuilt = 0;
  {
    // The first load also warms GEGL's caches and pools. The solo renders
    // above left the most recent 16 lattices in the cache; with more, the
    // load rebuilds evicted ones while other threads render.
    DiagnosticCapture diag;
    run_load();
    rebuilt = with_prefix(diag.lines(), "[mv-op] ").size();
  }
  const double before = resident_mb();
  double seconds = 0.0;
  for (int repeat = 0; repeat < 2; ++repeat) seconds += run_load();
  const double after = resident_mb();
  std::printf("stress: %d requests on %d threads in %.1f s, %zu lattices rebuilt in the first "
              "load; resident %.1f -> %.1f MB\n",
              done.load(), threads, seconds, rebuilt, before, after);
  // The first 24 requests ask for 19 different lattices.
  if (requests_.size() >= 24) {
    EXPECT_GT(rebuilt, 0u) << "no entry was evicted under load";
  }
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(done.load(), 3 * threads * rounds * int(requests_.size()));
  // Later rounds allocate nothing that stays: growth must stay within noise.
  EXPECT_LT(after - before, 64.0) << "memory keeps growing under repeated load";
}

// Threads that start together on lattices nobody has built yet: each one is
// built once (one "[mv-op] " line), whatever the level each thread asks for
// first, and every thread renders the same bytes for the same request.
TEST_F(Stress, ThreadsMissingTogetherBuildEachLatticeOnce) {
  ScopedMipmapRendering mipmaps(true);
  constexpr int kLattices = 6;  // far fewer than the cache keeps
  std::vector<std::string> fresh;
  for (int k = 0; k < kLattices; ++k)
    fresh.push_back("{\"cols\":20,\"rows\":14,\"pin_edge\":1,\"pins_flat\":[" +
                    std::to_string(90 + 9 * k) + ",80,18,-12,40,40,0,0],\"pin_rot\":[0,0.2],"
                    "\"verts_token\":\"stress-once-" + std::to_string(k) + "\"}");
  const int threads = std::max(env_int("MV_STRESS_THREADS", 8), 2);
  const auto rect_at = [](int level) { return GeglRectangle{0, 0, 240 >> level, 180 >> level}; };
  std::vector<std::vector<std::vector<uint8_t>>> got(
      std::size_t(threads), std::vector<std::vector<uint8_t>>(kLattices * 3));
  std::atomic<int> ready{0};
  ScopedThreads gegl_threads(env_int("MV_STRESS_GEGL_THREADS", 2));
  DiagnosticCapture diag;
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();
        for (int i = 0; i < kLattices * 3; ++i) {
          const int k = (i + t) % kLattices, level = (i / kLattices + t) % 3;
          got[std::size_t(t)][std::size_t(k * 3 + level)] =
              render(images_[0].get(), fresh[std::size_t(k)].c_str(), rect_at(level), kRgbaFloat,
                     1.0 / double(1 << level));
        }
      });
    }
    for (std::thread &th : pool) th.join();
  }
  EXPECT_EQ(with_prefix(diag.lines(), "[mv-op] ").size(), std::size_t(kLattices));
  for (int k = 0; k < kLattices; ++k)
    for (int level = 0; level < 3; ++level) {
      const std::size_t i = std::size_t(k * 3 + level);
      const std::vector<uint8_t> alone = render(images_[0].get(), fresh[std::size_t(k)].c_str(),
                                                rect_at(level), kRgbaFloat,
                                                1.0 / double(1 << level));
      for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(got[std::size_t(t)][i] == alone) << "lattice " << k << " level " << level;
    }
}

}  // namespace
