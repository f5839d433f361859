// Test doubles of the overlay drawings, the table the composition tests hand to
// ComposeFrame and Transform. They record every call, and draw an opaque 8x8 block of
// their own colour at the item's position (the stamp at its position), so the drawing
// order shows in the pixels too.
#pragma once

#include <string>
#include <vector>

#include "draw/overlay_draw.h"
#include "gdiplus/gdiplus_flat.h"

namespace qv_compose_testing {

struct DrawCall {
  std::string what;  // "image", "text" or "stamp"
  int slot = -1;
  int width = 0;
  int height = 0;
  bool surface = false;

  bool operator==(const DrawCall&) const = default;
};

// Calls since the last reset; block drawing on or off (off by default).
std::vector<DrawCall>& RecordedDrawCalls();
// The frame time the last stamp drawing was handed.
FrameTime& RecordedStampTime();
void SetDrawBlocks(bool on);

// The recording drawings.
extern const OverlayDrawing kRecordingDrawing;

// The block colours, 0xRRGGBB.
inline unsigned ImageBlockColor(int slot) { return 0x200000u + static_cast<unsigned>(slot) * 0x000101u; }
inline unsigned TextBlockColor(int slot) { return 0x800000u + static_cast<unsigned>(slot) * 0x000101u; }
inline constexpr unsigned kStampBlockColor = 0xFFFF00u;
inline constexpr int kBlockSide = 8;

}  // namespace qv_compose_testing
