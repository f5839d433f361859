// End-to-end through the real module: the program puts Quorvane.ax into its graph, and the
// pictures it writes are compared with pictures computed here. The ffmpeg program makes the
// inputs and reads the outputs back.
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cli_support.h"
#include "quorvane/overlay.h"

namespace qv::cli::e2e {
namespace {

std::string Module() { return QV_REAL_MODULE; }

// A picture as the host writes raw frames: packed BGR24, top row first, no padding.
struct Picture {
  int w = 0, h = 0;
  std::string bgr;

  Picture() = default;
  Picture(int width, int height) : w(width), h(height), bgr(static_cast<size_t>(width) * height * 3, '\0') {}
  Picture(int width, int height, std::string bytes) : w(width), h(height), bgr(std::move(bytes)) {}
  unsigned char* at(int x, int y) {
    return reinterpret_cast<unsigned char*>(&bgr[(static_cast<size_t>(y) * w + x) * 3]);
  }
  const unsigned char* at(int x, int y) const { return const_cast<Picture*>(this)->at(x, y); }
};

// Every pixel different from every other and none black, so any misplaced pixel, and the
// black left uncovered by a quarter turn, show.
Picture Asymmetric(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* px = p.at(x, y);
      px[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      px[1] = static_cast<unsigned char>(y * 255 / (h - 1));
      px[2] = static_cast<unsigned char>(40 + (x * 7 + y * 3) % 200);
    }
  return p;
}

// The elementary operations, each written out by index arithmetic.
Picture RotateClockwise(const Picture& p) {
  Picture out(p.h, p.w);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) std::copy_n(p.at(y, p.h - 1 - x), 3, out.at(x, y));
  return out;
}
Picture MirrorLeftRight(const Picture& p) {
  Picture out(p.w, p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) std::copy_n(p.at(p.w - 1 - x, y), 3, out.at(x, y));
  return out;
}
Picture MirrorTopBottom(const Picture& p) {
  Picture out(p.w, p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) std::copy_n(p.at(x, p.h - 1 - y), 3, out.at(x, y));
  return out;
}

// What the filter makes of `input` in orientation `mode` (clockwise quarter turns first,
// then the mirroring), with the negative flag: the turned picture laid at the top-left
// corner of a black frame of the input's size and cut at its edges, inverted where it
// covers the frame when `negative` is 1 (only 1 takes the inverting route).
Picture Expected(const Picture& input, int mode, int negative) {
  Picture turned = input;
  if (mode >= 0 && mode <= 11) {
    for (int i = 0; i < mode % 4; ++i) turned = RotateClockwise(turned);
    if (mode >= 4 && mode <= 7) turned = MirrorLeftRight(turned);
    if (mode >= 8) turned = MirrorTopBottom(turned);
  }
  Picture out(input.w, input.h);
  for (int y = 0; y < std::min(out.h, turned.h); ++y)
    for (int x = 0; x < std::min(out.w, turned.w); ++x)
      for (int c = 0; c < 3; ++c) out.at(x, y)[c] = negative == 1 ? 255 - turned.at(x, y)[c] : turned.at(x, y)[c];
  return out;
}

std::string SavedOutputDir() {
  const char* bin = std::getenv("QV_BINARY_DIR");
  std::string dir = std::string(bin ? bin : ".") + "/test-output/cli";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Exact comparison; on a difference both pictures are kept as PNGs to look at.
::testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected, const std::string& name) {
  if (actual.w == expected.w && actual.h == expected.h && actual.bgr == expected.bgr)
    return ::testing::AssertionSuccess();
  if (actual.bgr.size() != expected.bgr.size())
    return ::testing::AssertionFailure() << name << ": " << actual.bgr.size() << " bytes, expected "
                                         << expected.bgr.size();
  size_t differing = 0, first = std::string::npos;
  for (size_t i = 0; i < actual.bgr.size(); i += 3)
    if (actual.bgr.compare(i, 3, expected.bgr, i, 3) != 0) {
      ++differing;
      if (first == std::string::npos) first = i / 3;
    }
  const std::string base = SavedOutputDir() + "/" + name;
  EncodeWithFfmpeg(actual.bgr, actual.w, actual.h, 1, {"-frames:v", "1", base + "-actual.png"}, "");
  EncodeWithFfmpeg(expected.bgr, expected.w, expected.h, 1, {"-frames:v", "1", base + "-expected.png"}, "");
  return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ, the first at ("
                                       << first % actual.w << ", " << first / actual.w << "); see " << base
                                       << "-{actual,expected}.png";
}

void WritePng(const Picture& p, const std::string& path) {
  EncodeWithFfmpeg(p.bgr, p.w, p.h, 1, {"-frames:v", "1", path}, "");
}

// The frames of a render's output, decoded by the ffmpeg program (a %d pattern reads the
// whole numbered sequence).
std::vector<Picture> Frames(const std::string& path, int w, int h) {
  const std::string all = DecodeWithFfmpeg(path);
  const size_t size = static_cast<size_t>(w) * h * 3;
  std::vector<Picture> frames;
  for (size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(w, h, all.substr(at, size));
  EXPECT_EQ(all.size() % size, 0u) << path;
  return frames;
}

RunResult Render(std::vector<std::string> args, const TempDir& dir) {
  args.insert(args.begin(), {"render", "--module", Module(), "-q"});
  return Quorvane(args, dir.path());
}

// Every orientation mode, plus 12 and -1 (no turn), and the negative flag straight and
// after a quarter turn, each in one frame of a numbered PNG sequence rendered from one
// image. Both frame layouts the filter is handed must give the same pictures.
TEST(CliRealFilter, OrientationsAndNegativeImageInPngOutExact) {
  struct Case {
    int mode, negative;
  };
  std::vector<Case> cases;
  for (int mode = -1; mode <= 12; ++mode) cases.push_back({mode, 0});
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{6, 1}, Case{11, 1}, Case{0, 2}}) cases.push_back(c);

  std::string script = "SetDateVisible 0\n";
  for (size_t i = 0; i < cases.size(); ++i)
    script += "@" + std::to_string(i) + " SetFrameOrientation " + std::to_string(cases[i].mode) + "\n@" +
              std::to_string(i) + " SetFrameNegative " + std::to_string(cases[i].negative) + "\n";

  TempDir dir;
  WriteFile(dir / "turns.qvs", script);
  for (auto [w, h] : {std::pair{64, 48}, std::pair{48, 64}}) {
    const Picture input = Asymmetric(w, h);
    WritePng(input, dir / "in.png");
    for (bool topDown : {false, true}) {
      std::vector<std::string> args = {"-i", "in.png", "--frames", std::to_string(cases.size()), "-s", "turns.qvs",
                                       "-o", "f_%d.png"};
      if (!topDown) args.push_back("--bottom-up");
      RunResult r = Render(args, dir);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::vector<Picture> frames = Frames(dir / "f_%d.png", w, h);
      ASSERT_EQ(frames.size(), cases.size());
      for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = std::to_string(w) + "x" + std::to_string(h) + (topDown ? "-topdown" : "") +
                                 "-mode" + std::to_string(cases[i].mode) + "-negative" +
                                 std::to_string(cases[i].negative);
        EXPECT_TRUE(SamePicture(frames[i], Expected(input, cases[i].mode, cases[i].negative), name));
      }
      for (const std::string& f : dir.Files())
        if (f.starts_with("f_")) std::filesystem::remove(dir / f);
    }
  }
}

