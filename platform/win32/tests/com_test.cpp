/*
 * Exercises COM class creation from registry entry to live object. Each fixture test points
 * QUORVANE_REGISTRY at a file in its own scratch directory and, where a class needs an entry,
 * writes one with Register. CoCreateInstance or CoGetClassObject then has to find the entry, load
 * the module it names and ask it for the class. The tests check the result code for each step that
 * can fail, how long a module stays loaded, and creation from several threads. Loaded modules are
 * shared by the whole process, so the fixture asks for unused ones to be unloaded after each test.
 * Task memory is tested separately, without a registry.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"
#include "test_util.h"
#include "win32/objbase.h"
#include "win32/registry.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

// {3F1C2A1F-5B6D-4E7F-8091-A2B3C4D5E6F7}: registered in the tests, served by nobody.
constexpr CLSID kStranger = {0x3F1C2A1F, 0x5B6D, 0x4E7F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};

using qv_test::W;

// Gives the key path below HKEY_CLASSES_ROOT as UTF-16, the form the wide registry calls take.
std::u16string ServerKey(REFCLSID clsid) {
  char text[QV_GUID_STRING_CHARS];
  QvGuidToStringA(clsid, text, sizeof text);
  return W(std::string("CLSID\\") + text + "\\InprocServer32");
}

// Writes the server key; `value` null leaves the default value out.
void Register(REFCLSID clsid, const std::optional<std::u16string>& value, DWORD type = REG_SZ) {
  // A failed ASSERT leaves only this helper, so the calling test goes on to its own checks.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKey(clsid).c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (value) {
    // The size is in bytes and includes the terminator, so an empty string still writes two bytes.
    // That keeps an empty default value distinct from an absent one.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value->c_str()),
                             DWORD((value->size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  // Ten bytes are the four letters of "Both" and the terminator, two bytes each.
  ASSERT_EQ(RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"Both"), 10),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool IsLoaded(const char* path) {
  // RTLD_NOLOAD yields a handle only if the module is already loaded, but that handle counts as a
  // reference. Without the dlclose the check itself would keep the module in memory.
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Gives each test an empty registry of its own. The base SetUp must succeed before m_dir is used,
// and TearDown frees modules before the directory goes away. Objects and locks must be released by
// the end of a test, or their module stays loaded for the next one.
class Com : public qv_test::ScratchDirTest {
 protected:
  Com() : ScratchDirTest("qv-com") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    setenv("QUORVANE_REGISTRY", (m_dir / "registry").c_str(), 1);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    unsetenv("QUORVANE_REGISTRY");
    ScratchDirTest::TearDown();
  }
};

TEST_F(Com, CreatesARegisteredClassThroughItsModule) {
  Register(CLSID_QvTestObject, W(QV_TEST_SERVER));
  IQvTestObject* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QvTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTestObject,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Value(), kTestObjectValue);
  EXPECT_STREQ(QvGetComLoadError(), "");
  // A count of zero shows that creation handed over exactly one reference and that the factory
  // kept none.
  EXPECT_EQ(object->Release(), 0u);

  // The factory's own answers come through unchanged.
  struct Outer final : IUnknown {
    // The outer object lives on the stack, so its counts are constants and releasing it never
    // deletes anything.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  // Starts out non-null, so the null check after the call proves that the failed call cleared it.
  void* pv = &outer;
  EXPECT_EQ(CoCreateInstance(CLSID_QvTestObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  pv = &outer;
  EXPECT_EQ(CoCreateInstance(CLSID_QvTestObject, nullptr, CLSCTX_ALL, IID_IClassFactory, &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
}

TEST_F(Com, EachMissingPieceHasItsOwnResult) {
  const fs::path garbage = m_dir / "garbage.so";
  std::ofstream(garbage) << "this is not a shared object";
  // One row for each way the lookup or load can fail, in rough order of how far it gets. A missing
  // default value means the class is not registered, while one that is empty or of the wrong type
  // is invalid. A file that is absent and a file that is no shared object also give different
  // results.
  const struct {
    const char* name;
    // std::function lets lambdas with and without captures share one table; those that use m_dir
    // or garbage capture by reference and run while both are alive.
    std::function<void()> setup;
    DWORD context;
    HRESULT result;
  } cases[] = {
      {"no key", [] {}, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"no module path", [] { Register(kStranger, std::nullopt); }, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"empty module path", [] { Register(kStranger, u""); }, CLSCTX_INPROC_SERVER, REGDB_E_INVALIDVALUE},
      {"module path not a string",
       [] {
         HKEY key;
         RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKey(kStranger).c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
         const DWORD v = 1;
         RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
         RegCloseKey(key);
       },
       CLSCTX_INPROC_SERVER, REGDB_E_INVALIDVALUE},
      {"no such file", [&] { Register(kStranger, W((m_dir / "missing.ax").string())); }, CLSCTX_INPROC_SERVER,
       CO_E_DLLNOTFOUND},
      {"not a module", [&] { Register(kStranger, W(garbage.string())); }, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"no DllGetClassObject", [] { Register(kStranger, W(QV_TEST_NOEXPORT)); }, CLSCTX_INPROC_SERVER,
       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
      {"module does not serve the class", [] { Register(kStranger, W(QV_TEST_SERVER)); }, CLSCTX_INPROC_SERVER,
       CLASS_E_CLASSNOTAVAILABLE},
      {"out-of-process only", [] { Register(kStranger, W(QV_TEST_SERVER)); }, CLSCTX_LOCAL_SERVER,
       REGDB_E_CLASSNOTREG},
      {"corrupt registry", [&] { std::ofstream(m_dir / "registry") << "garbage\n"; }, CLSCTX_INPROC_SERVER,
       HRESULT_FROM_WIN32(ERROR_BADDB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a registry file; removing a file that does not exist is no error.
    fs::remove(m_dir / "registry");
    c.setup();
    // Its own address serves as a non-null start value, so a call that leaves the pointer
    // untouched is noticed.
    void* pv = &pv;
    EXPECT_EQ(CoCreateInstance(kStranger, nullptr, c.context, IID_IUnknown, &pv), c.result);
    EXPECT_EQ(pv, nullptr);
    EXPECT_STRNE(QvGetComLoadError(), "");
  }
  // ERROR_PROC_NOT_FOUND is 127, or 7F in hexadecimal, placed in the low word under 0x80070000.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), HRESULT(0x8007007F));
  // The registry is still corrupt from the last row, so E_POINTER also shows that a null result
  // pointer is reported ahead of registry errors.
  EXPECT_EQ(CoCreateInstance(kStranger, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(kStranger, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr), E_POINTER);
}

// The module is held by a factory, an object and a server lock, which are given up one at a time
// with an unload attempt in between. Only after the last one is gone may the module leave memory.
TEST_F(Com, ModulesStayLoadedUntilTheyCanUnload) {
  Register(CLSID_QvTestObject, W(QV_TEST_SERVER));
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_QvTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IQvTestObject* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQvTestObject, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();

  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(QV_TEST_SERVER));  // an object lives and a lock is held
  object->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(QV_TEST_SERVER));  // the lock still is

  // Loading again while loaded reuses the module.
  ASSERT_EQ(CoGetClassObject(CLSID_QvTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock was taken through an earlier factory that has since been released, so the lock count
  // must belong to the module and not to one factory.
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(QV_TEST_SERVER));

  // An unloaded module comes back when needed.
  IQvTestObject* again = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QvTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTestObject,
                             reinterpret_cast<void**>(&again)),
            S_OK);
  EXPECT_EQ(again->Value(), kTestObjectValue);
  // Nothing holds the module after this, so TearDown can unload it.
  again->Release();
}

TEST_F(Com, AModuleThatCannotTellStaysLoaded) {
  Register(CLSID_QvTestObject, W(QV_TEST_PINNED));
  IQvTestObject* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QvTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTestObject,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  // No object or factory is left in use, so what keeps the module loaded is its own lack of an
  // answer.
  object->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(QV_TEST_PINNED));
}

TEST_F(Com, BuiltinClassesCanBeSwitchedOffAndIgnoreTheRegistry) {
  // An entry in the registry does not redirect the platform's own class.
  Register(CLSID_QvTestFilterMapper2, W(QV_TEST_SERVER));
  // The switch outlasts this call, so it must be turned off again. The checks in between use
  // EXPECT, which lets the test reach that line even when one fails.
  QvSimulateMissingBuiltinClasses(TRUE);
  void* pv = &pv;
  EXPECT_EQ(CoCreateInstance(CLSID_QvTestFilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(pv, nullptr);
  QvSimulateMissingBuiltinClasses(FALSE);
  IQvTestObject* object = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_QvTestFilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTestObject,
                                      reinterpret_cast<void**>(&object));
  // Served by the graph runtime (which knows no test interface) or missing, never by the test server.
  EXPECT_TRUE(hr == E_NOINTERFACE || hr == CO_E_DLLNOTFOUND) << std::hex << hr;
  EXPECT_EQ(object, nullptr);
}

TEST_F(Com, ThreadsCreatingAtOnceShareOneModule) {
  Register(CLSID_QvTestObject, W(QV_TEST_SERVER));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        IQvTestObject* object = nullptr;
        // The result is tested first, so Value is called only on an object that was really
        // created.
        if (CoCreateInstance(CLSID_QvTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTestObject,
                             reinterpret_cast<void**>(&object)) != S_OK ||
            object->Value() != kTestObjectValue)
          ++failures;
        // Also runs after a wrong value, so a counted failure does not leave a reference behind.
        if (object) object->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
  // A request for zero bytes still returns a real block, and two such blocks have different
  // addresses.
  void* a = CoTaskMemAlloc(0);
  void* b = CoTaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  CoTaskMemFree(b);
  // Reallocation takes over the old pointer, so a must not be freed or used again. Six bytes hold
  // "hello" and its terminator.
  auto* text = static_cast<char*>(CoTaskMemRealloc(a, 6));
  ASSERT_NE(text, nullptr);
  memcpy(text, "hello", 6);
  // Growing to 65536 bytes may move the block, but the text must come along.
  text = static_cast<char*>(CoTaskMemRealloc(text, 1 << 16));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  CoTaskMemFree(text);
  CoTaskMemFree(nullptr);
  auto* wide = static_cast<WCHAR*>(CoTaskMemAlloc(4 * sizeof(WCHAR)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % alignof(max_align_t), 0u);
  CoTaskMemFree(wide);
}

}  // namespace
