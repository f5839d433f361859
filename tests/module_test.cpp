// Quorvane.ax as a host meets it: loaded with dlopen or by class identifier through the
// registry stand-in, registered into a private registry file, its filter asked for its
// interfaces and pins and connected in a real graph, its version resource read from the
// file. Failure paths through the test program's allocation hook and the drawing
// services' failure switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "filter/overlay_filter.h"
#include "filter/overlay_pins.h"
#include "filter_test_graph.h"
#include "filter_test_hooks.h"
#include "gdiplus/gdiplus_testing.h"
#include "graph/filter_mapper.h"
#include "win32/registry.h"
#include "win32/version.h"

namespace {

using namespace qv_filter_test;
using Event = GdiplusEvent;

// googletest takes ownership of the environment, so nothing here deletes it. Initialising this
// constant is what registers it, which has to happen before the tests are run.
const auto* const kPrivateRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistryEnvironment);

const Module& Dll() { return Module::Get(QV_MODULE_PATH); }

// Relative to HKEY_CLASSES_ROOT. The identifier is spelled out rather than formatted from
// CLSID_QuorvaneFilter, so the two must be kept in step: a new class identifier makes the
// registration tests fail until this text follows.
constexpr const char16_t* kClassKey = u"CLSID\\{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a caller that compares two readings should first check that one of them
// holds something.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A string value under HKEY_CLASSES_ROOT; nullopt when the key or value is missing.
std::optional<std::u16string> ReadString(const char16_t* key, const char16_t* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  char16_t buffer[1024] = {};
  // The registry counts in bytes: 1024 char16_t of two bytes each make 2048. A longer value fails
  // the query and so reads as missing. The zero fill ends the text when a shorter value was stored
  // without its terminator.
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  const LSTATUS st = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  // Closed before the status is looked at, so the failing returns below release the key too.
  RegCloseKey(k);
  if (st != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // Building from the pointer stops at the first zero character, which leaves out the terminator
  // that the byte count may include.
  return std::u16string(buffer);
}

// The enumeration lists the filters of the whole registry, so they are narrowed down by class
// identifier. Tests read one registration as a size of 1 and a removal as an empty list. A failing
// enumeration is recorded as a test failure, but the helper still returns what it got.
std::vector<qv::graph::RegisteredFilter> MapperEntries() {
  std::vector<qv::graph::RegisteredFilter> all;
  EXPECT_EQ(qv::graph::EnumRegisteredFilters(nullptr, &all), S_OK);
  std::vector<qv::graph::RegisteredFilter> ours;
  for (auto& f : all)
    if (IsEqualCLSID(f.clsid, CLSID_QuorvaneFilter)) ours.push_back(std::move(f));
  return ours;
}

// References an interface holds on its object: what an AddRef/Release pair reports.
ULONG RefsOf(IUnknown* p) {
  // Release reports the count after its own decrement, which is the count from before the AddRef.
  // The caller must hold a reference already: from zero, the pair would go to one and back and
  // destroy the object.
  p->AddRef();
  return p->Release();
}

// Common ground of the module tests: each begins with its own registry and an emptied log of
// drawing events, and ends with the simulated failures switched off and the module free to unload.
// A derived fixture has to let go of its module objects before it calls this TearDown.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test calls an entry point
    // of a module that did not load.
    ASSERT_NE(Dll().handle, nullptr);
    // The result is dropped on purpose. Tests compare the log by exact size and position, so
    // events left by an earlier test would shift theirs.
    TakeGdiplusEvents();
  }
  void TearDown() override {
    // TearDown also runs after an ASSERT has left the test body early, perhaps between switching a
    // failure on and off. Without these resets the failure would carry over into the next test.
    QvSimulateMissingBuiltinClasses(FALSE);
    GdipQvTestClearFailures();
    NothrowAllocationFailed();
    TaskAllocationFailed();
    // The locals of the test body are destroyed by now, so S_FALSE here means a reference or a
    // server lock that was not given back.
    EXPECT_EQ(Dll().canUnloadNow(), S_OK) << "an object of the module outlived its test";
  }

  // As a fixture member it is made anew for each test, before SetUp, and outlives TearDown.
  TempRegistry m_registry;
};

// ---- registration ----

