// The filter object on its own: construction and its failure paths, the drawing
// session, the settings forwarding, and the exact codes of the media overrides and the
// buffer sizing, with a stand-in upstream pin and recording allocators.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "filter/overlay_filter.h"
#include "filter/overlay_pins.h"
#include "filter_test_hooks.h"
#include "filter_test_support.h"
#include "gdiplus/gdiplus_testing.h"

// Found by argument lookup from inside the assertions.
static bool operator==(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
  // All four fields count. The operator sits at global scope beside the struct because the
  // comparison is made inside the test library's templates, which would not see one declared in
  // the unnamed namespace below.
  return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign && a.cbPrefix == b.cbPrefix;
}
// Prints in the order of the brace initialisers in the tables below, so a failed comparison can be
// read straight against its row.
static std::ostream& operator<<(std::ostream& os, const ALLOCATOR_PROPERTIES& p) {
  return os << "{" << p.cBuffers << ", " << p.cbBuffer << ", " << p.cbAlign << ", " << p.cbPrefix << "}";
}

namespace {

using namespace qv_filter_test;
using Event = GdiplusEvent;

// The variable exists only to make the registration run during static initialisation, before the
// tests start. The test library takes ownership of the environment, so nothing here may delete it.
const auto* const kPrivateRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistryEnvironment);

// The filter with its protected state in reach.
class CFilterProbe : public COverlayFilter {
 public:
  using COverlayFilter::COverlayFilter;
  // Reads the member itself rather than going through GetPin, so a pin that construction did not
  // leave behind shows up as null.
  CTransformInputPin* Input() const { return m_pInput; }
  CTransformOutputPin* Output() const { return m_pOutput; }
  // Returned by reference because a test also writes to it, planting a bitmap in one of the image
  // slots. This is the record kept for composing a frame, separate from the settings store that
  // Live() copies.
  OverlaySettings& FrameRecord() { return m_frame; }
  void Live(OverlaySettings* out) { m_settings.Snapshot(*out); }
  // The value the filter kept from opening its drawing session. Tests match it against the startup
  // and shutdown events to show that both belong to this filter.
  ULONG_PTR Token() const { return m_gdiplusToken; }
};

// FailNextNothrowAllocation is given nothing but a size. If the two pins were equally large, a
// failure meant for the input pin would hit the output pin, which is built first.
static_assert(sizeof(COverlayOutputPin) != sizeof(COverlayInputPin), "the allocation hook tells the pins by size");
// The filter's size must differ from both pins as well, since the factory test fails the
// allocation of the filter itself by the same means.
static_assert(sizeof(COverlayFilter) != sizeof(COverlayInputPin) && sizeof(COverlayFilter) != sizeof(COverlayOutputPin));

// Destroys a probe as the framework does: through its last reference.
struct ProbeRelease {
  // Gives up the single reference MakeProbe took, so resetting a ProbePtr destroys the filter on
  // the spot unless somebody else still holds it.
  void operator()(CFilterProbe* p) const { p->NonDelegatingRelease(); }
};
using ProbePtr = std::unique_ptr<CFilterProbe, ProbeRelease>;

ProbePtr MakeProbe(HRESULT* phr) {
  auto* p = new CFilterProbe(nullptr, phr);
  // This is the reference ProbeRelease gives back. Tests that write new CFilterProbe themselves
  // take no reference and therefore end with a plain delete.
  p->NonDelegatingAddRef();
  return ProbePtr(p);
}

// Copies the name into a string so that EXPECT_EQ compares the text and not two pointers.
std::u16string PinName(CBasePin* pin) { return pin->Name(); }

// A record holding the reset values, for comparing records field by field.
void ExpectResetValues(const OverlaySettings& s) {
  EXPECT_EQ(s.m_frameAdjustA, -1);
  EXPECT_EQ(s.m_frameAdjustB, 0);
  EXPECT_EQ(s.m_frameAdjustC, -1);
  EXPECT_EQ(s.m_frameAdjustTripleA[2], -1);
  EXPECT_EQ(s.m_frameNegative, 0);
  EXPECT_EQ(s.m_frameOrientation, 0);
  EXPECT_EQ(s.m_dateVisible, 1);
  EXPECT_EQ(s.m_dateX, 0);
  EXPECT_EQ(s.m_dateY, 100);
  EXPECT_STREQ(s.m_dateFontName, "Times New Roman");
  EXPECT_EQ(s.m_dateFontSize, 12);
  // Checks the two ends of the per-slot arrays. Slot 60 is refused by the setters, so 0 and 59 are
  // the first and last, and a reset loop that stops one short would be caught.
  for (int i : {0, 59}) {
    EXPECT_EQ(s.m_textVisible[i], 0);
    EXPECT_STREQ(s.m_textFontName[i], "Arial");
    EXPECT_EQ(s.m_textFontSize[i], 20);
    EXPECT_EQ(s.m_textColorR[i], 255);
    EXPECT_EQ(s.m_textOutlineG[i], 255);
    EXPECT_EQ(s.m_textAlpha[i], 255);
    EXPECT_EQ(s.m_imageVisible[i], 0);
    EXPECT_EQ(s.m_imageAlpha[i], 255);
  }
}

// Each test starts with an empty drawing event log and must end with as many live framework
// objects as it began with. Tests can therefore compare the whole event list instead of searching
// it.
class FilterObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called only to empty the log: events left by an earlier test would otherwise stand at the
    // front of the first list compared.
    TakeGdiplusEvents();
    m_objectsBefore = CBaseObject::ObjectsActive();
  }
  void TearDown() override {
    // Failures are armed through free functions, not through the fixture, so one that a test left
    // unused has to be dealt with here before the next test runs.
    GdipQvTestClearFailures();
    NothrowAllocationFailed();
    TaskAllocationFailed();
    // Local ProbePtr objects are gone by now, because the test body has returned. A fixture that
    // keeps a filter in a member must release it before calling this function.
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_objectsBefore) << "an object of the framework outlived its test";
  }
  LONG m_objectsBefore = 0;
};

