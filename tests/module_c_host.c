/* A host written in C: loads Quorvane.ax, creates the filter through its class
 * factory and calls every setter of IOverlaySettings and IOverlaySettings2 by its
 * position in the table. */
#include <dlfcn.h>
#include <stdio.h>

#include "quorvane/overlay.h"

int QvFilterCHostRun(const char* modulePath, char* message, size_t size);

/* Uses message and size of the enclosing function and returns from it on a mismatch, giving the
   line of the use. Keeping the result in hr_ makes the call run once, and the do/while makes the
   macro a single statement. */
#define CHECK(call, expected)                                                              \
  do {                                                                                     \
    HRESULT hr_ = (call);                                                                  \
    if (hr_ != (expected)) {                                                               \
      snprintf(message, size, "%s gave 0x%08X, not 0x%08X", #call, (unsigned)hr_,          \
               (unsigned)(expected));                                                      \
      return __LINE__;                                                                     \
    }                                                                                      \
  } while (0)

/* Returns 0 when every step gave the expected result, else the source line of the first that did
   not, with the reason in message. The buffer needs at least one byte, since it is cleared before
   size is looked at. */
int QvFilterCHostRun(const char* modulePath, char* message, size_t size) {
  message[0] = 0;
  /* RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
     keeps the module's names out of the global scope, so the entry points come through dlsym. */
  void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    snprintf(message, size, "cannot load %s: %s", modulePath, dlerror());
    return __LINE__;
  }
  PFN_DllGetClassObject getClassObject = (PFN_DllGetClassObject)dlsym(module, "DllGetClassObject");
  PFN_DllCanUnloadNow canUnloadNow = (PFN_DllCanUnloadNow)dlsym(module, "DllCanUnloadNow");
  if (getClassObject == NULL || canUnloadNow == NULL) {
    snprintf(message, size, "entry points missing");
    return __LINE__;
  }

  IClassFactory* factory = NULL;
  CHECK(getClassObject(&CLSID_QuorvaneFilter, &IID_IClassFactory, (void**)&factory), S_OK);
  IOverlaySettings* s = NULL;
  CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &IID_IOverlaySettings, (void**)&s), S_OK);
  /* The object in s carries its own reference, so the factory can go now; one still held could
     keep canUnloadNow from giving S_OK at the end. */
  factory->lpVtbl->Release(factory);
  const IOverlaySettingsVtbl* v = s->lpVtbl;

  /* Every setter, in table order, with arguments it stores. */
  CHECK(v->SetTextPosition(s, 0, 10, 20), S_OK);
  CHECK(v->SetTextVisible(s, 1, 1), S_OK);
  CHECK(v->SetText(s, 2, "from C"), S_OK);
  CHECK(v->SetTextFont(s, 3, "Arial", 24), S_OK);
  CHECK(v->SetTextOption(s, 1), S_OK);
  CHECK(v->SetTextColor(s, 4, 1, 2, 3), S_OK);
  CHECK(v->SetTextFillColor(s, 5, 4, 5, 6), S_OK);
  CHECK(v->SetTextOutlineColor(s, 6, 7, 8, 9), S_OK);
  /* S_OK is expected for storing the path, whether or not a file is there; the same goes for
     SetImageFile below. */
  CHECK(v->SetTextTextureFile(s, 7, "/no/texture.png"), S_OK);
  CHECK(v->SetTextHatch(s, 8, 3, 1, 2, 3, 4, 5, 6), S_OK);
  CHECK(v->SetTextEffect(s, 9, 2), S_OK);
  CHECK(v->SetTextFontStyle(s, 10, 1), S_OK);
  CHECK(v->SetImagePosition(s, 11, 5, 6), S_OK);
  CHECK(v->SetImageVisible(s, 12, 0), S_OK);
  CHECK(v->SetImageFile(s, 13, "/no/image.png"), S_OK);
  CHECK(v->SetImageTransparency(s, 14, 0, 255, 0, 128), S_OK);
  CHECK(v->SetImageOption(s, 15, 1), S_OK);
  CHECK(v->SetImageStretch(s, 16, 1), S_OK);
  CHECK(v->SetTextAlpha(s, 17, 200), S_OK);
  CHECK(v->SetFrameAdjustA(s, -1), S_OK);
  CHECK(v->SetFrameAdjustB(s, 0), S_OK);
  CHECK(v->SetFrameNegative(s, 0), S_OK);
  CHECK(v->SetFrameAdjustTripleA(s, -1, -1, -1), S_OK);
  CHECK(v->SetFrameAdjustC(s, -1), S_OK);
  CHECK(v->SetFrameAdjustTripleB(s, -1, -1, -1), S_OK);
  CHECK(v->SetDateVisible(s, 1), S_OK);
  CHECK(v->SetDateFontStyle(s, 0), S_OK);
  CHECK(v->SetDateFont(s, "Times New Roman", 12), S_OK);
  CHECK(v->SetDateColor(s, 255, 255, 255), S_OK);
  CHECK(v->SetDatePosition(s, 0, 100), S_OK);
  CHECK(v->SetDateFormat(s, 3), S_OK);
  CHECK(v->SetFrameOrientation(s, 0), S_OK);

  /* Each item index arrives first, each string where its method reads it. */
  CHECK(v->SetTextPosition(s, 60, 0, 0), E_INVALIDARG);
  CHECK(v->SetTextVisible(s, -1, 1), E_INVALIDARG);
  /* Index 0 was accepted above, so the null string is what brings E_POINTER. */
  CHECK(v->SetText(s, 0, NULL), E_POINTER);
  CHECK(v->SetTextFont(s, 60, "Arial", 24), E_INVALIDARG);
  CHECK(v->SetTextFont(s, 0, NULL, 24), E_POINTER);
  CHECK(v->SetTextColor(s, 60, 1, 2, 3), E_INVALIDARG);
  CHECK(v->SetTextFillColor(s, 60, 1, 2, 3), E_INVALIDARG);
  CHECK(v->SetTextOutlineColor(s, 60, 1, 2, 3), E_INVALIDARG);
  CHECK(v->SetTextTextureFile(s, 0, NULL), E_POINTER);
  /* From here to SetTextAlpha, the calls with index 60 repeat values accepted above, so the index
     is what gets refused. */
  CHECK(v->SetTextHatch(s, 60, 3, 1, 2, 3, 4, 5, 6), E_INVALIDARG);
  CHECK(v->SetTextEffect(s, 60, 2), E_INVALIDARG);
  CHECK(v->SetTextFontStyle(s, 60, 1), E_INVALIDARG);
  CHECK(v->SetImagePosition(s, 60, 5, 6), E_INVALIDARG);
  CHECK(v->SetImageVisible(s, 60, 0), E_INVALIDARG);
  CHECK(v->SetImageFile(s, 0, NULL), E_POINTER);
  CHECK(v->SetImageTransparency(s, 60, 0, 255, 0, 128), E_INVALIDARG);
  CHECK(v->SetImageOption(s, 60, 1), E_INVALIDARG);
  CHECK(v->SetImageStretch(s, 60, 1), E_INVALIDARG);
  CHECK(v->SetTextAlpha(s, 60, 200), E_INVALIDARG);
  CHECK(v->SetDateFont(s, NULL, 12), E_POINTER);

  /* The second interface, asked of the first: its setters by position too. */
  IOverlaySettings2* s2 = NULL;
  /* The query adds a reference that the Release of s2 below gives back; kept, it would stop the
     final count from reaching zero. */
  CHECK(v->QueryInterface(s, &IID_IOverlaySettings2, (void**)&s2), S_OK);
  const IOverlaySettings2Vtbl* v2 = s2->lpVtbl;
  CHECK(v2->SetImageKeyTolerance(s2, 3, 100, 50), S_OK);
  CHECK(v2->SetImageKeyTolerance(s2, 3, 1001, 0), E_INVALIDARG);
  CHECK(v2->SetImageKeyTolerance(s2, 60, 0, 0), E_INVALIDARG);
  CHECK(v2->SetImageOwnAlpha(s2, 3, 1), S_OK);
  CHECK(v2->SetImageOwnAlpha(s2, -1, 1), E_INVALIDARG);
  CHECK(v2->SetImageKeepLastGood(s2, 3, 1), S_OK);
  CHECK(v2->SetImageKeepLastGood(s2, 60, 1), E_INVALIDARG);
  CHECK(v2->SetTextAnchor(s2, 3, QV_TEXT_ANCHOR_BOTTOM_RIGHT), S_OK);
  CHECK(v2->SetTextAnchor(s2, 3, 9), E_INVALIDARG);
  CHECK(v2->SetTextAlignment(s2, 3, QV_TEXT_ALIGN_CENTER), S_OK);
  CHECK(v2->SetTextAlignment(s2, 3, -1), E_INVALIDARG);
  CHECK(v2->SetTextBox(s2, 3, 0, 0, 0, 128, 8, 4), S_OK);
  /* Differs from the accepted call in one argument, -1 in place of 8, so that argument is the
     cause; the shadow pair below does the same with -3 in place of 3. */
  CHECK(v2->SetTextBox(s2, 3, 0, 0, 0, 128, -1, 4), E_INVALIDARG);
  CHECK(v2->SetTextShadow(s2, 3, 2, 2, 0, 0, 0, 200, 3), S_OK);
  CHECK(v2->SetTextShadow(s2, 3, 2, 2, 0, 0, 0, 200, -3), E_INVALIDARG);
  /* The query, by its position too: before any connection there is no frame to lay out on. */
  int width = -7, height = -7;
  CHECK(v2->GetTextExtent(s2, 3, &width, &height), (HRESULT)0x80040209L);
  CHECK(v2->GetTextExtent(s2, 3, NULL, &height), E_POINTER);
  CHECK(v2->GetTextExtent(s2, 60, &width, &height), E_INVALIDARG);
  /* Both start at -7, which no measured extent would be, so a write by any of the three refused
     calls shows here. */
  if (width != -7 || height != -7) {
    snprintf(message, size, "a refused GetTextExtent wrote %d x %d", width, height);
    return __LINE__;
  }
  CHECK(v2->SetDateLayout(s2, QV_DATE_LAYOUT_TIMECODE), S_OK);
  CHECK(v2->SetDateLayout(s2, QV_MAX_DATE_LAYOUT + 1), E_INVALIDARG);
  CHECK(v2->SetDateLayoutText(s2, "%H:%M:%S.%f"), S_OK);
  CHECK(v2->SetDateLayoutText(s2, NULL), E_POINTER);
  /* 30000 over 1001 is about 29.97 frames per second, a rate with no short decimal form, hence the
     fraction. The next call has numerator 0 and is refused. */
  CHECK(v2->SetTimecodeRate(s2, 30000, 1001), S_OK);
  CHECK(v2->SetTimecodeRate(s2, 0, 1), E_INVALIDARG);
  CHECK(v2->SetTextFile(s2, 3, "now.txt"), S_OK);
  CHECK(v2->SetTextFile(s2, 60, "now.txt"), E_INVALIDARG);
  v2->Release(s2);

  /* The interface leads to the filter, and its last reference ends it. */
  IUnknown* unknown = NULL;
  CHECK(v->QueryInterface(s, &IID_IUnknown, (void**)&unknown), S_OK);
  unknown->lpVtbl->Release(unknown);
  /* Release returns the references left. CreateInstance gave one, and those from the two queries
     were already returned, so this must reach zero; s and v are not to be used afterwards. */
  if (v->Release(s) != 0) {
    snprintf(message, size, "references left on the filter");
    return __LINE__;
  }
  /* Asked only after the factory and the filter are released, since a live object would keep the
     module in use. */
  CHECK(canUnloadNow(), S_OK);
  /* Comes last because canUnloadNow points into the module. */
  dlclose(module);
  return 0;
}