TEST_F(ModuleTest, RegisteredFilterIsCreatedByClassIdentifier) {
  // Asked before registering, so that the success further down can only come from registerServer
  // and not from keys that were already there.
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CreateOverlayFilter(&filter), REGDB_E_CLASSNOTREG) << "nothing is registered yet";

  ASSERT_EQ(Dll().registerServer(), S_OK);
  // A null value name reads the default value of the key.
  EXPECT_EQ(ReadString(kClassKey, nullptr), u"Quorvane Filter");
  const std::u16string server = std::u16string(kClassKey) + u"\\InprocServer32";
  const auto path = ReadString(server.c_str(), nullptr);
  ASSERT_TRUE(path.has_value());
  // canonical resolves relative parts and symbolic links, so two spellings of one file compare
  // equal. The registered path is narrowed character by character, which holds only for ASCII
  // paths.
  EXPECT_EQ(std::filesystem::canonical(std::string(path->begin(), path->end())),
            std::filesystem::canonical(QV_MODULE_PATH));
  EXPECT_EQ(ReadString(server.c_str(), u"ThreadingModel"), u"Both");

  const auto entries = MapperEntries();
  ASSERT_EQ(entries.size(), 1u);
  const qv::graph::RegisteredFilter& e = entries[0];
  EXPECT_EQ(e.status, S_OK);
  // The mapper's name is a text of its own, different from the one under the class key. Changing
  // one does not change the other.
  EXPECT_EQ(e.name, u"Halvory Vantrel Filter");
  EXPECT_EQ(e.merit, 0x00200000u);
  ASSERT_EQ(e.pins.size(), 2u);
  // These are the names in the registration only. The live pins are called In and Out, and FindPin
  // refuses Input and Output, as PinsAreFoundByTheirExactNames checks.
  const char16_t* names[] = {u"Input", u"Output"};
  const char16_t* peers[] = {u"Output", u"Input"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const qv::graph::RegisteredPin& p = e.pins[i];
    EXPECT_EQ(p.name, names[i]);
    EXPECT_EQ(p.output, i == 1);
    EXPECT_FALSE(p.rendered);
    EXPECT_FALSE(p.zero);
    EXPECT_FALSE(p.many);
    EXPECT_TRUE(IsEqualCLSID(p.connectsToFilter, CLSID_NULL));
    EXPECT_EQ(p.connectsToPin, peers[i]);
    ASSERT_EQ(p.mediaTypes.size(), 1u);
    // The registration names no particular media type. The limit to RGB24 shows only when the
    // input pin itself is asked, as InputAcceptsOnlyRgb24VideoWithAWholeHeader does.
    EXPECT_TRUE(IsEqualGUID(p.mediaTypes[0].majorType, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(p.mediaTypes[0].minorType, GUID_NULL));
  }

  ASSERT_EQ(CreateOverlayFilter(&filter), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QuorvaneFilter));
  EXPECT_EQ(Dll().canUnloadNow(), S_FALSE) << "a filter lives";
  filter.Reset();
  EXPECT_EQ(Dll().canUnloadNow(), S_OK);

  ASSERT_EQ(Dll().unregisterServer(), S_OK);
  EXPECT_FALSE(ReadString(kClassKey, nullptr).has_value());
  EXPECT_TRUE(MapperEntries().empty());
  EXPECT_EQ(CreateOverlayFilter(&filter), REGDB_E_CLASSNOTREG);
}

TEST_F(ModuleTest, RegisteringTwiceLeavesTheSameKeysAndOneMapperEntry) {
  ASSERT_EQ(Dll().registerServer(), S_OK);
  // The whole file is compared, so a key written twice or a changed value anywhere in it would
  // show. The check for emptiness matters because FileBytes gives the same empty string for a file
  // it cannot read.
  const std::string once = FileBytes(m_registry.Path());
  ASSERT_FALSE(once.empty());
  ASSERT_EQ(Dll().registerServer(), S_OK);
  EXPECT_EQ(FileBytes(m_registry.Path()), once);
  EXPECT_EQ(MapperEntries().size(), 1u);
}

TEST_F(ModuleTest, UnregisteringWhatWasNeverRegisteredSucceeds) {
  EXPECT_EQ(Dll().unregisterServer(), S_OK);
  EXPECT_FALSE(ReadString(kClassKey, nullptr).has_value());
  EXPECT_TRUE(MapperEntries().empty());
}

