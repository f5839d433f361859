// Sessions (counted, by token) and the failure switch that lets tests drive the
// callers' failure paths.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_testing.h"
#include "gp_decode.h"
#include "gp_internal.h"
#include "raster/kernels.h"

namespace gp {
namespace {

std::mutex g_sessionMutex;
std::set<ULONG_PTR> g_tokens;
ULONG_PTR g_nextToken = 1;
std::atomic<int> g_sessions{0};

struct FailRule {
  std::string function;  // "*" for every function
  int64_t n = 0;         // 0: every call; else the n-th call from when it was set
  int64_t seen = 0;
};

std::mutex g_failMutex;
std::vector<FailRule> g_failRules;
// Read without the lock on every call, so the switch costs nothing when unused.
std::atomic<bool> g_failArmed{false};

}  // namespace

bool SessionActive() { return g_sessions.load(std::memory_order_acquire) > 0; }

bool ShouldFail(const char* function) {
  if (!g_failArmed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_failMutex);
  bool fail = false;
  for (FailRule& rule : g_failRules) {
    if (rule.function != "*" && (function == nullptr || rule.function != function)) continue;
    ++rule.seen;
    if (rule.n == 0 || rule.seen == rule.n) fail = true;
  }
  return fail;
}

GpStatus Enter(const char* function) {
  if (!SessionActive()) return GdiplusNotInitialized;
  if (ShouldFail(function)) return GenericError;
  return Ok;
}

}  // namespace gp

extern "C" {

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output) {
  (void)output;  // no background thread to hook: nothing to hand back
  if (gp::ShouldFail("GdiplusStartup")) return GenericError;
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3) return UnsupportedGdiplusVersion;
  std::lock_guard<std::mutex> lock(gp::g_sessionMutex);
  const ULONG_PTR t = gp::g_nextToken++;
  gp::g_tokens.insert(t);
  gp::g_sessions.fetch_add(1, std::memory_order_acq_rel);
  *token = t;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard<std::mutex> lock(gp::g_sessionMutex);
  // An unknown or already closed token must not end someone else's session.
  if (gp::g_tokens.erase(token) == 0) return;
  if (gp::g_sessions.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    gp::ReleaseCachedImages();
    gp::ReleasePixelPool();
  }
}

GpStatus GdipQvTestFailCall(const char* function, INT n) {
  if (!function || n < 0) return InvalidParameter;
  std::lock_guard<std::mutex> lock(gp::g_failMutex);
  auto& rules = gp::g_failRules;
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (it->function == function) {
      rules.erase(it);
      break;
    }
  }
  rules.push_back(gp::FailRule{function, n, 0});
  gp::g_failArmed.store(true, std::memory_order_release);
  return Ok;
}

GpStatus GdipQvSetCpuTier(const char* name) {
  gp::raster::Tier tier;
  if (!gp::raster::ParseTier(name, &tier)) return InvalidParameter;
  gp::raster::SetAllowedTier(tier);
  return Ok;
}

GpStatus GdipQvGetCpuTier(const char** name) {
  if (!name) return InvalidParameter;
  *name = gp::raster::TierName(gp::raster::ActiveTier());
  return Ok;
}

GpStatus GdipQvTestClearFailures(void) {
  std::lock_guard<std::mutex> lock(gp::g_failMutex);
  gp::g_failRules.clear();
  gp::g_failArmed.store(false, std::memory_order_release);
  return Ok;
}

}  // extern "C"