// A text item laid out by IOverlaySettings2 (anchored, boxed, shadowed) is drawn after the
// picture is turned and negated, as every overlay is: its opaque box holds the same pixels
// in every orientation and with the negative, and around it the picture is exactly what
// the turn and the negative make of the input.
TEST(CliRealFilter, LaidOutTextStaysUprightOverEveryOrientationAndTheNegative) {
  constexpr int W = 64, H = 48;
  struct Case {
    int mode, negative;
  };
  std::vector<Case> cases;
  for (int mode = 0; mode <= 11; ++mode) cases.push_back({mode, mode % 3 == 0 ? 1 : 0});
  std::string script =
      "SetDateVisible 0\nSetText 0 \"Hi\"\nSetTextFont 0 \"DejaVu Sans\" 14\nSetTextColor 0 200 0 0\n"
      "SetTextPosition 0 32 24\nSetTextAnchor 0 4\nSetTextAlignment 0 1\nSetTextBox 0 250 250 250 255 4 0\n"
      "SetTextShadow 0 1 1 0 0 0 200 1\nSetTextVisible 0 1\n";
  for (size_t i = 0; i < cases.size(); ++i)
    script += "@" + std::to_string(i) + " SetFrameOrientation " + std::to_string(cases[i].mode) + "\n@" +
              std::to_string(i) + " SetFrameNegative " + std::to_string(cases[i].negative) + "\n";
  TempDir dir;
  WriteFile(dir / "laid.qvs", script);
  const Picture input = Asymmetric(W, H);
  WritePng(input, dir / "in.png");
  RunResult r = Render({"-i", "in.png", "--frames", std::to_string(cases.size()), "-s", "laid.qvs", "-o", "f_%d.png"},
                       dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Picture> frames = Frames(dir / "f_%d.png", W, H);
  ASSERT_EQ(frames.size(), cases.size());

  // The box: what the item changed on the first frame.
  const Picture plain = Expected(input, cases[0].mode, cases[0].negative);
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (!std::equal(frames[0].at(x, y), frames[0].at(x, y) + 3, plain.at(x, y)))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ASSERT_GT(x1 - x0, 10);
  ASSERT_GT(y1 - y0, 10);
  EXPECT_NEAR((x0 + x1) / 2.0, 32, 1);  // centred on its position
  EXPECT_NEAR((y0 + y1) / 2.0, 24, 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    Picture expected = Expected(input, cases[i].mode, cases[i].negative);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) std::copy_n(frames[0].at(x, y), 3, expected.at(x, y));
    EXPECT_TRUE(SamePicture(frames[i], expected, "laid-out-mode" + std::to_string(cases[i].mode)));
  }
}

