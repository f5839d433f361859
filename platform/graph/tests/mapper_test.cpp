// The filter mapper stand-in, reached as hosts and modules reach it: CoCreateInstance.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "graph/filter_graph.h"
#include "graph/filter_mapper.h"
#include "graph/sample_sink.h"
#include "test_support.h"
#include "win32/windows.h"

namespace qv::graph::test {
namespace {

// Tests the filter mapper against the registry: filters are registered and unregistered through
// COM, then read back through a separate enumeration call, and in places through raw registry
// calls, so a write is not judged by its own return code alone. A shared fixture supplies the
// mapper and the listing; one derived fixture looks at the library as a COM server through its
// exported entry points, another at a module that registers itself. Most tests build up registry
// state step by step, so the order of calls within a test matters. Failures are checked both by
// their HRESULT and by what is left in the registry afterwards.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// {A1B2C3D4-1111-4222-8333-444455556666}
QV_DEFINE_GUID(CLSID_FilterA, 0xA1B2C3D4, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// {B1B2C3D4-1111-4222-8333-444455556666}
QV_DEFINE_GUID(CLSID_FilterB, 0xB1B2C3D4, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// {C1B2C3D4-1111-4222-8333-444455556666}
QV_DEFINE_GUID(CLSID_Category, 0xC1B2C3D4, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}, {&MEDIATYPE_Video, nullptr}};
// Both pins point at the same type array and their counts decide how much of it they use: Input
// takes both entries, Output only the first. The four flags of one pin are the opposite of the
// other's, so a flag that is lost or stuck at one value shows up on one of the two.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, u"Output", 2, kTypes},
    {u"Output", TRUE, TRUE, TRUE, FALSE, &CLSID_FilterB, u"In", 1, kTypes},
};
const REGFILTER2 kFilter = {1, MERIT_DO_NOT_USE, 2, kPins};

std::string GuidString(REFGUID g) {
  char text[QV_GUID_STRING_CHARS];
  QvGuidToStringA(g, text, sizeof text);
  return text;
}

// Tests here assume they start with no filters registered: several expect an exact entry count or
// a not-found result from their first calls.
class MapperTest : public RegistryFixture {
 protected:
  // Uses EXPECT because gtest's ASSERT macros can only return from void functions.
  ComPtr<IFilterMapper2> Mapper() {
    ComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid()),
              S_OK);
    return mapper;
  }
  // A null category means the default one. The call must give S_OK even for an empty category or
  // one with damaged entries; trouble with a single entry is reported in that entry's own status.
  std::vector<RegisteredFilter> Registered(const CLSID* category = nullptr) {
    std::vector<RegisteredFilter> filters;
    EXPECT_EQ(EnumRegisteredFilters(category, &filters), S_OK);
    return filters;
  }
};

