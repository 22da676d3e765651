// SPDX-License-Identifier: LGPL-3.0-or-later
// vertex_file.cpp: the vertex file's layout: reading and checking a host's
// file, and the bytes of a new one.
#include "common/vertex_file.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mv {

namespace {

uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t load_le_int32(const unsigned char *p) {
  const uint32_t u = load_le32(p);
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

float load_le_float(const unsigned char *p) {
  const uint32_t u = load_le32(p);
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Callers pass the request's cols and rows, which are at least 1 and bounded
// far below the range where this could overflow.
std::size_t expected_length(int32_t cols, int32_t rows) {
  const std::size_t nverts = std::size_t(int64_t(cols) + 1) * std::size_t(int64_t(rows) + 1);
  return kVertexHeaderBytes + 8 * nverts;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Whether an open file may hold positions for this process: a regular file
// of the effective user that no one else can write. The temporary directory
// is shared by every user, and a vertex file's name is predictable.
bool trusted_vertex_file(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads at most limit bytes of a trusted file; false for anything else. The
// checks look at the open descriptor, never at the name again. O_NOFOLLOW
// refuses a symbolic link as the last component; O_NONBLOCK keeps a fifo
// from blocking the open, and the type check then refuses it.
bool read_trusted_file(const char *path, std::size_t limit, std::vector<unsigned char> &out) {
  FdCloser f{open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return false;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !trusted_vertex_file(st)) return false;
  out.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(f.fd, out.data() + got, limit - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  return true;
}

void store_le32(unsigned char *p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

void store_le_int32(unsigned char *p, int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  store_le32(p, u);
}

void store_le_float(unsigned char *p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  store_le32(p, u);
}

}  // namespace

std::string vertex_file_path(const char *token) {
  g_autofree gchar *name = g_strdup_printf("morvane-verts-%s.bin", token);
  g_autofree gchar *path = g_build_filename(g_get_tmp_dir(), name, nullptr);
  return std::string(path);
}

bool parse_vertex_file(const unsigned char *bytes, std::size_t len, const char *token,
                       int32_t cols, int32_t rows, float *x, float *y) {
  if (cols < 1 || rows < 1 || len < kVertexHeaderBytes) return false;
  // A longer token would run on into the numbers behind the field.
  const std::size_t tlen = std::strlen(token);
  if (tlen > kTokenFieldBytes || std::memcmp(bytes, token, tlen) != 0) return false;
  if (load_le_int32(bytes + kColsOffset) != cols || load_le_int32(bytes + kRowsOffset) != rows)
    return false;
  const int64_t nverts = (int64_t(cols) + 1) * (int64_t(rows) + 1);
  if (load_le_int32(bytes + kNvertsOffset) != nverts) return false;
  if (len != expected_length(cols, rows)) return false;
  for (int64_t k = 0; k < nverts; ++k) {
    x[k] = load_le_float(bytes + kVertexHeaderBytes + 8 * k);
    y[k] = load_le_float(bytes + kVertexHeaderBytes + 8 * k + 4);
  }
  return true;
}

bool read_vertex_file(const char *path, const char *token, int32_t cols, int32_t rows,
                      float *x, float *y) {
  if (cols < 1 || rows < 1) return false;
  std::vector<unsigned char> bytes;
  if (!read_trusted_file(path, expected_length(cols, rows) + 1, bytes)) return false;
  return parse_vertex_file(bytes.data(), bytes.size(), token, cols, rows, x, y);
}

std::vector<unsigned char> encode_vertex_file(const char *token, int32_t cols, int32_t rows,
                                              const float *verts, int32_t nverts) {
  std::vector<unsigned char> out(kVertexHeaderBytes + 8 * std::size_t(nverts), 0);
  std::memcpy(out.data(), token, std::min(std::strlen(token), kTokenFieldBytes));
  store_le_int32(out.data() + kColsOffset, cols);
  store_le_int32(out.data() + kRowsOffset, rows);
  store_le_int32(out.data() + kNvertsOffset, nverts);
  for (std::size_t i = 0; i < 2 * std::size_t(nverts); ++i)
    store_le_float(out.data() + kVertexHeaderBytes + 4 * i, verts[i]);
  return out;
}

}  // namespace mv
