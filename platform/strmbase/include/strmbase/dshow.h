// The media framework's interfaces, records, identifiers and codes, as filters,
// the graph runtime and hosts call them. Method tables are in the platform's
// order: hosts call by position. No interface has a virtual destructor.
#pragma once

#include "quorvane/com.h"
#include "win32/wingdi.h"

// ---- codes ----
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103L)
// Bit 31 is clear here and in the code above, so SUCCEEDED accepts both; a caller that must tell
// them from S_OK has to compare values.
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270L)
// The failures set bit 31 and use the interface facility: 0x80040200 is facility 4, code 0x200.
// Hosts compare these numbers, so they must not change.
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200L)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207L)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208L)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020AL)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020BL)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020CL)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020DL)
#define VFW_E_BADALIGN ((HRESULT)0x8004020EL)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210L)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211L)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212L)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213L)
#define VFW_E_NO_SINK ((HRESULT)0x80040214L)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219L)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204L)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228L)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224L)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225L)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226L)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249L)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251L)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022BL)
// The list behind an enumerator changed while it was being walked; the caller resets the
// enumerator and drops what it had gathered.
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203L)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022EL)

// ---- IMemAllocator::GetBuffer flags ----
#define AM_GBF_PREVFRAMESKIPPED 0x1
#define AM_GBF_NOTASYNCPOINT 0x2
// The flags are single bits and combine with OR: 0x5 is a no-wait request after a skipped frame.
#define AM_GBF_NOWAIT 0x4

// ---- events posted to the graph ----
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// The first event parameter carries the HRESULT that caused the abort.
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_QUALITY_CHANGE 0x0B

// ---- merits ----
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// Automatic graph building tries only filters with a merit above this value, so 0x400000 is
// considered and 0x200000 is not. Such a filter can still be created by its class id.
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// These types are as wide as a pointer, so event parameters and cookies can carry one; passing
// them through a LONG would cut it on a 64-bit build.
typedef intptr_t LONG_PTR;
typedef intptr_t OAEVENT;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t HEVENT;
typedef uintptr_t HSEMAPHORE;

// ---- identifiers ----
QV_DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// Many of these ids differ only in the last digits of the first field, such as 91 for IPin and 92
// for IEnumPins. A slip there still compiles but makes QueryInterface answer for another
// interface.
QV_DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
QV_DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);
QV_DEFINE_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
QV_DEFINE_GUID(CLSID_FilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
QV_DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
               0x86);
QV_DEFINE_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45);

QV_DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
QV_DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QV_DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
QV_DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
QV_DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
// Both are the same all-zero id. In a partial type given to Connect it leaves that field open for
// the pins to settle.
#define MEDIATYPE_NULL GUID_NULL
#define MEDIASUBTYPE_NULL GUID_NULL

// ---- records ----
typedef struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful when bFixedSizeSamples is set; zero for samples of varying size.
  ULONG lSampleSize;
  // Says which structure pbFormat points to. Check it and cbFormat before casting the block.
  GUID formattype;
  // When not null this is a counted reference, so copying the record needs an AddRef and freeing
  // it a Release.
  IUnknown* pUnk;
  ULONG cbFormat;
  // A plain struct assignment shares this block, and freeing both records would then free it
  // twice; a real copy needs its own allocation.
  BYTE* pbFormat;  // task memory (CoTaskMemAlloc)
} AM_MEDIA_TYPE;

// The format block of a FORMAT_VideoInfo type begins with this record. Palette entries or colour
// masks may follow it, so cbFormat can exceed 88 and should be tested with >=, not ==.
typedef struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // In units of 100 ns: the frame rate is 10000000 divided by this, so 333333 is about 30 frames a
  // second.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
// 16 + 16 + 4 + 4 + 8 + 40 = 88. Format blocks cross module boundaries as raw bytes, so padding
// would break every reader.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is 88 bytes");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "bmiHeader lies at byte 48");

// Serves both as the request and as the answer of SetProperties, and the two may differ.
typedef struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  // Counts the data bytes alone; the prefix comes on top of it.
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

typedef enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

// A filter passes through Paused between Stopped and Running, in either direction.
typedef enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// Counts WCHARs including the terminating null, so a name holds at most 127.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IPin;
struct IMediaSample;

// The name is stored inline and needs no freeing, but a caller that wants only the name must still
// release pFilter or the filter leaks.
typedef struct PIN_INFO {
  IBaseFilter* pFilter;  // AddRef'd for the caller
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

// Test pGraph for null before releasing it: a filter outside a graph has none.
typedef struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // AddRef'd for the caller, may be null
} FILTER_INFO;

