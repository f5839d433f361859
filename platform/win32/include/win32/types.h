/* Win32 handle and record types, error codes and the per-thread last error. */
#ifndef QV_WIN32_TYPES_H
#define QV_WIN32_TYPES_H

#include "quorvane/com.h"

#if defined(QV_WIN32_BUILDING)
/* Default visibility keeps these functions exported when the library is built with hidden symbols. */
#define QV_WIN32_API QV_EXTERN_C __attribute__((visibility("default")))
#else
#define QV_WIN32_API QV_EXTERN_C
#endif

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef BOOL* LPBOOL;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef const char* LPCCH;
typedef const WCHAR* LPCWCH;
typedef void* HANDLE;
typedef const void* LPCVOID;

/* A module handle is the address at which the module is mapped. */
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

/* HKEY__ and HINSTANCE__ are only declared here, so a registry key and a module handle are
   distinct pointer types and the compiler rejects one passed for the other. */
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;

typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth; /* 1..12 */
  WORD wDayOfWeek; /* 0 = Sunday */
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

/* Both halves are DWORDs, so the record is only 4-byte aligned. Join them with a shift, high << 32
   | low, rather than through a 64-bit pointer. */
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

/* A code returned as LSTATUS is signed, while GetLastError gives a DWORD; these small positive
   values compare equal either way. */
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

/* Meaningful right after a call that reported failure. A successful call may leave an older code
   in place, as GetModuleHandleExW does. */
QV_WIN32_API DWORD GetLastError(void);
QV_WIN32_API void SetLastError(DWORD dwErrCode);

#endif /* QV_WIN32_TYPES_H */
