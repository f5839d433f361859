/*
 * Checks the table through which setters are called by name, the wording for refused calls and the
 * names of HRESULT codes. A call test fills one ArgValue per parameter and runs the entry's call
 * against a recorder, whose list of texts shows which method was reached and with what. The
 * wording is asked for separately: RefusalReason gets the setter, the arguments and the failed
 * code, so it needs no preceding call. Two tests take their expected values from a second source,
 * the defines in the headers and a plain search over all names. The tests share no state, but one
 * needs QV_SOURCE_DIR in the environment.
 */
#include "host/embed/setters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "host/embed/testing/recording_settings.h"
#include "win32/types.h"

namespace qv::cli {
namespace {

using testing::NiceRecordingSettings;

TEST(SetterTable, ListsBothInterfacesInTheirOrderAndEachCallReachesItsMethod) {
  const auto& table = OverlaySetters();
// Each setter in the list expands to +1, so kSecond becomes 0 +1 +1 ... and follows the second
// interface as it grows, while the first is held at 32.
#define QV_COUNT(slot, name, params, args) +1
  constexpr size_t kSecond = 0 QV_OVERLAY_SETTERS2(QV_COUNT);
#undef QV_COUNT
  ASSERT_EQ(table.size(), 32u + kSecond);
  for (size_t i = 0; i < table.size(); ++i) {
    const SetterInfo& s = table[i];
    EXPECT_STREQ(s.interfaceName, i < 32 ? "IOverlaySettings" : "IOverlaySettings2") << s.name;
    // The second interface's table also holds the update methods, which are no setters.
    if (i < 32)
      EXPECT_EQ(s.slot, static_cast<int>(i) + 1) << s.name;
    else
      EXPECT_GT(s.slot, i == 32 ? 0 : table[i - 1].slot) << s.name;
    std::vector<ArgValue> args;
    std::string expected = s.name + "(";
    for (size_t p = 0; p < s.params.size(); ++p) {
      // Every position gets its own value, so swapped or dropped arguments change the text:
      // SetText with an int and a string must come out as SetText(1, "s1").
      ArgValue v;
      v.kind = s.params[p].kind;
      v.number = static_cast<int64_t>(p + 1);
      v.text = "s" + std::to_string(p);
      args.push_back(v);
      expected += (p ? ", " : "") + (v.kind == ArgKind::String ? "\"" + v.text + "\"" : std::to_string(p + 1));
    }
    expected += ")";
    // A fresh recorder for each setter, so its list must hold exactly this one call.
    NiceRecordingSettings rec;
    EXPECT_EQ(s.call(&rec, args), S_OK);
    EXPECT_EQ(rec.calls, std::vector<std::string>{expected});
    // Compares addresses: the lookup must return the table's own entry, which also fails if an
    // earlier entry has the same name.
    EXPECT_EQ(FindSetter(s.name), &s);
  }
}

TEST(SetterTable, SecondInterfaceSettersSayWhenTheFilterLacksIt) {
  const SetterInfo* tolerance = FindSetter("SetImageKeyTolerance");
  ASSERT_NE(tolerance, nullptr);
  std::vector<ArgValue> args(3);
  NiceRecordingSettings rec;
  // The recorder's QueryInterface now answers E_NOINTERFACE, and the setter has to hand that code
  // on without reaching a method.
  rec.second = false;
  EXPECT_EQ(tolerance->call(&rec, args), E_NOINTERFACE);
  EXPECT_TRUE(rec.calls.empty());
  args[1].number = 1001;
  EXPECT_EQ(RefusalReason(*tolerance, args, E_INVALIDARG), "similarity out of range 0..1000");
}

TEST(SetterTable, RefusalsNameTheRangeOfTheHeader) {
  // One argument, at index `param`, gets `value`; the others keep their defaults, so the reason
  // can only be about this one.
  struct Case {
    const char* setter;
    size_t param;
    int64_t value;
    const char* reason;
  };
  // Each value lies one step outside its range, such as 60 for 0..59, so a limit that is off by
  // one shows up.
  const Case cases[] = {
      {"SetTextAnchor", 1, 9, "anchor out of range 0..8"},
      {"SetTextAlignment", 1, -1, "alignment out of range 0..2"},
      {"SetTextBox", 5, -1, "padding out of range 0..1024"},
      {"SetTextBox", 6, 1025, "radius out of range 0..1024"},
      {"SetTextShadow", 1, -1025, "dx out of range -1024..1024"},
      {"SetTextShadow", 7, 101, "blur out of range 0..100"},
      {"SetTextShadow", 0, 60, "index out of range 0..59"},
  };
  for (const Case& c : cases) {
    const SetterInfo* s = FindSetter(c.setter);
    ASSERT_NE(s, nullptr) << c.setter;
    std::vector<ArgValue> args(s->params.size());
    args[c.param].number = c.value;
    EXPECT_EQ(RefusalReason(*s, args, E_INVALIDARG), c.reason) << c.setter;
  }
  // A query answers through pointers: no script line calls it.
  EXPECT_EQ(FindSetter("GetTextExtent"), nullptr);
}

TEST(SetterTable, RefusalsOfTheStampLayoutAndTheTimecodeRateSayWhy) {
  const SetterInfo* layout = FindSetter("SetDateLayout");
  ASSERT_NE(layout, nullptr);
  std::vector<ArgValue> one(1);
  one[0].number = 7;
  EXPECT_EQ(RefusalReason(*layout, one, E_INVALIDARG), "layout out of range 0..6");
  const SetterInfo* rate = FindSetter("SetTimecodeRate");
  ASSERT_NE(rate, nullptr);
  std::vector<ArgValue> two(2);
  // Both numbers are above 0, but 2000/1 exceeds 1000 frames a second: the pair is refused as a
  // rate, not one number for its own range.
  two[0].number = 2000;
  two[1].number = 1;
  EXPECT_EQ(RefusalReason(*rate, two, E_INVALIDARG),
            "a frame rate of 2000/1: numerator and denominator above 0, at most 1000 frames a second, or 0 0 for "
            "the input's rate");
  const SetterInfo* file = FindSetter("SetTextFile");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(MaxStringLength(*file, file->params[1]), 259u);
  EXPECT_EQ(MaxStringLength(*FindSetter("SetDateLayoutText"), FindSetter("SetDateLayoutText")->params[0]), 255u);
}

TEST(SetterTable, ParameterNamesAndKindsComeFromTheDeclaration) {
  const SetterInfo* hatch = FindSetter("SetTextHatch");
  ASSERT_NE(hatch, nullptr);
  EXPECT_EQ(hatch->Usage(), "SetTextHatch index hatchStyle foreRed foreGreen foreBlue backRed backGreen backBlue");
  EXPECT_EQ(hatch->params[1].kind, ArgKind::Int);
  // The kind follows the declared type: hatchStyle is an Int, while foreRed, a colour part, is a
  // Byte.
  EXPECT_EQ(hatch->params[2].kind, ArgKind::Byte);
  const SetterInfo* font = FindSetter("SetDateFont");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->params[0].kind, ArgKind::String);
  EXPECT_EQ(MaxStringLength(*font, font->params[0]), 259u);
  const SetterInfo* textFont = FindSetter("SetTextFont");
  // The limit belongs to setter and parameter together: 254 here, against 259 for the font of
  // SetDateFont.
  EXPECT_EQ(MaxStringLength(*textFont, textFont->params[1]), 254u);
  // Lookup is case-sensitive; only NearestSetter deals with near misses.
  EXPECT_EQ(FindSetter("settext"), nullptr);
}

TEST(SetterTable, WrongArgumentCountIsRefusedWithoutCalling) {
  NiceRecordingSettings rec;
  // The recorder would answer S_OK, so E_INVALIDARG must come from the argument count check ahead
  // of the method.
  EXPECT_EQ(FindSetter("SetTextPosition")->call(&rec, {}), E_INVALIDARG);
  EXPECT_TRUE(rec.calls.empty());
}

TEST(HResultNames, KnownAndUnknownCodes) {
  EXPECT_EQ(HResultName(E_INVALIDARG), "E_INVALIDARG");
  EXPECT_EQ(HResultName(E_POINTER), "E_POINTER");
  EXPECT_EQ(HResultName(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG");
  EXPECT_EQ(HResultName(static_cast<HRESULT>(0x80040227)), "VFW_E_WRONG_STATE");
  // A code without a name falls back to 0x and eight upper-case hex digits.
  EXPECT_EQ(HResultName(static_cast<HRESULT>(0x8badf00d)), "0x8BADF00D");
  EXPECT_EQ(HResultName(HRESULT_FROM_WIN32(ERROR_KEY_DELETED)), "HRESULT_FROM_WIN32(ERROR_KEY_DELETED)");
  EXPECT_EQ(HResultName(HRESULT_FROM_WIN32(ERROR_BADDB)), "HRESULT_FROM_WIN32(ERROR_BADDB)");
}

// Every code the headers define has its name, so no message shows a bare number.
TEST(HResultNames, EveryDefinedCodeIsNamed) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // Matches only this exact spacing and form of define; a code written differently is passed over,
  // not reported.
  const std::regex hresult(R"(#define ([A-Z_0-9]+) \(\(HRESULT\)0x([0-9A-Fa-f]+)L?\))");
  const std::regex win32(R"(#define (ERROR_[A-Z_0-9]+) ([0-9]+)L)");
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    // Only headers below an include directory count, and copies in a build tree are left out.
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".h" || path.find("/include/") == std::string::npos ||
        path.find("/build/") != std::string::npos)
      continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator m(text.begin(), text.end(), hresult), end; m != end; ++m, ++seen) {
      EXPECT_EQ(HResultName(static_cast<HRESULT>(std::stoul((*m)[2].str(), nullptr, 16))), (*m)[1].str()) << path;
    }
    for (std::sregex_iterator m(text.begin(), text.end(), win32), end; m != end; ++m) {
      const unsigned long code = std::stoul((*m)[2].str());
      // Wrapped, these equal codes that have names of their own: 87 is 0x57 and gives 0x80070057,
      // which is E_INVALIDARG.
      if (code == 0 || code == 5 || code == 14 || code == 87) continue;  // named E_ACCESSDENIED and so on
      EXPECT_EQ(HResultName(HRESULT_FROM_WIN32(code)), "HRESULT_FROM_WIN32(" + (*m)[1].str() + ")") << path;
      ++seen;
    }
  }
  // Without this floor the test would pass with nothing checked if the headers moved or the
  // patterns stopped matching.
  EXPECT_GT(seen, 80);
}

