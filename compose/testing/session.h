// One drawing session for a whole composition test program, started before its first
// test and shut down after its last. The drawing services' tests start theirs in their
// private gp_test_support.h, which the layers above do not include.
#pragma once

#include <gtest/gtest.h>

#include "gdiplus/gdiplus_flat.h"

namespace qv_compose_testing {

class GdiplusSession : public ::testing::Environment {
 public:
  void SetUp() override {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&m_token, &input, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(m_token); }

 private:
  ULONG_PTR m_token = 0;
};
inline const auto* const kGdiplusSession = ::testing::AddGlobalTestEnvironment(new GdiplusSession);

}  // namespace qv_compose_testing
