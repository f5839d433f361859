#include "filter/overlay_filter.h"

#include <new>

#include "compose/compose.h"
#include "filter/overlay_pins.h"
#include "gdiplus/gdiplus_flat.h"

namespace {

// Adopts a pin the constructor just tried to build: an allocation failure becomes
// the running result, and a pin built while the running result holds a failure (its
// own or the other pin's) is deleted at once.
template <typename Pin, typename Slot>
void AdoptPin(Pin* pin, HRESULT* phr, Slot** slot) {
  if (pin == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete pin;
  } else {
    *slot = pin;
  }
}

}  // namespace

CUnknown* COverlayFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) COverlayFilter(pUnk, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

COverlayFilter::COverlayFilter(LPUNKNOWN pUnk, HRESULT* phr) : CTransformFilter(nullptr, pUnk, CLSID_QuorvaneFilter) {
  HRESULT local = S_OK;
  if (phr == nullptr) phr = &local;

  CAutoLock lock(&m_csFilter);
  if (SUCCEEDED(*phr)) {
    AdoptPin(new (std::nothrow) COverlayOutputPin(phr, this, u"Out"), phr, &m_pOutput);
    AdoptPin(new (std::nothrow) COverlayInputPin(phr, this, u"In"), phr, &m_pInput);
  }

  // The session is opened whatever the pins gave; its result only decides whether
  // the destructor has a session to end.
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  m_gdiplusStarted = GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Ok;

  // The store reset the live settings when it was built; the streaming side's record
  // starts from the same values, with empty working slots.
  ResetSettings(m_frame);
}

COverlayFilter::~COverlayFilter() {
  // A working copy left by a failed image drawing belongs to the session that made
  // it: released while that session is still open.
  for (GpBitmap*& slot : m_frame.m_imageBitmap) {
    if (slot != nullptr) {
      GdipDisposeImage(slot);
      slot = nullptr;
    }
  }
  if (m_gdiplusStarted) GdiplusShutdown(m_gdiplusToken);
}

HRESULT COverlayFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IOverlaySettings)) return GetInterface(static_cast<IOverlaySettings*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COverlayFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  if (pIn == nullptr || pOut == nullptr) return E_POINTER;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  return ::Transform(pIn, pOut, m_pInput->CurrentMediaType(), m_settings, m_frame);
}

// ---- IOverlaySettings ----

HRESULT COverlayFilter::SetTextPosition(int index, int x, int y) { return m_settings.SetTextPosition(index, x, y); }
HRESULT COverlayFilter::SetTextVisible(int index, BYTE visible) { return m_settings.SetTextVisible(index, visible); }
HRESULT COverlayFilter::SetText(int index, const char* text) { return m_settings.SetText(index, text); }
HRESULT COverlayFilter::SetTextFont(int index, const char* fontName, int size) {
  return m_settings.SetTextFont(index, fontName, size);
}
HRESULT COverlayFilter::SetTextOption(int value) { return m_settings.SetTextOption(value); }
HRESULT COverlayFilter::SetTextColor(int index, BYTE red, BYTE green, BYTE blue) {
  return m_settings.SetTextColor(index, red, green, blue);
}
HRESULT COverlayFilter::SetTextFillColor(int index, BYTE red, BYTE green, BYTE blue) {
  return m_settings.SetTextFillColor(index, red, green, blue);
}
HRESULT COverlayFilter::SetTextOutlineColor(int index, BYTE red, BYTE green, BYTE blue) {
  return m_settings.SetTextOutlineColor(index, red, green, blue);
}
HRESULT COverlayFilter::SetTextTextureFile(int index, const char* path) {
  return m_settings.SetTextTextureFile(index, path);
}
HRESULT COverlayFilter::SetTextHatch(int index, int hatchStyle, BYTE foreRed, BYTE foreGreen, BYTE foreBlue,
                                     BYTE backRed, BYTE backGreen, BYTE backBlue) {
  return m_settings.SetTextHatch(index, hatchStyle, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
}
HRESULT COverlayFilter::SetTextEffect(int index, int effect) { return m_settings.SetTextEffect(index, effect); }
HRESULT COverlayFilter::SetTextFontStyle(int index, int fontStyle) {
  return m_settings.SetTextFontStyle(index, fontStyle);
}
HRESULT COverlayFilter::SetImagePosition(int index, int x, int y) { return m_settings.SetImagePosition(index, x, y); }
HRESULT COverlayFilter::SetImageVisible(int index, BYTE visible) { return m_settings.SetImageVisible(index, visible); }
HRESULT COverlayFilter::SetImageFile(int index, const char* path) { return m_settings.SetImageFile(index, path); }
HRESULT COverlayFilter::SetImageTransparency(int index, BYTE keyRed, BYTE keyGreen, BYTE keyBlue, BYTE alpha) {
  return m_settings.SetImageTransparency(index, keyRed, keyGreen, keyBlue, alpha);
}
HRESULT COverlayFilter::SetImageOption(int index, BYTE value) { return m_settings.SetImageOption(index, value); }
HRESULT COverlayFilter::SetImageStretch(int index, BYTE stretch) { return m_settings.SetImageStretch(index, stretch); }
HRESULT COverlayFilter::SetTextAlpha(int index, int alpha) { return m_settings.SetTextAlpha(index, alpha); }
HRESULT COverlayFilter::SetFrameAdjustA(int value) { return m_settings.SetFrameAdjustA(value); }
HRESULT COverlayFilter::SetFrameAdjustB(int value) { return m_settings.SetFrameAdjustB(value); }
HRESULT COverlayFilter::SetFrameNegative(BYTE negative) { return m_settings.SetFrameNegative(negative); }
HRESULT COverlayFilter::SetFrameAdjustTripleA(int first, int second, int third) {
  return m_settings.SetFrameAdjustTripleA(first, second, third);
}
HRESULT COverlayFilter::SetFrameAdjustC(int value) { return m_settings.SetFrameAdjustC(value); }
HRESULT COverlayFilter::SetFrameAdjustTripleB(int first, int second, int third) {
  return m_settings.SetFrameAdjustTripleB(first, second, third);
}
HRESULT COverlayFilter::SetDateVisible(BYTE visible) { return m_settings.SetDateVisible(visible); }
HRESULT COverlayFilter::SetDateFontStyle(int fontStyle) { return m_settings.SetDateFontStyle(fontStyle); }
HRESULT COverlayFilter::SetDateFont(const char* fontName, int size) { return m_settings.SetDateFont(fontName, size); }
HRESULT COverlayFilter::SetDateColor(BYTE red, BYTE green, BYTE blue) {
  return m_settings.SetDateColor(red, green, blue);
}
HRESULT COverlayFilter::SetDatePosition(int x, int y) { return m_settings.SetDatePosition(x, y); }
HRESULT COverlayFilter::SetDateFormat(int format) { return m_settings.SetDateFormat(format); }
HRESULT COverlayFilter::SetFrameOrientation(int mode) { return m_settings.SetFrameOrientation(mode); }
