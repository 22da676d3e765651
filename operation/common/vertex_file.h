/* SPDX-License-Identifier: LGPL-3.0-or-later */
// vertex_file.h: the vertex file a host leaves in the temporary directory so
// that the operation renders its positions instead of solving.
//
// Layout (little-endian): 64-byte token field with the token at its start,
// int32 cols, int32 rows, int32 nverts, then nverts float32 pairs x, y in
// lattice order, level-0 pixels. Nothing may follow.
//
// The operation reads a file only when it is a regular file (not followed
// through a symbolic link) owned by the process's effective user and
// writable by no one else; mv_write_vertex_file (morvane.h) leaves it so.
#ifndef MV_VERTEX_FILE_H
#define MV_VERTEX_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mv {

constexpr std::size_t kTokenFieldBytes = 64;
constexpr std::size_t kColsOffset = kTokenFieldBytes;
constexpr std::size_t kRowsOffset = kColsOffset + 4;
constexpr std::size_t kNvertsOffset = kRowsOffset + 4;
constexpr std::size_t kVertexHeaderBytes = kNvertsOffset + 4;
static_assert(kVertexHeaderBytes == 76, "the file's header is 76 bytes");

// Full path of the vertex file of a sanitised token.
std::string vertex_file_path(const char *token);

// Checks the bytes of a vertex file against the request and, when they are
// accepted, stores the positions in x and y (nverts entries each). A token
// longer than the token field is never accepted.
bool parse_vertex_file(const unsigned char *bytes, std::size_t len,
                       const char *token, int32_t cols, int32_t rows,
                       float *x, float *y);

// Reads and checks the vertex file at path. Only a regular file owned by the
// effective user and writable by no one else is read, never through a
// symbolic link, and at most one byte more than the expected length.
bool read_vertex_file(const char *path, const char *token, int32_t cols,
                      int32_t rows, float *x, float *y);

// The bytes of the file that holds verts (nverts interleaved x, y pairs) for
// a token of at most kTokenFieldBytes characters.
std::vector<unsigned char> encode_vertex_file(const char *token, int32_t cols,
                                              int32_t rows, const float *verts,
                                              int32_t nverts);

}  // namespace mv

#endif  // MV_VERTEX_FILE_H
