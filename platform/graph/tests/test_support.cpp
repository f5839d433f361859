/*
 * Gives the graph tests RGB24 media types, a registry file per test and a transform filter whose
 * frames can be held, failed or dropped. A test makes filters through Create and looks up their
 * pins; the framework then settles types through CheckInputType, GetMediaType and CheckTransform,
 * and buffers through DecideBufferSize. While streaming, Transform shares m_mutex, m_cv and the
 * atomics with the test's thread, which uses HoldFrames, WaitUntilHolding and ReleaseFrames in
 * that order.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::graph::test {

// {5B9C1E0A-3F61-4C2B-9E5D-7A0B8C4D2E11}
QV_DEFINE_GUID(CLSID_TestTransform, 0x5B9C1E0A, 0x3F61, 0x4C2B, 0x9E, 0x5D, 0x7A, 0x0B, 0x8C, 0x4D, 0x2E, 0x11);

long StrideOf(LONG width) { return static_cast<long>(DibLayout::PaddedStride(width, 3)); }

// bitCount reaches biBitCount only: the subtype, stride and image size stay those of RGB24
// whatever it is.
CMediaType VideoType(LONG width, LONG height, WORD bitCount) {
  VIDEOINFOHEADER vih{};
  // In units of 100 ns, so 40 ms a frame or 25 frames a second.
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bitCount;
  vih.bmiHeader.biCompression = BI_RGB;
  // A top-down height is negated first; a negative product would wrap to a huge DWORD.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(StrideOf(width) * (height < 0 ? -height : height));
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  mt.SetSampleSize(vih.bmiHeader.biSizeImage);
  return mt;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name) {
  ComPtr<IPin> pin;
  EXPECT_EQ(filter->FindPin(name, pin.Out()), S_OK);
  return pin;
}

bool IsConnected(IPin* pin) {
  ComPtr<IPin> peer;
  return pin->ConnectedTo(peer.Out()) == S_OK;
}

void RegistryFixture::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised tests
  }
  // The process id and test name keep concurrent test processes off each other's file; the remove
  // below clears a leftover.
  m_registryPath = ::testing::TempDir() + "qv_graph_" + std::to_string(getpid()) + "_" + name + ".reg";
  std::remove(m_registryPath.c_str());
  setenv("QUORVANE_REGISTRY", m_registryPath.c_str(), 1);
}

void RegistryFixture::TearDown() {
  std::remove(m_registryPath.c_str());
  std::remove((m_registryPath + ".lock").c_str());
}

CTestTransform::CTestTransform(Mode mode, std::string name, std::vector<std::string>* stateLog)
    : CTransformFilter("test transform", nullptr, CLSID_TestTransform),
      m_mode(mode),
      m_name(std::move(name)),
      m_stateLog(stateLog) {
  HRESULT hr = S_OK;
  m_pOutput = new CTransformOutputPin("test output", this, &hr, u"Out");
  m_pInput = new CTransformInputPin("test input", this, &hr, u"In");
  EXPECT_EQ(hr, S_OK);
}

CTestTransform::~CTestTransform() = default;

ComPtr<IBaseFilter> CTestTransform::Create(Mode mode, CTestTransform** self, std::string name,
                                        std::vector<std::string>* stateLog) {
  auto* filter = new CTestTransform(mode, std::move(name), stateLog);
  if (self != nullptr) *self = filter;
  ComPtr<IBaseFilter> ref;
  // The new filter has no references yet, so this query takes the first, which ref owns. self
  // takes none and dangles once the last reference goes.
  EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, ref.OutVoid()), S_OK);
  return ref;
}

HRESULT CTestTransform::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  // Read before the increment at the end, so failed and dropped frames use up an index too.
  int index = m_count.load();
  m_inTransform = true;
  if (m_hold) {
    std::unique_lock lock(m_mutex);
    m_holding = true;
    m_cv.notify_all();
    // m_released is never reset: after ReleaseFrames later frames pass straight through, though
    // m_hold stays set.
    m_cv.wait(lock, [this] { return m_released; });
  }
  HRESULT result = S_OK;
  for (auto& [i, hr] : m_results) {
    // Without a break, the later of two entries for one index wins.
    if (i == index) result = hr;
  }
  if (result == S_OK) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    long length = pIn->GetActualDataLength();
    if (length > pOut->GetSize()) {
      result = VFW_E_BUFFER_OVERFLOW;
    } else {
      for (long i = 0; i < length; ++i) dst[i] = m_mode == Mode::kInvert ? static_cast<BYTE>(~src[i]) : src[i];
      pOut->SetActualDataLength(length);
    }
  }
  // Counted only now, so a held frame is not yet in Transformed().
  m_count.fetch_add(1);
  m_inTransform = false;
  return result;
}

void CTestTransform::WaitUntilHolding() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_holding; });
}

void CTestTransform::ReleaseFrames() {
  std::lock_guard lock(m_mutex);
  m_released = true;
  m_cv.notify_all();
}

HRESULT CTestTransform::CheckInputType(const CMediaType* mtIn) {
  // The cbFormat test lets DecideBufferSize copy a whole VIDEOINFOHEADER out of the format block.
  return mtIn->majortype == MEDIATYPE_Video && mtIn->subtype == MEDIASUBTYPE_RGB24 &&
                 mtIn->formattype == FORMAT_VideoInfo && mtIn->cbFormat >= sizeof(VIDEOINFOHEADER)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestTransform::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestTransform::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  const CMediaType& in = m_pInput->CurrentMediaType();
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, in.Format(), sizeof vih);
  long rows = vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight;
  pprop->cBuffers = std::max<LONG>(pprop->cBuffers, 1);
  // A larger request is kept. For 320 by -240 the stride is 960 and rows is 240, so at least
  // 230400 bytes.
  pprop->cbBuffer = std::max<LONG>(pprop->cbBuffer, StrideOf(vih.bmiHeader.biWidth) * rows);
  ALLOCATOR_PROPERTIES actual{};
  return pAllocator->SetProperties(pprop, &actual);
}

HRESULT CTestTransform::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_pInput->CurrentMediaType());
}

HRESULT CTestTransform::Stop() {
  // Logged before the base call, so the entry stands even if the state change fails; Pause and Run
  // do the same.
  if (m_stateLog) m_stateLog->push_back("stop " + m_name);
  return CTransformFilter::Stop();
}

HRESULT CTestTransform::Pause() {
  if (m_stateLog) m_stateLog->push_back("pause " + m_name);
  return CTransformFilter::Pause();
}

HRESULT CTestTransform::Run(REFERENCE_TIME tStart) {
  if (m_stateLog) m_stateLog->push_back("run " + m_name);
  return CTransformFilter::Run(tStart);
}

}  // namespace qv::graph::test
