// A stand-in overlay filter module for the render tests: a real transform filter of the
// framework, registered under the overlay filter's class, with IOverlaySettings. It copies
// each frame, turns it negative while SetFrameNegative is on, refuses item indexes outside
// 0..59 as the interface does, and while SetDateVisible is on writes the local clock it
// reads (hour, minute, second, tenths) into the blue bytes of the picture's first four
// top-row pixels, so the tests see which clock reached the streaming thread.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "quorvane/overlay.h"
#include "strmbase/streams.h"
#include "win32/clock.h"
#include "win32/dib_layout.h"

namespace {

// Passes RGB24 frames through with two optional changes, each switched by a setter. The type
// checks admit one input format and demand the same for output, which is what lets Transform copy
// bytes without converting. The setters only store flags, and Transform loads them anew for each
// frame, so a change shows from the next frame that reads it. The remaining setters just validate
// their arguments, and the tables at the end let the framework register the class and create it.
class CStandInFilter final : public CTransformFilter, public IOverlaySettings {
 public:
  CStandInFilter(LPUNKNOWN unk, HRESULT* phr) : CTransformFilter("stand-in overlay", unk, CLSID_QuorvaneFilter) {
    m_pOutput = new CTransformOutputPin("stand-in output", this, phr, u"Out");
    m_pInput = new CTransformInputPin("stand-in input", this, phr, u"In");
  }

  static CUnknown* Create(LPUNKNOWN unk, HRESULT* phr) { return new CStandInFilter(unk, phr); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the IOverlaySettings part of the object, whose address differs from that of
    // the filter base; other interfaces are left to the base class.
    if (riid == IID_IOverlaySettings) return GetInterface(static_cast<IOverlaySettings*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // The size check also protects Header, which copies a whole VIDEOINFOHEADER out of the format
  // block.
  HRESULT CheckInputType(const CMediaType* in) override {
    return in->majortype == MEDIATYPE_Video && in->subtype == MEDIASUBTYPE_RGB24 && in->formattype == FORMAT_VideoInfo &&
                   in->cbFormat >= sizeof(VIDEOINFOHEADER)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = props->cBuffers > 0 ? props->cBuffers : 1;
    // Keeps a larger size already asked for, but never goes below one full picture.
    props->cbBuffer = static_cast<LONG>(std::max<ULONG>(props->cbBuffer, Header().biSizeImage));
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
  }
  // Offers exactly one type, the input's current one, so the output matches what CheckTransform
  // requires.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pInput->CurrentMediaType());
  }

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const long length = in->GetActualDataLength();
    std::memcpy(dst, src, static_cast<size_t>(length));
    // The output sample has its own length field; without this, the next filter would not learn
    // how many bytes are valid.
    out->SetActualDataLength(length);
    if (m_negative.load()) {
      for (long i = 0; i < length; ++i) dst[i] = static_cast<BYTE>(255 - dst[i]);
    }
    // Comes after the negative step so the clock values stay readable: hour 14 is written as 14,
    // not as 255 - 14 = 241.
    if (m_dateVisible.load()) {
      const BITMAPINFOHEADER h = Header();
      const qv::DibLayout layout = qv::DibLayout::FromHeader(h).value();
      // A bitmap with positive height stores its bottom row first, so the top row is found through
      // the layout, not assumed to start at dst.
      BYTE* top = layout.Row(dst, 0);
      SYSTEMTIME t{};
      GetLocalTime(&t);
      // Dividing by 100 leaves tenths, 0 to 9: 987 ms becomes 9.
      const BYTE marks[4] = {static_cast<BYTE>(t.wHour), static_cast<BYTE>(t.wMinute), static_cast<BYTE>(t.wSecond),
                             static_cast<BYTE>(t.wMilliseconds / 100)};
      // Pixels are three bytes with blue first, so the marks land at offsets 0, 3, 6 and 9; a
      // picture narrower than four pixels gets fewer.
      for (int i = 0; i < 4 && i < h.biWidth; ++i) top[i * 3] = marks[i];
    }
    return S_OK;
  }

