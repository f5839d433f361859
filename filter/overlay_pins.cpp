#include "filter/overlay_pins.h"

// Each constructor takes the pin lock once and lets it go: the filter's constructor
// already holds it on this thread, so this never waits.
COverlayInputPin::COverlayInputPin(HRESULT* phr, CTransformFilter* pFilter, LPCWSTR pName)
    : CTransformInputPin(nullptr, pFilter, phr, pName) {
  CAutoLock lock(m_pLock);
}

COverlayInputPin::~COverlayInputPin() = default;

COverlayOutputPin::COverlayOutputPin(HRESULT* phr, CTransformFilter* pFilter, LPCWSTR pName)
    : CTransformOutputPin(nullptr, pFilter, phr, pName) {
  CAutoLock lock(m_pLock);
}

COverlayOutputPin::~COverlayOutputPin() = default;
