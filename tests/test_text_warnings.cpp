// SPDX-License-Identifier: LGPL-3.0-or-later
// The warning about a parameter text through the loaded module: it reaches a
// host's handler for the log domain "morvane" once per distinct text, however
// often and from however many threads the text is rendered, and a good text
// gives none.
#include "gegl_fixture.h"

#include <glib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mvtest;

constexpr int kW = 64, kH = 48;
const GeglRectangle kRect = {0, 0, kW, kH};

// The messages logged in the domain "morvane" while it lives.
class LogSink {
 public:
  LogSink() {
    const auto levels = GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    id_ = g_log_set_handler("morvane", levels, &LogSink::collect, this);
  }
  ~LogSink() { g_log_remove_handler("morvane", id_); }
  LogSink(const LogSink &) = delete;
  LogSink &operator=(const LogSink &) = delete;

  std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }
  int others() {
    std::lock_guard<std::mutex> lock(mutex_);
    return others_;
  }

 private:
  static void collect(const gchar *, GLogLevelFlags level, const gchar *message, gpointer self) {
    auto *sink = static_cast<LogSink *>(self);
    std::lock_guard<std::mutex> lock(sink->mutex_);
    if ((level & G_LOG_LEVEL_MASK) == G_LOG_LEVEL_WARNING)
      sink->warnings_.push_back(message);
    else
      ++sink->others_;
  }

  guint id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  int others_ = 0;
};

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// Renders text in `threads` threads at once, each through graphs of its own,
// `rounds` times each.
void render_from_threads(GeglBuffer *input, const std::string &text, int threads, int rounds) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int r = 0; r < rounds; ++r) render(input, text.c_str(), kRect);
    });
  for (std::thread &t : pool) t.join();
}

TEST(TextWarnings, OnceForATextRenderedOftenFromManyThreads) {
  BufferPtr in = make_pattern_buffer(kW, kH, kRgbaFloat);
  const std::string text = R"({"Cols": 8, "pin_edge": true, "pins_flat": [20, 20, 4, 2]})";
  // GEGL and GObject set up their classes on the first render, under locks
  // the thread sanitizer cannot see: do that on this thread, with a good text.
  render(in.get(), "{}", kRect);
  LogSink sink;
  {
    // First sight from several threads at once, each request also split
    // over GEGL's workers.
    ScopedThreads gegl_threads(4);
    render_from_threads(in.get(), text, 4, 2);
  }
  for (int k = 0; k < 3; ++k) render(in.get(), text.c_str(), kRect);
  render(in.get(), text.c_str(), kRect, kRgbaFloat, 0.5);  // another level, same text
  const std::vector<std::string> w = sink.warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(contains(w[0], "\"Cols\": unknown key, did you mean \"cols\"?")) << w[0];
  EXPECT_TRUE(contains(w[0], "\"pin_edge\": the boolean `true` where a number is expected")) << w[0];
  EXPECT_EQ(sink.others(), 0);
}

TEST(TextWarnings, OncePerDistinctText) {
  BufferPtr in = make_pattern_buffer(kW, kH, kRgbaFloat);
  const std::string a = R"({"cols": "24", "rows": 4})";
  const std::string b = R"({"cols": 4, "rows": 4, "verts_token": "no-such-file"})";
  const std::string a_spaced = R"({"cols": "24",  "rows": 4})";
  LogSink sink;
  for (int k = 0; k < 3; ++k) {
    render(in.get(), a.c_str(), kRect);
    render(in.get(), b.c_str(), kRect);
  }
  render(in.get(), a_spaced.c_str(), kRect);  // another text, by one space
  const std::vector<std::string> w = sink.warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_TRUE(contains(w[0], "\"cols\": a string `\"24\"`")) << w[0];
  EXPECT_TRUE(contains(w[1], "\"verts_token\": the vertex file `morvane-verts-no-such-file.bin`"))
      << w[1];
  EXPECT_TRUE(contains(w[2], "\"cols\": a string `\"24\"`")) << w[2];
}

TEST(TextWarnings, GoodTextsGiveNone) {
  BufferPtr in = make_pattern_buffer(kW, kH, kRgbaFloat);
  const char *const good[] = {
      "{}",
      R"({"cols": 7, "rows": 5, "pin_edge": 1, "pins_flat": [30, 20, 3, -2]})",
      R"({"cols": 2, "rows": 2, "mask_flat": [1, 2, 3, 4], "pins_flat": [10, 10, 2, 2, 50, 30, 0, 0], "pin_rot": [0, 0.3], "pin_scale": [1, 1.2]})",
      "{\n  \"cols\": 3,\n  \"rows\": 3,\n  \"rotate_on\": 0,\n  \"orig_width\": 64,\n  \"orig_height\": 48\n}\n",
  };
  LogSink sink;
  ScopedThreads gegl_threads(3);
  for (const char *text : good) {
    render(in.get(), text, kRect);
    render(in.get(), text, kRect, kRgbaFloat, 0.5);
  }
  EXPECT_EQ(sink.warnings(), std::vector<std::string>{});
  EXPECT_EQ(sink.others(), 0);
}

}  // namespace
