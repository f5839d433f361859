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

class FuzzRegression : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzRegression, SeedsAndCrashersRunClean) {
  const Harness& h = GetParam();
  const std::vector<fs::path> seeds = FilesIn(FuzzDir() / "corpus" / h.name);
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << h.name;
  std::vector<fs::path> inputs = seeds;
  const std::vector<fs::path> crashers = FilesIn(FuzzDir() / "crashers" / h.name);
  inputs.insert(inputs.end(), crashers.begin(), crashers.end());
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadAll(file);
    // A harness breaks its checks by aborting, which names the file above it in the log.
    std::fprintf(stderr, "[ %s ] %s\n", h.name, file.filename().c_str());
    EXPECT_EQ(h.entry(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegression, ::testing::ValuesIn(kHarnesses),
                         [](const ::testing::TestParamInfo<Harness>& info) { return std::string(info.param.name); });

}  // namespace