// Pins down what a half-failed call leaves behind. Registering writes the server keys and then
// fails at the mapper, leaving keys without an entry; unregistering fails with both the keys and
// the entry still there. In either state the call can be made again.
TEST_F(ModuleTest, MapperThatCannotBeOpenedStopsAfterTheServerKeys) {
  QvSimulateMissingBuiltinClasses(TRUE);
  EXPECT_EQ(Dll().registerServer(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ReadString(kClassKey, nullptr), u"Quorvane Filter") << "the server keys were written first";
  // Switched off before the entries are read, so that an empty list means nothing was registered
  // and not that the reading was made to fail.
  QvSimulateMissingBuiltinClasses(FALSE);
  EXPECT_TRUE(MapperEntries().empty());

  // Registering over the keys left by the failed attempt succeeds and adds the entry that was
  // missing.
  ASSERT_EQ(Dll().registerServer(), S_OK);
  QvSimulateMissingBuiltinClasses(TRUE);
  EXPECT_EQ(Dll().unregisterServer(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ReadString(kClassKey, nullptr), u"Quorvane Filter") << "the keys stay in place";
  QvSimulateMissingBuiltinClasses(FALSE);
  EXPECT_EQ(MapperEntries().size(), 1u);
}

TEST_F(ModuleTest, SetupInterfaceOfTheFilterRegistersNothing) {
  ASSERT_EQ(Dll().registerServer(), S_OK);
  const std::string before = FileBytes(m_registry.Path());
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateOverlayFilter(&filter), S_OK);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter.As(IID_IAMovieSetup, &setup), S_OK);
  // S_FALSE is a success code: a host that tests with SUCCEEDED carries on, though nothing was
  // written. Registration goes through the module's registerServer alone.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  EXPECT_EQ(FileBytes(m_registry.Path()), before);
}

// ---- class objects ----

// {00000000-0000-0000-0000-000000000001}
QV_DEFINE_GUID(kOtherClass, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

// The interface is asked of the class object, not of the filter. That is why IBaseFilter and
// IOverlaySettings are refused here although a filter made by the factory answers to both.
TEST_F(ModuleTest, ClassObjectOnlyForTheFilterClassAndFactoryInterfaces) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  for (const Case& c : {Case{"factory", &CLSID_QuorvaneFilter, &IID_IClassFactory, S_OK},
                        Case{"unknown", &CLSID_QuorvaneFilter, &IID_IUnknown, S_OK},
                        Case{"other class", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                        Case{"overlay's interface", &CLSID_QuorvaneFilter, &IID_IOverlaySettings, E_NOINTERFACE},
                        Case{"filter interface", &CLSID_QuorvaneFilter, &IID_IBaseFilter, E_NOINTERFACE}}) {
    SCOPED_TRACE(c.name);
    // A non-null marker that is never followed: finding null after a refusal proves that the call
    // cleared the pointer itself.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Dll().getClassObject(*c.clsid, *c.iid, reinterpret_cast<void**>(&object)), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      object->Release();
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(Dll().getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, nullptr), E_POINTER);
}

// Two things hold the module, living objects and server locks, and each is shown to be enough
// alone. The factory is asked first, then the filter and the lock together, then the lock with no
// object left.
TEST_F(ModuleTest, ModuleStaysWhileAnObjectLivesOrTheServerIsLocked) {
  EXPECT_EQ(Dll().canUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(Dll().getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(Dll().canUnloadNow(), S_FALSE) << "the factory itself";

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(Dll().canUnloadNow(), S_FALSE);
  filter.Reset();
  EXPECT_EQ(Dll().canUnloadNow(), S_FALSE) << "LockServer(TRUE) holds";

  // The lock is undone through a second factory, the first being gone: the lock count belongs to
  // the module and not to the factory object that took it.
  ASSERT_EQ(Dll().getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(Dll().canUnloadNow(), S_OK);
}

// ---- interfaces of the filter ----

class FilterInterfacesTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(Dll().getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, m_factory.OutVoid()), S_OK);
  }
  void TearDown() override {
    // The factory is itself an object of the module. The member would be destroyed only after
    // TearDown, too late for the base class's check that the module can unload, so it is released
    // first.
    m_factory.Reset();
    ModuleTest::TearDown();
  }
  ComPtr<IClassFactory> m_factory;
};

// Holds the filter to COM's identity rules: every one of its interfaces must give the same
// answers. Five starting pointers times ten identifiers make 50 queries, each checked for its
// result, the exact pointer and the reference count.
TEST_F(FilterInterfacesTest, QueryTableFromEveryInterface) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid()), S_OK);
  ComPtr<IBaseFilter> base;
  ComPtr<IOverlaySettings> settings;
  ComPtr<IOverlaySettings2> settings2;
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(object.As(IID_IBaseFilter, &base), S_OK);
  ASSERT_EQ(object.As(IID_IOverlaySettings, &settings), S_OK);
  ASSERT_EQ(object.As(IID_IOverlaySettings2, &settings2), S_OK);
  ASSERT_EQ(object.As(IID_IAMovieSetup, &setup), S_OK);

  struct Case {
    const char* name;
    const IID* iid;
    HRESULT expected;
    // IMediaFilter and IPersist share the IBaseFilter pointer because each interface extends the
    // one before by single inheritance. Null goes with the refused identifiers and also checks
    // that the out pointer was cleared.
    IUnknown* same;  // the pointer the answer must be
  };
  const Case cases[] = {
      {"IOverlaySettings", &IID_IOverlaySettings, S_OK, settings.get()},
      {"IOverlaySettings2", &IID_IOverlaySettings2, S_OK, settings2.get()},
      {"IBaseFilter", &IID_IBaseFilter, S_OK, base.get()},
      {"IMediaFilter", &IID_IMediaFilter, S_OK, base.get()},
      {"IPersist", &IID_IPersist, S_OK, base.get()},
      {"IAMovieSetup", &IID_IAMovieSetup, S_OK, setup.get()},
      {"IUnknown", &IID_IUnknown, S_OK, object.get()},
      {"IPin", &IID_IPin, E_NOINTERFACE, nullptr},
      {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE, nullptr},
      {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE, nullptr},
  };
  IUnknown* from[] = {object.get(), base.get(), settings.get(), settings2.get(), setup.get()};
  for (IUnknown* source : from) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Counted on the object's IUnknown while the query goes through any of the five pointers, so
      // an interface that kept a count of its own would be noticed.
      const ULONG refs = RefsOf(object.get());
      void* p = reinterpret_cast<void*>(1);
      EXPECT_EQ(source->QueryInterface(*c.iid, &p), c.expected);
      EXPECT_EQ(p, c.same);
      if (p != nullptr) {
        EXPECT_EQ(RefsOf(object.get()), refs + 1);
        static_cast<IUnknown*>(p)->Release();
      }
      EXPECT_EQ(source->QueryInterface(*c.iid, nullptr), E_POINTER);
      EXPECT_EQ(RefsOf(object.get()), refs) << "no reference is added for a null out pointer";
    }
  }
  // Every interface's own AddRef and Release count for the whole object.
  const ULONG refs = RefsOf(object.get());
  settings->AddRef();
  setup->AddRef();
  EXPECT_EQ(RefsOf(base.get()), refs + 2);
  settings->Release();
  setup->Release();
  EXPECT_EQ(RefsOf(object.get()), refs);
}

