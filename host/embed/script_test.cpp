/*
 * Checks the settings script from text to setter call: a line is parsed, and the setter it yields
 * is called on a recording interface whose printed call must match. Mistakes are compared as whole
 * strings of the form file:line:column: message, so a changed wording or column fails here. Two
 * table-driven suites cover single lines; the other tests cover blocks, line numbers in longer
 * texts, reading from disk, randomly altered lines and the demo script. Each test gives the parser
 * its own pair of vectors, one for parsed lines and one for mistakes, so the tests do not depend
 * on their order.
 */
#include "host/embed/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "host/embed/item_files.h"
#include "host/embed/testing/recording_settings.h"

namespace qv::cli {
namespace {

using testing::NiceRecordingSettings;

// A line without a trigger expects kind Frame with frame 0. The field that does not belong to the
// kind must stay 0: seconds for a frame trigger, frame for a time trigger.
struct GoodLine {
  const char* text;
  const char* call;  // as the recorder prints it
  ScriptTrigger::Kind kind;
  int64_t frame;
  double seconds;
};

class ScriptGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ScriptGoodLine, ParsesToTheCallAndTrigger) {
  const GoodLine& c = GetParam();
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  ParseScript(c.text, "t.qvs", &lines, &errors);
  // The text after << is evaluated only when the assertion fails, so front() is not called on an
  // empty vector.
  ASSERT_TRUE(errors.empty()) << errors.front().ToString();
  // Must stop the test on failure, because lines[0] is read from here on.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].when.kind, c.kind);
  EXPECT_EQ(lines[0].when.frame, c.frame);
  EXPECT_DOUBLE_EQ(lines[0].when.seconds, c.seconds);
  NiceRecordingSettings rec;
  // Goes through the setter's own function pointer, so this also covers the conversion of the
  // parsed arguments to the types the interface method takes, not just the parser's output.
  ASSERT_EQ(lines[0].setter->call(&rec, lines[0].args), S_OK);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], c.call);
}

constexpr auto F = ScriptTrigger::Kind::Frame;
constexpr auto T = ScriptTrigger::Kind::Time;

// Integers may be decimal or hex with a sign, so -0x10 arrives as -16. In strings the script's
// \x41 arrives as A, while the recorder prints a newline back as \x0A and a tab as \x09. A #
// starts a comment even directly after an argument, but not inside quotes. Index 60 parses because
// the parser checks only whether an index fits its type.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptGoodLine,
    ::testing::Values(
        GoodLine{"SetText 0 \"Hello, world\"      # slot 0", "SetText(0, \"Hello, world\")", F, 0, 0},
        GoodLine{"SetTextPosition 0 40 40", "SetTextPosition(0, 40, 40)", F, 0, 0},
        GoodLine{"@30 SetFrameNegative 1", "SetFrameNegative(1)", F, 30, 0},
        GoodLine{"@2.5s SetDateFormat 7", "SetDateFormat(7)", T, 0, 2.5},
        GoodLine{"@2.5 s SetDateFormat 7", "SetDateFormat(7)", T, 0, 2.5},
        GoodLine{"  @0s\tSetDateVisible 1#no blank before the comment", "SetDateVisible(1)", T, 0, 0},
        GoodLine{"SetTextColor 1 0xFF 0x00 255", "SetTextColor(1, 255, 0, 255)", F, 0, 0},
        GoodLine{"SetTextPosition -0x10 -5 +7", "SetTextPosition(-16, -5, 7)", F, 0, 0},
        GoodLine{"SetTextPosition 0 2147483647 -2147483648", "SetTextPosition(0, 2147483647, -2147483648)", F, 0, 0},
        GoodLine{"SetText 3 \"a\\\"b\\\\c\\nd\\te\\x41\\xC3\\xA9\"", "SetText(3, \"a\\\"b\\\\c\\x0Ad\\x09eA\\xC3\\xA9\")", F, 0, 0},
        GoodLine{"SetText 3 \"# not a comment\" # a comment", "SetText(3, \"# not a comment\")", F, 0, 0},
        GoodLine{"SetText 0 \"\"", "SetText(0, \"\")", F, 0, 0},
        GoodLine{"SetTextFont 2 \"Liberation Sans\" 32\r", "SetTextFont(2, \"Liberation Sans\", 32)", F, 0, 0},
        GoodLine{"SetTextHatch 4 5 1 2 3 4 5 6", "SetTextHatch(4, 5, 1, 2, 3, 4, 5, 6)", F, 0, 0},
        GoodLine{"SetDateFont \"DejaVu Sans\" 18", "SetDateFont(\"DejaVu Sans\", 18)", F, 0, 0},
        GoodLine{"@120 SetText 60 \"accepted by the parser, judged by the filter\"",
                 "SetText(60, \"accepted by the parser, judged by the filter\")", F, 120, 0}));

