// SPDX-License-Identifier: LGPL-3.0-or-later
// vertex_file_writer.cpp: mv_write_vertex_file, the host's way to hand the
// operation a vertex file: the checks of the operation's own reading, then an
// atomic write (temporary file beside the final name, renamed over it).
#include "morvane.h"

#include "request/params_scan.h"
#include "common/vertex_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mv {

namespace {

bool cells_accepted(int32_t n) { return n >= 1 && n <= kMaxCellsPerSide; }

// 0 when the final name is free or a regular file that rename may replace;
// a symbolic link or any other kind of file is refused, so that nothing is
// ever written through or over one.
int check_final_name(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -errno;
  if (S_ISLNK(st.st_mode)) return -ELOOP;
  if (S_ISDIR(st.st_mode)) return -EISDIR;
  if (!S_ISREG(st.st_mode)) return -EEXIST;
  return 0;
}

// A temporary file created exclusively (O_EXCL, mode 0600) beside the final
// name; closed and removed on destruction unless it was renamed.
class TempFile {
 public:
  explicit TempFile(const std::string &final_path) : path_(final_path + ".XXXXXX") {
    // g_mkstemp_full adds O_CREAT | O_EXCL to the flags.
    fd_ = g_mkstemp_full(&path_[0], O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = -errno;
      return;
    }
    created_ = true;
    // The umask may have taken bits of 0600; the operation needs exactly
    // that: the owner's, writable by no one else.
    if (fchmod(fd_, 0600) != 0) error_ = -errno;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_) g_unlink(path_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  int error() const { return error_; }

  int write_all(const std::vector<unsigned char> &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -errno;
      if (n == 0) return -EIO;
      done += std::size_t(n);
    }
    return 0;
  }

  int close_and_rename(const std::string &final_path) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return -errno;
    if (rename(path_.c_str(), final_path.c_str()) != 0) return -errno;
    created_ = false;  // the name is the final one now
    return 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool created_ = false;
};

int write_atomically(const std::string &path, const std::vector<unsigned char> &bytes) {
  if (const int refused = check_final_name(path)) return refused;
  TempFile tmp(path);
  if (tmp.error()) return tmp.error();
  if (const int failed = tmp.write_all(bytes)) return failed;
  return tmp.close_and_rename(path);
}

int write_vertex_file(const char *token, int32_t cols, int32_t rows, const float *verts,
                      int32_t nverts) {
  if (!token || !verts) return -EINVAL;
  Token sanitised;
  if (!sanitise_token(token, std::strlen(token), sanitised)) return -EINVAL;
  if (std::strlen(sanitised) > kTokenFieldBytes) return -ENAMETOOLONG;
  if (!cells_accepted(cols) || !cells_accepted(rows)) return -EINVAL;
  if (nverts != (cols + 1) * (rows + 1)) return -EINVAL;
  const std::vector<unsigned char> bytes =
      encode_vertex_file(sanitised, cols, rows, verts, nverts);
  return write_atomically(vertex_file_path(sanitised), bytes);
}

}  // namespace

}  // namespace mv

extern "C" int mv_write_vertex_file(const char *token, int32_t cols, int32_t rows,
                                    const float *verts, int32_t nverts) {
  try {
    return mv::write_vertex_file(token, cols, rows, verts, nverts);
  } catch (const std::bad_alloc &) {
    return -ENOMEM;
  }
}