typedef enum QualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;
typedef struct Quality {
  QualityMessageType Type;
  // In thousandths of the present rate: 1000 asks for no change, 500 for half the data.
  long Proportion;
  // Positive when the sample came late, negative when it was early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;


// ---- interfaces ----
struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

// The method order is the binary contract. After the three IUnknown slots and GetClassID, Stop
// takes slot 4 counting from 0 and GetSyncSource slot 9, so IBaseFilter's own methods start at 10.
// Inserting or reordering a method shifts the later ones for hosts that call by position.
struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // tStart is the clock time at which stream time is 0: a sample stamped 400000 is due at tStart +
  // 400000.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // A null clock is valid and lets the filter run without waiting for sample times.
  virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IEnumPins : IUnknown {
  // S_OK means that all cPins were delivered; a shorter last batch gives S_FALSE, with the number
  // in pcFetched. The caller releases each pin it receives.
  virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cPins) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
  // Each type returned is allocated in task memory (CreateMediaType); the caller deletes it.
  virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
  // Id is the string that the pin's QueryId gives, which need not be the name in PIN_INFO.
  virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // A null pGraph means the filter is leaving. The filter keeps the graph pointer without AddRef,
  // since the graph already holds the filter and a second reference would form a cycle.
  virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

struct IPin : IUnknown {
  // Called on the output pin, with the input pin as pReceivePin. pmt may be null or partial, and
  // then the pins negotiate the rest.
  virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  // The connecting pin calls this on its peer from inside Connect; applications do not call it.
  virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pPin) = 0;
  // Fills the caller's record with a copy, whose format block the caller must free.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  // The string is in task memory and belongs to the caller.
  virtual HRESULT QueryId(LPWSTR* Id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  // E_NOTIMPL is a regular answer here: it means every input pin leads to every output pin.
  virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // Travels in order with the samples, so data received earlier is still delivered first.
  virtual HRESULT EndOfStream() = 0;
  // Arrives outside the streaming order, because it has to free a Receive that is blocked. Samples
  // are refused from here until EndFlush.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
  virtual long GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The yes or no questions answer S_OK or S_FALSE, and SUCCEEDED is true for both; compare with
  // S_OK.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
  // The valid bytes, at most GetSize, which is the capacity. Readers should go by this length.
  virtual long GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(long length) = 0;
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
  // Media times are stream positions such as frame numbers, not the 100 ns times of GetTime.
  virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

struct IMemAllocator : IUnknown {
  // The allocator may settle on other values than asked for, so the caller has to check pActual
  // before relying on them.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                            DWORD dwFlags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
  // With bReadOnly set, the receiver must not change the samples in place.
  virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // S_FALSE tells the sender to stop sending, although SUCCEEDED accepts it. A receiver that keeps
  // the sample after returning must AddRef it.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IQualityControl : IUnknown {
  virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};

struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};

struct IReferenceClock : IUnknown {
  virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
  // Signals once, when the clock reaches baseTime + streamTime; AdvisePeriodic repeats until
  // Unadvise is given its cookie.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                             DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                 DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cFilters) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Connects these two pins without putting other filters between them.
  virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* ppin) = 0;
  // Breaks one side only: the peer pin needs a call of its own.
  virtual HRESULT Disconnect(IPin* ppin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

// Filters post events to their graph through this interface of the graph.
struct IMediaEventSink : IUnknown {
  // What the two parameters hold depends on EventCode.
  virtual HRESULT Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

// ---- registration records ----
typedef struct AMOVIESETUP_MEDIATYPE {
  // The setup records hold pointers, not copies, so the ids, names and arrays must outlive the
  // registration call.
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} AMOVIESETUP_MEDIATYPE;
typedef AMOVIESETUP_MEDIATYPE REGPINTYPES;

typedef struct AMOVIESETUP_PIN {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  // Must equal the length of the lpMediaType array, since nothing else marks its end; nPins and
  // cPins bind their arrays in the same way.
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
} AMOVIESETUP_PIN;
typedef AMOVIESETUP_PIN REGFILTERPINS;

typedef struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER;

// Version 1 of the mapper's filter record: the pins as in the setup data.
typedef struct REGFILTER2 {
  // Tells the mapper how to read the rest of the record, so it must be 1 for this layout.
  DWORD dwVersion;
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
} REGFILTER2;

// The filter mapper: the first three methods in the platform's order. The stand-in's
// enumeration of registered filters is the graph runtime's own (graph/filter_mapper.h).
struct IFilterMapper2 : IUnknown {
  virtual HRESULT CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
  virtual HRESULT UnregisterFilter(const CLSID* pclsidCategory, LPCWSTR szInstance, REFCLSID Filter) = 0;
  // A null pclsidCategory selects the legacy filter category on the platform.
  virtual HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, void** ppMoniker,
                                 const CLSID* pclsidCategory, LPCWSTR szInstance, const REGFILTER2* prf2) = 0;
};
