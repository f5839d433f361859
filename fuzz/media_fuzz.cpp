// Media types at the filter's input pin: arbitrary major/sub/format types and format
// blocks go through CheckInputType; a type it accepts is the connection type, and a
// frame of it, in buffers of arbitrary sizes, goes through the frame composition.
// A frame the buffers cannot hold is refused with nothing written.
//
// Input: a 16-byte head, then (head flag 1) three GUIDs, then the format block.
//   byte 0 flags (1: GUIDs from the input, 2: a null block that claims a length,
//   4: take the scratch route, 8: draw the date stamp), 1 orientation mode, 2 negative,
//   3 reserved, 4..7 input buffer size, 8..11 output buffer size, 12..15 data length.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compose/compose.h"
#include "filter/overlay_filter.h"
#include "fuzz/fuzz_support.h"
#include "strmbase/streams.h"

namespace {

// Frames up to this many bytes: enough for every layout fault, small enough to be fast.
constexpr uint32_t kMaxBuffer = 1u << 18;

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

using qv_fuzz::CFuzzSample;

constexpr BYTE kUntouched = 0xA5;

// Input pixels that differ from byte to byte, and an output buffer as nobody wrote it.
const std::vector<BYTE>& Pattern() {
  static const std::vector<BYTE> pattern = [] {
    std::vector<BYTE> p(kMaxBuffer);
    for (uint32_t i = 0; i < kMaxBuffer; ++i) p[i] = static_cast<BYTE>(i * 7 + 3);
    return p;
  }();
  return pattern;
}
const std::vector<BYTE>& Untouched() {
  static const std::vector<BYTE> untouched(kMaxBuffer, kUntouched);
  return untouched;
}

COverlayFilter* g_filter = nullptr;

// One filter for the whole run. It is released before the drawing services' own
// statics go, so its session ends and the pixel pool is emptied before the leak check.
COverlayFilter* Filter() {
  if (g_filter == nullptr) {
    HRESULT hr = S_OK;
    g_filter = new COverlayFilter(nullptr, &hr);
    QV_FUZZ_CHECK(SUCCEEDED(hr));
    g_filter->NonDelegatingAddRef();
    std::atexit([] {
      g_filter->NonDelegatingRelease();
      g_filter = nullptr;
    });
  }
  return g_filter;
}

}  // namespace

QV_FUZZ_ENTRY(QvFuzzMedia) {
  if (size < 16) return 0;
  const uint8_t flags = data[0];
  const int orientation = data[1];
  const BYTE negative = data[2];
  const uint32_t inSize = U32(data + 4) % (kMaxBuffer + 1);
  const uint32_t outSize = U32(data + 8) % (kMaxBuffer + 1);
  const uint32_t wantLength = U32(data + 12);
  size_t at = 16;

  CMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  mt.formattype = FORMAT_VideoInfo;
  if (flags & 1) {
    if (size < at + 48) return 0;
    std::memcpy(&mt.majortype, data + at, 16);
    std::memcpy(&mt.subtype, data + at + 16, 16);
    std::memcpy(&mt.formattype, data + at + 32, 16);
    at += 48;
  }
  const size_t blockBytes = size - at;
  if (flags & 2) {
    // An upstream pin's broken type: a length without a block.
    mt.cbFormat = static_cast<ULONG>(blockBytes ? blockBytes : 88);
    mt.pbFormat = nullptr;
    QV_FUZZ_CHECK(FAILED(Filter()->CheckInputType(&mt)));
    mt.cbFormat = 0;
    return 0;
  }
  if (blockBytes) QV_FUZZ_CHECK(mt.SetFormat(data + at, static_cast<ULONG>(blockBytes)));

  const HRESULT accepted = Filter()->CheckInputType(&mt);
  if (FAILED(accepted)) return 0;
  QV_FUZZ_CHECK(accepted == S_OK && mt.cbFormat >= sizeof(VIDEOINFOHEADER));
  // The output type is the input type, byte for byte.
  CMediaType out(mt);
  QV_FUZZ_CHECK(Filter()->CheckTransform(&mt, &out) == S_OK);

  std::unique_ptr<BYTE[]> inBuffer(new BYTE[inSize]);
  std::unique_ptr<BYTE[]> outBuffer(new BYTE[outSize]);
  std::memcpy(inBuffer.get(), Pattern().data(), inSize);
  std::memset(outBuffer.get(), kUntouched, outSize);
  CFuzzSample in(inBuffer.get(), static_cast<LONG>(inSize));
  CFuzzSample outSample(outBuffer.get(), static_cast<LONG>(outSize));
  if (wantLength <= inSize) in.SetActualDataLength(static_cast<long>(wantLength));

  COverlaySettingsStore store;
  store.SetFrameOrientation(orientation);
  store.SetFrameNegative(negative);
  if (flags & 4) store.SetFrameAdjustC(0);
  // The stamp is on after a reset; it draws the clock's time, so only when asked.
  if (!(flags & 8)) store.SetDateVisible(0);
  static OverlaySettings frame{};
  const HRESULT hr = Transform(&in, &outSample, mt, store, frame);
  QV_FUZZ_CHECK(hr == S_OK || hr == S_FALSE || hr == E_FAIL);
  if (hr != S_OK) {
    QV_FUZZ_CHECK(std::memcmp(outBuffer.get(), Untouched().data(), outSize) == 0);
    return 0;
  }
  QV_FUZZ_CHECK(outSample.GetActualDataLength() == in.GetActualDataLength());

  // A frame passed through unchanged comes out byte for byte (rows without padding).
  BITMAPINFOHEADER h;
  std::memcpy(&h, mt.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof h);
  const int64_t rows = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  const int64_t frameBytes = int64_t{h.biWidth} * 3 * rows;
  const bool plain = (orientation == 0 || orientation > 11) && negative == 0 && !(flags & (4 | 8));
  if (plain && h.biWidth % 4 == 0 && frameBytes <= in.GetActualDataLength()) {
    QV_FUZZ_CHECK(std::memcmp(outBuffer.get(), inBuffer.get(), static_cast<size_t>(frameBytes)) == 0);
  }
  return 0;
}
