/*
 * Runs TempOutput and CommitAll against real files in a scratch directory and compares both
 * contents and the full directory listing. Since the listing includes hidden names, an exact match
 * also shows that no ".part" or ".old" file stayed behind.
 */
#include "host/cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::cli {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Gives each test an empty directory named after the process id, so test processes running side by
// side do not share files. It is cleared before use as well, in case an earlier run left one.
class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::path(::testing::TempDir()) / ("qv_output_" + std::to_string(getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) names.push_back(e.path().filename());
    // Directory iteration has no set order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path m_dir;
};

// The third frame cannot be moved into place (its name became a directory after the
// check): the two placed before are taken back, the file one of them replaced restored.
TEST_F(OutputFiles, CommitAllPlacesEveryFileOrNone) {
  Write(Path("f_0.png"), "older 0");
  ReplacePolicy overwrite{true, {}};
  std::vector<TempOutput> files(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(files[i].Create(Path("f_" + std::to_string(i) + ".png"), overwrite).ok());
    Write(files[i].tempPath(), "new " + std::to_string(i));
  }
  // Made only after Create, which would have refused a directory under this name.
  ASSERT_EQ(mkdir(Path("f_2.png").c_str(), 0755), 0);
  Write(Path("f_2.png/inside"), "keeps the directory from being replaced");
  Status s = CommitAll(files);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(Read(Path("f_0.png")), "older 0");
  // f_1.png is gone although it had been placed, and f_2.png is the directory itself.
  EXPECT_EQ(Names(), (std::vector<std::string>{"f_0.png", "f_2.png"}));

  // With the obstacle removed, the same names go through. The first batch no longer holds any
  // temporary name, so its destructors cannot delete the new files, which reuse those names.
  std::filesystem::remove_all(Path("f_2.png"));
  std::vector<TempOutput> again(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(again[i].Create(Path("f_" + std::to_string(i) + ".png"), overwrite).ok());
    Write(again[i].tempPath(), "new " + std::to_string(i));
  }
  ASSERT_TRUE(CommitAll(again).ok());
  EXPECT_EQ(Read(Path("f_0.png")), "new 0");
  EXPECT_EQ(Names(), (std::vector<std::string>{"f_0.png", "f_1.png"}));
}

// Without -y a file that appeared under the name while the render ran is kept too.
TEST_F(OutputFiles, CommitWithoutOverwriteKeepsAFileThatAppearedMeanwhile) {
  TempOutput out;
  ASSERT_TRUE(out.Create(Path("out.png"), ReplacePolicy{}).ok());
  Write(out.tempPath(), "new");
  // Written after Create, which under the default policy would already refuse an existing file.
  Write(Path("out.png"), "someone else's");
  Status s = out.Commit();
  EXPECT_EQ(s.message(), Path("out.png") + ": exists (use -y to overwrite)");
  EXPECT_EQ(Read(Path("out.png")), "someone else's");
  // The failed Commit has removed its own temporary file.
  EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
}

}  // namespace
}  // namespace qv::cli
