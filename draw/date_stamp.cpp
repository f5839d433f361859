/*
 * Turns a moment into one line of stamp text and draws it. DrawDateStamp reads the local clock,
 * FormatStampText picks the layout by m_dateLayout, and the text goes to GDI+ as wide characters.
 * Date and time layouts use the clock, while the timecode and the frame number come from the
 * frame's stream time: TimecodeRate finds a rate, FrameNumberAt turns time and rate into a frame,
 * and FormatTimecode writes it out. When the time or the rate is unknown, dashes take the number's
 * place.
 */
#include "draw/date_stamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>

#include "draw/draw_util.h"
#include "draw/overlay_draw.h"
#include "win32/clock.h"
#include "win32/text.h"

namespace {

using namespace qv_draw;

enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond };

// `format` must hold exactly `count` conversions, in the order of `fields`. The 2.2 is a minimum,
// not a cut: month 3 prints as "03", but year 2024 keeps its four digits.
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
  // With 19 rows, selectors -1, 18 and 19 all end on row 18, so that row has to stay last if
  // layouts are added.
  const Layout& layout = kLayouts[selector >= 0 && selector < kLayoutCount ? selector : kLayoutCount - 1];
  LONG v[6] = {};
  for (int k = 0; k < layout.count; ++k) {
    v[k] = FieldValue(time, layout.fields[k]);
  }
  // Every number a 32-bit LONG, as the "%ld" conversions read them; a layout
  // reads only its own count of them.
  return wsprintfA(text, layout.format, v[0], v[1], v[2], v[3], v[4], v[5]);
}