// The default stamp: drawn at (0, 100) in white, only inside its box; reproducible with
// --clock, advancing with the stream time; hidden, the input comes back byte for byte.
TEST(CliRealFilter, DefaultStampOnlyInsideItsBoxFollowsTheClock) {
  constexpr int W = 160, H = 128;
  // The default stamp's text, "MM/DD/YYYY ", in a 12-pixel em: 11 glyphs no wider than an
  // em each, one line no taller than one and a half.
  constexpr int kBoxX = 0, kBoxY = 100, kBoxW = 11 * 12, kBoxH = 12 * 3 / 2;
  TempDir dir;
  const Picture input = Asymmetric(W, H);
  WritePng(input, dir / "in.png");

  // Checks that `out` is `input` with white text over it inside the box; returns the
  // number of pixels the text changed.
  auto stampedPixels = [&](const Picture& out, const std::string& what) {
    int changed = 0, white = 0, outside = 0, notTowardsWhite = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const unsigned char *o = out.at(x, y), *i = input.at(x, y);
        if (std::equal(o, o + 3, i)) continue;
        ++changed;
        if (x < kBoxX || x >= kBoxX + kBoxW || y < kBoxY || y >= kBoxY + kBoxH) ++outside;
        for (int c = 0; c < 3; ++c)
          if (o[c] + 1 < i[c]) ++notTowardsWhite;  // white blended over: no channel darkens
        if (*std::min_element(o, o + 3) >= 230) ++white;  // the picture's blue stays below 230 in the box
      }
    EXPECT_EQ(outside, 0) << what << ": pixels changed outside the stamp's box";
    EXPECT_EQ(notTowardsWhite, 0) << what << ": the stamp is not white";
    EXPECT_GT(white, 5) << what << ": no nearly white strokes";
    EXPECT_GT(changed, 60) << what << ": hardly anything drawn";
    return changed;
  };

  struct Run {
    std::vector<std::string> args;
    const char* output;
  } runs[] = {
      {{"--clock", "2024-06-01 12:00:00"}, "a.png"},
      {{"--clock", "2024-06-01 12:00:00"}, "again.png"},
      {{"--clock", "2024-06-01 12:00:00", "--bottom-up"}, "bottomup.png"},
      {{"--clock", "2024-06-02 12:00:00"}, "nextday.png"},
      {{"--clock", "2024-06-01 12:00:00", "--set", "SetDateVisible 0"}, "hidden.png"},
  };
  std::map<std::string, Picture> out;
  for (const Run& run : runs) {
    std::vector<std::string> args = {"-i", "in.png", "-o", run.output};
    args.insert(args.end(), run.args.begin(), run.args.end());
    RunResult r = Render(args, dir);
    ASSERT_EQ(r.exitCode, 0) << run.output << ": " << r.err;
    std::vector<Picture> frames = Frames(dir / run.output, W, H);
    ASSERT_EQ(frames.size(), 1u) << run.output;
    out[run.output] = frames[0];
  }
  stampedPixels(out["a.png"], "a.png");
  EXPECT_TRUE(SamePicture(out["again.png"], out["a.png"], "stamp-again"));
  EXPECT_TRUE(SamePicture(out["bottomup.png"], out["a.png"], "stamp-bottomup"));
  stampedPixels(out["nextday.png"], "nextday.png");
  EXPECT_NE(out["nextday.png"].bgr, out["a.png"].bgr) << "another date, the same stamp";
  EXPECT_TRUE(SamePicture(out["hidden.png"], input, "stamp-hidden"));

  // Time with seconds at 10 frames a second: frames 0..9 at 12:00:59, frame 10 at 12:01:00.
  RunResult r = Render({"-i", "in.png", "--frames", "11", "--fps", "10", "--clock", "2024-06-01 12:00:59", "--set",
                        "SetDateFormat 4", "-o", "-"},
                       dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t size = static_cast<size_t>(W) * H * 3;
  ASSERT_EQ(r.out.size(), 11 * size);
  const Picture first(W, H, r.out.substr(0, size)), ninth(W, H, r.out.substr(9 * size, size)),
      tenth(W, H, r.out.substr(10 * size, size));
  stampedPixels(first, "12:00:59");
  stampedPixels(tenth, "12:01:00");
  EXPECT_TRUE(SamePicture(ninth, first, "clock-same-second"));
  EXPECT_NE(tenth.bgr, ninth.bgr) << "the clock did not advance with the stream time";
}

