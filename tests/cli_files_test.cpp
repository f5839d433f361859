// End-to-end: what the program does with the user's files. An output never replaces its
// input, an existing output stays unless -y says otherwise, a failed or stopped render
// leaves every existing file as it was, and leftovers of a dead render are cleared.
#include <sys/ioctl.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "cli_support.h"

namespace qv::cli::e2e {
namespace {

// Every file of a directory with its bytes.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> all;
  // Comparing two of these maps shows added, missing and altered files alike.
  for (const std::string& name : dir.Files()) all[name] = ReadFile(dir / name);
  return all;
}

// A short clip made by the ffmpeg program from its own test source.
class CliFiles : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite, and the derived parameterised suites go through it
  // too. They share s_made, which the teardown resets to null so that the next suite can make its
  // own. Tests copy what they need into their own TempDir and leave these files unchanged.
  static void SetUpTestSuite() {
    s_made = new TempDir;
    RunResult r = e2e::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=10", "-frames:v", "3",
                       "-c:v", "ffv1", s_made->path() + "/in.mkv"},
                      "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = e2e::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x3366cc:size=12x10", "-frames:v", "1",
                  s_made->path() + "/logo.png"},
                 "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete s_made;
    s_made = nullptr;
  }
  static std::string Clip() { return *s_made / "in.mkv"; }
  static std::string Logo() { return *s_made / "logo.png"; }
  static TempDir* s_made;
};
TempDir* CliFiles::s_made = nullptr;

// The arguments follow a common "render --set" prefix and run in a folder that already holds the
// input, two links to it and some older files.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the whole standard error, without the final newline
};

class CliOutputRefusals : public CliFiles, public ::testing::WithParamInterface<RefusalCase> {};

// Takes a snapshot of the folder, runs the command that must be refused, and compares the folder
// with the snapshot. That also catches stray partial files and frames written before the refusal.
TEST_P(CliOutputRefusals, ExitOneAndEveryFileAsItWas) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  std::filesystem::copy_file(Clip(), dir / "in.mkv");
  // Both links lead to the same file as in.mkv under other names, so comparing path strings would
  // not reveal that the output is the input.
  ASSERT_EQ(symlink("in.mkv", (dir / "link.mkv").c_str()), 0);
  ASSERT_EQ(link((dir / "in.mkv").c_str(), (dir / "hard.mkv").c_str()), 0);
  WriteFile(dir / "old.png", "an older picture");
  // With three frames, f_%d.png expands to f_0, f_1 and f_2, so only the last name is taken. The
  // refusal must still come without f_0 or f_1 being left behind.
  WriteFile(dir / "f_2.png", "an older frame");
  // This name is what %020d gives here: frame 2 pads to nineteen zeros and a 2, and the cut to 19
  // digits drops the 2, so frames 0, 1 and 2 all get nineteen zeros.
  WriteFile(dir / "g_0000000000000000000.png", "an older frame");
  const auto before = Contents(dir);
  std::vector<std::string> args = {"render", "--set", "SetDateVisible 0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = Quorvane(args, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The whole of standard error is compared, so an additional note would fail the case as well.
  EXPECT_EQ(r.err, std::string(c.message) + "\n");
  EXPECT_EQ(Contents(dir), before);
}

