// --clock "YYYY-MM-DD HH:MM:SS": the date stamp's clock, advanced by each frame's stream
// time so a render shows the same stamps every time. Plain calendar arithmetic: the clock
// is a local wall time that knows no time zone changes.
#pragma once

#include <cstdint>
#include <string>

#include "host/cli/status.h"

namespace qv::cli {

struct LocalClockTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 4;  // 0 = Sunday

  // This time plus `seconds` (>= 0), to the millisecond.
  LocalClockTime Advanced(double seconds) const;
  std::string ToString() const;  // "YYYY-MM-DD HH:MM:SS.mmm"
  bool operator==(const LocalClockTime&) const = default;
};

Status ParseClock(const std::string& text, LocalClockTime* clock);

}  // namespace qv::cli
