/*
 * Keeps the live overlay settings behind one lock and gives each composed frame a consistent copy.
 * A setter called outside an update changes the live record at once; between BeginUpdate and
 * EndUpdate on the same thread it is only checked against a scratch record and kept as a call.
 * EndUpdate queues the kept calls for a frame, and Snapshot replays those that are due before it
 * copies the record out, so an update lands whole or not at all.
 */
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "settings/overlay_settings.h"

namespace {

// A call kept for later holds its own copy of every string argument.
std::string Keep(const char* s) { return s; }
// Other arguments are kept by value. For a const char* the overload above wins, as a plain
// function beats an equally good template.
template <class T>
T Keep(T v) {
  return v;
}
// Turns a kept string back into the pointer a setter takes; it points into the kept tuple, so it
// holds for the length of the call.
const char* Pass(const std::string& s) { return s.c_str(); }
template <class T>
T Pass(T v) {
  return v;
}

template <auto Method, class... A>
std::function<void(OverlaySettings&)> KeepCall(A... a) {
  return [kept = std::make_tuple(Keep(a)...)](OverlaySettings& s) {
    // It was checked when it was made, and no setter's check depends on the record.
    std::apply([&s](const auto&... k) { static_cast<void>((s.*Method)(Pass(k)...)); }, kept);
  };
}

}  // namespace

COverlaySettingsStore::COverlaySettingsStore() : m_history(QV_UPDATE_HISTORY) {
  memset(&m_live, 0, sizeof m_live);
  ResetSettings(m_live);
  m_scratch = std::make_unique<OverlaySettings>();
}

COverlaySettingsStore::~COverlaySettingsStore() = default;

void COverlaySettingsStore::CopyLive(OverlaySettings& out) const {
  qv::MutexLock lock(&m_lock);
  CopySettingFields(m_live, out);
}

void COverlaySettingsStore::Snapshot(OverlaySettings& frame, const LONGLONG* mediaIndex) {
  std::vector<std::vector<Call>> spent;  // freed after the lock is given back
  qv::MutexLock lock(&m_lock);
  const LONGLONG index = mediaIndex ? *mediaIndex : m_nextIndex;
  m_nextIndex = index + 1;
  m_lastIndex = index;
  m_composed = true;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    // An update stated for frame 12 waits at index 11 and lands at 12, or at the next composed
    // index after it if 12 was skipped.
    if (it->frame != QV_UPDATE_NEXT_FRAME && it->frame > index) {
      ++it;
      continue;
    }
    for (const Call& call : it->calls) call(m_live);
    m_lastLanded = {it->id, index};
    m_history[it->id % QV_UPDATE_HISTORY] = m_lastLanded;
    spent.push_back(std::move(it->calls));
    it = m_pending.erase(it);
  }
  CopySettingFields(m_live, frame);
}

template <class Set, class Make>
HRESULT COverlaySettingsStore::Store(Set set, Make make) {
  qv::MutexLock lock(&m_lock);
  if (!m_open.empty()) {
    auto it = m_open.find(std::this_thread::get_id());
    if (it != m_open.end()) {
      OpenUpdate& update = it->second;
      // The scratch record only answers whether the values are valid; the first failure is
      // remembered and makes EndUpdate refuse the whole update.
      const HRESULT hr = update.calls.size() < QV_MAX_UPDATE_CALLS ? set(*m_scratch) : E_OUTOFMEMORY;
      if (FAILED(hr)) {
        if (update.refused == S_OK) update.refused = hr;
        return hr;
      }
      update.calls.push_back(make());
      return hr;
    }
  }
  return set(m_live);
}

// Each setter holds the lock only for the record's own check-and-store (or the check and
// the copy of its arguments, inside an update).
#define QV_LOCKED_SETTER(slot, name, params, args)                      \
  HRESULT COverlaySettingsStore::name params {                          \
    return Store([&](OverlaySettings& s) { return s.name args; },       \
                 [&] { return KeepCall<&OverlaySettings::name> args; }); \
  }
QV_OVERLAY_SETTERS(QV_LOCKED_SETTER)
QV_OVERLAY_SETTERS2(QV_LOCKED_SETTER)
#undef QV_LOCKED_SETTER

HRESULT COverlaySettingsStore::BeginUpdate() {
  qv::MutexLock lock(&m_lock);
  return m_open.try_emplace(std::this_thread::get_id()).second ? S_OK : E_UNEXPECTED;
}

HRESULT COverlaySettingsStore::EndUpdate(LONGLONG frame, ULONG* id) {
  OpenUpdate closed;  // dropped after the lock is given back, when it does not land
  qv::MutexLock lock(&m_lock);
  auto it = m_open.find(std::this_thread::get_id());
  if (it == m_open.end()) return E_UNEXPECTED;
  // The update is closed before the frame is checked, so a refused one is dropped and the thread
  // can begin again.
  closed = std::move(it->second);
  m_open.erase(it);
  if (frame < QV_UPDATE_NEXT_FRAME) return E_INVALIDARG;
  if (closed.refused != S_OK) return QV_E_UPDATE_REFUSED;
  // After frame 11 is composed, 11 is too late and 12 is still accepted.
  if (frame != QV_UPDATE_NEXT_FRAME && m_composed && frame <= m_lastIndex) return QV_E_FRAME_PASSED;
  if (m_pending.size() >= QV_MAX_PENDING_UPDATES) return E_OUTOFMEMORY;
  if (++m_lastId == 0) m_lastId = 1;
  m_pending.push_back({m_lastId, frame, std::move(closed.calls)});
  if (id) *id = m_lastId;
  return S_OK;
}

HRESULT COverlaySettingsStore::GetLastUpdate(ULONG* id, LONGLONG* frame) {
  if (id == nullptr || frame == nullptr) return E_POINTER;
  qv::MutexLock lock(&m_lock);
  *id = m_lastLanded.id;
  *frame = m_lastLanded.frame;
  return m_lastLanded.id != 0 ? S_OK : S_FALSE;
}

HRESULT COverlaySettingsStore::GetUpdateFrame(ULONG id, LONGLONG* frame) {
  if (frame == nullptr) return E_POINTER;
  *frame = -1;
  qv::MutexLock lock(&m_lock);
  if (id == 0 || id > m_lastId) return E_INVALIDARG;
  const Landed& landed = m_history[id % QV_UPDATE_HISTORY];
  // Ids that differ by a multiple of QV_UPDATE_HISTORY share a slot, so the stored id must match.
  if (landed.id == id) {
    *frame = landed.frame;
    return S_OK;
  }
  for (const PendingUpdate& p : m_pending)
    if (p.id == id) return S_FALSE;
  return E_INVALIDARG;
}
