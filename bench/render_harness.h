// SPDX-License-Identifier: LGPL-3.0-or-later
// render_harness.h: what times the render cases. A case is a graph (a rig)
// or a floor without a graph; the harness registers every case once per
// round, runs the untimed warm-up round and the MV_DEBUG checks, times each
// blit alone and reads the process's resident size. The cases themselves
// are in render_cases.cpp.
#pragma once

#include <benchmark/benchmark.h>
#include <gegl.h>
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
using NodePtr = std::unique_ptr<GeglNode, GObjectUnref>;
using BufferPtr = std::unique_ptr<GeglBuffer, GObjectUnref>;

struct RegexUnref {
  void operator()(GRegex *r) const noexcept {
    if (r) g_regex_unref(r);
  }
};

// The storage formats measured.
enum class Fmt { U8 = 0, Float = 1 };

const char *babl_name(Fmt f);
const char *tag(Fmt f);  // "u8", "float"
const Babl *babl_of(Fmt f);
std::size_t image_bytes(const GeglRectangle &r, Fmt f);

// What a process measures.
enum class Mode {
  Timing,  // every case once per round, after a warm-up round and the checks
  PeakRss, // one case per process, two rounds, the peak resident size
  Growth,  // one growth case per process, two rounds, the resident size's growth
};

struct Settings {
  int default_threads = 1;
  int rounds = 6;
  int npd_cubic_rounds = 3;
  Mode mode = Mode::Timing;
  bool fresh_memory = false;  // free memory handed back before every timed run
  std::unique_ptr<GRegex, RegexUnref> only;
};
extern Settings g_settings;

void set_threads(int n);

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0);

GeglNode *buffer_source(GeglNode *root, GeglBuffer *buffer);

// buffer-source -> operation, the operation's node cache off; the
// operation's output is what a run renders.
class Rig {
 public:
  Rig(GeglBuffer *input, const GeglRectangle &rect, Fmt fmt, const char *operation);
  virtual ~Rig() = default;
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // Untimed, before every timed render: brings the graph into the state the
  // case measures.
  virtual void prepare() {}

  // Renders into a new buffer of the storage format, released afterwards;
  // returns the seconds of the blit alone.
  double timed_render();

  // Renders into a new buffer and keeps it, for the checks.
  BufferPtr render_kept();

  const GeglRectangle &rect() const { return rect_; }
  Fmt fmt() const { return fmt_; }

 protected:
  NodePtr root_;
  GeglNode *node_ = nullptr;
  GeglRectangle rect_;
  Fmt fmt_;
};

// One timed measurement without a graph; seconds.
using Floor = std::function<double()>;
// The case's rig, made on first use; nullptr if it cannot be set up.
using RigMaker = std::function<Rig *()>;

// What the MV_DEBUG check round expects of a custom:morvane case's timed
// blits.
enum class Builds { Unchecked, None, OnePerBlit };

struct Case {
  std::string name;  // "render_only/u8/t1"
  int threads = 1;
  int rounds = 1;
  Builds builds = Builds::Unchecked;
  // Two neighbours that both set this swap places in every even round, so
  // that neither always runs right after the other.
  bool alternates = false;
  // A case of the growth mode only (and only of it).
  bool growth = false;
  RigMaker rig;  // or
  Floor floor;
};

struct Config {
  Fmt fmt;
  int threads;
};
std::string case_name(const std::string &kind, const Config &c);

// What the harness reports after a check: a line in the benchmark context
// and on standard error.
bool report_check(const std::string &name, bool ok, const std::string &detail);

// Provided by render_cases.cpp.
void make_fixtures();
void release_fixtures();
std::vector<Case> all_cases();              // in round order, every mode's
bool check_other_cases(const std::vector<Case> &cases);  // beyond the MV_DEBUG counts
void add_cases_context();
std::vector<const char *> operations_used();

}  // namespace bench