// The column is 1-based and counts from the start of the line, leading blanks included: in "
// settextvisible 0 1" the name stands at column 3.
struct BadLine {
  const char* text;
  int column;
  const char* message;
};

class ScriptBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptBadLine, ReportsColumnAndMessage) {
  const BadLine& c = GetParam();
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  ParseScript(c.text, "bad.qvs", &lines, &errors);
  // One mistake is enough to drop the line: it must not come out as a half-filled call.
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].ToString(), std::string("bad.qvs:1:") + std::to_string(c.column) + ": " + c.message);
}

// Where a mistake is placed depends on its kind. Too few arguments point at the setter's name, too
// many at the first one left over: column 20 for the 2 in "SetTextVisible 0 1 2". An unterminated
// string points at its opening quote, a bad escape at its backslash. Numbers are quoted as
// written, so 0x80000000 stays hex in the message.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptBadLine,
    ::testing::Values(
        BadLine{"SetTxt 0 \"x\"", 1, "unknown setter 'SetTxt' (did you mean 'SetText'?)"},
        BadLine{"  settextvisible 0 1", 3, "unknown setter 'settextvisible' (did you mean 'SetTextVisible'?)"},
        BadLine{"SetFrameNegativ 1", 1, "unknown setter 'SetFrameNegativ' (did you mean 'SetFrameNegative'?)"},
        BadLine{"SetTextPosition 0 40", 1, "SetTextPosition takes 3 arguments (SetTextPosition index x y), got 2"},
        BadLine{"SetTextVisible 0 1 2", 20, "SetTextVisible takes 2 arguments (SetTextVisible index visible), got 3"},
        BadLine{"SetFrameNegative", 1, "SetFrameNegative takes 1 argument (SetFrameNegative negative), got 0"},
        BadLine{"SetTextVisible 0 256", 18,
                "value 256 out of range for argument 'visible' of SetTextVisible (BYTE: 0..255)"},
        BadLine{"SetTextVisible 0 -1", 18, "value -1 out of range for argument 'visible' of SetTextVisible (BYTE: 0..255)"},
        BadLine{"SetTextPosition 0 2147483648 0", 19,
                "value 2147483648 out of range for argument 'x' of SetTextPosition (int: -2147483648..2147483647)"},
        BadLine{"SetTextPosition 0 1 0x80000000", 21,
                "value 0x80000000 out of range for argument 'y' of SetTextPosition (int: -2147483648..2147483647)"},
        BadLine{"SetTextPosition 0 99999999999999999999 0", 19,
                "value 99999999999999999999 out of range for argument 'x' of SetTextPosition (int: -2147483648..2147483647)"},
        BadLine{"SetTextPosition 0 12abc 5", 19, "bad number '12abc' for argument 'x' of SetTextPosition"},
        BadLine{"SetFrameNegative 0x", 18, "bad number '0x' for argument 'negative' of SetFrameNegative"},
        BadLine{"SetFrameNegative 1.0", 18, "bad number '1.0' for argument 'negative' of SetFrameNegative"},
        BadLine{"SetText 0 \"abc", 11, "unterminated string"},
        BadLine{"SetText 0 \"abc\\\"", 11, "unterminated string"},
        BadLine{"SetText 0 abc", 11, "argument 'text' of SetText must be a string in double quotes"},
        BadLine{"SetText \"0\" \"abc\"", 9, "argument 'index' of SetText must be an integer, not a string"},
        BadLine{"SetText 0 \"a\\qb\"", 13, "unknown escape '\\q' (use \\\" \\\\ \\n \\t or \\xNN)"},
        BadLine{"SetText 0 \"\\x4\"", 12, "\\x must be followed by two hex digits"},
        BadLine{"SetText 0 \"ab\\x00\"", 14, "\\x00 is not allowed in a string"},
        BadLine{"@ SetFrameNegative 1", 1, "expected a frame number or a time after '@' (use @N for a frame, @Ts for seconds)"},
        BadLine{"@2.5 SetFrameNegative 1", 2, "frame number '2.5' must be a whole number (use @2.5s for seconds)"},
        BadLine{"@1.2.3s SetFrameNegative 1", 2, "bad number '1.2.3'"},
        BadLine{"@30x SetFrameNegative 1", 1, "bad trigger '@30x' (use @N for a frame, @Ts for seconds)"},
        BadLine{"@30   # nothing to apply", 7, "expected a setter name after the trigger"},
        BadLine{"99 SetFrameNegative 1", 1, "expected a setter name, found '99'"},
        BadLine{"\"SetText\" 0 \"x\"", 1, "expected a setter name, found '\"SetText\"'"}));

