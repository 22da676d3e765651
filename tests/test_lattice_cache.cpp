// SPDX-License-Identifier: LGPL-3.0-or-later
// The lattice cache on its own: what its key holds, levels derived from the
// level-0 lattice, the bounds in count and bytes with the largest lattices,
// and one build per key when threads miss together.
#include "cache/lattice_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A request read from text as the process function reads it; the text
// lives as long as the request.
struct Scanned {
  // The parameter is moved into the member and req is read from the member's own characters, so
  // nothing refers to the moved-from argument. The default size of 640 x 480 stands for the image,
  // which is why a text that spells out "orig_width": 640 can read the same as one without it.
  explicit Scanned(std::string t, int32_t w = 640, int32_t h = 480)
      : text(std::move(t)), req(mv::read_request(text.c_str(), w, h, 0)) {}
  // Has to stay declared before req: members are initialised in declaration order, whatever the
  // order in the initialiser list, so swapping the two would read the request from a string that
  // does not exist yet.
  std::string text;
  mv::Request req;
};

bool same_key(const mv::LatticeKey &a, const mv::LatticeKey &b) {
  // Both parts have to agree. The keys made by key_of further down leave the second part empty and
  // so differ through fixed alone.
  return a.fixed == b.fixed && a.verts_span == b.verts_span;
}

TEST(LatticeKey, SameForTextsThatReadTheSameLattice) {
  const std::string base =
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "verts_flat": [1, 2, 3], "verts_token": "t-1"})";
  // The rows cover white space and key order, a fifth pin value that completes no group of four,
  // unknown keys, 6.7 read as 6 cells, 2e-1 read as 0.2, and defaults written out. The verts_flat
  // array is spelled alike in every row, so nothing is claimed here about other spellings of the
  // same numbers.
  const std::string same[] = {
      "  {\"rows\":4,\n\"cols\":6, \"verts_token\" : \"t-1\", \"pin_rot\":[0.2],"
      " \"pins_flat\":[50,40,8,-5], \"verts_flat\": [1, 2, 3]}",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5, 9], "pin_rot": [0.2],)"
      R"( "verts_flat": [1, 2, 3], "verts_token": "t-1", "sampler": "linear", "zoom": 3})",
      R"({"cols": 6.7, "rows": 4, "pin_edge": 0, "rotate_on": 5, "orig_x": 0, "orig_width": 640,)"
      R"( "pins_flat": [50, 40, 8, -5], "pin_rot": [2e-1], "verts_flat": [1, 2, 3])"
      R"(, "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "point_pins": 0,)"
      R"( "fold_free": 0, "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
  };
  const Scanned a(base);
  for (const std::string &t : same) {
    SCOPED_TRACE(t);
    // The temporary Scanned lives until the end of the full expression, so its text is still there
    // while the keys are compared.
    EXPECT_TRUE(same_key(mv::lattice_key(a.req), mv::lattice_key(Scanned(t).req)));
  }
}

TEST(LatticeKey, EveryLatticeKeyCounts) {
  const std::string base =
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})";
  // Each row departs from the base in one key only, so a key left out of the comparison fails
  // under its own trace. The pin_rot row [0.2, 0] appends a zero, so the length of an array counts
  // too, and the last two rows drop verts_token and verts_flat altogether.
  const std::string other[] = {
      R"({"cols": 7, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 3, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "pin_edge": 1,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "rotate_on": 0,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "orig_x": 1,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "point_pins": 1,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "fold_free": 7,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "orig_y": -1,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "orig_width": 9,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2], "orig_height": 9,)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -6], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [-0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2, 0],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.2], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [-0], "verts_flat": [1, 2, 3], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 4], "verts_token": "t-1"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3], "verts_token": "t-2"})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_flat": [1, 2, 3]})",
      R"({"cols": 6, "rows": 4, "pins_flat": [50, 40, 8, -5], "pin_rot": [0.2],)"
      R"( "pin_scale": [1.1], "mask_flat": [1], "verts_token": "t-1"})",
  };
  const Scanned a(base);
  for (const std::string &t : other) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(same_key(mv::lattice_key(a.req), mv::lattice_key(Scanned(t).req)));
  }
  // The default extent is part of the key: the same text over another image.
  EXPECT_FALSE(same_key(mv::lattice_key(a.req), mv::lattice_key(Scanned(base, 641, 480).req)));
}

