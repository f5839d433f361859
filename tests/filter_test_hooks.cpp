/*
 * Puts itself between the tested code and the allocator, CoTaskMemAlloc and three GDI+ calls. A
 * test arms one size on its own thread, runs the code, then asks whether the failure fired, which
 * also disarms it. The GDI+ wrappers add to one process-wide log under a mutex, and a test drains
 * that log. Calls that are not failed go on to malloc or the next library's definition.
 */
#include "filter_test_hooks.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "gdiplus/gdiplus_flat.h"
#include "win32/objbase.h"

namespace {

// Zero means nothing is armed. Each thread has its own four values, so arming here cannot fail
// another thread's allocation.
thread_local size_t t_failAllocationSize = 0;
thread_local bool t_allocationFailed = false;
thread_local size_t t_failTaskSize = 0;
thread_local bool t_taskFailed = false;

// Disarms on the first exact match: with 64 armed, a request for 32 passes, the first for 64 fails
// and the second for 64 passes.
bool TakeArmed(size_t size, size_t& armed, bool& fired) {
  if (armed == 0 || armed != size) return false;
  armed = 0;
  fired = true;
  return true;
}

// malloc(0) may return null, which operator new must not do on success, so zero becomes one byte.
void* Allocate(size_t size) { return std::malloc(size != 0 ? size : 1); }

void* AllocateOrThrow(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateNothrow(size_t size) {
  if (TakeArmed(size, t_failAllocationSize, t_allocationFailed)) return nullptr;
  return Allocate(size);
}

std::mutex g_eventsMutex;
std::vector<qv_filter_test::GdiplusEvent>& Events() {
  // Left undeleted, so logging still works while static objects are being destroyed.
  static auto* events = new std::vector<qv_filter_test::GdiplusEvent>;
  return *events;
}
void Log(qv_filter_test::GdiplusEvent::Kind kind, uintptr_t value) {
  std::lock_guard lock(g_eventsMutex);
  // Growing the vector calls the throwing operator new below, which takes no lock, so holding the
  // mutex cannot deadlock.
  Events().push_back({kind, value});
}

// RTLD_NEXT skips this program's own definition; a plain call by name would recurse into the
// wrapper.
template <typename Fn>
Fn Next(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) std::abort();
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

namespace qv_filter_test {

void FailNextNothrowAllocation(size_t size) {
  t_failAllocationSize = size;
  t_allocationFailed = false;
}
void FailNextTaskAllocation(size_t size) {
  t_failTaskSize = size;
  t_taskFailed = false;
}
bool NothrowAllocationFailed() {
  t_failAllocationSize = 0;
  return std::exchange(t_allocationFailed, false);
}
bool TaskAllocationFailed() {
  t_failTaskSize = 0;
  return std::exchange(t_taskFailed, false);
}

std::vector<GdiplusEvent> TakeGdiplusEvents() {
  std::lock_guard lock(g_eventsMutex);
  return std::exchange(Events(), {});
}

}  // namespace qv_filter_test

// ---- the allocation functions, replaced for the whole process ----

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// ---- task memory and drawing sessions: logged or failed, then passed on ----

extern "C" {

void* CoTaskMemAlloc(size_t cb) {
  static auto next = Next<void* (*)(size_t)>("CoTaskMemAlloc");
  if (TakeArmed(cb, t_failTaskSize, t_taskFailed)) return nullptr;
  return next(cb);
}

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output) {
  static auto next = Next<GpStatus (*)(ULONG_PTR*, const GdiplusStartupInput*, void*)>("GdiplusStartup");
  const GpStatus status = next(token, input, output);
  if (status == Ok) {
    Log(qv_filter_test::GdiplusEvent::kStartup, *token);
  } else {
    Log(qv_filter_test::GdiplusEvent::kStartupFailed, 0);
  }
  return status;
}

void GdiplusShutdown(ULONG_PTR token) {
  static auto next = Next<void (*)(ULONG_PTR)>("GdiplusShutdown");
  Log(qv_filter_test::GdiplusEvent::kShutdown, token);
  next(token);
}

GpStatus GdipDisposeImage(GpImage* image) {
  static auto next = Next<GpStatus (*)(GpImage*)>("GdipDisposeImage");
  // Logged before the call, because the image may be gone after it.
  Log(qv_filter_test::GdiplusEvent::kDisposeImage, reinterpret_cast<uintptr_t>(image));
  return next(image);
}

}  // extern "C"
