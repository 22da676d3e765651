/* SPDX-License-Identifier: LGPL-3.0-or-later */
// lattice_cache.h: the process-wide lattice cache and the request step that
// renders from it.
//
// The cache keeps several level-0 lattices, least recently used out first,
// bounded in count and in bytes, keyed by what determines them (lattice_key.h),
// never by level. A request at level L takes its positions from the stored
// level-0 lattice scaled by s = 1/2^L, value by value (float32)((float64)v * s),
// which is bit for bit what a build at that level gives; each level's arrays
// are kept with their entry once made.
//
// Every lattice handed out is immutable and reference counted: a render reads
// it holding no lock, and an entry evicted meanwhile stays alive until its
// last reader lets go. One mutex guards the entries for lookups, insertions
// and evictions, held for a few comparisons and pointer moves. One build runs
// at a time: a request that misses while a build of its key runs waits for
// that build's result, and all such requests go on at once when it is there
// (none waits for another to look again); a request of another key waits for
// the build to end and looks again. So two requests that miss on one key
// never both build it, and builds of different keys run one after the other
// (a solve of the largest lattice needs about 270 MB, see params_scan.h).
// A request that has to wait may first do work that needs no lattice (the
// request step checks a new text and touches its output tiles), holding no
// lock, until the build it waits for ends.
#ifndef MV_LATTICE_CACHE_H
#define MV_LATTICE_CACHE_H

#include "cache/lattice_key.h"
#include "lattice/lattice_sources.h"
#include "render/tri_prepare.h"
#include "render/tri_render.h"

#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace mv {

// The process cache's bounds. 16 entries: every node of the graphs an editor
// shows at once (several documents, a warp node or two in each) keeps its
// lattice. 128 MiB: the largest lattice, 256 x 256 cells, takes about 17 MiB
// per level kept (0.5 MiB of positions, the rest its prepared triangles) and
// its verts_flat text about 1.5 MiB, so two of those at three levels each
// fit; ordinary lattices take a few kilobytes.
constexpr std::size_t kCacheMaxEntries = 16;
constexpr std::size_t kCacheMaxBytes = std::size_t(128) << 20;

// A lattice at one level, in that level's pixels: the positions of its
// vertices, and the rectangle the undeformed lattice spans (ox, oy, ow, oh).
struct LevelLattice {
  int level = 0;
  int32_t cols = 0, rows = 0;
  std::vector<float> x, y;  // vertex positions in lattice order
  float ox = 0.0f, oy = 0.0f, ow = 0.0f, oh = 0.0f;
  // Its triangles, prepared once for every render from it.
  std::shared_ptr<const PreparedLattice> prepared;
  LatticeView view() const {
    return LatticeView{cols, rows, x.data(), y.data(), ow, oh, ox, oy};
  }
  std::size_t bytes() const {
    return sizeof(LevelLattice) + (x.size() + y.size()) * sizeof(float) +
           (prepared ? prepared->bytes() : 0);
  }
};
using LatticePtr = std::shared_ptr<const LevelLattice>;

// Positions of base (level 0) at level: each value (float32)((float64)v * s)
// with s = 1/2^level, so a level-0 base gives an exact copy; with its
// triangles prepared.
LatticePtr derive_level(const LevelLattice &base, int level);

class LatticeCache {
 public:
  // Fills the level-0 lattice (cols, rows, dx, dy, ox, oy, ow, oh) of a key.
  using Builder = std::function<void(LevelLattice &)>;

  LatticeCache(std::size_t max_entries, std::size_t max_bytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}
  LatticeCache(const LatticeCache &) = delete;
  LatticeCache &operator=(const LatticeCache &) = delete;

  // Work a request can do before it has its lattice, which it stops once
  // built() is true.
  using WaitWork = std::function<void(const std::function<bool()> &built)>;

  // The lattice of key at level: from the entry of key when there is one,
  // else from a new entry that build fills (while no other build runs).
  // When the request has to wait for another request's build, it runs
  // meanwhile (once, holding no lock), if given, before it waits.
  LatticePtr get(const LatticeKey &key, int level, const Builder &build,
                 const WaitWork &meanwhile = nullptr);

  // What the entries hold now: their count and bytes (keys, verts_flat
  // spans and the position arrays of every level kept).
  std::size_t entries() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string fixed, verts_span;
    std::vector<LatticePtr> levels;  // levels[0] is the level-0 lattice
    std::size_t bytes = 0;
  };
  using EntryList = std::list<Entry>;  // most recently used first

  EntryList::iterator find_locked(const LatticeKey &key);
  EntryList::iterator find_base_locked(const LevelLattice *base);
  LatticePtr level_locked(const Entry &e, int level) const;
  LatticePtr insert_locked(const LatticeKey &key, LatticePtr base);
  void add_level_locked(EntryList::iterator it, LatticePtr lattice);
  void evict_locked();
  LatticePtr at_level(LatticePtr base, int level);

  const std::size_t max_entries_, max_bytes_;
  mutable std::mutex mutex_;  // guards entries_ and bytes_
  // The build under way, if any: the builder's key (valid while this is
  // pending_) and the result once it is there.
  struct Pending {
    const LatticeKey *key;
    std::shared_future<LatticePtr> result;
  };
  LatticePtr build_locked(const LatticeKey &key, const Builder &build,
                          std::unique_lock<std::mutex> &lock);
  std::shared_ptr<const Pending> pending_;  // guarded by mutex_
  EntryList entries_;
  std::size_t bytes_ = 0;
};

// The cache shared by every instance of the operation and every thread.
LatticeCache &process_lattice_cache();

// Finds or builds the request's lattice and renders roi of output from it.
// A request that has to wait for another request's build first runs
// while_waiting, if given (work of the request that needs no lattice), and
// then touches its output tiles.
void render_request(const Request &req, GeglBuffer *input, GeglBuffer *output,
                    const GeglRectangle &roi, const FormatInfo &fmt,
                    const std::function<void()> &while_waiting = nullptr);

}  // namespace mv

#endif  // MV_LATTICE_CACHE_H
