/*
 * Turns GUIDs into braced upper-case text and back, through both the narrow Qv functions and the
 * wide COM ones, and checks that refused input leaves the output alone. The tests preset results
 * with a sentinel, so an untouched output can be told from a written one. The last test calls a
 * function with C linkage and compares the line it formats.
 */
#include <gtest/gtest.h>

#include <string>

#include "win32/guid.h"
#include "win32/text.h"

namespace {

constexpr GUID kFilter = {0x7E8ED8B4, 0x16A3, 0x430D, {0x82, 0x70, 0xC8, 0x71, 0xAB, 0x63, 0xB4, 0xB0}};
constexpr GUID kAllOnes = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr GUID kSentinel = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Widens char by char without decoding, so it is right only for ASCII text, which is what the
// callers here pass.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Guid, FormatsBracedUpperCaseAndParsesBack) {
  const struct {
    GUID guid;
    const char* text;
  } cases[] = {
      {kFilter, "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}"},
      {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      {kAllOnes, "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char narrow[QV_GUID_STRING_CHARS];
    // 2 braces, 32 digits and 4 dashes make 38 characters; the terminator makes 39.
    ASSERT_EQ(QvGuidToStringA(c.guid, narrow, sizeof narrow), 39);
    EXPECT_STREQ(narrow, c.text);
    WCHAR wide[QV_GUID_STRING_CHARS];
    ASSERT_EQ(StringFromGUID2(c.guid, wide, QV_GUID_STRING_CHARS), 39);
    EXPECT_EQ(std::u16string(wide), Wide(c.text));

    // Starting from the sentinel catches a parser that reports S_OK without writing, even for
    // GUID_NULL, where a zeroed variable would hide it.
    GUID back = kSentinel;
    ASSERT_EQ(QvGuidFromStringA(c.text, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, c.guid));
    back = kSentinel;
    ASSERT_EQ(CLSIDFromString(wide, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, c.guid));
  }
}

TEST(Guid, AcceptsLowerCaseDigits) {
  GUID g;
  ASSERT_EQ(QvGuidFromStringA("{7e8ed8b4-16a3-430d-8270-c871ab63b4b0}", &g), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, kFilter));
}

TEST(Guid, RefusesMalformedStringsAndLeavesTheResult) {
  const char* bad[] = {
      "",
      "{",
      "7E8ED8B4-16A3-430D-8270-C871AB63B4B0",     // no braces
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0",    // no closing brace
      "7E8ED8B4-16A3-430D-8270-C871AB63B4B0}",    // no opening brace
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}x",  // trailing text
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0} ",
      " {7E8ED8B4-16A3-430D-8270-C871AB63B4B0}",
      "{7E8ED8B416A3-430D-8270-C871AB63B4B0-}",   // dash moved
      "{7E8ED8B4-16A3-430D-8270C871AB63B4B0}",    // dash missing
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B}",    // a digit short
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B00}",  // a digit too many
      "{7E8ED8G4-16A3-430D-8270-C871AB63B4B0}",   // not hex
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B }",
      "{0x8ED8B4-16A3-430D-8270-C871AB63B4B0}",
      "(7E8ED8B4-16A3-430D-8270-C871AB63B4B0)",
      "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}}",
      "{-7E8ED8B4-16A3-430D-8270-C871AB63B4B}",
  };
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    // Set once per string, so the comparison at the end of the round covers all three parsers.
    // IIDFromString reports E_INVALIDARG for the same text that gives CO_E_CLASSSTRING elsewhere.
    GUID g = kSentinel;
    EXPECT_EQ(QvGuidFromStringA(s, &g), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(Wide(s).c_str(), &g), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(Wide(s).c_str(), &g), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(g, kSentinel));
  }
  // A terminator inside the string ends it there.
  const WCHAR cut[] = u"{7E8ED8B4-16A3\0-430D-8270-C871AB63B4B0}";
  GUID g = kSentinel;
  EXPECT_EQ(CLSIDFromString(cut, &g), CO_E_CLASSSTRING);
  // A character beyond Latin-1 whose low byte is a hex digit.
  std::u16string wide = Wide("{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}");
  // Cut to one byte, 0x0137 becomes 0x37, the '7' that stood here, so a parser that narrows before
  // it checks would accept the string.
  wide[1] = char16_t(0x0137);
  EXPECT_EQ(CLSIDFromString(wide.c_str(), &g), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsEqualGUID(g, kSentinel));
}

TEST(Guid, NullArgumentsAndShortBuffers) {
  GUID g;
  EXPECT_EQ(QvGuidFromStringA(nullptr, &g), E_INVALIDARG);
  EXPECT_EQ(QvGuidFromStringA("{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}", nullptr), E_POINTER);
  EXPECT_EQ(CLSIDFromString(nullptr, &g), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(u"{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}", nullptr), E_POINTER);

  WCHAR wide[QV_GUID_STRING_CHARS] = {u'x'};
  // 38 has room for the text but not for its terminator: the call returns 0 and writes no partial
  // text over the marker.
  EXPECT_EQ(StringFromGUID2(kFilter, wide, 38), 0);
  EXPECT_EQ(wide[0], u'x');
  EXPECT_EQ(StringFromGUID2(kFilter, nullptr, 39), 0);
  char narrow[QV_GUID_STRING_CHARS] = {'x'};
  EXPECT_EQ(QvGuidToStringA(kFilter, narrow, 38), 0);
  EXPECT_EQ(narrow[0], 'x');
}

}  // namespace

// Takes no buffer size, so the caller must bring enough room.
extern "C" int QvCHostFormat(char* out);

TEST(CHost, CallsEverythingWithCTypes) {
  char out[QV_WSPRINTF_MAX];
  // Fatal on failure, because `out` is not initialised and must not be compared unless the call
  // filled it.
  ASSERT_GT(QvCHostFormat(out), 0);
  EXPECT_STREQ(out, "09.03.2007 05:07 {00000001-0000-0000-C000-000000000046} 5");
}
