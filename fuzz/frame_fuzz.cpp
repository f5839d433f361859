// A frame with random settings through the whole composition: a run of setter calls read
// from the input (any of the 32, arguments of their own types: numbers from the whole
// range, strings of any bytes, now and then the path of a real image), then one frame of
// a size and row order from the input composed from a snapshot of them. The frame fits
// its buffer, so every call must succeed and nothing may be written past the frame.
//
// Input: byte 0 width - 1 (mod 64), 1 height - 1 (mod 48), 2 flags (1: top-down),
// then calls: a setter slot byte, then its arguments (int: 4 bytes, BYTE: 1 byte,
// string: a length byte then that many bytes; length 255 names the real image).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "compose/compose.h"
#include "fuzz/fuzz_support.h"
#include "graph/video_type.h"
#include "settings/overlay_settings.h"
#include "strmbase/streams.h"

namespace {

using qv_fuzz::CFuzzSample;

// A small real picture for image items and textures: a 24-bit BMP of 5 x 3 pixels.
const std::string& ImagePath() {
  static const std::string path = [] {
    std::string p = "/tmp/quorvane-frame-fuzz-" + std::to_string(getpid()) + ".bmp";
    const int w = 5, h = 3, stride = 16;
    std::vector<uint8_t> b(54 + stride * h, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<uint32_t>(b.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, w, 4);
    put(22, h, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) b[54 + y * stride + x] = static_cast<uint8_t>(x * 40 + y * 90);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    std::atexit([] { unlink(ImagePath().c_str()); });
    return p;
  }();
  return path;
}

class CReader {
 public:
  CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }

  template <typename T>
  T Read() {
    if constexpr (std::is_same_v<T, const char*>) {
      const int n = Byte();
      if (n == 255) return ImagePath().c_str();
      std::string s;
      for (int i = 0; i < n && More(); ++i) s.push_back(static_cast<char>(Byte()));
      m_strings.push_back(std::move(s));
      return m_strings.back().c_str();
    } else if constexpr (std::is_same_v<T, BYTE>) {
      return Byte();
    } else {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
      // Small values most of the time, so positions and sizes land on the frame.
      return (v & 0x80000000u) ? static_cast<int>(v) : static_cast<int>(v % 200) - 50;
    }
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  std::vector<std::string> m_strings{};

 public:
  void Keep() { m_strings.reserve(4096); }
};

template <typename... A>
void Call(COverlaySettingsStore& store, HRESULT (COverlaySettingsStore::*setter)(A...), CReader& in) {
  // Braced initialisation reads the arguments left to right.
  std::tuple<A...> args{in.Read<A>()...};
  const HRESULT hr = std::apply([&](A... a) { return (store.*setter)(a...); }, args);
  QV_FUZZ_CHECK(hr == S_OK || hr == E_INVALIDARG || hr == E_POINTER);
}

// A drawing session around each input, as the filter holds one; working copies an
// image drawing left behind are released before it ends.
struct CSession {
  qv_fuzz::CDrawingSession drawing;  // first made, last gone
  ~CSession() {
    for (GpBitmap*& slot : frame.m_imageBitmap) {
      if (slot != nullptr) GdipDisposeImage(slot);
      slot = nullptr;
    }
  }
  OverlaySettings frame{};
};

constexpr BYTE kGuard = 0x5A;
constexpr size_t kGuardBytes = 64;

}  // namespace

QV_FUZZ_ENTRY(QvFuzzFrame) {
  if (size < 3) return 0;
  CSession session;
  CReader in(data, size);
  in.Keep();  // strings stay where the store's setters were given them
  const int width = in.Byte() % 64 + 1;
  const int height = in.Byte() % 48 + 1;
  const bool topDown = (in.Byte() & 1) != 0;

  COverlaySettingsStore store;
  store.SetDateVisible(0);  // the stamp reads the clock: on only when a call asks
  for (int calls = 0; in.More() && calls < 200; ++calls) {
    switch (in.Byte() % 32 + 1) {
#define QV_FUZZ_CALL(slot, name, params, args) \
  case slot:                             \
    Call(store, &COverlaySettingsStore::name, in); \
    break;
      QV_OVERLAY_SETTERS(QV_FUZZ_CALL)
#undef QV_FUZZ_CALL
    }
  }

  const auto layout = qv::DibLayout::Make(width, height, 3, !topDown);
  QV_FUZZ_CHECK(layout.has_value());
  const qv::graph::Rgb24MediaType type(*layout);
  const size_t bytes = static_cast<size_t>(layout->totalBytes);
  std::vector<BYTE> inBuffer(bytes), outBuffer(bytes + kGuardBytes, kGuard);
  for (size_t i = 0; i < bytes; ++i) inBuffer[i] = static_cast<BYTE>(i * 13 + 7);
  CFuzzSample inSample(inBuffer.data(), static_cast<LONG>(bytes));
  CFuzzSample outSample(outBuffer.data(), static_cast<LONG>(bytes));
  inSample.SetActualDataLength(static_cast<long>(bytes));

  const HRESULT hr = Transform(&inSample, &outSample, *type.get(), store, session.frame);
  QV_FUZZ_CHECK(hr == S_OK);
  for (size_t i = bytes; i < outBuffer.size(); ++i) QV_FUZZ_CHECK(outBuffer[i] == kGuard);
  // Row padding is written as zero, whatever was drawn.
  for (int y = 0; y < height; ++y)
    for (int64_t x = layout->rowBytes; x < layout->stride; ++x) QV_FUZZ_CHECK(outBuffer[y * layout->stride + x] == 0);
  return 0;
}