// ---- construction and destruction ----

TEST_F(FilterObjectTest, BuildsOutThenInOpensItsSessionAndResets) {
  HRESULT hr = S_OK;
  ProbePtr f = MakeProbe(&hr);
  // The pins are dereferenced below, so these first checks are assertions that stop the test, not
  // mere expectations.
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(f->Output(), nullptr);
  ASSERT_NE(f->Input(), nullptr);
  EXPECT_EQ(PinName(f->Output()), u"Out");
  EXPECT_EQ(f->Output()->Direction(), PINDIR_OUTPUT);
  EXPECT_EQ(PinName(f->Input()), u"In");
  EXPECT_EQ(f->Input()->Direction(), PINDIR_INPUT);
  EXPECT_EQ(f->GetPinCount(), 2);
  // The numbering is independent of the order of construction: the output pin is built first, yet
  // the input pin is number 0.
  EXPECT_EQ(f->GetPin(0), f->Input());
  EXPECT_EQ(f->GetPin(1), f->Output());

  const ULONG_PTR token = f->Token();
  // Comparing the complete list also proves that only one session was opened and that nothing else
  // was logged during construction.
  EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kStartup, token}}));

  OverlaySettings live;
  // Zeroed so that a field the snapshot fails to fill reads as 0 and cannot pass for reset values
  // such as -1, 100 or 255.
  memset(&live, 0, sizeof live);
  f->Live(&live);
  ExpectResetValues(live);
  ExpectResetValues(f->FrameRecord());
  for (GpBitmap* slot : f->FrameRecord().m_imageBitmap) EXPECT_EQ(slot, nullptr);

  // Drops the last reference, which runs the destructor. The shutdown event must carry the token
  // read earlier, as the filter can no longer be asked for it.
  f.reset();
  EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kShutdown, token}}));
}

TEST_F(FilterObjectTest, ResultOnEntryDecidesWhetherPinsAreBuilt) {
  struct Case {
    HRESULT onEntry;
    bool pins;
  };
  // S_FALSE is a success code although it is not S_OK. The row shows that the constructor has to
  // test for failure and not for equality with S_OK, and that it leaves the S_FALSE in place.
  for (const Case& c : {Case{E_FAIL, false}, Case{E_OUTOFMEMORY, false}, Case{E_UNEXPECTED, false},
                        Case{S_FALSE, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.onEntry);
    HRESULT hr = c.onEntry;
    // No ASSERT may return between here and the delete below, or the object would be leaked; hence
    // only EXPECT checks in this loop.
    auto* f = new CFilterProbe(nullptr, &hr);
    EXPECT_EQ(hr, c.onEntry) << "the running result is only ever made worse";
    EXPECT_EQ(f->Output() != nullptr, c.pins);
    EXPECT_EQ(f->Input() != nullptr, c.pins);
    // The session and the reset happen whatever the result.
    const ULONG_PTR token = f->Token();
    EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kStartup, token}}));
    ExpectResetValues(f->FrameRecord());
    // As the class factory disposes of an object whose construction failed.
    delete f;
    EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kShutdown, token}}));
  }
}

TEST_F(FilterObjectTest, PinThatCannotBeAllocatedFailsConstruction) {
  struct Case {
    const char* name;
    size_t size;
    bool outputKept;  // the output pin is built first and stays when only the input fails
  };
  // The size picks the victim. Failing the output pin leaves neither pin, while failing the input
  // pin leaves the output pin in place for the destructor to free.
  for (const Case& c : {Case{"output", sizeof(COverlayOutputPin), false}, Case{"input", sizeof(COverlayInputPin), true}}) {
    SCOPED_TRACE(c.name);
    HRESULT hr = S_OK;
    FailNextNothrowAllocation(c.size);
    auto* f = new CFilterProbe(nullptr, &hr);
    // Confirms that the armed failure was really used. Without this, a change in how pins are
    // allocated could leave the test checking nothing.
    EXPECT_TRUE(NothrowAllocationFailed());
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(f->Output() != nullptr, c.outputKept);
    // After a failed output pin the input pin is still made, then deleted at once.
    EXPECT_EQ(f->Input(), nullptr);
    // The session is opened even though construction failed, so deleting the object still has to
    // close it.
    const ULONG_PTR token = f->Token();
    EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kStartup, token}}));
    delete f;
    EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kShutdown, token}}));
  }
}