// An object that aggregates the filter: it keeps the filter's inner unknown and answers
// everything it does not know itself from there.
class COuter : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // Counted before anything else, so the test can tell whether a query made on one of the
    // filter's interfaces came through here.
    ++m_queries;
    if (ppv == nullptr) return E_POINTER;
    // The outer object must answer IUnknown itself. Passing it on would hand out the inner
    // unknown, and the aggregate would appear as two different objects.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++m_refs; }
  // Never deletes at zero, because the object lives on the test's stack. The count starts at 1 for
  // the test itself.
  ULONG Release() override { return --m_refs; }

  // Owns the reference to the inner unknown and must be set before any interface other than
  // IUnknown is asked for. The test releases it by hand at its end.
  IUnknown* m_inner = nullptr;
  ULONG m_refs = 1;
  int m_queries = 0;
};

TEST_F(FilterInterfacesTest, AggregatedFilterCountsAndAnswersThroughItsOuterObject) {
  COuter outer;
  void* p = nullptr;
  EXPECT_EQ(m_factory->CreateInstance(&outer, IID_IBaseFilter, &p), E_NOINTERFACE) << "only the inner unknown";
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(m_factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_inner)), S_OK);
  EXPECT_EQ(outer.m_refs, 1u) << "making the inner object takes no reference on the outer one";

  IOverlaySettings* settings = nullptr;
  // The outer count goes 1 to 2 with this query, to 3 and back with the AddRef and Release below,
  // to 3 for IBaseFilter and 4 for the identity. The three releases near the end bring it back to
  // 1.
  ASSERT_EQ(outer.QueryInterface(IID_IOverlaySettings, reinterpret_cast<void**>(&settings)), S_OK);
  EXPECT_EQ(outer.m_refs, 2u) << "the reference handed out is the outer object's";
  settings->AddRef();
  EXPECT_EQ(outer.m_refs, 3u);
  settings->Release();
  EXPECT_EQ(outer.m_refs, 2u);

  const int queries = outer.m_queries;
  IBaseFilter* base = nullptr;
  ASSERT_EQ(settings->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  EXPECT_EQ(outer.m_queries, queries + 1) << "queries go to the outer object";
  IUnknown* identity = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  CLSID clsid{};
  EXPECT_EQ(base->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QuorvaneFilter));
  base->Release();
  settings->Release();
  EXPECT_EQ(outer.m_refs, 1u);

  // The inner unknown keeps a count apart from m_refs, and zero here means the filter is gone.
  // This has to come last, since the settings and base pointers lead into that same object.
  EXPECT_EQ(outer.m_inner->Release(), 0u);
}

