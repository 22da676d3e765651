/* SPDX-License-Identifier: LGPL-3.0-or-later */
// params_warn.h: tells the host, once per distinct parameter text, where the
// text will not do what it seems to say.
//
// The warning is one GLib message of level WARNING in the log domain
// "morvane" (a host routes it with g_log_set_handler or its structured log
// writer). Texts already seen, good or not, are remembered by a 64-bit hash
// in a fixed table of 64 sets of 4 with least-recently-used replacement in
// each set, so a repeated text costs one hash of its bytes and a locked look
// at four slots, never a parse.
#ifndef MV_PARAMS_WARN_H
#define MV_PARAMS_WARN_H

#include "request/params_check.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace mv {

// The log domain of the warnings.
constexpr const char kLogDomain[] = "morvane";

// Hash of text[0, len), eight bytes at a time.
uint64_t text_hash(const char *text, std::size_t len);

// The hashes of recently seen texts. Thread-safe.
class SeenTexts {
 public:
  static constexpr int kSets = 64;  // chosen by the hash's low bits
  static constexpr int kWays = 4;
  static constexpr int kSlots = kSets * kWays;

  // True when hash was not remembered; it is remembered from now on, in
  // place of the one of its set seen least recently when the set is full.
  bool first_sight(uint64_t hash);

 private:
  std::mutex mutex_;
  uint64_t hashes_[kSets][kWays] = {};
  uint64_t last_seen_[kSets][kWays] = {};  // 0: the slot is empty
  uint64_t clock_ = 0;
};

// The warning's text: every problem with its key, and how many were left out.
std::string format_text_warning(const TextCheck &check);

// Checks text on its first sight and logs the warning, if it has problems.
// Never throws.
void warn_once_about_text(const char *text) noexcept;

}  // namespace mv

#endif  // MV_PARAMS_WARN_H