// Blocks: the lines inside take the block's trigger and its number, on one line or several.
TEST(ScriptBlock, LinesTakeTheBlocksTriggerAndNumber) {
  // The expected lines hold block numbers counted from 1 in order of appearance, with 0 for a line
  // outside any block.
  struct Case {
    const char* text;
    // Each line as "NAME@FRAME/block" (FRAME: "-" without a trigger, "Ts" for a time).
    std::vector<std::string> lines;
  };
  // The rows cover a block on one line, one over several lines with a comment and an empty line in
  // it, one without a trigger, a closing brace right after a semicolon, two blocks in a row, and
  // empty blocks, which give neither lines nor mistakes.
  const Case cases[] = {
      {"@5 { SetText 0 \"a\"; SetTextVisible 0 1 }", {"SetText@5/1", "SetTextVisible@5/1"}},
      {"@2.5s {\n  SetText 0 \"a\"  # the title\n\n  SetTextVisible 0 1\n}\nSetFrameNegative 1",
       {"SetText@2.5s/1", "SetTextVisible@2.5s/1", "SetFrameNegative@-/0"}},
      {"{ SetFrameNegative 1 }", {"SetFrameNegative@-/1"}},
      {"@7{SetText 0 \"{;} # \\\"\";}", {"SetText@7/1"}},
      {"@1 { SetFrameNegative 1 }\n@2 {\nSetFrameNegative 0\n}", {"SetFrameNegative@1/1", "SetFrameNegative@2/2"}},
      {"@3 { }\n@4 {\n}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ScriptLine> lines;
    std::vector<ScriptError> errors;
    ParseScript(c.text, "b.qvs", &lines, &errors);
    ASSERT_TRUE(errors.empty()) << errors.front().ToString();
    std::vector<std::string> seen;
    for (const ScriptLine& l : lines) {
      // The stated flag separates a line without a trigger from one at frame 0.
      // std::to_string(2.5) gives "2.500000", and its first three characters are "2.5", so a time
      // added to the table must read correctly in three characters.
      std::string when = !l.when.stated ? "-"
                         : l.when.kind == F ? std::to_string(l.when.frame)
                                            : std::to_string(l.when.seconds).substr(0, 3) + "s";
      // Any block value of 0 or below is folded to 0, the mark for a line outside a block.
      seen.push_back(l.setter->name + "@" + when + "/" + std::to_string(l.block > 0 ? l.block : 0));
    }
    // Block numbers are only told apart, not fixed: number them in order of appearance.
    std::vector<int> order;
    // A number seen before keeps its earlier place, a new one goes to the end. Were the parser to
    // number two blocks 4 and 9, their lines would read /1 and /2 here.
    for (std::string& line : seen) {
      const int n = std::stoi(line.substr(line.rfind('/') + 1));
      // Lines outside a block are left at 0 and take no place in the order, so the first real
      // block still becomes 1.
      if (n == 0) continue;
      auto it = std::find(order.begin(), order.end(), n);
      if (it == order.end()) it = order.insert(order.end(), n);
      line = line.substr(0, line.rfind('/') + 1) + std::to_string(it - order.begin() + 1);
    }
    EXPECT_EQ(seen, c.lines);
  }
  // The one-line block and the text inside its string, exactly.
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  ParseScript("@7{SetText 0 \"{;} # \\\"\";}", "b.qvs", &lines, &errors);
  ASSERT_EQ(lines.size(), 1u);
  // Braces, semicolon and # inside the quotes are plain text, and the escaped quote does not end
  // the string.
  EXPECT_EQ(lines[0].args[1].text, "{;} # \"");
  // The column belongs to the setter's name, not to the trigger or the brace: in "@7{SetText" the
  // S is the fourth character.
  EXPECT_EQ(lines[0].column, 4);
}

// Every mistake of a block, with the place it is at.
TEST(ScriptBlock, MistakesNameTheirPlace) {
  struct Case {
    const char* text;
    const char* errors;  // every one, in order, one a line
  };
  // Several rows also prove that one mistake does not cause others. A nested or badly triggered
  // block gives a single message, so its closing brace must still be matched and not reported as
  // stray. In contrast, an unterminated string swallows the brace after it, and then both the
  // string and the open block are reported, the block last because it is only noticed at the end
  // of the text.
  const Case cases[] = {
      {"@1 {\n  @2 { SetFrameNegative 1 }\n}", "b.qvs:2:3: blocks do not nest: close the block opened at 1:4 first"},
      {"{ { SetFrameNegative 1 } }", "b.qvs:1:3: blocks do not nest: close the block opened at 1:1 first"},
      {"@1 {\n  @2 SetFrameNegative 1\n}",
       "b.qvs:2:3: a line inside a block has no trigger of its own: the block's applies to all its lines"},
      {"@4 {\n  SetText 0 \"a\"", "b.qvs:1:4: block not closed: '}' missing"},
      {"SetText 0 \"a\"\n@4 { SetText 0 \"}\"", "b.qvs:2:4: block not closed: '}' missing"},
      {"SetFrameNegative 1 }", "b.qvs:1:20: '}' without a block to close"},
      {"  }", "b.qvs:1:3: '}' without a block to close"},
      {"SetFrameNegative 1; SetFrameNegative 0", "b.qvs:1:19: ';' separates lines inside a block only: @N { A; B }"},
      {"SetFrameNegative 1 {", "b.qvs:1:20: '{' opens a block at the start of a line or after its trigger only"},
      {"@5 { SetFrameNegative 1 } SetFrameNegative 0", "b.qvs:1:27: expected the end of the line after the block's '}'"},
      {"@-1 { SetFrameNegative 1 }", "b.qvs:1:1: bad trigger '@-1' (use @N for a frame, @Ts for seconds)"},
      {"@x {\nSetFrameNegative 1\n}", "b.qvs:1:1: bad trigger '@x' (use @N for a frame, @Ts for seconds)"},
      {"@2.5 {\n}", "b.qvs:1:2: frame number '2.5' must be a whole number (use @2.5s for seconds)"},
      {"@99999999999999999999 { SetFrameNegative 1 }", "b.qvs:1:2: frame number 99999999999999999999 out of range"},
      {"@1 {\n  SetText 0\n  SetTxt 1 \"x\"; SetFrameNegative 300\n}",
       "b.qvs:2:3: SetText takes 2 arguments (SetText index text), got 1\n"
       "b.qvs:3:3: unknown setter 'SetTxt' (did you mean 'SetText'?)\n"
       "b.qvs:3:34: value 300 out of range for argument 'negative' of SetFrameNegative (BYTE: 0..255)"},
      {"@1 { SetText 0 \"abc; }", "b.qvs:1:16: unterminated string\nb.qvs:1:4: block not closed: '}' missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ScriptLine> lines;
    std::vector<ScriptError> errors;
    ParseScript(c.text, "b.qvs", &lines, &errors);
    std::string all;
    // Joined with newlines and compared as one string, so an extra, absent or reordered message
    // fails the row.
    for (const ScriptError& e : errors) all += (all.empty() ? "" : "\n") + e.ToString();
    EXPECT_EQ(all, c.errors);
  }
}

// A reader taking lines as they come asks whether a block is still open.
TEST(ScriptBlock, AnOpenBlockAtTheEndIsReportedOrSaid) {
  const char* text = "@9 {\n  SetFrameNegative 1";
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  bool open = false;
  ParseScript(text, "control", &lines, &errors, 3, &open);
  EXPECT_TRUE(open);
  EXPECT_TRUE(errors.empty());
  // Emptied so that the count below covers the second parse alone.
  lines.clear();
  // The whole text is parsed again from its first line, with the closing brace added, and not just
  // the new part.
  ParseScript(std::string(text) + "\n}", "control", &lines, &errors, 3, &open);
  EXPECT_FALSE(open);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 4);
}

TEST(Script, ReportsEveryMistakeOfTheFileWithItsLine) {
  const char* text =
      "# title\n"
      "SetText 0 \"ok\"\n"
      "SetTextColor 0 300 0 -1\n"  // two bad values on one line
      "\n"
      "SetTxet 0 \"x\"\n"
      "@10 SetTextVisible 0 1\n"
      "SetText 1 \"open\n";
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  ParseScript(text, "demo.qvs", &lines, &errors);
  std::vector<std::string> got;
  for (const ScriptError& e : errors) got.push_back(e.ToString());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "demo.qvs:3:16: value 300 out of range for argument 'red' of SetTextColor (BYTE: 0..255)",
                     "demo.qvs:3:22: value -1 out of range for argument 'blue' of SetTextColor (BYTE: 0..255)",
                     "demo.qvs:5:1: unknown setter 'SetTxet' (did you mean 'SetText'?)",
                     "demo.qvs:7:11: unterminated string",
                 }));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, 2);
  EXPECT_EQ(lines[1].line, 6);
  EXPECT_EQ(lines[1].when.frame, 10);
}

