/*
 * Lends a fixed set of media samples to callers and takes them back for reuse. SetProperties fixes
 * count, size, alignment and prefix, Commit builds the buffers through Alloc, and GetBuffer lends
 * one sample holding one reference. The last Release of a sample does not delete it but passes it
 * to ReleaseBuffer, which puts it back on m_lFree. m_mutex guards the free list and the commit
 * flags, and m_cvFree wakes callers waiting for a sample. A Decommit made while samples are out
 * leaves the freeing to the return of the last one.
 */
#include "strmbase/allocator.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "strmbase/media_type.h"

// ---- CMediaSample ----

CMediaSample::CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer,
                           LONG length)
    : CBaseObject(pName), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length), m_pAllocator(pAllocator) {
  if (pAllocator == nullptr && phr != nullptr) *phr = E_POINTER;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(static_cast<IMediaSample*>(this), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

ULONG CMediaSample::Release() {
  const LONG left = m_cRef.fetch_sub(1) - 1;
  // ReleaseBuffer may free this sample when a decommit is pending, so only the local count is used
  // afterwards.
  if (left == 0) m_pAllocator->ReleaseBuffer(this);
  return ULONG(left < 0 ? 0 : left);
}

// The old memory is not freed, here or in the destructor: the sample only points at its buffer,
// and whoever supplied the memory keeps ownership.
HRESULT CMediaSample::SetPointer(BYTE* pBuffer, LONG cBytes) {
  if (cBytes < 0) return E_INVALIDARG;
  m_pBuffer = pBuffer;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

long CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if (!(m_dwFlags & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // With only a start time known, the end is reported as one unit later, so a start of 500 gives
  // 500 to 501, and the success code tells the caller that the end is made up.
  if (!(m_dwFlags & kStopValid)) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // Both bits are cleared first, so a null start removes the times altogether and a null end
  // leaves no stale stop time from an earlier call.
  m_dwFlags &= ~DWORD(kTimeValid | kStopValid);
  if (pTimeStart == nullptr) return S_OK;
  m_Start = *pTimeStart;
  m_dwFlags |= kTimeValid;
  if (pTimeEnd != nullptr) {
    m_End = *pTimeEnd;
    m_dwFlags |= kStopValid;
  }
  return S_OK;
}

// Both results are success codes, so callers must compare with S_OK; SUCCEEDED would be true for a
// cleared flag as well.
static HRESULT Flag(DWORD flags, DWORD bit) { return (flags & bit) ? S_OK : S_FALSE; }

static void SetFlag(DWORD& flags, DWORD bit, BOOL on) {
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

HRESULT CMediaSample::IsSyncPoint() { return Flag(m_dwFlags, kSyncPoint); }
HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  SetFlag(m_dwFlags, kSyncPoint, bIsSyncPoint);
  return S_OK;
}
HRESULT CMediaSample::IsPreroll() { return Flag(m_dwFlags, kPreroll); }
HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
  SetFlag(m_dwFlags, kPreroll, bIsPreroll);
  return S_OK;
}
HRESULT CMediaSample::IsDiscontinuity() { return Flag(m_dwFlags, kDiscontinuity); }
HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  SetFlag(m_dwFlags, kDiscontinuity, bDiscontinuity);
  return S_OK;
}

long CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(long length) {
  if (length < 0) return E_INVALIDARG;
  // The limit is the buffer size, not the current data length, so the length may grow again after
  // it was reduced.
  if (length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = LONG(length);
  return S_OK;
}

// The caller gets its own copy and has to free it. S_FALSE with a null pointer means that no type
// is attached to this sample.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  if (m_pMediaType == nullptr) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (pMediaType == nullptr) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    return S_OK;
  }
  if (!IsWellFormedMediaType(pMediaType)) return E_INVALIDARG;
  // The copy is made before the old type is deleted, so running out of memory leaves the sample
  // unchanged, and passing in the type it already holds still works.
  AM_MEDIA_TYPE* copy = CreateMediaType(pMediaType);
  if (copy == nullptr) return E_OUTOFMEMORY;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if (!(m_dwFlags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~DWORD(kMediaTimeValid);
    return S_OK;
  }
  if (pTimeEnd == nullptr) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= kMediaTimeValid;
  return S_OK;
}

// Puts the sample back to a neutral state between two loans, so that no time, flag or media type
// of one user reaches the next. The data length goes back to the full buffer size.
void CMediaSample::ResetProperties() {
  m_dwFlags = 0;
  m_lActual = m_cbBuffer;
  m_Start = m_End = 0;
  m_MediaStart = m_MediaEnd = 0;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
}

// ---- CBaseAllocator ----

CBaseAllocator::CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A power of two has a single bit set, which v - 1 clears: 16 & 15 is 0, while 12 & 11 is 8. Zero
// would pass the bit test, hence the check for v > 0.
static bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }

// Takes the request as it stands and reports it back as the actual values. It is refused while
// committed or while any sample is out, because the existing buffers have the old layout. A count
// or size of zero is accepted here, but Commit then fails with VFW_E_SIZENOTSET.
HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  if (!IsPowerOfTwo(pRequest->cbAlign)) return VFW_E_BADALIGN;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (LONG(m_lFree.size()) != m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  // New properties need new buffers; old ones are dropped now that all are back.
  if (m_lAllocated != 0) Free();
  m_bDecommitInProgress = false;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bPropsSet = true;
  *pActual = *pRequest;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return S_OK;
  if (!m_bPropsSet || m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  if (m_bDecommitInProgress) {
    // The old buffers are still in use: keep them.
    m_bDecommitInProgress = false;
    m_bCommitted = true;
    return S_OK;
  }
  if (m_lAllocated == 0) {
    const HRESULT hr = Alloc();
    if (FAILED(hr)) {
      // Alloc may stop halfway; m_lAllocated counts the buffers it finished, and those are
      // released here so that a later Commit starts from nothing.
      if (m_lAllocated != 0) Free();
      return hr;
    }
  }
  m_bCommitted = true;
  return S_OK;
}

// Ends lending at once, but frees the buffers only if all are back. With 3 allocated and 1 free,
// the flag is set and the second of the two returning samples triggers Free in ReleaseBuffer.
HRESULT CBaseAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = false;
  if (LONG(m_lFree.size()) == m_lAllocated) {
    if (m_lAllocated != 0) Free();
  } else {
    m_bDecommitInProgress = true;
  }
  // Wakes every waiting GetBuffer, which then finds the allocator decommitted and returns
  // VFW_E_NOT_COMMITTED instead of waiting on.
  m_cvFree.notify_all();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                  REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The state is tested again after each wake-up, since another thread may have taken the sample
    // or decommitted the allocator in the meantime.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_cvFree.wait(lock);
    }
    sample = m_lFree.back();
    m_lFree.pop_back();
  }
  // Each sample lent out keeps the allocator alive until it comes back.
  AddRef();
  sample->m_cRef.store(1);
  *ppBuffer = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  auto* sample = static_cast<CMediaSample*>(pBuffer);
  // Must come before the sample goes on the free list: from then on another thread may be using
  // it, or Free may have deleted it.
  sample->ResetProperties();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lFree.push_back(sample);
    if (m_bDecommitInProgress && LONG(m_lFree.size()) == m_lAllocated) {
      m_bDecommitInProgress = false;
      Free();
    }
    m_cvFree.notify_one();
  }
  Release();  // may delete the allocator: nothing after this
  return S_OK;
}

