#include "draw/date_stamp.h"

#include "draw/draw_util.h"
#include "draw/overlay_draw.h"
#include "win32/clock.h"
#include "win32/text.h"

namespace {

using namespace qv_draw;

enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond };

struct Layout {
  const char* format;
  int count;
  Field fields[6];
};

// Indexed by selector; the last row also serves every value outside 0..17.
constexpr Layout kLayouts[] = {
    {"%2.2ld/%2.2ld/%2.2ld ", 3, {kMonth, kDay, kYear}},
    {"%2.2ld/%2.2ld/%2.2ld ", 3, {kDay, kMonth, kYear}},
    {"%2.2ld.%2.2ld.%2.2ld ", 3, {kMonth, kDay, kYear}},
    {"%2.2ld.%2.2ld.%2.2ld ", 3, {kDay, kMonth, kYear}},
    {"%2.2ld:%2.2ld:%2.2ld ", 3, {kHour, kMinute, kSecond}},
    {"%2.2ld:%2.2ld", 2, {kHour, kMinute}},
    {"%2.2ld:%2.2ld", 2, {kMinute, kSecond}},
    {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld:%2.2ld ", 6, {kMonth, kDay, kYear, kHour, kMinute, kSecond}},
    {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld:%2.2ld ", 6, {kDay, kMonth, kYear, kHour, kMinute, kSecond}},
    {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld:%2.2ld ", 6, {kMonth, kDay, kYear, kHour, kMinute, kSecond}},
    {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld:%2.2ld ", 6, {kDay, kMonth, kYear, kHour, kMinute, kSecond}},
    {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", 5, {kMonth, kDay, kYear, kHour, kMinute}},
    {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", 5, {kDay, kMonth, kYear, kHour, kMinute}},
    {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", 5, {kMonth, kDay, kYear, kHour, kMinute}},
    {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", 5, {kDay, kMonth, kYear, kHour, kMinute}},
    {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", 5, {kMonth, kDay, kYear, kMinute, kSecond}},
    {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", 5, {kDay, kMonth, kYear, kMinute, kSecond}},
    {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", 5, {kMonth, kDay, kYear, kMinute, kSecond}},
    {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", 5, {kDay, kMonth, kYear, kMinute, kSecond}},
};
constexpr int kLayoutCount = static_cast<int>(sizeof(kLayouts) / sizeof(kLayouts[0]));

LONG FieldValue(const SYSTEMTIME& t, Field field) {
  switch (field) {
    case kYear:
      return t.wYear;
    case kMonth:
      return t.wMonth;
    case kDay:
      return t.wDay;
    case kHour:
      return t.wHour;
    case kMinute:
      return t.wMinute;
    case kSecond:
      return t.wSecond;
  }
  return 0;
}

}  // namespace

int FormatDateStamp(int selector, const SYSTEMTIME& time, char (&text)[kDateStampTextBytes]) {
  const Layout& layout = kLayouts[selector >= 0 && selector < kLayoutCount ? selector : kLayoutCount - 1];
  LONG v[6] = {};
  for (int k = 0; k < layout.count; ++k) {
    v[k] = FieldValue(time, layout.fields[k]);
  }
  // Every number a 32-bit LONG, as the "%ld" conversions read them; a layout
  // reads only its own count of them.
  return wsprintfA(text, layout.format, v[0], v[1], v[2], v[3], v[4], v[5]);
}

void DrawDateStamp(const OverlaySettings& s, GpGraphics* surface) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[kDateStampTextBytes];
  FormatDateStamp(s.m_dateFormat, now, text);

  GpSolidFill* rawBrush = nullptr;
  GdipCreateSolidFill(MakeArgb(255, s.m_dateColorR, s.m_dateColorG, s.m_dateColorB), &rawBrush);
  const BrushPtr brush(rawBrush);

  WCHAR fontName[kWideNameUnits];
  ToWide(s.m_dateFontName, fontName);
  const FontPtr font(
      CreateFontWithFallback(fontName, static_cast<REAL>(s.m_dateFontSize), static_cast<INT>(s.m_dateFontStyle)));

  WCHAR wideText[kWideNameUnits];
  const int length = ToWide(text, wideText);
  if (!font || !brush || length == 0) {
    return;
  }
  // A 0x0 layout rectangle: the text starts at the position and neither wraps nor clips.
  const RectF layout{static_cast<REAL>(s.m_dateX), static_cast<REAL>(s.m_dateY), 0.0f, 0.0f};
  GdipDrawString(surface, wideText, length, font.get(), &layout, nullptr, brush.get());
}