TEST(Script, FirstLineNumberAndByteOrderMark) {
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  // The three bytes of the mark take up no columns: the 2 is the eighteenth character of the text
  // after it. The last argument makes the first line number 4.
  ParseScript("\xEF\xBB\xBFSetFrameNegative 2x", "--set", &lines, &errors, 4);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].ToString(), "--set:4:18: bad number '2x' for argument 'negative' of SetFrameNegative");
}

TEST(ScriptFile, ReadsAFileAndNamesItInErrors) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/script_read_test.qvs";
  {
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before it is read back.
    std::ofstream(path) << "SetFrameNegative 1\n";
  }
  std::string text;
  ASSERT_TRUE(ReadScriptFile(path, &text).ok());
  EXPECT_EQ(text, "SetFrameNegative 1\n");
  std::remove(path.c_str());

  // The message carries the path and the system's own error text, which lets a user tell a wrong
  // path from a directory given by mistake.
  Status missing = ReadScriptFile(dir + "/no-such-script.qvs", &text);
  EXPECT_EQ(missing.exitCode(), kExitFailure);
  EXPECT_EQ(missing.message(), dir + "/no-such-script.qvs: cannot read script: No such file or directory");
  EXPECT_EQ(ReadScriptFile(dir, &text).message(), dir + ": cannot read script: Is a directory");
}

