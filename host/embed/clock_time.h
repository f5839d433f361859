// --clock "YYYY-MM-DD HH:MM:SS": what the date stamp's clock reads at input time 0. Each
// frame's stamp is that moment advanced by the frame's input time in real seconds, read
// through the local time zone's rules, so a render shows the same stamps every time and
// a daylight-saving change shows as a real clock shows it.
#pragma once

#include <ctime>
#include <string>

#include "host/embed/status.h"

namespace qv::cli {

struct LocalClockTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;

  std::string ToString() const;  // "YYYY-MM-DD HH:MM:SS"
  bool operator==(const LocalClockTime&) const = default;
};

Status ParseClock(const std::string& text, LocalClockTime* clock);

// A local wall time and what it reads `seconds` later (fractional, may be negative):
// epoch seconds through mktime/localtime_r, so TZ's rules apply. A start that the zone
// skips (02:30 on a spring-forward night) is read as mktime normalises it.
class ZoneClock {
 public:
  explicit ZoneClock(const LocalClockTime& start);
  // False when the moment leaves years 1601..9999.
  bool After(double seconds, LocalClockTime* time, int* milliseconds) const;
  const LocalClockTime& start() const { return m_start; }

 private:
  LocalClockTime m_start;
  time_t m_epoch = 0;
};

}  // namespace qv::cli