  // IOverlaySettings: the index and string rules of the interface, two settings kept.
  HRESULT SetTextPosition(int i, int, int) override { return Index(i); }
  HRESULT SetTextVisible(int i, BYTE) override { return Index(i); }
  HRESULT SetText(int i, const char* s) override { return Text(i, s, QV_MAX_TEXT_LENGTH); }
  HRESULT SetTextFont(int i, const char* s, int) override { return Text(i, s, QV_MAX_TEXT_FONT_NAME_LENGTH); }
  HRESULT SetTextOption(int) override { return S_OK; }
  HRESULT SetTextColor(int i, BYTE, BYTE, BYTE) override { return Index(i); }
  HRESULT SetTextFillColor(int i, BYTE, BYTE, BYTE) override { return Index(i); }
  HRESULT SetTextOutlineColor(int i, BYTE, BYTE, BYTE) override { return Index(i); }
  HRESULT SetTextTextureFile(int i, const char* s) override { return Text(i, s, QV_MAX_PATH_LENGTH); }
  HRESULT SetTextHatch(int i, int, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE) override { return Index(i); }
  HRESULT SetTextEffect(int i, int) override { return Index(i); }
  HRESULT SetTextFontStyle(int i, int) override { return Index(i); }
  HRESULT SetImagePosition(int i, int, int) override { return Index(i); }
  HRESULT SetImageVisible(int i, BYTE) override { return Index(i); }
  HRESULT SetImageFile(int i, const char* s) override { return Text(i, s, QV_MAX_PATH_LENGTH); }
  HRESULT SetImageTransparency(int i, BYTE, BYTE, BYTE, BYTE) override { return Index(i); }
  HRESULT SetImageOption(int i, BYTE) override { return Index(i); }
  HRESULT SetImageStretch(int i, BYTE) override { return Index(i); }
  HRESULT SetTextAlpha(int i, int) override { return Index(i); }
  HRESULT SetFrameAdjustA(int) override { return S_OK; }
  HRESULT SetFrameAdjustB(int) override { return S_OK; }
  HRESULT SetFrameNegative(BYTE negative) override {
    m_negative = negative != 0;
    return S_OK;
  }
  HRESULT SetFrameAdjustTripleA(int, int, int) override { return S_OK; }
  HRESULT SetFrameAdjustC(int) override { return S_OK; }
  HRESULT SetFrameAdjustTripleB(int, int, int) override { return S_OK; }
  HRESULT SetDateVisible(BYTE visible) override {
    m_dateVisible = visible != 0;
    return S_OK;
  }
  HRESULT SetDateFontStyle(int) override { return S_OK; }
  // The date has no item index, so 0 is passed to satisfy the index check and only the pointer and
  // length rules apply.
  HRESULT SetDateFont(const char* s, int) override { return Text(0, s, QV_MAX_DATE_FONT_NAME_LENGTH); }
  HRESULT SetDateColor(BYTE, BYTE, BYTE) override { return S_OK; }
  HRESULT SetDatePosition(int, int) override { return S_OK; }
  HRESULT SetDateFormat(int) override { return S_OK; }
  HRESULT SetFrameOrientation(int) override { return S_OK; }

 private:
  static HRESULT Index(int i) { return i >= 0 && i < QV_MAX_OVERLAY_ITEMS ? S_OK : E_INVALIDARG; }
  // Null is tested before strlen and before the index, so a null string gives E_POINTER even with
  // a bad index. A length equal to max is accepted.
  static HRESULT Text(int i, const char* s, size_t max) {
    if (!s) return E_POINTER;
    return Index(i) == S_OK && std::strlen(s) <= max ? S_OK : E_INVALIDARG;
  }
  // Returns a copy, made with memcpy because the format block is plain bytes; the input type must
  // have been set first.
  BITMAPINFOHEADER Header() {
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, m_pInput->CurrentMediaType().Format(), sizeof vih);
    return vih.bmiHeader;
  }

  // Atomic because a setter may run on another thread than Transform; each flag stands alone, so
  // no lock is needed.
  std::atomic<bool> m_negative{false};
  std::atomic<bool> m_dateVisible{false};
};

const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN sudPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, sudTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, sudTypes},
};
// The 2 is the number of entries in sudPins and must follow it.
const AMOVIESETUP_FILTER sudFilter = {&CLSID_QuorvaneFilter, u"Stand-in Overlay", 0x00200000, 2, sudPins};

}  // namespace

// Outside the unnamed namespace because the framework's module code finds this array and its count
// by these exact names.
CFactoryTemplate g_Templates[] = {{u"Stand-in Overlay", &CLSID_QuorvaneFilter, CStandInFilter::Create, nullptr, &sudFilter}};
int g_cTemplates = 1;

// C linkage and default visibility keep the plain name exported, so a loader can look it up.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
