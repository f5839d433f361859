// Shared helpers of the text tests: pinned fonts, a session, masks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../src/text/text_internal.h"

namespace textest {

// The fontconfig configuration of the fixture: exactly the fonts relied on.
std::string PinnedFontConfig();

// The test environment holds one session for all tests; these close it for a
// moment and open it again.
void CloseEnvironmentSession();
void ReopenEnvironmentSession();

// Coverage of a mask, summed.
uint64_t Sum(const gp::MaskA8& m);
// Coverage at surface pixel (x, y); 0 outside the mask.
int At(const gp::MaskA8& m, int x, int y);
// Largest difference between two masks over the union of their boxes.
int MaxDiff(const gp::MaskA8& a, const gp::MaskA8& b);
// Same pixels at the same places (boxes may differ by empty margins).
bool SameCoverage(const gp::MaskA8& a, const gp::MaskA8& b);
// Tight box of the inked pixels, in surface coordinates; empty when none.
gp::text::PixelBox InkBounds(const gp::MaskA8& m);
// FNV-1a over position and pixels.
uint64_t Hash(const gp::MaskA8& m);
// Writes the mask as a white-on-black PNG under the test output directory, to
// look at; returns the file's path.
std::string WritePng(const gp::MaskA8& m, const std::string& name);

// A font made through the flat API; owns it.
class Font {
 public:
  Font(const char16_t* family, float size, int style = FontStyleRegular);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  const GpFont& get() const { return *font_; }
  bool ok() const { return font_ != nullptr; }

 private:
  GpFont* font_ = nullptr;
};

// DrawString's mask for the text (surface 640 x 480 unless given).
gp::MaskA8 StringMask(const Font& font, const char16_t* text, RectF rect, int surfaceWidth = 640,
                      int surfaceHeight = 480, GpStatus* status = nullptr);

// The mask FillPath makes of the same text added to a path (alternate fill).
gp::MaskA8 PathMask(const char16_t* family, int style, float size, const char16_t* text, RectF rect,
                    int surfaceWidth = 640, int surfaceHeight = 480);

}  // namespace textest