// A level-0 lattice of cols x rows whose values are distinct.
void fill_lattice(mv::LevelLattice &out, int32_t cols, int32_t rows, float seed) {
  out.cols = cols;
  out.rows = rows;
  // There is one more grid line than cells each way: 8 x 6 cells have 9 x 7 = 63 vertices. The
  // casts come before the product, so it is computed in std::size_t.
  const std::size_t n = std::size_t(cols + 1) * std::size_t(rows + 1);
  out.x.resize(n);
  out.y.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // x rises and y falls with the index, at different rates, so swapped axes or a shifted index
    // show up in a comparison.
    out.x[k] = seed + 0.37f * float(k);
    out.y[k] = seed - 0.61f * float(k);
  }
  // Extent and origin are fixed numbers unrelated to cols and rows; each differs from the others,
  // so a mix-up among the four fields would show.
  out.ow = 513.0f;
  out.oh = 257.0f;
  out.ox = 11.0f;
  out.oy = -3.0f;
}

mv::LatticeKey key_of(const std::string &fixed) { return mv::LatticeKey{fixed, {}}; }

// Comparing bit patterns tells -0 from 0 and lets a NaN equal itself; a plain float comparison
// does neither.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Each value of a derived level is (float)((double)v * 2^-level) of the
// level-0 value, whatever the value: what a build at that level stores.
TEST(LatticeLevels, DerivedValuesAreTheScaledLevelZeroValues) {
  // Twelve values, matching the 2 x 6 vertices of the 1 x 5 cells below. They include both zeros,
  // infinity, a NaN, a value near the top of the float range and subnormals: 1e-45f is the
  // smallest subnormal, and half of it rounds to 0 at level 1.
  const float odd[] = {0.0f, -0.0f, 1.0f, -7.25f, 3.0e38f, 1e-45f, 1.17549435e-38f, 16777217.0f,
                       std::numeric_limits<float>::infinity(), std::nanf("1"), 0.1f, 1234.567f};
  mv::LevelLattice base;
  base.cols = 1;
  base.rows = 5;
  base.x.assign(std::begin(odd), std::end(odd));
  // y takes the list backwards, so each vertex pairs two different values and a mix-up of x and y
  // shows.
  base.y.assign(std::rbegin(odd), std::rend(odd));
  base.ox = 101.0f;
  base.oy = -33.0f;
  base.ow = 999.0f;
  base.oh = 301.0f;
  for (int level : {0, 1, 2, 3, 7, 30}) {
    SCOPED_TRACE(level);
    // A power of two is exact in double, and so is its product with a finite float at these
    // levels; the only rounding is the one back to float. Level 0 gives a factor of 1.
    const double s = 1.0 / std::ldexp(1.0, level);
    const auto want = [s](float v) { return bits(float(double(v) * s)); };
    const mv::LatticePtr l = mv::derive_level(base, level);
    EXPECT_EQ(l->level, level);
    for (std::size_t k = 0; k < base.x.size(); ++k) {
      EXPECT_EQ(bits(l->x[k]), want(base.x[k])) << k;
      EXPECT_EQ(bits(l->y[k]), want(base.y[k])) << k;
    }
    EXPECT_EQ(bits(l->ox), want(101.0f));
    EXPECT_EQ(bits(l->oy), want(-33.0f));
    EXPECT_EQ(bits(l->ow), want(999.0f));
    EXPECT_EQ(bits(l->oh), want(301.0f));
  }
}

TEST(LatticeLevels, ALevelIsDerivedOnceAndKept) {
  mv::LatticeCache cache(4, std::size_t(1) << 20);
  int builds = 0;
  const auto build = [&](mv::LevelLattice &out) {
    ++builds;
    fill_lattice(out, 8, 6, 2.5f);
  };
  // Level 2 is asked for first, so the build has to leave the level-0 lattice behind for the next
  // request; otherwise builds would be 2.
  const mv::LatticePtr l2 = cache.get(key_of("a"), 2, build);
  const mv::LatticePtr l0 = cache.get(key_of("a"), 0, build);
  EXPECT_EQ(builds, 1);
  // This compares the pointers: the same object has to come back, not merely one with equal
  // values.
  EXPECT_EQ(cache.get(key_of("a"), 2, build), l2) << "the level was kept";
  EXPECT_EQ(cache.get(key_of("a"), 0, build), l0);
  mv::LevelLattice raw;
  fill_lattice(raw, 8, 6, 2.5f);
  for (std::size_t k = 0; k < raw.x.size(); ++k) {
    EXPECT_EQ(l0->x[k], raw.x[k]);
    EXPECT_EQ(l2->x[k], float(double(raw.x[k]) * 0.25));
    EXPECT_EQ(l2->y[k], float(double(raw.y[k]) * 0.25));
  }
  EXPECT_EQ(l2->ow, float(double(513.0f) * 0.25));
  EXPECT_EQ(l2->ox, float(double(11.0f) * 0.25));
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_GE(cache.bytes(), l0->bytes() + l2->bytes());
}

