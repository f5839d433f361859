// Families, fonts and string formats: lookup, generic family, size and style
// refusals, argument checks, sessions.
#include <cmath>
#include <limits>

#include "text_test_util.h"

namespace {

// Checks the font family, font and string format calls by the status they return and by what they
// leave in the out pointer. Cases mostly sit in tables walked by one body: a parameterized suite
// for family names, local arrays for sizes and styles. Objects are built in order, the family
// first and then a font from it, and go back through the matching delete calls. The tests rely on
// a session that is already open; the session test closes that shared session and has to reopen it
// before it ends.
struct FamilyCase {
  const char16_t* name;
  GpStatus status;
  const char* resolved;  // fontconfig's family name when found
};

const char16_t kLoneSurrogateArial[] = {0xD800, u'A', u'r', u'i', u'a', u'l', 0};

class FamilyLookup : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyLookup, FindsOnlyRealFamiliesAndStrongAliases) {
  const FamilyCase& c = GetParam();
  // Starts as a junk non-null value, so the null check after a refusal proves that the call itself
  // cleared the out parameter.
  GpFontFamily* family = reinterpret_cast<GpFontFamily*>(0x1);
  ASSERT_EQ(GdipCreateFontFamilyFromName(c.name, nullptr, &family), c.status);
  // Refused rows must stop here: their c.resolved is null and there is no family whose name could
  // be compared.
  if (c.status != Ok) {
    EXPECT_EQ(family, nullptr);
    return;
  }
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->name, c.resolved);
  // The answer is cached per name: asking again gives the same.
  GpFontFamily* again = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(c.name, nullptr, &again), Ok);
  EXPECT_EQ(again->name, c.resolved);
  // Only the names are compared, not the pointers, so the test leaves open whether both calls
  // share one object. Each successful create is still matched by one delete.
  EXPECT_EQ(GdipDeleteFontFamily(again), Ok);
  EXPECT_EQ(GdipDeleteFontFamily(family), Ok);
}

// These results hold for one set of installed fonts and aliases. "Arial" is found through an alias
// while "Calibri" is refused, so installing a font or changing the configuration can move a row
// from one group to another.
INSTANTIATE_TEST_SUITE_P(
    Names, FamilyLookup,
    ::testing::Values(
        FamilyCase{u"Liberation Sans", Ok, "Liberation Sans"}, FamilyCase{u"liberation sans", Ok, "Liberation Sans"},
        FamilyCase{u"LIBERATION SERIF", Ok, "Liberation Serif"}, FamilyCase{u"DejaVu Sans", Ok, "DejaVu Sans"},
        FamilyCase{u"DejaVu Sans Light", Ok, "DejaVu Sans Light"},
        FamilyCase{u"Droid Sans Fallback", Ok, "Droid Sans Fallback"},
        // metric aliases bound strongly by the configuration
        FamilyCase{u"Arial", Ok, "Liberation Sans"}, FamilyCase{u"arial", Ok, "Liberation Sans"},
        FamilyCase{u"Times New Roman", Ok, "Liberation Serif"}, FamilyCase{u"Courier New", Ok, "Liberation Mono"},
        // not installed, alias of something not installed, weak or generic
        FamilyCase{u"NoSuchFamily Xyz", FontFamilyNotFound, nullptr},
        FamilyCase{u"Calibri", FontFamilyNotFound, nullptr}, FamilyCase{u"Tahoma", FontFamilyNotFound, nullptr},
        FamilyCase{u"Helvetica", FontFamilyNotFound, nullptr},
        FamilyCase{u"sans-serif", FontFamilyNotFound, nullptr}, FamilyCase{u"Sans", FontFamilyNotFound, nullptr},
        FamilyCase{u"", FontFamilyNotFound, nullptr},
        // one literal name, never a pattern or a list
        FamilyCase{u"Arial Black", FontFamilyNotFound, nullptr},
        FamilyCase{u"Nosuch,Arial", FontFamilyNotFound, nullptr},
        FamilyCase{u"Arial,Nosuch", FontFamilyNotFound, nullptr},
        FamilyCase{u"Arial:bold", FontFamilyNotFound, nullptr},
        FamilyCase{u"Liberation Sans:weight=200", FontFamilyNotFound, nullptr},
        FamilyCase{u"Liberation Sans-12", FontFamilyNotFound, nullptr},
        FamilyCase{kLoneSurrogateArial, FontFamilyNotFound, nullptr}));

TEST(GenericFamily, IsDejaVuSansAndDeletingItDoesNothing) {
  GpFontFamily* a = nullptr;
  GpFontFamily* b = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&a), Ok);
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&b), Ok);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->name, "DejaVu Sans");
  // b is the same pointer as a, so the fonts created from b below would be built on a freed object
  // if either of these deletes released it.
  EXPECT_EQ(GdipDeleteFontFamily(a), Ok);
  EXPECT_EQ(GdipDeleteFontFamily(a), Ok);
  // Still usable, in all four styles (the extra faces are installed).
  for (int style : {0, 1, 2, 3}) {
    GpFont* font = nullptr;
    // The values combine the bold bit 1 and the italic bit 2: 0 is regular and 3 is both.
    EXPECT_EQ(GdipCreateFont(b, 20, style, UnitPixel, &font), Ok) << style;
    EXPECT_EQ(GdipDeleteFont(font), Ok);
  }
}

