/*
 * Holds the checked writes to one settings record, its reset values and the copy from one record
 * to another. A setter sends an item index and a string through the small helpers at the top
 * before it stores anything, so a refused call leaves the record as it was. Numbers without a
 * range check of their own are stored unclamped. ResetSettings reuses several of the setters, and
 * CopySettingFields works on the bytes of the whole record except the bitmap slots. Nothing here
 * takes a lock, so the caller must keep other threads off the record meanwhile.
 */
#include "settings/overlay_settings.h"

#include <cstring>
#include <type_traits>

// Snapshots copy the record as raw bytes around the m_imageBitmap slots.
static_assert(std::is_trivially_copyable_v<OverlaySettings>);
// CopySettingFields finds the slots with offsetof, which standard C++ guarantees only for
// standard-layout types. A virtual method or a private field among the public ones would stop the
// build here.
static_assert(std::is_standard_layout_v<OverlaySettings>);

namespace {

// The index is signed, so both ends are tested: -1 would write before an array and
// kMaxOverlayItems just past it.
bool ValidIndex(int index) { return index >= 0 && index < kMaxOverlayItems; }

// Checks that `text` fits a buffer of `capacity` bytes with its terminator.
HRESULT CheckString(const char* text, size_t capacity) {
  // Must come before strnlen, which would read through the null pointer.
  if (text == nullptr) return E_POINTER;
  // strnlen looks at no more than `capacity` bytes and returns `capacity` when it meets no
  // terminator. With a capacity of 8, seven characters give 7 and pass, while eight give 8 and are
  // refused.
  return strnlen(text, capacity) < capacity ? S_OK : E_INVALIDARG;
}

// The index is judged first, so a bad index with a null string gives E_INVALIDARG, not E_POINTER.
// `capacity` must be the size of the very field that is stored to afterwards.
HRESULT CheckItemString(int index, const char* text, size_t capacity) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  return CheckString(text, capacity);
}

// Only after CheckString said it fits.
template <size_t N>
void StoreString(char (&field)[N], const char* text) {
  // The + 1 takes the terminator along. Bytes behind it keep what an earlier, longer string left
  // there, so records with equal strings can still differ byte by byte.
  memcpy(field, text, strlen(text) + 1);
}

}  // namespace

// Coordinates have no range: -1000000 is stored as it is, and code that reads them has to expect
// such values.
HRESULT OverlaySettings::SetTextPosition(int index, int x, int y) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textX[index] = x;
  m_textY[index] = y;
  return S_OK;
}

HRESULT OverlaySettings::SetTextVisible(int index, BYTE visible) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  // The byte is not reduced to 0 or 1: 255 stays 255, so a comparison with 1 would miss it.
  m_textVisible[index] = visible;
  return S_OK;
}

HRESULT OverlaySettings::SetText(int index, const char* text) {
  // An empty string passes, since its length 0 is below the capacity, and just its terminator is
  // stored.
  HRESULT hr = CheckItemString(index, text, kTextStringBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_textString[index], text);
  return S_OK;
}

HRESULT OverlaySettings::SetTextFont(int index, const char* fontName, int size) {
  // The name is checked before either store, so a refused name also keeps the old size and the two
  // stay a pair. The size itself is not checked.
  HRESULT hr = CheckItemString(index, fontName, kTextFontNameBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_textFontName[index], fontName);
  m_textFontSize[index] = size;
  return S_OK;
}

HRESULT OverlaySettings::SetTextOption(int value) {
  m_textOption = value;
  return S_OK;
}

// BYTE already limits each component to 0..255, which leaves the index as the one thing to refuse.
HRESULT OverlaySettings::SetTextColor(int index, BYTE red, BYTE green, BYTE blue) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textColorR[index] = red;
  m_textColorG[index] = green;
  m_textColorB[index] = blue;
  return S_OK;
}

HRESULT OverlaySettings::SetTextFillColor(int index, BYTE red, BYTE green, BYTE blue) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textFillR[index] = red;
  m_textFillG[index] = green;
  m_textFillB[index] = blue;
  return S_OK;
}

HRESULT OverlaySettings::SetTextOutlineColor(int index, BYTE red, BYTE green, BYTE blue) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textOutlineR[index] = red;
  m_textOutlineG[index] = green;
  m_textOutlineB[index] = blue;
  return S_OK;
}

// The path is measured and copied, but no file is opened, so a path that leads nowhere still
// returns S_OK.
HRESULT OverlaySettings::SetTextTextureFile(int index, const char* path) {
  HRESULT hr = CheckItemString(index, path, kFilePathBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_textTextureFile[index], path);
  return S_OK;
}

