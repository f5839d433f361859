/*
 * Checks the render option parser from the outside: argument lists go in through one helper, and
 * the tests look at the filled fields or at the returned Status. The accepted cases cover field
 * placement, defaults and the conversion of frame rates to fractions. The refused cases form a
 * table run by one parameterized test, which compares exit code and full message. Nothing is
 * opened or rendered, so the file names need not exist.
 */
#include "host/cli/options.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

// Takes a vector so that tests can pass a braced list; the span made from it is valid for the
// length of the call. Fields hold copies, so they can be read afterwards.
Status Parse(std::vector<std::string> args, RenderOptions* o) { return ParseRenderOptions(args, o); }

// Mixes both ways of giving a value, a separate argument and "--script=b.qvs" or
// "--progress-fd=3", so that both paths through the parser are used.
TEST(RenderOptions, EveryOptionLandsInItsField) {
  RenderOptions o;
  ASSERT_TRUE(Parse({"-i", "in.mkv", "-o", "out.mp4", "-s", "a.qvs", "--set", "SetFrameNegative 1", "--script=b.qvs",
                     "--size", "640x360", "--fps", "30000/1001", "--frames", "12", "--start", "1.5", "--clock",
                     "2024-05-06 07:08:09", "--top-down", "--module", "m.ax", "-q", "--progress", "-y", "--strict",
                     "--progress-fd=3"},
                    &o)
                  .ok());
  EXPECT_EQ(o.source.input, "in.mkv");
  EXPECT_EQ(o.output, "out.mp4");
  // An assertion, because the indexing below would be out of bounds with fewer entries. The three
  // come from -s, --set and --script= and must keep that order.
  ASSERT_EQ(o.scripts.size(), 3u);
  EXPECT_TRUE(o.scripts[0].isFile);
  EXPECT_EQ(o.scripts[0].text, "a.qvs");
  EXPECT_FALSE(o.scripts[1].isFile);
  EXPECT_EQ(o.scripts[1].text, "SetFrameNegative 1");
  EXPECT_EQ(o.scripts[2].text, "b.qvs");
  EXPECT_EQ(*o.source.width, 640);
  EXPECT_EQ(*o.source.height, 360);
  // Numerator and denominator are compared one by one, since a fraction has to come through
  // exactly as typed and not merely equal in value.
  EXPECT_EQ(o.source.fps->num, 30000);
  EXPECT_EQ(o.source.fps->den, 1001);
  EXPECT_EQ(*o.source.frames, 12);
  EXPECT_DOUBLE_EQ(o.source.start, 1.5);
  ASSERT_TRUE(o.clock.has_value());
  EXPECT_EQ(o.clock->ToString(), "2024-05-06 07:08:09");
  // True is also the default, so this line alone would not notice an ignored --top-down; the
  // switch to false is checked with --bottom-up in DefaultsAndRawStdin.
  EXPECT_TRUE(o.topDown);
  EXPECT_EQ(o.modulePath, "m.ax");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.progress);
  EXPECT_TRUE(o.overwrite);
  EXPECT_TRUE(o.strict);
  EXPECT_EQ(o.progressFd, 3);
}

// -n leaves the overwrite field as it is by default; it sets a field of its own, which matters
// only when -y is given too.
TEST(RenderOptions, NoOverwriteIsTheDefault) {
  RenderOptions d, n;
  ASSERT_TRUE(Parse({"-o", "x.png"}, &d).ok());
  ASSERT_TRUE(Parse({"-n", "-o", "x.png"}, &n).ok());
  EXPECT_FALSE(d.overwrite);
  EXPECT_FALSE(n.overwrite);
}

// A lone "-" has to be accepted as a value although it starts with a dash.
TEST(RenderOptions, DefaultsAndRawStdin) {
  RenderOptions o;
  ASSERT_TRUE(Parse({"-i", "-", "-o", "-"}, &o).ok());
  EXPECT_EQ(o.source.input, "-");
  EXPECT_EQ(o.output, "-");
  // Width and rate stay unset so that later code can tell "not given" from a chosen value; the
  // parser itself does not demand them for raw input.
  EXPECT_FALSE(o.source.width.has_value());
  EXPECT_FALSE(o.source.fps.has_value());
  RenderOptions d;
  ASSERT_TRUE(Parse({"-o", "null"}, &d).ok());
  EXPECT_EQ(d.source.input, "testsrc");
  EXPECT_TRUE(d.topDown);
  RenderOptions b;
  ASSERT_TRUE(Parse({"-o", "null", "--bottom-up"}, &b).ok());
  EXPECT_FALSE(b.topDown);
  // Passes without -o because --help lifts the need for an output.
  RenderOptions h;
  ASSERT_TRUE(Parse({"--help"}, &h).ok());
  EXPECT_TRUE(h.help);
}

// Covers whole, decimal and fraction forms and the upper limit, 1000, which is itself allowed.
// 29.97 must give 2997/100, not 30000/1001.
TEST(RenderOptions, FrameRates) {
  struct {
    const char* text;
    int num, den;
  } good[] = {{"30", 30, 1}, {"29.97", 2997, 100}, {"25/1", 25, 1}, {"1000", 1000, 1}, {"0.5", 1, 2}};
  for (const auto& c : good) {
    AVRational q;
    ASSERT_TRUE(ParseFps(c.text, &q).ok()) << c.text;
    // av_cmp_q returns 0 for equal values, so the test does not depend on whether the fraction is
    // in lowest terms.
    EXPECT_EQ(av_cmp_q(q, av_make_q(c.num, c.den)), 0) << c.text;
  }
}

