// Settings records for the drawing tests: a record in its reset state, as a new
// filter holds it, with the m_imageBitmap slots released when it goes.
#pragma once

#include <memory>

#include "draw/overlay_draw.h"
#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"

namespace qv_test {

struct SettingsDeleter {
  void operator()(OverlaySettings* s) const {
    for (GpBitmap*& slot : s->m_imageBitmap) {
      if (slot != nullptr) {
        GdipDisposeImage(slot);
        slot = nullptr;
      }
    }
    ReleaseImageItemState(*s);
    delete s;
  }
};
using Settings = std::unique_ptr<OverlaySettings, SettingsDeleter>;

inline Settings ResetRecord() {
  Settings s(new OverlaySettings{});
  ResetSettings(*s);
  // A new filter's stamp is visible; the item tests look at their items alone.
  s->SetDateVisible(0);
  return s;
}

// A copy of the setting fields of `from`, with empty working slots.
inline Settings CopyRecord(const OverlaySettings& from) {
  Settings s(new OverlaySettings{});
  CopySettingFields(from, *s);
  return s;
}

}  // namespace qv_test
