// The platform's own classes come from the graph runtime beside libqv_win32.so. This
// program loads a copy of the library from a directory of its own, next to a test server
// named as the graph runtime, and calls the copy.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "test_server.h"
#include "test_util.h"
#include "win32/objbase.h"

namespace fs = std::filesystem;

namespace {

// {3F1C2A1F-5B6D-4E7F-8091-A2B3C4D5E6F7}
constexpr CLSID kStranger = {0x3F1C2A1F, 0x5B6D, 0x4E7F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
// The filter graph manager: built in too, but the stand-in server does not serve it.
constexpr CLSID kFilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

class Builtin : public qv_test::ScratchDirTest {
 protected:
  Builtin() : ScratchDirTest("qv-builtin") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    fs::copy_file(QV_WIN32_LIBRARY, m_dir / "libqv_win32.so");
    fs::copy_file(QV_TEST_SERVER, m_dir / QV_GRAPH_RUNTIME);
    setenv("QUORVANE_REGISTRY", (m_dir / "registry").c_str(), 1);
    m_lib = dlopen((m_dir / "libqv_win32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_lib, nullptr) << dlerror();
    create = Resolve<decltype(&CoCreateInstance)>("CoCreateInstance");
    freeUnused = Resolve<decltype(&CoFreeUnusedLibraries)>("CoFreeUnusedLibraries");
    simulateMissing = Resolve<decltype(&QvSimulateMissingBuiltinClasses)>("QvSimulateMissingBuiltinClasses");
    loadError = Resolve<decltype(&QvGetComLoadError)>("QvGetComLoadError");
  }
  void TearDown() override {
    if (freeUnused) freeUnused();
    if (m_lib) dlclose(m_lib);
    unsetenv("QUORVANE_REGISTRY");
    ScratchDirTest::TearDown();
  }

  template <typename F>
  F Resolve(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_lib, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  HRESULT CreateMapper(IQvTestObject** object) {
    *object = nullptr;
    return create(CLSID_QvTestFilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTestObject,
                  reinterpret_cast<void**>(object));
  }

  void* m_lib = nullptr;
  decltype(&CoCreateInstance) create = nullptr;
  decltype(&CoFreeUnusedLibraries) freeUnused = nullptr;
  decltype(&QvSimulateMissingBuiltinClasses) simulateMissing = nullptr;
  decltype(&QvGetComLoadError) loadError = nullptr;
};

TEST_F(Builtin, TheMapperNeedsNoRegistryEntry) {
  IQvTestObject* mapper = nullptr;
  ASSERT_EQ(CreateMapper(&mapper), S_OK) << loadError();
  EXPECT_EQ(mapper->Value(), kTestMapperValue);
  mapper->Release();
  EXPECT_FALSE(fs::exists(m_dir / "registry"));  // nothing was written or needed

  // Another built-in class goes to the same library, which answers for itself.
  void* pv = &pv;
  EXPECT_EQ(create(kFilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
  // Any other class still needs its registry entry.
  EXPECT_EQ(create(kStranger, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG);
}

TEST_F(Builtin, TheTestSwitchReportsThemAsNotRegistered) {
  simulateMissing(TRUE);
  IQvTestObject* mapper = nullptr;
  EXPECT_EQ(CreateMapper(&mapper), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(mapper, nullptr);
  simulateMissing(FALSE);
  ASSERT_EQ(CreateMapper(&mapper), S_OK);
  mapper->Release();
}

TEST_F(Builtin, AMissingGraphRuntimeIsAMissingModule) {
  fs::remove(m_dir / QV_GRAPH_RUNTIME);
  IQvTestObject* mapper = nullptr;
  EXPECT_EQ(CreateMapper(&mapper), CO_E_DLLNOTFOUND);
  EXPECT_NE(std::string(loadError()).find((m_dir / QV_GRAPH_RUNTIME).string()), std::string::npos) << loadError();
}

}  // namespace
