// The transform filter: one input pin, one output pin, and a Transform call per sample
// that turns an input sample into a fresh output sample.
//
// Locks: m_csFilter guards state and connection; m_csReceive is held while a sample is
// processed. State changes take m_csFilter and then m_csReceive, so Stop returns only
// after the sample being transformed has been delivered or dropped.
#pragma once

#include "strmbase/filter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformInputPin() override;

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // CheckInputType, then, while the output is connected, CheckTransform against the
  // output type.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;

  // Under m_csReceive: the checks of CheckStreaming and CBaseInputPin::Receive, then the
  // filter's Receive.
  HRESULT Receive(IMediaSample* pSample) override;
  // The same checks as Receive, then the filter's EndOfStream.
  HRESULT EndOfStream() override;
  // VFW_E_NOT_CONNECTED unless both pins are connected; then the filter passes the flush
  // downstream.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // VFW_E_NOT_CONNECTED while the output pin is unconnected, then the base checks.
  HRESULT CheckStreaming() override;

 protected:
  CTransformFilter* const m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformOutputPin() override;

  // E_UNEXPECTED while the input pin is unconnected.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // CheckTransform of the input type against pmt; E_INVALIDARG while the input is
  // unconnected.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The filter's list; none (VFW_S_NO_MORE_ITEMS) while the input is unconnected.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // AlterQuality decides; S_FALSE from it sends the message upstream.
  HRESULT Notify(IBaseFilter* pSender, Quality q) override;

 protected:
  CTransformFilter* const m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* pName, LPUNKNOWN pUnk, REFCLSID clsid);
  // Deletes the input pin, then the output pin.
  ~CTransformFilter() override;

  // 2: the input pin at 0, the output pin at 1. When a derived filter made no pins,
  // GetPin makes default ones.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The operations a transform filter supplies or may replace, in this order.
  // S_OK: the output sample is delivered; S_FALSE: dropped (EC_QUALITY_CHANGE is sent
  // once); a failure goes back upstream. The default has nothing to do (E_UNEXPECTED).
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
  // Called under both locks when streaming starts (leaving Stopped) and stops.
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  // A quality message from downstream; S_FALSE (the default) passes it upstream.
  virtual HRESULT AlterQuality(Quality q);
  // Connection hooks, told which pin.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
  // Per sample, under m_csReceive: an output sample from InitializeOutputSample, then
  // Transform, then delivery.
  virtual HRESULT Receive(IMediaSample* pSample) QV_REQUIRES(m_csReceive);
  // Passed downstream.
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // State changes take m_csFilter, then m_csReceive when streaming starts or stops.
  HRESULT Stop() override;
  HRESULT Pause() override;

 protected:
  // An output sample from the output allocator carrying the input sample's times, media
  // times and sync-point, preroll and discontinuity flags (discontinuity also after a
  // dropped sample).
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) QV_REQUIRES(m_csReceive);

  friend class CTransformInputPin;
  friend class CTransformOutputPin;

  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bSampleSkipped QV_GUARDED_BY(m_csReceive) = FALSE;
  BOOL m_bQualityChanged QV_GUARDED_BY(m_csReceive) = FALSE;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
};
