#include <cstring>

#include "settings/overlay_settings.h"

COverlaySettingsStore::COverlaySettingsStore() {
  memset(&m_live, 0, sizeof m_live);
  ResetSettings(m_live);
}

void COverlaySettingsStore::Snapshot(OverlaySettings& frame) const {
  std::lock_guard<std::mutex> lock(m_lock);
  CopySettingFields(m_live, frame);
}

// Each setter holds the lock only for the record's own check-and-store.
#define QV_LOCKED(call)                      \
  do {                                       \
    std::lock_guard<std::mutex> lock(m_lock); \
    return m_live.call;                      \
  } while (0)

HRESULT COverlaySettingsStore::SetTextPosition(int index, int x, int y) { QV_LOCKED(SetTextPosition(index, x, y)); }
HRESULT COverlaySettingsStore::SetTextVisible(int index, BYTE visible) { QV_LOCKED(SetTextVisible(index, visible)); }
HRESULT COverlaySettingsStore::SetText(int index, const char* text) { QV_LOCKED(SetText(index, text)); }
HRESULT COverlaySettingsStore::SetTextFont(int index, const char* fontName, int size) {
  QV_LOCKED(SetTextFont(index, fontName, size));
}
HRESULT COverlaySettingsStore::SetTextOption(int value) { QV_LOCKED(SetTextOption(value)); }
HRESULT COverlaySettingsStore::SetTextColor(int index, BYTE red, BYTE green, BYTE blue) {
  QV_LOCKED(SetTextColor(index, red, green, blue));
}
HRESULT COverlaySettingsStore::SetTextFillColor(int index, BYTE red, BYTE green, BYTE blue) {
  QV_LOCKED(SetTextFillColor(index, red, green, blue));
}
HRESULT COverlaySettingsStore::SetTextOutlineColor(int index, BYTE red, BYTE green, BYTE blue) {
  QV_LOCKED(SetTextOutlineColor(index, red, green, blue));
}
HRESULT COverlaySettingsStore::SetTextTextureFile(int index, const char* path) {
  QV_LOCKED(SetTextTextureFile(index, path));
}
HRESULT COverlaySettingsStore::SetTextHatch(int index, int hatchStyle, BYTE foreRed, BYTE foreGreen, BYTE foreBlue,
                                            BYTE backRed, BYTE backGreen, BYTE backBlue) {
  QV_LOCKED(SetTextHatch(index, hatchStyle, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue));
}
HRESULT COverlaySettingsStore::SetTextEffect(int index, int effect) { QV_LOCKED(SetTextEffect(index, effect)); }
HRESULT COverlaySettingsStore::SetTextFontStyle(int index, int fontStyle) {
  QV_LOCKED(SetTextFontStyle(index, fontStyle));
}
HRESULT COverlaySettingsStore::SetImagePosition(int index, int x, int y) { QV_LOCKED(SetImagePosition(index, x, y)); }
HRESULT COverlaySettingsStore::SetImageVisible(int index, BYTE visible) { QV_LOCKED(SetImageVisible(index, visible)); }
HRESULT COverlaySettingsStore::SetImageFile(int index, const char* path) { QV_LOCKED(SetImageFile(index, path)); }
HRESULT COverlaySettingsStore::SetImageTransparency(int index, BYTE keyRed, BYTE keyGreen, BYTE keyBlue, BYTE alpha) {
  QV_LOCKED(SetImageTransparency(index, keyRed, keyGreen, keyBlue, alpha));
}
HRESULT COverlaySettingsStore::SetImageOption(int index, BYTE value) { QV_LOCKED(SetImageOption(index, value)); }
HRESULT COverlaySettingsStore::SetImageStretch(int index, BYTE stretch) { QV_LOCKED(SetImageStretch(index, stretch)); }
HRESULT COverlaySettingsStore::SetTextAlpha(int index, int alpha) { QV_LOCKED(SetTextAlpha(index, alpha)); }
HRESULT COverlaySettingsStore::SetFrameAdjustA(int value) { QV_LOCKED(SetFrameAdjustA(value)); }
HRESULT COverlaySettingsStore::SetFrameAdjustB(int value) { QV_LOCKED(SetFrameAdjustB(value)); }
HRESULT COverlaySettingsStore::SetFrameNegative(BYTE negative) { QV_LOCKED(SetFrameNegative(negative)); }
HRESULT COverlaySettingsStore::SetFrameAdjustTripleA(int first, int second, int third) {
  QV_LOCKED(SetFrameAdjustTripleA(first, second, third));
}
HRESULT COverlaySettingsStore::SetFrameAdjustC(int value) { QV_LOCKED(SetFrameAdjustC(value)); }
HRESULT COverlaySettingsStore::SetFrameAdjustTripleB(int first, int second, int third) {
  QV_LOCKED(SetFrameAdjustTripleB(first, second, third));
}
HRESULT COverlaySettingsStore::SetDateVisible(BYTE visible) { QV_LOCKED(SetDateVisible(visible)); }
HRESULT COverlaySettingsStore::SetDateFontStyle(int fontStyle) { QV_LOCKED(SetDateFontStyle(fontStyle)); }
HRESULT COverlaySettingsStore::SetDateFont(const char* fontName, int size) { QV_LOCKED(SetDateFont(fontName, size)); }
HRESULT COverlaySettingsStore::SetDateColor(BYTE red, BYTE green, BYTE blue) {
  QV_LOCKED(SetDateColor(red, green, blue));
}
HRESULT COverlaySettingsStore::SetDatePosition(int x, int y) { QV_LOCKED(SetDatePosition(x, y)); }
HRESULT COverlaySettingsStore::SetDateFormat(int format) { QV_LOCKED(SetDateFormat(format)); }
HRESULT COverlaySettingsStore::SetFrameOrientation(int mode) { QV_LOCKED(SetFrameOrientation(mode)); }

#undef QV_LOCKED
