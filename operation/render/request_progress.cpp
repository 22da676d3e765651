// SPDX-License-Identifier: LGPL-3.0-or-later
// request_progress.cpp: one counter per request, emitted from the main thread.
#include "render/request_progress.h"

#include <gegl-plugin.h>

namespace mv {

namespace {

// Gathers finished pixels from several threads into one count and reports the share done from the
// main thread. ProgressScope points current_progress at a request's counter for its own thread,
// note_pixels_done feeds that counter, and the scope's end puts the former pointer back, so nested
// scopes must end innermost first.
thread_local RequestProgress *current_progress = nullptr;

}  // namespace

RequestProgress::RequestProgress(GeglOperation *operation, int64_t total_pixels)
    : operation_(operation), total_(total_pixels >= kProgressMinPixels ? total_pixels : 0) {}

void RequestProgress::add(int64_t pixels) {
  if (!reporting()) return;
  const int64_t done = done_.fetch_add(pixels, std::memory_order_relaxed) + pixels;
  if (!gegl_is_main_thread()) return;
  const double share = done >= total_ ? 1.0 : double(done) / double(total_);
  // A share of 1 is left to finish(); last_ starts at -1, so even a share of 0 passes the first
  // time.
  if (share >= last_ + 0.01 && share < 1.0) emit(share);
}

void RequestProgress::finish() {
  if (reporting() && gegl_is_main_thread()) emit(1.0);
}

void RequestProgress::emit(double share) {
  last_ = share;
  gegl_operation_progress(operation_, share, const_cast<gchar *>(""));
}

ProgressScope::ProgressScope(RequestProgress *progress) : saved_(current_progress) {
  current_progress = progress;
}

ProgressScope::~ProgressScope() { current_progress = saved_; }

void note_pixels_done(int64_t pixels) {
  if (current_progress) current_progress->add(pixels);
}

}  // namespace mv