HRESULT OverlaySettings::SetTextHatch(int index, int hatchStyle, BYTE foreRed, BYTE foreGreen, BYTE foreBlue,
                                      BYTE backRed, BYTE backGreen, BYTE backBlue) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textHatchStyle[index] = hatchStyle;
  m_textHatchForeR[index] = foreRed;
  m_textHatchForeG[index] = foreGreen;
  m_textHatchForeB[index] = foreBlue;
  m_textHatchBackR[index] = backRed;
  m_textHatchBackG[index] = backGreen;
  m_textHatchBackB[index] = backBlue;
  return S_OK;
}

HRESULT OverlaySettings::SetTextEffect(int index, int effect) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textEffect[index] = effect;
  return S_OK;
}

HRESULT OverlaySettings::SetTextFontStyle(int index, int fontStyle) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textFontStyle[index] = fontStyle;
  return S_OK;
}

HRESULT OverlaySettings::SetImagePosition(int index, int x, int y) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageX[index] = x;
  m_imageY[index] = y;
  return S_OK;
}

HRESULT OverlaySettings::SetImageVisible(int index, BYTE visible) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageVisible[index] = visible;
  return S_OK;
}

// Leaves m_imageBitmap[index] alone: that slot belongs to the thread that draws with the record,
// so a new path neither loads nor releases an image here.
HRESULT OverlaySettings::SetImageFile(int index, const char* path) {
  HRESULT hr = CheckItemString(index, path, kFilePathBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_imageFile[index], path);
  return S_OK;
}

// The key colour and the alpha are written together, so a caller that wants to change one of them
// must pass the others again.
HRESULT OverlaySettings::SetImageTransparency(int index, BYTE keyRed, BYTE keyGreen, BYTE keyBlue, BYTE alpha) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageKeyR[index] = keyRed;
  m_imageKeyG[index] = keyGreen;
  m_imageKeyB[index] = keyBlue;
  m_imageAlpha[index] = alpha;
  return S_OK;
}

HRESULT OverlaySettings::SetImageOption(int index, BYTE value) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageOption[index] = value;
  return S_OK;
}

HRESULT OverlaySettings::SetImageStretch(int index, BYTE stretch) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageStretch[index] = stretch;
  return S_OK;
}

// Unlike the opacities further down, alpha is an int with no range check: 300 is stored as 300.
HRESULT OverlaySettings::SetTextAlpha(int index, int alpha) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_textAlpha[index] = alpha;
  return S_OK;
}

// A value for the whole record has no index to check, so this call cannot fail.
HRESULT OverlaySettings::SetFrameAdjustA(int value) {
  m_frameAdjustA = value;
  return S_OK;
}

HRESULT OverlaySettings::SetFrameAdjustB(int value) {
  m_frameAdjustB = value;
  return S_OK;
}

HRESULT OverlaySettings::SetFrameNegative(BYTE negative) {
  m_frameNegative = negative;
  return S_OK;
}

HRESULT OverlaySettings::SetFrameAdjustTripleA(int first, int second, int third) {
  m_frameAdjustTripleA[0] = first;
  m_frameAdjustTripleA[1] = second;
  m_frameAdjustTripleA[2] = third;
  return S_OK;
}

HRESULT OverlaySettings::SetFrameAdjustC(int value) {
  m_frameAdjustC = value;
  return S_OK;
}

HRESULT OverlaySettings::SetFrameAdjustTripleB(int first, int second, int third) {
  m_frameAdjustTripleB[0] = first;
  m_frameAdjustTripleB[1] = second;
  m_frameAdjustTripleB[2] = third;
  return S_OK;
}

HRESULT OverlaySettings::SetDateVisible(BYTE visible) {
  m_dateVisible = visible;
  return S_OK;
}

HRESULT OverlaySettings::SetDateFontStyle(int fontStyle) {
  m_dateFontStyle = fontStyle;
  return S_OK;
}

HRESULT OverlaySettings::SetDateFont(const char* fontName, int size) {
  HRESULT hr = CheckString(fontName, kDateFontNameBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_dateFontName, fontName);
  m_dateFontSize = size;
  return S_OK;
}

HRESULT OverlaySettings::SetDateColor(BYTE red, BYTE green, BYTE blue) {
  m_dateColorR = red;
  m_dateColorG = green;
  m_dateColorB = blue;
  return S_OK;
}

HRESULT OverlaySettings::SetDatePosition(int x, int y) {
  m_dateX = x;
  m_dateY = y;
  return S_OK;
}

