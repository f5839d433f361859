/* The local clock, and the host-facing calls that replace it for reproducible renders.
 *
 * GetLocalTime reads, in this order: the calling thread's clock if one is set, else the
 * process-wide clock if one is set, else the system clock in the local time zone (TZ is
 * honoured, also when changed while running). So each graph's streaming thread can carry
 * its own clock without seeing another graph's. */
#ifndef QV_WIN32_CLOCK_H
#define QV_WIN32_CLOCK_H

#include "win32/types.h"

QV_WIN32_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);

typedef enum QV_CLOCK_MODE {
  QV_CLOCK_SYSTEM = 0, /* the system clock: same as no clock set */
  QV_CLOCK_FIXED = 1,  /* always `start` */
  QV_CLOCK_STREAM = 2  /* `start` advanced by `streamTime` */
} QV_CLOCK_MODE;

typedef struct QV_CLOCK {
  DWORD mode;                /* a QV_CLOCK_MODE */
  SYSTEMTIME start;          /* a local date and time; wDayOfWeek is ignored */
  REFERENCE_TIME streamTime; /* 100 ns units, may be negative; QV_CLOCK_STREAM only */
} QV_CLOCK;

/* E_INVALIDARG for an unknown mode, a start that is no real date and time (years 1601 to
 * 30827), or a stream time that leaves that range; nothing changes then. A null clock
 * removes the setting. Time advances in civil terms: no daylight-saving jumps. */
QV_WIN32_API HRESULT QvSetThreadClock(const QV_CLOCK* clock);
QV_WIN32_API HRESULT QvSetProcessClock(const QV_CLOCK* clock);

/* S_OK with the setting, or S_FALSE (and a QV_CLOCK_SYSTEM record) when none is set. */
QV_WIN32_API HRESULT QvGetThreadClock(QV_CLOCK* clock);
QV_WIN32_API HRESULT QvGetProcessClock(QV_CLOCK* clock);

#endif /* QV_WIN32_CLOCK_H */
