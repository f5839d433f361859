// quorvaneoverlay in GStreamer's test harness, against `quorvane render` of the same frames
// and script (raw BGR24 out of both).
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

const std::string kBinary = std::getenv("QV_BINARY_DIR") ? std::getenv("QV_BINARY_DIR") : ".";
const std::string kSource = std::getenv("QV_SOURCE_DIR") ? std::getenv("QV_SOURCE_DIR") : ".";
constexpr const char* kClock = "2024-02-29 23:59:58";
constexpr int kFrames = 30;

// Named for this process: runs of the test side by side (several work trees or CI runs
// on one machine) must not read each other's frames or remove each other's registry.
std::string Temp(const std::string& name) {
  return testing::TempDir() + "gst_overlay_" + std::to_string(getpid()) + "_" + name;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Frame `i` packed (width * 3 bytes a row): a pattern that moves from frame to frame.
std::string Packed(int w, int h, int i) {
  std::string p(static_cast<size_t>(w) * h * 3, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p[(y * w + x) * 3 + c] = static_cast<char>(x * 5 + y * 3 + i * 7 + c * 80);
  return p;
}

// `quorvane render` of frames first..first+n-1 (as frames 0..n-1): every frame's packed bytes.
std::vector<std::string> Render(int w, int h, int n, const std::string& script, int first = 0) {
  std::string frames;
  for (int i = first; i < first + n; ++i) frames += Packed(w, h, i);
  Write(Temp("in.bgr"), frames);
  const std::string cmd = "'" + kBinary + "/bin/quorvane' render -q -i - --size " + std::to_string(w) + "x" +
                          std::to_string(h) + " --fps 30 --module '" + QV_MODULE_PATH + "' --clock '" + kClock +
                          "' " + (script.empty() ? "" : "-s '" + script + "' ") + "-o - < '" + Temp("in.bgr") +
                          "' > '" + Temp("out.bgr") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string out = Read(Temp("out.bgr"));
  const size_t size = static_cast<size_t>(w) * h * 3;
  EXPECT_EQ(out.size(), size * n);
  std::vector<std::string> result;
  for (int i = 0; i < n && (i + 1) * size <= out.size(); ++i) result.push_back(out.substr(i * size, size));
  return result;
}

class Harness {
 public:
  explicit Harness(const std::string& script, int w, int h) : m_w(w), m_h(h) {
    GstElement* e = gst_element_factory_make("quorvaneoverlay", nullptr);
    EXPECT_NE(e, nullptr) << "quorvaneoverlay not found on GST_PLUGIN_PATH";
    g_object_set(e, "module", QV_MODULE_PATH, "clock", kClock, nullptr);
    if (!script.empty()) g_object_set(e, "script", script.c_str(), nullptr);
    h_ = gst_harness_new_with_element(e, "sink", "src");
    gst_object_unref(e);
    m_bus = gst_bus_new();
    gst_element_set_bus(h_->element, m_bus);
    const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
                             ",framerate=30/1";
    gst_harness_set_src_caps_str(h_, caps.c_str());
    GstVideoInfo info;
    GstCaps* c = gst_caps_from_string(caps.c_str());
    gst_video_info_from_caps(&info, c);
    gst_caps_unref(c);
    m_stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  }
  ~Harness() {
    gst_harness_teardown(h_);
    gst_object_unref(m_bus);
  }

  // A segment from `start` on: running time, and so the frame index, counts from there.
  void Segment(GstClockTime start) {
    GstSegment s;
    gst_segment_init(&s, GST_FORMAT_TIME);
    s.start = start;
    s.time = start;
    EXPECT_TRUE(gst_harness_push_event(h_, gst_event_new_segment(&s)));
    m_start = start;
  }

  // Frame `i` of the pattern at running time `at` frames (default: i).
  GstFlowReturn Push(int i, int at = -1) {
    const std::string packed = Packed(m_w, m_h, i);
    GstBuffer* b = gst_buffer_new_allocate(nullptr, static_cast<size_t>(m_stride) * m_h, nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    for (int y = 0; y < m_h; ++y) {
      std::copy_n(packed.data() + y * m_w * 3, m_w * 3, map.data + y * m_stride);
      std::fill(map.data + y * m_stride + m_w * 3, map.data + (y + 1) * m_stride, 0xA5);  // padding
    }
    gst_buffer_unmap(b, &map);
    GST_BUFFER_PTS(b) = m_start + gst_util_uint64_scale_round(at < 0 ? i : at, GST_SECOND, 30);
    GST_BUFFER_DURATION(b) = gst_util_uint64_scale_round(1, GST_SECOND, 30);
    return gst_harness_push(h_, b);
  }

  // The next buffer out, packed; its row padding must be untouched.
  std::string Pull() {
    GstBuffer* b = gst_harness_pull(h_);
    if (!b) return {};
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    std::string packed;
    for (int y = 0; y < m_h; ++y) {
      packed.append(reinterpret_cast<const char*>(map.data + y * m_stride), m_w * 3);
      for (int x = m_w * 3; x < m_stride; ++x) EXPECT_EQ(map.data[y * m_stride + x], 0xA5) << "padding of row " << y;
    }
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
    return packed;
  }

  // The first error posted, "message | debug", empty when none.
  std::string Error() {
    GstMessage* m = gst_bus_pop_filtered(m_bus, GST_MESSAGE_ERROR);
    if (!m) return {};
    GError* e = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &e, &debug);
    std::string text = e->message;
    g_error_free(e);
    g_free(debug);
    gst_message_unref(m);
    return text;
  }

  GstElement* element() { return h_->element; }
  GstHarness* harness() { return h_; }

 private:
  GstHarness* h_;
  GstBus* m_bus;
  int m_w, m_h, m_stride = 0;
  GstClockTime m_start = 0;
};

const char* kScript =
    "SetTextFont 0 \"Liberation Sans\" 12\n"
    "SetText 0 \"gst\"\n"
    "SetTextColor 0 255 255 0\n"
    "SetTextPosition 0 2 1\n"
    "SetTextVisible 0 1\n"
    "SetDateFont \"DejaVu Sans Mono\" 9\n"
    "SetDateFormat 7\n"
    "SetDatePosition 1 20\n"
    "SetDateVisible 1\n"
    "@10 SetText 0 \"ten\"\n"
    "@0.5s SetFrameNegative 1\n"
    "@20 SetFrameNegative 0\n";

struct SizeCase {
  int w, h;
  GstClockTime segmentStart;  // buffers start here; their running time from 0
};

class GstOverlayRenderTest : public testing::TestWithParam<SizeCase> {};

// Odd widths pad every row to 4 bytes; a late segment start shows the index comes from
// the running time (@N, @Ts and the clock all on the same buffers as the command).
TEST_P(GstOverlayRenderTest, ThirtyFramesAsTheCommandRendersThem) {
  const SizeCase c = GetParam();
  const std::string script = Temp("script.qvs");
  Write(script, kScript);
  const std::vector<std::string> expected = Render(c.w, c.h, kFrames, script);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
  ASSERT_NE(expected[15], Packed(c.w, c.h, 15)) << "the script changes nothing";
  Harness h(script, c.w, c.h);
  if (c.segmentStart) h.Segment(c.segmentStart);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(h.Push(i), GST_FLOW_OK) << "frame " << i << ": " << h.Error();
    EXPECT_TRUE(h.Pull() == expected[i]) << "frame " << i;
  }
  EXPECT_EQ(h.Error(), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, GstOverlayRenderTest,
                         testing::Values(SizeCase{64, 40, 0}, SizeCase{61, 35, 0}, SizeCase{33, 21, 5 * GST_SECOND}));

TEST(GstOverlayTest, SetWhilePlayingLandsOnTheNextBuffer) {
  const std::string script = Temp("at5.qvs");
  Write(script, "@5 SetText 1 \"live\"\n@5 SetTextVisible 1 1\n@5 SetFrameNegative 1\n");
  const std::vector<std::string> expected = Render(48, 30, 8, script);
  ASSERT_EQ(expected.size(), 8u);
  // Three lines one by one, or one block of them.
  const std::vector<std::vector<const char*>> ways = {
      {"SetText 1 \"live\"", "SetTextVisible 1 1", "SetFrameNegative 1"},
      {"{ SetText 1 \"live\"; SetTextVisible 1 1; SetFrameNegative 1 }"}};
  for (const std::vector<const char*>& lines : ways) {
    SCOPED_TRACE(lines.front());
    Harness h("", 48, 30);
    ASSERT_EQ(gst_element_set_state(h.element(), GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    for (int i = 0; i < 8; ++i) {
      if (i == 5)
        for (const char* line : lines) g_object_set(h.element(), "set", line, nullptr);
      ASSERT_EQ(h.Push(i), GST_FLOW_OK) << h.Error();
      EXPECT_TRUE(h.Pull() == expected[i]) << "frame " << i;
    }
  }
}

// After a flushing seek the next buffer out is the next one in, composed at its own
// place in the new segment: nothing of before the seek comes out.
TEST(GstOverlayTest, FlushingSeekLeavesNoStaleFrame) {
  const std::string script = Temp("flush.qvs");
  Write(script, kScript);
  const std::vector<std::string> after = Render(40, 24, 3, script, 12);
  ASSERT_EQ(after.size(), 3u);
  Harness h(script, 40, 24);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(h.Push(i), GST_FLOW_OK);
    h.Pull();
  }
  ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_flush_stop(TRUE)));
  h.Segment(0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(h.Push(12 + i, i), GST_FLOW_OK) << h.Error();
    EXPECT_TRUE(h.Pull() == after[i]) << "frame " << i << " after the seek";
  }
  EXPECT_EQ(gst_harness_buffers_in_queue(h.harness()), 0u);
}

TEST(GstOverlayTest, MistakesAreStreamErrorsWithTheirPlace) {
  const std::string bad = Temp("bad.qvs");
  Write(bad, "SetText 0 \"ok\"\nSetTextVisible 0 1 2\n");
  {
    Harness h(bad, 16, 16);
    EXPECT_NE(h.Push(0), GST_FLOW_OK);
    EXPECT_THAT(h.Error(), HasSubstr(bad + ":2:20: SetTextVisible takes 2 arguments"));
  }
  {
    Harness h("", 16, 16);
    ASSERT_EQ(h.Push(0), GST_FLOW_OK);
    h.Pull();
    g_object_set(h.element(), "set", "SetTextColor 0 1 2 300", nullptr);
    EXPECT_EQ(h.Push(1), GST_FLOW_ERROR);
    EXPECT_THAT(h.Error(), HasSubstr("set:1:20: value 300 out of range"));
  }
}

TEST(GstOverlayTest, OnlyBgrIsAccepted) {
  GstElement* e = gst_element_factory_make("quorvaneoverlay", nullptr);
  ASSERT_NE(e, nullptr);
  GstPad* sink = gst_element_get_static_pad(e, "sink");
  for (const char* format : {"BGR", "RGB", "BGRx", "I420"}) {
    GstCaps* caps = gst_caps_from_string(
        (std::string("video/x-raw,format=") + format + ",width=32,height=16,framerate=30/1").c_str());
    EXPECT_EQ(gst_pad_query_accept_caps(sink, caps), std::string(format) == "BGR") << format;
    gst_caps_unref(caps);
  }
  gst_object_unref(sink);
  gst_object_unref(e);

  GstHarness* h = gst_harness_new("quorvaneoverlay");
  gst_harness_set_src_caps_str(h, "video/x-raw,format=RGB,width=32,height=16,framerate=30/1");
  EXPECT_EQ(gst_harness_push(h, gst_buffer_new_allocate(nullptr, 32 * 16 * 3, nullptr)), GST_FLOW_NOT_NEGOTIATED);
  gst_harness_teardown(h);
}

// The README's pipeline, as written there, from the repository root.
TEST(GstOverlayTest, ReadmePipelineRunsToTheEnd) {
  std::istringstream readme(Read(kSource + "/README.md"));
  std::string line, pipeline;
  while (std::getline(readme, line))
    if (line.rfind("gst-launch-1.0 ", 0) == 0 && line.find("quorvaneoverlay") != std::string::npos) {
      pipeline = line;
      break;
    }
  ASSERT_NE(pipeline, "") << "no gst-launch-1.0 line with quorvaneoverlay in README.md";
  const std::string out = Temp("overlay.webm");
  std::remove(out.c_str());
  const size_t at = pipeline.find("location=overlay.webm");
  ASSERT_NE(at, std::string::npos) << pipeline;
  pipeline.replace(at, std::string("location=overlay.webm").size(), "location='" + out + "'");
  const std::string cmd = std::string("cd '") + kSource + "' && " + QV_SANITIZER_ENV + " " + pipeline + " > '" +
                          Temp("launch.log") + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << Read(Temp("launch.log"));
  EXPECT_THAT(Read(Temp("launch.log")), HasSubstr("Got EOS"));
  EXPECT_GT(Read(out).size(), 1000u);
}

}  // namespace

int main(int argc, char** argv) {
  // A registry of this run's own: one kept from an earlier run may hold the plugin as it
  // failed to load then.
  const std::string registry = Temp("test_registry.bin");
  std::remove(registry.c_str());
  g_setenv("GST_REGISTRY", registry.c_str(), TRUE);
  gst_init(&argc, &argv);
  if (GstElementFactory* f = gst_element_factory_find("quorvaneoverlay")) {
    gst_object_unref(f);
  } else {
    std::fprintf(stderr, "quorvaneoverlay is not on GST_PLUGIN_PATH (%s)\n", g_getenv("GST_PLUGIN_PATH"));
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  for (const char* name : {"test_registry.bin", "in.bgr", "out.bgr", "script.qvs", "at5.qvs", "bad.qvs",
                           "overlay.webm", "launch.log"}) {
    std::remove(Temp(name).c_str());
  }
  return result;
}