// 256 x 256 lattices at eight levels each: 4 MiB an entry, so the byte bound
// binds before the count bound, and holds after every request. Evictions go
// by age of use.
TEST(LatticeBounds, ByteBoundHoldsFor256By256Lattices) {
  mv::LatticeCache cache(mv::kCacheMaxEntries, mv::kCacheMaxBytes);
  int builds = 0;
  const auto build = [&](mv::LevelLattice &out) {
    ++builds;
    fill_lattice(out, 256, 256, float(builds));
  };
  // Positions only: 2 x 257 x 257 floats are 528392 bytes, so eight levels take 4227136. What a
  // level holds beyond its positions comes on top, hence the lower bound in the check below.
  const std::size_t level_bytes = 2 * 257 * 257 * sizeof(float);
  constexpr int kKeys = 24, kLevels = 8;
  for (int k = 0; k < kKeys; ++k) {
    for (int level = 0; level < kLevels; ++level) {
      cache.get(key_of("big-" + std::to_string(k)), level, build);
      // Checked after every level and not just every key, because deriving a level makes an
      // existing entry grow.
      ASSERT_LE(cache.bytes(), mv::kCacheMaxBytes) << "key " << k << " level " << level;
      ASSERT_LE(cache.entries(), mv::kCacheMaxEntries);
    }
  }
  // One build for the eight levels of a key also means that an entry is not evicted while its own
  // levels are being added.
  EXPECT_EQ(builds, kKeys);
  const std::size_t kept = cache.entries();
  EXPECT_LT(kept, mv::kCacheMaxEntries) << "the byte bound did not bind";
  EXPECT_GE(cache.bytes(), kept * kLevels * level_bytes);
  // The newest entries stayed, the oldest left.
  cache.get(key_of("big-" + std::to_string(kKeys - 1)), 3, build);
  // The oldest survivor: with 10 entries kept it would be big-14. Level 3 of it already exists, so
  // this request adds nothing and evicts nothing, and the build count has to stand still.
  cache.get(key_of("big-" + std::to_string(kKeys - int(kept))), 3, build);
  EXPECT_EQ(builds, kKeys);
  cache.get(key_of("big-0"), 0, build);
  EXPECT_EQ(builds, kKeys + 1);
  EXPECT_LE(cache.bytes(), mv::kCacheMaxBytes);
}

TEST(LatticeBounds, CountBoundEvictsTheLeastRecentlyUsed) {
  mv::LatticeCache cache(3, std::size_t(1) << 20);
  std::vector<std::string> built;
  const auto get = [&](const std::string &k) {
    // The callback runs on a miss only, so built lists the misses in order; the two later requests
    // for "a" leave no trace in it.
    cache.get(key_of(k), 0, [&](mv::LevelLattice &out) {
      built.push_back(k);
      fill_lattice(out, 2, 2, 1.0f);
    });
  };
  for (const char *k : {"a", "b", "c", "a", "d", "b", "a", "c"}) get(k);
  // d evicts b (a was used after it); b evicts c; c evicts d.
  EXPECT_EQ(built, (std::vector<std::string>{"a", "b", "c", "d", "b", "c"}));
  EXPECT_EQ(cache.entries(), 3u);
}

// A lattice larger than the byte bound serves its request and is not kept;
// nor is a level that would take its entry past the bound.
TEST(LatticeBounds, WhatCannotFitIsServedButNotKept) {
  // What one level of an 8 x 8 lattice takes: its positions and its
  // prepared triangles.
  mv::LevelLattice sample;
  fill_lattice(sample, 8, 8, 1.0f);
  // Measured on a real level instead of computed, so the sizes below keep following whatever
  // bytes() counts.
  const std::size_t level_bytes = mv::derive_level(sample, 0)->bytes();
  // Space for three bare levels. The test expects an entry to cost more than its levels alone, so
  // two levels of "small" fit and the third does not.
  mv::LatticeCache cache(4, 3 * level_bytes);
  int builds = 0;
  const auto build = [&](mv::LevelLattice &out) {
    ++builds;
    fill_lattice(out, 8, 8, 1.0f);
  };
  // The key alone is longer than the byte bound, so the entry cannot fit although its lattice
  // would.
  std::string huge(4 * level_bytes, 'k');
  EXPECT_EQ(cache.get(key_of(huge), 0, build)->x.size(), 81u);
  EXPECT_EQ(cache.entries(), 0u);
  cache.get(key_of(huge), 0, build);
  EXPECT_EQ(builds, 2);
  const mv::LatticePtr l0 = cache.get(key_of("small"), 0, build);
  const mv::LatticePtr l1 = cache.get(key_of("small"), 1, build);
  const mv::LatticePtr l2 = cache.get(key_of("small"), 2, build);
  ASSERT_TRUE(l2);
  EXPECT_EQ(l2->x[80], float(double(l0->x[80]) * 0.25));
  EXPECT_EQ(cache.get(key_of("small"), 1, build), l1);
  // l2 is still held here, so a newly derived level cannot reuse its address and the inequality is
  // meaningful.
  EXPECT_NE(cache.get(key_of("small"), 2, build), l2) << "level 2 did not fit with its entry";
  // Two builds for the huge key and one for "small": its level 2 was derived twice from the kept
  // level 0.
  EXPECT_EQ(builds, 3);
  EXPECT_LE(cache.bytes(), 3 * level_bytes);
}

