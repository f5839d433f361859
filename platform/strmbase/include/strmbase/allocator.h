// Media samples and the allocators that own them.
//
// A sample is lent out by GetBuffer and comes back to its allocator when its last
// reference goes; while it is out it also holds a reference on the allocator, so an
// allocator outlives its samples. GetBuffer blocks until a sample is free, unless the
// allocator is (or becomes) decommitted.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "strmbase/unknown.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample, public CBaseObject {
 public:
  // pBuffer/length: the memory the sample describes (owned by the allocator).
  CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // At zero the sample goes back to its allocator (it is not deleted).
  ULONG Release() override;

  HRESULT SetPointer(BYTE* pBuffer, LONG cBytes);

  HRESULT GetPointer(BYTE** ppBuffer) override;
  long GetSize() override;
  // VFW_E_SAMPLE_TIME_NOT_SET without a time; VFW_S_NO_STOP_TIME with only a start,
  // the stop then reported as start + 1.
  HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // A null start clears both times; a null stop sets the start alone.
  HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL bIsPreroll) override;
  long GetActualDataLength() override;
  // VFW_E_BUFFER_OVERFLOW beyond the buffer, E_INVALIDARG below 0.
  HRESULT SetActualDataLength(long length) override;
  // S_FALSE and null when the sample carries no type; else a copy in task memory
  // (DeleteMediaType frees it).
  HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  // Null clears the sample's type.
  HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
  // VFW_E_MEDIA_TIME_NOT_SET without media times.
  HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // Null start clears; otherwise both are needed (E_POINTER).
  HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

 protected:
  friend class CBaseAllocator;

  enum : DWORD {
    kSyncPoint = 0x1,
    kPreroll = 0x2,
    kDiscontinuity = 0x4,
    kTimeValid = 0x8,
    kStopValid = 0x10,
    kMediaTimeValid = 0x20,
  };

  // Back to the state of a fresh buffer: no times, flags or type, the whole buffer as data.
  void ResetProperties();

  DWORD m_dwFlags = 0;
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  CBaseAllocator* const m_pAllocator;
  std::atomic<LONG> m_cRef{0};
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are
  // out, E_INVALIDARG for negative counts or sizes, VFW_E_BADALIGN for an alignment that
  // is not a power of two (0 included).
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // Allocates the buffers (VFW_E_SIZENOTSET before SetProperties or with no buffers).
  // Committing while a decommit waits for outstanding samples cancels the decommit.
  HRESULT Commit() override;
  // Wakes every waiting GetBuffer; the buffers are freed once all samples are back.
  HRESULT Decommit() override;
  // Blocks until a sample is free (AM_GBF_NOWAIT: VFW_E_TIMEOUT instead). The times are
  // hints. VFW_E_NOT_COMMITTED when not committed or decommitted while waiting.
  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override;
  // Called by a sample whose last reference went.
  HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

  // Samples now lent out.
  LONG OutstandingBuffers();

 protected:
  // Makes the buffers and samples for the current properties; called under m_mutex,
  // only when none exist.
  virtual HRESULT Alloc() = 0;
  // Deletes every sample and buffer; called under m_mutex with all samples back.
  virtual void Free() = 0;

  std::mutex m_mutex;
  std::condition_variable m_cvFree;
  std::vector<CMediaSample*> m_lFree;  // samples not lent out
  LONG m_lAllocated = 0;               // samples that exist
  bool m_bCommitted = false;
  bool m_bDecommitInProgress = false;
  bool m_bPropsSet = false;
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 1;
  LONG m_lPrefix = 0;
};

// The memory allocator: each buffer is cbPrefix bytes of prefix followed by cbBuffer
// bytes, the data (what GetPointer gives) aligned to cbAlign.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  // Creation function of the memory allocator class.
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  struct Buffer {
    void* block;
    CMediaSample* sample;
  };
  std::vector<Buffer> m_buffers;
};
