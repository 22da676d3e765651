// lattice_sources.h: what a request has read from its text, and where its
// level-0 lattice comes from.
//
// Sources, first that delivers wins: the host's vertex file (verts_token),
// inline positions (verts_flat), a fresh solve over the lattice rectangle;
// else the regular lattice.
#ifndef MV_LATTICE_SOURCES_H
#define MV_LATTICE_SOURCES_H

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
  Sampler sampler = Sampler::kNearest;  // how it is drawn; no part of the lattice
};

// Builds the level-0 lattice of a request from its sources into x and y
// (nverts entries each, absolute level-0 pixels); returns which source
// delivered: 2 the vertex file, 1 verts_flat, 0 a solve or the regular
// lattice.
int build_lattice(const Request &req, float *x, float *y);

}  // namespace mv

#endif  // MV_LATTICE_SOURCES_H
