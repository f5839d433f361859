/*
 * Checks a typed date and time, then works out what a local clock reads some seconds after it.
 * ParseClock settles the text's shape before its ranges, so the number scan can't stop halfway.
 * ZoneClock turns the start into epoch seconds once, and After adds the offset to that count
 * before going back to calendar fields. Both write their results only on success.
 */
#include "host/embed/clock_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace qv::cli {
namespace {

// Needs m in 1..12, which ParseClock checks first. 1900 divides by 100 but not 400, so its
// February has 28 days; 2000 has 29.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::string LocalClockTime::ToString() const {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buffer;
}

Status ParseClock(const std::string& text, LocalClockTime* clock) {
  auto bad = [&](const std::string& why) {
    return Status::Error("--clock \"" + text + "\": " + why + " (expected \"YYYY-MM-DD HH:MM:SS\")");
  };
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return bad("not a date and time");
  // %2d would also take a sign or a leading space, so "+1" has to be refused here.
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && i != 10 && i != 13 && i != 16 && !std::isdigit(static_cast<unsigned char>(text[i])))
      return bad("not a date and time");
  LocalClockTime t;
  std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
  // The platform's clock covers 1601 onwards; four digits end at 9999.
  if (t.year < 1601) return bad("year out of range 1601..9999");
  if (t.month < 1 || t.month > 12) return bad("month out of range");
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return bad("no such day in that month");
  // Only digits got this far, so no field can be negative.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return bad("time of day out of range");
  *clock = t;
  return Status::Ok();
}

ZoneClock::ZoneClock(const LocalClockTime& start) : m_start(start) {
  tzset();  // a TZ changed while running applies
  tm t{};
  t.tm_year = start.year - 1900;
  t.tm_mon = start.month - 1;
  t.tm_mday = start.day;
  t.tm_hour = start.hour;
  t.tm_min = start.minute;
  t.tm_sec = start.second;
  t.tm_isdst = -1;  // the zone decides whether daylight saving is in force then
  m_epoch = mktime(&t);
}

bool ZoneClock::After(double seconds, LocalClockTime* time, int* milliseconds) const {
  // Whole milliseconds, floored, as the stamp's clock counts them.
  const double ms = std::floor(seconds * 1000.0 + 1e-6);
  // Keeps the cast below in range; 4e14 ms is over 12,000 years, more than the span 1601..9999.
  if (!std::isfinite(ms) || std::fabs(ms) > 4e14) return false;
  const int64_t total = static_cast<int64_t>(ms);
  int64_t whole = total / 1000, rest = total % 1000;
  // Division truncates towards zero: -250 ms gives whole 0, rest -250, which becomes -1 s and 750
  // ms.
  if (rest < 0) {
    rest += 1000;
    --whole;
  }
  const time_t at = m_epoch + static_cast<time_t>(whole);
  tm local{};
  if (!localtime_r(&at, &local)) return false;
  LocalClockTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  if (t.year < 1601 || t.year > 9999) return false;
  *time = t;
  *milliseconds = static_cast<int>(rest);
  return true;
}

}  // namespace qv::cli
