/* SPDX-License-Identifier: LGPL-3.0-or-later */
// request_progress.h: progress of a node's request, for the host's bar.
//
// GEGL delivers a node's "progress" signal only when it is emitted on the
// thread that called gegl_init; from its worker threads the call is dropped.
// When a request is split into strips or pieces for GEGL's threads, the
// thread that asked for the request renders some of them itself. So every
// strip or piece adds its finished pixels to one counter of the request, and
// the main thread emits the request's total as it advances (add(0) emits
// what others added); the request ends with 1.
// Requests below kProgressMinPixels report nothing.
#ifndef MV_REQUEST_PROGRESS_H
#define MV_REQUEST_PROGRESS_H

#include <gegl.h>

#include <atomic>
#include <cstdint>

namespace mv {

constexpr int64_t kProgressMinPixels = 1000000;

class RequestProgress {
 public:
  RequestProgress(GeglOperation *operation, int64_t total_pixels);

  // Adds finished pixels; on the main thread, emits the new share when it
  // has grown by at least a percent.
  void add(int64_t pixels);
  // Emits 1 (on the main thread).
  void finish();

  bool reporting() const { return total_ > 0; }

 private:
  void emit(double share);

  GeglOperation *operation_;
  int64_t total_;
  std::atomic<int64_t> done_{0};
  double last_ = -1.0;  // written by the main thread only
};

// While it lives, the renderers of this thread add their finished pixels
// to progress (which may be null).
class ProgressScope {
 public:
  explicit ProgressScope(RequestProgress *progress);
  ~ProgressScope();
  ProgressScope(const ProgressScope &) = delete;
  ProgressScope &operator=(const ProgressScope &) = delete;

 private:
  RequestProgress *saved_;
};

// Called by the renderers after each band.
void note_pixels_done(int64_t pixels);

}  // namespace mv

#endif  // MV_REQUEST_PROGRESS_H
