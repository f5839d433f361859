// Drawing of the overlay items onto the frame surface: text items, image items and the
// date/time stamp.
//
// `s` is the streaming thread's frame record: the settings snapshot taken at the
// start of the frame, whose m_imageBitmap slots belong to that thread. W and H are
// the picture's width and height in pixels (H is never negative: a top-down frame
// hands in its height |H|).
#pragma once

#include <cstdint>

#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"

// The frame's place on its stream, as the composition reads it from the sample and the
// input connection: what the stamp's timecode and frame number count from.
struct FrameTime {
  bool known = false;                 // the sample carries a start time
  int64_t start = 0;                  // the sample's start time, 100 ns units
  int64_t averageFrameDuration = 0;   // the connection's AvgTimePerFrame; 0: not stated
};

void DrawTextItem(const OverlaySettings& s, int i, int W, int H, GpGraphics* surface);
// The width and height of everything DrawTextItem draws for item i on a W x H frame (its
// letters, box and shadow), uncut by the frame's edges and whatever its visibility; 0 x 0
// when it draws nothing. False when the item is too large to measure (more than 64 M
// pixels of letters). Any thread with a drawing session open.
bool MeasureTextItem(const OverlaySettings& s, int i, int W, int H, int* width, int* height);
void DrawImageItem(OverlaySettings& s, int i, int W, int H, GpGraphics* surface);

// Forgets what image drawing keeps for the record beyond a frame (the last good
// pictures of SetImageKeepLastGood). The owner of a frame record calls it before the
// record goes, once no frame is being drawn with it.
void ReleaseImageItemState(const OverlaySettings& s);

// An image item's keyed and faded copy is kept for the next frame and used while
// the file decodes to the same picture under the same key and opacity (the file is
// still read every frame). Off, every frame makes the copy anew and nothing is kept
// or looked up: the reference the kept copy is tested against. For tests and
// benchmarks.
void SetImageCopyCacheEnabled(bool enabled);
// An unscaled image item whose copy is not kept is keyed and drawn only where it lands
// on the frame. Off, the whole picture is keyed and drawn (clipped by the drawing): the
// reference the part is tested against. For tests and benchmarks.
void SetImageVisiblePartEnabled(bool enabled);
// Reads the local clock and draws the stamp of `s` (draw/date_stamp.cpp) for the frame at
// `time`; without one, a frame whose time is not known.
void DrawDateStamp(const OverlaySettings& s, const FrameTime& time, GpGraphics* surface);
void DrawDateStamp(const OverlaySettings& s, GpGraphics* surface);

// The drawings a frame composition calls, as a table it is given: the composition's tests
// hand it recording doubles, the product the real drawings.
struct OverlayDrawing {
  void (*image)(OverlaySettings& s, int i, int W, int H, GpGraphics* surface);
  void (*text)(const OverlaySettings& s, int i, int W, int H, GpGraphics* surface);
  void (*stamp)(const OverlaySettings& s, const FrameTime& time, GpGraphics* surface);
};
inline constexpr OverlayDrawing kOverlayDrawing{DrawImageItem, DrawTextItem, DrawDateStamp};

// A font of the family named, or of the generic sans-serif family when that name
// or the asked style cannot be had; null when no font can be made at all.
GpFont* CreateFontWithFallback(const WCHAR* familyName, REAL emSize, INT style);
