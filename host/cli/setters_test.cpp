/*
 * Checks the setter table against a recording implementation of the interface: each entry is
 * called with made-up arguments and the recorded call text is compared with the expected one.
 * Further tests cover parameter names, kinds and string limits, refusal of a wrong argument count,
 * and the naming of HRESULT codes.
 */
#include "host/cli/setters.h"

#include <gtest/gtest.h>

#include "host/cli/testing/recording_settings.h"

namespace qv::cli {
namespace {

using testing::NiceRecordingSettings;

TEST(SetterTable, ListsAll32InInterfaceOrderAndEachCallReachesItsMethod) {
  const auto& table = OverlaySetters();
  ASSERT_EQ(table.size(), 32u);
  for (size_t i = 0; i < table.size(); ++i) {
    const SetterInfo& s = table[i];
    // Slots count from 1, so the entry at index 0 has slot 1.
    EXPECT_EQ(s.slot, static_cast<int>(i) + 1) << s.name;
    std::vector<ArgValue> args;
    std::string expected = s.name + "(";
    for (size_t p = 0; p < s.params.size(); ++p) {
      ArgValue v;
      v.kind = s.params[p].kind;
      // Values differ by position, so swapped or dropped arguments change the recorded text. An
      // Int followed by a String is expected as `(1, "s1")`.
      v.number = static_cast<int64_t>(p + 1);
      v.text = "s" + std::to_string(p);
      args.push_back(v);
      expected += (p ? ", " : "") + (v.kind == ArgKind::String ? "\"" + v.text + "\"" : std::to_string(p + 1));
    }
    expected += ")";
    // A fresh recorder for each setter, so that `calls` must hold exactly one entry.
    NiceRecordingSettings rec;
    EXPECT_EQ(s.call(&rec, args), S_OK);
    EXPECT_EQ(rec.calls, std::vector<std::string>{expected});
    // Compares addresses: the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(FindSetter(s.name), &s);
  }
}

TEST(SetterTable, ParameterNamesAndKindsComeFromTheDeclaration) {
  const SetterInfo* hatch = FindSetter("SetTextHatch");
  ASSERT_NE(hatch, nullptr);
  EXPECT_EQ(hatch->Usage(), "SetTextHatch index hatchStyle foreRed foreGreen foreBlue backRed backGreen backBlue");
  EXPECT_EQ(hatch->params[1].kind, ArgKind::Int);
  EXPECT_EQ(hatch->params[2].kind, ArgKind::Byte);
  const SetterInfo* font = FindSetter("SetDateFont");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->params[0].kind, ArgKind::String);
  // String limits belong to the single setter: 259 bytes here, 254 for SetTextFont below.
  EXPECT_EQ(MaxStringLength(*font, font->params[0]), 259u);
  const SetterInfo* textFont = FindSetter("SetTextFont");
  EXPECT_EQ(MaxStringLength(*textFont, textFont->params[1]), 254u);
  EXPECT_EQ(FindSetter("settext"), nullptr);
}

TEST(SetterTable, WrongArgumentCountIsRefusedWithoutCalling) {
  NiceRecordingSettings rec;
  // The count is checked before the interface is touched, so the recorder stays empty.
  EXPECT_EQ(FindSetter("SetTextPosition")->call(&rec, {}), E_INVALIDARG);
  EXPECT_TRUE(rec.calls.empty());
}

TEST(HResultNames, KnownAndUnknownCodes) {
  EXPECT_EQ(HResultName(E_INVALIDARG), "E_INVALIDARG");
  EXPECT_EQ(HResultName(E_POINTER), "E_POINTER");
  EXPECT_EQ(HResultName(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG");
  // The literal doesn't fit a signed 32-bit HRESULT, so it needs the cast.
  EXPECT_EQ(HResultName(static_cast<HRESULT>(0x80040227)), "VFW_E_WRONG_STATE");
  // A code without a known name comes back as upper-case hex.
  EXPECT_EQ(HResultName(static_cast<HRESULT>(0x8badf00d)), "0x8BADF00D");
}

}  // namespace
}  // namespace qv::cli