TEST_F(MapperTest, RegisteredFilterReadsBackWithItsPins) {
  // The null arguments are, in order, the moniker, the category and the instance name. Without an
  // instance name the entry is keyed by the class id in braces, which the instance check below
  // relies on.
  ASSERT_EQ(Mapper()->RegisterFilter(CLSID_FilterA, u"Filter A", nullptr, nullptr, nullptr, &kFilter), S_OK);
  auto filters = Registered();
  // ASSERT rather than EXPECT, since the lines below index into the vector; the pin and media type
  // counts are guarded the same way.
  ASSERT_EQ(filters.size(), 1u);
  const RegisteredFilter& f = filters[0];
  EXPECT_EQ(f.status, S_OK);
  EXPECT_EQ(f.clsid, CLSID_FilterA);
  EXPECT_EQ(f.instance, u"{A1B2C3D4-1111-4222-8333-444455556666}");
  EXPECT_EQ(f.name, u"Filter A");
  EXPECT_EQ(f.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  ASSERT_EQ(f.pins.size(), 2u);
  EXPECT_EQ(f.pins[0].name, u"Input");
  EXPECT_FALSE(f.pins[0].output);
  EXPECT_FALSE(f.pins[0].rendered);
  EXPECT_FALSE(f.pins[0].zero);
  EXPECT_TRUE(f.pins[0].many);
  EXPECT_EQ(f.pins[0].connectsToFilter, GUID_NULL);
  EXPECT_EQ(f.pins[0].connectsToPin, u"Output");
  ASSERT_EQ(f.pins[0].mediaTypes.size(), 2u);
  EXPECT_EQ(f.pins[0].mediaTypes[0].majorType, MEDIATYPE_Video);
  EXPECT_EQ(f.pins[0].mediaTypes[0].minorType, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(f.pins[0].mediaTypes[1].minorType, GUID_NULL);  // a missing subtype is the wildcard
  EXPECT_EQ(f.pins[1].name, u"Output");
  EXPECT_TRUE(f.pins[1].output);
  EXPECT_TRUE(f.pins[1].rendered);
  EXPECT_TRUE(f.pins[1].zero);
  EXPECT_FALSE(f.pins[1].many);
  EXPECT_EQ(f.pins[1].connectsToFilter, CLSID_FilterB);
  EXPECT_EQ(f.pins[1].mediaTypes.size(), 1u);

  // The entry sits where the key layout says, readable with the registry calls.
  std::u16string path = u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + f.instance;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  WCHAR name[64];
  // The size goes in as bytes, 128 for 64 WCHARs. The string must come back with its terminator,
  // because the comparison below builds a string from the bare array.
  DWORD size = sizeof name, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(name), u"Filter A");
  RegCloseKey(key);
}

TEST_F(MapperTest, RegisteringTwiceLeavesOneEntry) {
  auto mapper = Mapper();
  // The second registration differs in name, merit and pin count, so any value left over from the
  // first would be seen. Both use the same class id and no instance name, so they land on the same
  // key although the names differ.
  REGFILTER2 second = kFilter;
  second.dwMerit = MERIT_NORMAL;
  second.cPins = 1;
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Filter A", nullptr, nullptr, nullptr, &kFilter), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Filter A2", nullptr, nullptr, nullptr, &second), S_OK);
  auto filters = Registered();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Filter A2");
  EXPECT_EQ(filters[0].merit, static_cast<DWORD>(MERIT_NORMAL));
  EXPECT_EQ(filters[0].pins.size(), 1u);

  // The counterpart: another class id gets an entry of its own and does not replace the first.
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterB, u"Filter B", nullptr, nullptr, nullptr, &kFilter), S_OK);
  EXPECT_EQ(Registered().size(), 2u);
}

TEST_F(MapperTest, UnregisterRemovesOnlyWhatIsThere) {
  auto mapper = Mapper();
  // Nothing registered at all, then a category with other entries.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_FilterA), kNotFound);
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterB, u"Filter B", nullptr, nullptr, nullptr, &kFilter), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_FilterA), kNotFound);

  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Filter A", nullptr, nullptr, nullptr, &kFilter), S_OK);
  // Registered with a null category but removed by naming the legacy category: both must lead to
  // the same entry.
  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_FilterA), S_OK);
  auto filters = Registered();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].clsid, CLSID_FilterB);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_FilterA), kNotFound);
}

