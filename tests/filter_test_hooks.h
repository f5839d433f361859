// Failure hooks and call logs for the filter's tests, linked into the test program
// itself: the program's definitions of the allocation functions, CoTaskMemAlloc and
// the drawing session calls take the place of the libraries' for every object in the
// process, the loaded Quorvane.ax included (the programs are linked with exports on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv_filter_test {

// The next nothrow allocation of exactly `size` bytes on this thread gets null.
void FailNextNothrowAllocation(size_t size);
// The next CoTaskMemAlloc of exactly `size` bytes on this thread gets null.
void FailNextTaskAllocation(size_t size);
// Whether an armed failure fired since it was armed; disarms it either way.
bool NothrowAllocationFailed();
bool TaskAllocationFailed();

struct GdiplusEvent {
  enum Kind { kStartup, kStartupFailed, kShutdown, kDisposeImage } kind;
  uintptr_t value;  // the token, or the image
  bool operator==(const GdiplusEvent&) const = default;
};
// Session starts and ends and image disposals since the last call, in call order.
std::vector<GdiplusEvent> TakeGdiplusEvents();

}  // namespace qv_filter_test