TEST_F(FilterObjectTest, FactoryDeletesAnObjectWithoutItsPinsAndReportsWhy) {
  CFactoryTemplate templ{u"Quorvane Filter", &CLSID_QuorvaneFilter, COverlayFilter::CreateInstance, nullptr, nullptr};
  auto* factory = new CClassFactory(&templ);
  // The test holds the factory by this one reference, and the Release at the end of the test gives
  // it back.
  factory->AddRef();
  for (size_t size : {sizeof(COverlayOutputPin), sizeof(COverlayInputPin)}) {
    // Counted with the factory already alive, so only objects that CreateInstance leaves behind
    // can change the number.
    const LONG before = CBaseObject::ObjectsActive();
    FailNextNothrowAllocation(size);
    // Starts as a non-null value that is not a real object, so the null check below proves that
    // the factory wrote to the pointer on failure.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), E_OUTOFMEMORY);
    EXPECT_TRUE(NothrowAllocationFailed());
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before) << "the filter and its pins are all gone";
    const auto events = TakeGdiplusEvents();
    // An assertion, because the next two lines index the list and would read past its end if an
    // event were absent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Event::kStartup);
    // The filter is already deleted and its token cannot be read, so the shutdown is matched
    // against the value recorded with the startup.
    EXPECT_EQ(events[1], (Event{Event::kShutdown, events[0].value}));
  }

  // The object itself cannot be had: no session is opened at all.
  FailNextNothrowAllocation(sizeof(COverlayFilter));
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_OUTOFMEMORY);
  EXPECT_TRUE(NothrowAllocationFailed());
  EXPECT_EQ(object, nullptr);
  // The constructor never ran, so there is not even a startup event. This differs from the pin
  // failures above, which log a startup and a shutdown.
  EXPECT_TRUE(TakeGdiplusEvents().empty());
  factory->Release();
}

TEST_F(FilterObjectTest, CreateInstanceReportsAnObjectItCannotAllocate) {
  HRESULT hr = S_OK;
  FailNextNothrowAllocation(sizeof(COverlayFilter));
  // Called directly, without the factory, to show that the function itself returns null and sets
  // the result; the factory is not what turns the failure into E_OUTOFMEMORY.
  EXPECT_EQ(COverlayFilter::CreateInstance(nullptr, &hr), nullptr);
  EXPECT_TRUE(NothrowAllocationFailed());
  EXPECT_EQ(hr, E_OUTOFMEMORY);

  hr = S_OK;
  CUnknown* object = COverlayFilter::CreateInstance(nullptr, &hr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(hr, S_OK);
  // A plain delete suffices because nobody has taken a reference to the new object.
  delete object;
  TakeGdiplusEvents();
}

TEST_F(FilterObjectTest, FailedSessionStartIsNeverEnded) {
  ASSERT_EQ(GdipQvTestFailCall("GdiplusStartup", 1), Ok);
  HRESULT hr = S_OK;
  ProbePtr f = MakeProbe(&hr);
  // Both pins exist and the result stays S_OK, so a caller cannot tell from construction that
  // drawing has no session behind it.
  EXPECT_EQ(hr, S_OK) << "construction goes on without a session";
  EXPECT_NE(f->Input(), nullptr);
  EXPECT_NE(f->Output(), nullptr);
  EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kStartupFailed, 0}}));
  f.reset();
  // The destructor has to remember that its start failed. A shutdown call would appear here as an
  // event, as it does in the tests where the start succeeded.
  EXPECT_TRUE(TakeGdiplusEvents().empty()) << "no session of anyone else may be ended";
}

TEST_F(FilterObjectTest, WorkingCopyLeftInASlotIsReleasedBeforeTheSessionEnds) {
  HRESULT hr = S_OK;
  ProbePtr f = MakeProbe(&hr);
  const ULONG_PTR token = f->Token();
  GpBitmap* left = nullptr;
  // Made after the filter so that a drawing session is open. With no pixel memory passed in, GDI+
  // allocates the 4 x 4 pixels itself.
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &left), Ok);
  // From here the record owns the bitmap: the test does not dispose of it, and the filter's
  // destructor must.
  f->FrameRecord().m_imageBitmap[7] = left;
  // Discards the events logged so far, so the list compared below holds only what destruction
  // does.
  TakeGdiplusEvents();
  f.reset();
  // The order matters, since GDI+ requires its objects to be deleted before the session is shut
  // down. The pointer serves only as a number here, because the bitmap is gone.
  EXPECT_EQ(TakeGdiplusEvents(), (std::vector<Event>{{Event::kDisposeImage, reinterpret_cast<uintptr_t>(left)},
                                                     {Event::kShutdown, token}}));
}

// ---- the control interface reaches the store with every argument in its place ----

