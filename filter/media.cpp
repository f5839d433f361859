// Media negotiation and buffer sizing: the filter passes one format through, 24-bit
// RGB video described by a VIDEOINFOHEADER, with the output type byte for byte the
// input type and the output buffers sized like the upstream ones.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "filter/overlay_filter.h"

HRESULT COverlayFilter::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  if (!IsEqualGUID(mtIn->majortype, MEDIATYPE_Video)) return E_FAIL;
  if (!IsEqualGUID(mtIn->subtype, MEDIASUBTYPE_RGB24)) return E_FAIL;
  if (!IsEqualGUID(mtIn->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
  // The composition reads the whole VIDEOINFOHEADER of the connection type: a block
  // that cannot hold one describes no frame.
  if (mtIn->pbFormat == nullptr || mtIn->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  return S_OK;
}

HRESULT COverlayFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (mtIn == nullptr || mtOut == nullptr) return E_POINTER;
  return *mtIn == *mtOut ? S_OK : E_FAIL;
}

HRESULT COverlayFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  // A copy whose format block gets no memory is still offered: it has no block, so
  // CheckTransform refuses it and no connection is made on it.
  pMediaType->Set(m_pInput->CurrentMediaType());
  return S_OK;
}

HRESULT COverlayFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  if (pAlloc == nullptr || pProperties == nullptr) return E_POINTER;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;

  IMemAllocator* upstream = nullptr;
  HRESULT hr = m_pInput->GetAllocator(&upstream);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES upstreamProps{};
  hr = upstream->GetProperties(&upstreamProps);
  upstream->Release();
  if (FAILED(hr)) return hr;

  pProperties->cBuffers = upstreamProps.cBuffers > 0 ? upstreamProps.cBuffers : 1;
  if (upstreamProps.cbBuffer > 0) {
    pProperties->cbBuffer = upstreamProps.cbBuffer;
  } else {
    const ULONG sampleSize = m_pInput->CurrentMediaType().GetSampleSize();
    // A sample size past what a buffer length can say asks for no real buffer.
    if (sampleSize > static_cast<ULONG>(LONG_MAX)) return E_INVALIDARG;
    pProperties->cbBuffer = static_cast<LONG>(sampleSize);
  }
  // cbAlign and cbPrefix stay as the downstream pin asked.

  ALLOCATOR_PROPERTIES actual{};
  hr = pAlloc->SetProperties(pProperties, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pProperties->cBuffers || actual.cbBuffer < pProperties->cbBuffer ||
      actual.cbAlign < pProperties->cbAlign)
    return E_FAIL;
  return S_OK;
}

HRESULT COverlayFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_INPUT && pmt != nullptr && pmt->pbFormat != nullptr &&
      pmt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    BITMAPINFOHEADER header;
    memcpy(&header, pmt->pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof header);
    // A top-down frame states its height negative; the picture is |height| rows.
    const int64_t w = header.biWidth > 0 ? header.biWidth : 0;
    const int64_t h = header.biHeight == INT32_MIN ? 0 : std::llabs(int64_t{header.biHeight});
    m_frameSize.store((w << 32) | h, std::memory_order_release);
  }
  return CTransformFilter::SetMediaType(direction, pmt);
}