// The three input cases and the colliding pattern pass -y, so the refusal cannot come from the
// plain "exists" check. The cases about existing files leave it out. The first field becomes part
// of the test name, where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutputRefusals,
    ::testing::Values(
        RefusalCase{"InputAsOutputEvenWithY", {"-i", "in.mkv", "-o", "in.mkv", "-y"},
                    "quorvane: in.mkv: is the input; an output never replaces its own input"},
        RefusalCase{"InputThroughASymlink", {"-i", "in.mkv", "-o", "link.mkv", "-y"},
                    "quorvane: link.mkv: is the input; an output never replaces its own input"},
        RefusalCase{"InputThroughAHardLink", {"-i", "link.mkv", "-o", "./hard.mkv", "-y"},
                    "quorvane: ./hard.mkv: is the input; an output never replaces its own input"},
        RefusalCase{"ExistingOutput", {"--size", "8x8", "--frames", "1", "-o", "old.png"},
                    "quorvane: old.png: exists (use -y to overwrite)"},
        RefusalCase{"ExistingOutputWithN", {"--size", "8x8", "--frames", "1", "-n", "-o", "old.png"},
                    "quorvane: old.png: exists (use -y to overwrite)"},
        RefusalCase{"ExistingFrameOfAPattern", {"--size", "8x8", "--frames", "3", "-o", "f_%d.png"},
                    "quorvane: f_2.png: exists (use -y to overwrite)"},
        RefusalCase{"PatternWhoseNamesCollide", {"--size", "8x8", "--frames", "3", "-y", "-o", "g_%020d.png"},
                    "quorvane: g_%020d.png: every frame would get the name 'g_0000000000000000000.png' (a frame "
                    "number is cut to 19 digits); use a narrower %d"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliFiles, OverwriteReplacesOutputsAndAFailedRunKeepsThem) {
  TempDir dir;
  WriteFile(dir / "old.png", "an older picture");
  WriteFile(dir / "f_1.png", "an older frame");
  RunResult r = Quorvane({"render", "--size", "8x8", "--frames", "1", "-y", "-o", "old.png", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(ReadFile(dir / "old.png").substr(1, 3), "PNG");

  // A raw stream ending mid-frame fails after two frames were composed: nothing changes.
  const std::string twoAndAHalf = PatternFrames(0, 2, 8, 8) + std::string(10, '\x20');
  // The input is two frames of 8 x 8 x 3 = 192 bytes and 10 bytes of a third. Frame 1 maps to the
  // existing f_1.png, which -y would allow the run to replace.
  r = Quorvane({"render", "-i", "-", "--size", "8x8", "--fps", "10", "-y", "-o", "f_%d.png", "-q"}, dir.path(),
               twoAndAHalf);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(ReadFile(dir / "f_1.png"), "an older frame");
  // The exact set of names shows that neither f_0.png nor a partial file stays behind.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"f_1.png", "old.png"}));

  // Uses the long spelling of -y. Of the three names, f_1.png is replaced while f_0.png and
  // f_2.png are new.
  r = Quorvane({"render", "--size", "8x8", "--frames", "3", "--overwrite", "-o", "f_%d.png", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "f_1.png").substr(1, 3), "PNG");
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"f_0.png", "f_1.png", "f_2.png", "old.png"}));
}

