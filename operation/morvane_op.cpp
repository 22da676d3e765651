// SPDX-License-Identifier: LGPL-3.0-or-later
// morvane_op.cpp: the GEGL module entry points, the GeglMorvane filter class
// with its one property, and the process function.
#include "cache/lattice_cache.h"
#include "morvane.h"
#include "request/params_scan.h"
#include "request/params_warn.h"
#include "request/request.h"
#include "render/output_tiles.h"
#include "render/request_progress.h"
#include "render/tri_render.h"
#include "render/tri_setup.h"
#include "render/work_format.h"

#include <gegl-plugin.h>
#include <gegl-parallel.h>
#include <operation/gegl-operation-filter.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct GeglMorvane {
  GeglOperationFilter parent_instance;
  gchar *params_json;
  // The request that reports progress, while one runs (see morvane_request).
  std::atomic<mv::RequestProgress *> progress;
};

struct GeglMorvaneClass {
  GeglOperationFilterClass parent_class;
};

enum { PROP_0, PROP_PARAMS_JSON };

const char kDefaultParams[] = "{}";

GTypeModule *mv_module = nullptr;
GType mv_type = 0;
gpointer mv_parent_cls = nullptr;
// The filter base class's request handler, which cuts requests into strips
// for GEGL's threads and calls morvane_process for each.
gboolean (*mv_parent_process)(GeglOperation *, GeglOperationContext *, const gchar *,
                              const GeglRectangle *, gint) = nullptr;

const GeglModuleInfo mv_module_info = {GEGL_MODULE_ABI_VERSION};

GeglMorvane *as_morvane(gpointer object) { return static_cast<GeglMorvane *>(object); }

const char *params_text(GeglMorvane *self) {
  return self->params_json ? self->params_json : kDefaultParams;
}

