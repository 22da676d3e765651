// SPDX-License-Identifier: LGPL-3.0-or-later
// private_tmp_dir.cpp: the test process's own temporary directory.
#include "private_tmp_dir.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mvtest {

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  std::remove(path);
  // Zero keeps nftw walking, so an entry that can't be removed doesn't stop the rest from going.
  return 0;
}

class PrivateTmpDir {
 public:
  PrivateTmpDir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and falls back to /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/morvane-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp needs a terminated, writable string, as it replaces the X's in place.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = buf.data();
    setenv("TMPDIR", path_.c_str(), 1);
  }
  // FTW_DEPTH visits contents before their directory, which must be empty to be removed; FTW_PHYS
  // keeps the walk from following symbolic links out of the tree.
  ~PrivateTmpDir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

PrivateTmpDir &tmp_dir_instance() {
  // Built on the first call, so another file's static initialiser can ask for the path too,
  // whatever the order.
  static PrivateTmpDir dir;
  return dir;
}

// Created during static initialisation, before main and before GLib.
[[maybe_unused]] const PrivateTmpDir &kTmpDirAtStartup = tmp_dir_instance();

}  // namespace

const std::string &private_tmp_dir() { return tmp_dir_instance().path(); }

}  // namespace mvtest