TEST_F(CliFiles, PartFilesOfADeadRenderAreRemovedByTheNextOne) {
  TempDir dir;
  // The child exits at once, which yields a process number that belonged to a real process. Until
  // waitpid collects it, the number would still be in use and its files would look like those of a
  // running render.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  // Partial files are named with a dot, the output name, the process number and ".part".
  const std::string deadPart = "." + std::string("out.mkv.") + std::to_string(dead) + ".part";
  // Frame 7 is not among the two frames rendered below, so it can only be matched through the
  // pattern f_%03d.png, not through the names this run writes.
  const std::string deadFramePart = ".f_007.png." + std::to_string(dead) + ".part";
  // The number is that of the test process itself, which stays alive during both renders.
  const std::string livePart = ".out.mkv." + std::to_string(getpid()) + ".part";  // a render still running
  const std::string otherPart = ".other.mkv." + std::to_string(dead) + ".part";    // not this output's
  for (const std::string& name : {deadPart, deadFramePart, livePart, otherPart}) WriteFile(dir / name, "partial");
  // Not ours to remove: another user's, and a link (whatever it points at).
  std::set<std::string> kept = {"f_000.png", "f_001.png", livePart, otherPart, "out.mkv"};
  // The name fits the pattern and the process is dead, so being a link is the one thing that keeps
  // this entry.
  const std::string linkPart = ".f_003.png." + std::to_string(dead) + ".part";
  WriteFile(dir / "precious", "someone's file");
  ASSERT_EQ(symlink("precious", (dir / linkPart).c_str()), 0);
  kept.insert({linkPart, "precious"});
  // Giving a file to another user needs root, so this case is added only when the test runs as
  // root.
  if (geteuid() == 0) {
    const std::string foreignPart = ".f_005.png." + std::to_string(dead) + ".part";
    WriteFile(dir / foreignPart, "another user's render");
    ASSERT_EQ(chown((dir / foreignPart).c_str(), 65534, 65534), 0);
    kept.insert(foreignPart);
  }
  // The first render clears the leftover of out.mkv, and the pattern render after it clears the
  // leftover frame. The two dead names are therefore missing from the kept set.
  RunResult r = Quorvane({"render", "--size", "8x8", "--frames", "2", "-o", "out.mkv", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Quorvane({"render", "--size", "8x8", "--frames", "2", "-o", "f_%03d.png", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.Files(), kept);
  // Shows that the link's target was not altered through the link either.
  EXPECT_EQ(ReadFile(dir / "precious"), "someone's file");
}

TEST_F(CliFiles, HangUpFinalisesLikeTerminate) {
  for (int signal : {SIGHUP, SIGTERM}) {
    TempDir dir;
    Child child({QuorvanePath(), "render", "-i", "-", "--size", "8x8", "--fps", "10", "--set", "SetDateVisible 0", "-o",
                 "stopped.mkv", "-q"},
                dir.path());
    // Standard input stays open, so the program sees no end of the stream and waits for a fifth
    // frame. Only the signal can end the render.
    child.Communicate(PatternFrames(0, 4, 8, 8), /*keepOpen=*/true);
    // Waits until the child has read everything in its input, since a signal sent earlier could
    // cut off frames that the check below expects. The wait is limited to 10000 rounds of at least
    // 1 ms, and the test then goes on regardless.
    for (int i = 0; i < 10000; ++i) {
      int pending = -1;
      if (ioctl(child.stdinFd(), FIONREAD, &pending) != 0 || pending == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child.pid(), signal);
    // The input is kept open here too, so that an end of file cannot be what stops the program.
    RunResult r = child.Communicate("", /*keepOpen=*/true);
    EXPECT_EQ(r.exitCode, 130) << strsignal(signal) << ": " << r.err;
    // All four frames must come back exactly, so a stopped render still leaves a complete,
    // readable file.
    EXPECT_EQ(DecodeWithFfmpeg(dir / "stopped.mkv"), PatternFrames(0, 4, 8, 8)) << strsignal(signal);
    // The partial file must be gone or renamed by the time the program exits.
    EXPECT_EQ(dir.Files(), std::set<std::string>{"stopped.mkv"});
  }
}

// A logo and a texture named in a script are found beside the script, wherever the program
// runs; --set lines name them from the working directory.
TEST_F(CliFiles, ScriptFilesAreRelativeToTheScriptsFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "look").c_str(), 0755), 0);
  // The logo exists only in the script's folder and the texture only above it. Resolving the
  // script's names from the working directory would find neither.
  std::filesystem::copy_file(Logo(), dir / "look/logo.png");
  std::filesystem::copy_file(Logo(), dir / "texture.png");
  const std::string lines =
      "SetDateVisible 0\nSetImagePosition 3 4 4\nSetImageVisible 3 1\n"
      "SetText 1 \"Wg\"\nSetTextFont 1 \"DejaVu Sans\" 30\nSetTextEffect 1 4\nSetTextVisible 1 1\n";
  WriteFile(dir / "look/s.qvs", lines + "SetImageFile 3 \"logo.png\"\nSetTextTextureFile 1 \"../texture.png\"\n");
  const std::vector<std::string> common = {"render", "--size", "64x48", "--frames", "1", "-o"};
  // Extra arguments go after the output name, so each call varies only in its scripts and
  // settings.
  auto render = [&](const std::string& output, std::vector<std::string> more) {
    std::vector<std::string> args = common;
    args.push_back(output);
    args.insert(args.end(), more.begin(), more.end());
    return Quorvane(args, dir.path());
  };
  RunResult r = render("script.png", {"-s", "look/s.qvs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Names the same two files as seen from the working directory. An empty standard error shows
  // that each was found.
  std::vector<std::string> set = {"-s", "look/s.qvs", "--set", "SetImageFile 3 \"look/logo.png\"", "--set",
                                  "SetTextTextureFile 1 \"texture.png\""};
  r = render("set.png", set);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  WriteFile(dir / "plain.qvs", lines);
  r = render("none.png", {"-s", "plain.qvs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Equality alone would also hold if neither run drew the files. The comparison with a render
  // that names no files rules that out.
  EXPECT_EQ(ReadFile(dir / "script.png"), ReadFile(dir / "set.png"));
  EXPECT_NE(ReadFile(dir / "script.png"), ReadFile(dir / "none.png"));
}

// An item's text from a file beside the script draws as SetText draws the same text.
TEST_F(CliFiles, TextFromAFileBesideTheScript) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "look").c_str(), 0755), 0);
  // The file ends in a newline that the SetText line lacks, so equal pictures also mean that the
  // final newline draws nothing. The accented letters check that both routes read the text alike.
  WriteFile(dir / "look/now.txt", "Now: Grüße\n");
  const std::string lines = "SetDateVisible 0\nSetTextFont 1 \"DejaVu Sans\" 14\nSetTextVisible 1 1\n";
  WriteFile(dir / "look/file.qvs", lines + "SetTextFile 1 \"now.txt\"\n");
  WriteFile(dir / "text.qvs", lines + "SetText 1 \"Now: Grüße\"\n");
  // The script's name selects the output: look/file.qvs contains "file" and gives file.png, the
  // other gives text.png.
  for (const char* script : {"look/file.qvs", "text.qvs"}) {
    RunResult r = Quorvane({"render", "--size", "96x24", "--frames", "1", "-s", script, "-o",
                            std::string(script).find("file") != std::string::npos ? "file.png" : "text.png"},
                           dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(ReadFile(dir / "file.png"), ReadFile(dir / "text.png"));
}

// One script with what the program should say about its files. The script text is placed after a
// first line that hides the date, so its own first line is reported as s.qvs:2.
struct MissingCase {
  const char* name;
  std::string script;
  std::vector<std::string> args;
  int exitCode;
  const char* message;  // standard error
  bool written;         // the output exists afterwards
};

class CliMissingFiles : public CliFiles, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(CliMissingFiles, NotesOrStrictErrors) {
  const MissingCase& c = GetParam();
  TempDir dir;
  // Besides the logo there is a directory, adir, for the case of a name that exists but is not a
  // regular file.
  std::filesystem::copy_file(Logo(), dir / "logo.png");
  ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
  WriteFile(dir / "s.qvs", "SetDateVisible 0\n" + c.script);
  // The count of four frames is part of the expected messages ("of 4 frames"), so changing it
  // means changing the cases.
  std::vector<std::string> args = {"render", "--size", "32x24", "--frames", "4", "-s", "s.qvs", "-o", "out.mkv"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = Quorvane(args, dir.path());
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(Exists(dir / "out.mkv"), c.written);
}

// The end note counts frames on which the item is shown and its file is missing. In
// ShownFromFrame2 these are frames 2 and 3, and in MissingTextFile frames 0 and 1, as @2 switches
// to a file that exists. A hidden item gets only the note about its line. With --strict the first
// missing file ends the run with exit code 2 and no output, and with -q the notes disappear but
// the output is still written.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMissingFiles,
    ::testing::Values(
        MissingCase{"MissingImage", "SetImageFile 3 \"gone.png\"\nSetImageVisible 3 1\n", {}, 0,
                    "s.qvs:2: note: image file 'gone.png' not found\n"
                    "quorvane: note: image item 3: file missing on 4 of 4 frames\n",
                    true},
        MissingCase{"ShownFromFrame2", "SetImageFile 3 \"adir\"\n@2 SetImageVisible 3 1\n", {}, 0,
                    "s.qvs:2: note: image file 'adir' is not a regular file\n"
                    "quorvane: note: image item 3: file missing on 2 of 4 frames\n",
                    true},
        MissingCase{"HiddenItemOnlyNotedOnce", "SetImageFile 7 \"gone.png\"\n", {}, 0,
                    "s.qvs:2: note: image file 'gone.png' not found\n", true},
        MissingCase{"MissingTexture",
                    "SetText 1 \"x\"\nSetTextEffect 1 4\nSetTextVisible 1 1\nSetTextTextureFile 1 \"gone.png\"\n", {}, 0,
                    "s.qvs:5: note: texture file 'gone.png' not found\n"
                    "quorvane: note: texture of text item 1: file missing on 4 of 4 frames\n",
                    true},
        MissingCase{"MissingTextFile", "SetTextVisible 2 1\nSetTextFile 2 \"now.txt\"\n@2 SetTextFile 2 \"logo.png\"\n",
                    {}, 0,
                    "s.qvs:3: note: text file 'now.txt' not found\n"
                    "quorvane: note: text item 2: file missing on 2 of 4 frames\n",
                    true},
        MissingCase{"StrictTextFile", "SetTextFile 2 \"now.txt\"\n", {"--strict"}, 2,
                    "s.qvs:2: text file 'now.txt' not found (--strict)\n", false},
        MissingCase{"QuietSaysNothing", "SetImageFile 3 \"gone.png\"\nSetImageVisible 3 1\n", {"-q"}, 0, "", true},
        MissingCase{"Strict", "SetImageFile 3 \"logo.png\"\nSetImageFile 4 \"gone.png\"\n", {"--strict"}, 2,
                    "s.qvs:3: image file 'gone.png' not found (--strict)\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A %d input name with no file of that name reads the numbered pictures, as FFmpeg does
// (from the first of 0..4 that exists, at 25 fps unless --fps says otherwise).
TEST_F(CliFiles, ImageSequenceInput) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "seq").c_str(), 0755), 0);
  RunResult r = e2e::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=25", "-frames:v", "7",
                          dir / "seq/img_%04d.png"},
                         "");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // FFmpeg numbers its pictures from 1 by default. The test relies on this, because the program
  // must then find a start other than 0.
  ASSERT_TRUE(Exists(dir / "seq/img_0001.png") && !Exists(dir / "seq/img_0000.png"));
  // FFmpeg's own reading of the same pictures is the reference, in the BGR layout that the decoded
  // renders are compared in.
  const std::string pictures =
      e2e::Run({"ffmpeg", "-v", "error", "-i", dir / "seq/img_%04d.png", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"}, "")
          .out;
  const size_t frame = 32 * 24 * 3;
  ASSERT_EQ(pictures.size(), 7 * frame);

  r = Quorvane({"render", "-i", "seq/img_%04d.png", "--set", "SetDateVisible 0", "-o", "all.mkv", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(DecodeWithFfmpeg(dir / "all.mkv"), pictures);
  r = e2e::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=r_frame_rate", "-of",
                "csv=p=0", dir / "all.mkv"},
               "");
  EXPECT_EQ(r.out, "25/1\n");

  // At 10 fps, 0.3 s is frame 3, so the first three of the seven pictures are skipped and four
  // remain.
  r = Quorvane({"render", "-i", "seq/img_%04d.png", "--fps", "10", "--start", "0.3", "--set", "SetDateVisible 0", "-o",
                "part.mkv", "-q"},
               dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(DecodeWithFfmpeg(dir / "part.mkv"), pictures.substr(3 * frame));

  // The output pattern would write over the pictures being read. The message names img_0001.png,
  // the first input picture that exists, and -y does not lift the refusal.
  r = Quorvane({"render", "-i", "seq/img_%04d.png", "-y", "-o", "seq/img_%04d.png"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvane: seq/img_0001.png: is the input; an output never replaces its own input\n");
  r = Quorvane({"render", "-i", "none/img_%04d.png", "-o", "none.mkv"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "quorvane: none/img_%04d.png: no such file, and no numbered file of the sequence (none/img_0000.png .. "
            "none/img_0004.png to start it)\n");
}

// A file that goes away mid-render: the item draws nothing from then on, which the end note
// counts; with --strict the render stops there.
TEST_F(CliFiles, FileRemovedMidRender) {
  for (bool strict : {false, true}) {
    TempDir dir;
    std::filesystem::copy_file(Logo(), dir / "logo.png");
    WriteFile(dir / "s.qvs", "SetDateVisible 0\nSetImageFile 3 \"logo.png\"\nSetImageVisible 3 1\n");
    // Raw frames go in and out through pipes, so the test can hold the render between two frames.
    std::vector<std::string> args = {QuorvanePath(), "render", "-i", "-", "--size", "16x16", "--fps", "10", "-s", "s.qvs",
                                     "-o", "-"};
    if (strict) args.push_back("--strict");
    Child child(args, dir.path());
    const size_t frame = 16 * 16 * 3;
    child.Communicate(PatternFrames(0, 2, 16, 16), /*keepOpen=*/true);
    // Waiting for two full composed frames puts the removal after frame 1 and before frame 2.
    // Without it the file could vanish while the first frames are still being drawn, and the
    // counts below would vary.
    ASSERT_EQ(child.ReadOut(2 * frame).size(), 2 * frame);  // composed, logo and all
    ASSERT_EQ(unlink((dir / "logo.png").c_str()), 0);
    // Sends frames 2 and 3 and then closes the input, so that the render can finish.
    RunResult r = child.Communicate(PatternFrames(2, 2, 16, 16));
    if (strict) {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, "quorvane: image item 3: file 'logo.png' not found at frame 2 (--strict)\n");
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, "quorvane: note: image item 3: file missing on 2 of 4 frames\n");
      // ReadOut already took the first two frames, so only the last two are left here.
      EXPECT_EQ(r.out.size(), 2 * frame);
    }
  }
}

// A copy of the program that finds no filter module renders nothing when settings are given.
TEST_F(CliFiles, NoModuleWithSettingsIsAnError) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  // The program also looks for Quorvane.ax beside itself, so a copy alone in a new folder finds
  // none there.
  std::filesystem::copy_file(QuorvanePath(), dir / "bin/quorvane");
  ASSERT_EQ(chmod((dir / "bin/quorvane").c_str(), 0755), 0);
  RunResult r = e2e::Run({dir / "bin/quorvane", "render", "--size", "8x8", "--frames", "1", "--set",
                          "SetFrameNegative 1", "-o", "out.png"},
                         dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "quorvane: no overlay filter found (not registered, no Quorvane.ax beside the program, no --module), so "
            "the settings given cannot be applied\n");
  EXPECT_FALSE(Exists(dir / "out.png"));
}

}  // namespace
}  // namespace qv::cli::e2e