// Settings lines land in exactly their frames with 4 buffers in flight (the render's
// default): negative from frame 37 to the first frame at 2 s, half a turn from frame 80.
TEST(CliRealFilter, AtLinesChangeExactlyTheirFramesOfAnFfv1Output) {
  constexpr int W = 64, H = 48;
  TempDir dir;
  WriteFile(dir / "timing.qvs",
            "SetDateVisible 0\n@37 SetFrameNegative 1\n@2s SetFrameNegative 0  # frame 60 at 30 fps\n"
            "@80 SetFrameOrientation 2\n");
  for (bool topDown : {false, true}) {
    std::vector<std::string> args = {"--size", "64x48", "--frames", "100", "-s", "timing.qvs", "-o", "out.mkv", "-y"};
    if (!topDown) args.push_back("--bottom-up");
    RunResult r = Render(args, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Picture> frames = Frames(dir / "out.mkv", W, H);
    ASSERT_EQ(frames.size(), 100u);
    for (int i = 0; i < 100; ++i) {
      const Picture pattern(W, H, PatternBytes(i, W, H));
      const Picture expected = Expected(pattern, i >= 80 ? 2 : 0, i >= 37 && i < 60 ? 1 : 0);
      EXPECT_TRUE(SamePicture(frames[i], expected, "timing-frame" + std::to_string(i) + (topDown ? "-topdown" : "")));
    }
  }
}

// A call the filter refuses stops the render with the line that made it, and no output.
TEST(CliRealFilter, RefusedSettingsStopTheRenderNamingTheLine) {
  TempDir dir;
  WriteFile(dir / "s.qvs", "SetText 0 \"fine\"\n\n@5 SetText 60 \"one too far\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-s", "s.qvs", "-o", "out.mp4"}, "s.qvs:3: SetText refused: E_INVALIDARG (index out of range 0..59)"},
      {{"--set", "SetImageVisible -1 1", "-o", "out.png"},
       "--set:1: SetImageVisible refused: E_INVALIDARG (index out of range 0..59)"},
      {{"--set", "SetDateVisible 0", "--set", "SetText 1 \"" + std::string(QV_MAX_TEXT_LENGTH + 1, 'x') + "\"", "-o",
        "out.mkv"},
       "--set:2: SetText refused: E_INVALIDARG (text longer than 1023 bytes)"},
      {{"--set", "SetDateFont \"" + std::string(QV_MAX_DATE_FONT_NAME_LENGTH + 1, 'f') + "\" 12", "-o", "f_%d.png"},
       "--set:1: SetDateFont refused: E_INVALIDARG (fontName longer than 259 bytes)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--size", "64x48", "--frames", "10"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Render(args, dir);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(dir.Files(), std::set<std::string>{"s.qvs"}) << c.message;
  }
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Every setting of IOverlaySettings2 at its default changes no byte: the demo (every effect,
// the keyed logo, the stamp) with each of them set explicitly for every item, against the
// demo alone, which is itself the picture the filter drew before the second interface's
// text layout (its hash).
TEST(CliRealFilter, SecondInterfaceDefaultsLeaveEveryPictureAsItWas) {
  constexpr int W = 1280, H = 720;
  TempDir dir;
  std::string defaults;
  for (int i = 0; i < QV_MAX_OVERLAY_ITEMS; ++i) {
    const std::string n = std::to_string(i);
    defaults += "SetImageKeyTolerance " + n + " 0 0\nSetImageOwnAlpha " + n + " 0\nSetImageKeepLastGood " + n + " 0\nSetTextAnchor " + n +
                " 0\nSetTextAlignment " + n + " 0\nSetTextBox " + n + " 0 0 0 0 0 0\nSetTextShadow " + n +
                " 0 0 0 0 0 0 0\n";
  }
  for (int i = 0; i < QV_MAX_OVERLAY_ITEMS; ++i) defaults += "SetTextFile " + std::to_string(i) + " \"\"\n";
  defaults += "SetDateLayout 0\nSetDateLayoutText \"\"\nSetTimecodeRate 0 0\n";
  WriteFile(dir / "defaults.qvs", defaults);
  const std::vector<std::string> common = {"-i", "testsrc", "--size", "1280x720", "--frames", "2",
                                           "--clock", "2024-06-01 12:00:00", "-s", QV_DEMO_SCRIPT};
  std::vector<std::string> plain = common, explicitDefaults = common;
  plain.insert(plain.end(), {"-o", "-"});
  explicitDefaults.insert(explicitDefaults.end(), {"-s", "defaults.qvs", "-o", "-"});
  RunResult a = Render(plain, dir);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(Fnv1a(a.out), 6438617403321051517ull);
  RunResult b = Render(explicitDefaults, dir);
  ASSERT_EQ(b.exitCode, 0) << b.err;
  const size_t size = static_cast<size_t>(W) * H * 3;
  ASSERT_EQ(a.out.size(), 2 * size);
  ASSERT_EQ(b.out.size(), 2 * size);
  for (int f = 0; f < 2; ++f)
    EXPECT_TRUE(SamePicture(Picture(W, H, b.out.substr(f * size, size)), Picture(W, H, a.out.substr(f * size, size)),
                            "defaults2-frame" + std::to_string(f)));
}

// The timecode and the frame number count from each sample's own stream time at the
// rate the host negotiated: a render that starts a minute in draws the timecode of its first
// frame, drop-frame at 29.97 and 59.94; each is drawn as the free layout of its expected text.
TEST(CliRealFilter, TimecodeFromTheStreamTimeAtTheHostsRate) {
  struct Case {
    const char* fps;
    const char* start;
    const char* layout;  // a SetDateLayout line, or a free layout
    const char* expected;
  };
  const Case cases[] = {
      {"30000/1001", "60.06", "SetDateLayout 5", "00:01:00;02"},
      {"60000/1001", "60.06", "SetDateLayout 5", "00:01:00;04"},
      {"25", "60.04", "SetDateLayout 5", "00:01:00:01"},
      {"30000/1001", "60.06", "SetDateLayoutText \"%F\"", "1800"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fps) + " " + c.layout);
    const std::vector<std::string> common = {"--size", "200x40", "--fps", c.fps, "--start",
                                             c.start, "--frames", "1", "--set", "SetDatePosition 4 4", "--set",
                                             "SetDateFont \"DejaVu Sans Mono\" 20", "-o", "-"};
    std::vector<std::string> drawn = common, expected = common;
    drawn.insert(drawn.end(), {"--set", c.layout});
    if (std::string(c.layout).starts_with("SetDateLayoutText")) drawn.insert(drawn.end(), {"--set", "SetDateLayout 6"});
    expected.insert(expected.end(), {"--set", "SetDateLayout 6", "--set", std::string("SetDateLayoutText \"") + c.expected + "\""});
    RunResult a = Render(drawn, dir);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    RunResult b = Render(expected, dir);
    ASSERT_EQ(b.exitCode, 0) << b.err;
    ASSERT_EQ(a.out.size(), 200u * 40 * 3);
    EXPECT_TRUE(SamePicture(Picture(200, 40, a.out), Picture(200, 40, b.out), std::string("timecode-") + c.expected));
  }
}

// register / info / list / unregister on the real module against a registry of the test's
// own; a render without --module then creates the registered class.
class CliRealModule : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUORVANE_REGISTRY", (m_dir / "registry").c_str(), 1); }
  void TearDown() override { unsetenv("QUORVANE_REGISTRY"); }
  TempDir m_dir;
};

