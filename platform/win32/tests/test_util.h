// Helpers shared by the stand-in's tests: UTF-8 text as UTF-16, and a fixture that gives
// each test a fresh directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "win32/text.h"

namespace qv_test {

inline std::u16string W(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()) + 1, nullptr, 0);
  std::u16string out(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()) + 1, out.data(), n);
  out.pop_back();
  return out;
}

// m_dir: a new directory under the system's temporary one, named from `prefix`, removed
// with all it holds after the test.
class ScratchDirTest : public ::testing::Test {
 protected:
  explicit ScratchDirTest(const char* prefix) : m_prefix(prefix) {}
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / (m_prefix + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::filesystem::path m_dir;

 private:
  std::string m_prefix;
};

}  // namespace qv_test