TEST_F(FilterObjectTest, EverySetterStoresItsArgumentsForTheNextFrame) {
  HRESULT hr = S_OK;
  ProbePtr f = MakeProbe(&hr);
  // Calls go through the interface pointer, so each row covers both the filter's forwarding and
  // the store behind it.
  IOverlaySettings* s = f.get();
  struct Case {
    const char* name;
    std::function<HRESULT(IOverlaySettings*)> call;
    std::function<bool(const OverlaySettings&)> stored;
  };
  // Each indexed setter gets a slot of its own, and setters with several values get distinct ones.
  // SetTextPosition(3, 11, -12), for instance, must give x 11 and y -12 in slot 3; swapped
  // arguments or a wrong slot fail the check.
  const Case cases[] = {
      {"SetTextPosition", [](auto* p) { return p->SetTextPosition(3, 11, -12); },
       [](auto& r) { return r.m_textX[3] == 11 && r.m_textY[3] == -12; }},
      {"SetTextVisible", [](auto* p) { return p->SetTextVisible(4, 2); }, [](auto& r) { return r.m_textVisible[4] == 2; }},
      {"SetText", [](auto* p) { return p->SetText(5, "hello"); },
       [](auto& r) { return strcmp(r.m_textString[5], "hello") == 0; }},
      {"SetTextFont", [](auto* p) { return p->SetTextFont(6, "Courier New", 31); },
       [](auto& r) { return strcmp(r.m_textFontName[6], "Courier New") == 0 && r.m_textFontSize[6] == 31; }},
      {"SetTextOption", [](auto* p) { return p->SetTextOption(77); }, [](auto& r) { return r.m_textOption == 77; }},
      {"SetTextColor", [](auto* p) { return p->SetTextColor(7, 1, 2, 3); },
       [](auto& r) { return r.m_textColorR[7] == 1 && r.m_textColorG[7] == 2 && r.m_textColorB[7] == 3; }},
      {"SetTextFillColor", [](auto* p) { return p->SetTextFillColor(8, 4, 5, 6); },
       [](auto& r) { return r.m_textFillR[8] == 4 && r.m_textFillG[8] == 5 && r.m_textFillB[8] == 6; }},
      {"SetTextOutlineColor", [](auto* p) { return p->SetTextOutlineColor(9, 7, 8, 9); },
       [](auto& r) { return r.m_textOutlineR[9] == 7 && r.m_textOutlineG[9] == 8 && r.m_textOutlineB[9] == 9; }},
      {"SetTextTextureFile", [](auto* p) { return p->SetTextTextureFile(10, "/t.png"); },
       [](auto& r) { return strcmp(r.m_textTextureFile[10], "/t.png") == 0; }},
      {"SetTextHatch", [](auto* p) { return p->SetTextHatch(11, 21, 1, 2, 3, 4, 5, 6); },
       [](auto& r) {
         // Six different colour values, 1 to 6, reveal both a swapped channel and an exchange of
         // foreground and background.
         return r.m_textHatchStyle[11] == 21 && r.m_textHatchForeR[11] == 1 && r.m_textHatchForeG[11] == 2 &&
                r.m_textHatchForeB[11] == 3 && r.m_textHatchBackR[11] == 4 && r.m_textHatchBackG[11] == 5 &&
                r.m_textHatchBackB[11] == 6;
       }},
      {"SetTextEffect", [](auto* p) { return p->SetTextEffect(12, 3); }, [](auto& r) { return r.m_textEffect[12] == 3; }},
      {"SetTextFontStyle", [](auto* p) { return p->SetTextFontStyle(13, 5); },
       [](auto& r) { return r.m_textFontStyle[13] == 5; }},
      {"SetImagePosition", [](auto* p) { return p->SetImagePosition(14, -3, 44); },
       [](auto& r) { return r.m_imageX[14] == -3 && r.m_imageY[14] == 44; }},
      {"SetImageVisible", [](auto* p) { return p->SetImageVisible(15, 1); },
       [](auto& r) { return r.m_imageVisible[15] == 1; }},
      {"SetImageFile", [](auto* p) { return p->SetImageFile(16, "/i.bmp"); },
       [](auto& r) { return strcmp(r.m_imageFile[16], "/i.bmp") == 0; }},
      {"SetImageTransparency", [](auto* p) { return p->SetImageTransparency(17, 10, 20, 30, 40); },
       [](auto& r) {
         // The first three values are the key colour and the fourth is the opacity, which lands in
         // m_imageAlpha rather than in a key field.
         return r.m_imageKeyR[17] == 10 && r.m_imageKeyG[17] == 20 && r.m_imageKeyB[17] == 30 &&
                r.m_imageAlpha[17] == 40;
       }},
      {"SetImageOption", [](auto* p) { return p->SetImageOption(18, 9); },
       [](auto& r) { return r.m_imageOption[18] == 9; }},
      {"SetImageStretch", [](auto* p) { return p->SetImageStretch(19, 200); },
       [](auto& r) { return r.m_imageStretch[19] == 200; }},
      {"SetTextAlpha", [](auto* p) { return p->SetTextAlpha(20, -7); }, [](auto& r) { return r.m_textAlpha[20] == -7; }},
      {"SetFrameAdjustA", [](auto* p) { return p->SetFrameAdjustA(5); }, [](auto& r) { return r.m_frameAdjustA == 5; }},
      {"SetFrameAdjustB", [](auto* p) { return p->SetFrameAdjustB(6); }, [](auto& r) { return r.m_frameAdjustB == 6; }},
      {"SetFrameNegative", [](auto* p) { return p->SetFrameNegative(1); },
       [](auto& r) { return r.m_frameNegative == 1; }},
      {"SetFrameAdjustTripleA", [](auto* p) { return p->SetFrameAdjustTripleA(1, 2, 3); },
       [](auto& r) {
         return r.m_frameAdjustTripleA[0] == 1 && r.m_frameAdjustTripleA[1] == 2 && r.m_frameAdjustTripleA[2] == 3;
       }},
      {"SetFrameAdjustC", [](auto* p) { return p->SetFrameAdjustC(8); }, [](auto& r) { return r.m_frameAdjustC == 8; }},
      {"SetFrameAdjustTripleB", [](auto* p) { return p->SetFrameAdjustTripleB(4, 5, 6); },
       [](auto& r) {
         // Uses 4, 5, 6 where the first triple got 1, 2, 3, so a call forwarded to the wrong
         // triple cannot satisfy this check.
         return r.m_frameAdjustTripleB[0] == 4 && r.m_frameAdjustTripleB[1] == 5 && r.m_frameAdjustTripleB[2] == 6;
       }},
      {"SetDateVisible", [](auto* p) { return p->SetDateVisible(0); }, [](auto& r) { return r.m_dateVisible == 0; }},
      {"SetDateFontStyle", [](auto* p) { return p->SetDateFontStyle(3); },
       [](auto& r) { return r.m_dateFontStyle == 3; }},
      {"SetDateFont", [](auto* p) { return p->SetDateFont("Arial", 30); },
       [](auto& r) { return strcmp(r.m_dateFontName, "Arial") == 0 && r.m_dateFontSize == 30; }},
      {"SetDateColor", [](auto* p) { return p->SetDateColor(11, 22, 33); },
       [](auto& r) { return r.m_dateColorR == 11 && r.m_dateColorG == 22 && r.m_dateColorB == 33; }},
      {"SetDatePosition", [](auto* p) { return p->SetDatePosition(40, 50); },
       [](auto& r) { return r.m_dateX == 40 && r.m_dateY == 50; }},
      {"SetDateFormat", [](auto* p) { return p->SetDateFormat(18); }, [](auto& r) { return r.m_dateFormat == 18; }},
      {"SetFrameOrientation", [](auto* p) { return p->SetFrameOrientation(40); },
       [](auto& r) { return r.m_frameOrientation == 40; }},
  };
  // The count must be changed by hand along with the table, so a row lost in an edit stops the
  // build instead of quietly dropping a setter from the test.
  static_assert(sizeof(cases) / sizeof(cases[0]) == 32);
  // One filter serves all rows and the settings pile up. That works because each check looks only
  // at the fields its own call sets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(s), S_OK);
    OverlaySettings live;
    memset(&live, 0, sizeof live);
    f->Live(&live);
    EXPECT_TRUE(c.stored(live));
  }
  // Refusals of the store come back unchanged.
  EXPECT_EQ(s->SetTextVisible(60, 1), E_INVALIDARG);
  // Slot 0 is valid, so the null text alone causes this code. The call before it uses slot 60, the
  // first index past the end.
  EXPECT_EQ(s->SetText(0, nullptr), E_POINTER);
}