void morvane_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == PROP_PARAMS_JSON)
    g_value_set_string(value, params_text(as_morvane(object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void morvane_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == PROP_PARAMS_JSON) {
    GeglMorvane *self = as_morvane(object);
    g_free(self->params_json);
    self->params_json = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void morvane_finalize(GObject *object) {
  GeglMorvane *self = as_morvane(object);
  g_clear_pointer(&self->params_json, g_free);
  G_OBJECT_CLASS(mv_parent_cls)->finalize(object);
}

// The input's bounding box, or null when it is empty or unbounded (an
// infinite plane such as a pattern generator's).
const GeglRectangle *finite_input_box(GeglOperation *operation) {
  const GeglRectangle *box = gegl_operation_source_get_bounding_box(operation, "input");
  if (!box || box->width <= 0 || box->height <= 0 || gegl_rectangle_is_infinite_plane(box))
    return nullptr;
  return box;
}

// One axis of the lattice rectangle, clipped to [-2^30, 2^30] so that GEGL's
// sums of position and size stay within int.
void lattice_span(int32_t origin, int32_t size, gint &at, gint &length) {
  constexpr int64_t kLimit = int64_t(1) << 30;
  const int64_t lo = std::clamp<int64_t>(origin, -kLimit, kLimit);
  const int64_t hi = std::clamp<int64_t>(int64_t(origin) + std::max(size, 0), lo, kLimit);
  at = gint(lo);
  length = gint(hi - lo);
}

// The rectangle the undeformed lattice covers, level-0 pixels.
GeglRectangle lattice_rectangle(const mv::ScalarParams &p) {
  GeglRectangle r;
  lattice_span(p.orig_x, p.orig_width, r.x, r.width);
  lattice_span(p.orig_y, p.orig_height, r.y, r.height);
  return r;
}

// The lattice may send any output pixel to any input pixel, so every output
// needs the whole input. An unbounded input cannot be had whole: then the
// region of the request and the lattice rectangle named in the text suffice,
// since samples come from inside the undeformed lattice.
GeglRectangle morvane_required_for_output(GeglOperation *operation, const gchar *,
                                          const GeglRectangle *roi) {
  if (const GeglRectangle *box = finite_input_box(operation)) return *box;
  const char *text = params_text(as_morvane(operation));
  const mv::ScalarParams p = mv::scan_scalars(text, roi->width, roi->height);
  GeglRectangle lattice = lattice_rectangle(p);
  GeglRectangle needed;
  gegl_rectangle_bounding_box(&needed, roi, &lattice);
  return needed;
}

// A change anywhere in the input may move any output pixel.
GeglRectangle morvane_invalidated_by_change(GeglOperation *operation, const gchar *,
                                            const GeglRectangle *) {
  return gegl_operation_get_bounding_box(operation);
}

// Default lattice extent from 0 (scan_scalars takes the origin off): the
// whole input at level 0, not the region of the call, which GEGL may have
// cut into strips for its threads. An unbounded input has no such size; the
// level-0 region of the call stands in.
void default_extent(GeglOperation *operation, const GeglRectangle &roi_level0, int32_t &width,
                    int32_t &height) {
  const GeglRectangle *box = finite_input_box(operation);
  width = box ? box->width : roi_level0.width;
  height = box ? box->height : roi_level0.height;
}

// Formats follow the input: see work_format.h. The sampler is part of the
// text, so the node is prepared again whenever the text changes.
void morvane_prepare(GeglOperation *operation) {
  const Babl *space = gegl_operation_get_source_space(operation, "input");
  const Babl *input = gegl_operation_get_source_format(operation, "input");
  const mv::Sampler sampler = mv::json_sampler(params_text(as_morvane(operation)));
  const Babl *format = mv::work_format(input, space, sampler);
  gegl_operation_set_format(operation, "input", format);
  gegl_operation_set_format(operation, "output", format);
}

bool debug_enabled() { return std::getenv("MV_DEBUG") != nullptr; }

// GEGL hands a plain filter its region in level-0 pixels whatever the level.
// The lattice is rendered, and the output written, in pixels of the level:
// the level region covers every level pixel the level-0 region touches, so
// strips that GEGL cut for its threads leave no column or row out.
GeglRectangle region_at_level(const GeglRectangle &roi, int level) {
  if (level <= 0) return roi;
  if (level > 30) level = 30;
  const int64_t step = int64_t(1) << level;
  const auto down = [level](int64_t v) { return int32_t(v >> level); };
  const int32_t x0 = down(roi.x), y0 = down(roi.y);
  const int32_t x1 = down(int64_t(roi.x) + roi.width + step - 1);
  const int32_t y1 = down(int64_t(roi.y) + roi.height + step - 1);
  return GeglRectangle{x0, y0, x1 - x0, y1 - y0};
}

// Checks a text when it goes out of scope (warn_once_about_text).
struct TextCheckAtEnd {
  const char *text;
  explicit TextCheckAtEnd(const char *t) : text(t) {}
  TextCheckAtEnd(const TextCheckAtEnd &) = delete;
  TextCheckAtEnd &operator=(const TextCheckAtEnd &) = delete;
  ~TextCheckAtEnd() { mv::warn_once_about_text(text); }
};

// The request of a call's text: its lattice extent defaults to the whole
// input, or to region (level-0 pixels) when the input is unbounded.
mv::Request request_of(GeglOperation *operation, const GeglRectangle &region, int level) {
  const char *text = params_text(as_morvane(operation));
  int32_t default_width = 0, default_height = 0;
  default_extent(operation, region, default_width, default_height);
  return mv::read_request(text, default_width, default_height, level);
}

// Renders the region of one call (level-0 pixels) of req. A call that waits
// for another's lattice build checks the text meanwhile.
void render_region(GeglOperation *operation, const mv::Request &req, GeglBuffer *input,
                   GeglBuffer *output, const GeglRectangle &roi_level0, int level) {
  const GeglRectangle roi = region_at_level(roi_level0, level);
  const char *text = params_text(as_morvane(operation));
  if (debug_enabled()) {
    mv::tri_counters().reset();
    std::fprintf(stderr, "[morvane] pins=%d nrot=%d nsc=%d ncw=%d roi=%dx%d level=%d\n",
                 req.npins, req.nrot, req.nsc, req.ncw, roi.width, roi.height, level);
  }
  const mv::FormatInfo fmt = mv::analyse_format(gegl_operation_get_format(operation, "output"));
  {
    const mv::ProgressScope progress(as_morvane(operation)->progress.load());
    mv::render_request(req, input, output, roi, fmt, [text] { mv::warn_once_about_text(text); });
  }
  if (debug_enabled()) mv::print_tri_counters();
}

gboolean morvane_process(GeglOperation *operation, GeglBuffer *input, GeglBuffer *output,
                         const GeglRectangle *roi_level0, gint level) {
  // The text is checked once, by the first call that gets to it: while it
  // waits for another call's lattice build, else when it is done (even by
  // an exception), so that the call that builds a new text's lattice does
  // not check it first.
  const TextCheckAtEnd check_at_end{params_text(as_morvane(operation))};
  const mv::Request req = request_of(operation, *roi_level0, level);
  render_region(operation, req, input, output, *roi_level0, level);
  return TRUE;
}

gboolean morvane_process_guarded(GeglOperation *operation, GeglBuffer *input,
                                 GeglBuffer *output, const GeglRectangle *roi, gint level) {
  try {
    return morvane_process(operation, input, output, roi, level);
  } catch (...) {
    return TRUE;
  }
}

// A threaded request, cut along the output's tiles. GEGL's filter class cuts
// a request into one strip per thread, of equal width: strips that cut the
// tiles, so that every tile is written by two threads, each through a
// scratch copy, and the slowest strip (the most costly part of the picture,
// or a thread held up by other work) keeps the rest waiting. Here the region is cut into pieces of whole tiles of one
// tile row, about sixteen per thread, which GEGL's threads take in turn, top
// to bottom (narrow pieces also keep what a call holds for the triangles of
// its band small on fine lattices). The text is read once for the whole
// request; every piece is a call of its own (its own diagnostic lines).
// Nearest over an input without a finite box keeps GEGL's strips: there the
// default lattice extent is the region of the call (default_extent).
struct TiledRequest {
  GeglOperation *operation;
  GeglOperationContext *context;
  const GeglRectangle *roi;
  int level;
  const mv::Request *req;
  GeglBuffer *output;
  std::vector<GeglRectangle> pieces;  // level-0 pixels
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;  // pieces rendered (or given up)
};

// The pieces of roi_level0 in the output's tile grid at level, in level-0
// pixels; empty when they cannot be stated in level-0 coordinates.
std::vector<GeglRectangle> tile_pieces(GeglBuffer *output, const GeglRectangle &roi_level0,
                                       int level, int threads) {
  const GeglRectangle roi = region_at_level(roi_level0, level);
  const mv::TileGrid grid = mv::tile_grid(output);
  const auto grid_start = [](int64_t v, int64_t shift, int64_t step) {
    const int64_t p = v + shift;
    return (p >= 0 ? p / step : -((-p + step - 1) / step)) * step - shift;
  };
  const int64_t x0 = grid_start(roi.x, grid.shift_x, grid.width);
  const int64_t y0 = grid_start(roi.y, grid.shift_y, grid.height);
  const int64_t x1 = int64_t(roi.x) + roi.width, y1 = int64_t(roi.y) + roi.height;
  const int64_t tiles = ((x1 - x0 + grid.width - 1) / grid.width) *
                        ((y1 - y0 + grid.height - 1) / grid.height);
  const int64_t span = std::max<int64_t>(1, tiles / (16 * int64_t(threads))) * grid.width;
  constexpr int64_t kLimit = int64_t(1) << 30;
  std::vector<GeglRectangle> pieces;
  for (int64_t y = y0; y < y1; y += grid.height)
    for (int64_t x = x0; x < x1; x += span) {
      const int64_t e[4] = {std::max<int64_t>(x, roi.x) << level,
                            std::max<int64_t>(y, roi.y) << level, std::min(x + span, x1) << level,
                            std::min(y + grid.height, y1) << level};
      for (int64_t v : e)
        if (v < -kLimit || v > kLimit) return {};
      pieces.push_back(GeglRectangle{gint(e[0]), gint(e[1]), gint(e[2] - e[0]), gint(e[3] - e[1])});
    }
  return pieces;
}

// GEGL delivers progress only from the main thread, which emits it as it
// renders pieces of its own. Once no piece is left to take it goes on
// emitting what the other threads finish, until the last one is done.
void follow_progress(TiledRequest &t) {
  mv::RequestProgress *progress = as_morvane(t.operation)->progress.load();
  if (!progress || !gegl_is_main_thread()) return;
  std::unique_lock<std::mutex> lock(t.mutex);
  while (t.finished < t.pieces.size()) {
    t.all_done.wait_for(lock, std::chrono::milliseconds(1));
    lock.unlock();
    progress->add(0);
    lock.lock();
  }
}

void render_tiled_pieces(gint, gint, gpointer data) {
  TiledRequest &t = *static_cast<TiledRequest *>(data);
  // Each thread reads the input through a buffer of its own, as GEGL's
  // strips do, so that threads do not share one tile cache.
  GeglBuffer *input = gegl_operation_context_dup_input_maybe_copy(t.context, "input", t.roi);
  for (std::size_t i = t.next.fetch_add(1); i < t.pieces.size(); i = t.next.fetch_add(1)) {
    try {
      render_region(t.operation, *t.req, input, t.output, t.pieces[i], t.level);
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    if (++t.finished == t.pieces.size()) t.all_done.notify_all();
  }
  if (input) g_object_unref(input);
  follow_progress(t);
}

// Renders a threaded request in tiled pieces; false, having done nothing,
// for a request on one thread, or with nearest over an input without a
// finite box.
bool render_tiled(GeglOperation *operation, GeglOperationContext *context,
                  const GeglRectangle *roi, gint level) {
  if (!gegl_operation_use_threading(operation, roi)) return false;
  if (mv::json_sampler(params_text(as_morvane(operation))) == mv::Sampler::kNearest &&
      !finite_input_box(operation))
    return false;
  mv::Request req;
  try {
    req = request_of(operation, *roi, level);
  } catch (...) {
    return false;
  }
  // As in morvane_process: a piece waiting for the build checks the text,
  // else it is checked once the pieces are done.
  const TextCheckAtEnd check_at_end{params_text(as_morvane(operation))};
  gint threads = 1;
  g_object_get(gegl_config(), "threads", &threads, nullptr);
  threads = std::max(threads, 1);
  GeglBuffer *input = GEGL_BUFFER(gegl_operation_context_dup_object(context, "input"));
  GeglBuffer *output =
      gegl_operation_context_get_output_maybe_in_place(operation, context, input, roi);
  TiledRequest t{operation, context, roi, level, &req, output, {}, {0}, {}, {}, 0};
  t.pieces = tile_pieces(output, *roi, level, threads);
  if (t.pieces.empty()) t.pieces.push_back(*roi);
  gegl_parallel_distribute(gint(std::min(std::size_t(threads), t.pieces.size())),
                           render_tiled_pieces, &t);
  g_clear_object(&input);
  return true;
}

// One request of the node, before it is cut into pieces: its progress is
// counted over all pieces and reported by those on the calling thread. A
// request that starts while another of the node runs reports nothing.
gboolean morvane_request(GeglOperation *operation, GeglOperationContext *context,
                         const gchar *output_pad, const GeglRectangle *roi, gint level) {
  const GeglRectangle at_level = region_at_level(*roi, level);
  mv::RequestProgress progress(operation, int64_t(at_level.width) * at_level.height);
  std::atomic<mv::RequestProgress *> &slot = as_morvane(operation)->progress;
  mv::RequestProgress *none = nullptr;
  const bool reports = progress.reporting() && slot.compare_exchange_strong(none, &progress);
  const bool tiled =
      std::strcmp(output_pad, "output") == 0 && render_tiled(operation, context, roi, level);
  const gboolean done = tiled || mv_parent_process(operation, context, output_pad, roi, level);
  if (reports) {
    slot.store(nullptr);
    progress.finish();
  }
  return done;
}

void morvane_class_init(gpointer klass, gpointer) {
  mv_parent_cls = g_type_class_peek_parent(klass);
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = morvane_set_property;
  object_class->get_property = morvane_get_property;
  object_class->finalize = morvane_finalize;
  const auto flags = GParamFlags(G_PARAM_READABLE | G_PARAM_WRITABLE | G_PARAM_STATIC_NAME |
                                 G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);
  g_object_class_install_property(
      object_class, PROP_PARAMS_JSON,
      g_param_spec_string("params-json", "params-json", "JSON encoded morvane parameters",
                          kDefaultParams, flags));
  GeglOperationClass *operation_class = GEGL_OPERATION_CLASS(klass);
  operation_class->opencl_support = FALSE;
  operation_class->prepare = morvane_prepare;
  mv_parent_process = operation_class->process;
  operation_class->process = morvane_request;
  operation_class->get_required_for_output = morvane_required_for_output;
  operation_class->get_invalidated_by_change = morvane_invalidated_by_change;
  GEGL_OPERATION_FILTER_CLASS(klass)->process = morvane_process_guarded;
  // The lattice is anchored at the origin, so a pixel's result depends on
  // where it lies ("position-dependent"). No menu path: in an editor that
  // lists operations by it, the operation's text alone would sit beside the
  // Pin Warp tool, which places the pins and writes the same text.
  gegl_operation_class_set_keys(
      operation_class, "name", "custom:morvane", "title", "Morvane (ARAP)", "categories",
      "deform", "description", "ARAP-based morvane (inverse mapped triangles, transparent holes)",
      "position-dependent", "true", nullptr);
}

void morvane_init(GTypeInstance *instance, gpointer) {
  as_morvane(instance)->params_json = g_strdup(kDefaultParams);
}

}  // namespace

extern "C" {

MV_API const GeglModuleInfo *gegl_module_query(GTypeModule *) { return &mv_module_info; }

MV_API gboolean gegl_module_register(GTypeModule *module) {
  mv_module = module;
  g_type_module_set_name(module, "morvane");
  if (mv_type) return TRUE;
  const GTypeInfo info = {
      sizeof(GeglMorvaneClass), nullptr, nullptr, morvane_class_init, nullptr, nullptr,
      sizeof(GeglMorvane),      0,       morvane_init, nullptr};
  mv_type = g_type_module_register_type(mv_module, GEGL_TYPE_OPERATION_FILTER, "GeglMorvane",
                                        &info, GTypeFlags(0));
  return mv_type != 0 ? TRUE : FALSE;
}

}  // extern "C"
