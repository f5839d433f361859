/*
 * Checks the overlay settings record and the store around it down to single bytes. The comparisons
 * start from a zeroed, reset or noise-filled record, build the expected record by direct field
 * writes or copies, run the real call and compare every byte, so a stray write shows wherever it
 * lands. One table of setter calls drives both the record and the store, and further tables hold
 * the calls that must be refused without changing anything. The field table pins the declared
 * layout and also turns a differing offset into a readable field name.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "settings/overlay_settings.h"

namespace {

using Record = std::unique_ptr<OverlaySettings>;

// Every field in its declared order, with the element type and count it must have.
struct Field {
  // The member's own name, used in traces and in the byte differences.
  const char* name;
  size_t offset;
  // Bytes of the whole member, all items included, so offset + size is the first byte after it.
  size_t size;
  // False when the element type or the element count differs from what the table states; the
  // layout test reports it by name.
  bool typeMatches;
};
// All array extents are stripped before the type is compared, so a two-dimensional string field
// counts as plain char. For m_textString that means char with a count of 60 * 1024 = 61440, and
// the size check then catches a changed length.
#define QV_FIELD(f, T, count)                                                                              \
  Field {                                                                                                  \
    #f, offsetof(OverlaySettings, f), sizeof(OverlaySettings::f),                                          \
        std::is_same_v<std::remove_all_extents_t<decltype(OverlaySettings::f)>, T> &&                      \
            sizeof(OverlaySettings::f) == sizeof(T) * (count)                                              \
  }
// Short name for the table below. The literal indexes 59 and 60 in the tests rely on it being 60.
constexpr int N = kMaxOverlayItems;
// The rows must stand in declared order, as the layout test walks them once with a rising end
// offset. A new field needs a row at its own place, or Describe reports its bytes as padding.
const Field kFields[] = {
    QV_FIELD(m_frameAdjustA, int32_t, 1),         QV_FIELD(m_frameAdjustB, int32_t, 1),
    QV_FIELD(m_frameNegative, uint8_t, 1),        QV_FIELD(m_frameAdjustTripleA, int32_t, 3),
    QV_FIELD(m_frameAdjustC, int32_t, 1),         QV_FIELD(m_frameOrientation, int32_t, 1),
    QV_FIELD(m_frameAdjustTripleB, int32_t, 3),   QV_FIELD(m_imageStretch, int32_t, N),
    QV_FIELD(m_imageBitmap, GpBitmap*, N),        QV_FIELD(m_textOption, int32_t, 1),
    QV_FIELD(m_textHatchStyle, int32_t, N),       QV_FIELD(m_textHatchForeR, uint8_t, N),
    QV_FIELD(m_textHatchForeG, uint8_t, N),       QV_FIELD(m_textHatchForeB, uint8_t, N),
    QV_FIELD(m_textHatchBackR, uint8_t, N),       QV_FIELD(m_textHatchBackG, uint8_t, N),
    QV_FIELD(m_textHatchBackB, uint8_t, N),       QV_FIELD(m_textTextureFile, char, N * 260),
    QV_FIELD(m_textEffect, int32_t, N),           QV_FIELD(m_textFontStyle, int32_t, N),
    QV_FIELD(m_dateFontStyle, int32_t, 1),        QV_FIELD(m_textX, int32_t, N),
    QV_FIELD(m_textY, int32_t, N),                QV_FIELD(m_dateX, int32_t, 1),
    QV_FIELD(m_dateY, int32_t, 1),                QV_FIELD(m_imageX, int32_t, N),
    QV_FIELD(m_imageY, int32_t, N),               QV_FIELD(m_dateFontSize, int32_t, 1),
    QV_FIELD(m_dateFormat, int32_t, 1),           QV_FIELD(m_dateColorR, uint8_t, 1),
    QV_FIELD(m_dateColorG, uint8_t, 1),           QV_FIELD(m_dateColorB, uint8_t, 1),
    QV_FIELD(m_textFillR, uint8_t, N),            QV_FIELD(m_textFillG, uint8_t, N),
    QV_FIELD(m_textFillB, uint8_t, N),            QV_FIELD(m_textOutlineR, uint8_t, N),
    QV_FIELD(m_textOutlineG, uint8_t, N),         QV_FIELD(m_textOutlineB, uint8_t, N),
    QV_FIELD(m_textAlpha, int32_t, N),            QV_FIELD(m_textFontName, char, N * 255),
    QV_FIELD(m_imageFile, char, N * 260),         QV_FIELD(m_textFontSize, int32_t, N),
    QV_FIELD(m_dateFontName, char, 260),          QV_FIELD(m_imageVisible, uint8_t, N),
    QV_FIELD(m_dateVisible, uint8_t, 1),          QV_FIELD(m_textColorR, uint8_t, N),
    QV_FIELD(m_textColorG, uint8_t, N),           QV_FIELD(m_textColorB, uint8_t, N),
    QV_FIELD(m_imageKeyR, uint8_t, N),            QV_FIELD(m_imageKeyG, uint8_t, N),
    QV_FIELD(m_imageKeyB, uint8_t, N),            QV_FIELD(m_imageOption, uint8_t, N),
    QV_FIELD(m_imageAlpha, uint8_t, N),           QV_FIELD(m_textVisible, uint8_t, N),
    QV_FIELD(m_textString, char, N * 1024),
    // IOverlaySettings2's part, after everything above.
    QV_FIELD(m_imageKeySimilarity, int32_t, N),   QV_FIELD(m_imageKeyBlend, int32_t, N),
    QV_FIELD(m_imageOwnAlpha, uint8_t, N),        QV_FIELD(m_imageKeepLastGood, uint8_t, N),
    QV_FIELD(m_textAnchor, int32_t, N),
    QV_FIELD(m_textAlignment, int32_t, N),        QV_FIELD(m_textBoxR, uint8_t, N),
    QV_FIELD(m_textBoxG, uint8_t, N),             QV_FIELD(m_textBoxB, uint8_t, N),
    QV_FIELD(m_textBoxOpacity, uint8_t, N),       QV_FIELD(m_textBoxPadding, int32_t, N),
    QV_FIELD(m_textBoxRadius, int32_t, N),        QV_FIELD(m_textShadowDx, int32_t, N),
    QV_FIELD(m_textShadowDy, int32_t, N),         QV_FIELD(m_textShadowR, uint8_t, N),
    QV_FIELD(m_textShadowG, uint8_t, N),          QV_FIELD(m_textShadowB, uint8_t, N),
    QV_FIELD(m_textShadowOpacity, uint8_t, N),    QV_FIELD(m_textShadowBlur, int32_t, N),
    QV_FIELD(m_dateLayout, int32_t, 1),           QV_FIELD(m_dateLayoutText, char, 256),
    QV_FIELD(m_timecodeRateNum, int32_t, 1),      QV_FIELD(m_timecodeRateDen, int32_t, 1),
    QV_FIELD(m_textFile, char, N * 260),
};
#undef QV_FIELD

// Turns a byte offset in the record into the field it falls in, with the item index when the field
// holds one entry per item.
std::string Describe(size_t offset) {
  for (const Field& f : kFields) {
    if (offset >= f.offset && offset < f.offset + f.size) {
      // A field counts as per-item when its size divides evenly by 60. m_textX has 240 bytes, so 4
      // per item; m_dateFontName has 260, which leaves 20 over, so it is described by its plain
      // byte offset.
      const size_t perItem = f.size % N == 0 && f.size >= size_t{N} ? f.size / N : 0;
      if (perItem != 0 && f.size != 3 * sizeof(int32_t)) {
        // Byte 30 of m_textX is reported as item 7, byte 2, since 30 / 4 = 7 with 2 left.
        return std::string(f.name) + "[" + std::to_string((offset - f.offset) / perItem) + "] byte " +
               std::to_string((offset - f.offset) % perItem);
      }
      return std::string(f.name) + " byte " + std::to_string(offset - f.offset);
    }
  }
  // No row covers the offset, so it lies in a gap between fields or after the last one.
  return "padding at " + std::to_string(offset);
}

// Names every byte that differs (up to a few), so a stray write says where it went.
::testing::AssertionResult SameBytes(const OverlaySettings& expected, const OverlaySettings& actual) {
  // The language allows any object to be read as unsigned char, and this view takes in padding as
  // well as fields. Two records can therefore only compare equal if their padding was also given
  // the same bytes, which is why the helpers below fill and copy records whole.
  const auto* e = reinterpret_cast<const unsigned char*>(&expected);
  const auto* a = reinterpret_cast<const unsigned char*>(&actual);
  std::string diffs;
  int count = 0;
  for (size_t i = 0; i < sizeof(OverlaySettings); ++i) {
    if (e[i] != a[i]) {
      // Only the first 8 differences are spelled out while the count goes on, so a wholly
      // different record still gives a short message.
      if (count < 8) diffs += "\n  " + Describe(i) + ": expected " + std::to_string(e[i]) + ", got " + std::to_string(a[i]);
      ++count;
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " bytes differ:" << diffs;
}

// The record goes on the heap because it is large: m_textString alone takes 61440 bytes. Clearing
// it with memset gives the padding a known value too, which value initialisation of the fields
// need not do.
Record ZeroRecord() {
  Record r(new OverlaySettings);
  memset(r.get(), 0, sizeof *r);
  return r;
}

// Zeroes first because ResetSettings leaves some fields as they were. The store's constructor
// takes the same two steps, so this is also what a new store holds.
Record ResetRecord() {
  Record r = ZeroRecord();
  ResetSettings(*r);
  return r;
}

// Every byte arbitrary, so a setter that writes a value equal to the old one, or
// writes a neighbour, still shows.
Record NoiseRecord(unsigned seed) {
  Record r(new OverlaySettings);
  // The standard fixes the sequence of mt19937 for a given seed, so a failing run can be repeated
  // with the same bytes.
  std::mt19937 rng(seed);
  auto* bytes = reinterpret_cast<unsigned char*>(r.get());
  // Each draw gives its low 8 bits. The image slots are filled as well and then hold meaningless
  // pointers, so a noise record must not go to code that follows them.
  for (size_t i = 0; i < sizeof *r; ++i) bytes[i] = static_cast<unsigned char>(rng());
  return r;
}

// Copies with memcpy because an assignment need not carry the padding over, and SameBytes would
// then see a difference no setter made.
Record Copy(const OverlaySettings& s) {
  Record r(new OverlaySettings);
  memcpy(r.get(), &s, sizeof s);
  return r;
}

// Taking the array by reference lets M be the field's real capacity, so the expected value cannot
// outgrow it.
template <size_t M>
void Put(char (&field)[M], const std::string& text) {
  // The terminator needs a place too: 1023 characters fit in a field of 1024, and 1024 do not. A
  // failed ASSERT only returns from this function, so the caller goes on with the field unchanged.
  ASSERT_LT(text.size(), M);
  // Copies the text and its terminator and nothing more. Bytes after it keep their old content, so
  // a setter compared with this must also leave the tail alone.
  memcpy(field, text.c_str(), text.size() + 1);
}

// Walks the table with the end of the previous field in hand, so a moved, resized or retyped field
// is caught under its own name.
TEST(OverlaySettingsLayout, FieldsInDeclaredOrderWithTheirTypes) {
  size_t end = 0;
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(f.typeMatches);
    // A gap is allowed, since alignment may need one, but an overlap or a swap is not. If a
    // one-byte field ends at 9, an int32_t that follows at 12 passes and one at 8 fails.
    EXPECT_GE(f.offset, end);
    end = f.offset + f.size;
  }
  // The last field must end inside the record; padding may follow it.
  EXPECT_LE(end, sizeof(OverlaySettings));
  // Pins the item count, on which the refusal tests depend for their last valid index 59 and first
  // invalid index 60.
  EXPECT_EQ(kMaxOverlayItems, 60);
}

// ---- the setters of both interfaces ----

struct SetterCase {
  // The call as written in the table; it gives the test its name and marks failures.
  const char* call;
  // Runs the call on a bare record, with no lock and no store involved.
  std::function<HRESULT(OverlaySettings&)> onRecord;
  // Runs the same call through the store, where it must give the same result and the same bytes.
  std::function<HRESULT(COverlaySettingsStore&)> onStore;
  std::function<void(OverlaySettings&)> expect;  // the fields that must change, written directly
};
// Expands to the first three members of a SetterCase, so one spelling of the call serves as its
// text, its record form and its store form. The lambdas capture nothing, so a call may only name
// constants and objects with static storage, such as kLongText.
#define QV_CALL(c) #c, [](OverlaySettings& t) { return t.c; }, [](COverlaySettingsStore& t) { return t.c; }

// The longest text that fits: 1023 characters and a terminator fill the 1024 bytes of an item.
const std::string kLongText(1023, 'x');
// Item font names have 255 bytes, so 254 characters is the longest. The date font has 260 and is
// tested with kLongPath instead.
const std::string kLongFont(254, 'f');
// The longest string for a field of 260 bytes.
const std::string kLongPath(259, 'p');

// Each row pairs a call with the only fields it may change. Arguments within a call mostly differ
// from one another, so two swapped parameters show as wrong bytes. Several rows set the same field
// of the same item; the snapshot test plays the rows in order, and there the last one wins. Rows
// that sit on a limit, such as 1000 for the key tolerance, have their counterpart just outside it
// among the refusals.
const SetterCase kSetterCases[] = {
    {QV_CALL(SetTextPosition(7, -5, 1234)), [](OverlaySettings& s) { s.m_textX[7] = -5; s.m_textY[7] = 1234; }},
    {QV_CALL(SetTextVisible(0, 2)), [](OverlaySettings& s) { s.m_textVisible[0] = 2; }},
    {QV_CALL(SetText(59, "Hello, frame")), [](OverlaySettings& s) { Put(s.m_textString[59], "Hello, frame"); }},
    {QV_CALL(SetText(7, kLongText.c_str())), [](OverlaySettings& s) { Put(s.m_textString[7], kLongText); }},
    {QV_CALL(SetText(7, "")), [](OverlaySettings& s) { s.m_textString[7][0] = 0; }},
    {QV_CALL(SetTextFont(7, "DejaVu Sans", 33)),
     [](OverlaySettings& s) { Put(s.m_textFontName[7], "DejaVu Sans"); s.m_textFontSize[7] = 33; }},
    {QV_CALL(SetTextFont(7, kLongFont.c_str(), -1)),
     [](OverlaySettings& s) { Put(s.m_textFontName[7], kLongFont); s.m_textFontSize[7] = -1; }},
    {QV_CALL(SetTextOption(-77)), [](OverlaySettings& s) { s.m_textOption = -77; }},
    {QV_CALL(SetTextColor(7, 1, 2, 3)),
     [](OverlaySettings& s) { s.m_textColorR[7] = 1; s.m_textColorG[7] = 2; s.m_textColorB[7] = 3; }},
    {QV_CALL(SetTextFillColor(7, 4, 5, 6)),
     [](OverlaySettings& s) { s.m_textFillR[7] = 4; s.m_textFillG[7] = 5; s.m_textFillB[7] = 6; }},
    {QV_CALL(SetTextOutlineColor(7, 7, 8, 9)),
     [](OverlaySettings& s) { s.m_textOutlineR[7] = 7; s.m_textOutlineG[7] = 8; s.m_textOutlineB[7] = 9; }},
    {QV_CALL(SetTextTextureFile(7, "tiles/brick.png")),
     [](OverlaySettings& s) { Put(s.m_textTextureFile[7], "tiles/brick.png"); }},
    {QV_CALL(SetTextTextureFile(7, kLongPath.c_str())), [](OverlaySettings& s) { Put(s.m_textTextureFile[7], kLongPath); }},
    {QV_CALL(SetTextHatch(7, 52, 10, 11, 12, 13, 14, 15)),
     [](OverlaySettings& s) {
       // Seven different values for seven fields, so a swap of foreground and background or of two
       // channels cannot pass.
       s.m_textHatchStyle[7] = 52;
       s.m_textHatchForeR[7] = 10;
       s.m_textHatchForeG[7] = 11;
       s.m_textHatchForeB[7] = 12;
       s.m_textHatchBackR[7] = 13;
       s.m_textHatchBackG[7] = 14;
       s.m_textHatchBackB[7] = 15;
     }},
    {QV_CALL(SetTextEffect(7, 9)), [](OverlaySettings& s) { s.m_textEffect[7] = 9; }},
    {QV_CALL(SetTextFontStyle(7, 15)), [](OverlaySettings& s) { s.m_textFontStyle[7] = 15; }},
    {QV_CALL(SetImagePosition(7, INT_MIN, INT_MAX)),
     [](OverlaySettings& s) { s.m_imageX[7] = INT_MIN; s.m_imageY[7] = INT_MAX; }},
    {QV_CALL(SetImageVisible(59, 1)), [](OverlaySettings& s) { s.m_imageVisible[59] = 1; }},
    {QV_CALL(SetImageFile(7, "logo.png")), [](OverlaySettings& s) { Put(s.m_imageFile[7], "logo.png"); }},
    {QV_CALL(SetImageFile(7, kLongPath.c_str())), [](OverlaySettings& s) { Put(s.m_imageFile[7], kLongPath); }},
    {QV_CALL(SetImageTransparency(7, 16, 17, 18, 128)),
     [](OverlaySettings& s) {
       // The fourth value goes to the alpha field and not to the key colour, hence a value far
       // from the other three.
       s.m_imageKeyR[7] = 16;
       s.m_imageKeyG[7] = 17;
       s.m_imageKeyB[7] = 18;
       s.m_imageAlpha[7] = 128;
     }},
    {QV_CALL(SetImageOption(7, 200)), [](OverlaySettings& s) { s.m_imageOption[7] = 200; }},
    {QV_CALL(SetImageStretch(7, 255)), [](OverlaySettings& s) { s.m_imageStretch[7] = 255; }},
    {QV_CALL(SetTextAlpha(7, 300)), [](OverlaySettings& s) { s.m_textAlpha[7] = 300; }},
    {QV_CALL(SetTextAlpha(7, -1)), [](OverlaySettings& s) { s.m_textAlpha[7] = -1; }},
    {QV_CALL(SetFrameAdjustA(5)), [](OverlaySettings& s) { s.m_frameAdjustA = 5; }},
    {QV_CALL(SetFrameAdjustB(-9)), [](OverlaySettings& s) { s.m_frameAdjustB = -9; }},
    {QV_CALL(SetFrameNegative(2)), [](OverlaySettings& s) { s.m_frameNegative = 2; }},
    {QV_CALL(SetFrameAdjustTripleA(5, 6, -1)),
     [](OverlaySettings& s) {
       // The triple is stored in argument order, and -1, the value a reset gives, is accepted like
       // any other.
       s.m_frameAdjustTripleA[0] = 5;
       s.m_frameAdjustTripleA[1] = 6;
       s.m_frameAdjustTripleA[2] = -1;
     }},
    {QV_CALL(SetFrameAdjustC(0)), [](OverlaySettings& s) { s.m_frameAdjustC = 0; }},
    {QV_CALL(SetFrameAdjustTripleB(1, 2, 3)),
     [](OverlaySettings& s) {
       s.m_frameAdjustTripleB[0] = 1;
       s.m_frameAdjustTripleB[1] = 2;
       s.m_frameAdjustTripleB[2] = 3;
     }},
    {QV_CALL(SetDateVisible(0)), [](OverlaySettings& s) { s.m_dateVisible = 0; }},
    {QV_CALL(SetDateFontStyle(3)), [](OverlaySettings& s) { s.m_dateFontStyle = 3; }},
    {QV_CALL(SetDateFont("Arial", 30)), [](OverlaySettings& s) { Put(s.m_dateFontName, "Arial"); s.m_dateFontSize = 30; }},
    {QV_CALL(SetDateFont(kLongPath.c_str(), 0)),
     [](OverlaySettings& s) { Put(s.m_dateFontName, kLongPath); s.m_dateFontSize = 0; }},
    {QV_CALL(SetDateColor(0, 128, 255)),
     [](OverlaySettings& s) { s.m_dateColorR = 0; s.m_dateColorG = 128; s.m_dateColorB = 255; }},
    {QV_CALL(SetDatePosition(-3, 4)), [](OverlaySettings& s) { s.m_dateX = -3; s.m_dateY = 4; }},
    {QV_CALL(SetDateFormat(1000)), [](OverlaySettings& s) { s.m_dateFormat = 1000; }},
    {QV_CALL(SetFrameOrientation(40)), [](OverlaySettings& s) { s.m_frameOrientation = 40; }},
    // IOverlaySettings2
    {QV_CALL(SetImageKeyTolerance(7, 1000, 0)),
     [](OverlaySettings& s) { s.m_imageKeySimilarity[7] = 1000; s.m_imageKeyBlend[7] = 0; }},
    {QV_CALL(SetImageKeyTolerance(59, 0, 1000)),
     [](OverlaySettings& s) { s.m_imageKeySimilarity[59] = 0; s.m_imageKeyBlend[59] = 1000; }},
    {QV_CALL(SetImageOwnAlpha(7, 2)), [](OverlaySettings& s) { s.m_imageOwnAlpha[7] = 2; }},
    {QV_CALL(SetImageKeepLastGood(59, 1)), [](OverlaySettings& s) { s.m_imageKeepLastGood[59] = 1; }},
    {QV_CALL(SetTextAnchor(7, 8)), [](OverlaySettings& s) { s.m_textAnchor[7] = 8; }},
    {QV_CALL(SetTextAnchor(59, 0)), [](OverlaySettings& s) { s.m_textAnchor[59] = 0; }},
    {QV_CALL(SetTextAlignment(7, 2)), [](OverlaySettings& s) { s.m_textAlignment[7] = 2; }},
    {QV_CALL(SetTextAlignment(0, 1)), [](OverlaySettings& s) { s.m_textAlignment[0] = 1; }},
    {QV_CALL(SetTextBox(7, 1, 2, 3, 4, 1024, 0)),
     [](OverlaySettings& s) {
       // Padding at its upper limit and radius at its lower; the next row has them the other way
       // round, so the two limits are told apart.
       s.m_textBoxR[7] = 1; s.m_textBoxG[7] = 2; s.m_textBoxB[7] = 3; s.m_textBoxOpacity[7] = 4;
       s.m_textBoxPadding[7] = 1024; s.m_textBoxRadius[7] = 0;
     }},
    {QV_CALL(SetTextBox(59, 255, 0, 255, 255, 0, 1024)),
     [](OverlaySettings& s) {
       // The last item, so a write past its own entry would land in the neighbouring field.
       s.m_textBoxR[59] = 255; s.m_textBoxG[59] = 0; s.m_textBoxB[59] = 255; s.m_textBoxOpacity[59] = 255;
       s.m_textBoxPadding[59] = 0; s.m_textBoxRadius[59] = 1024;
     }},
    {QV_CALL(SetTextShadow(7, -1024, 1024, 1, 2, 3, 4, 100)),
     [](OverlaySettings& s) {
       // Both offsets stand at their limits, -1024 and 1024, and the blur at its largest, 100. One
       // step further each is refused.
       s.m_textShadowDx[7] = -1024; s.m_textShadowDy[7] = 1024; s.m_textShadowR[7] = 1; s.m_textShadowG[7] = 2;
       s.m_textShadowB[7] = 3; s.m_textShadowOpacity[7] = 4; s.m_textShadowBlur[7] = 100;
     }},
    {QV_CALL(SetTextShadow(0, 3, -2, 0, 0, 0, 255, 0)),
     [](OverlaySettings& s) {
       // The first item, with offsets of opposite sign, so a lost sign or swapped axes would show.
       s.m_textShadowDx[0] = 3; s.m_textShadowDy[0] = -2; s.m_textShadowR[0] = 0; s.m_textShadowG[0] = 0;
       s.m_textShadowB[0] = 0; s.m_textShadowOpacity[0] = 255; s.m_textShadowBlur[0] = 0;
     }},
    {QV_CALL(SetDateLayout(6)), [](OverlaySettings& s) { s.m_dateLayout = 6; }},
    {QV_CALL(SetDateLayout(0)), [](OverlaySettings& s) { s.m_dateLayout = 0; }},
    {QV_CALL(SetDateLayoutText("%H:%M:%S.%f #%F")),
     [](OverlaySettings& s) { Put(s.m_dateLayoutText, "%H:%M:%S.%f #%F"); }},
    {QV_CALL(SetTimecodeRate(30000, 1001)),
     [](OverlaySettings& s) { s.m_timecodeRateNum = 30000; s.m_timecodeRateDen = 1001; }},
    {QV_CALL(SetTimecodeRate(1000, 1)), [](OverlaySettings& s) { s.m_timecodeRateNum = 1000; s.m_timecodeRateDen = 1; }},
    {QV_CALL(SetTimecodeRate(1, INT_MAX)),
     [](OverlaySettings& s) { s.m_timecodeRateNum = 1; s.m_timecodeRateDen = INT_MAX; }},
    {QV_CALL(SetTimecodeRate(0, 0)), [](OverlaySettings& s) { s.m_timecodeRateNum = 0; s.m_timecodeRateDen = 0; }},
    {QV_CALL(SetTextFile(59, "now/playing.txt")), [](OverlaySettings& s) { Put(s.m_textFile[59], "now/playing.txt"); }},
};

// Gives each row of the table to every TEST_P below as a test of its own, so one failing setter
// does not hide the others.
class SetterTable : public ::testing::TestWithParam<SetterCase> {};

// Applies the call to one record and the expected writes to its copy, then compares them whole.
// That proves both that the named fields were written and that nothing else was.
TEST_P(SetterTable, WritesExactlyItsFields) {
  const SetterCase& c = GetParam();
  for (unsigned seed : {1u, 2u}) {
    // Two starting points are needed. SetDateLayout(0) changes nothing on a reset record, where
    // the layout is 0 already, so only the noise run shows whether it writes at all.
    Record actual = seed == 1 ? ResetRecord() : NoiseRecord(seed);
    // The copy is taken before the call, so both records start with the same bytes, padding
    // included.
    Record expected = Copy(*actual);
    c.expect(*expected);
    EXPECT_EQ(c.onRecord(*actual), S_OK);
    EXPECT_TRUE(SameBytes(*expected, *actual)) << "from " << (seed == 1 ? "reset" : "noise");
  }
}

// The same row through the store: the result must come back unchanged, and the next snapshot must
// show exactly the expected fields on top of a new store's reset values.
TEST_P(SetterTable, StoreForwardsUnderItsLock) {
  const SetterCase& c = GetParam();
  COverlaySettingsStore store;
  Record expected = ResetRecord();
  c.expect(*expected);
  EXPECT_EQ(c.onStore(store), S_OK);
  // Snapshot leaves the target's image slots alone, so they must start as null to match the reset
  // record.
  Record frame = ZeroRecord();
  store.Snapshot(*frame);
  EXPECT_TRUE(SameBytes(*expected, *frame));
}

INSTANTIATE_TEST_SUITE_P(AllSetters, SetterTable, ::testing::ValuesIn(kSetterCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores. The row index keeps repeated setters apart: rows 3 and 4
                           // become 3_SetText and 4_SetText.
                           std::string name = std::to_string(info.index) + "_";
                           // Stops at the opening bracket, as the arguments hold characters a test
                           // name may not have.
                           for (const char* p = info.param.call; *p && *p != '('; ++p) name += *p;
                           return name;
                         });

// Name and size arrive in one call and must both be replaced, whatever the earlier call left
// there.
TEST(Setters, FontCallsReplaceNameAndSizeTogether) {
  Record s = ResetRecord();
  ASSERT_EQ(s->SetDateFont("Arial", 30), S_OK);
  // The name is the same as before and only the size differs, so a setter that skips an unchanged
  // name must still store the 12.
  ASSERT_EQ(s->SetDateFont("Arial", 12), S_OK);
  EXPECT_STREQ(s->m_dateFontName, "Arial");
  EXPECT_EQ(s->m_dateFontSize, 12);
  // A shorter name after a longer one reads as the shorter one.
  ASSERT_EQ(s->SetTextFont(3, "Liberation Serif", 40), S_OK);
  // Only the terminator after the b hides what the longer name left behind; without it the field
  // would read on into the old letters.
  ASSERT_EQ(s->SetTextFont(3, "Ab", 8), S_OK);
  EXPECT_STREQ(s->m_textFontName[3], "Ab");
  EXPECT_EQ(s->m_textFontSize[3], 8);
}

// ---- refusals ----

// The per-item setters, with the index left open.
const std::vector<std::pair<const char*, std::function<HRESULT(OverlaySettings&, int)>>> kItemSetters = {
    {"SetTextPosition", [](OverlaySettings& s, int i) { return s.SetTextPosition(i, 1, 2); }},
    {"SetTextVisible", [](OverlaySettings& s, int i) { return s.SetTextVisible(i, 1); }},
    {"SetText", [](OverlaySettings& s, int i) { return s.SetText(i, "t"); }},
    {"SetTextFont", [](OverlaySettings& s, int i) { return s.SetTextFont(i, "f", 9); }},
    {"SetTextColor", [](OverlaySettings& s, int i) { return s.SetTextColor(i, 1, 2, 3); }},
    {"SetTextFillColor", [](OverlaySettings& s, int i) { return s.SetTextFillColor(i, 1, 2, 3); }},
    {"SetTextOutlineColor", [](OverlaySettings& s, int i) { return s.SetTextOutlineColor(i, 1, 2, 3); }},
    {"SetTextTextureFile", [](OverlaySettings& s, int i) { return s.SetTextTextureFile(i, "p"); }},
    {"SetTextHatch", [](OverlaySettings& s, int i) { return s.SetTextHatch(i, 1, 2, 3, 4, 5, 6, 7); }},
    {"SetTextEffect", [](OverlaySettings& s, int i) { return s.SetTextEffect(i, 2); }},
    {"SetTextFontStyle", [](OverlaySettings& s, int i) { return s.SetTextFontStyle(i, 1); }},
    {"SetImagePosition", [](OverlaySettings& s, int i) { return s.SetImagePosition(i, 1, 2); }},
    {"SetImageVisible", [](OverlaySettings& s, int i) { return s.SetImageVisible(i, 1); }},
    {"SetImageFile", [](OverlaySettings& s, int i) { return s.SetImageFile(i, "p"); }},
    {"SetImageTransparency", [](OverlaySettings& s, int i) { return s.SetImageTransparency(i, 1, 2, 3, 4); }},
    {"SetImageOption", [](OverlaySettings& s, int i) { return s.SetImageOption(i, 1); }},
    {"SetImageStretch", [](OverlaySettings& s, int i) { return s.SetImageStretch(i, 1); }},
    {"SetTextAlpha", [](OverlaySettings& s, int i) { return s.SetTextAlpha(i, 1); }},
    {"SetImageKeyTolerance", [](OverlaySettings& s, int i) { return s.SetImageKeyTolerance(i, 1, 2); }},
    {"SetImageOwnAlpha", [](OverlaySettings& s, int i) { return s.SetImageOwnAlpha(i, 1); }},
    {"SetImageKeepLastGood", [](OverlaySettings& s, int i) { return s.SetImageKeepLastGood(i, 1); }},
    {"SetTextAnchor", [](OverlaySettings& s, int i) { return s.SetTextAnchor(i, 4); }},
    {"SetTextAlignment", [](OverlaySettings& s, int i) { return s.SetTextAlignment(i, 1); }},
    {"SetTextBox", [](OverlaySettings& s, int i) { return s.SetTextBox(i, 1, 2, 3, 4, 5, 6); }},
    {"SetTextShadow", [](OverlaySettings& s, int i) { return s.SetTextShadow(i, 1, 2, 3, 4, 5, 6, 7); }},
    {"SetTextFile", [](OverlaySettings& s, int i) { return s.SetTextFile(i, "p"); }},
};

// Each per-item setter must check its index before it writes. The table leaves the index open and
// gives the other arguments valid values, so the index alone decides.
TEST(Refusals, IndexOutsideTheItemsWritesNothing) {
  // Guards against a row getting lost. Adding a per-item setter to the table means raising this
  // number.
  ASSERT_EQ(kItemSetters.size(), 26u);
  for (const auto& [name, call] : kItemSetters) {
    // The first values outside on either side, then the two extremes, where index arithmetic would
    // go furthest astray.
    for (int index : {-1, 60, INT_MIN, INT_MAX}) {
      SCOPED_TRACE(std::string(name) + " index " + std::to_string(index));
      // A fresh noise record for each call, so a wrong write by one index is not carried into the
      // check of the next.
      Record s = NoiseRecord(3);
      Record before = Copy(*s);
      EXPECT_EQ(call(*s, index), E_INVALIDARG);
      EXPECT_TRUE(SameBytes(*before, *s));
    }
    // The first and last item must be accepted with the very same arguments, which shows that the
    // refusals above came from the index.
    for (int index : {0, 59}) {
      Record s = ResetRecord();
      EXPECT_EQ(call(*s, index), S_OK) << name << " index " << index;
    }
  }
}

// Both tolerances run from 0 to 1000, and both must be checked before either is stored.
TEST(Refusals, KeyToleranceOutsideItsRangeWritesNothing) {
  // The first four pairs break one limit each and keep the other value valid. With {0, 1001} a
  // setter that stored the first value before checking the second would leave a changed similarity
  // behind.
  const int cases[][2] = {{-1, 0}, {0, -1}, {1001, 0}, {0, 1001}, {INT_MIN, INT_MAX}};
  for (const auto& c : cases) {
    Record s = NoiseRecord(3);
    Record before = Copy(*s);
    EXPECT_EQ(s->SetImageKeyTolerance(4, c[0], c[1]), E_INVALIDARG) << c[0] << " " << c[1];
    EXPECT_TRUE(SameBytes(*before, *s));
  }
}

// Every value just outside a layout setter's range, and far outside it.
const std::vector<std::pair<std::string, std::function<HRESULT(OverlaySettings&)>>> kOutOfRange = {
    {"anchor -1", [](OverlaySettings& s) { return s.SetTextAnchor(4, -1); }},
    {"anchor 9", [](OverlaySettings& s) { return s.SetTextAnchor(4, 9); }},
    {"anchor INT_MIN", [](OverlaySettings& s) { return s.SetTextAnchor(4, INT_MIN); }},
    {"alignment -1", [](OverlaySettings& s) { return s.SetTextAlignment(4, -1); }},
    {"alignment 3", [](OverlaySettings& s) { return s.SetTextAlignment(4, 3); }},
    {"alignment INT_MAX", [](OverlaySettings& s) { return s.SetTextAlignment(4, INT_MAX); }},
    {"padding -1", [](OverlaySettings& s) { return s.SetTextBox(4, 1, 2, 3, 4, -1, 0); }},
    {"padding 1025", [](OverlaySettings& s) { return s.SetTextBox(4, 1, 2, 3, 4, 1025, 0); }},
    {"radius -1", [](OverlaySettings& s) { return s.SetTextBox(4, 1, 2, 3, 4, 0, -1); }},
    {"radius 1025", [](OverlaySettings& s) { return s.SetTextBox(4, 1, 2, 3, 4, 0, 1025); }},
    {"radius INT_MIN", [](OverlaySettings& s) { return s.SetTextBox(4, 1, 2, 3, 4, 0, INT_MIN); }},
    {"dx -1025", [](OverlaySettings& s) { return s.SetTextShadow(4, -1025, 0, 1, 2, 3, 4, 0); }},
    {"dx 1025", [](OverlaySettings& s) { return s.SetTextShadow(4, 1025, 0, 1, 2, 3, 4, 0); }},
    {"dy -1025", [](OverlaySettings& s) { return s.SetTextShadow(4, 0, -1025, 1, 2, 3, 4, 0); }},
    {"dy INT_MAX", [](OverlaySettings& s) { return s.SetTextShadow(4, 0, INT_MAX, 1, 2, 3, 4, 0); }},
    {"blur -1", [](OverlaySettings& s) { return s.SetTextShadow(4, 0, 0, 1, 2, 3, 4, -1); }},
    {"blur 101", [](OverlaySettings& s) { return s.SetTextShadow(4, 0, 0, 1, 2, 3, 4, 101); }},
    {"layout -1", [](OverlaySettings& s) { return s.SetDateLayout(-1); }},
    {"layout 7", [](OverlaySettings& s) { return s.SetDateLayout(QV_MAX_DATE_LAYOUT + 1); }},
    {"layout INT_MIN", [](OverlaySettings& s) { return s.SetDateLayout(INT_MIN); }},
    {"rate 0/1", [](OverlaySettings& s) { return s.SetTimecodeRate(0, 1); }},
    {"rate 25/0", [](OverlaySettings& s) { return s.SetTimecodeRate(25, 0); }},
    {"rate -25/1", [](OverlaySettings& s) { return s.SetTimecodeRate(-25, 1); }},
    {"rate 25/-1", [](OverlaySettings& s) { return s.SetTimecodeRate(25, -1); }},
    {"rate 1001/1", [](OverlaySettings& s) { return s.SetTimecodeRate(1001, 1); }},
    {"rate INT_MAX/2", [](OverlaySettings& s) { return s.SetTimecodeRate(INT_MAX, 2); }},
};

// Item 4 is valid and, apart from the range under test, so are the other arguments, so each row
// fails for the reason in its label. The rates show that the quotient counts: 1001/1 is refused
// while the setter table has 1000/1 accepted, and INT_MAX/2 is far above that. A rate of 0/1 is
// refused although 0/0 is accepted.
TEST(Refusals, LayoutValuesOutsideTheirRangesWriteNothing) {
  for (const auto& [what, call] : kOutOfRange) {
    Record s = NoiseRecord(3);
    Record before = Copy(*s);
    EXPECT_EQ(call(*s), E_INVALIDARG) << what;
    EXPECT_TRUE(SameBytes(*before, *s)) << what;
  }
}

struct StringSetter {
  const char* name;
  // Bytes in the field, terminator included, so the longest accepted string has one character
  // less.
  size_t capacity;
  // Calls the setter with every other argument fixed and valid, so only the string can cause a
  // refusal.
  std::function<HRESULT(OverlaySettings&, const char*)> call;
  // Returns a pointer into the record itself, valid as long as the record is.
  std::function<const char*(const OverlaySettings&)> field;
};
// The capacities are written out rather than taken from the fields, so a change of a field's
// length must be repeated here. They are not uniform: an item's font name has 255 bytes and the
// date font 260.
const StringSetter kStringSetters[] = {
    {"SetText", 1024, [](OverlaySettings& s, const char* t) { return s.SetText(4, t); },
     [](const OverlaySettings& s) { return s.m_textString[4]; }},
    {"SetTextFont", 255, [](OverlaySettings& s, const char* t) { return s.SetTextFont(4, t, 99); },
     [](const OverlaySettings& s) { return s.m_textFontName[4]; }},
    {"SetTextTextureFile", 260, [](OverlaySettings& s, const char* t) { return s.SetTextTextureFile(4, t); },
     [](const OverlaySettings& s) { return s.m_textTextureFile[4]; }},
    {"SetImageFile", 260, [](OverlaySettings& s, const char* t) { return s.SetImageFile(4, t); },
     [](const OverlaySettings& s) { return s.m_imageFile[4]; }},
    {"SetDateFont", 260, [](OverlaySettings& s, const char* t) { return s.SetDateFont(t, 99); },
     [](const OverlaySettings& s) { return s.m_dateFontName; }},
    {"SetDateLayoutText", 256, [](OverlaySettings& s, const char* t) { return s.SetDateLayoutText(t); },
     [](const OverlaySettings& s) { return s.m_dateLayoutText; }},
    {"SetTextFile", 260, [](OverlaySettings& s, const char* t) { return s.SetTextFile(4, t); },
     [](const OverlaySettings& s) { return s.m_textFile[4]; }},
};

// Runs four kinds of string against each setter: one character too long, unterminated, null, and
// the longest that fits. The accepted one comes last because it replaces the value the refusals
// are compared with.
TEST(Refusals, StringsThatDoNotFitOrAreNullWriteNothing) {
  for (const StringSetter& c : kStringSetters) {
    SCOPED_TRACE(c.name);
    Record s = NoiseRecord(4);
    // Noise need not contain a terminator, so a known string is stored first; the later string
    // comparison depends on it.
    ASSERT_EQ(c.call(*s, "old value"), S_OK);
    Record before = Copy(*s);

    // As many characters as the field has bytes, which leaves no room for the terminator. For
    // SetText that is 1024, one more than allowed.
    const std::string tooLong(c.capacity, 'L');
    EXPECT_EQ(c.call(*s, tooLong.c_str()), E_INVALIDARG);
    EXPECT_TRUE(SameBytes(*before, *s));

    // Exactly `capacity` bytes with no terminator: must not be read past.
    std::unique_ptr<char[]> unterminated(new char[c.capacity]);
    // The block has exactly the field's size, so the byte after the last U lies outside it. The
    // setter has to give up after `capacity` bytes, where a plain strlen would run on.
    memset(unterminated.get(), 'U', c.capacity);
    EXPECT_EQ(c.call(*s, unterminated.get()), E_INVALIDARG);
    EXPECT_TRUE(SameBytes(*before, *s));

    // Null has its own result code, apart from the one for strings that do not fit.
    EXPECT_EQ(c.call(*s, nullptr), E_POINTER);
    EXPECT_TRUE(SameBytes(*before, *s));
    // States the outcome in plain words as well: the earlier value is still there and still
    // readable.
    EXPECT_STREQ(c.field(*s), "old value");

    // One character less than the capacity must be accepted in full, not cut, which fixes the
    // limit from the other side.
    const std::string longest(c.capacity - 1, 'K');
    EXPECT_EQ(c.call(*s, longest.c_str()), S_OK);
    EXPECT_EQ(std::string(c.field(*s)), longest);
  }
}

// With no update open, the store passes the call to the live record and returns its answer.
// Refused calls must leave the live settings as they were, seen here through a snapshot before and
// after.
TEST(Refusals, StoreAnswersLikeTheRecord) {
  COverlaySettingsStore store;
  // Both snapshots go into zeroed records, so the image slots, which Snapshot does not fill,
  // cannot differ.
  Record before = ZeroRecord();
  store.Snapshot(*before);
  // One character more than a text item can hold.
  const std::string tooLong(1024, 'L');
  EXPECT_EQ(store.SetText(60, "x"), E_INVALIDARG);
  EXPECT_EQ(store.SetTextColor(-1, 1, 2, 3), E_INVALIDARG);
  EXPECT_EQ(store.SetText(0, tooLong.c_str()), E_INVALIDARG);
  EXPECT_EQ(store.SetDateFont(nullptr, 3), E_POINTER);
  Record after = ZeroRecord();
  store.Snapshot(*after);
  EXPECT_TRUE(SameBytes(*before, *after));
}

// ---- reset ----

// The reset values, written field by field onto whatever `s` holds.
void WriteResetValues(OverlaySettings& s) {
  // Some fields are missing here on purpose of the test: m_textOption, the hatch fields,
  // m_imageOption, m_textTextureFile, m_imageFile and m_textString keep what `s` held. A field
  // that ResetSettings starts or stops writing has to be added or removed here as well.
  s.m_frameAdjustA = -1;
  s.m_frameAdjustB = 0;
  s.m_frameNegative = 0;
  for (int32_t& v : s.m_frameAdjustTripleA) v = -1;
  s.m_frameAdjustC = -1;
  s.m_frameOrientation = 0;
  for (int32_t& v : s.m_frameAdjustTripleB) v = -1;
  s.m_dateVisible = 1;
  s.m_dateX = 0;
  s.m_dateY = 100;
  // Writes 16 bytes, the 15 characters and the terminator. The rest of the field keeps its old
  // bytes, so a reset that cleared the whole field would fail from noise.
  Put(s.m_dateFontName, "Times New Roman");
  s.m_dateFontSize = 12;
  s.m_dateFontStyle = 0;
  s.m_dateFormat = 0;
  s.m_dateColorR = s.m_dateColorG = s.m_dateColorB = 255;
  s.m_dateLayout = 0;
  // Only the first byte is cleared, which is enough for an empty string; the old tail is expected
  // to stay.
  s.m_dateLayoutText[0] = 0;
  // 0/0 is the one rate with zeros that SetTimecodeRate accepts too, so a host can return to this
  // state.
  s.m_timecodeRateNum = s.m_timecodeRateDen = 0;
  for (int i = 0; i < N; ++i) {
    s.m_textVisible[i] = 0;
    s.m_textX[i] = s.m_textY[i] = 0;
    // Text and fill both start red, while the outline starts green.
    s.m_textColorR[i] = 255, s.m_textColorG[i] = 0, s.m_textColorB[i] = 0;
    s.m_textFillR[i] = 255, s.m_textFillG[i] = 0, s.m_textFillB[i] = 0;
    s.m_textOutlineR[i] = 0, s.m_textOutlineG[i] = 255, s.m_textOutlineB[i] = 0;
    s.m_textAlpha[i] = 255;
    s.m_textFontStyle[i] = 0;
    Put(s.m_textFontName[i], "Arial");
    s.m_textFontSize[i] = 20;
    s.m_textEffect[i] = 0;
    s.m_imageVisible[i] = 0;
    s.m_imageX[i] = s.m_imageY[i] = 0;
    s.m_imageStretch[i] = 0;
    s.m_imageKeyR[i] = s.m_imageKeyG[i] = s.m_imageKeyB[i] = 0;
    s.m_imageAlpha[i] = 255;
    // From noise this slot holds a pointer to nothing, so a reset has to overwrite it without
    // following or freeing it.
    s.m_imageBitmap[i] = nullptr;
    s.m_imageKeySimilarity[i] = s.m_imageKeyBlend[i] = 0;
    s.m_imageOwnAlpha[i] = 0;
    s.m_imageKeepLastGood[i] = 0;
    s.m_textAnchor[i] = s.m_textAlignment[i] = 0;
    s.m_textBoxR[i] = s.m_textBoxG[i] = s.m_textBoxB[i] = s.m_textBoxOpacity[i] = 0;
    s.m_textBoxPadding[i] = s.m_textBoxRadius[i] = 0;
    s.m_textShadowDx[i] = s.m_textShadowDy[i] = s.m_textShadowBlur[i] = 0;
    s.m_textShadowR[i] = s.m_textShadowG[i] = s.m_textShadowB[i] = s.m_textShadowOpacity[i] = 0;
    // As with the date layout text, the string is emptied by its first byte alone.
    s.m_textFile[i][0] = 0;
  }
}

TEST(Reset, GivesTheResetValuesAndLeavesTheOtherFieldsAlone) {
  // Zeros and noise catch different faults. A field that should become 0 but is skipped looks
  // right from zeros and wrong from noise.
  for (unsigned seed : {0u, 5u}) {
    Record actual = seed == 0 ? ZeroRecord() : NoiseRecord(seed);
    Record expected = Copy(*actual);
    // The expected values go onto a copy of the same start, so every field not named there must
    // come through the reset unchanged.
    WriteResetValues(*expected);
    ResetSettings(*actual);
    EXPECT_TRUE(SameBytes(*expected, *actual)) << "from " << (seed == 0 ? "zeros" : "noise");
  }
}

// These fields get their first value from the memset in the store's constructor, not from the
// reset. Without that step a first snapshot would show whatever the memory held.
TEST(Reset, FieldsItLeavesAloneStartEmptyInAStore) {
  COverlaySettingsStore store;
  // The target starts as noise, so a zero found below was really copied from the store.
  Record s = NoiseRecord(6);
  store.Snapshot(*s);
  EXPECT_EQ(s->m_textOption, 0);
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(s->m_textHatchStyle[i], 0);
    // The bitwise or of three channels is 0 only when each of them is 0.
    EXPECT_EQ(s->m_textHatchForeR[i] | s->m_textHatchForeG[i] | s->m_textHatchForeB[i], 0);
    EXPECT_EQ(s->m_textHatchBackR[i] | s->m_textHatchBackG[i] | s->m_textHatchBackB[i], 0);
    EXPECT_EQ(s->m_imageOption[i], 0);
    EXPECT_STREQ(s->m_textTextureFile[i], "");
    EXPECT_STREQ(s->m_imageFile[i], "");
    EXPECT_STREQ(s->m_textString[i], "");
  }
  // And the rest is the reset.
  Record expected = ResetRecord();
  // Snapshot left the noise in the frame's image slots, so the expected record takes them over
  // before the comparison.
  memcpy(expected->m_imageBitmap, s->m_imageBitmap, sizeof s->m_imageBitmap);
  // The frame began as noise and the expected padding is zero, so this also needs Snapshot to copy
  // any gaps between the fields.
  EXPECT_TRUE(SameBytes(*expected, *s));
}

// Finds the per-item fields by their size, as Describe does, and compares each item with the
// first. A reset loop that ends early or treats one item differently is named with its field and
// index.
TEST(Reset, EveryItemEqualsItemZero) {
  Record s = ResetRecord();
  for (const Field& f : kFields) {
    const bool perItem = f.size >= size_t{N} && f.size % N == 0 && f.size != 3 * sizeof(int32_t);
    if (!perItem) continue;
    // One item's share of the field; for m_textFontName 255 bytes, so item 7 starts 1785 bytes in.
    const size_t item = f.size / N;
    const auto* base = reinterpret_cast<const unsigned char*>(s.get()) + f.offset;
    for (int i = 1; i < N; ++i) {
      // Compares whole items, bytes after a terminator included. That works because ResetRecord
      // starts from zeros, so the tails are equal.
      EXPECT_EQ(memcmp(base, base + i * item, item), 0) << f.name << "[" << i << "]";
    }
  }
}

// ---- snapshot ----

TEST(Snapshot, CopiesEverySettingButNotTheImageSlots) {
  // Plays the whole setter table into a store and into a plain record, then expects a snapshot to
  // equal the record in everything but the image slots.
  COverlaySettingsStore store;
  Record live = ResetRecord();
  for (const SetterCase& c : kSetterCases) {
    // Both sides get the calls in the same order, so where rows overlap they end alike: the alpha
    // of item 7 is set to 300 and then to -1, and -1 stays.
    ASSERT_EQ(c.onStore(store), S_OK) << c.call;
    ASSERT_EQ(c.onRecord(*live), S_OK) << c.call;
  }
  Record frame = NoiseRecord(7);
  GpBitmap* slots[N];
  for (int i = 0; i < N; ++i) {
    // Made-up addresses, different for each item and never followed; item 7 gets 0x1070. A slot
    // that was cleared, moved or swapped would show.
    slots[i] = reinterpret_cast<GpBitmap*>(static_cast<uintptr_t>(0x1000 + 16 * i));
    frame->m_imageBitmap[i] = slots[i];
  }
  store.Snapshot(*frame);
  // The plain record still has null slots from its reset, so it is given the frame's own, which
  // the snapshot must have left in place.
  memcpy(live->m_imageBitmap, slots, sizeof slots);
  EXPECT_TRUE(SameBytes(*live, *frame));
}

TEST(Snapshot, CopySettingFieldsLeavesTheTargetSlots) {
  Record from = NoiseRecord(8);
  Record to = NoiseRecord(9);
  // The expected result is the source in full, with the target's slots put back over it.
  Record expected = Copy(*from);
  memcpy(expected->m_imageBitmap, to->m_imageBitmap, sizeof to->m_imageBitmap);
  CopySettingFields(*from, *to);
  // Source and target hold different noise, so any gaps between fields must be copied too.
  // Replacing a block copy with one assignment per field would leave the target's old bytes there
  // and fail.
  EXPECT_TRUE(SameBytes(*expected, *to));
}

}  // namespace