// ---- media negotiation, exact codes ----

// {73647561-0000-0010-8000-00AA00389B71}
QV_DEFINE_GUID(kMediaTypeAudio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

TEST_F(FilterObjectTest, CheckInputTypeTakesOnlyRgb24VideoWithAWholeHeader) {
  struct Case {
    const char* name;
    std::function<void(VideoType&)> change;
    HRESULT expected;
  };
  // E_FAIL stands for the wrong kind of media, and E_INVALIDARG for RGB24 video whose format block
  // is of another type or too short. Each row starts from a good 64 x 48 type and changes it.
  const Case cases[] = {
      {"RGB24 bottom-up", [](VideoType&) {}, S_OK},
      {"RGB24 top-down", [](VideoType& t) { t = Rgb24Type(64, -48); }, S_OK},
      {"block longer than the header", [](VideoType& t) { t = Rgb24Type(64, 48, sizeof(VIDEOINFOHEADER) + 12); }, S_OK},
      {"header taken as it comes",
       [](VideoType& t) {
         // Only the block's type and length are checked, not its contents: even a width of 0 and a
         // bit count of 32 pass as long as the subtype says RGB24.
         VIDEOINFOHEADER h = t.Header();
         h.bmiHeader.biBitCount = 32;
         h.bmiHeader.biCompression = 7;
         h.bmiHeader.biWidth = 0;
         t.SetHeader(h);
       },
       S_OK},
      {"RGB32", [](VideoType& t) { t.mt.subtype = MEDIASUBTYPE_RGB32; }, E_FAIL},
      {"YUY2", [](VideoType& t) { t.mt.subtype = MEDIASUBTYPE_YUY2; }, E_FAIL},
      {"audio", [](VideoType& t) { t.mt.majortype = kMediaTypeAudio; }, E_FAIL},
      {"YUY2 and no video info: the subtype first",
       [](VideoType& t) {
         // Both faults are present, and the E_FAIL shows that the subtype is tested before the
         // format type; the other order would give E_INVALIDARG.
         t.mt.subtype = MEDIASUBTYPE_YUY2;
         t.mt.formattype = FORMAT_None;
       },
       E_FAIL},
      {"FORMAT_None", [](VideoType& t) { t.mt.formattype = FORMAT_None; }, E_INVALIDARG},
      {"GUID_NULL format", [](VideoType& t) { t.mt.formattype = GUID_NULL; }, E_INVALIDARG},
      {"block of 87 bytes", [](VideoType& t) { t = Rgb24Type(64, 48, sizeof(VIDEOINFOHEADER) - 1); }, E_INVALIDARG},
      {"no block", [](VideoType& t) { t = Rgb24Type(64, 48, 0); }, E_INVALIDARG},
  };
  HRESULT hr = S_OK;
  ProbePtr f = MakeProbe(&hr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row so that one row's change does not carry over to the next.
    VideoType t = Rgb24Type(64, 48);
    c.change(t);
    const CMediaType mt(t.mt);
    EXPECT_EQ(f->CheckInputType(&mt), c.expected);
  }
  EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);
}

TEST_F(FilterObjectTest, CheckTransformWantsTheInputTypeByteForByte) {
  struct Case {
    const char* name;
    std::function<void(VideoType&)> change;
    HRESULT expected;
  };
  // The comparison covers the major type, subtype, format type and format block. Sample size,
  // fixed-size flag and temporal compression are left out, which is why the rows that change only
  // those still pass.
  const Case cases[] = {
      {"same", [](VideoType&) {}, S_OK},
      {"sample size", [](VideoType& t) { t.mt.lSampleSize = 1; }, S_OK},
      {"variable size", [](VideoType& t) { t.mt.bFixedSizeSamples = FALSE; }, S_OK},
      {"temporal compression", [](VideoType& t) { t.mt.bTemporalCompression = TRUE; }, S_OK},
      {"width", [](VideoType& t) { t = Rgb24Type(65, 48); }, E_FAIL},
      {"row order", [](VideoType& t) { t = Rgb24Type(64, -48); }, E_FAIL},
      {"source rectangle",
       [](VideoType& t) {
         // Width, height and pixel format stay the same, yet the type is refused, because the
         // format block is compared as raw bytes and not by what it means.
         VIDEOINFOHEADER h = t.Header();
         h.rcSource.right = 64;
         t.SetHeader(h);
       },
       E_FAIL},
      {"longer block", [](VideoType& t) { t = Rgb24Type(64, 48, sizeof(VIDEOINFOHEADER) + 4); }, E_FAIL},
      {"no block", [](VideoType& t) { t = Rgb24Type(64, 48, 0); }, E_FAIL},
      {"subtype", [](VideoType& t) { t.mt.subtype = MEDIASUBTYPE_RGB32; }, E_FAIL},
      {"format type", [](VideoType& t) { t.mt.formattype = FORMAT_None; }, E_FAIL},
  };
  HRESULT hr = S_OK;
  ProbePtr f = MakeProbe(&hr);
  const CMediaType in(Rgb24Type(64, 48).mt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoType t = Rgb24Type(64, 48);
    c.change(t);
    const CMediaType out(t.mt);
    EXPECT_EQ(f->CheckTransform(&in, &out), c.expected);
  }
  EXPECT_EQ(f->CheckTransform(&in, nullptr), E_POINTER);
}

