/*
 * Checks the value behaviour of CMediaType and the task-memory functions for AM_MEDIA_TYPE:
 * equality, deep copies, the format block, sample size and partial matching. Most tests start from
 * a small video type, change one aspect and compare it with the untouched original. Ownership runs
 * through them all: every copy must have its own format block and its own reference on pUnk.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "strmbase/streams.h"
#include "test_filters.h"
#include "win32/objbase.h"

namespace {

using qvtest::MakeVideoType;

// An IUnknown that counts its references, for the pUnk field.
struct CountedUnknown : IUnknown {
  // Starts at 1 for the test itself. Release never deletes, as the object lives on the test's
  // stack.
  long refs = 1;
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(++refs); }
  ULONG Release() override { return ULONG(--refs); }
};

// Points straight into the type's own block, so a write changes that type; the block must be large
// enough for the header.
VIDEOINFOHEADER* Vih(CMediaType& mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt.Format()); }

TEST(MediaTypeEquality, ComparesTheThreeGuidsAndTheFormatBlockOnly) {
  struct Case {
    const char* what;
    void (*change)(CMediaType&);
    bool equal;
  };
  // Each row changes a single property. Sample size and the compression flag do not count towards
  // equality, and flipping one bit in the last format byte catches a comparison that stops early.
  const Case cases[] = {
      {"identical", [](CMediaType&) {}, true},
      {"other major type", [](CMediaType& m) { m.SetType(&FORMAT_None); }, false},
      {"other subtype", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_RGB32); }, false},
      {"other format type", [](CMediaType& m) { m.SetFormatType(&FORMAT_None); }, false},
      {"other frame width", [](CMediaType& m) { Vih(m)->bmiHeader.biWidth = 9; }, false},
      {"last format byte differs", [](CMediaType& m) { m.Format()[m.FormatLength() - 1] ^= 1; }, false},
      {"shorter format block", [](CMediaType& m) { m.ReallocFormatBuffer(m.FormatLength() - 1); }, false},
      {"no format block", [](CMediaType& m) { m.ResetFormatBuffer(); }, false},
      {"other sample size", [](CMediaType& m) { m.SetSampleSize(7); }, true},
      {"variable size", [](CMediaType& m) { m.SetVariableSize(); }, true},
      {"temporal compression", [](CMediaType& m) { m.SetTemporalCompression(TRUE); }, true},
  };
  for (const Case& c : cases) {
    CMediaType a = MakeVideoType(8, 4);
    CMediaType b = a;
    c.change(b);
    EXPECT_EQ(a == b, c.equal) << c.what;
    // Compared both ways round, so a result that depends on operand order would show.
    EXPECT_EQ(b == a, c.equal) << c.what;
    EXPECT_EQ(a != b, !c.equal) << c.what;
  }
}

TEST(MediaTypeEquality, TwoTypesWithoutFormatBlocksAreEqualWhateverTheirPointers) {
  CMediaType a(&MEDIATYPE_Video), b(&MEDIATYPE_Video);
  EXPECT_TRUE(a == b);
  AM_MEDIA_TYPE raw = a;
  raw.pbFormat = reinterpret_cast<BYTE*>(&raw);  // cbFormat 0: never read
  EXPECT_TRUE(a == raw);
}

TEST(MediaTypeCopy, CopiesAreDeepAndIndependent) {
  CMediaType a = MakeVideoType(8, 4);
  CMediaType b(a);
  // If the blocks were shared, the write to b below would change a as well.
  ASSERT_NE(a.Format(), b.Format());
  EXPECT_TRUE(a == b);
  Vih(b)->bmiHeader.biWidth = 16;
  EXPECT_EQ(Vih(a)->bmiHeader.biWidth, 8);

  CMediaType c;
  c = a;
  EXPECT_TRUE(c == a);
  c = c;  // self-assignment keeps the block
  EXPECT_TRUE(c == a);
  // Goes through the base type, so assignment from a plain AM_MEDIA_TYPE is covered too.
  c = static_cast<const AM_MEDIA_TYPE&>(b);
  EXPECT_TRUE(c == b);
  // Equality ignores the sample size, so its copy needs a check of its own.
  EXPECT_EQ(c.GetSampleSize(), a.GetSampleSize());
}

TEST(MediaTypeCopy, HoldsAReferenceOnPUnk) {
  CountedUnknown unk;
  {
    CMediaType a;
    a.pUnk = &unk;
    // Assigning the field adds no reference, so the test adds the one that a gives up when
    // destroyed. The count goes from 1 to 2 here, to 3 with b and to 4 with the created copy.
    unk.AddRef();
    CMediaType b(a);
    EXPECT_EQ(unk.refs, 3);
    AM_MEDIA_TYPE* created = CreateMediaType(&a);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(unk.refs, 4);
    DeleteMediaType(created);
    EXPECT_EQ(unk.refs, 3);
  }
  EXPECT_EQ(unk.refs, 1);
}

TEST(MediaTypeFormat, SetAllocAndReallocKeepLengthAndBytes) {
  CMediaType mt;
  const BYTE bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(mt.SetFormat(bytes, 5));
  EXPECT_EQ(mt.FormatLength(), 5u);
  EXPECT_EQ(std::memcmp(mt.Format(), bytes, 5), 0);
  EXPECT_FALSE(mt.SetFormat(nullptr, 3));  // refused, old block kept
  EXPECT_EQ(mt.FormatLength(), 5u);

  // Growing from 5 to 8 bytes keeps the first five; shrinking to 2 keeps the front of the block.
  ASSERT_NE(mt.ReallocFormatBuffer(8), nullptr);
  EXPECT_EQ(mt.FormatLength(), 8u);
  EXPECT_EQ(std::memcmp(mt.Format(), bytes, 5), 0);
  ASSERT_NE(mt.ReallocFormatBuffer(2), nullptr);
  EXPECT_EQ(mt.Format()[1], 2);

  BYTE* fresh = mt.AllocFormatBuffer(88);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(mt.FormatLength(), 88u);
  std::memset(fresh, 0xAB, 88);  // the whole block is writable
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(mt.Format(), nullptr);
}

TEST(MediaTypeSampleSize, FixedSizeGivesLSampleSizeVariableGivesZero) {
  CMediaType mt = MakeVideoType(8, 4);
  // The 8 by 4 frame has 32 pixels, so 96 comes to three bytes for each.
  EXPECT_EQ(mt.GetSampleSize(), 96u);
  mt.SetVariableSize();
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  EXPECT_FALSE(mt.IsFixedSize());
  // Giving a size also makes the type fixed again after SetVariableSize.
  mt.SetSampleSize(10);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 10u);
}

TEST(MediaTypeTaskMemory, CreateCopyAndDeleteWithTaskMemory) {
  CMediaType src = MakeVideoType(8, 4);
  AM_MEDIA_TYPE* created = CreateMediaType(&src);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(src == *created);
  EXPECT_NE(created->pbFormat, src.pbFormat);

  AM_MEDIA_TYPE copy{};
  EXPECT_EQ(CopyMediaType(&copy, created), S_OK);
  EXPECT_TRUE(src == copy);
  // Frees the format block but not the structure, which is a local here; DeleteMediaType frees
  // both.
  FreeMediaType(copy);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  DeleteMediaType(created);
  DeleteMediaType(nullptr);  // accepted
}

TEST(MediaTypeTaskMemory, BadArgumentsAreRefusedWithoutTouchingMemory) {
  AM_MEDIA_TYPE target{};
  CMediaType src = MakeVideoType(8, 4);
  EXPECT_EQ(CopyMediaType(nullptr, &src), E_POINTER);
  EXPECT_EQ(CopyMediaType(&target, nullptr), E_POINTER);
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);

  // A length that names a missing block would be read out of nowhere.
  AM_MEDIA_TYPE broken = src;
  broken.pbFormat = nullptr;
  EXPECT_EQ(CopyMediaType(&target, &broken), E_INVALIDARG);
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(CreateMediaType(&broken), nullptr);
  HRESULT hr = S_OK;
  // The constructor reports failure through hr and leaves a type with the GUIDs copied but no
  // format block.
  CMediaType fromBroken(broken, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(fromBroken.FormatLength(), 0u);
  EXPECT_TRUE(IsEqualGUID(fromBroken.majortype, MEDIATYPE_Video));
}

TEST(MediaTypePartial, NullFieldsMatchAnything) {
  CMediaType full = MakeVideoType(8, 4);
  CMediaType any;
  EXPECT_TRUE(any.IsPartiallySpecified());
  EXPECT_FALSE(full.IsPartiallySpecified());
  EXPECT_TRUE(full.MatchesPartial(&any));
  CMediaType video(&MEDIATYPE_Video);
  EXPECT_TRUE(full.MatchesPartial(&video));
  // The major type agrees, but a subtype that is set must match as well.
  CMediaType rgb32(&MEDIATYPE_Video);
  rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
  EXPECT_FALSE(full.MatchesPartial(&rgb32));
  // Nothing is left open in this one, so the frame width inside the format block decides.
  CMediaType other = MakeVideoType(9, 4);
  EXPECT_FALSE(full.MatchesPartial(&other));
  EXPECT_TRUE(full.MatchesPartial(&full));
}

}  // namespace
