// A media sample whose every answer the test sets, and which logs the calls made
// on it, in order ("SetTime(10, 20)").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "strmbase/dshow.h"
#include "strmbase/media_type.h"

namespace qv_compose_testing {

// The public fields script the answers, and the setters write back only times, length and type.
// SetSyncPoint, SetPreroll and SetDiscontinuity leave nothing but a log entry, so the matching
// queries keep answering what the test put in their result fields. QueryInterface, AddRef,
// Release, GetSize and GetActualDataLength are not logged, so an expected log must leave them out.
class FakeSample : public IMediaSample {
 public:
  std::vector<BYTE> buffer;  // GetSize is its size
  long actualLength = 0;
  HRESULT getPointerResult = S_OK;
  bool nullPointer = false;  // GetPointer answers success with a null buffer

  // A failure code, so by default GetTime leaves the caller's variables untouched. A test that
  // wants a time sets this as well as the two times.
  HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;
  REFERENCE_TIME timeStart = 0, timeEnd = 0;
  HRESULT mediaTimeResult = VFW_E_MEDIA_TIME_NOT_SET;
  LONGLONG mediaStart = 0, mediaEnd = 0;
  HRESULT syncPointResult = S_FALSE;
  HRESULT prerollResult = S_FALSE;
  HRESULT discontinuityResult = S_FALSE;
  // GetMediaType hands out a copy of this when set (the caller deletes it).
  const AM_MEDIA_TYPE* mediaType = nullptr;

  std::vector<std::string> log;
  bool hasMediaType = false;  // what SetMediaType left
  GUID setSubtype{};

  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants: Release never deletes the object, so its creator must keep it alive
  // while it is in use.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT GetPointer(BYTE** ppBuffer) override {
    log.push_back("GetPointer");
    *ppBuffer = nullptr;
    if (FAILED(getPointerResult)) return getPointerResult;
    if (!nullPointer) *ppBuffer = buffer.data();
    return getPointerResult;
  }
  long GetSize() override { return static_cast<long>(buffer.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    log.push_back("GetTime");
    if (SUCCEEDED(timeResult)) *s = timeStart, *e = timeEnd;
    return timeResult;
  }
  // Both pointers must be non-null, since the log entry reads them. timeResult stays as it was, so
  // a later GetTime hands back the new times only if that field holds a success code.
  HRESULT SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    log.push_back("SetTime(" + std::to_string(*s) + ", " + std::to_string(*e) + ")");
    timeStart = *s, timeEnd = *e;
    return S_OK;
  }
  HRESULT IsSyncPoint() override {
    log.push_back("IsSyncPoint");
    return syncPointResult;
  }
  // The BOOL is logged as a number, so TRUE gives "SetSyncPoint(1)".
  HRESULT SetSyncPoint(BOOL b) override {
    log.push_back("SetSyncPoint(" + std::to_string(b) + ")");
    return S_OK;
  }
  HRESULT IsPreroll() override {
    log.push_back("IsPreroll");
    return prerollResult;
  }
  HRESULT SetPreroll(BOOL b) override {
    log.push_back("SetPreroll(" + std::to_string(b) + ")");
    return S_OK;
  }
  long GetActualDataLength() override { return actualLength; }
  HRESULT SetActualDataLength(long length) override {
    log.push_back("SetActualDataLength(" + std::to_string(length) + ")");
    actualLength = length;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    log.push_back("GetMediaType");
    *ppMediaType = mediaType ? CreateMediaType(mediaType) : nullptr;
    // S_FALSE also passes SUCCEEDED, so a caller has to look at the pointer or compare with S_OK.
    return mediaType ? S_OK : S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override {
    log.push_back(pMediaType ? "SetMediaType(type)" : "SetMediaType(null)");
    hasMediaType = pMediaType != nullptr;
    // A null type keeps the earlier subtype, so read hasMediaType before trusting setSubtype.
    if (pMediaType) setSubtype = pMediaType->subtype;
    return S_OK;
  }
  HRESULT IsDiscontinuity() override {
    log.push_back("IsDiscontinuity");
    return discontinuityResult;
  }
  HRESULT SetDiscontinuity(BOOL b) override {
    log.push_back("SetDiscontinuity(" + std::to_string(b) + ")");
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG* s, LONGLONG* e) override {
    log.push_back("GetMediaTime");
    if (SUCCEEDED(mediaTimeResult)) *s = mediaStart, *e = mediaEnd;
    return mediaTimeResult;
  }
  HRESULT SetMediaTime(LONGLONG* s, LONGLONG* e) override {
    log.push_back("SetMediaTime(" + std::to_string(*s) + ", " + std::to_string(*e) + ")");
    mediaStart = *s, mediaEnd = *e;
    return S_OK;
  }
};

}  // namespace qv_compose_testing
