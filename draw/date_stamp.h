// The date/time stamp: the local clock as one line of text, drawn last on every
// frame while it is visible.
#pragma once

#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"
#include "win32/types.h"

// Bytes of the stamp's text buffer, terminator included.
inline constexpr int kDateStampTextBytes = 256;

// Writes `time` in the layout of `selector` (0 to 17; every other value gives the
// day.month.year minute:second layout of 18) and returns the length in bytes.
int FormatDateStamp(int selector, const SYSTEMTIME& time, char (&text)[kDateStampTextBytes]);

