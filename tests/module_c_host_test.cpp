// Runs the C host (module_c_host.c) against the built module.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <string>

extern "C" int QvFilterCHostRun(const char* modulePath, char* message, size_t size);

TEST(ModuleCHostTest, CallsEverySetterByItsPositionInTheTable) {
  // The host touches no registry; should anything try, it finds a private one.
  std::string dir = (std::filesystem::temp_directory_path() / "qv-c-host-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  setenv("QUORVANE_REGISTRY", (dir + "/registry").c_str(), 1);

  char message[512];
  EXPECT_EQ(QvFilterCHostRun(QV_MODULE_PATH, message, sizeof message), 0) << message;
  std::filesystem::remove_all(dir);
}