// The suggestion stops counting once a setter cannot beat the best so far; it must still
// pick what comparing every name in full picks (the first of equals).
TEST(SetterTable, NearestSetterIsTheFirstOfTheClosest) {
  // The fixed seed gives the same names on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> names = {"SetTxt", "settextcolour", "SetDateFomat", "", "x", "SetFrameOrientation",
                                    "SetImageTransparencyy", std::string(70, 'S')};
  for (int i = 0; i < 300; ++i) {
    std::string n;
    const size_t length = random() % 30;
    // Picks among the 21 letters of the literal, index 0 to 20, so the terminating null is never
    // drawn; letters common in setter names make close distances and ties likelier.
    for (size_t c = 0; c < length; ++c) n.push_back("SetTextImageDateFrame"[random() % 21]);
    names.push_back(n);
  }
  for (const std::string& name : names) {
    // The search starts at the first entry and moves on only for a strictly smaller distance, so
    // the earliest of equals stays.
    const SetterInfo* want = &OverlaySetters().front();
    for (const SetterInfo& s : OverlaySetters())
      if (EditDistance(name, s.name) < EditDistance(name, want->name)) want = &s;
    EXPECT_EQ(NearestSetter(name).name, want->name) << name;
  }
}

}  // namespace
}  // namespace qv::cli
