/*
 * Exercises CMemAllocator and its samples through their COM interfaces: property checks, commit
 * and decommit, blocking, alignment, lifetime and sample attributes. The base fixture makes a new
 * allocator for each test and checks at teardown that no counted object is left over. A derived
 * fixture starts with a committed pool of one 32-byte buffer and its sample already taken. Most
 * tests follow the order the allocator demands: set properties, commit, take samples, return them,
 * decommit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "strmbase/streams.h"
#include "test_filters.h"

namespace {

using qvtest::MakeVideoType;
using qv::ComPtr;

class AllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the allocator exists, so teardown compares against what was alive already and
    // need not expect zero.
    m_baseline = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    auto* a = new CMemAllocator(nullptr, nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    // The query takes the reference that m_alloc then owns and gives up in TearDown.
    ASSERT_EQ(a->NonDelegatingQueryInterface(IID_IMemAllocator, m_alloc.OutVoid()), S_OK);
    m_impl = a;
  }
  void TearDown() override {
    // Has to come before the count is read, as the allocator is itself a counted object. Samples
    // held in a test's local variables are already gone by now.
    m_alloc.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_baseline) << "objects left alive";
  }

  // Returns only the result code; a test that cares about the values in force reads them with
  // GetProperties.
  HRESULT Set(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES req{buffers, size, align, prefix}, actual{};
    return m_alloc->SetProperties(&req, &actual);
  }
  // Without flags this waits when every buffer is out, so a test on one thread must pass
  // AM_GBF_NOWAIT or keep a buffer free.
  HRESULT Get(ComPtr<IMediaSample>& s, DWORD flags = 0) { return m_alloc->GetBuffer(s.Out(), nullptr, nullptr, flags); }

  LONG m_baseline = 0;
  ComPtr<IMemAllocator> m_alloc;
  // A plain pointer without a reference, good only while something else keeps the allocator alive.
  CMemAllocator* m_impl = nullptr;
};

TEST_F(AllocatorTest, SetPropertiesRefusesBadRequests) {
  struct Case {
    ALLOCATOR_PROPERTIES req;
    HRESULT expected;
  };
  // Negative counts, sizes and prefixes give E_INVALIDARG, while a bad alignment has its own code:
  // 1 and 16 pass, but 0, 3 and -8 do not.
  const Case cases[] = {
      {{2, 100, 1, 0}, S_OK},
      {{2, 100, 16, 8}, S_OK},
      {{0, 0, 1, 0}, S_OK},  // allowed, but nothing can be committed
      {{-1, 100, 1, 0}, E_INVALIDARG},
      {{2, -1, 1, 0}, E_INVALIDARG},
      {{2, 100, 1, -4}, E_INVALIDARG},
      {{2, 100, 0, 0}, VFW_E_BADALIGN},
      {{2, 100, 3, 0}, VFW_E_BADALIGN},
      {{2, 100, -8, 0}, VFW_E_BADALIGN},
  };
  for (const Case& c : cases) {
    // SetProperties takes a non-const pointer, so each row is copied first.
    ALLOCATOR_PROPERTIES req = c.req, actual{};
    EXPECT_EQ(m_alloc->SetProperties(&req, &actual), c.expected)
        << req.cBuffers << " " << req.cbBuffer << " " << req.cbAlign << " " << req.cbPrefix;
  }
  ALLOCATOR_PROPERTIES req{1, 1, 1, 0};
  EXPECT_EQ(m_alloc->SetProperties(nullptr, &req), E_POINTER);
  EXPECT_EQ(m_alloc->SetProperties(&req, nullptr), E_POINTER);
  EXPECT_EQ(m_alloc->GetProperties(nullptr), E_POINTER);
}

TEST_F(AllocatorTest, CommitNeedsPropertiesAndSetPropertiesNeedsDecommit) {
  EXPECT_EQ(m_alloc->Commit(), VFW_E_SIZENOTSET);
  // Zero buffers are accepted as a request, yet Commit still answers as if no size had been set.
  ASSERT_EQ(Set(0, 10), S_OK);
  EXPECT_EQ(m_alloc->Commit(), VFW_E_SIZENOTSET);
  ASSERT_EQ(Set(2, 10), S_OK);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  EXPECT_EQ(Set(3, 10), VFW_E_ALREADY_COMMITTED);

  ComPtr<IMediaSample> s;
  ASSERT_EQ(Get(s), S_OK);
  ASSERT_EQ(m_alloc->Decommit(), S_OK);
  // With a sample still out the decommit is only pending, hence a different error from the one
  // given while committed. Returning the sample completes it and the same request succeeds.
  EXPECT_EQ(Set(3, 10), VFW_E_BUFFERS_OUTSTANDING);
  s.Reset();
  EXPECT_EQ(Set(3, 10), S_OK);
  ALLOCATOR_PROPERTIES got{};
  ASSERT_EQ(m_alloc->GetProperties(&got), S_OK);
  EXPECT_EQ(got.cBuffers, 3);
  EXPECT_EQ(got.cbBuffer, 10);
}

TEST_F(AllocatorTest, GetBufferNeedsACommittedAllocator) {
  ComPtr<IMediaSample> s;
  EXPECT_EQ(m_alloc->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  // Fails at once instead of waiting, both before and after properties are set: only a commit
  // makes buffers available.
  EXPECT_EQ(Get(s), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(Set(1, 10), S_OK);
  EXPECT_EQ(Get(s), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  EXPECT_EQ(Get(s), S_OK);
  s.Reset();
  ASSERT_EQ(m_alloc->Decommit(), S_OK);
  EXPECT_EQ(Get(s), VFW_E_NOT_COMMITTED);
  // The failed call has left no sample behind in the pointer.
  EXPECT_EQ(s.get(), nullptr);
}

TEST_F(AllocatorTest, AlignmentAndPrefixAreHonoured) {
  struct Case {
    LONG align, prefix, size;
  };
  // The data pointer is what must be aligned, not the start of the prefix. In {16, 8, 100} it is a
  // multiple of 16 with 8 writable bytes before it; {64, 100, 33} has a prefix longer than the
  // alignment.
  const Case cases[] = {{1, 0, 1}, {1, 3, 17}, {16, 0, 100}, {16, 8, 100}, {64, 100, 33}, {4096, 1, 4096}};
  for (const Case& c : cases) {
    ASSERT_EQ(Set(3, c.size, c.align, c.prefix), S_OK);
    ASSERT_EQ(m_alloc->Commit(), S_OK);
    // Holding all three buffers at once checks the spacing between them as well; a single buffer
    // could be aligned while its neighbours are not.
    ComPtr<IMediaSample> samples[3];
    for (auto& s : samples) {
      ASSERT_EQ(Get(s), S_OK);
      BYTE* p = nullptr;
      ASSERT_EQ(s->GetPointer(&p), S_OK);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % uintptr_t(c.align), 0u) << c.align;
      EXPECT_EQ(s->GetSize(), c.size);
      EXPECT_EQ(s->GetActualDataLength(), c.size);
      // Prefix and data are ours to write (the address checker would object otherwise).
      std::memset(p - c.prefix, 0x5A, size_t(c.prefix + c.size));
    }
    // The next row's Set would fail with VFW_E_BUFFERS_OUTSTANDING if a sample were still out.
    for (auto& s : samples) s.Reset();
    ASSERT_EQ(m_alloc->Decommit(), S_OK);
  }
}

TEST_F(AllocatorTest, GetBufferWaitsUntilASampleComesBack) {
  ASSERT_EQ(Set(1, 10), S_OK);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  ComPtr<IMediaSample> first;
  ASSERT_EQ(Get(first), S_OK);
  ComPtr<IMediaSample> none;
  // The only buffer is taken, so the no-wait flag turns what would be an endless wait into a
  // timeout.
  EXPECT_EQ(Get(none, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // Kept for comparison only. A counted reference here would stop the buffer from going back to
  // the pool.
  IMediaSample* firstRaw = first.get();
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    const HRESULT hr = m_alloc->GetBuffer(&s, nullptr, nullptr, 0);
    const bool same = s == firstRaw;
    // Returned on the waiting thread, so the pool is whole again before teardown.
    if (s) s->Release();
    return std::make_pair(hr, same);
  });
  // Shows that the call has not returned while the buffer is out. A thread that starts late has
  // not finished either, so slow scheduling cannot break this check.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // Drops the last reference, which puts the buffer back and lets the waiter have it.
  first.Reset();
  const auto [hr, same] = waiter.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(same);
}

TEST_F(AllocatorTest, DecommitWakesEveryWaiter) {
  ASSERT_EQ(Set(1, 10), S_OK);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(Get(held), S_OK);
  std::vector<std::future<HRESULT>> waiters;
  // All three compete for a buffer that is held to the end of the test, so only the decommit can
  // release them.
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      IMediaSample* s = nullptr;
      const HRESULT hr = m_alloc->GetBuffer(&s, nullptr, nullptr, 0);
      if (s) s->Release();
      return hr;
    }));
  }
  // No pause is needed first: a thread that calls GetBuffer after the decommit gets the same error
  // as one woken by it.
  ASSERT_EQ(m_alloc->Decommit(), S_OK);
  for (auto& w : waiters) EXPECT_EQ(w.get(), VFW_E_NOT_COMMITTED);
  // The sample still out stays usable until it comes back.
  BYTE* p = nullptr;
  ASSERT_EQ(held->GetPointer(&p), S_OK);
  std::memset(p, 1, 10);
  // The decommit did not take the held buffer away; it still counts as outstanding.
  EXPECT_EQ(m_impl->OutstandingBuffers(), 1);
}

TEST_F(AllocatorTest, CommitDuringAPendingDecommitKeepsTheBuffers) {
  ASSERT_EQ(Set(2, 10), S_OK);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(Get(held), S_OK);
  ASSERT_EQ(m_alloc->Decommit(), S_OK);
  // The sample still out keeps the earlier decommit pending, and this commit cancels it.
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  IMediaSample* raw = held.get();
  held.Reset();
  // Both buffers are taken together, so the one returned above must be among them, in whichever
  // order the pool hands them out.
  ComPtr<IMediaSample> a, b;
  ASSERT_EQ(Get(a), S_OK);
  ASSERT_EQ(Get(b), S_OK);
  EXPECT_TRUE(a.get() == raw || b.get() == raw);
}

TEST_F(AllocatorTest, ASampleOutKeepsItsAllocatorAlive) {
  ASSERT_EQ(Set(1, 10), S_OK);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  ComPtr<IMediaSample> s;
  ASSERT_EQ(Get(s), S_OK);
  m_alloc.Reset();  // the test's reference is gone; the sample's is not
  // The sample's reference alone keeps the allocator counted as alive.
  EXPECT_GT(CBaseObject::ObjectsActive(), m_baseline);
  BYTE* p = nullptr;
  ASSERT_EQ(s->GetPointer(&p), S_OK);
  std::memset(p, 7, 10);
  s.Reset();  // the allocator goes with its last sample (checked in TearDown)
}

TEST_F(AllocatorTest, ASampleComesBackWithoutItsProperties) {
  // With one buffer, the second Get can only return the sample whose properties were set in the
  // block below.
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(m_alloc->Commit(), S_OK);
  CMediaType mt = MakeVideoType(2, 2);
  {
    ComPtr<IMediaSample> s;
    ASSERT_EQ(Get(s), S_OK);
    REFERENCE_TIME a = 1, b = 2;
    s->SetTime(&a, &b);
    s->SetMediaTime(&a, &b);
    s->SetSyncPoint(TRUE);
    s->SetPreroll(TRUE);
    s->SetDiscontinuity(TRUE);
    s->SetActualDataLength(3);
    ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  }
  ComPtr<IMediaSample> s;
  ASSERT_EQ(Get(s), S_OK);
  REFERENCE_TIME a, b;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  // The length returns to the full buffer size of 16, not to the 3 set earlier.
  EXPECT_EQ(s->GetActualDataLength(), 16);
  // A non-null junk value, so the check for null proves that GetMediaType wrote to the pointer.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
}

class SampleTest : public AllocatorTest {
 protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    ASSERT_EQ(Set(1, 32), S_OK);
    ASSERT_EQ(m_alloc->Commit(), S_OK);
    ASSERT_EQ(Get(m_sample), S_OK);
  }
  void TearDown() override {
    // The sample keeps the allocator alive and, as a member, would outlast TearDown, so it must go
    // before the base fixture counts objects.
    m_sample.Reset();
    AllocatorTest::TearDown();
  }
  ComPtr<IMediaSample> m_sample;
};

TEST_F(SampleTest, GetTimeTellsWhichTimesAreSet) {
  struct Case {
    bool start, stop;
    HRESULT expected;
    REFERENCE_TIME gotStop;
  };
  // -5 is the value the outputs start with, so it marks rows where GetTime must leave the stop
  // untouched. With only a start of 1000 the reported stop is 1001, and the result code tells that
  // it was made up.
  const Case cases[] = {
      {false, false, VFW_E_SAMPLE_TIME_NOT_SET, -5},
      {false, true, VFW_E_SAMPLE_TIME_NOT_SET, -5},  // a stop without a start clears
      {true, false, VFW_S_NO_STOP_TIME, 1001},       // stop = start + 1
      {true, true, S_OK, 2000},
  };
  for (const Case& c : cases) {
    REFERENCE_TIME start = 1000, stop = 2000;
    ASSERT_EQ(m_sample->SetTime(c.start ? &start : nullptr, c.stop ? &stop : nullptr), S_OK);
    REFERENCE_TIME gotStart = -5, gotStop = -5;
    EXPECT_EQ(m_sample->GetTime(&gotStart, &gotStop), c.expected) << c.start << c.stop;
    EXPECT_EQ(gotStop, c.gotStop) << c.start << c.stop;
    if (c.start) {
      EXPECT_EQ(gotStart, 1000);
    }
  }
  REFERENCE_TIME t;
  EXPECT_EQ(m_sample->GetTime(nullptr, &t), E_POINTER);
  EXPECT_EQ(m_sample->GetTime(&t, nullptr), E_POINTER);
}

TEST_F(SampleTest, MediaTimesFlagsAndLength) {
  LONGLONG a = 5, b = 9, ga = 0, gb = 0;
  EXPECT_EQ(m_sample->GetMediaTime(&ga, &gb), VFW_E_MEDIA_TIME_NOT_SET);
  // Half a pair is refused; media times are set or cleared together.
  EXPECT_EQ(m_sample->SetMediaTime(&a, nullptr), E_POINTER);
  ASSERT_EQ(m_sample->SetMediaTime(&a, &b), S_OK);
  EXPECT_EQ(m_sample->GetMediaTime(&ga, &gb), S_OK);
  EXPECT_EQ(ga, 5);
  EXPECT_EQ(gb, 9);
  ASSERT_EQ(m_sample->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(m_sample->GetMediaTime(&ga, &gb), VFW_E_MEDIA_TIME_NOT_SET);

  struct Flag {
    HRESULT (IMediaSample::*set)(BOOL);
    HRESULT (IMediaSample::*is)();
  };
  // Pairs each setter with its getter, so the loop can show that setting one flag leaves the other
  // two alone.
  const Flag flags[] = {{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
                        {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
                        {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}};
  for (const Flag& f : flags) {
    IMediaSample* s = m_sample.get();
    EXPECT_EQ((s->*f.is)(), S_FALSE);
    (s->*f.set)(TRUE);
    EXPECT_EQ((s->*f.is)(), S_OK);
    for (const Flag& other : flags) {
      if (other.is != f.is) {
        EXPECT_EQ((s->*other.is)(), S_FALSE);
      }
    }
    (s->*f.set)(FALSE);
    // Each round must end with its flag cleared, because later rounds expect the others to be off.
    EXPECT_EQ((s->*f.is)(), S_FALSE);
  }

  // Lengths from 0 to the buffer size of 32 are accepted, both ends included. The refused 33 and
  // -1 leave the 32 in place.
  EXPECT_EQ(m_sample->SetActualDataLength(0), S_OK);
  EXPECT_EQ(m_sample->SetActualDataLength(32), S_OK);
  EXPECT_EQ(m_sample->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(m_sample->SetActualDataLength(-1), E_INVALIDARG);
  EXPECT_EQ(m_sample->GetActualDataLength(), 32);
  EXPECT_EQ(m_sample->GetPointer(nullptr), E_POINTER);
}

TEST_F(SampleTest, MediaTypeIsCopiedInAndOutAndNullClearsIt) {
  CMediaType mt = MakeVideoType(4, 2);
  ASSERT_EQ(m_sample->SetMediaType(&mt), S_OK);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);  // the sample keeps its own copy
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(m_sample->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(MakeVideoType(4, 2) == *got);
  // GetMediaType returned a copy that belongs to the caller, format block and structure alike.
  DeleteMediaType(got);

  EXPECT_EQ(m_sample->SetMediaType(nullptr), S_OK);
  got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(m_sample->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(m_sample->GetMediaType(nullptr), E_POINTER);

  // Copying into the plain structure keeps only the temporary's pointer, which dies with the
  // temporary, so it is replaced at once. cbFormat still claims a block, and that mismatch is what
  // is refused.
  AM_MEDIA_TYPE broken = MakeVideoType(4, 2);
  broken.pbFormat = nullptr;
  EXPECT_EQ(m_sample->SetMediaType(&broken), E_INVALIDARG);
}

TEST_F(SampleTest, AnswersForItsInterfacesOnly) {
  ComPtr<IUnknown> unk;
  EXPECT_EQ(m_sample->QueryInterface(IID_IUnknown, unk.OutVoid()), S_OK);
  // The same address for both interfaces keeps COM identity comparisons working.
  EXPECT_EQ(static_cast<void*>(unk.get()), static_cast<void*>(m_sample.get()));
  ComPtr<IUnknown> none;
  EXPECT_EQ(m_sample->QueryInterface(IID_IMemAllocator, none.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
}

}  // namespace