HRESULT OverlaySettings::SetDateFormat(int format) {
  m_dateFormat = format;
  return S_OK;
}

HRESULT OverlaySettings::SetFrameOrientation(int mode) {
  m_frameOrientation = mode;
  return S_OK;
}

HRESULT OverlaySettings::SetImageKeyTolerance(int index, int similarity, int blend) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  // Both limits are themselves valid. One bad value refuses the call, so similarity and blend
  // never change separately.
  if (similarity < 0 || similarity > QV_MAX_KEY_TOLERANCE || blend < 0 || blend > QV_MAX_KEY_TOLERANCE)
    return E_INVALIDARG;
  m_imageKeySimilarity[index] = similarity;
  m_imageKeyBlend[index] = blend;
  return S_OK;
}

HRESULT OverlaySettings::SetImageOwnAlpha(int index, BYTE use) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageOwnAlpha[index] = use;
  return S_OK;
}

HRESULT OverlaySettings::SetImageKeepLastGood(int index, BYTE use) {
  if (!ValidIndex(index)) return E_INVALIDARG;
  m_imageKeepLastGood[index] = use;
  return S_OK;
}

HRESULT OverlaySettings::SetTextAnchor(int index, int anchor) {
  // Tests the two ends alone, so an anchor constant added beyond QV_TEXT_ANCHOR_BOTTOM_RIGHT would
  // be refused until this bound moves with it.
  if (!ValidIndex(index) || anchor < QV_TEXT_ANCHOR_TOP_LEFT || anchor > QV_TEXT_ANCHOR_BOTTOM_RIGHT)
    return E_INVALIDARG;
  m_textAnchor[index] = anchor;
  return S_OK;
}

HRESULT OverlaySettings::SetTextAlignment(int index, int alignment) {
  if (!ValidIndex(index) || alignment < QV_TEXT_ALIGN_LEFT || alignment > QV_TEXT_ALIGN_RIGHT) return E_INVALIDARG;
  m_textAlignment[index] = alignment;
  return S_OK;
}

HRESULT OverlaySettings::SetTextBox(int index, BYTE red, BYTE green, BYTE blue, BYTE opacity, int padding,
                                    int radius) {
  if (!ValidIndex(index) || padding < 0 || padding > QV_MAX_TEXT_BOX_PADDING || radius < 0 ||
      radius > QV_MAX_TEXT_BOX_RADIUS)
    return E_INVALIDARG;
  m_textBoxR[index] = red;
  m_textBoxG[index] = green;
  m_textBoxB[index] = blue;
  m_textBoxOpacity[index] = opacity;
  m_textBoxPadding[index] = padding;
  m_textBoxRadius[index] = radius;
  return S_OK;
}

HRESULT OverlaySettings::SetTextShadow(int index, int dx, int dy, BYTE red, BYTE green, BYTE blue, BYTE opacity,
                                       int blur) {
  // The offsets may be negative, so their range is symmetric with both ends included; blur starts
  // at 0.
  auto offset = [](int v) { return v >= -QV_MAX_TEXT_SHADOW_OFFSET && v <= QV_MAX_TEXT_SHADOW_OFFSET; };
  if (!ValidIndex(index) || !offset(dx) || !offset(dy) || blur < 0 || blur > QV_MAX_TEXT_SHADOW_BLUR)
    return E_INVALIDARG;
  m_textShadowDx[index] = dx;
  m_textShadowDy[index] = dy;
  m_textShadowR[index] = red;
  m_textShadowG[index] = green;
  m_textShadowB[index] = blue;
  m_textShadowOpacity[index] = opacity;
  m_textShadowBlur[index] = blur;
  return S_OK;
}

HRESULT OverlaySettings::SetDateLayout(int layout) {
  if (layout < 0 || layout > QV_MAX_DATE_LAYOUT) return E_INVALIDARG;
  m_dateLayout = layout;
  return S_OK;
}

// Does not touch m_dateLayout, just as SetDateLayout leaves this text alone, so the two can be set
// in either order.
HRESULT OverlaySettings::SetDateLayoutText(const char* layout) {
  HRESULT hr = CheckString(layout, kDateLayoutTextBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_dateLayoutText, layout);
  return S_OK;
}

