/*
 * Turns the text given to --clock into calendar fields and back. ParseClock checks the layout
 * first, then the range of the fields, and writes the caller's object only after the last check,
 * so a refused text leaves it as it was.
 */
#include "host/cli/clock_time.h"

#include <cctype>
#include <cstdio>

namespace qv::cli {
namespace {

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 divides by 100 but not by 400, so its February has 28 days; 2000 has 29. The lookup below
  // needs m in 1..12.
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
  // sscanf would also take a sign or a space inside a field, such as "+1" for the hour, so the
  // digits are checked here.
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && i != 10 && i != 13 && i != 16 && !std::isdigit(static_cast<unsigned char>(text[i])))
      return bad("not a date and time");
  LocalClockTime t;
  std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
  // The platform's clock covers 1601 onwards; four digits end at 9999.
  if (t.year < 1601) return bad("year out of range 1601..9999");
  if (t.month < 1 || t.month > 12) return bad("month out of range");
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return bad("no such day in that month");
  // Fields made of digits alone cannot be negative, so upper bounds are enough.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return bad("time of day out of range");
  *clock = t;
  return Status::Ok();
}

}  // namespace qv::cli
