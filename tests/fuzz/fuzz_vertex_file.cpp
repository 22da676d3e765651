// SPDX-License-Identifier: LGPL-3.0-or-later
// fuzz_vertex_file.cpp: the host's vertex file, as bytes and as a file.
//
// Input layout: byte 0 = token length L (0..99), then L token bytes (cut at
// an embedded NUL, as a C string would be), one byte for cols and one for
// rows (low nibble - 2, so -2..13; the high bits of the cols byte pick the
// file path test), then the file's bytes. The bytes are checked by
// mv::parse_vertex_file into x and y buffers of exactly nverts floats, and
// for a quarter of the inputs the same bytes are written to a temporary file
// and read back through mv::read_vertex_file, which must agree. An oracle
// decides acceptance from the file layout; a refused file must leave x and y
// untouched, because the caller then falls back to the next vertex source
// with the positions it had.
#include "fuzz_input.h"
#include "common/vertex_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using mvfuzz::Exact;

std::string g_dir;
std::string g_file;

void remove_temp_files() {
  std::remove(g_file.c_str());
  rmdir(g_dir.c_str());
}

uint32_t le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kSentinel = 0x7fc0deadu;

void fill_sentinel(float *v, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) std::memcpy(&v[k], &kSentinel, sizeof kSentinel);
}

bool untouched(const float *v, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (std::memcmp(&v[k], &kSentinel, sizeof kSentinel) != 0) return false;
  return true;
}

// Whether a file of these bytes is to be accepted for the request.
bool acceptable(const unsigned char *b, std::size_t len, const char *token, int32_t cols,
                int32_t rows) {
  if (cols < 1 || rows < 1) return false;
  const uint64_t nverts = uint64_t(cols + 1) * uint64_t(rows + 1);
  if (len != 76 + 8 * nverts) return false;
  // The token must fit the 64-byte field.
  const std::size_t tlen = std::strlen(token);
  if (tlen > 64 || std::memcmp(b, token, tlen) != 0) return false;
  return le32(b + 64) == uint32_t(cols) && le32(b + 68) == uint32_t(rows) &&
         le32(b + 72) == uint32_t(nverts);
}

// The positions of an accepted file, bit for bit.
bool positions_match(const unsigned char *b, std::size_t n, const float *x, const float *y) {
  for (std::size_t k = 0; k < n; ++k) {
    const uint32_t bx = le32(b + 76 + 8 * k), by = le32(b + 80 + 8 * k);
    if (std::memcmp(&x[k], &bx, 4) != 0 || std::memcmp(&y[k], &by, 4) != 0) return false;
  }
  return true;
}

// Mode 0600 whatever the umask: the reader refuses a file that others may
// write.
bool write_file(const std::string &path, const unsigned char *b, std::size_t len) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b, 1, len, f) == len && fchmod(fileno(f), 0600) == 0;
  return (std::fclose(f) == 0) && ok;
}

struct Positions {
  explicit Positions(std::size_t n) : x(n), y(n) {
    fill_sentinel(x.p, n);
    fill_sentinel(y.p, n);
  }
  Exact<float> x, y;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/morvane-fuzz-vf-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = templ;
  g_file = g_dir + "/morvane-verts-fuzz.bin";
  std::atexit(remove_temp_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  mvfuzz::ByteReader in(data, size);
  const std::size_t tlen = in.u8() % 100;
  Exact<char> token(tlen + 1);
  for (std::size_t i = 0; i < tlen; ++i) token.p[i] = char(in.u8());
  token.p[tlen] = '\0';
  const uint8_t cols_byte = in.u8();
  const int32_t cols = int32_t(cols_byte & 15) - 2;
  const int32_t rows = int32_t(in.u8() & 15) - 2;
  const int path_test = (cols_byte >> 4) & 3;
  std::size_t len = 0;
  const uint8_t *rest = in.take_rest(len);
  Exact<unsigned char> bytes(len);
  std::memcpy(bytes.p, rest, len);

  const std::size_t n = (cols >= 1 && rows >= 1) ? std::size_t(cols + 1) * std::size_t(rows + 1) : 0;
  Positions parsed(n);
  const bool ok = mv::parse_vertex_file(bytes.p, len, token.p, cols, rows, parsed.x.p, parsed.y.p);
  MVFUZZ_CHECK(ok == acceptable(bytes.p, len, token.p, cols, rows));
  if (ok) {
    MVFUZZ_CHECK(positions_match(bytes.p, n, parsed.x.p, parsed.y.p));
  } else {
    MVFUZZ_CHECK(untouched(parsed.x.p, n) && untouched(parsed.y.p, n));
  }

  if (path_test == 0 && write_file(g_file, bytes.p, len)) {
    Positions read(n);
    const bool read_ok = mv::read_vertex_file(g_file.c_str(), token.p, cols, rows, read.x.p, read.y.p);
    MVFUZZ_CHECK(read_ok == ok);
    if (ok) {
      MVFUZZ_CHECK(std::memcmp(read.x.p, parsed.x.p, n * sizeof(float)) == 0);
      MVFUZZ_CHECK(std::memcmp(read.y.p, parsed.y.p, n * sizeof(float)) == 0);
    } else {
      MVFUZZ_CHECK(untouched(read.x.p, n) && untouched(read.y.p, n));
    }
  } else if (path_test == 1) {
    // A directory (and a missing file) is no vertex file.
    Positions read(n);
    MVFUZZ_CHECK(!mv::read_vertex_file(g_dir.c_str(), token.p, cols, rows, read.x.p, read.y.p));
    MVFUZZ_CHECK(!mv::read_vertex_file((g_dir + "/absent.bin").c_str(), token.p, cols, rows,
                                       read.x.p, read.y.p));
    MVFUZZ_CHECK(untouched(read.x.p, n) && untouched(read.y.p, n));
  }
  if (tlen > 0 && std::strlen(token.p) == tlen) {
    const std::string path = mv::vertex_file_path(token.p);
    const std::string tail = std::string("morvane-verts-") + token.p + ".bin";
    MVFUZZ_CHECK(path.size() >= tail.size() &&
                 path.compare(path.size() - tail.size(), tail.size(), tail) == 0);
  }
  return 0;
}
