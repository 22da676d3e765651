// SPDX-License-Identifier: LGPL-3.0-or-later
// lattice_cache.cpp: the entries of the lattice cache, their levels, their
// bounds and locks, and the request step.
#include "cache/lattice_cache.h"

#include "render/output_tiles.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mv {

namespace {

// The level-0 lattice of a request, as its sources deliver it (positions in
// absolute level-0 pixels), with the build's diagnostic line.
void build_level0(const Request &req, LevelLattice &out) {
  const ScalarParams &p = req.p;
  out.level = 0;
  out.cols = p.cols;
  out.rows = p.rows;
  out.x.assign(std::size_t(p.nverts), 0.0f);
  out.y.assign(std::size_t(p.nverts), 0.0f);
  const int src = build_lattice(req, out.x.data(), out.y.data());
  if (std::getenv("MV_DEBUG"))
    std::fprintf(stderr, "[mv-op] vert_src=%d nverts=%d cols=%d rows=%d\n", src, p.nverts, p.cols,
                 p.rows);
  out.ox = float(p.orig_x);
  out.oy = float(p.orig_y);
  out.ow = float(p.orig_width);
  out.oh = float(p.orig_height);
}

}  // namespace

LatticePtr derive_level(const LevelLattice &base, int level) {
  const double s = 1.0 / std::ldexp(1.0, level);
  const auto scaled = [s](float v) { return float(double(v) * s); };
  auto out = std::make_shared<LevelLattice>();
  out->level = level;
  out->cols = base.cols;
  out->rows = base.rows;
  out->x.resize(base.x.size());
  out->y.resize(base.y.size());
  for (std::size_t k = 0; k < base.x.size(); ++k) out->x[k] = scaled(base.x[k]);
  for (std::size_t k = 0; k < base.y.size(); ++k) out->y[k] = scaled(base.y[k]);
  out->ox = scaled(base.ox);
  out->oy = scaled(base.oy);
  out->ow = scaled(base.ow);
  out->oh = scaled(base.oh);
  out->prepared = std::make_shared<const PreparedLattice>(out->view());
  return out;
}

LatticeCache::EntryList::iterator LatticeCache::find_locked(const LatticeKey &key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (same_lattice(key, it->fixed, it->verts_span)) return it;
  return entries_.end();
}

LatticeCache::EntryList::iterator LatticeCache::find_base_locked(const LevelLattice *base) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->levels.front().get() == base) return it;
  return entries_.end();
}

LatticePtr LatticeCache::level_locked(const Entry &e, int level) const {
  for (const LatticePtr &l : e.levels)
    if (l->level == level) return l;
  return nullptr;
}

// Stores a new entry unless it alone would exceed the byte bound; such a
// lattice serves its request and is dropped with it.
LatticePtr LatticeCache::insert_locked(const LatticeKey &key, LatticePtr base) {
  Entry e;
  e.fixed = key.fixed;
  e.verts_span = std::string(key.verts_span);
  e.bytes = sizeof(Entry) + e.fixed.size() + e.verts_span.size() + base->bytes();
  if (e.bytes > max_bytes_) return base;
  e.levels.push_back(base);
  const std::size_t added = e.bytes;
  entries_.push_front(std::move(e));
  bytes_ += added;
  evict_locked();
  return base;
}

// Keeps another level with its entry, which becomes the most recent, unless
// the entry would then exceed the byte bound alone.
void LatticeCache::add_level_locked(EntryList::iterator it, LatticePtr lattice) {
  const std::size_t more = lattice->bytes();
  if (it->bytes + more > max_bytes_) return;
  it->levels.push_back(std::move(lattice));
  it->bytes += more;
  bytes_ += more;
  entries_.splice(entries_.begin(), entries_, it);
  evict_locked();
}