// ---- pins ----

TEST_F(FilterInterfacesTest, PinsAreFoundByTheirExactNames) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  struct Case {
    const char16_t* name;
    HRESULT expected;
    PIN_DIRECTION dir;
  };
  // Names match by case and in full: a trailing space or another case is not found. The pin's own
  // info and identifier must then give back the very name it was found by.
  for (const Case& c : {Case{u"In", S_OK, PINDIR_INPUT}, Case{u"Out", S_OK, PINDIR_OUTPUT},
                        Case{u"in", VFW_E_NOT_FOUND, {}}, Case{u"OUT", VFW_E_NOT_FOUND, {}},
                        Case{u"Input", VFW_E_NOT_FOUND, {}}, Case{u"Output", VFW_E_NOT_FOUND, {}},
                        Case{u"XForm In", VFW_E_NOT_FOUND, {}}, Case{u"XForm Out", VFW_E_NOT_FOUND, {}},
                        Case{u"In ", VFW_E_NOT_FOUND, {}}, Case{u"", VFW_E_NOT_FOUND, {}}}) {
    const std::u16string name = c.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(filter->FindPin(c.name, &pin), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(pin, nullptr);
      continue;
    }
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), name);
    EXPECT_EQ(info.dir, c.dir);
    EXPECT_EQ(info.pFilter, filter.get());
    // QueryPinInfo hands out a counted filter pointer. Without this release the filter would
    // outlive the test and the unload check in TearDown would fail.
    info.pFilter->Release();

    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), name);
    CoTaskMemFree(id);
    EXPECT_EQ(pin->QueryId(nullptr), E_POINTER);
    ULONG n = 0;
    EXPECT_EQ(pin->QueryInternalConnections(nullptr, &n), E_NOTIMPL);
    pin->Release();
  }

  // Exactly the two pins, input first; no others are made on the way.
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.Out()), S_OK);
  // Room for three, so that a third pin would be seen. Next returns S_FALSE when it delivers fewer
  // than it was asked for.
  IPin* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  PIN_DIRECTION dir{};
  got[0]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
}

TEST_F(FilterInterfacesTest, OutputOffersNothingAndRefusesToConnectBeforeTheInput) {
  // The chain creates its filter by class identifier, so the module must be registered first.
  ASSERT_EQ(Dll().registerServer(), S_OK);
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Create());
  ComPtr<IPin> out = FindPin(chain.filter.get(), u"Out");
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  // Starts at a value that is not zero, so the zero below shows that Next wrote the count.
  ULONG fetched = 7;
  EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(out->QueryAccept(Rgb24Type(64, 48).get()), S_FALSE);
  // Tried without a type and then with a valid RGB24 one: it is the missing input connection that
  // stops the output, not the type it is given.
  EXPECT_EQ(out->Connect(FindPin(chain.sinkFilter.get(), u"In").get(), nullptr), E_UNEXPECTED);
  EXPECT_EQ(out->Connect(FindPin(chain.sinkFilter.get(), u"In").get(), Rgb24Type(64, 48).get()), E_UNEXPECTED);
  ComPtr<IPin> peer;
  EXPECT_EQ(out->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
}

// ---- negotiation through the pins ----

TEST_F(FilterInterfacesTest, InputAcceptsOnlyRgb24VideoWithAWholeHeader) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  ComPtr<IPin> in = FindPin(filter.get(), u"In");
  struct Case {
    const char* name;
    VideoType type;
    HRESULT expected;
  };
  // Takes the type by value, so each case changes a copy of its own. Fix runs after the change and
  // before the copy is returned.
  auto with = [](VideoType t, auto change) {
    change(t);
    t.Fix();
    return t;
  };
  const Case cases[] = {
      {"RGB24 bottom-up", Rgb24Type(320, 240), S_OK},
      {"RGB24 top-down", Rgb24Type(320, -240), S_OK},
      {"RGB32", with(Rgb24Type(320, 240), [](VideoType& t) { t.mt.subtype = MEDIASUBTYPE_RGB32; }), S_FALSE},
      {"YUY2", with(Rgb24Type(320, 240), [](VideoType& t) { t.mt.subtype = MEDIASUBTYPE_YUY2; }), S_FALSE},
      {"no video info", with(Rgb24Type(320, 240), [](VideoType& t) { t.mt.formattype = FORMAT_None; }), S_FALSE},
      {"short block", Rgb24Type(320, 240, sizeof(VIDEOINFOHEADER) - 8), S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in->QueryAccept(c.type.get()), c.expected);
  }
}

