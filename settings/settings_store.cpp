#include <cstring>

#include "settings/overlay_settings.h"

COverlaySettingsStore::COverlaySettingsStore() {
  memset(&m_live, 0, sizeof m_live);
  ResetSettings(m_live);
}

void COverlaySettingsStore::Snapshot(OverlaySettings& frame) const {
  qv::MutexLock lock(&m_lock);
  CopySettingFields(m_live, frame);
}

// Each setter holds the lock only for the record's own check-and-store.
#define QV_LOCKED_SETTER(slot, name, params, args) \
  HRESULT COverlaySettingsStore::name params {     \
    qv::MutexLock lock(&m_lock);                   \
    return m_live.name args;                       \
  }
QV_OVERLAY_SETTERS(QV_LOCKED_SETTER)
QV_OVERLAY_SETTERS2(QV_LOCKED_SETTER)
#undef QV_LOCKED_SETTER
