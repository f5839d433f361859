// The overlay filter: a transform filter that composes every 24-bit RGB frame from
// the settings its host writes through IOverlaySettings.
#pragma once

#include <atomic>
#include <cstdint>

#include "quorvane/overlay.h"
#include "settings/overlay_settings.h"
#include "strmbase/streams.h"

class COverlayFilter : public CTransformFilter, public IOverlaySettings, public IOverlaySettings2 {
 public:
  // The factory table's creation function: null and E_OUTOFMEMORY in *phr when the
  // object cannot be allocated; else the object, even when its construction left a
  // failure in *phr (the class factory then deletes it).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  // Builds the output pin "Out", then the input pin "In", only when *phr holds a
  // success on entry; opens the filter's own drawing session and resets the settings
  // in any case.
  COverlayFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~COverlayFilter() override;

  DECLARE_IUNKNOWN
  // IOverlaySettings and IOverlaySettings2 first, then the base's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The framework's overrides: the frame composition and the media negotiation.
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Keeps the input type's frame size for the queries of IOverlaySettings2.
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;

  // IOverlaySettings: each stores into the settings store for the next frame.
#define QV_DECLARE_SETTER(slot, name, params, args) HRESULT name params override;
  QV_OVERLAY_SETTERS(QV_DECLARE_SETTER)
  // IOverlaySettings2: the same, into the record's second part.
  QV_OVERLAY_SETTERS2(QV_DECLARE_SETTER)
  // Its updates, kept by the settings store until the frame they land on.
  QV_OVERLAY_UPDATES2(QV_DECLARE_SETTER)
  // Its queries: they lay out from a snapshot of the settings on the caller's thread.
  QV_OVERLAY_QUERIES2(QV_DECLARE_SETTER)
#undef QV_DECLARE_SETTER

 protected:
  // Written by the host's threads through IOverlaySettings and IOverlaySettings2.
  COverlaySettingsStore m_settings;
  // The streaming thread's record: each frame's snapshot and the image drawing's
  // working slots. Touched only under m_csReceive (and by the destructor).
  OverlaySettings m_frame{};
  // The frame size of the input pin's last connection type, 0 x 0 before the first.
  std::atomic<int64_t> m_frameSize{0};
  ULONG_PTR m_gdiplusToken = 0;
  bool m_gdiplusStarted = false;
};
