/*
 * Runs short scripts through ParseScript and SettingsSchedule and checks which calls reach a
 * recording target before a given frame. The parameterized cases step one schedule through
 * consecutive frames and compare the calls frame by frame; the single tests cover refused calls,
 * their messages, and running with no target. A schedule remembers what it has applied, so the
 * tests build their own and move forward through the frames.
 */
#include "host/embed/schedule.h"

#include <gtest/gtest.h>

#include "host/embed/testing/recording_settings.h"

namespace qv::cli {
namespace {

using testing::NiceRecordingSettings;

SettingsSchedule Parse(const char* text) {
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  ParseScript(text, "s.qvs", &lines, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front().ToString();
  return SettingsSchedule(std::move(lines));
}

// Which calls reach the interface before each frame, for frames at `fps`.
std::vector<std::vector<std::string>> RunFrames(SettingsSchedule& schedule, int frames, double fps) {
  NiceRecordingSettings rec;
  std::vector<std::vector<std::string>> perFrame;
  for (int i = 0; i < frames; ++i) {
    // The recorder lives across frames, so it is emptied first; otherwise the entry for frame 2
    // would also hold the calls made before frame 0.
    rec.calls.clear();
    EXPECT_TRUE(schedule.ApplyDue(i, i / fps, &rec).ok());
    perFrame.push_back(rec.calls);
  }
  return perFrame;
}

struct ScheduleCase {
  const char* name;
  const char* script;
  int frames;
  double fps;
  // frame -> calls expected just before it; frames not listed get none
  std::vector<std::pair<int, std::vector<std::string>>> expected;
};

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, AppliesEachLineJustBeforeItsFrameInFileOrder) {
  const ScheduleCase& c = GetParam();
  SettingsSchedule schedule = Parse(c.script);
  auto perFrame = RunFrames(schedule, c.frames, c.fps);
  for (int i = 0; i < c.frames; ++i) {
    std::vector<std::string> want;
    // A frame the case does not list leaves `want` empty, so a call that comes early, late or
    // twice fails the comparison too.
    for (const auto& [frame, calls] : c.expected)
      if (frame == i) want = calls;
    EXPECT_EQ(perFrame[i], want) << "before frame " << i;
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits. The last case runs frames 0 to 4 at 1 fps: time ends at 4 s, short of both its triggers.
INSTANTIATE_TEST_SUITE_P(
    Cases, Schedule,
    ::testing::Values(
        ScheduleCase{"UntriggeredLinesBeforeFrameZero",
                     "SetText 0 \"a\"\nSetTextVisible 0 1\n",
                     3, 30, {{0, {"SetText(0, \"a\")", "SetTextVisible(0, 1)"}}}},
        ScheduleCase{"FrameTriggers",
                     "@2 SetFrameNegative 1\nSetTextVisible 0 1\n@4 SetFrameNegative 0\n",
                     6, 30, {{0, {"SetTextVisible(0, 1)"}}, {2, {"SetFrameNegative(1)"}}, {4, {"SetFrameNegative(0)"}}}},
        ScheduleCase{"TimeTriggerOnFirstFrameAtOrAfter",
                     "@0.5s SetDateFormat 7\n@0.45s SetDateFormat 3\n",
                     // 10 fps: 0.45 s falls between frames 4 and 5, 0.5 s is frame 5 exactly
                     8, 10, {{5, {"SetDateFormat(7)", "SetDateFormat(3)"}}}},
        ScheduleCase{"ExactTimesDespiteRounding",
                     "@2.5s SetFrameNegative 1\n@0.1s SetFrameNegative 0\n",
                     80, 30, {{3, {"SetFrameNegative(0)"}}, {75, {"SetFrameNegative(1)"}}}},
        ScheduleCase{"SameFrameKeepsFileOrderAcrossKinds",
                     "@1s SetFrameOrientation 2\n@10 SetFrameOrientation 3\nSetFrameOrientation 1\n",
                     12, 10, {{0, {"SetFrameOrientation(1)"}}, {10, {"SetFrameOrientation(2)", "SetFrameOrientation(3)"}}}},
        ScheduleCase{"TriggersBeyondTheEndNeverApply", "@100 SetFrameNegative 1\n@9s SetFrameNegative 1\n", 5, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScheduleRefusal, StopsAtTheRefusedLineNamingFileLineAndReason) {
  SettingsSchedule schedule = Parse(
      "SetText 0 \"ok\"\n"
      "@1 SetText 60 \"x\"\n"
      "@1 SetTextVisible 0 1\n");
  NiceRecordingSettings rec;
  // The prefix matches text index 60 but not the first line's index 0, so only the second line is
  // refused.
  rec.policy = [](const std::string& call) { return call.starts_with("SetText(60") ? E_INVALIDARG : S_OK; };
  ASSERT_TRUE(schedule.ApplyDue(0, 0.0, &rec).ok());
  Status s = schedule.ApplyDue(1, 0.04, &rec);
  EXPECT_EQ(s.exitCode(), kExitFailure);
  EXPECT_EQ(s.message(), "s.qvs:2: SetText refused: E_INVALIDARG (index out of range 0..59)");
  // The refused call is recorded because it did reach the target; the third line, due on the same
  // frame, is not tried.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"SetText(0, \"ok\")", "SetText(60, \"x\")"}));
  // Of three lines one was applied: the refused line and the one after it both still count as
  // pending.
  EXPECT_EQ(schedule.pending(), 2u);
}

TEST(ScheduleRefusal, ReasonForOverlongStringsAndUnexplainedCodes) {
  std::string longText(QV_MAX_TEXT_LENGTH + 1, 'a');
  SettingsSchedule schedule = Parse(("SetText 1 \"" + longText + "\"\nSetFrameNegative 1\n").c_str());
  NiceRecordingSettings rec;
  rec.policy = [](const std::string& call) { return call.starts_with("SetText(") ? E_INVALIDARG : E_FAIL; };
  EXPECT_EQ(schedule.ApplyDue(0, 0, &rec).message(), "s.qvs:1: SetText refused: E_INVALIDARG (text longer than 1023 bytes)");

  SettingsSchedule other = Parse("SetFrameNegative 1\n");
  EXPECT_EQ(other.ApplyDue(0, 0, &rec).message(), "s.qvs:1: SetFrameNegative refused: E_FAIL");
}

TEST(ScheduleWithoutTarget, ConsumesLinesWithoutCalling) {
  SettingsSchedule schedule = Parse("SetFrameNegative 1\n@3 SetFrameNegative 0\n");
  EXPECT_TRUE(schedule.ApplyDue(0, 0, nullptr).ok());
  EXPECT_EQ(schedule.pending(), 1u);
  // Frames 1 and 2 are skipped on purpose of the trigger rule: a line is due once its frame is
  // reached or passed, and without a target it is still marked applied.
  EXPECT_TRUE(schedule.ApplyDue(3, 0.1, nullptr).ok());
  EXPECT_EQ(schedule.pending(), 0u);
}

}  // namespace
}  // namespace qv::cli
