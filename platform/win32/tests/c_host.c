/* A C host of the stand-in: every header compiles as C and the calls work with C types. */
#include "win32/windows.h"

int QvCHostFormat(char* out) {
  const QV_CLOCK clock = {QV_CLOCK_FIXED, {2007, 3, 0, 9, 14, 5, 7, 0}, 0};
  SYSTEMTIME now;
  WCHAR wide[QV_GUID_STRING_CHARS];
  char guid[QV_GUID_STRING_CHARS * 3];
  GUID parsed;
  if (FAILED(QvSetThreadClock(&clock))) return -1;
  GetLocalTime(&now);
  QvSetThreadClock(NULL);
  /* In C a REFGUID is a pointer. */
  if (StringFromGUID2(&IID_IClassFactory, wide, QV_GUID_STRING_CHARS) != QV_GUID_STRING_CHARS) return -2;
  if (FAILED(CLSIDFromString(wide, &parsed)) || !IsEqualGUID(&parsed, &IID_IClassFactory)) return -3;
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, guid, (int)sizeof guid, NULL, NULL) != QV_GUID_STRING_CHARS) return -4;
  return wsprintfA(out, "%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld %s %d", (LONG)now.wDay, (LONG)now.wMonth,
                   (LONG)now.wYear, (LONG)now.wMinute, (LONG)now.wSecond, guid, (int)now.wDayOfWeek);
}