LONG CBaseAllocator::OutstandingBuffers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lAllocated - LONG(m_lFree.size());
}

// ---- CMemAllocator ----

CMemAllocator::CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

// Freeing has to happen in this destructor, because by the time the base destructor runs this
// class's m_buffers is gone.
CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bCommitted = false;
  // Samples hold a reference on the allocator, so all of them are back by now.
  if (m_lAllocated != 0) Free();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CMemAllocator(nullptr, pUnk, phr);
  if (p == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return p;
}

HRESULT CMemAllocator::Alloc() {
  // posix_memalign needs an alignment that is a power of two and a multiple of the pointer size,
  // so smaller requests are raised to the latter.
  const size_t align = size_t(m_lAlignment) < sizeof(void*) ? sizeof(void*) : size_t(m_lAlignment);
  // The prefix sits right before the aligned data; round it up so the data stays aligned.
  const uint64_t prefix = (uint64_t(m_lPrefix) + m_lAlignment - 1) / uint64_t(m_lAlignment) * uint64_t(m_lAlignment);
  // Summed in 64 bits so it cannot wrap. With a prefix of 10, an alignment of 16 and a size of
  // 100, the prefix becomes 16 and the block 116 bytes, with the data at offset 16.
  const uint64_t bytes = prefix + uint64_t(m_lSize);
  if (bytes > uint64_t(SIZE_MAX / 2)) return E_OUTOFMEMORY;
  try {
    // With the space reserved up front, the push_back calls below, and those in ReleaseBuffer,
    // need no memory and cannot throw.
    m_buffers.reserve(size_t(m_lCount));
    m_lFree.reserve(size_t(m_lCount));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (LONG i = 0; i < m_lCount; ++i) {
    void* block = nullptr;
    if (posix_memalign(&block, align, size_t(bytes)) != 0) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    auto* sample = new (std::nothrow)
        CMediaSample(nullptr, this, &hr, static_cast<BYTE*>(block) + prefix, m_lSize);
    if (sample == nullptr) {
      std::free(block);
      return E_OUTOFMEMORY;
    }
    m_buffers.push_back({block, sample});
    m_lFree.push_back(sample);
    ++m_lAllocated;
  }
  return S_OK;
}

void CMemAllocator::Free() {
  for (Buffer& b : m_buffers) {
    delete b.sample;
    std::free(b.block);
  }
  m_buffers.clear();
  m_lFree.clear();
  m_lAllocated = 0;
}
