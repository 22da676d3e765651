// SPDX-License-Identifier: LGPL-3.0-or-later
// Tests of the vertex file writer (mv_write_vertex_file) against the
// operation's own reader, in the process's private temporary directory.
// The operation reading what the writer wrote, in a real graph, is tested in
// test_operation.cpp.
#include "morvane.h"
#include "private_tmp_dir.h"
#include "common/vertex_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using mvtest::private_tmp_dir;

// Expects a token already in its file name form and replaces nothing itself: the odd token below
// must be passed in as "odd_chars_______". The first test checks the result against
// mv::vertex_file_path, so the other tests can rely on it.
std::string final_path(const std::string &sanitised) {
  return private_tmp_dir() + "/morvane-verts-" + sanitised + ".bin";
}

// Names in the temporary directory that start with prefix.
std::vector<std::string> entries_starting(const std::string &prefix) {
  std::vector<std::string> out;
  DIR *dir = opendir(private_tmp_dir().c_str());
  if (!dir) return out;
  while (const dirent *e = readdir(dir))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
  closedir(dir);
  return out;
}

// Temporary files left beside the final name of a token.
std::vector<std::string> leftovers(const std::string &sanitised) {
  // The dot after ".bin" keeps the final file out of the list, so only names with a further suffix
  // count as left over.
  return entries_starting("morvane-verts-" + sanitised + ".bin.");
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  std::vector<uint8_t> out;
  // With O_NOFOLLOW a symbolic link as the last part of the path fails to open and gives an empty
  // vector, so bytes behind a link are never taken for the file's own.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return out;
  uint8_t buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fd);
  return out;
}

void put_bytes(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode) {
  // The mode counts only when the file is created, and the umask narrows it; an existing file
  // keeps its mode and is just emptied.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  // A failed ASSERT returns from this helper alone, which is why it returns void; the calling test
  // runs on unless it checks for the failure.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(close(fd), 0);
}

// A lattice of cols x rows cells with distinct positions.
std::vector<float> lattice(int cols, int rows) {
  std::vector<float> xy;
  // A grid has one more vertex than cells on each side: lattice(3, 2) gives 4 * 3 = 12 vertices,
  // so 24 floats in x, y order, beginning (-3, 7), (-1.75, 6.5).
  for (int k = 0; k < (cols + 1) * (rows + 1); ++k) {
    xy.push_back(float(k) * 1.25f - 3.0f);
    xy.push_back(float(k) * -0.5f + 7.0f);
  }
  return xy;
}

// Compares bytes, since == would call a NaN different from itself and -0 equal to 0. n counts
// floats, not vertices.
bool same_bits(const float *a, const float *b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Each file is checked by its metadata, by its raw bytes and through the reader, so a layout
// mistake shared by writer and reader would still show in the raw bytes.
TEST(VertexFileWriter, WritesWhatTheReaderTakesBitForBit) {
  struct Case {
    const char *name;
    std::string token, sanitised;
  };
  // Replacement goes byte by byte: the last seven bytes of the odd token, among them the two of
  // one UTF-8 letter, become seven underscores.
  const Case cases[] = {
      {"plain token", "plain-token_1", "plain-token_1"},
      {"characters the operation replaces", "odd chars: /.\t\xc3\xa9", "odd_chars_______"},
      {"64 characters: the field full", std::string(64, 'f'), std::string(64, 'f')},
  };
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> xy = lattice(3, 2);
  // Values a text would not carry as they are: all survive the file.
  xy[0] = -0.0f;
  xy[1] = std::numeric_limits<float>::quiet_NaN();
  xy[2] = -inf;
  xy[3] = std::numeric_limits<float>::denorm_min();
  xy[4] = 1e30f;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mv_write_vertex_file(c.token.c_str(), 3, 2, xy.data(), 12), 0);
    const std::string path = final_path(c.sanitised);
    EXPECT_EQ(path, mv::vertex_file_path(c.sanitised.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    // The header is 64 bytes of token and three 4-byte integers, 76 in all; each vertex adds two
    // 4-byte floats, so 12 vertices make 172 bytes.
    EXPECT_EQ(st.st_size, 76 + 8 * 12);
    EXPECT_TRUE(leftovers(c.sanitised).empty());

    const std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 76u + 8 * 12);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(c.sanitised.size())), c.sanitised);
    // A shorter token is padded with zeros to the end of the field. The 64-character token leaves
    // no room for a terminator, and this loop then checks nothing.
    for (std::size_t i = c.sanitised.size(); i < 64; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    // Columns, rows and vertex count as little-endian 32-bit integers.
    const uint8_t numbers[12] = {3, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 64, numbers, 12), 0);

    float x[12], y[12];
    ASSERT_TRUE(mv::read_vertex_file(path.c_str(), c.sanitised.c_str(), 3, 2, x, y));
    // The reader splits the positions into separate x and y arrays; they are interleaved again
    // here to match the order that was written.
    std::vector<float> back;
    for (int k = 0; k < 12; ++k) back.insert(back.end(), {x[k], y[k]});
    EXPECT_TRUE(same_bits(back.data(), xy.data(), xy.size()));
    unlink(path.c_str());
  }
}

