// End-to-end: every kind of bad input gives one clear line naming the file and the problem,
// the documented exit status, and leaves nothing under the output name.
#include <unistd.h>

#include <filesystem>

#include "cli_support.h"

namespace qv::cli::e2e {
namespace {

// Runs the command line against a table of bad invocations and compares what it printed, its exit
// status and its directory with what is expected. The suite renders two good files once, and every
// case then works in its own temporary directory on copies of them plus some damaged or awkward
// files. Two tests outside the table cover an older output that must survive a failed render, and
// script mistakes gathered from several sources into one report. Standard error is compared as
// exact text, so rewording a message in the program means changing it here too.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the whole standard error, without the final newline
  // Status 1 is for input or output that fails in use; the table overrides it with 2 where the
  // command line itself is wrong, such as an unknown option or command.
  int exitCode = 1;
  std::string input = {};  // standard input
};

// One 64x48 BGR24 frame is 64 * 48 * 3 = 9216 bytes, so this is all of frame 0 and the first 100
// bytes of frame 1. The expected messages quote both numbers, so the size here, the --size
// arguments and those texts must change together.
const std::string kHalfFrame(64 * 48 * 3 + 100, '\x20');

class CliBadInput : public ::testing::TestWithParam<BadCase> {
 protected:
  // The rendered files are made once; each case gets its own copies.
  static void SetUpTestSuite() {
    // Held by pointer so that the directory lives from the suite's set-up to its tear-down, not
    // for the whole run of the program.
    s_made = new TempDir;
    RunResult r = Quorvane({"render", "--size", "64x48", "--frames", "1", "-o", "good.png", "-q"}, s_made->path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A real video, for the case where --fps is refused because the input has timing of its own.
    r = Quorvane({"render", "--size", "32x24", "--frames", "3", "-o", "clip.mkv", "-q"}, s_made->path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete s_made;
    s_made = nullptr;
  }

  // Files every case may refer to, made fresh in each case's directory.
  static void Prepare(const TempDir& dir) {
    // Cases get copies, so nothing a run does to its files can reach the next case.
    for (const char* name : {"good.png", "clip.mkv"}) std::filesystem::copy_file(*s_made / name, dir / name);
    WriteFile(dir / "junk.mp4", "this is not a video");
    WriteFile(dir / "empty.png", "");
    std::string png = ReadFile(dir / "good.png");
    // The first half still begins as a PNG does, so the format is recognised and the failure comes
    // from decoding. The empty file above fails earlier, with the message for an unknown format.
    WriteFile(dir / "half.png", png.substr(0, png.size() / 2));
    WriteFile(dir / "ok.qvs", "SetFrameNegative 1\n");
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    // A directory whose name ends in a supported extension, so the refusal is about the directory
    // and not about an unknown output format.
    ASSERT_EQ(mkdir((dir / "shots.png").c_str(), 0755), 0);
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test;
    // the program has to notice the file's type first.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  }

  static TempDir* s_made;
};
TempDir* CliBadInput::s_made = nullptr;

TEST_P(CliBadInput, OneLineExitStatusAndNoOutputLeft) {
  const BadCase& c = GetParam();
  TempDir dir;
  // An ASSERT inside Prepare only returns from Prepare. This wrapper stops the test as well, so a
  // case never runs on half-made files.
  ASSERT_NO_FATAL_FAILURE(Prepare(dir));
  // Taken after Prepare, so the prepared files count as present and only names the run adds or
  // removes make a difference.
  std::set<std::string> before = dir.Files();
  RunResult r = Quorvane(c.args, dir.path(), c.input);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  // The whole stream must be this one line and its newline; an extra warning or a second report of
  // the same error fails the case.
  EXPECT_EQ(r.err, std::string(c.message) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Files(), before) << "something was left in the directory";
}

// The lambda at the end turns each case's name into the test's name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInput,
    ::testing::Values(
        BadCase{"MissingInput", {"render", "-i", "nope.mp4", "-o", "out.mp4"},
                "quorvane: nope.mp4: cannot open input: No such file or directory"},
        BadCase{"DirectoryAsInput", {"render", "-i", "adir", "-o", "out.mp4"},
                "quorvane: adir: cannot open input: Is a directory"},
        BadCase{"UnknownInputFormat", {"render", "-i", "junk.mp4", "-o", "out.mkv"},
                "quorvane: junk.mp4: not a readable image or video (unknown format, or a damaged file)"},
        BadCase{"EmptyImage", {"render", "-i", "empty.png", "-o", "out.png"},
                "quorvane: empty.png: not a readable image or video (unknown format, or a damaged file)"},
        BadCase{"TruncatedImage", {"render", "-i", "half.png", "-o", "out.png"},
                "quorvane: half.png: cannot decode the picture (a damaged or truncated file)"},
        BadCase{"FifoAsInput", {"render", "-i", "fifo", "-o", "out.mkv"},
                "quorvane: fifo: cannot open input: a FIFO, not a file (read it as standard input: -i /dev/stdin < fifo)"},
        BadCase{"DeviceAsInput", {"render", "-i", "/dev/null", "-o", "out.mkv"},
                "quorvane: /dev/null: cannot open input: a device, not a file (a capture device needs its format: -f "
                "v4l2 -i /dev/null)"},
        BadCase{"MissingScript", {"render", "-s", "nope.qvs", "-o", "out.png"},
                "quorvane: nope.qvs: cannot read script: No such file or directory"},
        BadCase{"DirectoryAsScript", {"render", "-s", "adir", "-o", "out.png"},
                "quorvane: adir: cannot read script: Is a directory"},
        BadCase{"FifoAsScript", {"render", "-s", "fifo", "-o", "out.png"},
                "quorvane: fifo: cannot read script: not a regular file"},
        BadCase{"UnwritableOutputDirectory", {"render", "-s", "ok.qvs", "-o", "no/such/dir/out.mp4"},
                "quorvane: no/such/dir/out.mp4: cannot write output: No such file or directory"},
        BadCase{"OutputIsADirectory", {"render", "-o", "shots.png"},
                "quorvane: shots.png: cannot write output: Is a directory"},
        BadCase{"UnknownOutputFormat", {"render", "-o", "out.avi"},
                "quorvane: out.avi: unknown output format (use .mp4, .mov, .mkv, .png, .bmp, - or null)"},
        BadCase{"ZeroSize", {"render", "--size", "0x48", "-o", "out.png"},
                "quorvane: --size 0x48: width and height must be 1..16384"},
        BadCase{"AbsurdSize", {"render", "--size", "64x16385", "-o", "out.png"},
                "quorvane: --size 64x16385: width and height must be 1..16384"},
        BadCase{"RawWithoutSize", {"render", "-i", "-", "--fps", "10", "-o", "out.mkv"},
                "quorvane: standard input: raw BGR24 input needs --size WxH"},
        BadCase{"RawWithoutFps", {"render", "-i", "-", "--size", "64x48", "-o", "out.mkv"},
                "quorvane: standard input: raw BGR24 input needs --fps N"},
        BadCase{"RawEndsMidFrame", {"render", "-i", "-", "--size", "64x48", "--fps", "10", "-o", "out.mkv", "-q"},
                "quorvane: standard input: raw stream ends in the middle of frame 1 (100 of 9216 bytes)", 1, kHalfFrame},
        BadCase{"RawEndsMidFrameIntoMp4", {"render", "-i", "-", "--size", "64x48", "--fps", "10", "-o", "out.mp4", "-q"},
                "quorvane: standard input: raw stream ends in the middle of frame 1 (100 of 9216 bytes)", 1, kHalfFrame},
        BadCase{"StartForAStillImage", {"render", "-i", "good.png", "--start", "2", "-o", "out.png"},
                "quorvane: good.png: --start does not apply to a still image"},
        BadCase{"FpsForAVideo", {"render", "-i", "clip.mkv", "--fps", "25", "-o", "out.mkv"},
                "quorvane: clip.mkv: --fps applies to testsrc, image, image sequence and raw input; a video keeps its "
                "own timing"},
        BadCase{"MissingModule", {"render", "--module", "nope.ax", "-o", "out.png"},
                "quorvane: nope.ax: cannot open module: No such file or directory"},
        BadCase{"UnknownOption", {"render", "--colour", "red", "-o", "out.png"},
                "quorvane: render: unknown option '--colour' (see 'quorvane render --help')", 2},
        BadCase{"NearestOption", {"render", "--frame", "3", "-o", "out.png"},
                "quorvane: render: unknown option '--frame' (did you mean --frames?)", 2},
        BadCase{"FfmpegsName", {"render", "-r", "25", "-o", "out.png"},
                "quorvane: render: unknown option '-r' (did you mean --fps?)", 2},
        BadCase{"FfmpegsSizeOption", {"render", "-s", "1280x720", "-o", "out.png"},
                "quorvane: render: -s 1280x720 is a frame size, but -s reads a script (did you mean --size 1280x720?)", 2},
        BadCase{"UnknownCommand", {"rendr"}, "quorvane: unknown command 'rendr' (see 'quorvane --help')", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST, so it belongs to a separate suite from the parameterized one above: the set-up
// there does not run for it, and it must make its own files.
TEST(CliBadInput, ExistingOutputIsKeptWhenARenderFails) {
  TempDir dir;
  WriteFile(dir / "out.mkv", "an older render");
  RunResult r = Quorvane({"render", "-i", "-", "--size", "64x48", "--fps", "10", "-o", "out.mkv"}, dir.path(), kHalfFrame);
  EXPECT_EQ(r.exitCode, 1);
  // The failure comes only after a whole frame was read, when output may already have begun; the
  // old bytes must still be there, with no partial file beside them.
  EXPECT_EQ(ReadFile(dir / "out.mkv"), "an older render");
  EXPECT_EQ(dir.Files(), std::set<std::string>{"out.mkv"});
}

// The column counts from 1 and points at the offending part: in "SetTextPosition 0 4o 40" the word
// 4o starts at 19. Too few arguments are reported at the setter, column 1, and too many at the
// first surplus one.
struct ScriptCase {
  const char* line;
  int column;
  const char* message;
};

TEST(CliScriptErrors, EveryMistakeOfEveryScriptAtOnceExit2NoOutput) {
  const ScriptCase cases[] = {
      {"SetTxt 0 \"x\"", 1, "unknown setter 'SetTxt' (did you mean 'SetText'?)"},
      {"SetTextPosition 0 40", 1, "SetTextPosition takes 3 arguments (SetTextPosition index x y), got 2"},
      {"SetTextVisible 0 1 1", 20, "SetTextVisible takes 2 arguments (SetTextVisible index visible), got 3"},
      {"SetTextPosition 0 4o 40", 19, "bad number '4o' for argument 'x' of SetTextPosition"},
      {"SetTextColor 0 256 0 0", 16, "value 256 out of range for argument 'red' of SetTextColor (BYTE: 0..255)"},
      {"SetDatePosition 0 4294967296", 19,
       "value 4294967296 out of range for argument 'y' of SetDatePosition (int: -2147483648..2147483647)"},
      {"SetText 0 \"Hello", 11, "unterminated string"},
      {"@2.5 SetDateFormat 7", 2, "frame number '2.5' must be a whole number (use @2.5s for seconds)"},
      {"SetTextColor 0 #ff0000", 1,
       "SetTextColor takes 4 arguments (SetTextColor index red green blue), got 1; '#' starts a comment, so "
       "'#ff0000' and what follows are not arguments (a colour is three numbers, red green blue: 255 0 0)"},
      {"SetTextPosition 0 #40 40", 1,
       "SetTextPosition takes 3 arguments (SetTextPosition index x y), got 1; '#' starts a comment, so '#40' and "
       "what follows are not arguments"},
  };
  TempDir dir;
  std::string script = "# every line below is wrong, but this one and the next are fine\nSetFrameNegative 1\n";
  std::string expected;
  int lineNumber = 3;
  for (const ScriptCase& c : cases) {
    script += std::string(c.line) + "\n";
    expected += "bad.qvs:" + std::to_string(lineNumber++) + ":" + std::to_string(c.column) + ": " + c.message + "\n";
  }
  WriteFile(dir / "bad.qvs", script);
  WriteFile(dir / "also.qvs", "SetFrameOrientation x\n");
  expected += "also.qvs:1:21: bad number 'x' for argument 'mode' of SetFrameOrientation\n";
  // For --set, the number after the name counts the options: the first one is valid and gives no
  // message, the second is reported as 2.
  expected += "--set:2:1: SetDateFont takes 2 arguments (SetDateFont fontName size), got 1\n";

  RunResult r = Quorvane({"render", "-s", "bad.qvs", "-s", "also.qvs", "--set", "SetDateVisible 1", "--set",
                          "SetDateFont \"DejaVu Sans\"", "-o", "out.mp4"},
                         dir.path());
  EXPECT_EQ(r.exitCode, 2);
  // Order matters as well as content: messages follow the scripts as given, then the --set lines,
  // and a mistake in one source does not hide those in the next.
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"also.qvs", "bad.qvs"}));
}

}  // namespace
}  // namespace qv::cli::e2e
