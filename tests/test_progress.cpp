// SPDX-License-Identifier: LGPL-3.0-or-later
// Progress as a host sees it: the node's "progress" signal during a render,
// on one thread and on several, and none for small requests.
#include "gegl_fixture.h"

#include <string>
#include <vector>

namespace {

// The signal carries the share done only (GEGL drops the message).
void on_progress(GeglNode *, gdouble progress, gpointer data) {
  static_cast<std::vector<double> *>(data)->push_back(progress);
}

// The values the node reported while rect of its output was rendered.
std::vector<double> reported(GeglBuffer *input, const char *text, const GeglRectangle &rect) {
  mvtest::WarpGraph g = mvtest::make_warp_graph(input, text);
  std::vector<double> values;
  g_signal_connect(g.op, "progress", G_CALLBACK(on_progress), &values);
  const GeglRectangle box = rect;
  mvtest::BufferPtr out(gegl_buffer_new(&box, babl_format("RGBA float")));
  gegl_node_blit_buffer(g.op, out.get(), &box, 0, GEGL_ABYSS_NONE);
  return values;
}

void expect_a_progress_bar(const std::vector<double> &values) {
  ASSERT_FALSE(values.empty());
  EXPECT_GE(values.size(), 5u) << "the bar should advance during the render";
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_GE(values[i], 0.0);
    EXPECT_LE(values[i], 1.0);
    if (i > 0) {
      EXPECT_GE(values[i], values[i - 1]) << "at report " << i;
    }
  }
  EXPECT_EQ(values.back(), 1.0);
}

const char *kWarp = "{\"pins_flat\": [300, 300, 40.5, -20.25], \"sampler\": \"linear\"}";

TEST(Progress, OneThreadReportsTheWholeRequest) {
  mvtest::BufferPtr input = mvtest::make_pattern_buffer(1200, 1000, mvtest::kRgbaFloat);
  expect_a_progress_bar(reported(input.get(), kWarp, {0, 0, 1200, 1000}));
}

// The threads take the request's pieces in turn; the calling thread emits
// as its own pieces finish and then as the others' do, so the bar advances
// however many pieces it gets (a render long enough to outlast a busy
// machine's scheduling).
TEST(Progress, ThreadsReportThroughTheCallingThread) {
  mvtest::ScopedThreads threads(6);
  mvtest::BufferPtr input = mvtest::make_pattern_buffer(3000, 2000, mvtest::kRgbaU8);
  expect_a_progress_bar(reported(input.get(), "{\"pins_flat\": [300, 300, 40.5, -20.25]}",
                                 {0, 0, 3000, 2000}));
}

TEST(Progress, SmallRequestsReportNothing) {
  mvtest::BufferPtr input = mvtest::make_pattern_buffer(1200, 1000, mvtest::kRgbaFloat);
  EXPECT_TRUE(reported(input.get(), kWarp, {0, 0, 999, 1000}).empty());
}

}  // namespace