struct SizeCase {
  float size;
  GpStatus status;
};

TEST(CreateFont, RefusesSizesThatCannotBeDrawn) {
  const float inf = std::numeric_limits<float>::infinity();
  // The upper limit is tested from both sides. Floats just above 16384 are 1/512 apart, so
  // 16384.01f stays above the limit instead of rounding down to it. NaN needs its own row because
  // it compares false with everything: a test such as size <= 0 || size > 16384 would let it
  // through.
  const SizeCase cases[] = {
      {std::nanf(""), InvalidParameter}, {inf, InvalidParameter}, {-inf, InvalidParameter},
      {0.0f, InvalidParameter},          {-0.0f, InvalidParameter}, {-1.0f, InvalidParameter},
      {16384.01f, InvalidParameter},     {65536.0f, InvalidParameter}, {std::numeric_limits<float>::max(), InvalidParameter},
      {0.5f, Ok},                        {1.0f, Ok},                {20.0f, Ok},
      {16384.0f, Ok},
  };
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Liberation Sans", nullptr, &family), Ok);
  for (const SizeCase& c : cases) {
    // Reset to junk in each round, so neither an earlier row nor the initial value can satisfy the
    // null check.
    GpFont* font = reinterpret_cast<GpFont*>(0x1);
    EXPECT_EQ(GdipCreateFont(family, c.size, FontStyleRegular, UnitPixel, &font), c.status) << c.size;
    if (c.status == Ok) {
      // Exact equality is meant: a size in pixels is stored as given, fractions such as 0.5
      // included.
      EXPECT_EQ(font->emSize, c.size);
      GdipDeleteFont(font);
    } else {
      EXPECT_EQ(font, nullptr);
    }
  }
  GdipDeleteFontFamily(family);
}

struct StyleCase {
  const char16_t* family;
  int style;
  GpStatus status;
};

TEST(CreateFont, NeedsARealFaceForBoldAndItalic) {
  // The style bits are bold 1, italic 2, underline 4 and strikeout 8, so valid values run from 0
  // to 15. 16 is the first bit outside that range, and -1 sets every bit.
  const StyleCase cases[] = {
      {u"Liberation Sans", FontStyleRegular, Ok},
      {u"Liberation Sans", FontStyleBold, Ok},
      {u"Liberation Sans", FontStyleItalic, Ok},
      {u"Liberation Sans", FontStyleBoldItalic | FontStyleUnderline | FontStyleStrikeout, Ok},
      {u"DejaVu Sans", FontStyleBoldItalic, Ok},  // oblique faces count as italic
      // the pinned fonts leave DejaVu Serif without italics, DejaVu Sans Mono too
      {u"DejaVu Serif", FontStyleBold, Ok},
      {u"DejaVu Serif", FontStyleItalic, FontStyleNotFound},
      {u"DejaVu Serif", FontStyleBoldItalic, FontStyleNotFound},
      {u"DejaVu Sans Mono", FontStyleItalic | FontStyleUnderline, FontStyleNotFound},
      {u"DejaVu Sans Light", FontStyleBold, FontStyleNotFound},
      {u"Droid Sans Fallback", FontStyleBold, FontStyleNotFound},
      // decorations need no face
      {u"Droid Sans Fallback", FontStyleUnderline | FontStyleStrikeout, Ok},
      // bits that are no style at all
      {u"Liberation Sans", 16, InvalidParameter},
      {u"Liberation Sans", -1, InvalidParameter},
  };
  for (const StyleCase& c : cases) {
    GpFontFamily* family = nullptr;
    ASSERT_EQ(GdipCreateFontFamilyFromName(c.family, nullptr, &family), Ok);
    GpFont* font = nullptr;
    EXPECT_EQ(GdipCreateFont(family, 20, c.style, UnitPixel, &font), c.status)
        << family->name << " style " << c.style;
    // Ties the pointer to the status in both directions: success must yield a font, and a refusal
    // must not.
    EXPECT_EQ(font != nullptr, c.status == Ok);
    if (font) GdipDeleteFont(font);
    GdipDeleteFontFamily(family);
  }
}

TEST(CreateFont, TakesPixelOrWorldUnitsOnly) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
  for (Unit unit : {UnitPixel, UnitWorld}) {
    GpFont* font = nullptr;
    EXPECT_EQ(GdipCreateFont(family, 20, 0, unit, &font), Ok);
    GdipDeleteFont(font);
  }
  // 0 and 2 are left out because they are UnitWorld and UnitPixel, accepted above. 7 and -1 lie
  // outside the enumeration, hence the cast from int.
  for (int unit : {1, 3, 4, 5, 6, 7, -1}) {
    GpFont* font = nullptr;
    EXPECT_EQ(GdipCreateFont(family, 20, 0, static_cast<Unit>(unit), &font), InvalidParameter) << unit;
    EXPECT_EQ(font, nullptr);
  }
}

