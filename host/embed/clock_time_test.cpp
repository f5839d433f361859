/*
 * Covers ParseClock and ToString only: accepted texts must survive a round trip, and refused ones
 * must name the expected format.
 */
#include "host/embed/clock_time.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

TEST(Clock, ParsesValidTimes) {
  // A leap day and both ends of the accepted year range.
  for (const char* text : {"2024-02-29 23:59:59", "1601-01-01 00:00:00", "9999-12-31 23:59:59"}) {
    LocalClockTime t;
    ASSERT_TRUE(ParseClock(text, &t).ok()) << text;
    EXPECT_EQ(t.ToString(), text);
  }
}

TEST(Clock, RefusesMalformedAndImpossibleTimes) {
  // Several entries are 19 characters long on purpose, to get past the length check: the trailing
  // space in the fourth leaves a misplaced separator to catch, and "+1" leaves a non-digit.
  const char* bad[] = {"",
                       "2024-01-01",
                       "2024-01-01T10:00:00",
                       "2024-1-01 10:00:00 ",
                       "2024-01-01 10:00:0x",
                       "2024-01-01 +1:00:00",
                       "2024-13-01 10:00:00",
                       "2024-00-01 10:00:00",
                       "2023-02-29 10:00:00",
                       "1900-02-29 10:00:00",
                       "2024-04-31 10:00:00",
                       "2024-01-00 10:00:00",
                       "2024-01-01 24:00:00",
                       "2024-01-01 10:60:00",
                       "2024-01-01 10:00:60",
                       "1600-12-31 23:59:59"};
  for (const char* text : bad) {
    LocalClockTime t;
    Status s = ParseClock(text, &t);
    EXPECT_FALSE(s.ok()) << text;
    // The suffix is shared by every refusal, whichever check made it.
    EXPECT_NE(s.message().find("expected \"YYYY-MM-DD HH:MM:SS\""), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace qv::cli
