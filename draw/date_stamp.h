// The date/time stamp: the local clock as one line of text, drawn last on every
// frame while it is visible.
#pragma once

#include <cstdint>
#include <string>

#include "draw/overlay_draw.h"
#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"
#include "win32/types.h"

// Bytes of the stamp's text buffer, terminator included.
inline constexpr int kDateStampTextBytes = 256;

// Writes `time` in the layout of `selector` (0 to 17; every other value gives the
// day.month.year minute:second layout of 18) and returns the length in bytes.
int FormatDateStamp(int selector, const SYSTEMTIME& time, char (&text)[kDateStampTextBytes]);


// A frame rate as a fraction; 0/0 when it is not known.
struct StampRate {
  int64_t num = 0;
  int64_t den = 0;
  bool known() const { return num > 0 && den > 0; }
};

// The rate a connection's AvgTimePerFrame (100 ns units) stands for. The duration is
// rounded (or cut) to 100 ns, so an integer rate and the NTSC rates N * 1000 / 1001 are
// recognised by a duration within one unit of theirs (333667 or 333666: 30000/1001); any
// other is 10^7 / d.
StampRate RateOfFrameDuration(int64_t averageFrameDuration);

// The timecode's rate: SetTimecodeRate's when set, else the connection's.
StampRate TimecodeRate(const OverlaySettings& s, const FrameTime& time);

// The frame a stream time falls on at `rate`, to the nearest (times are rounded to
// 100 ns); false when the time or the rate is not known.
bool FrameNumberAt(const FrameTime& time, StampRate rate, int64_t* frame);

// SMPTE timecode of frame `frame` (counted from stream time 0) at `rate`: HH:MM:SS:FF,
// with FF counting to the rate rounded to a whole number; at 30000/1001 and 60000/1001
// drop-frame, HH:MM:SS;FF (frame numbers 0 and 1, or 0 to 3, skipped at the start of
// every minute but each tenth). Rolls over after 24 hours, so a negative frame counts
// back from 24:00:00:00.
std::string FormatTimecode(int64_t frame, StampRate rate);

// The stamp's text for the layout `s` selects (SetDateLayout, else SetDateFormat's), at
// local time `now` for the frame at `time`. At most 1023 bytes, cut at a whole character.
std::string FormatStampText(const OverlaySettings& s, const SYSTEMTIME& now, const FrameTime& time);

// The free layout: strftime's conversions at `now`, plus %f (the milliseconds, three
// digits) and %F (the frame number; with a width, zero-padded to it; "-" when unknown).
std::string FormatFreeLayout(const char* layout, const SYSTEMTIME& now, const int64_t* frame);
