// Every harness over every seed and every kept crasher, in the normal sanitizer build:
// the inputs that once broke a parser keep being fed to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"

namespace {

namespace fs = std::filesystem;

struct Harness {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

const Harness kHarnesses[] = {
    {"image", QvFuzzImage},       {"script", QvFuzzScript}, {"registry", QvFuzzRegistry},
    {"version", QvFuzzVersion},   {"pins", QvFuzzPins},     {"media", QvFuzzMedia},
    {"text", QvFuzzText},         {"frame", QvFuzzFrame},   {"demux", QvFuzzDemux},
};

fs::path FuzzDir() {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return fs::path(source ? source : QV_FUZZ_SOURCE_DIR) / "fuzz";
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RunAll(const Harness& h, const std::vector<fs::path>& inputs) {
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadAll(file);
    // A harness breaks its checks by aborting, which names the file above it in the log.
    std::fprintf(stderr, "[ %s ] %s\n", h.name, file.filename().c_str());
    EXPECT_EQ(h.entry(bytes.data(), bytes.size()), 0);
  }
}

class FuzzRegression : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzRegression, SeedsAndCrashersRunClean) {
  const Harness& h = GetParam();
  std::vector<fs::path> inputs = FilesIn(FuzzDir() / "corpus" / h.name);
  ASSERT_FALSE(inputs.empty()) << "no seeds for " << h.name;
  const std::vector<fs::path> crashers = FilesIn(FuzzDir() / "crashers" / h.name);
  inputs.insert(inputs.end(), crashers.begin(), crashers.end());
  RunAll(h, inputs);
}

// Crashers whose fault is not fixed yet (crashers/pending/<name>/): they still break a
// check, so they stay out of the run until their fix lands and they move up a level.
// Run them with --gtest_also_run_disabled_tests.
TEST_P(FuzzRegression, DISABLED_PendingCrashers) {
  const Harness& h = GetParam();
  RunAll(h, FilesIn(FuzzDir() / "crashers" / "pending" / h.name));
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegression, ::testing::ValuesIn(kHarnesses),
                         [](const ::testing::TestParamInfo<Harness>& info) { return std::string(info.param.name); });

}  // namespace