// An entry is identified by category plus instance name, not by class id. The same class is
// registered three times here and gives three entries, one in the test category and two in the
// default one.
TEST_F(MapperTest, InstanceNamesAndCategoriesAreTheirOwnEntries) {
  auto mapper = Mapper();
  ASSERT_EQ(mapper->CreateCategory(CLSID_Category, MERIT_NORMAL, u"Test Category"), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"In Category", nullptr, &CLSID_Category, nullptr, &kFilter), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Named", nullptr, nullptr, u"Named Instance", &kFilter), S_OK);
  // Starts as its own address so that it is not null; the null check after the call then proves
  // that the mapper wrote to it.
  void* moniker = &moniker;
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Plain", &moniker, nullptr, nullptr, &kFilter), S_OK);
  EXPECT_EQ(moniker, nullptr);  // there are no monikers to hand out

  auto inCategory = Registered(&CLSID_Category);
  ASSERT_EQ(inCategory.size(), 1u);
  EXPECT_EQ(inCategory[0].name, u"In Category");
  auto byDefault = Registered();
  ASSERT_EQ(byDefault.size(), 2u);  // in key order: "N" before "{"
  EXPECT_EQ(byDefault[0].instance, u"Named Instance");
  EXPECT_EQ(byDefault[0].clsid, CLSID_FilterA);
  EXPECT_EQ(byDefault[1].name, u"Plain");

  // Each removal has to name the same category and instance the entry was registered with. After
  // both, only the plain entry is left, and the emptied category still enumerates with S_OK.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, u"Named Instance", CLSID_FilterA), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_Category, nullptr, CLSID_FilterA), S_OK);
  EXPECT_EQ(Registered().size(), 1u);
  EXPECT_TRUE(Registered(&CLSID_Category).empty());
}

TEST_F(MapperTest, BadRegistrationsWriteNothing) {
  // Claims three media types but has no array for them.
  const AMOVIESETUP_PIN noTypes[] = {{u"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 3, nullptr}};
  std::u16string longName(2000, u'x');
  // The filter data is held by value, so a null pointer can't be expressed in it; nullData makes
  // the loop pass null instead. The long name is held as a bare pointer, so its string has to
  // outlive the table.
  struct Case {
    const char* name;
    LPCWSTR filterName;
    LPCWSTR instance;
    REGFILTER2 data;
    bool nullData;
    HRESULT expected;
  };
  // In the "too many pins" case the count is 100000 while the array holds two pins, so the count
  // has to be refused before the array is walked. The other cases each break one argument and
  // leave the rest usable.
  const Case cases[] = {
      {"null name", nullptr, nullptr, kFilter, false, E_POINTER},
      {"null data", u"F", nullptr, kFilter, true, E_POINTER},
      {"version 2", u"F", nullptr, {2, 0, 0, nullptr}, false, E_INVALIDARG},
      {"pins missing", u"F", nullptr, {1, 0, 2, nullptr}, false, E_POINTER},
      {"types missing", u"F", nullptr, {1, 0, 1, noTypes}, false, E_POINTER},
      {"too many pins", u"F", nullptr, {1, 0, 100000, kPins}, false, E_INVALIDARG},
      {"name too long", longName.c_str(), nullptr, kFilter, false, E_INVALIDARG},
      {"instance with a backslash", u"F", u"a\\b", kFilter, false, E_INVALIDARG},
      {"empty instance", u"F", u"", kFilter, false, E_INVALIDARG},
  };
  auto mapper = Mapper();
  for (const Case& c : cases) {
    EXPECT_EQ(mapper->RegisterFilter(CLSID_FilterA, c.filterName, nullptr, nullptr, c.instance,
                                     c.nullData ? nullptr : &c.data),
              c.expected)
        << c.name;
  }
  // Checked once after the loop: a single entry written by any of the refused calls would make it
  // fail.
  EXPECT_TRUE(Registered().empty());
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, u"a\\b", CLSID_FilterA), E_INVALIDARG);
  EXPECT_EQ(mapper->CreateCategory(CLSID_Category, 0, nullptr), E_POINTER);
  EXPECT_EQ(EnumRegisteredFilters(nullptr, nullptr), E_POINTER);
}