constexpr const char* kClass = "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}";

TEST_F(CliRealModule, InfoShowsTheVersionResource) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(Module().c_str(), real), nullptr);
  RunResult r = Quorvane({"info", Module()}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << "not Key: value: " << line;
    EXPECT_TRUE(lines.emplace(line.substr(0, colon), line.substr(colon + 2)).second) << "twice: " << line;
  }
  const std::map<std::string, std::string> fixed = {
      {"Module", real},
      {"File version", "2.0.0.0"},
      {"Product version", "2.0.0.0"},
      {"ActiveMovie", "Filter dll"},
      {"Comment", ""},
      {"Comments", ""},
      {"FileDescription", "Tranform Filter"},
      {"FileVersion", "2.0"},
      {"LegalTrademarks", ""},
      {"OLESelfRegister", "AM20"},
      {"PrivateBuild", ""},
      {"ProductName", "Transform Filter"},
      {"ProductVersion", "1.0"},
      {"SpecialBuild", ""},
      {"Registration", std::string("class ") + kClass + " not registered"},
  };
  for (const auto& [key, value] : fixed) {
    auto it = lines.find(key);
    ASSERT_NE(it, lines.end()) << key << " missing in:\n" << r.out;
    EXPECT_EQ(it->second, value) << key;
  }
  // The entries whose values are the module's own choice: present and filled in.
  for (const char* key : {"CompanyName", "LegalCopyright", "InternalName", "OriginalFilename"}) {
    auto it = lines.find(key);
    ASSERT_NE(it, lines.end()) << key << " missing in:\n" << r.out;
    EXPECT_NE(it->second, "") << key;
  }
  EXPECT_EQ(lines.size(), fixed.size() + 4) << r.out;
}

