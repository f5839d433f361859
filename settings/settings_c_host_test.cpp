// The C view of IOverlaySettings reaches every C++ method at its table position
// with its arguments intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/overlay.h"

// Declared by hand to match the definition in the C host. C linkage puts no parameter types into
// the linked name, so the linker would not notice a mismatch: a change to the signature or to the
// 35 must be made in both places. The 35 are the 3 IUnknown slots and the 32 setters.
extern "C" void CallEverySlotFromC(IOverlaySettingsC* p, long long results[35], void** queried);

namespace {

// Records each call as text and answers with the slot number, so a result that
// comes back through the wrong slot shows.
class Recorder : public IOverlaySettings {
 public:
  // Kept in the order the calls arrive, so the comparison in the test covers order and number as
  // well as content.
  std::vector<std::string> calls;

  // Does not go through Rec, because it must also fill *ppv and Text has no overload for an
  // interface id. S_OK is 0, which is this method's slot number too.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    calls.push_back(riid == IID_IOverlaySettings ? "QueryInterface(IID_IOverlaySettings)" : "QueryInterface(?)");
    *ppv = this;
    return S_OK;
  }
  // Returns its slot number, not a reference count. The recorder is a local variable of the test,
  // so Release has nothing to delete.
  ULONG AddRef() override { return Rec(1, "AddRef"); }
  ULONG Release() override { return Rec(2, "Release"); }
  // From here the numbers continue from 3 in table order. Each must equal the position of its
  // method in the C table, since the test compares results[slot] with slot.
  HRESULT SetTextPosition(int index, int x, int y) override { return Rec(3, "SetTextPosition", index, x, y); }
  HRESULT SetTextVisible(int index, BYTE visible) override { return Rec(4, "SetTextVisible", index, visible); }
  HRESULT SetText(int index, const char* text) override { return Rec(5, "SetText", index, text); }
  HRESULT SetTextFont(int index, const char* fontName, int size) override {
    return Rec(6, "SetTextFont", index, fontName, size);
  }
  HRESULT SetTextOption(int value) override { return Rec(7, "SetTextOption", value); }
  HRESULT SetTextColor(int index, BYTE r, BYTE g, BYTE b) override { return Rec(8, "SetTextColor", index, r, g, b); }
  HRESULT SetTextFillColor(int index, BYTE r, BYTE g, BYTE b) override {
    return Rec(9, "SetTextFillColor", index, r, g, b);
  }
  HRESULT SetTextOutlineColor(int index, BYTE r, BYTE g, BYTE b) override {
    return Rec(10, "SetTextOutlineColor", index, r, g, b);
  }
  HRESULT SetTextTextureFile(int index, const char* path) override { return Rec(11, "SetTextTextureFile", index, path); }
  // The C host passes 101 to 106 for the six bytes, so a swap of any two, or of the fore and back
  // groups, changes the recorded text.
  HRESULT SetTextHatch(int index, int style, BYTE fr, BYTE fg, BYTE fb, BYTE br, BYTE bg, BYTE bb) override {
    return Rec(12, "SetTextHatch", index, style, fr, fg, fb, br, bg, bb);
  }
  HRESULT SetTextEffect(int index, int effect) override { return Rec(13, "SetTextEffect", index, effect); }
  HRESULT SetTextFontStyle(int index, int style) override { return Rec(14, "SetTextFontStyle", index, style); }
  HRESULT SetImagePosition(int index, int x, int y) override { return Rec(15, "SetImagePosition", index, x, y); }
  HRESULT SetImageVisible(int index, BYTE visible) override { return Rec(16, "SetImageVisible", index, visible); }
  HRESULT SetImageFile(int index, const char* path) override { return Rec(17, "SetImageFile", index, path); }
  HRESULT SetImageTransparency(int index, BYTE r, BYTE g, BYTE b, BYTE alpha) override {
    return Rec(18, "SetImageTransparency", index, r, g, b, alpha);
  }
  HRESULT SetImageOption(int index, BYTE value) override { return Rec(19, "SetImageOption", index, value); }
  HRESULT SetImageStretch(int index, BYTE stretch) override { return Rec(20, "SetImageStretch", index, stretch); }
  // alpha is an int, and the host sends 300 to show it: cut to a byte on the way it would arrive
  // as 44.
  HRESULT SetTextAlpha(int index, int alpha) override { return Rec(21, "SetTextAlpha", index, alpha); }
  HRESULT SetFrameAdjustA(int value) override { return Rec(22, "SetFrameAdjustA", value); }
  HRESULT SetFrameAdjustB(int value) override { return Rec(23, "SetFrameAdjustB", value); }
  HRESULT SetFrameNegative(BYTE negative) override { return Rec(24, "SetFrameNegative", negative); }
  HRESULT SetFrameAdjustTripleA(int a, int b, int c) override { return Rec(25, "SetFrameAdjustTripleA", a, b, c); }
  HRESULT SetFrameAdjustC(int value) override { return Rec(26, "SetFrameAdjustC", value); }
  HRESULT SetFrameAdjustTripleB(int a, int b, int c) override { return Rec(27, "SetFrameAdjustTripleB", a, b, c); }
  HRESULT SetDateVisible(BYTE visible) override { return Rec(28, "SetDateVisible", visible); }
  HRESULT SetDateFontStyle(int style) override { return Rec(29, "SetDateFontStyle", style); }
  HRESULT SetDateFont(const char* fontName, int size) override { return Rec(30, "SetDateFont", fontName, size); }
  HRESULT SetDateColor(BYTE r, BYTE g, BYTE b) override { return Rec(31, "SetDateColor", r, g, b); }
  HRESULT SetDatePosition(int x, int y) override { return Rec(32, "SetDatePosition", x, y); }
  HRESULT SetDateFormat(int format) override { return Rec(33, "SetDateFormat", format); }
  HRESULT SetFrameOrientation(int mode) override { return Rec(34, "SetFrameOrientation", mode); }

