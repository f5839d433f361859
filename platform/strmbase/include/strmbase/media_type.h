// Media types: AM_MEDIA_TYPE with its format block in task memory, and CMediaType, the
// value type that owns one.
#pragma once

#include "strmbase/dshow.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  // A copy whose format block could not be allocated has none (cbFormat 0); *phr then
  // says E_OUTOFMEMORY (or E_INVALIDARG for a source that claims a block but has none).
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);  // NOLINT: converting on purpose
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);

  // Equal: the same major type, subtype and format type, the same format length and, when
  // there is a format block, the same bytes. Sample size and flags do not count.
  bool operator==(const AM_MEDIA_TYPE& rt) const;
  // Two framework types compare as their plain types (one exact candidate, not two reversed ones).
  bool operator==(const CMediaType& rt) const { return *this == static_cast<const AM_MEDIA_TYPE&>(rt); }

  // Replaces this type with a copy of rt. E_OUTOFMEMORY or E_INVALIDARG as for the
  // copy constructor; the type is then rt without its format block.
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  BOOL IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

  ULONG FormatLength() const { return cbFormat; }
  BYTE* Format() const { return pbFormat; }
  // Copies the block; FALSE (and the old block kept) when memory runs out or pformat is
  // null with a non-zero length.
  BOOL SetFormat(const BYTE* pformat, ULONG length);
  void ResetFormatBuffer();
  // A new block of `length` bytes replacing the old one, or null (old block kept).
  BYTE* AllocFormatBuffer(ULONG length);
  // Grows or shrinks the block keeping its bytes; null (old block kept) on failure.
  BYTE* ReallocFormatBuffer(ULONG length);

  void InitMediaType();

  // lSampleSize for fixed-size samples, else 0.
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }

  // GUID_NULL fields of ppartial match anything, as does a missing format block when the
  // format type is GUID_NULL.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;
};

// Frees the format block and releases pUnk, leaving an empty type.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a type made by CreateMediaType (the record and its block); null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A copy in task memory, or null when memory runs out or pSrc is null or malformed.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Copies pmtSource into pmtTarget (whose old contents are not freed). E_POINTER for a
// null argument, E_INVALIDARG for a source whose cbFormat names a missing block,
// E_OUTOFMEMORY; on failure the target is an empty type.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// Whether a type from outside can be copied: a format length needs a format block.
bool IsWellFormedMediaType(const AM_MEDIA_TYPE* pmt);