// Drops least recently used entries until both bounds hold; the most recent
// one stays (it fits alone).
void LatticeCache::evict_locked() {
  while (entries_.size() > 1 && (entries_.size() > max_entries_ || bytes_ > max_bytes_)) {
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

LatticePtr LatticeCache::at_level(LatticePtr base, int level) {
  if (level == 0) return base;
  LatticePtr derived = derive_level(*base, level);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = find_base_locked(base.get());
  if (it == entries_.end()) return derived;  // evicted meanwhile, or never stored
  if (LatticePtr kept = level_locked(*it, level)) return kept;
  add_level_locked(it, derived);
  return derived;
}

LatticePtr LatticeCache::get(const LatticeKey &key, int level, const Builder &build,
                             const WaitWork &meanwhile) {
  LatticePtr base;
  bool waited = false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto it = find_locked(key);
    if (it != entries_.end()) {
      entries_.splice(entries_.begin(), entries_, it);
      if (LatticePtr kept = level_locked(*it, level)) return kept;
      base = it->levels.front();
      break;
    }
    if (!pending_) break;
    // A build runs. Of this key: its result is this request's lattice, and
    // every request waiting for it goes on at once when it is there. Of
    // another key, or one that failed: once it ends, look again.
    const std::shared_ptr<const Pending> pending = pending_;
    // The builder's key lives while its build is the pending one.
    const bool same_key = same_lattice(key, pending->key->fixed, pending->key->verts_span);
    lock.unlock();
    if (meanwhile && !waited) {
      meanwhile([&pending] {
        return pending->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
    }
    waited = true;
    pending->result.wait();
    if (same_key) {
      LatticePtr built;
      try {
        built = pending->result.get();
      } catch (...) {
      }
      if (built) return at_level(std::move(built), level);
    }
    lock.lock();
  }
  if (base) {
    lock.unlock();
    return at_level(std::move(base), level);
  }
  base = build_locked(key, build, lock);
  return at_level(std::move(base), level);
}

// Builds the lattice of key outside the lock (which it takes back to store
// the result), while other requests wait for it on pending_.
LatticePtr LatticeCache::build_locked(const LatticeKey &key, const Builder &build,
                                      std::unique_lock<std::mutex> &lock) {
  std::promise<LatticePtr> promise;
  auto pending = std::make_shared<Pending>();
  pending->key = &key;
  pending->result = promise.get_future().share();
  pending_ = pending;
  lock.unlock();
  LatticePtr level0;
  try {
    LevelLattice built;
    build(built);
    // Kept as a build at level 0 stores it: every value scaled by 1.
    level0 = derive_level(built, 0);
  } catch (...) {
    lock.lock();
    pending_.reset();
    lock.unlock();
    promise.set_exception(std::current_exception());
    throw;
  }
  lock.lock();
  LatticePtr base = insert_locked(key, std::move(level0));
  pending_.reset();
  lock.unlock();
  promise.set_value(base);
  return base;
}

std::size_t LatticeCache::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::size_t LatticeCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

LatticeCache &process_lattice_cache() {
  static LatticeCache cache(kCacheMaxEntries, kCacheMaxBytes);
  return cache;
}

void render_request(const Request &req, GeglBuffer *input, GeglBuffer *output,
                    const GeglRectangle &roi, const FormatInfo &fmt,
                    const std::function<void()> &while_waiting) {
  const LatticeKey key = lattice_key(req);
  // A strip that waits for another strip's build does the caller's work
  // meanwhile, then faults in its output tiles, which it would otherwise do
  // while rendering.
  const LatticePtr lattice = process_lattice_cache().get(
      key, req.level, [&req](LevelLattice &out) { build_level0(req, out); },
      [&](const std::function<bool()> &built) {
        if (while_waiting) while_waiting();
        touch_output_tiles(output, roi, req.level, built);
      });
  if (roi.height <= 0) return;
  render_prepared(SourceView{input, req.level, req.sampler}, output, roi, fmt, *lattice->prepared);
}

}  // namespace mv
