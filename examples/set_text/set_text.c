/* A host in C: creates the Quorvane filter by its class identifier through the registry
 * (run `quorvane register` once first), sets a text item and the date stamp through the
 * C view of IOverlaySettings, and checks that the filter refuses what it must.
 *
 *   cc set_text.c $(pkg-config --cflags --libs quorvane) -o set_text && ./set_text
 */
#include <stdio.h>
#include <string.h>

#include "quorvane/overlay.h"
#include "win32/objbase.h"

static int g_failures = 0;

static void Expect(const char* call, HRESULT got, HRESULT want) {
  printf("%-52s 0x%08X%s\n", call, (unsigned)got, got == want ? "" : "  <- unexpected");
  if (got != want) ++g_failures;
}
#define EXPECT(call, want) Expect(#call, (call), (want))

int main(void) {
  IOverlaySettings* s = NULL;
  HRESULT hr = CoCreateInstance(&CLSID_QuorvaneFilter, NULL, CLSCTX_INPROC_SERVER, &IID_IOverlaySettings,
                                (void**)&s);
  if (FAILED(hr)) {
    fprintf(stderr, "set_text: cannot create the filter (0x%08X): %s\n(register it with 'quorvane register')\n",
            (unsigned)hr, QvGetComLoadError());
    return 1;
  }
  const IOverlaySettingsVtbl* v = s->lpVtbl;

  /* A text in slot 0, top left, and the stamp with date and time under it. */
  EXPECT(v->SetText(s, 0, "Hello from C"), S_OK);
  EXPECT(v->SetTextPosition(s, 0, 20, 20), S_OK);
  EXPECT(v->SetTextColor(s, 0, 255, 255, 0), S_OK);
  EXPECT(v->SetTextVisible(s, 0, 1), S_OK);
  EXPECT(v->SetDateFormat(s, 7), S_OK);
  EXPECT(v->SetDatePosition(s, 20, 60), S_OK);
  EXPECT(v->SetDateColor(s, 255, 255, 255), S_OK);
  EXPECT(v->SetDateVisible(s, 1), S_OK);

  /* Refused, and nothing stored: an index outside 0..59, a null string, a text longer
   * than its field, a font name longer than the stamp's. */
  char tooLong[QV_MAX_TEXT_LENGTH + 2];
  memset(tooLong, 'x', sizeof tooLong - 1);
  tooLong[sizeof tooLong - 1] = '\0';
  EXPECT(v->SetText(s, QV_MAX_OVERLAY_ITEMS, "out of range"), E_INVALIDARG);
  EXPECT(v->SetTextPosition(s, -1, 0, 0), E_INVALIDARG);
  EXPECT(v->SetText(s, 0, NULL), E_POINTER);
  EXPECT(v->SetText(s, 0, tooLong), E_INVALIDARG);
  tooLong[QV_MAX_DATE_FONT_NAME_LENGTH + 1] = '\0';
  EXPECT(v->SetDateFont(s, tooLong, 12), E_INVALIDARG);

  v->Release(s);
  CoFreeUnusedLibraries();
  printf(g_failures ? "set_text: %d unexpected results\n" : "set_text: all as expected\n", g_failures);
  return g_failures ? 1 : 0;
}
