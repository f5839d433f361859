/*
 * Tests the COM object base (reference counting, aggregation, the class factory) and the recursive
 * lock. An Outer keeps the inner object's non-delegating unknown in m_inner and forwards interface
 * queries to it, while references taken on the inner interfaces land in its own m_refs. The
 * fixture compares the number of live base objects before and after each test, so a reference left
 * over shows up as a failure. CTestThing's static switches make creation fail in chosen ways, and
 * SetUp resets them because they outlive a single test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "strmbase/streams.h"
#include "test_filters.h"

namespace {

using qv::ComPtr;

// {0E7AC4B1-34D1-4C55-9B0C-6F0E7C1D2A11}
constexpr IID kIID_ITestThing = {0x0E7AC4B1, 0x34D1, 0x4C55, {0x9B, 0x0C, 0x6F, 0x0E, 0x7C, 0x1D, 0x2A, 0x11}};

struct ITestThing : IUnknown {
  virtual int Value() = 0;
};

// An aggregatable object with one interface of its own.
class CTestThing : public CUnknown, public ITestThing {
 public:
  CTestThing(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("test thing", pUnk, phr) {}
  // Supplies the public IUnknown methods, which forward to the owner: the outer object if there is
  // one, else this object's own non-delegating unknown.
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, kIID_ITestThing)) return GetInterface(static_cast<ITestThing*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  int Value() override { return 42; }

  static HRESULT s_failWith;
  static bool s_returnNull;
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    if (s_returnNull) {
      // With a success code *phr stays untouched, so the caller gets neither an object nor a
      // reason.
      if (FAILED(s_failWith)) *phr = s_failWith;
      return nullptr;
    }
    auto* p = new CTestThing(pUnk, phr);
    if (FAILED(s_failWith)) *phr = s_failWith;  // as a constructor that failed half-way
    return p;
  }
};
HRESULT CTestThing::s_failWith = S_OK;
bool CTestThing::s_returnNull = false;

// An outer object that aggregates a CTestThing and exposes its interface as its own.
class Outer : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Answered here and not forwarded: m_inner would return the inner object's own unknown, and
    // the pair would then show two identities.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // m_inner has to be the non-delegating unknown. A delegating one would send the query straight
    // back here, without end.
    if (m_inner) return m_inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(++m_refs); }
  ULONG Release() override { return ULONG(--m_refs); }  // lives on the test's stack

  // Starts at 1 for the test itself, so a value of 1 means that every interface reference has been
  // given back.
  long m_refs = 1;
  IUnknown* m_inner = nullptr;  // the inner object's non-delegating unknown
};

class ObjectBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_baseline = CBaseObject::ObjectsActive();
    CTestThing::s_failWith = S_OK;
    CTestThing::s_returnNull = false;
  }
  // Runs after the test body's locals are destroyed, so references held by ComPtr are already
  // released when the count is taken.
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), m_baseline) << "objects left alive"; }
  LONG m_baseline = 0;
};

TEST_F(ObjectBaseTest, AnAggregatedObjectDelegatesToItsOuterObject) {
  Outer outer;
  HRESULT hr = S_OK;
  auto* thing = new CTestThing(&outer, &hr);
  // The plain QueryInterface would go to outer, which answers IID_IUnknown with itself, and
  // m_inner would point back at outer.
  ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer.m_inner)), S_OK);
  EXPECT_EQ(CBaseObject::ObjectsActive(), m_baseline + 1);

  // The inner interface, reached through the outer object, counts on the outer object.
  ITestThing* it = nullptr;
  ASSERT_EQ(outer.QueryInterface(kIID_ITestThing, reinterpret_cast<void**>(&it)), S_OK);
  EXPECT_EQ(it->Value(), 42);
  EXPECT_EQ(outer.m_refs, 2);
  it->AddRef();
  EXPECT_EQ(outer.m_refs, 3);
  it->Release();
  EXPECT_EQ(outer.m_refs, 2);

  // Its IUnknown is the outer object's identity.
  IUnknown* identity = nullptr;
  ASSERT_EQ(it->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  it->Release();
  EXPECT_EQ(outer.m_refs, 1);

  // The outer object ends the inner one through the non-delegating unknown.
  outer.m_inner->Release();
  // The inner object is gone after that release; with null here, outer refuses further queries
  // instead of forwarding to freed memory.
  outer.m_inner = nullptr;
}

TEST_F(ObjectBaseTest, AnObjectOnItsOwnIsItsOwnIdentity) {
  HRESULT hr = S_OK;
  auto* thing = new CTestThing(nullptr, &hr);
  ComPtr<ITestThing> it;
  ASSERT_EQ(thing->NonDelegatingQueryInterface(kIID_ITestThing, it.OutVoid()), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(it->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
  ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
  // COM identity: queries for IUnknown must give the same pointer whichever interface they start
  // from.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), thing->GetInnerUnknown());
  ComPtr<IUnknown> none;
  EXPECT_EQ(it->QueryInterface(IID_IBaseFilter, none.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(it->QueryInterface(kIID_ITestThing, nullptr), E_POINTER);
  EXPECT_EQ(GetInterface(it.get(), nullptr), E_POINTER);
}

TEST_F(ObjectBaseTest, AnAggregatedFilterAndItsPinsCountOnTheOuterObject) {
  // IBaseFilter, IAMovieSetup and the pins all reach the outer count.
  Outer outer;
  class COuterInvert : public CTransformFilter {
   public:
    explicit COuterInvert(LPUNKNOWN outer) : CTransformFilter(nullptr, outer, qvtest::kCLSID_TestInvert) {}
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    HRESULT GetMediaType(int, CMediaType*) override { return VFW_S_NO_MORE_ITEMS; }
  };
  auto* inner = new COuterInvert(&outer);
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer.m_inner)), S_OK);

  IBaseFilter* bf = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&bf)), S_OK);
  EXPECT_EQ(outer.m_refs, 2);
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(bf->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  EXPECT_EQ(outer.m_refs, 3);
  IPin* pin = nullptr;
  // FindPin returns the pin with a reference, and a pin counts on its filter, which passes the
  // count on to outer: 1 of its own, plus bf, setup and pin, makes 4.
  ASSERT_EQ(bf->FindPin(u"XForm In", &pin), S_OK);
  EXPECT_EQ(outer.m_refs, 4);
  pin->Release();
  setup->Release();
  bf->Release();
  EXPECT_EQ(outer.m_refs, 1);
  // Outer has no destructor that does this, so the test must end the inner filter by hand.
  outer.m_inner->Release();
}

TEST_F(ObjectBaseTest, ClassFactoryCreatesThroughTheTemplate) {
  // The interface id doubles as the class id. The factory is built directly from this template, so
  // no lookup by class id takes place.
  const CFactoryTemplate tmpl{u"Test thing", &kIID_ITestThing, CTestThing::CreateInstance, nullptr, nullptr};
  auto* factory = new CClassFactory(&tmpl);
  // A new factory starts with no references; this one is paired with the Release at the end, which
  // deletes it.
  factory->AddRef();

  ComPtr<ITestThing> it;
  EXPECT_EQ(factory->CreateInstance(nullptr, kIID_ITestThing, it.OutVoid()), S_OK);
  ASSERT_NE(it.get(), nullptr);
  EXPECT_EQ(it->Value(), 42);
  it.Reset();

  // A query the object refuses deletes it again.
  ComPtr<IUnknown> none;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, none.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, kIID_ITestThing, nullptr), E_POINTER);

  // With an outer object only the inner unknown may be asked for.
  Outer outer;
  // An aggregating caller must receive the non-delegating unknown, since any other interface would
  // count on the outer object and leave it no way to end the inner one.
  EXPECT_EQ(factory->CreateInstance(&outer, kIID_ITestThing, none.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_inner)), S_OK);
  ASSERT_EQ(outer.QueryInterface(kIID_ITestThing, it.OutVoid()), S_OK);
  EXPECT_EQ(outer.m_refs, 2);
  // Must come before the inner release, because the pointer leads into the inner object.
  it.Reset();
  outer.m_inner->Release();

  factory->Release();
}

TEST_F(ObjectBaseTest, ClassFactoryDeletesAnObjectWhoseConstructionFailed) {
  const CFactoryTemplate tmpl{u"Test thing", &kIID_ITestThing, CTestThing::CreateInstance, nullptr, nullptr};
  auto* created = new CClassFactory(&tmpl);
  created->AddRef();
  // There is no matching Release in the test: the smart pointer takes over the reference added
  // above, which TearDown's count depends on.
  ComPtr<IClassFactory> factory(created);
  struct Case {
    bool returnNull;
    HRESULT failWith;
    HRESULT expected;
  };
  const Case cases[] = {
      {false, E_FAIL, E_FAIL},             // object built, failure left behind: deleted
      {false, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {true, E_ACCESSDENIED, E_ACCESSDENIED},  // no object, the creation function's code
      {true, S_OK, E_OUTOFMEMORY},         // no object and no code: out of memory
  };
  for (const Case& c : cases) {
    CTestThing::s_returnNull = c.returnNull;
    CTestThing::s_failWith = c.failWith;
    ComPtr<IUnknown> obj;
    // In the last case CreateInstance returns null and leaves the result code at success, so the
    // factory has to supply E_OUTOFMEMORY itself.
    EXPECT_EQ(factory->CreateInstance(nullptr, kIID_ITestThing, obj.OutVoid()), c.expected);
    EXPECT_EQ(obj.get(), nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_baseline + 1) << "only the factory is alive";
  }
}

TEST_F(ObjectBaseTest, LockServerCountsAndNeverGoesBelowZero) {
  const CFactoryTemplate tmpl{u"Test thing", &kIID_ITestThing, CTestThing::CreateInstance, nullptr, nullptr};
  auto* created = new CClassFactory(&tmpl);
  created->AddRef();
  ComPtr<IClassFactory> factory(created);
  EXPECT_FALSE(CClassFactory::IsLocked());
  // The count must stay at 0 here. If it fell to -1, the next lock would only bring it back to 0
  // and IsLocked would be false.
  factory->LockServer(FALSE);  // one unlock too many
  factory->LockServer(TRUE);
  EXPECT_TRUE(CClassFactory::IsLocked());
  factory->LockServer(TRUE);
  factory->LockServer(FALSE);
  // Two locks less one unlock leave a count of 1, so the server is still locked.
  EXPECT_TRUE(CClassFactory::IsLocked());
  factory->LockServer(FALSE);
  EXPECT_FALSE(CClassFactory::IsLocked());
  ComPtr<IUnknown> unk;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, unk.OutVoid()), S_OK);
  EXPECT_EQ(factory->QueryInterface(IID_IBaseFilter, unk.OutVoid()), E_NOINTERFACE);
}

TEST(CritSec, IsRecursiveAndKnowsItsOwner) {
  CCritSec cs;
  EXPECT_FALSE(CritCheckIn(&cs));
  {
    CAutoLock a(&cs);
    // A lock that is not recursive would deadlock here, as this thread already holds it.
    CAutoLock b(&cs);
    EXPECT_TRUE(CritCheckIn(&cs));
    // Starts as true so that the check below passes only if the thread really ran and stored
    // false.
    bool otherThreadSeesOwner = true;
    std::thread([&] { otherThreadSeesOwner = CritCheckIn(&cs); }).join();
    EXPECT_FALSE(otherThreadSeesOwner);
  }
  EXPECT_FALSE(CritCheckIn(&cs));
  // Free again: another thread can take it.
  bool took = false;
  // If one of the two nested locks were still held, this thread would block and join would hang,
  // rather than the expectation failing.
  std::thread([&] {
    CAutoLock l(&cs);
    took = true;
  }).join();
  EXPECT_TRUE(took);
}

}  // namespace