namespace {

constexpr int64_t kUnitsPerSecond = 10'000'000;  // REFERENCE_TIME
// The longest stamp text, as long as a text item's.
constexpr size_t kMaxStampTextBytes = QV_MAX_TEXT_LENGTH;
// Units never outnumber UTF-8 bytes (a four-byte sequence becomes two units), so one unit per byte
// plus the terminator is enough.
constexpr int kStampTextUnits = static_cast<int>(kMaxStampTextBytes) + 1;

// Cut to at most `bytes` bytes, never inside a UTF-8 sequence.
void CutAtCharacter(std::string& text, size_t bytes) {
  if (text.size() <= bytes) return;
  // text[end] is the first byte dropped. While it is a continuation byte the cut would split a
  // character, so the cut moves back to the lead byte, which is dropped too: 61 C3 A9 cut to 2
  // bytes leaves only 61.
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

std::string Printf(const char* format, long long a, long long b, long long c, long long d) {
  char buffer[96];
  // snprintf returns the length it wanted, not what it stored, so the text must fit the buffer.
  // Four 64-bit numbers of up to 20 characters plus separators stay under 96. Arguments the format
  // does not use are ignored.
  const int n = std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string Milliseconds(const SYSTEMTIME& t) { return Printf("%03lld", t.wMilliseconds % 1000, 0, 0, 0); }

// The civil fields of `t` with the weekday, the day of the year and the local zone, for strftime.
std::tm CivilTime(const SYSTEMTIME& t) {
  std::tm civil{};
  civil.tm_year = t.wYear - 1900;
  civil.tm_mon = t.wMonth - 1;
  civil.tm_mday = t.wDay;
  civil.tm_hour = t.wHour;
  civil.tm_min = t.wMinute;
  civil.tm_sec = t.wSecond;
  // timegm and mktime may normalise the struct they are given, so each works on a copy and only
  // the derived fields are taken back. The hour printed therefore stays the one in `t`, even where
  // mktime would shift it around a clock change.
  std::tm days = civil;
  timegm(&days);  // weekday and day of the year of the date itself
  civil.tm_wday = days.tm_wday;
  civil.tm_yday = days.tm_yday;
  std::tm zone = civil;
  // -1 asks mktime to work out whether daylight saving applies.
  zone.tm_isdst = -1;
  if (mktime(&zone) != static_cast<time_t>(-1)) {
    civil.tm_isdst = zone.tm_isdst;
    civil.tm_gmtoff = zone.tm_gmtoff;
    civil.tm_zone = zone.tm_zone;
  }
  return civil;
}

}  // namespace

// Tries an integer rate, then an NTSC one, then the exact fraction. 400000 gives 25/1. 333667 is
// over 300 units from 30/1 but within one of 30000/1001. 300000 matches neither and reduces to
// 100/3.
StampRate RateOfFrameDuration(int64_t d) {
  if (d <= 0) return {};
  // A duration within one unit of a rate's exact one, rounded or cut by its host.
  const auto near = [d](double rate) { return std::fabs(static_cast<double>(kUnitsPerSecond) / rate - static_cast<double>(d)) < 1.0; };
  const long long whole = std::llround(static_cast<double>(kUnitsPerSecond) / static_cast<double>(d));
  if (whole >= 1 && near(static_cast<double>(whole))) return {whole, 1};
  const long long ntsc = std::llround(static_cast<double>(kUnitsPerSecond) * 1001.0 / (1000.0 * static_cast<double>(d)));
  if (ntsc >= 1 && near(static_cast<double>(ntsc) * 1000.0 / 1001.0)) return {ntsc * 1000, 1001};
  const int64_t g = std::gcd(kUnitsPerSecond, d);
  return {kUnitsPerSecond / g, d / g};
}

StampRate TimecodeRate(const OverlaySettings& s, const FrameTime& time) {
  if (s.m_timecodeRateNum > 0 && s.m_timecodeRateDen > 0) {
    // Reducing matters beyond tidiness: FormatTimecode recognises NTSC by a denominator of exactly
    // 1001, so 60000/2002 has to arrive as 30000/1001.
    const int64_t g = std::gcd(int64_t{s.m_timecodeRateNum}, int64_t{s.m_timecodeRateDen});
    return {s.m_timecodeRateNum / g, s.m_timecodeRateDen / g};
  }
  return RateOfFrameDuration(time.averageFrameDuration);
}

// Computes start * num / (den * 10^7) in integers, with both sides doubled so that the added half
// stays whole. At 30000/1001 a start of 333667 gives 30030020000 / 20020000000, frame 1. On false,
// *frame is left untouched.
bool FrameNumberAt(const FrameTime& time, StampRate rate, int64_t* frame) {
  if (!time.known || !rate.known()) return false;
  // start * num fits 128 bits for every 64-bit time and 32-bit numerator.
  const __int128 scaled = static_cast<__int128>(time.start) * rate.num * 2 + static_cast<__int128>(rate.den) * kUnitsPerSecond;
  const __int128 unit = static_cast<__int128>(rate.den) * kUnitsPerSecond * 2;
  __int128 n = scaled / unit;
  // Division truncates towards zero, so a negative quotient with a remainder is lowered to the
  // floor: a start of -333667 gives frame -1, not 0.
  if (scaled % unit != 0 && scaled < 0) --n;
  *frame = static_cast<int64_t>(n);
  return true;
}

std::string FormatTimecode(int64_t frame, StampRate rate) {
  if (!rate.known()) return "--:--:--:--";
  const bool ntsc = rate.den == 1001 && rate.num % 1000 == 0;
  // Rounds the rate to the nearest whole number. The lower bound of 1 keeps the divisions below
  // from dividing by zero at slow rates: 1/3 would round to 0.
  const int64_t base = std::max<int64_t>(1, ntsc ? rate.num / 1000 : (2 * rate.num + rate.den) / (2 * rate.den));
  // Drop-frame keeps the timecode with the clock at 29.97 and 59.94: two (four) frame
  // numbers are left out at the start of every minute that is not a tenth.
  const int64_t drop = ntsc && (base == 30 || base == 60) ? base / 15 : 0;
  // Counts of real frames, not of frame labels: at base 30 with drop 2 they are 1798 a minute,
  // 17982 per ten minutes and 2589408 a day.
  const int64_t perMinute = base * 60 - drop;
  const int64_t perTenMinutes = base * 600 - 9 * drop;
  const int64_t perDay = perTenMinutes * 144;
  int64_t n = frame % perDay;
  // The remainder of a negative frame is negative. Frame -1 becomes 2589407 at 30000/1001 and
  // prints as 23:59:59;29.
  if (n < 0) n += perDay;
  // Adds back the skipped labels, so that plain division by `base` gives the clock fields. Each
  // full ten minutes skipped nine times `drop`; within the rest, the first minute is complete and
  // each later one skips once. Frame 1800 becomes 1802, printed 00:01:00;02, and frame 17982
  // becomes 18000, printed 00:10:00;00.
  if (drop != 0) {
    const int64_t tens = n / perTenMinutes;
    const int64_t rest = n % perTenMinutes;
    n += 9 * drop * tens;
    if (rest >= base * 60) n += drop * ((rest - base * 60) / perMinute + 1);
  }
  const int64_t seconds = n / base;
  return Printf(drop != 0 ? "%02lld:%02lld:%02lld;%02lld" : "%02lld:%02lld:%02lld:%02lld", seconds / 3600,
                seconds / 60 % 60, seconds % 60, n % base);
}

std::string FormatFreeLayout(const char* layout, const SYSTEMTIME& now, const int64_t* frame) {
  std::string out;
  const std::tm civil = CivilTime(now);
  // The `<=` lets a long text run at least one byte past the limit, because CutAtCharacter needs
  // that byte to see whether the cut falls inside a character.
  for (const char* p = layout; *p != 0 && out.size() <= kMaxStampTextBytes;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    // One conversion: '%', glibc's flags, a width, an E or O modifier, the letter.
    const char* q = p + 1;
    while (*q != 0 && std::strchr("_-0^#", *q) != nullptr) ++q;
    int width = 0;
    // The cap prevents overflow on a long run of digits and keeps the frame number within its
    // 96-byte buffer. It applies to %F alone, as strftime gets the width as written.
    for (; *q >= '0' && *q <= '9'; ++q) width = std::min(width * 10 + (*q - '0'), 64);
    if (*q == 'E' || *q == 'O') ++q;
    if (*q == 0) {  // a '%' that starts no conversion stands for itself
      out.append(p);
      break;
    }
    const std::string conversion(p, q + 1);
    p = q + 1;
    if (*q == 'f') {
      out += Milliseconds(now);
    } else if (*q == 'F') {
      if (frame == nullptr) {
        out += '-';
      } else {
        char number[96];
        // Width 0 means no padding: frame 42 gives "42" for %F and "000042" for %6F.
        const int n = std::snprintf(number, sizeof number, "%0*lld", width, static_cast<long long>(*frame));
        out.append(number, n > 0 ? static_cast<size_t>(n) : 0);
      }
    } else {
      char field[256];
      // strftime returns 0 when the result does not fit, so an overlong field adds nothing.
      const size_t n = std::strftime(field, sizeof field, conversion.c_str(), &civil);
      out.append(field, n);
    }
  }
  CutAtCharacter(out, kMaxStampTextBytes);
  return out;
}

std::string FormatStampText(const OverlaySettings& s, const SYSTEMTIME& now, const FrameTime& time) {
  const auto numbers = [](const char* format, int a, int b, int c) { return Printf(format, a, b, c, 0); };
  const std::string clock = numbers("%02lld:%02lld:%02lld.", now.wHour, now.wMinute, now.wSecond) + Milliseconds(now);
  switch (s.m_dateLayout) {
    case QV_DATE_LAYOUT_TIME_MS:
      return clock;
    case QV_DATE_LAYOUT_US_DATE_TIME_MS:
      return numbers("%02lld/%02lld/%04lld ", now.wMonth, now.wDay, now.wYear) + clock;
    case QV_DATE_LAYOUT_EU_DATE_TIME_MS:
      return numbers("%02lld.%02lld.%04lld ", now.wDay, now.wMonth, now.wYear) + clock;
    case QV_DATE_LAYOUT_ISO_DATE_TIME_MS:
      return numbers("%04lld-%02lld-%02lld ", now.wYear, now.wMonth, now.wDay) + clock;
    case QV_DATE_LAYOUT_TIMECODE: {
      const StampRate rate = TimecodeRate(s, time);
      int64_t frame = 0;
      // The empty rate is unknown, which makes FormatTimecode return its dashes.
      return FrameNumberAt(time, rate, &frame) ? FormatTimecode(frame, rate) : FormatTimecode(0, {});
    }
    case QV_DATE_LAYOUT_FREE: {
      int64_t frame = 0;
      const bool known = FrameNumberAt(time, TimecodeRate(s, time), &frame);
      char layout[kDateLayoutTextBytes];
      std::memcpy(layout, s.m_dateLayoutText, sizeof layout);
      layout[sizeof layout - 1] = 0;  // a record copy that lost its terminator reads no further
      return FormatFreeLayout(layout, now, known ? &frame : nullptr);
    }
    default: {
      char text[kDateStampTextBytes];
      const int length = FormatDateStamp(s.m_dateFormat, now, text);
      // A negative length would turn into a huge size_t, so it counts as empty text.
      return std::string(text, static_cast<size_t>(std::max(length, 0)));
    }
  }
}

void DrawDateStamp(const OverlaySettings& s, GpGraphics* surface) { DrawDateStamp(s, FrameTime{}, surface); }

void DrawDateStamp(const OverlaySettings& s, const FrameTime& time, GpGraphics* surface) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string text = FormatStampText(s, now, time);

  // Starts null so that a failed creation leaves `brush` empty, which the test before drawing
  // relies on.
  GpSolidFill* rawBrush = nullptr;
  GdipCreateSolidFill(MakeArgb(255, s.m_dateColorR, s.m_dateColorG, s.m_dateColorB), &rawBrush);
  const BrushPtr brush(rawBrush);

  WCHAR fontName[kWideNameUnits];
  ToWide(s.m_dateFontName, fontName);
  const FontPtr font(
      CreateFontWithFallback(fontName, static_cast<REAL>(s.m_dateFontSize), static_cast<INT>(s.m_dateFontStyle)));

  WCHAR wideText[kStampTextUnits];
  const int length = ToWide(text.c_str(), text.size() + 1, wideText, kStampTextUnits);
  // Without a font, a brush or any text the frame simply goes without a stamp; the smart pointers
  // release whatever was created.
  if (!font || !brush || length == 0) {
    return;
  }
  // A 0x0 layout rectangle: the text starts at the position and neither wraps nor clips.
  const RectF layout{static_cast<REAL>(s.m_dateX), static_cast<REAL>(s.m_dateY), 0.0f, 0.0f};
  GdipDrawString(surface, wideText, length, font.get(), &layout, nullptr, brush.get());
}