// An output pin upstream of the filter, as far as a connection needs one.
class CUpstreamPin : public IPin {
 public:
  // Knows only IUnknown and IPin, so any other interface the filter may ask for is refused. The
  // out pointer is cleared before the check, so it is null on refusal.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPin)) return E_NOINTERFACE;
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  // Only counts and does not delete at zero: the pin is a member of the test fixture, which owns
  // it.
  ULONG Release() override { return --m_refs; }
  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return S_OK; }
  HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  // A connection needs two pins of opposite direction, so this one must report itself as an output
  // to be accepted by the filter's input pin.
  HRESULT QueryDirection(PIN_DIRECTION* dir) override {
    *dir = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return E_NOTIMPL; }
  HRESULT BeginFlush() override { return E_NOTIMPL; }
  HRESULT EndFlush() override { return E_NOTIMPL; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
  ULONG m_refs = 0;
};

// An allocator that reports given properties and grants requests as a rule says.
class CRecordingAllocator : public IMemAllocator {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMemAllocator)) return E_NOINTERFACE;
    *ppv = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  // The count may fall to zero without deleting anything, as the fixture owns the allocator. A
  // test reads it at the end to see that every reference was given back.
  ULONG Release() override { return --m_refs; }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    ++m_setCalls;
    // Recorded before the result is decided, so a test can inspect what was asked for even when
    // the call is set to fail.
    m_request = *request;
    // On failure the actual properties are left untouched, so a caller has to look at the result
    // before reading them.
    if (FAILED(m_setResult)) return m_setResult;
    *actual = m_grant ? m_grant(*request) : *request;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override {
    *props = m_props;
    // The properties are filled in even when the result is a failure, so a caller that ignored the
    // result would carry on with plausible numbers and be noticed.
    return m_getResult;
  }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

  ULONG m_refs = 0;
  ALLOCATOR_PROPERTIES m_props{};
  HRESULT m_getResult = S_OK;
  HRESULT m_setResult = S_OK;
  // Left empty, the allocator grants exactly what was requested.
  std::function<ALLOCATOR_PROPERTIES(const ALLOCATOR_PROPERTIES&)> m_grant;
  // Lets a test prove that a failure came before the downstream allocator was asked at all, which
  // the result alone would not show.
  int m_setCalls = 0;
  ALLOCATOR_PROPERTIES m_request{};
};

// A filter whose input pin is connected to a stand-in upstream pin (declared first, so
// it outlives the filter that holds it).
class ConnectedFilterTest : public FilterObjectTest {
 protected:
  void TearDown() override {
    // Must come before the base class's check: members are destroyed only after TearDown, so the
    // filter and its pins would still count as live objects.
    m_filter.reset();
    FilterObjectTest::TearDown();
  }
  // Its ASSERTs leave only this function, not the calling test. A caller that must not go on after
  // a failed connection has to check for that itself.
  void Connect(const VideoType& type, IMemAllocator* upstreamAllocator) {
    HRESULT hr = S_OK;
    m_filter = MakeProbe(&hr);
    ASSERT_EQ(hr, S_OK);
    m_type = type;
    // Enters through the call an upstream output pin would make, so the input pin runs its real
    // type check and keeps its own record of the connection.
    ASSERT_EQ(m_filter->Input()->ReceiveConnection(&m_upstream, m_type.get()), S_OK);
    // Without an allocator here, the input pin has to create one when it is first asked, a path
    // the out-of-memory test relies on.
    if (upstreamAllocator != nullptr) {
      ASSERT_EQ(m_filter->Input()->NotifyAllocator(upstreamAllocator, FALSE), S_OK);
    }
  }

  CUpstreamPin m_upstream;
  CRecordingAllocator m_upstreamAllocator;
  CRecordingAllocator m_downstreamAllocator;
  VideoType m_type;
  ProbePtr m_filter;
};

