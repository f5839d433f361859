// The filter and pin base classes, and the enumerators of pins and media types.
//
// Locking: each filter has one state lock (m_pLock) that its pins share; connection,
// disconnection and state changes run under it. Streaming (Receive) runs on the
// upstream thread and never takes it, so a state change can wake a blocked stream.
#pragma once

#include "strmbase/allocator.h"
#include "strmbase/lock.h"
#include "strmbase/media_type.h"
#include "strmbase/unknown.h"

class CBasePin;
class CBaseInputPin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // pLock: the filter's state lock, shared with its pins; it must outlive the filter.
  CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  // The filter's own virtual operations come first in its table, in this order.
  // Stream time: the reference clock's time minus the start time of the run.
  // VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
  // Changes whenever the set of pins changes, so pin enumerators notice.
  virtual LONG GetPinVersion();
  virtual int GetPinCount() = 0;
  // Not referenced; null past the last pin.
  virtual CBasePin* GetPin(int n) = 0;
  // The registration data IAMovieSetup uses; null (the default) makes Register and
  // Unregister do nothing and answer S_FALSE.
  virtual const AMOVIESETUP_FILTER* GetSetupData();

  DECLARE_IUNKNOWN
  // IBaseFilter (also for IID_IMediaFilter and IID_IPersist), IAMovieSetup.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* pClsID) override;
  // IMediaFilter. Pause from Stopped activates every connected pin (commits allocators);
  // a pin that refuses undoes the pins already activated. Stop deactivates them.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter. FindPin compares names exactly, with case; VFW_E_NOT_FOUND otherwise.
  HRESULT EnumPins(IEnumPins** ppEnum) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps pGraph and its IMediaEventSink without references: the graph owns its filters.
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;
  // IAMovieSetup: through the filter mapper, from GetSetupData.
  HRESULT Register() override;
  HRESULT Unregister() override;

  BOOL IsActive() const { return m_State != State_Stopped; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  FILTER_STATE State() const { return m_State; }
  void IncrementPinVersion() { ++m_PinVersion; }

  // Posts an event to the graph; E_NOTIMPL outside a graph. EC_COMPLETE carries this
  // filter as its second parameter.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Asks the graph to reconnect pPin; E_NOINTERFACE outside a graph.
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);
  // The name the graph gave, or empty.
  LPCWSTR Name() const;

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // referenced
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* const m_pLock;
  WCHAR* m_pName = nullptr;
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  std::atomic<LONG> m_PinVersion{1};
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  // pName is copied. The pin's references go to its filter: a pin lives as long as the
  // filter and is deleted by it.
  CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin. Connect tries pmt when it is fully specified, else this pin's types in order,
  // then the receiving pin's, each filtered by a partial pmt: VFW_E_ALREADY_CONNECTED,
  // VFW_E_NOT_STOPPED, VFW_E_INVALID_DIRECTION, the CheckConnect failure, or
  // VFW_E_NO_ACCEPTABLE_TYPES / VFW_E_TYPE_NOT_ACCEPTED.
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  // S_FALSE when not connected; VFW_E_NOT_STOPPED while the filter is active.
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pPin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
  // The pin's name in task memory.
  HRESULT QueryId(LPWSTR* Id) override;
  // S_OK or S_FALSE, from CheckMediaType.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl. Notify has no default handling (E_NOTIMPL); SetSink keeps the sink
  // without a reference.
  HRESULT Notify(IBaseFilter* pSender, Quality q) override;
  HRESULT SetSink(IQualityControl* piqc) override;

  // Hooks for derived pins.
  // S_OK accepts; anything else refuses.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Stores the connection type.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Called before a type is tried; the default checks the other pin's direction.
  virtual HRESULT CheckConnect(IPin* pPin);
  // Undoes what CheckConnect and CompleteConnect did.
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The type at a position of this pin's list; VFW_S_NO_MORE_ITEMS past the end. The
  // default offers none.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion();
  void IncrementTypeVersion() { ++m_TypeVersion; }
  // State changes of the filter, for connected pins only.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_pConnected != nullptr; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  IPin* GetConnected() const { return m_pConnected; }
  CMediaType& CurrentMediaType() { return m_mt; }
  LPCWSTR Name() const { return m_pName; }
  PIN_DIRECTION Direction() const { return m_dir; }
  CBaseFilter* Filter() const { return m_pFilter; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Tries each type of pEnum that matches the partial type pmt (null: any).
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  // Disconnects without the state check; S_FALSE when not connected.
  virtual HRESULT DisconnectInternal();

  WCHAR* m_pName = nullptr;
  IPin* m_pConnected = nullptr;  // referenced
  const PIN_DIRECTION m_dir;
  CCritSec* const m_pLock;
  std::atomic<bool> m_bRunTimeError{false};
  BOOL m_bCanReconnectWhenActive = FALSE;
  CBaseFilter* const m_pFilter;
  IQualityControl* m_pQSink = nullptr;
  std::atomic<LONG> m_TypeVersion{1};
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_dRate = 1.0;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Needs the other pin's IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  // Chooses the allocator (DecideAllocator).
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // The downstream pin's allocator first, then a new memory allocator. One properties
  // record serves both tries: the downstream requirements, cbAlign at least 1.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // Sizes the buffers on pAlloc from the request in ppropInputRequest.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // A new memory allocator, referenced.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // A sample of the chosen allocator (VFW_E_NO_ALLOCATOR without one).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // Each gives VFW_E_NOT_CONNECTED without a connection.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commits the allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  // Decommits it, waking a GetDeliveryBuffer that waits.
  HRESULT Inactive() override;

  // Data only flows out of an output pin: E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // referenced
  IMemInputPin* m_pInputPin = nullptr;    // referenced
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // Adds IMemInputPin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin. GetAllocator makes a memory allocator on first use; NotifyAllocator
  // records the one chosen. GetAllocatorRequirements has none (E_NOTIMPL).
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The checks every sample passes: CheckStreaming, and a type the sample announces must
  // satisfy CheckMediaType (else VFW_E_INVALIDMEDIATYPE).
  HRESULT Receive(IMediaSample* pSample) override;
  // Receive for each, stopping at the first answer that is not S_OK.
  HRESULT ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
  HRESULT ReceiveCanBlock() override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // VFW_E_WRONG_STATE while stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a
  // streaming failure.
  virtual HRESULT CheckStreaming();
  // Sends a quality message upstream: to the sink set with SetSink, else to the
  // connected pin's IQualityControl. VFW_E_NOT_FOUND when there is neither.
  HRESULT PassNotify(Quality& q);

  HRESULT BreakConnect() override;
  // Clears the flushing and error marks and decommits the allocator, so an upstream
  // GetBuffer waiting on it wakes.
  HRESULT Inactive() override;

  BOOL IsFlushing() const { return m_bFlushing; }
  BOOL IsReadOnly() const { return m_bReadOnly; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // referenced
  BOOL m_bReadOnly = FALSE;
  std::atomic<bool> m_bFlushing{false};
};

class CEnumPins : public IEnumPins, public CBaseObject {
 public:
  // Holds a reference on the filter. pEnum: the enumerator to clone, or null.
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnum);
  virtual ~CEnumPins();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // VFW_E_ENUM_OUT_OF_SYNC once the filter's pins changed (Reset resyncs). pcFetched may
  // be null only when one pin is asked for.
  HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cPins) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** ppEnum) override;

 private:
  bool AreWeOutOfSync() const;

  std::atomic<LONG> m_cRef{1};
  CBaseFilter* const m_pFilter;
  int m_Position = 0;
  LONG m_Version;
  std::mutex m_mutex;
};

class CEnumMediaTypes : public IEnumMediaTypes, public CBaseObject {
 public:
  // Holds a reference on the pin. pEnum: the enumerator to clone, or null.
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnum);
  virtual ~CEnumMediaTypes();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Types in task memory (DeleteMediaType). VFW_E_ENUM_OUT_OF_SYNC once the pin's list
  // changed. pcFetched may be null only when one type is asked for.
  HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cMediaTypes) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** ppEnum) override;

 private:
  bool AreWeOutOfSync() const;

  std::atomic<LONG> m_cRef{1};
  CBasePin* const m_pPin;
  int m_Position = 0;
  LONG m_Version;
  std::mutex m_mutex;
};
