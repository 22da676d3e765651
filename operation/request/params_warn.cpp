// SPDX-License-Identifier: LGPL-3.0-or-later
// params_warn.cpp: the once-per-text warning about a parameter text.
#include "request/params_warn.h"

#include <glib.h>

#include <cstring>

namespace mv {

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

// The set index uses only the low six bits of the hash, and a multiply carries only upwards, so
// the shifts bring high bits down before and after it.
uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

SeenTexts &seen_texts() {
  static SeenTexts seen;
  return seen;
}

}  // namespace

// Seeding with the length keeps apart texts that differ only in trailing zero bytes, which the
// zero-padded tail would otherwise make equal.
uint64_t text_hash(const char *text, std::size_t len) {
  uint64_t h = kMul ^ uint64_t(len);
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    // memcpy because the text need not be aligned for an eight-byte load.
    std::memcpy(&w, text + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  // Takes the 0 to 7 bytes left over: for len 19 the loop stops at i = 16 and three bytes go in
  // here.
  std::memcpy(&tail, text + i, len - i);
  return mix((h ^ tail) * kMul);
}

bool SeenTexts::first_sight(uint64_t hash) {
  const std::size_t set = std::size_t(hash % kSets);
  uint64_t *hashes = hashes_[set], *seen = last_seen_[set];
  std::lock_guard<std::mutex> lock(mutex_);
  // Advanced before use, so a stored stamp is at least 1 and 0 can mark an empty slot.
  ++clock_;
  int oldest = 0;
  for (int w = 0; w < kWays; ++w) {
    if (seen[w] != 0 && hashes[w] == hash) {
      seen[w] = clock_;
      return false;
    }
    // Empty slots carry stamp 0 and so go first: stamps 5, 2, 0, 0 pick way 2.
    if (seen[w] < seen[oldest]) oldest = w;
  }
  hashes[oldest] = hash;
  seen[oldest] = clock_;
  return true;
}

std::string format_text_warning(const TextCheck &check) {
  std::string out = "params-json will not do what it seems to say: ";
  bool first = true;
  for (const TextProblem &p : check.problems) {
    if (!first) out += "; ";
    first = false;
    if (!p.key.empty()) out += "\"" + escape_excerpt(p.key.data(), p.key.size()) + "\": ";
    out += p.message;
  }
  if (check.omitted)
    out += "; and " + std::to_string(check.omitted) + " more problems";
  return out;
}

void warn_once_about_text(const char *text) noexcept {
  try {
    const std::size_t len = std::strlen(text);
    // The hash is stored before the check runs, so a text whose check throws is not tried again
    // while it is remembered.
    if (!seen_texts().first_sight(text_hash(text, len))) return;
    const TextCheck check = check_params_text(text, len);
    if (check.problems.empty()) return;
    const std::string message = format_text_warning(check);
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "%s", message.c_str());
  } catch (...) {
    // A check that cannot finish (out of memory) leaves the render alone.
  }
}

}  // namespace mv