// Entries damaged outside the mapper are listed with what went wrong; the others are intact.
TEST_F(MapperTest, DamagedEntriesAreReportedNotFatal) {
  auto mapper = Mapper();
  // Class A is the entry to be damaged and B the control. Entries are listed in key order and
  // "{A1..." sorts before "{B1...", so the damaged one is index 0 in every check below.
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Filter A", nullptr, nullptr, nullptr, &kFilter), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(CLSID_FilterB, u"Filter B", nullptr, nullptr, nullptr, &kFilter), S_OK);
  std::u16string path = u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                        std::u16string(u"{A1B2C3D4-1111-4222-8333-444455556666}");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Keeps an intact copy of the stored pins, trimmed to the size actually read. The cuts and
  // patches below each start from this copy, so damage never adds up.
  std::vector<BYTE> pins(4096);
  DWORD size = static_cast<DWORD>(pins.size()), type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Pins", nullptr, &type, pins.data(), &size), ERROR_SUCCESS);
  pins.resize(size);

  // Expects both entries to be listed, the first with the given status and the second whole with
  // its two pins. The ASSERT leaves only this lambda, not the test, so later cases still run.
  auto expectDamage = [&](const char* what, HRESULT status) {
    auto filters = Registered();
    ASSERT_EQ(filters.size(), 2u) << what;
    EXPECT_EQ(filters[0].status, status) << what;
    EXPECT_EQ(filters[1].status, S_OK) << what;
    EXPECT_EQ(filters[1].pins.size(), 2u) << what;
  };
  auto setPins = [&](std::vector<BYTE> v) {
    ASSERT_EQ(RegSetValueExW(key, u"Pins", 0, REG_BINARY, v.data(), static_cast<DWORD>(v.size())), ERROR_SUCCESS);
  };
  // Every cut of the value is refused, never read past.
  for (size_t cut = 0; cut < pins.size(); ++cut) {
    setPins(std::vector<BYTE>(pins.begin(), pins.begin() + static_cast<long>(cut)));
    expectDamage(("cut at " + std::to_string(cut)).c_str(), kInvalidData);
  }
  struct Patch {
    const char* what;
    std::function<void(std::vector<BYTE>&)> apply;
  };
  // The offsets depend on the byte layout of the stored value. The version starts at byte 0, the
  // pin count at 4, the first pin's flags at 8 and its name field at 28. Setting byte 6 to 0x7F
  // changes the third byte of the count: in little-endian order, 2 becomes 0x7F0002, far more pins
  // than the value could hold. A change to the stored format has to be followed here.
  const Patch patches[] = {
      {"trailing byte", [](std::vector<BYTE>& v) { v.push_back(0); }},
      {"version 2", [](std::vector<BYTE>& v) { v[0] = 2; }},
      {"huge pin count", [](std::vector<BYTE>& v) { v[6] = 0x7F; }},
      {"unknown flag", [](std::vector<BYTE>& v) { v[9] = 1; }},
      {"huge name", [](std::vector<BYTE>& v) { v[28 + 2] = 0x7F; }},
  };
  for (const Patch& p : patches) {
    std::vector<BYTE> v = pins;
    p.apply(v);
    setPins(v);
    expectDamage(p.what, kInvalidData);
  }
  // Writing the intact bytes back must clear the error, which shows that the patches caused the
  // failures and not the rewriting itself.
  setPins(pins);
  expectDamage("restored", S_OK);

  const char16_t garbage[] = u"not a guid";
  ASSERT_EQ(RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(garbage), sizeof garbage),
            ERROR_SUCCESS);
  expectDamage("bad class id", kInvalidData);
  // Puts the class id back so that the merit is the only thing wrong in the next steps. The size
  // is in bytes with the terminator: 38 characters plus one, times two, is 78.
  ASSERT_EQ(RegSetValueExW(key, u"CLSID", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(u"{A1B2C3D4-1111-4222-8333-444455556666}"), 78),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Merit", 0, REG_SZ, reinterpret_cast<const BYTE*>(garbage), sizeof garbage),
            ERROR_SUCCESS);
  expectDamage("merit of the wrong type", kInvalidData);
  // A missing value and a malformed one are told apart: not found here, invalid data above.
  ASSERT_EQ(RegDeleteValueW(key, u"Merit"), ERROR_SUCCESS);
  expectDamage("merit missing", kNotFound);
  RegCloseKey(key);

  // The damaged entry can still be removed, and registering again repairs it.
  EXPECT_EQ(mapper->RegisterFilter(CLSID_FilterA, u"Filter A", nullptr, nullptr, nullptr, &kFilter), S_OK);
  expectDamage("registered again", S_OK);
}

