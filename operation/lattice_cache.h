// lattice_cache.h: where a request's deformed lattice comes from, and the
// one process-wide entry that keeps the last one built.
//
// Sources, first that delivers wins: the host's vertex file (verts_token),
// inline positions (verts_flat), a fresh solve; else the regular lattice.
// The entry and its reader/writer lock are shared by every instance and
// thread; a request renders while it holds the lock, so an entry is never
// replaced under a reader.
#ifndef MV_LATTICE_CACHE_H
#define MV_LATTICE_CACHE_H

#include "params_scan.h"
#include "tri_render.h"

namespace mv {

// Everything a request has read from its parameter text.
struct Request {
  const char *text;
  ScalarParams p;
  const float *pins;
  int32_t npins;
  const float *mask;
  int32_t ncw;
  const float *rot;
  int32_t nrot;
  const float *scale;
  int32_t nsc;
  int level;
  Sampler sampler = Sampler::kNearest;
};

// Finds or builds the request's lattice and renders roi of output from it.
void render_request(const Request &req, GeglBuffer *input, GeglBuffer *output,
                    const GeglRectangle &roi, const FormatInfo &fmt);

// Builds the level-0 lattice of a request from its sources into x and y
// (nverts entries each); returns which source delivered: 2 the vertex file,
// 1 verts_flat, 0 a solve or the regular lattice.
int build_lattice(const Request &req, float *x, float *y);

}  // namespace mv

#endif  // MV_LATTICE_CACHE_H