TEST_F(ConnectedFilterTest, GetMediaTypeOffersExactlyTheInputType) {
  HRESULT hr = S_OK;
  {
    ProbePtr unconnected = MakeProbe(&hr);
    // Even the positions -1 and 1 give E_UNEXPECTED, so the missing connection is noticed before
    // the position is looked at.
    for (int position : {-1, 0, 1}) {
      CMediaType mt;
      EXPECT_EQ(unconnected->GetMediaType(position, &mt), E_UNEXPECTED) << position;
    }
  }

  Connect(Rgb24Type(64, -48), nullptr);
  struct Case {
    int position;
    HRESULT expected;
  };
  // A negative position is an error, while one past the end gives VFW_S_NO_MORE_ITEMS, which is a
  // success code. Callers must compare with it explicitly, since a mere test for failure would
  // miss it.
  for (const Case& c : {Case{-1, E_INVALIDARG}, Case{-100, E_INVALIDARG}, Case{1, VFW_S_NO_MORE_ITEMS},
                        Case{7, VFW_S_NO_MORE_ITEMS}, Case{0, S_OK}}) {
    CMediaType mt;
    EXPECT_EQ(m_filter->GetMediaType(c.position, &mt), c.expected) << c.position;
    if (c.expected == S_OK) {
      EXPECT_TRUE(mt == m_type.mt);
      // Compared separately because the type's equality operator leaves out the sample size and
      // the fixed-size flag.
      EXPECT_EQ(mt.lSampleSize, m_type.mt.lSampleSize);
      EXPECT_EQ(mt.bFixedSizeSamples, m_type.mt.bFixedSizeSamples);
    } else {
      // A fresh CMediaType has a null major type and so is not valid; it would have become valid
      // if the filter had written to it.
      EXPECT_FALSE(mt.IsValid()) << "a refused position leaves the type alone";
    }
  }
  EXPECT_EQ(m_filter->GetMediaType(0, nullptr), E_POINTER);
}

TEST_F(ConnectedFilterTest, TypeWhoseFormatCopyGetsNoMemoryIsOfferedAndThenRefused) {
  Connect(Rgb24Type(64, 48), nullptr);
  CMediaType mt;
  // Armed after Connect, because the type copies made while connecting would otherwise use up the
  // failure.
  FailNextTaskAllocation(sizeof(VIDEOINFOHEADER));
  // The failed copy is not reported here. The caller gets S_OK together with a type whose format
  // block is empty.
  EXPECT_EQ(m_filter->GetMediaType(0, &mt), S_OK);
  EXPECT_TRUE(TaskAllocationFailed());
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  // The empty block differs in length from the connected type's header, so the comparison refuses
  // it. This is the step that keeps such a type from being agreed on.
  EXPECT_EQ(m_filter->CheckTransform(&m_filter->Input()->CurrentMediaType(), &mt), E_FAIL);
}