// One refused command line, with the exit code and the complete message it must produce.
struct BadArgs {
  std::vector<std::string> args;
  int exitCode;
  const char* message;
};

// A suite name of its own is needed, as GoogleTest does not let TEST and TEST_P share one.
class RenderOptionsBad : public ::testing::TestWithParam<BadArgs> {};

TEST_P(RenderOptionsBad, NamesTheProblem) {
  RenderOptions o;
  Status s = Parse(GetParam().args, &o);
  // Tells bad values from usage mistakes, which end with different exit codes; the message is
  // compared in full below, so any change of wording has to be made in the table too.
  EXPECT_EQ(s.exitCode(), GetParam().exitCode);
  EXPECT_EQ(s.message(), GetParam().message);
}

// Each row is meant to fail for one reason. "0x10" is well formed with width 0 and gets the range
// message, while the twenty-digit width is too long for ParseWhole and gets the format message.
// "--frame" and "-frames" reach --frames by distance 1 and 0, and "-r" and "-ss" go through the
// FFmpeg names. "--bogus" has five letters, so a suggestion would need a distance of at most 1.
// Rows about a value include an output, though the error comes before that check.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderOptionsBad,
    ::testing::Values(
        BadArgs{{"-o", "x.png", "--size", "0x10"}, kExitFailure, "--size 0x10: width and height must be 1..16384"},
        BadArgs{{"-o", "x.png", "--size", "16385x10"}, kExitFailure, "--size 16385x10: width and height must be 1..16384"},
        BadArgs{{"-o", "x.png", "--size", "99999999999999999999x1"}, kExitFailure,
                "--size 99999999999999999999x1: expected WxH, for example 1280x720"},
        BadArgs{{"-o", "x.png", "--size", "640"}, kExitFailure, "--size 640: expected WxH, for example 1280x720"},
        BadArgs{{"-o", "x.png", "--size", "-640x480"}, kExitFailure, "--size -640x480: expected WxH, for example 1280x720"},
        BadArgs{{"-o", "x.png", "--fps", "0"}, kExitFailure, "--fps 0: expected a frame rate above 0 and at most 1000"},
        BadArgs{{"-o", "x.png", "--fps", "-5"}, kExitFailure, "--fps -5: expected a frame rate above 0 and at most 1000"},
        BadArgs{{"-o", "x.png", "--fps", "30/0"}, kExitFailure, "--fps 30/0: expected a frame rate above 0 and at most 1000"},
        BadArgs{{"-o", "x.png", "--fps", "nan"}, kExitFailure, "--fps nan: expected a frame rate above 0 and at most 1000"},
        BadArgs{{"-o", "x.png", "--frames", "0"}, kExitFailure, "--frames 0: expected a whole number of frames, at least 1"},
        BadArgs{{"-o", "x.png", "--frames", "1e3"}, kExitFailure, "--frames 1e3: expected a whole number of frames, at least 1"},
        BadArgs{{"-o", "x.png", "--start", "-1"}, kExitFailure, "--start -1: expected seconds, 0 or more"},
        BadArgs{{"-o", "x.png", "--clock", "yesterday"}, kExitFailure,
                "--clock \"yesterday\": not a date and time (expected \"YYYY-MM-DD HH:MM:SS\")"},
        BadArgs{{"-o", "x.png", "--bogus"}, kExitUsage, "render: unknown option '--bogus' (see 'quorvane render --help')"},
        BadArgs{{"-y", "-o", "x.png", "--no-overwrite"}, kExitUsage,
                "render: -y (overwrite) and -n (never overwrite) both given; choose one"},
        BadArgs{{"in.mp4", "out.mp4"}, kExitUsage,
                "render: unexpected argument 'in.mp4' (name the input with -i and the output with -o)"},
        BadArgs{{"-o", "x.png", "--frame", "3"}, kExitUsage, "render: unknown option '--frame' (did you mean --frames?)"},
        BadArgs{{"-o", "x.png", "-frames", "3"}, kExitUsage, "render: unknown option '-frames' (did you mean --frames?)"},
        BadArgs{{"-o", "x.png", "--sript=a.qvs"}, kExitUsage, "render: unknown option '--sript=a.qvs' (did you mean --script?)"},
        BadArgs{{"-r", "25", "-o", "x.png"}, kExitUsage, "render: unknown option '-r' (did you mean --fps?)"},
        BadArgs{{"-ss", "2", "-o", "x.png"}, kExitUsage, "render: unknown option '-ss' (did you mean --start?)"},
        BadArgs{{"-s", "1280x720", "-o", "x.png"}, kExitUsage,
                "render: -s 1280x720 is a frame size, but -s reads a script (did you mean --size 1280x720?)"},
        BadArgs{{"-o", "x.png", "--progress-fd", "two"}, kExitFailure,
                "--progress-fd two: expected a file descriptor number, 0 or more"},
        BadArgs{{"-o", "x.png", "-i"}, kExitUsage, "render: option -i needs a value"},
        BadArgs{{"-o", "x.png", "--top-down=1"}, kExitUsage, "render: option --top-down takes no value"},
        BadArgs{{"-i", "testsrc"}, kExitUsage, "render: no output given: -o FILE, - or null (see 'quorvane render --help')"}));

}  // namespace
}  // namespace qv::cli
