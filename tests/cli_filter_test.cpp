// End-to-end through a real filter: the program loads a stand-in overlay filter module
// (a framework transform filter with IOverlaySettings) into its graph, by path or as the
// registered class, and the settings lines and the clock reach it on the streaming thread.
#include "cli_support.h"
#include "quorvane/overlay.h"

namespace qv::cli::e2e {
namespace {

// The expected bytes are computed here and compared with what the program returns: PatternBytes
// gives the generated picture of a frame, Negative() the same picture after the filter's negative,
// and the clock test works out its digits from the frame number. These sizes must match the
// "64x48" in the argument lists, since frames are cut from the output by width x height x 3 bytes.
constexpr int W = 64, H = 48;

std::string FilterModule() { return std::string(QV_CLI_TEST_MODULES) + "/cli_fake_filter.ax"; }

std::string Negative(std::string frame) {
  // The cast matters where char is signed: byte 200 must become 55.
  for (char& c : frame) c = static_cast<char>(255 - static_cast<unsigned char>(c));
  return frame;
}

TEST(CliFilter, AtFrameLinesChangeExactlyTheirFramesWithBuffersInFlight) {
  TempDir dir;
  // The negative covers frames 37 to 59: the change at a frame applies to that frame itself, so
  // frame 60 is plain again.
  WriteFile(dir / "neg.qvs", "@37 SetFrameNegative 1\n@2s SetFrameNegative 0   # frame 60 at 30 fps\n");
  // Both buffer orientations must decode to the same picture. The second pass overwrites the first
  // output, hence -y.
  for (bool topDown : {false, true}) {
    std::vector<std::string> args = {"render", "--module", FilterModule(), "--size", "64x48", "--frames", "100",
                                     "-s", "neg.qvs", "-o", "out.mkv", "-q", "-y"};
    if (!topDown) args.push_back("--bottom-up");
    RunResult r = Quorvane(args, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = DecodeWithFfmpeg(dir / "out.mkv");
    const size_t size = static_cast<size_t>(W) * H * 3;
    ASSERT_EQ(out.size(), 100 * size);
    for (int i = 0; i < 100; ++i) {
      std::string expected = PatternBytes(i, W, H);
      if (i >= 37 && i < 60) expected = Negative(expected);
      EXPECT_TRUE(out.compare(i * size, size, expected) == 0) << "frame " << i << " topDown=" << topDown;
    }
  }
}

TEST(CliFilter, RefusedSettingStopsTheRenderAndLeavesNoOutput) {
  TempDir dir;
  WriteFile(dir / "s.qvs", "SetText 0 \"fine\"\n\n@5 SetText 60 \"one too far\"\n");
  for (const char* output : {"out.mp4", "out.png", "f_%d.png"}) {
    RunResult r = Quorvane({"render", "--module", FilterModule(), "--size", "64x48", "--frames", "10", "-s", "s.qvs",
                            "-o", output, "-q"},
                           dir.path());
    EXPECT_EQ(r.exitCode, 1) << output;
    EXPECT_EQ(r.err, "s.qvs:3: SetText refused: E_INVALIDARG (index out of range 0..59)\n");
    // Only the script may remain, so neither partial files nor earlier frames of the pattern are
    // left.
    EXPECT_EQ(dir.Files(), std::set<std::string>{"s.qvs"}) << output;
  }
  // One byte over the limit, the smallest length that must be refused.
  std::string tooLong(QV_MAX_TEXT_LENGTH + 1, 'x');
  RunResult r = Quorvane({"render", "--module", FilterModule(), "--size", "64x48", "--frames", "2", "--set",
                          "SetText 1 \"" + tooLong + "\"", "-o", "null"},
                         dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "--set:1: SetText refused: E_INVALIDARG (text longer than 1023 bytes)\n");
}

TEST(CliFilter, ClockStartsAtTheGivenTimeAndRunsWithTheStream) {
  TempDir dir;
  // The stand-in writes hour, minute, second and tenths of the clock it reads into the
  // blue bytes of the first four top-row pixels.
  RunResult r = Quorvane({"render", "--module", FilterModule(), "--size", "64x48", "--fps", "10", "--frames", "25",
                          "--set", "SetDateVisible 1", "--clock", "2024-06-01 12:34:58", "-o", "-", "-q"},
                         dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t size = static_cast<size_t>(W) * H * 3;
  ASSERT_EQ(r.out.size(), 25 * size);
  for (int i = 0; i < 25; ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(r.out.data() + i * size);
    // Ten frames make a second. At frame 23 this gives 60, so the expected clock is 12:35:00 and 3
    // tenths, and 25 frames are enough to cross the minute.
    int seconds = 58 + i / 10;
    int expected[4] = {12, 34 + seconds / 60, seconds % 60, i % 10};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k * 3], expected[k]) << "frame " << i << " field " << k;
  }
}

TEST(CliFilter, RegisteredClassIsUsedWhenNoModuleIsGiven) {
  TempDir dir;
  // The programs started below inherit this variable, which keeps their registry inside the
  // temporary folder. It is removed at the end so that later tests do not inherit it.
  setenv("QUORVANE_REGISTRY", (dir / "registry").c_str(), 1);
  ASSERT_EQ(Quorvane({"register", FilterModule()}, dir.path()).exitCode, 0);
  RunResult r = Quorvane({"render", "--size", "64x48", "--frames", "1", "--set", "SetFrameNegative 1", "-o", "-"},
                         dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no "no overlay filter found" note
  // A negated picture proves that the registered filter really ran.
  EXPECT_TRUE(r.out == Negative(PatternBytes(0, W, H)));
  ASSERT_EQ(Quorvane({"unregister", FilterModule()}, dir.path()).exitCode, 0);
  unsetenv("QUORVANE_REGISTRY");
}

TEST(CliFilter, ModulesThatCannotServeTheFilterAreRefused) {
  TempDir dir;
  WriteFile(dir / "text.ax", "not a module");
  // This module exports only the two registration functions, so it loads but cannot create the
  // filter.
  const std::string noFactory = std::string(QV_CLI_TEST_MODULES) + "/cli_fake_module.ax";
  struct Case {
    std::string module;
    std::string message;
  } cases[] = {
      {"text.ax", "quorvane: text.ax: cannot load the module: file too short"},
      {noFactory, "quorvane: " + noFactory + ": not a component module (no DllGetClassObject export)"},
  };
  for (const Case& c : cases) {
    RunResult r = Quorvane({"render", "--module", c.module, "--frames", "1", "-o", "out.png"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_FALSE(Exists(dir / "out.png"));
  }
}

}  // namespace
}  // namespace qv::cli::e2e