TEST(VertexFileWriter, RefusesWhatTheOperationCouldNeverRead) {
  const std::vector<float> xy = lattice(4, 3);
  const std::vector<float> wide = lattice(256, 1);
  struct Case {
    const char *name;
    const char *token;
    int32_t cols, rows;
    const float *verts;
    int32_t nverts;
    int expected;
  };
  const std::string long65(65, 'a'), long200(200, 'b');
  // Where a side is out of range, the count still fits the grid, as in 258 * 2 = 516 for 257
  // columns, so the side alone is the reason to refuse. The wide array holds only 514 vertices, so
  // those calls must be refused before the positions are read.
  const Case cases[] = {
      {"null token", nullptr, 4, 3, xy.data(), 20, -EINVAL},
      {"null positions", "refused", 4, 3, nullptr, 20, -EINVAL},
      {"empty token", "", 4, 3, xy.data(), 20, -EINVAL},
      {"65 characters", long65.c_str(), 4, 3, xy.data(), 20, -ENAMETOOLONG},
      {"200 characters, cut to 95", long200.c_str(), 4, 3, xy.data(), 20, -ENAMETOOLONG},
      {"cols 0", "refused", 0, 3, xy.data(), 4, -EINVAL},
      {"cols -1", "refused", -1, 3, xy.data(), 0, -EINVAL},
      {"cols 257", "refused", 257, 1, wide.data(), 516, -EINVAL},
      {"rows 257", "refused", 1, 257, wide.data(), 516, -EINVAL},
      {"rows 0", "refused", 4, 0, xy.data(), 5, -EINVAL},
      {"one vertex short", "refused", 4, 3, xy.data(), 19, -EINVAL},
      {"one vertex more", "refused", 4, 3, xy.data(), 21, -EINVAL},
      {"256 x 1 cells: the largest side", "widest", 256, 1, wide.data(), 514, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = entries_starting("morvane-verts-");
    EXPECT_EQ(mv_write_vertex_file(c.token, c.cols, c.rows, c.verts, c.nverts), c.expected);
    // An equal listing before and after shows that a refused call leaves neither a final nor a
    // temporary file.
    if (c.expected != 0) {
      EXPECT_EQ(entries_starting("morvane-verts-"), before);
    }
  }
  float x[514], y[514];
  EXPECT_TRUE(mv::read_vertex_file(final_path("widest").c_str(), "widest", 256, 1, x, y));
  unlink(final_path("widest").c_str());
}

TEST(VertexFileWriter, NeverWritesThroughOrOverAFileThatIsNotRegular) {
  const std::vector<float> xy = lattice(2, 2);
  const std::string target = private_tmp_dir() + "/link-target";
  const std::vector<uint8_t> kept = {1, 2, 3};
  struct Case {
    const char *token;
    // Plain function pointers suffice because the lambdas capture nothing. They return void so
    // that ASSERT can be used inside them.
    void (*plant)(const std::string &path, const std::string &target);
    int expected;
  };
  const Case cases[] = {
      {"link", [](const std::string &p, const std::string &t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); },
       -ELOOP},
      {"dangling",
       [](const std::string &p, const std::string &) {
         // The missing target is named "morvane-verts-dangling.bin.nowhere", which leftovers()
         // would list, so a write that followed the link and created it would be noticed.
         ASSERT_EQ(symlink((p + ".nowhere").c_str(), p.c_str()), 0);
       },
       -ELOOP},
      {"directory", [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       -EISDIR},
      {"fifo", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       -EEXIST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.token);
    put_bytes(target, kept, 0600);
    const std::string path = final_path(c.token);
    c.plant(path, target);
    // A failed ASSERT in put_bytes or plant ends only that function, so the test has to stop
    // itself here.
    if (::testing::Test::HasFatalFailure()) return;
    struct stat before, after;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    EXPECT_EQ(mv_write_vertex_file(c.token, 2, 2, xy.data(), 9), c.expected);
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // The same inode and mode mean that the planted entry was neither replaced nor changed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_bytes(target), kept);
    EXPECT_TRUE(leftovers(c.token).empty());
    S_ISDIR(after.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  }
  unlink(target.c_str());
}

// The new file is renamed over the old one: a reader that has the old file
// open keeps reading the old bytes, and no one ever sees half a file.
TEST(VertexFileWriter, ReplacesAnExistingFileByRenaming) {
  const std::string path = final_path("replaced");
  const std::vector<uint8_t> old_bytes(50, 7);
  put_bytes(path, old_bytes, 0644);
  // Holding the old file open keeps its inode in use after the rename, so the new file cannot be
  // given the same number and the comparison below is sound.
  const int old_fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  struct stat before;
  ASSERT_EQ(fstat(old_fd, &before), 0);

  const std::vector<float> xy = lattice(2, 1);
  ASSERT_EQ(mv_write_vertex_file("replaced", 2, 1, xy.data(), 6), 0);
  struct stat after;
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(read_bytes(path).size(), 76u + 8 * 6);
  std::vector<uint8_t> seen(100);
  // Asks for 100 bytes and must get 50; the new file has 124 and would fill the whole request.
  EXPECT_EQ(pread(old_fd, seen.data(), seen.size(), 0), ssize_t(old_bytes.size()));
  seen.resize(old_bytes.size());
  EXPECT_EQ(seen, old_bytes);
  close(old_fd);
  unlink(path.c_str());
}

// A file size limit below the file's size makes the write fail (EFBIG) after
// the temporary file was created: it is removed, and the final name keeps
// the file it had.
TEST(VertexFileWriter, FailedWriteRemovesTheTemporaryFile) {
  const std::string path = final_path("too_big");
  const std::vector<uint8_t> old_bytes(40, 9);
  put_bytes(path, old_bytes, 0600);
  const std::vector<float> xy = lattice(8, 8);  // 76 + 8 * 81 bytes

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lies between the old file's 40 bytes and the new one's 724. Only the soft limit is lowered, so
  // the process may raise it again without privileges.
  small.rlim_cur = 200;
  // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG instead. This
  // must come before the limit is lowered.
  void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = mv_write_vertex_file("too_big", 8, 8, xy.data(), 81);
  // The limit holds for the whole process, so it is lifted before any check can print or write;
  // the result waits in a variable until then.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  EXPECT_EQ(result, -EFBIG);
  EXPECT_EQ(read_bytes(path), old_bytes);
  EXPECT_TRUE(leftovers("too_big").empty());
  unlink(path.c_str());
}

// The token field holds 64 characters. A 65-character token used to match a
// file whose first int32 (cols) had the token's last character as its low
// byte; now no token longer than the field matches.
TEST(VertexFileParser, TokenLongerThanTheFieldNeverMatches) {
  const std::vector<float> xy = lattice(65, 1);
  const std::string field(64, 't');
  // The token fills all 64 bytes, so the next byte in the file is the low byte of cols, 65, and
  // the first 65 bytes read as text would be the longer token below.
  const std::vector<unsigned char> bytes =
      mv::encode_vertex_file(field.c_str(), 65, 1, xy.data(), 66 * 2);
  std::vector<float> x(132), y(132);
  // Parsing first with the right token shows that the bytes are valid, so the refusal below can
  // come only from the token.
  EXPECT_TRUE(mv::parse_vertex_file(bytes.data(), bytes.size(), field.c_str(), 65, 1, x.data(),
                                    y.data()));
  const std::string longer = field + char(65);  // 'A', the low byte of cols
  EXPECT_FALSE(mv::parse_vertex_file(bytes.data(), bytes.size(), longer.c_str(), 65, 1, x.data(),
                                     y.data()));
}

}  // namespace