TEST_F(CliRealModule, RegisterListRenderUnregister) {
  // A copy of the module, so the test can take it away again.
  ASSERT_EQ(mkdir((m_dir / "lib").c_str(), 0755), 0);
  const std::string copy = m_dir / "lib/Quorvane.ax";
  std::filesystem::copy_file(Module(), copy);
  const std::string registry = m_dir / "registry";

  RunResult r = Quorvane({"register", copy}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Registered " + copy + "\n  class " + kClass + ": registered to " + copy + "\n  registry: " +
                       registry + "\n");
  r = Quorvane({"list"}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("Halvory Vantrel Filter\n  class: ") + kClass +
                       "\n  merit: 0x00200000\n  pin Input (input): any/any\n  pin Output (output): any/any\n");
  // Without MODULE, info reads the registered file.
  r = Quorvane({"info"}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Module: " + copy + "\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(std::string("Registration: class ") + kClass + " registered to " + copy + "\n"),
            std::string::npos)
      << r.out;

  // Without --module the render creates the registered class: it composes...
  const std::string pattern = PatternBytes(0, 64, 48);
  r = Quorvane({"render", "--size", "64x48", "--frames", "1", "--set", "SetDateVisible 0", "--set",
                "SetFrameNegative 1", "-o", "-"},
               m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SamePicture(Picture(64, 48, r.out), Expected(Picture(64, 48, pattern), 0, 1), "registered-negative"));
  // ...and with the registered file gone, says that it cannot be created rather than
  // quietly taking another module.
  std::filesystem::remove(copy);
  r = Quorvane({"render", "--size", "64x48", "--frames", "1", "-o", "out.png"}, m_dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("quorvane: the registered overlay filter cannot be created: ", 0), 0u) << r.err;
  EXPECT_FALSE(Exists(m_dir / "out.png"));

  std::filesystem::copy_file(Module(), copy);
  r = Quorvane({"unregister", copy}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Unregistered " + copy + "\n  class " + kClass + ": not registered\n  registry: " + registry + "\n");
  r = Quorvane({"list"}, m_dir.path());
  EXPECT_EQ(r.out, "No filters registered (registry: " + registry + ")\n");
}

}  // namespace
}  // namespace qv::cli::e2e