TEST_F(FilterInterfacesTest, OutputOffersTheInputTypeAndBuffersLikeUpstream) {
  ASSERT_EQ(Dll().registerServer(), S_OK);
  // Both row orders go through the same checks, since the sign of the height is part of the type:
  // a type that differs only there is refused.
  for (int height : {240, -240}) {
    SCOPED_TRACE(height);
    Chain chain;
    ASSERT_NO_FATAL_FAILURE(chain.Create());
    ASSERT_NO_FATAL_FAILURE(chain.ConnectInput(Rgb24Type(320, height), 5));
    ComPtr<IPin> in = FindPin(chain.filter.get(), u"In");
    ComPtr<IPin> out = FindPin(chain.filter.get(), u"Out");

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
    AM_MEDIA_TYPE* offered[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(2, offered, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(CMediaType(*offered[0]) == chain.type.mt);
    // DeleteMediaType frees the structure along with its format block, as the enumerator allocated
    // both. The connected type below lives on the stack, so FreeMediaType frees only what it
    // points to.
    DeleteMediaType(offered[0]);

    EXPECT_EQ(out->QueryAccept(chain.type.get()), S_OK);
    EXPECT_EQ(out->QueryAccept(Rgb24Type(322, height).get()), S_FALSE) << "another width";
    EXPECT_EQ(out->QueryAccept(Rgb24Type(320, -height).get()), S_FALSE) << "the other row order";

    ASSERT_NO_FATAL_FAILURE(chain.ConnectOutput());
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(out->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(CMediaType(connected) == chain.type.mt);
    FreeMediaType(connected);
    // With the output connected, a new input type must be the output's.
    EXPECT_EQ(in->QueryAccept(chain.type.get()), S_OK);
    EXPECT_EQ(in->QueryAccept(Rgb24Type(320, -height).get()), S_FALSE);

    // The buffers downstream are those upstream: the source asked for 5 frames.
    ComPtr<IPin> sinkIn = FindPin(chain.sinkFilter.get(), u"In");
    ComPtr<IMemInputPin> sinkMem;
    ASSERT_EQ(sinkIn.As(IID_IMemInputPin, &sinkMem), S_OK);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(sinkMem->GetAllocator(allocator.Out()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    // The 5 given to ConnectInput comes out at the sink. An RGB24 row of 320 pixels takes 960
    // bytes, already a multiple of 4, so 240 rows need 230400 bytes, the same for either sign of
    // the height.
    EXPECT_EQ(props.cBuffers, 5);
    EXPECT_EQ(props.cbBuffer, FrameBytes(320, 240));
  }
}

// The extent query lays the item out on the frame of the input's connection: effect 0
// wraps at its width, so the same text is narrower and taller on a narrower frame.
TEST_F(FilterInterfacesTest, TextExtentIsForTheConnectedFrameSize) {
  ASSERT_EQ(Dll().registerServer(), S_OK);
  int widths[2] = {}, heights[2] = {};
  const int frameWidths[2] = {160, 640};
  for (int k = 0; k < 2; ++k) {
    Chain chain;
    ASSERT_NO_FATAL_FAILURE(chain.Create());
    ComPtr<IOverlaySettings2> settings2;
    ASSERT_EQ(chain.filter.As(IID_IOverlaySettings2, &settings2), S_OK);
    ASSERT_EQ(chain.settings->SetText(0, "words that wrap on a narrow frame"), S_OK);
    ASSERT_EQ(chain.settings->SetTextFont(0, "DejaVu Sans", 20), S_OK);
    // Markers no real extent can equal. The refused query must leave the width as it was, which
    // the check for -1 below confirms.
    int w = -1, h = -1;
    EXPECT_EQ(settings2->GetTextExtent(0, &w, &h), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(w, -1);
    // Connecting the input is enough for the query: the output is not connected and the graph does
    // not run.
    ASSERT_NO_FATAL_FAILURE(chain.ConnectInput(Rgb24Type(frameWidths[k], -120)));
    ASSERT_EQ(settings2->GetTextExtent(0, &w, &h), S_OK);
    EXPECT_GT(w, 0);
    EXPECT_LE(w, frameWidths[k]);
    EXPECT_GT(h, 0);
    widths[k] = w;
    heights[k] = h;
  }
  // At 640 pixels the text breaks into fewer lines than at 160, so its box is wider and less tall.
  // Only the relation is checked, as the exact numbers depend on the font.
  EXPECT_GT(widths[1], widths[0]);
  EXPECT_LT(heights[1], heights[0]);
}

// ---- the version resource, read from the file ----

TEST(ModuleVersionTest, VersionResourceIsReadFromTheModuleFile) {
  const std::u16string path = Utf16(QV_MODULE_PATH);
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << "error " << GetLastError();
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  // Copied out because the block is a plain byte buffer, and reading the structure in place would
  // rely on its alignment.
  memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // The high word is the major and the low word the minor number, so 0x00020000 is 2.0. The
  // version strings further down are separate entries: the ProductVersion text says 1.0 while the
  // fixed product version is 2.0.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0x0Au);
  EXPECT_EQ(fixed.dwFileOS, VOS__WINDOWS32);
  EXPECT_EQ(fixed.dwFileType, VFT_DLL);
  EXPECT_EQ(fixed.dwFileSubtype, 0u);
  EXPECT_EQ(fixed.dwFileDateMS, 0u);
  EXPECT_EQ(fixed.dwFileDateLS, 0u);

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  WORD translation[2];
  memcpy(translation, value, sizeof translation);
  // Language 0x0409 and code page 0x04E4, which is 1252. Written together in hexadecimal they form
  // the 040904e4 in the string queries below, so the two must change together.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04E4);

  struct Entry {
    const char16_t* key;
    const char16_t* value;
  };
  // The texts are compared letter for letter, spelling included. An empty text means the key must
  // exist and hold nothing; a null one means it must exist with some text that is not fixed here.
  for (const Entry& e : {Entry{u"ActiveMovie", u"Filter dll"}, Entry{u"Comment", u""}, Entry{u"Comments", u""},
                         Entry{u"FileDescription", u"Tranform Filter"}, Entry{u"FileVersion", u"2.0"},
                         Entry{u"LegalTrademarks", u""}, Entry{u"OLESelfRegister", u"AM20"},
                         Entry{u"PrivateBuild", u""}, Entry{u"ProductName", u"Transform Filter"},
                         Entry{u"ProductVersion", u"1.0"}, Entry{u"SpecialBuild", u""},
                         Entry{u"CompanyName", nullptr}, Entry{u"LegalCopyright", nullptr},
                         Entry{u"InternalName", nullptr}, Entry{u"OriginalFilename", nullptr}}) {
    const std::u16string key = e.key;
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    const std::u16string query = u"\\StringFileInfo\\040904e4\\" + key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length));
    const std::u16string text(static_cast<const char16_t*>(value));
    if (e.value != nullptr) {
      EXPECT_EQ(text, e.value);
    } else {
      EXPECT_FALSE(text.empty()) << "our own value";
    }
  }
}

TEST(ModuleVersionTest, CutCopyOfTheModuleIsRefusedNotRead) {
  TempDir dir;
  const std::string copy = dir.Dir() + "/Quorvane.ax";
  const std::string whole = FileBytes(QV_MODULE_PATH);
  // The first half: the section headers at the end of the file are gone.
  std::ofstream(copy, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
  // The temporary stream above is destroyed at the end of its statement, so the cut copy is
  // written out and closed before anything reads it.
  const std::u16string path = Utf16(copy.c_str());
  EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
  // A size of zero is the failure itself and the reason is only in the last error, which has to be
  // read before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

// ---- failure paths ----

TEST_F(FilterInterfacesTest, ObjectThatCannotBeAllocatedIsReported) {
  void* p = nullptr;
  // The failure is armed with the object's size, so the test must be built with the same class
  // definition as the module. The check that it really struck guards against passing on some other
  // error.
  FailNextNothrowAllocation(sizeof(COverlayFilter));
  EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IBaseFilter, &p), E_OUTOFMEMORY);
  EXPECT_TRUE(NothrowAllocationFailed());
  EXPECT_EQ(p, nullptr);
  // No drawing session was opened, since the filter that would open it never came into being.
  EXPECT_TRUE(TakeGdiplusEvents().empty());
}

TEST_F(FilterInterfacesTest, FilterWithoutBothPinsNeverReachesTheCaller) {
  // Either pin may be the one that fails. The caller gets the same error and a null pointer, and
  // the session already started is shut down with the value its startup gave.
  for (size_t size : {sizeof(COverlayOutputPin), sizeof(COverlayInputPin)}) {
    void* p = nullptr;
    FailNextNothrowAllocation(size);
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IBaseFilter, &p), E_OUTOFMEMORY);
    EXPECT_TRUE(NothrowAllocationFailed());
    EXPECT_EQ(p, nullptr);
    // The factory deleted it, ending the session it had opened.
    const auto events = TakeGdiplusEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Event::kStartup);
    EXPECT_EQ(events[1], (Event{Event::kShutdown, events[0].value}));
  }
  // Released early because the factory alone would keep canUnloadNow at S_FALSE. The TearDown of
  // the fixture can reset it again without harm.
  m_factory.Reset();
  EXPECT_EQ(Dll().canUnloadNow(), S_OK) << "no pin or filter is left";
}

// A failed session start does not stop the filter from being made or from showing its pins. What
// must not happen is a shutdown for a session that never began, so the failed startup has to be
// the only event.
TEST_F(FilterInterfacesTest, FilterWhoseSessionDidNotStartEndsNone) {
  ASSERT_EQ(GdipQvTestFailCall("GdiplusStartup", 1), Ok);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  ComPtr<IPin> in = FindPin(filter.get(), u"In");
  ComPtr<IPin> out = FindPin(filter.get(), u"Out");
  in.Reset();
  out.Reset();
  filter.Reset();
  EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kStartupFailed, 0}}));
}

