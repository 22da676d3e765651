// vertex_file.cpp: reading and checking the host's vertex file.
#include "vertex_file.h"

#include <glib.h>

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

// Reads at most limit bytes of a regular file; false for anything else.
// O_NONBLOCK keeps a fifo from blocking the open; it is then refused by the
// type check.
bool read_regular_file(const char *path, std::size_t limit, std::vector<unsigned char> &out) {
  FdCloser f{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return false;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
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

}  // namespace

std::string vertex_file_path(const char *token) {
  g_autofree gchar *name = g_strdup_printf("morvane-verts-%s.bin", token);
  g_autofree gchar *path = g_build_filename(g_get_tmp_dir(), name, nullptr);
  return std::string(path);
}

bool parse_vertex_file(const unsigned char *bytes, std::size_t len, const char *token,
                       int32_t cols, int32_t rows, float *x, float *y) {
  if (cols < 1 || rows < 1 || len < kVertexHeaderBytes) return false;
  const std::size_t tlen = std::strlen(token);
  if (tlen > len || std::memcmp(bytes, token, tlen) != 0) return false;
  if (load_le_int32(bytes + 64) != cols || load_le_int32(bytes + 68) != rows) return false;
  const int64_t nverts = (int64_t(cols) + 1) * (int64_t(rows) + 1);
  if (load_le_int32(bytes + 72) != nverts) return false;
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
  if (!read_regular_file(path, expected_length(cols, rows) + 1, bytes)) return false;
  return parse_vertex_file(bytes.data(), bytes.size(), token, cols, rows, x, y);
}

}  // namespace mv
