/* Everything of the Win32/COM stand-in at once. */
#ifndef QV_WIN32_WINDOWS_H
#define QV_WIN32_WINDOWS_H

#include "win32/clock.h"
#include "win32/guid.h"
#include "win32/module.h"
#include "win32/objbase.h"
#include "win32/registry.h"
#include "win32/text.h"
#include "win32/types.h"
#include "win32/version.h"
#include "win32/wingdi.h"

#endif /* QV_WIN32_WINDOWS_H */