// Mutated good lines: whatever the bytes, the parser gives either a call whose arguments
// fit the setter or mistakes placed inside the line, and never reads out of bounds.
TEST(ScriptRobustness, MutatedLinesNeverCrashAndErrorsPointIntoTheLine) {
  // Between them the seeds hold escapes, a comment, both trigger kinds, hex and the two ends of
  // the int range, so small edits land close to the parser's special cases.
  const std::string seeds[] = {
      "SetText 0 \"a\\\"b\\x41\" # c",
      "@12 SetTextHatch 4 5 1 2 3 4 5 6",
      "@2.5s SetDateFont \"DejaVu Sans\" 18",
      "SetTextPosition -0x10 2147483647 -2147483648",
  };
  const char alphabet[] = "\"\\#@xs0123456789-. \tSetTxA\x80\xff\r";
  // A fixed start value makes each run produce the same lines, so a failure can be repeated.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, and the small remainders taken
    // below would show it, so the lowest eight are dropped.
    return state >> 8;
  };
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string line = seeds[next() % std::size(seeds)];
    for (int edits = 1 + next() % 4; edits > 0; --edits) {
      // The position may be one past the end. Inserting there appends; erasing or replacing there
      // does nothing, so an iteration can end up with fewer real edits than it drew.
      size_t pos = line.empty() ? 0 : next() % (line.size() + 1);
      // The -1 leaves out the terminating null of the array.
      char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 3) {
        case 0: line.insert(pos, 1, c); break;
        case 1: if (pos < line.size()) line.erase(pos, 1); break;
        default: if (pos < line.size()) line[pos] = c; break;
      }
    }
    std::vector<ScriptLine> lines;
    std::vector<ScriptError> errors;
    ParseScript(line, "m.qvs", &lines, &errors);
    for (const ScriptError& e : errors) {
      EXPECT_EQ(e.line, 1) << line;
      EXPECT_GE(e.column, 1) << line;
      // One past the last character is allowed, for a mistake found where the line ends.
      EXPECT_LE(e.column, static_cast<int>(line.size()) + 1) << line;
    }
    for (const ScriptLine& l : lines) {
      ASSERT_NE(l.setter, nullptr);
      ASSERT_EQ(l.args.size(), l.setter->params.size()) << line;
      for (size_t i = 0; i < l.args.size(); ++i) {
        // Converting to BYTE is a plain cast that would silently turn 256 into 0, so the parser
        // has to guarantee the range.
        if (l.args[i].kind == ArgKind::Byte) {
          EXPECT_TRUE(l.args[i].number >= 0 && l.args[i].number <= 255) << line;
        }
        // The setter receives the text as a C string, so a null byte inside it would cut it short
        // unnoticed.
        if (l.args[i].kind == ArgKind::String) {
          EXPECT_EQ(l.args[i].text.find('\0'), std::string::npos) << line;
        }
      }
    }
    // Stops at the first line that fails, so the output is not flooded by later ones.
    if (HasFailure()) break;
  }
}

TEST(DemoScript, ParsesCleanlyAndItsFilesExist) {
  // The environment must name the source tree; without it the test fails instead of being skipped.
  const char* root = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::string path = std::string(root) + "/host/cli/demo/demo.qvs";
  std::string text;
  ASSERT_TRUE(ReadScriptFile(path, &text).ok());
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors, missing;
  ParseScript(text, path, &lines, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front().ToString();
  // A lower bound only, so that the demo may grow without a change here.
  EXPECT_GT(lines.size(), 40u);
  // Its logo and texture lie beside it, wherever the program runs.
  ResolveFileArguments(path, lines, &missing, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front().ToString();
  EXPECT_TRUE(missing.empty()) << missing.front().ToString();
  int files = 0;
  for (const ScriptLine& line : lines)
    for (size_t i = 0; i < line.args.size(); ++i)
      if (line.setter->params[i].name == "path") {
        // rfind with position 0 tests for a prefix: each path must now start with the demo's own
        // directory, whatever the working directory is.
        EXPECT_EQ(line.args[i].text.rfind(std::string(root) + "/host/cli/demo/", 0), 0u) << line.args[i].text;
        ++files;
      }
  // Guards the loop above: with no parameter named "path" it would check nothing and still pass.
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace qv::cli
