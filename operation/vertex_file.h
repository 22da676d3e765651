// vertex_file.h: the vertex file a host leaves in the temporary directory so
// that the operation renders its positions instead of solving.
//
// Layout (little-endian): 64-byte token field with the token at its start,
// int32 cols, int32 rows, int32 nverts, then nverts float32 pairs x, y in
// lattice order, level-0 pixels. Nothing may follow.
#ifndef MV_VERTEX_FILE_H
#define MV_VERTEX_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mv {

constexpr std::size_t kVertexHeaderBytes = 76;
constexpr std::size_t kTokenFieldBytes = 64;

// Full path of the vertex file of a sanitised token.
std::string vertex_file_path(const char *token);

// Checks the bytes of a vertex file against the request and, when they are
// accepted, stores the positions in x and y (nverts entries each).
bool parse_vertex_file(const unsigned char *bytes, std::size_t len,
                       const char *token, int32_t cols, int32_t rows,
                       float *x, float *y);

// Reads and checks the vertex file at path. Only a regular file is read, and
// at most one byte more than the expected length.
bool read_vertex_file(const char *path, const char *token, int32_t cols,
                      int32_t rows, float *x, float *y);

}  // namespace mv

#endif  // MV_VERTEX_FILE_H