 private:
  static std::string Text(int v) { return std::to_string(v); }
  // The b marks an argument that arrived as a BYTE, so a parameter declared with the wrong width
  // changes the text even when its value survives.
  static std::string Text(BYTE v) { return "b" + std::to_string(static_cast<int>(v)); }
  // The null test comes first because std::string must not be built from a null pointer.
  static std::string Text(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

  // Builds the text of a call by folding over the arguments from left to right. SetTextVisible
  // with 2 and 255 grows from "SetTextVisible(" to "SetTextVisible(2", then to "SetTextVisible(2,
  // b255", and gets its closing bracket last. The int returned converts to both HRESULT and ULONG.
  template <class... A>
  int Rec(int slot, const char* name, A... args) {
    std::string call = std::string(name) + "(";
    // Empty before the first argument and a comma after it. For AddRef and Release the fold
    // expands to nothing and sep is never read, hence maybe_unused.
    [[maybe_unused]] const char* sep = "";
    ((call += sep + Text(args), sep = ", "), ...);
    calls.push_back(call + ")");
    return slot;
  }
};

TEST(OverlaySettingsCView, EverySlotReachesItsMethodWithItsArguments) {
  Recorder recorder;
  // Starts as zeros, so a result the host failed to write shows up as 0 at every slot but the
  // first.
  long long results[35] = {};
  void* queried = nullptr;
  CallEverySlotFromC(OverlaySettingsAsC(&recorder), results, &queried);

  const std::vector<std::string> expected = {
      "QueryInterface(IID_IOverlaySettings)",
      "AddRef()",
      "Release()",
      "SetTextPosition(1, -1000000, 2000000)",
      "SetTextVisible(2, b255)",
      "SetText(3, \"text from C\")",
      "SetTextFont(4, \"DejaVu Sans\", 44)",
      "SetTextOption(-5)",
      "SetTextColor(6, b61, b62, b63)",
      "SetTextFillColor(7, b71, b72, b73)",
      "SetTextOutlineColor(8, b81, b82, b83)",
      "SetTextTextureFile(9, \"tile.png\")",
      "SetTextHatch(10, 52, b101, b102, b103, b104, b105, b106)",
      "SetTextEffect(11, 4)",
      "SetTextFontStyle(12, 15)",
      "SetImagePosition(13, -131, 132)",
      "SetImageVisible(14, b1)",
      "SetImageFile(15, \"logo.bmp\")",
      "SetImageTransparency(16, b161, b162, b163, b164)",
      "SetImageOption(17, b170)",
      "SetImageStretch(18, b180)",
      "SetTextAlpha(19, 300)",
      "SetFrameAdjustA(20)",
      "SetFrameAdjustB(-21)",
      "SetFrameNegative(b22)",
      "SetFrameAdjustTripleA(231, 232, 233)",
      "SetFrameAdjustC(24)",
      "SetFrameAdjustTripleB(251, 252, -253)",
      "SetDateVisible(b26)",
      "SetDateFontStyle(27)",
      "SetDateFont(\"Times New Roman\", 28)",
      "SetDateColor(b29, b129, b229)",
      "SetDatePosition(-301, 302)",
      "SetDateFormat(31)",
      "SetFrameOrientation(32)",
  };
  // Shows a method reached through the wrong slot, as well as arguments that were lost, swapped or
  // changed in width.
  EXPECT_EQ(recorder.calls, expected);
  // The loop checks the way back: each answer must be the number of the slot it came through.
  for (int slot = 0; slot < 35; ++slot) EXPECT_EQ(results[slot], slot) << "slot " << slot;
  // QueryInterface stored the recorder's own address, so equality shows that the out pointer
  // passed through C unchanged.
  EXPECT_EQ(queried, static_cast<void*>(&recorder));
}

TEST(OverlaySettingsCView, TableHasIUnknownFirstThenThe32Setters) {
  // With 8-byte pointers the table takes 280 bytes, the first setter sits at 24 and the last at
  // 272. A slot added or dropped in between breaks these sums, while two swapped neighbours would
  // not; the test above catches those.
  static_assert(sizeof(IOverlaySettingsVtbl) == 35 * sizeof(void*));
  static_assert(offsetof(IOverlaySettingsVtbl, SetTextPosition) == 3 * sizeof(void*));
  static_assert(offsetof(IOverlaySettingsVtbl, SetFrameOrientation) == 34 * sizeof(void*));
  // No virtual destructor shifts the slots: the object is one table pointer.
  static_assert(sizeof(Recorder) > sizeof(void*) && sizeof(IOverlaySettings) == sizeof(void*));
  // The checks above are done once this compiles; this only gives the test something to report
  // when it runs.
  SUCCEED();
}

}  // namespace
