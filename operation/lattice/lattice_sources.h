/* SPDX-License-Identifier: LGPL-3.0-or-later */
// lattice_sources.h: where a request's level-0 lattice comes from.
//
// Sources, first that delivers wins: the host's vertex file (verts_token),
// inline positions (verts_flat), a fresh solve over the lattice rectangle;
// else the regular lattice.
#ifndef MV_LATTICE_SOURCES_H
#define MV_LATTICE_SOURCES_H

#include "request/request.h"

namespace mv {

// Builds the level-0 lattice of a request from its sources into x and y
// (nverts entries each, absolute level-0 pixels); returns which source
// delivered: 2 the vertex file, 1 verts_flat, 0 a solve or the regular
// lattice.
int build_lattice(const Request &req, float *x, float *y);

}  // namespace mv

#endif  // MV_LATTICE_SOURCES_H