// ---- the library as an in-process server ----

class ServerTest : public MapperTest {
 protected:
  void SetUp() override {
    MapperTest::SetUp();
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so these tests
    // query the copy already in use and never load one. The handle still adds a reference, which
    // TearDown gives back.
    m_library = dlopen(QV_GRAPH_SONAME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(m_library, nullptr);
    m_getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(m_library, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(m_library, "DllCanUnloadNow"));
    ASSERT_NE(m_getClassObject, nullptr);
    ASSERT_NE(m_canUnloadNow, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown even when an ASSERT in SetUp failed, so the handle may still be null
    // here.
    if (m_library) dlclose(m_library);
    MapperTest::TearDown();
  }
  void* m_library = nullptr;
  PFN_DllGetClassObject m_getClassObject = nullptr;
  PFN_DllCanUnloadNow m_canUnloadNow = nullptr;
};

TEST_F(ServerTest, ExportsOnlyTheHostInterfaceAndTheServerEntryPoints) {
  // The C++ function is looked up by its mangled name, which encodes namespace and parameter
  // types; a changed signature changes the name and fails this check. dlsym on a handle also
  // searches the library's dependencies, so the null results below cover those too.
  EXPECT_NE(dlsym(m_library, "_ZN2qv5graph17CreateFilterGraphERK4GUIDPPv"), nullptr);
  // The framework's code inside stays inside.
  EXPECT_EQ(dlsym(m_library, "AMovieDllRegisterServer2"), nullptr);
  EXPECT_EQ(dlsym(m_library, "DllRegisterServer"), nullptr);
  EXPECT_EQ(dlsym(m_library, "g_Templates"), nullptr);
}

// Follows what keeps the server loaded, one holder at a time: the class object, an instance, a
// server lock, then a graph. DllCanUnloadNow may return S_OK only when none of them is left, so
// each Reset is a step of the test and can't be moved.
TEST_F(ServerTest, ClassObjectsAndUnloading) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(m_getClassObject(CLSID_MemoryAllocator, IID_IClassFactory, factory.OutVoid()), CLASS_E_CLASSNOTAVAILABLE);
  // The class is served, but its class object is not itself a mapper. Neither refused request may
  // leave a reference behind, as the S_OK below checks.
  EXPECT_EQ(m_getClassObject(CLSID_FilterMapper2, IID_IFilterMapper2, factory.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(m_canUnloadNow(), S_OK);

  ASSERT_EQ(m_getClassObject(CLSID_FilterMapper2, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(CreateSampleSink(IID_IUnknown, outer.OutVoid()), S_OK);  // any object will do as an outer one
  ComPtr<IFilterMapper2> mapper;
  // With an outer object, COM allows only IUnknown to be asked for at creation, so asking for the
  // mapper interface has to fail.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IFilterMapper2, mapper.OutVoid()), E_NOINTERFACE);
  // Released here so that this sink can't be the reason for the S_FALSE results that follow.
  outer.Reset();
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFilterMapper2, mapper.OutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // With the class object gone, the mapper and the lock remain; releasing the mapper next leaves
  // the lock alone.
  factory.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);
  mapper.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the lock still holds it
  // The lock belongs to the server and not to the class object it was taken through, so a new
  // class object can release it.
  ASSERT_EQ(m_getClassObject(CLSID_FilterMapper2, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_OK);

  // The graph class too, and every object a graph holds counts.
  ComPtr<IFilterGraph> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph, graph.OutVoid()), S_OK);
  ComPtr<IBaseFilter> sink;
  ASSERT_EQ(CreateSampleSink(IID_IBaseFilter, sink.OutVoid()), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  // Leaves the graph as the sink's only owner, so releasing the graph must also free the sink
  // before the last check can give S_OK.
  sink.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);
  graph.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// ---- a module registering itself through the framework ----

class ModuleRegistrationTest : public MapperTest {
 protected:
  void SetUp() override {
    MapperTest::SetUp();
    // RTLD_NOW resolves the module's symbols at once, so a missing one fails here with a dlerror
    // text. RTLD_LOCAL keeps its exports out of the global symbol scope; they are reached through
    // the handle.
    m_module = dlopen(QV_GRAPH_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    m_register = reinterpret_cast<PFN_DllRegisterServer>(dlsym(m_module, "DllRegisterServer"));
    m_unregister = reinterpret_cast<PFN_DllUnregisterServer>(dlsym(m_module, "DllUnregisterServer"));
    ASSERT_NE(m_register, nullptr);
    ASSERT_NE(m_unregister, nullptr);
  }
  void TearDown() override {
    if (m_module) dlclose(m_module);
    MapperTest::TearDown();
  }
  // Looks for the COM server entry of the module's filter, which is separate from the mapper's
  // entry. The key is closed at once so that no open handle is left when the module unregisters.
  bool ServerKeyExists() {
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{C3E5A9F2-6B1D-4E07-8A3C-52D9F0B7E614}\\InprocServer32", 0,
                               KEY_READ, &key);
    if (st == ERROR_SUCCESS) RegCloseKey(key);
    return st == ERROR_SUCCESS;
  }
  void* m_module = nullptr;
  PFN_DllRegisterServer m_register = nullptr;
  PFN_DllUnregisterServer m_unregister = nullptr;
};

TEST_F(ModuleRegistrationTest, RegisterTwiceThenUnregisterTwice) {
  // Never registered: the mapper's not-found counts as done.
  EXPECT_EQ(m_unregister(), S_OK);
  // The second call must succeed over the first one's entries and still leave a single filter.
  ASSERT_EQ(m_register(), S_OK);
  ASSERT_EQ(m_register(), S_OK);
  auto filters = Registered();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].status, S_OK);
  EXPECT_EQ(filters[0].name, u"Graph Test Filter");
  EXPECT_EQ(GuidString(filters[0].clsid), "{C3E5A9F2-6B1D-4E07-8A3C-52D9F0B7E614}");
  EXPECT_EQ(filters[0].merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  ASSERT_EQ(filters[0].pins.size(), 2u);
  EXPECT_EQ(filters[0].pins[0].name, u"Input");
  EXPECT_EQ(filters[0].pins[0].connectsToPin, u"Output");
  EXPECT_TRUE(filters[0].pins[1].output);
  ASSERT_EQ(filters[0].pins[1].mediaTypes.size(), 1u);
  EXPECT_EQ(filters[0].pins[1].mediaTypes[0].minorType, MEDIASUBTYPE_RGB24);
  EXPECT_TRUE(ServerKeyExists());

  // Unregistering has to remove both the mapper's entry and the server key.
  EXPECT_EQ(m_unregister(), S_OK);
  EXPECT_TRUE(Registered().empty());
  EXPECT_FALSE(ServerKeyExists());
  EXPECT_EQ(m_unregister(), S_OK);
}

TEST_F(ModuleRegistrationTest, MissingMapperFailsRegistration) {
  // The switch stays on until it is turned off, so it must be reset before the test ends. The
  // check in between is an EXPECT, because a failing ASSERT would return and skip the reset.
  QvSimulateMissingBuiltinClasses(TRUE);
  EXPECT_EQ(m_register(), REGDB_E_CLASSNOTREG);
  QvSimulateMissingBuiltinClasses(FALSE);
  EXPECT_TRUE(Registered().empty());
}

}  // namespace
}  // namespace qv::graph::test