// Threads that miss on one key together wait for one build; builds of other
// keys never overlap it.
TEST(LatticeThreads, OneBuildPerKeyAndOneBuildAtATime) {
  mv::LatticeCache cache(mv::kCacheMaxEntries, mv::kCacheMaxBytes);
  std::atomic<int> builds{0}, running{0}, most{0};
  const auto build = [&](mv::LevelLattice &out) {
    const int now = running.fetch_add(1) + 1;
    // Raises most to now if it is larger. A failed exchange reloads m, so the condition is tested
    // again against the newest maximum.
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    builds.fetch_add(1);
    // Keeps each build running long enough for an overlapping one to be seen in running.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fill_lattice(out, 16, 12, 4.0f);
    running.fetch_sub(1);
  };
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Sized before the threads start: each writes only its own element, and the elements are read
  // after the joins, so no lock is needed.
  std::vector<mv::LatticePtr> got(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Half the threads ask for "same" at level t % 3, the others for keys
      // of their own.
      const std::string key = t % 2 ? "same" : "own-" + std::to_string(t);
      got[t] = cache.get(key_of(key), t % 3, build);
    });
  }
  for (std::thread &th : threads) th.join();
  // Threads 1, 3, 5 and 7 share "same" at levels 1, 0, 2 and 1; threads 0, 2, 4 and 6 have a key
  // each. That makes 1 + 4 = 5 builds.
  EXPECT_EQ(builds.load(), 1 + kThreads / 2);
  EXPECT_EQ(most.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(got[t]);
    EXPECT_EQ(got[t]->level, t % 3);
    EXPECT_EQ(got[t]->x[100], float(double(4.0f + 0.37f * 100.0f) / double(1 << (t % 3))));
  }
}

// A request that has to wait for another's build does its own work
// meanwhile, told when the lattice is there; one that finds or builds the
// lattice does none.
TEST(LatticeThreads, AWaitingRequestWorksMeanwhile) {
  mv::LatticeCache cache(mv::kCacheMaxEntries, mv::kCacheMaxBytes);
  std::atomic<bool> building{false}, release{false};
  std::atomic<int> builds{0};
  const auto build = [&](mv::LevelLattice &out) {
    builds.fetch_add(1);
    building = true;
    // The build holds until the waiting request releases it. The time limit turns a request that
    // never does its own work into a failed check instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!release.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    fill_lattice(out, 16, 12, 4.0f);
  };
  int meanwhile_runs = 0;
  bool built_before = true, built_after = false;
  const mv::LatticeCache::WaitWork meanwhile = [&](const std::function<bool()> &built) {
    ++meanwhile_runs;
    // Asked before release is set, while the build is still held, so the answer has to be false.
    built_before = built();
    // Must come before the loop below: the builder waits for this flag, and without it both sides
    // would sit out their time limits.
    release = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!built() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    built_after = built();
  };
  mv::LatticePtr first;
  // first is written by this thread and read only after the join. The main thread goes on once
  // building is set, so its own request is certain to meet a build in progress.
  std::thread builder([&] { first = cache.get(key_of("k"), 0, build, meanwhile); });
  while (!building.load()) std::this_thread::yield();
  // Another level of the same key: it waits for the level-0 build and is derived from it, so the
  // build count stays at 1.
  const mv::LatticePtr waited = cache.get(key_of("k"), 1, build, meanwhile);
  builder.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(meanwhile_runs, 1) << "only the waiting request works meanwhile";
  EXPECT_FALSE(built_before);
  EXPECT_TRUE(built_after);
  ASSERT_TRUE(first && waited);
  EXPECT_EQ(waited->level, 1);
  EXPECT_EQ(waited->x[100], float(double(first->x[100]) / 2.0));
  EXPECT_EQ(cache.get(key_of("k"), 0, build, meanwhile), first);
  EXPECT_EQ(meanwhile_runs, 1) << "a request served from the cache has nothing to wait for";
}

}  // namespace
