// --clock "YYYY-MM-DD HH:MM:SS": where the date stamp's clock starts. The processor hands
// it to the platform's stream clock with each frame's stream time, so a render shows the
// same stamps every time.
#pragma once

#include <string>

#include "host/cli/status.h"

namespace qv::cli {

struct LocalClockTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;

  std::string ToString() const;  // "YYYY-MM-DD HH:MM:SS"
  bool operator==(const LocalClockTime&) const = default;
};

Status ParseClock(const std::string& text, LocalClockTime* clock);

}  // namespace qv::cli
