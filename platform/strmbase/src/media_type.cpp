/*
 * Manages the ownership inside AM_MEDIA_TYPE: a format block in COM task memory and a counted pUnk
 * reference. The free functions create, copy and release plain structures, and CMediaType wraps
 * the same structure so that its destructor releases both. Copy construction and assignment go
 * through Set, which frees the old contents and then calls CopyMediaType for a deep copy. The
 * remaining methods resize the block or compare types, with GUID_NULL standing for an open field
 * in partial matching.
 */
#include "strmbase/media_type.h"

#include <cstring>

#include "win32/objbase.h"

namespace {

void InitEmpty(AM_MEDIA_TYPE* pmt) {
  std::memset(pmt, 0, sizeof(*pmt));
  pmt->bFixedSizeSamples = TRUE;
  pmt->lSampleSize = 1;
}

}  // namespace

bool IsWellFormedMediaType(const AM_MEDIA_TYPE* pmt) {
  return pmt != nullptr && (pmt->cbFormat == 0 || pmt->pbFormat != nullptr);
}

// Releases only what the structure owns and nulls it, so a second call does nothing; the other
// fields keep their values.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Treats the target as raw memory: whatever it owned is not released, so a caller reusing a
// structure frees it first, as Set does. On E_INVALIDARG or E_OUTOFMEMORY the target is left empty
// and owns nothing.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
  if (pmtTarget == pmtSource) return S_OK;
  if (!IsWellFormedMediaType(pmtSource)) {
    InitEmpty(pmtTarget);
    return E_INVALIDARG;
  }
  BYTE* block = nullptr;
  if (pmtSource->cbFormat != 0) {
    block = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (block == nullptr) {
      InitEmpty(pmtTarget);
      return E_OUTOFMEMORY;
    }
    std::memcpy(block, pmtSource->pbFormat, pmtSource->cbFormat);
  }
  *pmtTarget = *pmtSource;
  // The structure assignment has just copied the source's block pointer; without this both would
  // free the same memory.
  pmtTarget->pbFormat = block;
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (!IsWellFormedMediaType(pSrc)) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    // A failed copy leaves no block or reference in pmt, so freeing the structure alone is enough.
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : AM_MEDIA_TYPE() {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  const HRESULT hr = Set(rt);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  const HRESULT hr = Set(rt);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) {
    // Keep everything but the block, so the caller still sees what was offered.
    *static_cast<AM_MEDIA_TYPE*>(this) = rt;
    cbFormat = 0;
    pbFormat = nullptr;
    // The assignment copied pUnk without counting it, and the destructor will release it.
    if (pUnk != nullptr) pUnk->AddRef();
  }
  return hr;
}

// Sample size, the compression flag and pUnk play no part in equality.
bool CMediaType::operator==(const AM_MEDIA_TYPE& rt) const {
  if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype) ||
      !IsEqualGUID(formattype, rt.formattype) || cbFormat != rt.cbFormat)
    return false;
  if (cbFormat == 0) return true;
  if (pbFormat == nullptr || rt.pbFormat == nullptr) return pbFormat == rt.pbFormat;
  return std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
  if (length != 0 && pformat == nullptr) return FALSE;
  BYTE* block = AllocFormatBuffer(length);
  if (block == nullptr && length != 0) return FALSE;
  if (length != 0) std::memcpy(block, pformat, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

// A block of the same length is handed back with its old bytes; a new one is uninitialised. When
// allocation fails, the old block and cbFormat stay.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  // Growing from 40 to 88 bytes keeps 40 and leaves 48 uninitialised; shrinking from 88 to 40
  // keeps the first 40.
  if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  InitEmpty(this);
}

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

// Zero stands for variable-size samples; lSampleSize then keeps its old value, which GetSampleSize
// hides by returning 0.
void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype)) return FALSE;
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
  // An open formattype skips the block comparison too; a set one demands the same block, byte for
  // byte.
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
         IsEqualGUID(formattype, GUID_NULL);
}
