/*
 * Supplies the local time from the first source that is set: the calling thread's clock, then the
 * process clock, then the system clock. A set clock is either a fixed time or a start time moved
 * on by a stream offset. The setters validate a clock before storing it, and Evaluate relies on
 * that when it converts without checking for failure. The thread setting needs no lock, while the
 * process setting is read and written under a mutex.
 */
#include "win32/clock.h"

#include <time.h>

#include <mutex>
#include <optional>

namespace {

// Stream time counts units of 100 ns.
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the year from 1 March. For 1970-01-01 this is 306 in year 1969, which makes doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Inverse of DaysFromCivil, through the same March-based years: day 0 gives era 4, yoe 369, doy
// 306 and mp 10, which is 1970-01-01.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, so IsValid tests the month before it calls this.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The range SYSTEMTIME can carry on the platform.
constexpr unsigned kMinYear = 1601, kMaxYear = 30827;

// wDayOfWeek is not checked, because the conversions work it out from the date.
bool IsValid(const SYSTEMTIME& t) {
  return t.wYear >= kMinYear && t.wYear <= kMaxYear && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

// Milliseconds since 1970-01-01 00:00 on the same wall clock; no time zone is applied.
int64_t ToMs(const SYSTEMTIME& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay +
         ((int64_t(t.wHour) * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

// Rounds down for negative values too, so times before 1970 keep a time of day that is not
// negative: -1 ms is day -1 with 86399999 ms, or 23:59:59.999.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// False when ms lies outside the years SYSTEMTIME carries.
bool FromMs(int64_t ms, SYSTEMTIME* t) {
  const int64_t days = FloorDiv(ms, kMsPerDay);
  int64_t inDay = ms - days * kMsPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  if (y < kMinYear || y > kMaxYear) return false;
  t->wYear = WORD(y);
  t->wMonth = WORD(m);
  t->wDay = WORD(d);
  t->wDayOfWeek = WORD(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  t->wMilliseconds = WORD(inDay % 1000);
  inDay /= 1000;
  t->wSecond = WORD(inDay % 60);
  inDay /= 60;
  t->wMinute = WORD(inDay % 60);
  t->wHour = WORD(inDay / 60);
  return true;
}

// Checks everything first, so a refused clock leaves the current one in place.
HRESULT Validate(const QV_CLOCK& c) {
  if (c.mode != QV_CLOCK_SYSTEM && c.mode != QV_CLOCK_FIXED && c.mode != QV_CLOCK_STREAM) return E_INVALIDARG;
  // The start time is not looked at in system mode, so it may hold anything.
  if (c.mode == QV_CLOCK_SYSTEM) return S_OK;
  if (!IsValid(c.start)) return E_INVALIDARG;
  if (c.mode == QV_CLOCK_STREAM) {
    SYSTEMTIME probe;
    const int64_t offset = FloorDiv(c.streamTime, kTicksPerMs);
    // Bounded by the range of SYSTEMTIME (about 1e15 ms), so the sum cannot overflow.
    constexpr int64_t kLimit = int64_t(1) << 52;
    if (offset > kLimit || offset < -kLimit || !FromMs(ToMs(c.start) + offset, &probe)) return E_INVALIDARG;
  }
  return S_OK;
}

// The result of FromMs is ignored because Validate has already made the same conversion. A fixed
// time passes through it as well, which fills in the right wDayOfWeek whatever the caller stored.
void Evaluate(const QV_CLOCK& c, SYSTEMTIME* out) {
  int64_t ms = ToMs(c.start);
  if (c.mode == QV_CLOCK_STREAM) ms += FloorDiv(c.streamTime, kTicksPerMs);
  FromMs(ms, out);
}

void SystemLocalTime(SYSTEMTIME* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // localtime_r alone keeps the zone it first saw; tzset picks up a changed TZ.
  tzset();
  tm local{};
  const time_t seconds = now.tv_sec;
  // When the zone conversion fails, the time is given in UTC.
  if (!localtime_r(&seconds, &local)) {
    gmtime_r(&seconds, &local);
  }
  out->wYear = WORD(local.tm_year + 1900);
  out->wMonth = WORD(local.tm_mon + 1);
  out->wDayOfWeek = WORD(local.tm_wday);
  out->wDay = WORD(local.tm_mday);
  out->wHour = WORD(local.tm_hour);
  out->wMinute = WORD(local.tm_min);
  // A leap second shows as the last second of its minute.
  out->wSecond = WORD(local.tm_sec > 59 ? 59 : local.tm_sec);
  out->wMilliseconds = WORD(now.tv_nsec / 1000000);
}

thread_local std::optional<QV_CLOCK> t_threadClock;

std::mutex g_processMutex;
std::optional<QV_CLOCK> g_processClock;

// Null and system mode are both stored as no setting. On a thread this uncovers the process clock,
// if one is set, rather than forcing system time.
std::optional<QV_CLOCK> Normalise(const QV_CLOCK* clock) {
  if (!clock || clock->mode == QV_CLOCK_SYSTEM) return std::nullopt;
  return *clock;
}

// S_FALSE tells that nothing is set, with the output in system mode; S_OK comes with the stored
// clock.
HRESULT Report(const std::optional<QV_CLOCK>& setting, QV_CLOCK* out) {
  if (!out) return E_POINTER;
  if (!setting) {
    *out = QV_CLOCK{};
    out->mode = QV_CLOCK_SYSTEM;
    return S_FALSE;
  }
  *out = *setting;
  return S_OK;
}

}  // namespace

QV_EXTERN_C void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  if (t_threadClock) return Evaluate(*t_threadClock, lpSystemTime);
  std::optional<QV_CLOCK> process;
  {
    // Copied under the lock, so the conversion runs after it is released.
    std::lock_guard lock(g_processMutex);
    process = g_processClock;
  }
  if (process) return Evaluate(*process, lpSystemTime);
  SystemLocalTime(lpSystemTime);
}

QV_EXTERN_C HRESULT QvSetThreadClock(const QV_CLOCK* clock) {
  if (clock && FAILED(Validate(*clock))) return E_INVALIDARG;
  t_threadClock = Normalise(clock);
  return S_OK;
}

QV_EXTERN_C HRESULT QvSetProcessClock(const QV_CLOCK* clock) {
  if (clock && FAILED(Validate(*clock))) return E_INVALIDARG;
  std::lock_guard lock(g_processMutex);
  g_processClock = Normalise(clock);
  return S_OK;
}

QV_EXTERN_C HRESULT QvGetThreadClock(QV_CLOCK* clock) { return Report(t_threadClock, clock); }

QV_EXTERN_C HRESULT QvGetProcessClock(QV_CLOCK* clock) {
  std::lock_guard lock(g_processMutex);
  return Report(g_processClock, clock);
}
