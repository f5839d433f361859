/*
 * Keeps a separate last-error code for each thread, initially ERROR_SUCCESS.
 */
#include "win32/types.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

QV_EXTERN_C DWORD GetLastError(void) { return t_lastError; }
QV_EXTERN_C void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
