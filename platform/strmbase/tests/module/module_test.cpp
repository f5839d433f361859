// The module side, as a host sees it: a module built on the framework is loaded with
// dlopen and reached through its exports only. A copy of the COM stand-in is loaded from
// a directory of the test's own, beside a filter mapper stand-in named as the graph
// runtime, so registration meets that mapper. Nothing of the framework is linked here.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fake_mapper.h"
#include "strmbase/dshow.h"
#include "test_module.h"
#include "win32/guid.h"
#include "win32/objbase.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(2);

// The COM stand-in's calls the tests need, from the loaded copy.
struct Win32 {
  decltype(&RegOpenKeyExW) openKey;
  decltype(&RegQueryValueExW) queryValue;
  decltype(&RegCloseKey) closeKey;
  decltype(&QvSimulateMissingBuiltinClasses) simulateMissing;
  decltype(&StringFromGUID2) guidToString;
  decltype(&CoTaskMemFree) taskMemFree;
};

class ModuleTest : public ::testing::Test {
 protected:
  // Order matters here: both libraries are copied into the directory before the COM copy is
  // loaded, and that copy is loaded before SetUp opens any module. The handle and the function
  // pointers are static and serve the whole suite.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "qv-strmbase-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs a writable buffer,
    // and s_dir can take the path only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    s_dir = tmpl;
    fs::copy_file(QV_WIN32_LIBRARY, s_dir / "libqv_win32.so");
    fs::copy_file(QV_FAKE_MAPPER, s_dir / QV_GRAPH_RUNTIME);
    // Loaded first, the copy satisfies the module's own dependency on libqv_win32.so.
    s_win32Lib = dlopen((s_dir / "libqv_win32.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(s_win32Lib, nullptr) << dlerror();
    s_win32.openKey = Sym<decltype(&RegOpenKeyExW)>(s_win32Lib, "RegOpenKeyExW");
    s_win32.queryValue = Sym<decltype(&RegQueryValueExW)>(s_win32Lib, "RegQueryValueExW");
    s_win32.closeKey = Sym<decltype(&RegCloseKey)>(s_win32Lib, "RegCloseKey");
    s_win32.simulateMissing =
        Sym<decltype(&QvSimulateMissingBuiltinClasses)>(s_win32Lib, "QvSimulateMissingBuiltinClasses");
    s_win32.guidToString = Sym<decltype(&StringFromGUID2)>(s_win32Lib, "StringFromGUID2");
    s_win32.taskMemFree = Sym<decltype(&CoTaskMemFree)>(s_win32Lib, "CoTaskMemFree");
  }
  static void TearDownTestSuite() {
    // The stand-in keeps the mapper loaded; both go with the process.
    fs::remove_all(s_dir);
  }

  void SetUp() override {
    ASSERT_NE(s_win32Lib, nullptr);
    // Each test has a registry path of its own, built from its name, so keys written by one test
    // are not looked up by the next.
    m_registry = s_dir / ("registry-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    setenv("QUORVANE_REGISTRY", m_registry.c_str(), 1);
    s_win32.simulateMissing(FALSE);
    m_module = dlopen(QV_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    getClassObject = Sym<PFN_DllGetClassObject>(m_module, "DllGetClassObject");
    canUnloadNow = Sym<PFN_DllCanUnloadNow>(m_module, "DllCanUnloadNow");
    registerServer = Sym<PFN_DllRegisterServer>(m_module, "DllRegisterServer");
    unregisterServer = Sym<PFN_DllUnregisterServer>(m_module, "DllUnregisterServer");
  }
  void TearDown() override {
    // The mapper stays loaded from test to test, so its log, entries and forced answers would leak
    // into the next test without this reset. If this process has not loaded it yet, Mapper() is
    // null and there is nothing to clear.
    if (Mapper()) *Mapper() = FakeMapperState{};
    if (m_module) {
      // This must run before dlclose, since canUnloadNow points into the module. It also makes
      // every test a leak check: a reference or server lock left over gives S_FALSE here.
      EXPECT_EQ(canUnloadNow(), S_OK) << "objects of the module left alive";
      dlclose(m_module);
    }
    s_win32.simulateMissing(FALSE);
    unsetenv("QUORVANE_REGISTRY");
  }

  template <typename F>
  static F Sym(void* lib, const char* name) {
    // A missing export fails the test but does not stop it, so the caller gets null back.
    auto f = reinterpret_cast<F>(dlsym(lib, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // The stand-in's state, once registration has loaded it.
  static FakeMapperState* Mapper() {
    void* lib = dlopen((s_dir / QV_GRAPH_RUNTIME).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    auto state = reinterpret_cast<PFN_QvFakeMapperState>(dlsym(lib, "QvFakeMapperState"));
    dlclose(lib);
    return state ? state() : nullptr;
  }
  // Loads the mapper stand-in ahead of a registration, so a test can set its answers.
  FakeMapperState* PrimeMapper() {
    if (!Mapper()) {
      EXPECT_EQ(registerServer(), S_OK);
      EXPECT_EQ(unregisterServer(), S_OK);
    }
    *Mapper() = FakeMapperState{};
    return Mapper();
  }

  static std::u16string ClsidKey(REFCLSID clsid) {
    // For kCLSID_ModuleFilter the result is CLSID\{6B1F5E24-8A0D-4E8B-9C77-2E5D0C1B7A01}, braces
    // included.
    WCHAR text[QV_GUID_STRING_CHARS];
    s_win32.guidToString(clsid, text, QV_GUID_STRING_CHARS);
    return u"CLSID\\" + std::u16string(text);
  }
  // A string value under HKEY_CLASSES_ROOT, or nothing when the key or value is missing.
  static std::optional<std::u16string> ReadString(const std::u16string& key, const char16_t* value) {
    HKEY h = nullptr;
    if (s_win32.openKey(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
    WCHAR data[4096];
    // The size is in bytes, not characters: 4096 two-byte characters make 8192. A longer value
    // makes the query fail and reads as missing.
    DWORD size = sizeof(data), type = 0;
    const LSTATUS st = s_win32.queryValue(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    // Closed before the result is looked at, so both the failure and the success path give the key
    // back.
    s_win32.closeKey(h);
    if (st != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::u16string(data);
  }
  static bool KeyExists(const std::u16string& key) {
    HKEY h = nullptr;
    if (s_win32.openKey(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    s_win32.closeKey(h);
    return true;
  }
  static std::u16string ModulePath() {
    // Made absolute and free of symbolic links, because it is compared character by character with
    // the path the module registered.
    const std::string path = fs::canonical(QV_TEST_MODULE).string();
    return std::u16string(path.begin(), path.end());  // the build path is ASCII
  }
  // The absent case looks at the two class keys alone. The present case also checks the module
  // path of both classes, and the threading model of the filter.
  void ExpectServerKeys(bool present) {
    const std::u16string filter = ClsidKey(kCLSID_ModuleFilter), failing = ClsidKey(kCLSID_ModuleFailing);
    if (!present) {
      EXPECT_FALSE(KeyExists(filter));
      EXPECT_FALSE(KeyExists(failing));
      return;
    }
    EXPECT_EQ(ReadString(filter, nullptr), std::u16string(kModuleFilterName));
    EXPECT_EQ(ReadString(filter + u"\\InprocServer32", nullptr), ModulePath());
    EXPECT_EQ(ReadString(filter + u"\\InprocServer32", u"ThreadingModel"), std::u16string(u"Both"));
    EXPECT_EQ(ReadString(failing, nullptr), std::u16string(kModuleFailingName));
    EXPECT_EQ(ReadString(failing + u"\\InprocServer32", nullptr), ModulePath());
  }

  // The caller owns the returned reference and must release it, or the check in TearDown fails.
  // The expectation does not stop the test, so a refusal comes back as null.
  IClassFactory* Factory(REFCLSID clsid) {
    IClassFactory* f = nullptr;
    EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    return f;
  }

  static fs::path s_dir;
  static void* s_win32Lib;
  static Win32 s_win32;
  fs::path m_registry;
  void* m_module = nullptr;
  // These four point into the module and are looked up again for each test; they hold from SetUp
  // until the dlclose in TearDown.
  PFN_DllGetClassObject getClassObject = nullptr;
  PFN_DllCanUnloadNow canUnloadNow = nullptr;
  PFN_DllRegisterServer registerServer = nullptr;
  PFN_DllUnregisterServer unregisterServer = nullptr;
};

fs::path ModuleTest::s_dir;
void* ModuleTest::s_win32Lib = nullptr;
Win32 ModuleTest::s_win32{};

TEST_F(ModuleTest, RegisterWorksAsTheFirstCallAfterLoading) {
  ASSERT_EQ(registerServer(), S_OK);
  ExpectServerKeys(true);

  FakeMapperState* mapper = Mapper();
  ASSERT_NE(mapper, nullptr);
  // The old entry's removal is tried even on a first registration. The mapper answers not found,
  // and the registration goes on regardless.
  const std::vector<std::string> calls = {"Unregister", "Register"};
  EXPECT_EQ(mapper->calls, calls);
  ASSERT_EQ(mapper->entries.size(), 1u);
  const FakeMapperEntry& e = mapper->entries[0];
  EXPECT_TRUE(IsEqualCLSID(e.clsid, kCLSID_ModuleFilter));
  // The mapper stores GUID_NULL for a null category, so this match shows that the module named the
  // category itself.
  EXPECT_TRUE(IsEqualCLSID(e.category, CLSID_LegacyAmFilterCategory));
  EXPECT_FALSE(e.hasInstance);
  // The mapper gets the name from the setup data, while the registry keys checked above hold the
  // one from the factory table. The two strings differ, so a mix-up would show.
  EXPECT_EQ(e.name, kModuleFilterSetupName);
  EXPECT_EQ(e.merit, DWORD(MERIT_DO_NOT_USE));
  const std::vector<std::u16string> pins = {u"Input", u"Output"};
  EXPECT_EQ(e.pins, pins);
  const std::vector<bool> outputs = {false, true};
  EXPECT_EQ(e.outputs, outputs);

  int loads = 0, unloads = 0;
  Sym<PFN_QvTestModuleInitCalls>(m_module, "QvTestModuleInitCalls")(&loads, &unloads);
  // Of the two classes only the filter has an init routine in the factory table, so one load of
  // the module counts 1, not 2.
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 0);
}

// The mapper appends without looking for duplicates, so a single entry after two registrations
// proves that the second one removed the first.
TEST_F(ModuleTest, RegisteringTwiceLeavesOneEntryAndTheSameKeys) {
  ASSERT_EQ(registerServer(), S_OK);
  ASSERT_EQ(registerServer(), S_OK);
  ExpectServerKeys(true);
  EXPECT_EQ(Mapper()->entries.size(), 1u);
}

TEST_F(ModuleTest, UnregisteringRemovesTheEntryThenTheKeys) {
  ASSERT_EQ(registerServer(), S_OK);
  ASSERT_EQ(unregisterServer(), S_OK);
  ExpectServerKeys(false);
  EXPECT_TRUE(Mapper()->entries.empty());
  // Never registered, or already gone: still S_OK.
  EXPECT_EQ(unregisterServer(), S_OK);
  ExpectServerKeys(false);
}

TEST_F(ModuleTest, RegistrationStopsAtTheFirstFailure) {
  struct Case {
    const char* what;
    bool missingMapper;
    HRESULT forceUnregister, forceRegister;
    bool registerAnswersNotFound;
    HRESULT expected;
  };
  // Each row changes one condition. The last shows that a not-found answer from the mapper's
  // Register is turned into S_OK for the host.
  const Case cases[] = {
      {"no mapper", true, S_OK, S_OK, false, REGDB_E_CLASSNOTREG},
      {"mapper refuses the old entry's removal", false, E_ACCESSDENIED, S_OK, false, E_ACCESSDENIED},
      {"mapper refuses the entry", false, S_OK, E_FAIL, false, E_FAIL},
      {"not found counts as success", false, S_OK, S_OK, true, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMapperState* mapper = PrimeMapper();
    mapper->forceUnregister = c.forceUnregister;
    mapper->forceRegister = c.forceRegister;
    mapper->registerAnswersNotFound = c.registerAnswersNotFound;
    // Set after PrimeMapper, which may itself have to register and so needs the mapper class to be
    // available.
    s_win32.simulateMissing(c.missingMapper);
    EXPECT_EQ(registerServer(), c.expected);
    // The server keys come first and stay.
    ExpectServerKeys(true);
    // A refused removal must end the registration, so the log holds one call and Register is not
    // reached.
    if (c.forceUnregister != S_OK) {
      const std::vector<std::string> calls = {"Unregister"};
      EXPECT_EQ(mapper->calls, calls);
    }
    // Both the missing class and the forced answers are lifted before the clean-up, as the
    // unregistration would otherwise fail too and leave the keys for the next row.
    s_win32.simulateMissing(FALSE);
    *mapper = FakeMapperState{};
    ASSERT_EQ(unregisterServer(), S_OK);
  }
}

// Unregistration goes to the mapper first and deletes the keys once that has succeeded. Each
// failure therefore leaves the registration whole, and a later call can still finish the job.
TEST_F(ModuleTest, UnregistrationKeepsTheKeysWhenTheMapperFails) {
  ASSERT_EQ(registerServer(), S_OK);
  s_win32.simulateMissing(TRUE);
  EXPECT_EQ(unregisterServer(), REGDB_E_CLASSNOTREG);
  ExpectServerKeys(true);
  s_win32.simulateMissing(FALSE);

  Mapper()->forceUnregister = E_ACCESSDENIED;
  EXPECT_EQ(unregisterServer(), E_ACCESSDENIED);
  ExpectServerKeys(true);
  // The forced failure is returned before the mapper looks at its entries, so the one from the
  // registration is still there.
  EXPECT_EQ(Mapper()->entries.size(), 1u);

  Mapper()->forceUnregister = S_OK;
  EXPECT_EQ(unregisterServer(), S_OK);
  ExpectServerKeys(false);
}

TEST_F(ModuleTest, GetClassObjectAnswersOnlyForItsClassesAndFactoryInterfaces) {
  // {11111111-2222-3333-4444-555555555555}
  constexpr CLSID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // The last row has both an unknown class and an unsupported interface. Its E_NOINTERFACE shows
  // that the interface is checked before the class.
  const Case cases[] = {
      {&kCLSID_ModuleFilter, &IID_IClassFactory, S_OK},
      {&kCLSID_ModuleFilter, &IID_IUnknown, S_OK},
      {&kCLSID_ModuleFailing, &IID_IClassFactory, S_OK},
      {&kOther, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&kCLSID_ModuleFilter, &IID_IBaseFilter, E_NOINTERFACE},
      {&kOther, &IID_IBaseFilter, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy, so finding null after a failure proves that the module wrote it.
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(getClassObject(*c.clsid, *c.iid, reinterpret_cast<void**>(&p)), c.expected);
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(p, nullptr);
      p->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(getClassObject(kCLSID_ModuleFilter, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleTest, TheFactoryMakesFiltersAndDeletesFailedObjects) {
  IClassFactory* factory = Factory(kCLSID_ModuleFilter);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kCLSID_ModuleFilter));
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(u"In", &pin), S_OK);
  pin->Release();
  filter->Release();

  // Lives on the stack with fixed counts, so references taken on it by an aggregated object
  // neither free it nor keep it alive.
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  void* p = reinterpret_cast<void*>(1);
  // COM allows an aggregated object to be asked for IUnknown alone at creation, so the same outer
  // object fails here and succeeds below.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // For an aggregated object this is the inner IUnknown, whose Release counts for the object
  // itself and not for the outer one. It destroys the filter.
  inner->Release();
  factory->Release();

  factory = Factory(kCLSID_ModuleFailing);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &p), E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  factory->Release();
  // TearDown checks that the failed object is gone too.
}

TEST_F(ModuleTest, CanUnloadOnlyWhenNothingIsAliveOrLocked) {
  EXPECT_EQ(canUnloadNow(), S_OK);
  IClassFactory* factory = Factory(kCLSID_ModuleFilter);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "factory";
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // Each holder is released before the next check, so every S_FALSE below is owed to the objects
  // still alive and not to an earlier one.
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "filter";

  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(filter->FindPin(u"In", &in), S_OK);
  IMemInputPin* mem = nullptr;
  ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem)), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(mem->GetAllocator(&allocator), S_OK);
  mem->Release();
  in->Release();
  // The filter and its pin interfaces are given back here, which leaves the enumerator and the
  // allocator as the test's last references.
  filter->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "enumerator";
  pins->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "allocator";

  // A sample out keeps its allocator and so the module.
  ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&req, &actual), S_OK);
  // GetBuffer fails on an allocator that has not been committed. The properties asked for are one
  // buffer of 16 bytes, aligned to 1, with no prefix.
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  allocator->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "sample";
  sample->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);

  factory = Factory(kCLSID_ModuleFilter);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "server lock";
  // The lock count belongs to the module and not to a factory object, so a second factory can undo
  // the lock the first one took.
  factory = Factory(kCLSID_ModuleFilter);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, TaskMemoryFromTheModuleIsFreedByTheHost) {
  IClassFactory* factory = Factory(kCLSID_ModuleFilter);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  factory->Release();
  IPin* out = nullptr;
  ASSERT_EQ(filter->FindPin(u"Out", &out), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(out->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  s_win32.taskMemFree(id);
  out->Release();
  filter->Release();
}

TEST_F(ModuleTest, OutOfMemoryIsReportedAndLeavesNothingBehind) {
  auto fail = Sym<PFN_QvTestModuleFailAllocations>(m_module, "QvTestModuleFailAllocations");
  void* p = reinterpret_cast<void*>(1);
  fail(0, 1);
  EXPECT_EQ(getClassObject(kCLSID_ModuleFilter, IID_IClassFactory, &p), E_OUTOFMEMORY);
  EXPECT_EQ(p, nullptr);

  // The single armed failure was used up by the call above, so this factory is created normally.
  IClassFactory* factory = Factory(kCLSID_ModuleFilter);
  // The filter itself, its output pin, its input pin: a filter missing a pin never
  // reaches the caller.
  for (int skip = 0; skip < 3; ++skip) {
    // With skip 2 the filter and its output pin are allocated, then the input pin fails. That uses
    // up the failure, so each round arms it anew.
    fail(skip, 1);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &p), E_OUTOFMEMORY) << skip;
    EXPECT_EQ(p, nullptr);
  }
  fail(0, 0);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, AFilterWithSetupDataRegistersItselfThroughIAMovieSetup) {
  IClassFactory* factory = Factory(kCLSID_ModuleFilter);
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&setup)), S_OK);
  // The query below overwrites setup, so the first reference is kept here to be released
  // afterwards.
  IUnknown* unk = setup;
  ASSERT_EQ(unk->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  unk->Release();
  factory->Release();

  ASSERT_EQ(setup->Register(), S_OK);
  const std::u16string key = ClsidKey(kCLSID_ModuleFilter);
  // This route writes the setup name under the class key, where DllRegisterServer writes the
  // factory table's name.
  EXPECT_EQ(ReadString(key, nullptr), std::u16string(kModuleFilterSetupName));
  EXPECT_EQ(ReadString(key + u"\\InprocServer32", nullptr), ModulePath());
  ASSERT_EQ(Mapper()->entries.size(), 1u);
  EXPECT_EQ(Mapper()->entries[0].name, kModuleFilterSetupName);
  ASSERT_EQ(setup->Register(), S_OK);
  EXPECT_EQ(Mapper()->entries.size(), 1u);

  ASSERT_EQ(setup->Unregister(), S_OK);
  EXPECT_TRUE(Mapper()->entries.empty());
  EXPECT_FALSE(KeyExists(key));
  setup->Release();
}

}  // namespace
