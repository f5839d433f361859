// A memory allocator whose samples may describe memory a host lends instead of their own:
// the next sample handed out (Lend, for a sink whose upstream writes straight into the
// host's buffer) or one sample already handed out (PointAt, for a source whose frame lies
// in the host's memory already). A sample goes back to its own memory the next time it is
// handed out, so lent memory is described only while the sample is in use.
#pragma once

#include <map>
#include <mutex>

#include "strmbase/allocator.h"

namespace qv::graph {

class CLendingAllocator final : public CMemAllocator {
 public:
  using CMemAllocator::CMemAllocator;

  void Lend(BYTE* data, long size) {
    std::lock_guard lock(m_lendMutex);
    m_lent = data;
    m_lentSize = size;
  }

  // E_INVALIDARG for a sample this allocator did not hand out.
  HRESULT PointAt(IMediaSample* sample, BYTE* data, long size) {
    if (data == nullptr || size < 0) return E_INVALIDARG;
    std::lock_guard lock(m_lendMutex);
    for (auto& [own, memory] : m_own)
      if (static_cast<IMediaSample*>(own) == sample) return own->SetPointer(data, size);
    return E_INVALIDARG;
  }

  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override {
    HRESULT hr = CMemAllocator::GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
    if (FAILED(hr)) return hr;
    auto* sample = static_cast<CMediaSample*>(*ppBuffer);
    std::lock_guard lock(m_lendMutex);
    auto [own, first] = m_own.try_emplace(sample, Own{});
    if (first) {  // never lent yet: its own memory
      sample->GetPointer(&own->second.data);
      own->second.size = sample->GetSize();
    }
    if (m_lent != nullptr && m_lentSize >= own->second.size) {
      sample->SetPointer(m_lent, own->second.size);
      m_lent = nullptr;
    } else {
      sample->SetPointer(own->second.data, own->second.size);
    }
    return S_OK;
  }

 protected:
  void Free() override {
    CMemAllocator::Free();
    std::lock_guard lock(m_lendMutex);
    m_own.clear();
  }

 private:
  struct Own {
    BYTE* data = nullptr;
    long size = 0;
  };
  std::mutex m_lendMutex;  // taken after the allocator's own lock, never around it
  BYTE* m_lent = nullptr;
  long m_lentSize = 0;
  std::map<CMediaSample*, Own> m_own;
};

}  // namespace qv::graph