TEST_F(FilterInterfacesTest, WorkingCopyLeftByAFailedDrawingGoesBeforeTheSession) {
  ASSERT_EQ(Dll().registerServer(), S_OK);
  TempDir dir;
  const std::string logo = dir.Dir() + "/logo.bmp";
  ASSERT_TRUE(WriteBmp(logo, 4, 4, std::vector<BYTE>(4 * 4 * 3, 0x80)));
  // Held by pointer so that the chain can be destroyed in the middle of the test and its last
  // events read afterwards.
  auto chain = std::make_unique<Chain>();
  ASSERT_NO_FATAL_FAILURE(chain->Start(Rgb24Type(64, 48)));
  ASSERT_EQ(chain->settings->SetDateVisible(0), S_OK);
  ASSERT_EQ(chain->settings->SetImageFile(0, logo.c_str()), S_OK);
  ASSERT_EQ(chain->settings->SetImageVisible(0, 1), S_OK);

  // The pixel lock of the image drawing fails: its copy stays in the item's slot.
  ASSERT_EQ(GdipQvTestFailCall("GdipBitmapLockBits", 0), Ok);
  const Frame in = PatternFrame(64, 48);
  EXPECT_TRUE(chain->Process(in).bytes == in.bytes) << "nothing drawn";
  GdipQvTestClearFailures();

  // Drops what streaming has logged so far, leaving only the events of the teardown to be counted.
  TakeGdiplusEvents();
  chain.reset();
  const auto events = TakeGdiplusEvents();
  ASSERT_EQ(events.size(), 2u);
  // The order is the point: GDI+ objects have to be disposed of before GdiplusShutdown, so the
  // leftover image goes first and the session after it.
  EXPECT_EQ(events[0].kind, Event::kDisposeImage);
  EXPECT_NE(events[0].value, 0u);
  EXPECT_EQ(events[1].kind, Event::kShutdown);
}

TEST_F(FilterInterfacesTest, OfferedTypeWithoutItsFormatBlockIsRefusedDownstream) {
  ASSERT_EQ(Dll().registerServer(), S_OK);
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Create());
  ASSERT_NO_FATAL_FAILURE(chain.ConnectInput(Rgb24Type(64, 48)));
  ComPtr<IPin> out = FindPin(chain.filter.get(), u"Out");
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ULONG fetched = 0;
  // Only the allocation of the format block fails. The structure around it is still delivered, so
  // Next reports success with a type whose format is empty, and it is up to the receiver to look
  // at cbFormat.
  FailNextTaskAllocation(sizeof(VIDEOINFOHEADER));
  ASSERT_EQ(types->Next(1, &offered, &fetched), S_OK);
  EXPECT_TRUE(TaskAllocationFailed());
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(offered->cbFormat, 0u);
  EXPECT_TRUE(IsEqualGUID(offered->subtype, MEDIASUBTYPE_RGB24));
  // The subtype is still RGB24, so the refusal comes from the missing format block.
  EXPECT_EQ(out->QueryAccept(offered), S_FALSE);
  DeleteMediaType(offered);
}

}  // namespace
