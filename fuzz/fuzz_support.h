// What several harnesses hold around the code under test.
#pragma once

#include "fuzz/fuzz_entry.h"
#include "gdiplus/gdiplus_flat.h"
#include "strmbase/streams.h"

namespace qv_fuzz {

// A drawing session around each input, as every host has one: its end empties the
// pool of pixel blocks, so no input inherits memory from the one before, and nothing
// is left in the pool when the program exits.
struct CDrawingSession {
  CDrawingSession() {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    QV_FUZZ_CHECK(GdiplusStartup(&token, &input, nullptr) == Ok);
  }
  ~CDrawingSession() { GdiplusShutdown(token); }
  CDrawingSession(const CDrawingSession&) = delete;
  CDrawingSession& operator=(const CDrawingSession&) = delete;
  ULONG_PTR token = 0;
};

// A sample over memory of the harness; nothing goes back to an allocator.
class CFuzzSample final : public CMediaSample {
 public:
  CFuzzSample(BYTE* buffer, LONG length) : CMediaSample("fuzz sample", nullptr, &m_hr, buffer, length) {}
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

 private:
  HRESULT m_hr = S_OK;
};

}  // namespace qv_fuzz
