/*
 * Each function in the drawing table appends its call to one shared log, then passes a position
 * and colour to DrawBlock, which paints only while block drawing is on. The log, the stamp time
 * and the switch are program-wide and nothing here resets them, so a test must do so itself or it
 * sees what an earlier one left.
 */
#include "compose/testing/recording_draw.h"

#include <cstdint>


namespace qv_compose_testing {
namespace {

bool g_blocks = false;

void DrawBlock(GpGraphics* surface, int x, int y, unsigned rgb) {
  if (!g_blocks) return;
  uint32_t pixels[kBlockSide * kBlockSide];
  for (uint32_t& p : pixels) p = 0xFF000000u | rgb;
  GpBitmap* block = nullptr;
  GdipCreateBitmapFromScan0(kBlockSide, kBlockSide, kBlockSide * 4, PixelFormat32bppARGB,
                            reinterpret_cast<BYTE*>(pixels), &block);
  GdipDrawImageRectRectI(surface, block, x, y, kBlockSide, kBlockSide, 0, 0, kBlockSide, kBlockSide, UnitPixel,
                         nullptr, nullptr, nullptr);
  // The bitmap uses `pixels` in place, so it has to go before the array leaves scope.
  GdipDisposeImage(block);
}

void RecordImage(OverlaySettings& s, int i, int W, int H, GpGraphics* surface) {
  RecordedDrawCalls().push_back({"image", i, W, H, surface != nullptr});
  DrawBlock(surface, s.m_imageX[i], s.m_imageY[i], ImageBlockColor(i));
}

void RecordText(const OverlaySettings& s, int i, int W, int H, GpGraphics* surface) {
  RecordedDrawCalls().push_back({"text", i, W, H, surface != nullptr});
  DrawBlock(surface, s.m_textX[i], s.m_textY[i], TextBlockColor(i));
}

void RecordStamp(const OverlaySettings& s, const FrameTime& time, GpGraphics* surface) {
  // The stamp has no slot and is handed no frame size, hence -1, 0, 0.
  RecordedDrawCalls().push_back({"stamp", -1, 0, 0, surface != nullptr});
  RecordedStampTime() = time;
  DrawBlock(surface, s.m_dateX, s.m_dateY, kStampBlockColor);
}

}  // namespace

std::vector<DrawCall>& RecordedDrawCalls() {
  static std::vector<DrawCall> calls;
  return calls;
}

FrameTime& RecordedStampTime() {
  static FrameTime time;
  return time;
}

void SetDrawBlocks(bool on) { g_blocks = on; }

const OverlayDrawing kRecordingDrawing{RecordImage, RecordText, RecordStamp};

}  // namespace qv_compose_testing
