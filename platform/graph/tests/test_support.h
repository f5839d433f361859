// Helpers of the graph runtime's tests: a reference holder, RGB24 media types, a private
// registry file per test, and a small transform filter on the framework's CTransformFilter.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane/com_ptr.h"
#include "strmbase/streams.h"
#include "win32/dib_layout.h"

namespace qv::graph::test {

using qv::ComPtr;

// A VIDEOINFOHEADER RGB24 type; a negative height is a top-down frame.
CMediaType VideoType(LONG width, LONG height, WORD bitCount = 24);
long StrideOf(LONG width);

ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name);
bool IsConnected(IPin* pin);

// Points QUORVANE_REGISTRY at a file of its own for the test's lifetime.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string m_registryPath;
};

// A transform filter for the harness: copies or inverts each frame. Tests can hold a
// frame inside Transform, fail or drop chosen frames, and read the state changes it saw.
class CTestTransform : public CTransformFilter {
 public:
  enum class Mode { kCopy, kInvert };
  CTestTransform(Mode mode, std::string name, std::vector<std::string>* stateLog);
  ~CTestTransform() override;

  // A new filter held by the returned reference.
  static ComPtr<IBaseFilter> Create(Mode mode, CTestTransform** self, std::string name = "transform",
                                 std::vector<std::string>* stateLog = nullptr);

  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  // Frame `index` (counted from 0 by Transform calls) gives `result` instead of a copy.
  void SetResultFor(int index, HRESULT result) { m_results.push_back({index, result}); }
  // Transform waits inside, at every frame, until Release is called.
  void HoldFrames() { m_hold = true; }
  void WaitUntilHolding();
  void ReleaseFrames();
  bool TransformActive() const { return m_inTransform; }
  int Transformed() const { return m_count; }

 private:
  Mode m_mode;
  std::string m_name;
  std::vector<std::string>* m_stateLog;
  std::vector<std::pair<int, HRESULT>> m_results;
  std::atomic<int> m_count{0};
  std::atomic<bool> m_hold{false};
  std::atomic<bool> m_inTransform{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_holding = false;
  bool m_released = false;
};

}  // namespace qv::graph::test
