#include "filter/overlay_filter.h"

#include <memory>
#include <new>

#include "compose/compose.h"
#include "draw/overlay_draw.h"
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
  ReleaseImageItemState(m_frame);
  if (m_gdiplusStarted) GdiplusShutdown(m_gdiplusToken);
}

HRESULT COverlayFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IOverlaySettings)) return GetInterface(static_cast<IOverlaySettings*>(this), ppv);
  if (IsEqualIID(riid, IID_IOverlaySettings2)) return GetInterface(static_cast<IOverlaySettings2*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COverlayFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  if (pIn == nullptr || pOut == nullptr) return E_POINTER;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  return ::Transform(pIn, pOut, m_pInput->CurrentMediaType(), m_settings, m_frame);
}

// ---- IOverlaySettings ----

#define QV_FORWARD_SETTER(slot, name, params, args) \
  HRESULT COverlayFilter::name params { return m_settings.name args; }
QV_OVERLAY_SETTERS(QV_FORWARD_SETTER)

// ---- IOverlaySettings2 ----

QV_OVERLAY_SETTERS2(QV_FORWARD_SETTER)
QV_OVERLAY_UPDATES2(QV_FORWARD_SETTER)
#undef QV_FORWARD_SETTER

HRESULT COverlayFilter::GetTextExtent(int index, int* width, int* height) {
  if (width == nullptr || height == nullptr) return E_POINTER;
  if (index < 0 || index >= kMaxOverlayItems) return E_INVALIDARG;
  const int64_t size = m_frameSize.load(std::memory_order_acquire);
  const int frameWidth = static_cast<int>(size >> 32), frameHeight = static_cast<int>(size & 0xFFFFFFFF);
  if (frameWidth <= 0 || frameHeight <= 0) return VFW_E_NOT_CONNECTED;
  // A record of its own: the streaming thread's belongs to the frames.
  std::unique_ptr<OverlaySettings> snapshot(new (std::nothrow) OverlaySettings{});
  if (!snapshot) return E_OUTOFMEMORY;
  m_settings.CopyLive(*snapshot);
  int w = 0, h = 0;
  if (!MeasureTextItem(*snapshot, index, frameWidth, frameHeight, &w, &h)) return E_OUTOFMEMORY;
  *width = w;
  *height = h;
  return S_OK;
}