TEST(StringFormat, DefaultLayoutOnly) {
  GpStringFormat* format = nullptr;
  ASSERT_EQ(GdipCreateStringFormat(0, 0, &format), Ok);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(GdipDeleteStringFormat(format), Ok);
  // The variable still holds the deleted format. Junk replaces it so that the null check below
  // shows what the refused call wrote.
  format = reinterpret_cast<GpStringFormat*>(0x1);
  EXPECT_EQ(GdipCreateStringFormat(0x1000, 0, &format), NotImplemented);  // no-wrap is not built
  EXPECT_EQ(format, nullptr);
}

TEST(TextArguments, NullsAreRefusedNeverFollowed) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
  GpFontFamily* outFamily = nullptr;
  GpFont* font = nullptr;
  GpStringFormat* format = nullptr;
  EXPECT_EQ(GdipCreateFontFamilyFromName(nullptr, nullptr, &outFamily), InvalidParameter);
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, nullptr), InvalidParameter);
  // The cast only supplies a non-null collection pointer. The object behind it is a family, so the
  // call has to refuse it without reading it as a collection.
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"Arial", reinterpret_cast<GpFontCollection*>(family), &outFamily),
            InvalidParameter);
  EXPECT_EQ(GdipGetGenericFontFamilySansSerif(nullptr), InvalidParameter);
  EXPECT_EQ(GdipDeleteFontFamily(nullptr), InvalidParameter);
  EXPECT_EQ(GdipCreateFont(nullptr, 20, 0, UnitPixel, &font), InvalidParameter);
  EXPECT_EQ(GdipCreateFont(family, 20, 0, UnitPixel, nullptr), InvalidParameter);
  EXPECT_EQ(GdipDeleteFont(nullptr), InvalidParameter);
  EXPECT_EQ(GdipCreateStringFormat(0, 0, nullptr), InvalidParameter);
  EXPECT_EQ(GdipDeleteStringFormat(nullptr), InvalidParameter);
  EXPECT_EQ(outFamily, nullptr);
  EXPECT_EQ(font, nullptr);
  EXPECT_EQ(format, nullptr);
}

TEST(TextSession, CallsOutsideAnySessionAreRefused) {
  GpFontFamily* generic = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&generic), Ok);
  GpFont* font = nullptr;
  // Created while the session is open, because the refused delete below needs a real font.
  ASSERT_EQ(GdipCreateFont(generic, 20, 0, UnitPixel, &font), Ok);

  // Until the session is reopened only EXPECT checks are used. A failing ASSERT would return from
  // the test and leave the session closed for the tests that run later.
  textest::CloseEnvironmentSession();
  GpFontFamily* family = nullptr;
  GpFont* other = nullptr;
  GpStringFormat* format = nullptr;
  GpPath* path = nullptr;
  GpPen* pen = nullptr;
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &family), GdiplusNotInitialized);
  EXPECT_EQ(GdipGetGenericFontFamilySansSerif(&family), GdiplusNotInitialized);
  EXPECT_EQ(GdipCreateFont(generic, 20, 0, UnitPixel, &other), GdiplusNotInitialized);
  // A refused delete must leave the font intact, since the same pointer is deleted with Ok after
  // reopening.
  EXPECT_EQ(GdipDeleteFont(font), GdiplusNotInitialized);
  EXPECT_EQ(GdipCreateStringFormat(0, 0, &format), GdiplusNotInitialized);
  EXPECT_EQ(GdipCreatePath(FillModeAlternate, &path), GdiplusNotInitialized);
  EXPECT_EQ(GdipCreatePen1(0xFF000000u, 1, UnitWorld, &pen), GdiplusNotInitialized);
  EXPECT_EQ(family, nullptr);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(format, nullptr);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(pen, nullptr);

  textest::ReopenEnvironmentSession();
  EXPECT_EQ(GdipDeleteFont(font), Ok);
}

TEST(Utf16, ConvertsPairsAndReplacesLoneSurrogates) {
  using gp::text::Utf16ToUtf8;
  // 0xD83D and 0xDE00 form one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
  // four bytes in UTF-8.
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  // The literal is split before "b" because a hex escape swallows every hex digit after it, and b
  // is one.
  EXPECT_EQ(Utf16ToUtf8(pair, -1), "a\xF0\x9F\x98\x80" "b");
  // Covers both kinds of lone surrogate: a low one with no high one before it, and a high one at
  // the end of the text. Each becomes U+FFFD, the bytes EF BF BD.
  const char16_t lone[] = {0xDC00, u'x', 0xD800, 0};
  EXPECT_EQ(Utf16ToUtf8(lone, -1), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  const char16_t cut[] = {u'x', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(Utf16ToUtf8(cut, 2), "x\xEF\xBF\xBD");  // the length splits the pair
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9\u4e2d", -1), "\xC3\xA9\xE4\xB8\xAD");
  const char16_t zero[] = {u'a', 0, u'b', 0};
  // A length is only an upper bound: 3 would take in the b, but the conversion stops at the zero
  // before it.
  EXPECT_EQ(Utf16ToUtf8(zero, 3), "a");
}

}  // namespace
