#include <chrono>
#include <new>

#include "graph/filter_graph.h"
#include "runtime.h"
#include "strmbase/unknown.h"

namespace qv::graph {
namespace {

// A monotonic clock. There are no waitable handles on this platform, so the advise
// calls are not offered; every filter here reads the time directly.
class CSystemClock final : public detail::CSingleInterfaceObject<IReferenceClock, IID_IReferenceClock> {
 public:
  CSystemClock() : CSingleInterfaceObject("system clock") {}

  HRESULT GetTime(REFERENCE_TIME* pTime) override {
    if (pTime == nullptr) return E_POINTER;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    *pTime = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* pdwAdviseCookie) override {
    if (pdwAdviseCookie != nullptr) *pdwAdviseCookie = 0;
    return E_NOTIMPL;
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* pdwAdviseCookie) override {
    if (pdwAdviseCookie != nullptr) *pdwAdviseCookie = 0;
    return E_NOTIMPL;
  }
  HRESULT Unadvise(DWORD_PTR) override { return S_FALSE; }
};

}  // namespace

HRESULT CreateSystemClock(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  *clock = new (std::nothrow) CSystemClock();
  return *clock ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv::graph