HRESULT OverlaySettings::SetTimecodeRate(int numerator, int denominator) {
  // 0 and 0 together is the one pair with a zero that passes; 0 and 1 fails the test below. With
  // the limit at 1000, 30000/1001 passes because 30000 <= 1001000, and 1001/1 is refused. The pair
  // is stored unreduced, so 60/2 stays 60/2.
  const bool connectionRate = numerator == 0 && denominator == 0;
  // In 64 bits: numerator <= 1000 * denominator overflows no int.
  if (!connectionRate && (numerator <= 0 || denominator <= 0 ||
                          int64_t{numerator} > int64_t{QV_MAX_TIMECODE_RATE} * denominator))
    return E_INVALIDARG;
  m_timecodeRateNum = numerator;
  m_timecodeRateDen = denominator;
  return S_OK;
}

HRESULT OverlaySettings::SetTextFile(int index, const char* path) {
  HRESULT hr = CheckItemString(index, path, kFilePathBytes);
  if (FAILED(hr)) return hr;
  StoreString(m_textFile[index], path);
  return S_OK;
}

// The results of the setters are dropped, since the constants passed are within their limits; one
// changed to a refused value would leave the old setting with no sign. Not touched are
// m_textString, m_textOption, m_textTextureFile, m_imageFile, m_imageOption and the hatch fields,
// so a new record must be zeroed first.
void ResetSettings(OverlaySettings& s) {
  s.m_frameAdjustA = -1;
  s.m_frameAdjustB = 0;
  s.m_frameNegative = 0;
  s.SetFrameAdjustTripleA(-1, -1, -1);
  s.m_frameAdjustC = -1;
  s.m_frameOrientation = 0;
  s.SetFrameAdjustTripleB(-1, -1, -1);

  // The date alone starts visible; the loop below hides every text and image.
  s.m_dateVisible = 1;
  s.m_dateX = 0;
  s.m_dateY = 100;
  s.SetDateFont("Times New Roman", 12);
  s.m_dateFontStyle = 0;
  s.m_dateFormat = 0;
  s.SetDateColor(255, 255, 255);
  s.m_dateLayout = QV_DATE_LAYOUT_FORMAT;
  // A terminator in the first byte is enough to make the string empty; the rest of the buffer
  // keeps its old bytes.
  s.m_dateLayoutText[0] = 0;
  s.SetTimecodeRate(0, 0);

  for (int i = 0; i < kMaxOverlayItems; ++i) {
    s.m_textVisible[i] = 0;
    s.SetTextPosition(i, 0, 0);
    s.SetTextColor(i, 255, 0, 0);
    s.SetTextFillColor(i, 255, 0, 0);
    s.SetTextOutlineColor(i, 0, 255, 0);
    s.m_textAlpha[i] = 255;
    s.m_textFontStyle[i] = 0;
    s.SetTextFont(i, "Arial", 20);
    s.SetTextEffect(i, 0);

    s.m_imageVisible[i] = 0;
    s.SetImagePosition(i, 0, 0);
    s.m_imageStretch[i] = 0;
    s.SetImageTransparency(i, 0, 0, 0, 255);
    s.m_imageBitmap[i] = nullptr;

    s.SetImageKeyTolerance(i, 0, 0);
    s.m_imageOwnAlpha[i] = 0;
    s.m_imageKeepLastGood[i] = 0;
    s.SetTextAnchor(i, QV_TEXT_ANCHOR_TOP_LEFT);
    s.SetTextAlignment(i, QV_TEXT_ALIGN_LEFT);
    s.SetTextBox(i, 0, 0, 0, 0, 0, 0);
    s.SetTextShadow(i, 0, 0, 0, 0, 0, 0, 0);
    s.m_textFile[i][0] = 0;
  }
}

void CopySettingFields(const OverlaySettings& from, OverlaySettings& to) {
  // The slots fill the bytes from kSlotsBegin up to, but not including, kSlotsEnd. If they began
  // at byte 200 and took 80, the first copy would move bytes 0..199 and the second everything from
  // 280 on.
  constexpr size_t kSlotsBegin = offsetof(OverlaySettings, m_imageBitmap);
  constexpr size_t kSlotsEnd = kSlotsBegin + sizeof(OverlaySettings::m_imageBitmap);
  const auto* src = reinterpret_cast<const unsigned char*>(&from);
  auto* dst = reinterpret_cast<unsigned char*>(&to);
  memcpy(dst, src, kSlotsBegin);
  // Runs to the end of the record, so a new plain field is carried along with no change here. A
  // new pointer field would be carried too, leaving both records with the same pointer. `from` and
  // `to` must be different records, as memcpy allows no overlap.
  memcpy(dst + kSlotsEnd, src + kSlotsEnd, sizeof(OverlaySettings) - kSlotsEnd);
}
