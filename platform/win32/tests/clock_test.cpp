/*
 * Checks what GetLocalTime reports once a fixed or stream-driven clock is set for a thread or for
 * the whole process. The helpers build a QV_CLOCK record, install it and turn the time read back
 * into one string, so that a single comparison covers each field and the weekday. A thread's own
 * setting wins over the process one, and the system clock is used when neither is set. Both
 * settings outlive a single call, so the fixture clears them after each test. The last two tests
 * cover threads with different clocks and the system clock under a changed TZ.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "win32/clock.h"

namespace {

// The weekday stays zero here, so a weekday in a result was worked out from the date and not
// copied from the input.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

QV_CLOCK Fixed(const SYSTEMTIME& t) { return QV_CLOCK{QV_CLOCK_FIXED, t, 0}; }
// The stream time counts 100 ns units, so 10000000 is one second after the start and 400000 is 40
// ms.
QV_CLOCK Stream(const SYSTEMTIME& t, REFERENCE_TIME at) { return QV_CLOCK{QV_CLOCK_STREAM, t, at}; }

// Takes a reference so that a temporary from Fixed or Stream can be passed; its address stays
// valid until the call returns.
HRESULT SetThread(const QV_CLOCK& clock) { return QvSetThreadClock(&clock); }

std::string Show(const SYSTEMTIME& t) {
  // Even with eight five-digit fields the text needs 51 characters and a terminator, so 64 bytes
  // are enough.
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buf;
}

std::string Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return Show(t);
}

// Every test leaves both settings cleared.
class Clock : public ::testing::Test {
 protected:
  void TearDown() override {
    // This clears the setting of the thread that runs the tests only; a worker thread has to clear
    // its own.
    QvSetThreadClock(nullptr);
    QvSetProcessClock(nullptr);
  }
};

TEST_F(Clock, FixedClockGivesItsTimeWithTheWeekday) {
  ASSERT_EQ(SetThread(Fixed(Time(2007, 3, 9, 14, 5, 7))), S_OK);
  EXPECT_EQ(Now(), "2007-03-09 14:05:07.000 dow 5");  // a Friday
  EXPECT_EQ(Now(), "2007-03-09 14:05:07.000 dow 5");
}

TEST_F(Clock, StreamClockAdvancesWithTheStreamTime) {
  // Fractions of a millisecond are rounded down: 333333 units are 33.3333 ms and show as .033,
  // while -1 unit falls back to .999 of the second before. The row with 36000000000 * 24 units
  // adds exactly one day, and the later rows carry over the end of a month or year.
  const struct {
    SYSTEMTIME start;
    REFERENCE_TIME at;
    const char* shows;
  } cases[] = {
      {Time(2007, 3, 9, 14, 5, 7), 0, "2007-03-09 14:05:07.000 dow 5"},
      {Time(2007, 3, 9, 14, 5, 7), 10000000, "2007-03-09 14:05:08.000 dow 5"},
      {Time(2007, 3, 9, 14, 5, 7), 333333, "2007-03-09 14:05:07.033 dow 5"},
      {Time(2007, 3, 9, 14, 5, 7), -1, "2007-03-09 14:05:06.999 dow 5"},  // rounds towards the past
      {Time(2007, 3, 9, 14, 5, 7), 36000000000LL * 24, "2007-03-10 14:05:07.000 dow 6"},
      {Time(2024, 2, 28, 23, 59, 59, 500), 10000000, "2024-02-29 00:00:00.500 dow 4"},  // leap day
      {Time(2023, 2, 28, 23, 59, 59, 500), 10000000, "2023-03-01 00:00:00.500 dow 3"},
      {Time(2023, 12, 31, 23, 59, 59), 10000000, "2024-01-01 00:00:00.000 dow 1"},
      {Time(2024, 1, 1, 0, 0, 0), -10000000, "2023-12-31 23:59:59.000 dow 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.start) + " + " + std::to_string(c.at));
    const QV_CLOCK clock = Stream(c.start, c.at);
    ASSERT_EQ(QvSetThreadClock(&clock), S_OK);
    EXPECT_EQ(Now(), c.shows);
  }
}

TEST_F(Clock, RefusesClocksThatAreNoRealTimeAndKeepsThePreviousOne) {
  const QV_CLOCK good = Fixed(Time(2007, 3, 9, 14, 5, 7));
  ASSERT_EQ(QvSetThreadClock(&good), S_OK);
  ASSERT_EQ(QvSetProcessClock(&good), S_OK);
  // The time in this record stays valid, so the mode alone must cause the refusal.
  QV_CLOCK badMode = good;
  badMode.mode = 3;
  // The Fixed rows each hold a date or time field out of range, such as 29 February in 2023, which
  // is no leap year. The Stream rows start at a valid time and leave the range only once the
  // stream time is added. INT64_MAX units are about 29,227 years, so counting that sum from 1601
  // would also overflow 64 signed bits.
  const QV_CLOCK bad[] = {
      badMode,
      Fixed(Time(2023, 2, 29, 0, 0, 0)),
      Fixed(Time(2024, 4, 31, 0, 0, 0)),
      Fixed(Time(2024, 13, 1, 0, 0, 0)),
      Fixed(Time(2024, 0, 1, 0, 0, 0)),
      Fixed(Time(2024, 1, 0, 0, 0, 0)),
      Fixed(Time(2024, 1, 1, 24, 0, 0)),
      Fixed(Time(2024, 1, 1, 0, 60, 0)),
      Fixed(Time(2024, 1, 1, 0, 0, 60)),
      Fixed(Time(2024, 1, 1, 0, 0, 0, 1000)),
      Fixed(Time(1600, 12, 31, 0, 0, 0)),
      Stream(Time(30827, 12, 31, 23, 59, 59), 10000000),  // past the last year
      Stream(Time(1601, 1, 1, 0, 0, 0), -1),
      Stream(Time(2024, 1, 1, 0, 0, 0), INT64_MAX),
      Stream(Time(2024, 1, 1, 0, 0, 0), INT64_MIN),
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(Show(c.start));
    EXPECT_EQ(QvSetThreadClock(&c), E_INVALIDARG);
    EXPECT_EQ(QvSetProcessClock(&c), E_INVALIDARG);
    EXPECT_EQ(Now(), "2007-03-09 14:05:07.000 dow 5");
  }
  // Values on the edge are accepted: the last millisecond of a leap day and the first moment of
  // 1601.
  EXPECT_EQ(SetThread(Fixed(Time(2024, 2, 29, 23, 59, 59, 999))), S_OK);
  EXPECT_EQ(SetThread(Fixed(Time(1601, 1, 1, 0, 0, 0))), S_OK);
  EXPECT_EQ(Now(), "1601-01-01 00:00:00.000 dow 1");
}

TEST_F(Clock, ThreadClockOverridesTheProcessClockWhichOverridesTheSystem) {
  QV_CLOCK got;
  // With no setting the call returns S_FALSE but still fills in the record, with the system mode.
  EXPECT_EQ(QvGetThreadClock(&got), S_FALSE);
  EXPECT_EQ(got.mode, DWORD(QV_CLOCK_SYSTEM));
  EXPECT_EQ(QvGetProcessClock(nullptr), E_POINTER);

  const QV_CLOCK process = Fixed(Time(2001, 1, 1, 1, 1, 1));
  const QV_CLOCK mine = Stream(Time(2002, 2, 2, 2, 2, 2), 5000000);
  ASSERT_EQ(QvSetProcessClock(&process), S_OK);
  EXPECT_EQ(Now(), "2001-01-01 01:01:01.000 dow 1");
  ASSERT_EQ(QvSetThreadClock(&mine), S_OK);
  // 5000000 units are half a second, hence the .500 after the start time.
  EXPECT_EQ(Now(), "2002-02-02 02:02:02.500 dow 6");
  ASSERT_EQ(QvGetThreadClock(&got), S_OK);
  EXPECT_EQ(got.streamTime, 5000000);

  // A system-mode record clears a setting just as null does.
  QV_CLOCK system{};
  system.mode = QV_CLOCK_SYSTEM;
  ASSERT_EQ(QvSetThreadClock(&system), S_OK);
  EXPECT_EQ(QvGetThreadClock(&got), S_FALSE);
  EXPECT_EQ(Now(), "2001-01-01 01:01:01.000 dow 1");
  ASSERT_EQ(QvSetProcessClock(nullptr), S_OK);
  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2024);  // the real clock again
  GetLocalTime(nullptr);     // no place to write: nothing happens
}

// Graphs in one process each set the clock on their own streaming thread.
TEST_F(Clock, ThreadsNeverSeeEachOthersClock) {
  const QV_CLOCK process = Fixed(Time(2010, 10, 10, 10, 10, 10));
  ASSERT_EQ(QvSetProcessClock(&process), S_OK);
  constexpr int kThreads = 4, kFrames = 2000;
  // The count includes the main thread, so no worker begins its frames before the main thread is
  // ready to move the process clock.
  std::latch start(kThreads + 1);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int frame = 0; frame < kFrames; ++frame) {
        SYSTEMTIME t;
        if (i == 0) {  // this one never sets a clock: it follows the process clock
          GetLocalTime(&t);
          // Both process clocks used here have year 2010 and second 10 and differ only in the
          // minute, so the check holds whichever one is read.
          if (t.wYear != 2010 || t.wSecond != 10) ++wrong;
          continue;
        }
        // 40 ms frames from a start of its own.
        const QV_CLOCK clock = Stream(Time(WORD(2000 + i), 1, 1, 0, 0, 0), REFERENCE_TIME(frame) * 400000);
        if (QvSetThreadClock(&clock) != S_OK) ++wrong;
        GetLocalTime(&t);
        // The last frame, 1999, lies at 79960 ms, so the seconds wrap to 19 and the milliseconds
        // are 960.
        const int ms = frame * 40;
        if (t.wYear != 2000 + i || t.wSecond != (ms / 1000) % 60 || t.wMilliseconds != ms % 1000) ++wrong;
      }
      QvSetThreadClock(nullptr);
    });
  }
  start.arrive_and_wait();
  // Meanwhile the host moves the process clock; only thread 0 may follow, and it reads
  // one of the two values whole.
  const QV_CLOCK later = Fixed(Time(2010, 10, 10, 10, 20, 10));
  // The last round, k = 199, puts the first process clock back.
  for (int k = 0; k < 200; ++k) QvSetProcessClock(k % 2 ? &process : &later);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Sets TZ for one scope and restores it on exit. The constructor does not call tzset, so the code
// under test has to notice the new zone by itself.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", tz, 1);
  }
  ~Zone() {
    if (m_old) setenv("TZ", m_old->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, in which case the destructor removes the variable instead of
  // setting it to an empty string.
  std::optional<std::string> m_old;
};

TEST_F(Clock, SystemClockIsLocalTimeAndFollowsAChangedZone) {
  const struct {
    const char* tz;
    int offsetSeconds;
  } zones[] = {{"UTC0", 0}, {"<+14>-14", 14 * 3600}, {"<-0930>9:30", -(9 * 3600 + 1800)}};
  // POSIX zone strings count hours west of UTC as positive, so "-14" in the string means 14 hours
  // ahead and "9:30" means behind.
  for (const auto& z : zones) {
    SCOPED_TRACE(z.tz);
    Zone zone(z.tz);
    bool compared = false;
    for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
      // The clock GetLocalTime reads: time() may use a coarser clock that lags it by a tick.
      const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
      };
      const time_t before = now();
      SYSTEMTIME t;
      GetLocalTime(&t);
      if (now() != before) continue;  // crossed a second: try again
      // Shifting the UTC seconds and splitting them with gmtime_r gives the expected local time
      // without using the zone handling under test.
      const time_t shifted = before + z.offsetSeconds;
      tm want{};
      gmtime_r(&shifted, &want);
      EXPECT_EQ(t.wYear, want.tm_year + 1900);
      EXPECT_EQ(t.wMonth, want.tm_mon + 1);
      EXPECT_EQ(t.wDay, want.tm_mday);
      EXPECT_EQ(t.wDayOfWeek, want.tm_wday);
      EXPECT_EQ(t.wHour, want.tm_hour);
      EXPECT_EQ(t.wMinute, want.tm_min);
      EXPECT_EQ(t.wSecond, want.tm_sec);
      EXPECT_LT(t.wMilliseconds, 1000);
      compared = true;
    }
    // Fails if all five attempts crossed a second, so the test cannot pass without having compared
    // anything.
    EXPECT_TRUE(compared);
  }
}

}  // namespace