TEST_F(ConnectedFilterTest, DecideBufferSizeAsksWhatUpstreamHasAndChecksTheGrant) {
  using P = ALLOCATOR_PROPERTIES;
  // A row of 64 RGB24 pixels takes 192 bytes, already a multiple of four, so 48 rows make 9216
  // bytes.
  const LONG frame = FrameBytes(64, 48);
  struct Case {
    const char* name;
    P upstream;
    bool fixedSize;
    P downstreamRequest;  // what the framework hands in
    std::function<P(const P&)> grant;
    P expectedRequest;
    HRESULT expected;
  };
  auto same = [](const P& r) { return r; };
  // Count and size come from upstream, with a count below 1 raised to 1 and a missing size
  // replaced by that of a fixed-size type. Alignment and prefix come from downstream, so {9, 1,
  // 16, 8} becomes {2, frame, 16, 8}. A grant fails if count, size or alignment falls below the
  // request; a smaller prefix passes.
  const Case cases[] = {
      {"as upstream", {3, frame, 1, 0}, true, {0, 0, 1, 0}, same, {3, frame, 1, 0}, S_OK},
      {"no upstream buffers", {0, frame, 1, 0}, true, {0, 0, 1, 0}, same, {1, frame, 1, 0}, S_OK},
      {"negative upstream buffers", {-4, frame, 1, 0}, true, {0, 0, 1, 0}, same, {1, frame, 1, 0}, S_OK},
      {"no upstream size, fixed-size type", {2, 0, 1, 0}, true, {0, 0, 1, 0}, same, {2, frame, 1, 0}, S_OK},
      {"negative upstream size", {2, -9, 1, 0}, true, {0, 0, 1, 0}, same, {2, frame, 1, 0}, S_OK},
      {"no upstream size, variable-size type", {2, 0, 1, 0}, false, {0, 0, 1, 0}, same, {2, 0, 1, 0}, S_OK},
      {"downstream alignment and prefix kept", {2, frame, 1, 0}, true, {9, 1, 16, 8}, same, {2, frame, 16, 8}, S_OK},
      {"more granted", {2, frame, 1, 0}, true, {0, 0, 1, 0},
       [](const P& r) { return P{r.cBuffers + 1, r.cbBuffer + 64, r.cbAlign * 2, r.cbPrefix}; }, {2, frame, 1, 0}, S_OK},
      {"fewer buffers granted", {2, frame, 1, 0}, true, {0, 0, 1, 0},
       [](const P& r) { return P{r.cBuffers - 1, r.cbBuffer, r.cbAlign, r.cbPrefix}; }, {2, frame, 1, 0}, E_FAIL},
      {"smaller buffers granted", {2, frame, 1, 0}, true, {0, 0, 1, 0},
       [](const P& r) { return P{r.cBuffers, r.cbBuffer - 1, r.cbAlign, r.cbPrefix}; }, {2, frame, 1, 0}, E_FAIL},
      {"looser alignment granted", {2, frame, 1, 0}, true, {0, 0, 16, 0},
       [](const P& r) { return P{r.cBuffers, r.cbBuffer, 8, r.cbPrefix}; }, {2, frame, 16, 0}, E_FAIL},
      {"smaller prefix granted", {2, frame, 1, 0}, true, {0, 0, 1, 8},
       [](const P& r) { return P{r.cBuffers, r.cbBuffer, r.cbAlign, 0}; }, {2, frame, 1, 8}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets go of the previous row's connection first, so that no filter holds the upstream
    // allocator while its properties are changed.
    m_filter.reset();
    m_upstreamAllocator.m_props = c.upstream;
    VideoType type = Rgb24Type(64, 48);
    // Only the flag changes. With it cleared, a missing upstream size stays 0 in the request
    // instead of being filled in from the type.
    type.mt.bFixedSizeSamples = c.fixedSize;
    Connect(type, &m_upstreamAllocator);
    m_downstreamAllocator.m_grant = c.grant;
    // A copy, because the call takes a pointer it may write through and the table is constant.
    P request = c.downstreamRequest;
    EXPECT_EQ(m_filter->DecideBufferSize(&m_downstreamAllocator, &request), c.expected);
    // Checked for the refused grants too: the request must be right even when the answer to it is
    // not enough.
    EXPECT_EQ(m_downstreamAllocator.m_request, c.expectedRequest);
  }
}

TEST_F(ConnectedFilterTest, DecideBufferSizeReturnsEachFailureUnchanged) {
  using P = ALLOCATOR_PROPERTIES;
  HRESULT hr = S_OK;
  {
    ProbePtr unconnected = MakeProbe(&hr);
    P request{0, 0, 1, 0};
    EXPECT_EQ(unconnected->DecideBufferSize(&m_downstreamAllocator, &request), E_UNEXPECTED);
    // The missing connection is found before the downstream allocator is touched.
    EXPECT_EQ(m_downstreamAllocator.m_setCalls, 0);
  }

  // The input pin has to make its allocator and cannot.
  Connect(Rgb24Type(64, 48), nullptr);
  P request{0, 0, 1, 0};
  // With no allocator passed to Connect, the input pin must create its own now, and the size makes
  // exactly that allocation fail.
  FailNextNothrowAllocation(sizeof(CMemAllocator));
  EXPECT_EQ(m_filter->DecideBufferSize(&m_downstreamAllocator, &request), E_OUTOFMEMORY);
  EXPECT_TRUE(NothrowAllocationFailed());

  m_filter.reset();
  // Usable numbers on purpose: if the failure set on the next line were ignored, the call would go
  // on to the downstream allocator.
  m_upstreamAllocator.m_props = {2, 100, 1, 0};
  m_upstreamAllocator.m_getResult = E_UNEXPECTED;
  Connect(Rgb24Type(64, 48), &m_upstreamAllocator);
  EXPECT_EQ(m_filter->DecideBufferSize(&m_downstreamAllocator, &request), E_UNEXPECTED);
  // Still zero after three failed calls, so none of them got as far as making a request.
  EXPECT_EQ(m_downstreamAllocator.m_setCalls, 0);
  // Restored so that the next failure can come only from the downstream allocator.
  m_upstreamAllocator.m_getResult = S_OK;

  m_downstreamAllocator.m_setResult = VFW_E_ALREADY_COMMITTED;
  EXPECT_EQ(m_filter->DecideBufferSize(&m_downstreamAllocator, &request), VFW_E_ALREADY_COMMITTED);
  // The downstream allocator is still set to fail with another code, so E_POINTER here and on the
  // next line shows that the pointers are tested first.
  EXPECT_EQ(m_filter->DecideBufferSize(nullptr, &request), E_POINTER);
  EXPECT_EQ(m_filter->DecideBufferSize(&m_downstreamAllocator, nullptr), E_POINTER);
  // The input pin holds a reference of its own while the filter lives, so the count can be checked
  // against zero only once the filter is gone.
  m_filter.reset();
  EXPECT_EQ(m_upstreamAllocator.m_refs, 0u) << "the upstream allocator is released after reading it";
}

// The connection takes the header's compression field as it comes, and the frames
// are still composed as the uncompressed 24-bit rows the media type promises.
TEST_F(ConnectedFilterTest, FramesWhoseHeaderNamesACompressionAreComposed) {
  for (DWORD compression : {DWORD{3} /* bit fields */, DWORD{0x32424752} /* "RGB2" */}) {
    SCOPED_TRACE(compression);
    VideoType type = Rgb24Type(64, 48);
    VIDEOINFOHEADER vih = type.Header();
    vih.bmiHeader.biCompression = compression;
    type.SetHeader(vih);
    // The wrapper ends this test if an ASSERT inside Connect fails; otherwise the lines below
    // would use a filter that is not connected.
    ASSERT_NO_FATAL_FAILURE(Connect(type, nullptr));
    // The date is visible after a reset and would be drawn over the picture, spoiling the pixel
    // comparison.
    ASSERT_EQ(m_filter->SetDateVisible(0), S_OK);
    // This value turns the picture by half a turn: output pixel (0, 0) must equal input pixel (63,
    // 47). A plain copy of the input would therefore fail.
    ASSERT_EQ(m_filter->SetFrameOrientation(2), S_OK);

    Frame in = PatternFrame(64, 48, 2);
    // Filled with a constant so that pixels Transform leaves unwritten stand out in the
    // comparison.
    Frame out(64, 48, std::vector<BYTE>(in.bytes.size(), 0xAB));
    const LONG bytes = static_cast<LONG>(in.bytes.size());
    HRESULT ignored = S_OK;  // samples without an allocator, never released to zero
    // The sample wraps the frame's own memory without copying it. The frames are declared first,
    // so they outlive the samples that point into them.
    CMediaSample inSample("in", nullptr, &ignored, in.bytes.data(), bytes);
    CMediaSample outSample("out", nullptr, &ignored, out.bytes.data(), bytes);
    // Called directly, with no streaming or allocator involved, so the result depends only on the
    // connected type, the settings and the two buffers.
    ASSERT_EQ(m_filter->Transform(&inSample, &outSample), S_OK);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(memcmp(out.At(x, y), in.At(63 - x, 47 - y), 3), 0) << "(" << x << ", " << y << ")";
  }
}

}  // namespace