namespace qv::cli::e2e {
namespace {

// Whole renders against the hashes of what the host wrote before frames went straight
// into the media samples (frames packed into and out of a copy on each side of the filter):
// every input kind, both row orders, an odd width (padded rows), overlays, a keyed logo,
// the stamp, quarter turns, mirroring and the negative changing mid-stream.
TEST(CliRealFilter, WholeRendersKeepTheirBytesInBothRowOrders) {
  constexpr int W = 61, H = 47;
  TempDir dir;
  EncodeWithFfmpeg(PatternBytes(3, 40, 24), 40, 24, 1, {"-frames:v", "1", "logo.png"}, dir.path());
  const std::string raw = PatternFrames(5, 12, W, H);
  EncodeWithFfmpeg(PatternFrames(2, 12, 64, 48), 64, 48, 25, {"-pix_fmt", "yuv420p", "-c:v", "ffv1", "in.mkv"},
                   dir.path());
  WriteFile(dir / "s.qvs",
            "SetText 0 \"Quorvane\"\nSetTextFont 0 \"Liberation Sans\" 14\nSetTextColor 0 250 240 10\n"
            "SetTextPosition 0 2 20\nSetTextVisible 0 1\n"
            "SetImageFile 0 \"logo.png\"\nSetImageTransparency 0 0 0 0 160\nSetImagePosition 0 18 4\n"
            "SetImageVisible 0 1\nSetDateFont \"DejaVu Sans Mono\" 9\nSetDatePosition 0 36\n"
            "@3 SetFrameNegative 1\n@5 SetFrameOrientation 1\n@8 SetFrameOrientation 6\n@8 SetFrameNegative 0\n"
            "@10 SetFrameOrientation 3\n");
  struct Job {
    const char* name;
    std::vector<std::string> args;
    const std::string* input;
    uint64_t hash;
  } jobs[] = {
      {"testsrc", {"--size", "61x47", "--frames", "12"}, nullptr, 4218842866496984401ull},
      {"raw", {"-i", "-", "--size", "61x47", "--fps", "25"}, &raw, 3069499230954028781ull},
      {"video", {"-i", "in.mkv"}, nullptr, 15730446314508422277ull},
      {"video scaled", {"-i", "in.mkv", "--size", "61x47"}, nullptr, 14853222509217025559ull},
  };
  for (const Job& job : jobs) {
    for (const char* order : {"--top-down", "--bottom-up"}) {
      std::vector<std::string> args = {"render", "--module", Module(), "-q", "-s", "s.qvs", "--clock",
                                       "2024-06-01 12:00:00", "-o", "-", order};
      args.insert(args.end(), job.args.begin(), job.args.end());
      RunResult r = Quorvane(args, dir.path(), job.input ? *job.input : std::string());
      ASSERT_EQ(r.exitCode, 0) << job.name << " " << order << ": " << r.err;
      EXPECT_EQ(Fnv1a(r.out), job.hash) << job.name << " " << order << ": " << r.out.size() << " bytes";
    }
  }
}

// Raw frames from a file on standard input reach the filter where they lie in the file's
// mapping (top-down rows that need no padding); piped they are read into the sample. The
// two give the same bytes, composed and turned, in both row orders and at a padded width.
TEST(CliRealFilter, RawFramesFromAFileAreComposedAsFromAPipe) {
  TempDir dir;
  WriteFile(dir / "s.qvs",
            "SetText 0 \"Quorvane\"\nSetTextFont 0 \"Liberation Sans\" 14\nSetTextVisible 0 1\n"
            "SetDateFont \"DejaVu Sans Mono\" 9\nSetDatePosition 0 30\n@2 SetFrameNegative 1\n@4 SetFrameOrientation 1\n");
  for (int w : {64, 61}) {
    const std::string size = std::to_string(w) + "x48";
    const std::string raw = PatternFrames(1, 7, w, 48);
    WriteFile(dir / "in.bgr", raw);
    for (const char* order : {"--top-down", "--bottom-up"}) {
      std::vector<std::string> args = {"render", "--module", Module(), "-q", "-s", "s.qvs", "--clock",
                                       "2024-06-01 12:00:00", "-i", "-", "--size", size, "--fps", "25", "-o", "-", order};
      RunResult piped = Quorvane(args, dir.path(), raw);
      ASSERT_EQ(piped.exitCode, 0) << piped.err;
      std::vector<std::string> fromFile = {"sh", "-c", "exec \"$@\" < in.bgr", "sh", QuorvanePath()};
      fromFile.insert(fromFile.end(), args.begin(), args.end());
      RunResult mapped = e2e::Run(fromFile, dir.path());
      ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
      EXPECT_EQ(mapped.out.size(), raw.size());
      EXPECT_TRUE(mapped.out == piped.out) << size << " " << order;
    }
  }
}

}  // namespace
}  // namespace qv::cli::e2e
