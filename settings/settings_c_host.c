/* A host written in C: it reaches the control interface only through the C view
 * of the method table, by position, as a C program linking the module would. */
#include "quorvane/overlay.h"

/* Every slot once, in table order, with arguments that tell each parameter
 * apart. results[k] receives what slot k answered (QueryInterface, AddRef and
 * Release first); *queried the pointer QueryInterface handed back. */
void CallEverySlotFromC(IOverlaySettings* p, long long results[35], void** queried) {
  const IOverlaySettingsVtbl* v = p->lpVtbl;
  int k = 0;
  results[k++] = v->QueryInterface(p, &IID_IOverlaySettings, queried);
  results[k++] = (long long)v->AddRef(p);
  results[k++] = (long long)v->Release(p);
  results[k++] = v->SetTextPosition(p, 1, -1000000, 2000000);
  results[k++] = v->SetTextVisible(p, 2, 255);
  results[k++] = v->SetText(p, 3, "text from C");
  results[k++] = v->SetTextFont(p, 4, "DejaVu Sans", 44);
  results[k++] = v->SetTextOption(p, -5);
  results[k++] = v->SetTextColor(p, 6, 61, 62, 63);
  results[k++] = v->SetTextFillColor(p, 7, 71, 72, 73);
  results[k++] = v->SetTextOutlineColor(p, 8, 81, 82, 83);
  results[k++] = v->SetTextTextureFile(p, 9, "tile.png");
  results[k++] = v->SetTextHatch(p, 10, 52, 101, 102, 103, 104, 105, 106);
  results[k++] = v->SetTextEffect(p, 11, 4);
  results[k++] = v->SetTextFontStyle(p, 12, 15);
  results[k++] = v->SetImagePosition(p, 13, -131, 132);
  results[k++] = v->SetImageVisible(p, 14, 1);
  results[k++] = v->SetImageFile(p, 15, "logo.bmp");
  results[k++] = v->SetImageTransparency(p, 16, 161, 162, 163, 164);
  results[k++] = v->SetImageOption(p, 17, 170);
  results[k++] = v->SetImageStretch(p, 18, 180);
  results[k++] = v->SetTextAlpha(p, 19, 300);
  results[k++] = v->SetFrameAdjustA(p, 20);
  results[k++] = v->SetFrameAdjustB(p, -21);
  results[k++] = v->SetFrameNegative(p, 22);
  results[k++] = v->SetFrameAdjustTripleA(p, 231, 232, 233);
  results[k++] = v->SetFrameAdjustC(p, 24);
  results[k++] = v->SetFrameAdjustTripleB(p, 251, 252, -253);
  results[k++] = v->SetDateVisible(p, 26);
  results[k++] = v->SetDateFontStyle(p, 27);
  results[k++] = v->SetDateFont(p, "Times New Roman", 28);
  results[k++] = v->SetDateColor(p, 29, 129, 229);
  results[k++] = v->SetDatePosition(p, -301, 302);
  results[k++] = v->SetDateFormat(p, 31);
  results[k++] = v->SetFrameOrientation(p, 32);
}
