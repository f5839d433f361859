/*
 * Checks the clock parser with texts it must accept and texts it must refuse, and steps parsed
 * times across calendar boundaries.
 */
#include "host/cli/clock_time.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

TEST(Clock, ParsesValidTimes) {
  LocalClockTime t;
  ASSERT_TRUE(ParseClock("2024-02-29 23:59:58", &t).ok());
  EXPECT_EQ(t.ToString(), "2024-02-29 23:59:58.000");
  EXPECT_EQ(t.dayOfWeek, 4);  // a Thursday
}

// The message must show the expected layout whatever the reason, because bad() in ParseClock
// appends it to each one.
TEST(Clock, RefusesMalformedAndImpossibleTimes) {
  // The texts reach different checks. "2024-1-01 10:00:00 " is padded to 19 characters, so the
  // separators give it away and not the length; "+1:00:00" has length and separators right and
  // fails on the digit test.
  const char* bad[] = {"",
                       "2024-01-01",
                       "2024-01-01T10:00:00",
                       "2024-1-01 10:00:00 ",
                       "2024-01-01 10:00:0x",
                       "2024-13-01 10:00:00",
                       "2023-02-29 10:00:00",
                       "2024-04-31 10:00:00",
                       "2024-01-01 24:00:00",
                       "2024-01-01 10:60:00",
                       "1000-01-01 10:00:00",
                       "2024-01-01 +1:00:00"};
  for (const char* text : bad) {
    LocalClockTime t;
    Status s = ParseClock(text, &t);
    EXPECT_FALSE(s.ok()) << text;
    EXPECT_NE(s.message().find("expected \"YYYY-MM-DD HH:MM:SS\""), std::string::npos) << s.message();
  }
}

TEST(Clock, AdvancesAcrossDayMonthYearAndLeapDay) {
  // 90061.25 seconds are a day, an hour, a minute and 1.25 seconds, so noon on 1 June leads to
  // 13:01:01.250 on 2 June.
  struct Case {
    const char* start;
    double seconds;
    const char* expected;
    int dayOfWeek;
  } cases[] = {
      {"2024-02-28 23:59:59", 1.0, "2024-02-29 00:00:00.000", 4},
      {"2023-02-28 23:59:59", 1.0, "2023-03-01 00:00:00.000", 3},
      {"2024-12-31 23:59:59", 1.5, "2025-01-01 00:00:00.500", 3},
      {"2024-06-01 12:00:00", 1.0 / 30 * 3, "2024-06-01 12:00:00.100", 6},
      {"2024-06-01 12:00:00", 90061.25, "2024-06-02 13:01:01.250", 0},
      {"2000-02-28 00:00:00", 86400.0, "2000-02-29 00:00:00.000", 2},
      {"1900-02-28 00:00:00", 86400.0, "1900-03-01 00:00:00.000", 4},
  };
  for (const Case& c : cases) {
    LocalClockTime t;
    ASSERT_TRUE(ParseClock(c.start, &t).ok()) << c.start;
    LocalClockTime later = t.Advanced(c.seconds);
    EXPECT_EQ(later.ToString(), c.expected) << c.start << " + " << c.seconds;
    EXPECT_EQ(later.dayOfWeek, c.dayOfWeek) << c.expected;
  }
}

}  // namespace
}  // namespace qv::cli
