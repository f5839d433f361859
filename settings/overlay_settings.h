// The overlay settings record: everything the host has asked the filter to draw.
//
// One live record per filter, written only by the setters of IOverlaySettings and
// IOverlaySettings2 (under the settings lock of COverlaySettingsStore), and one frame record per streaming thread, filled
// by a snapshot at the start of each frame. Per-item settings are side-by-side
// arrays indexed by the item index; every colour component has its own array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quorvane/com.h"
#include "quorvane/overlay.h"
#include "win32/thread_safety.h"

// The drawing services' image handle (gdiplus/gdiplus_flat.h), by name only: the
// record just holds the pointers.
struct GpImage;
typedef GpImage GpBitmap;

// The interface's limits, as the record holds them.
inline constexpr int kMaxOverlayItems = QV_MAX_OVERLAY_ITEMS;

// Buffer sizes in bytes, terminator included.
inline constexpr size_t kTextStringBytes = QV_MAX_TEXT_LENGTH + 1;
inline constexpr size_t kTextFontNameBytes = QV_MAX_TEXT_FONT_NAME_LENGTH + 1;
inline constexpr size_t kFilePathBytes = QV_MAX_PATH_LENGTH + 1;
inline constexpr size_t kDateFontNameBytes = QV_MAX_DATE_FONT_NAME_LENGTH + 1;
inline constexpr size_t kDateLayoutTextBytes = QV_MAX_DATE_LAYOUT_LENGTH + 1;

// Both classes below declare the setters from IOverlaySettings' own list, so their
// parameters always match the interface's.
#define QV_SETTINGS_SETTER(slot, name, params, args) HRESULT name params;

struct OverlaySettings {
  int32_t m_frameAdjustA;
  int32_t m_frameAdjustB;
  uint8_t m_frameNegative;
  int32_t m_frameAdjustTripleA[3];
  int32_t m_frameAdjustC;
  int32_t m_frameOrientation;
  int32_t m_frameAdjustTripleB[3];
  int32_t m_imageStretch[kMaxOverlayItems];
  // Working slots of the image drawing, owned by the thread that draws with this
  // record; never copied by a snapshot.
  GpBitmap* m_imageBitmap[kMaxOverlayItems];
  int32_t m_textOption;
  int32_t m_textHatchStyle[kMaxOverlayItems];
  uint8_t m_textHatchForeR[kMaxOverlayItems];
  uint8_t m_textHatchForeG[kMaxOverlayItems];
  uint8_t m_textHatchForeB[kMaxOverlayItems];
  uint8_t m_textHatchBackR[kMaxOverlayItems];
  uint8_t m_textHatchBackG[kMaxOverlayItems];
  uint8_t m_textHatchBackB[kMaxOverlayItems];
  char m_textTextureFile[kMaxOverlayItems][kFilePathBytes];
  int32_t m_textEffect[kMaxOverlayItems];
  int32_t m_textFontStyle[kMaxOverlayItems];
  int32_t m_dateFontStyle;
  int32_t m_textX[kMaxOverlayItems];
  int32_t m_textY[kMaxOverlayItems];
  int32_t m_dateX;
  int32_t m_dateY;
  int32_t m_imageX[kMaxOverlayItems];
  int32_t m_imageY[kMaxOverlayItems];
  int32_t m_dateFontSize;
  int32_t m_dateFormat;
  uint8_t m_dateColorR;
  uint8_t m_dateColorG;
  uint8_t m_dateColorB;
  uint8_t m_textFillR[kMaxOverlayItems];
  uint8_t m_textFillG[kMaxOverlayItems];
  uint8_t m_textFillB[kMaxOverlayItems];
  uint8_t m_textOutlineR[kMaxOverlayItems];
  uint8_t m_textOutlineG[kMaxOverlayItems];
  uint8_t m_textOutlineB[kMaxOverlayItems];
  int32_t m_textAlpha[kMaxOverlayItems];
  char m_textFontName[kMaxOverlayItems][kTextFontNameBytes];
  char m_imageFile[kMaxOverlayItems][kFilePathBytes];
  int32_t m_textFontSize[kMaxOverlayItems];
  char m_dateFontName[kDateFontNameBytes];
  uint8_t m_imageVisible[kMaxOverlayItems];
  uint8_t m_dateVisible;
  uint8_t m_textColorR[kMaxOverlayItems];
  uint8_t m_textColorG[kMaxOverlayItems];
  uint8_t m_textColorB[kMaxOverlayItems];
  uint8_t m_imageKeyR[kMaxOverlayItems];
  uint8_t m_imageKeyG[kMaxOverlayItems];
  uint8_t m_imageKeyB[kMaxOverlayItems];
  uint8_t m_imageOption[kMaxOverlayItems];
  uint8_t m_imageAlpha[kMaxOverlayItems];
  uint8_t m_textVisible[kMaxOverlayItems];
  char m_textString[kMaxOverlayItems][kTextStringBytes];

  // IOverlaySettings2's part, after everything the 32 setters of IOverlaySettings
  // write; at their reset values every frame is the one the part above alone gives.
  int32_t m_imageKeySimilarity[kMaxOverlayItems];
  int32_t m_imageKeyBlend[kMaxOverlayItems];
  uint8_t m_imageOwnAlpha[kMaxOverlayItems];
  uint8_t m_imageKeepLastGood[kMaxOverlayItems];
  int32_t m_textAnchor[kMaxOverlayItems];
  int32_t m_textAlignment[kMaxOverlayItems];
  uint8_t m_textBoxR[kMaxOverlayItems];
  uint8_t m_textBoxG[kMaxOverlayItems];
  uint8_t m_textBoxB[kMaxOverlayItems];
  uint8_t m_textBoxOpacity[kMaxOverlayItems];
  int32_t m_textBoxPadding[kMaxOverlayItems];
  int32_t m_textBoxRadius[kMaxOverlayItems];
  int32_t m_textShadowDx[kMaxOverlayItems];
  int32_t m_textShadowDy[kMaxOverlayItems];
  uint8_t m_textShadowR[kMaxOverlayItems];
  uint8_t m_textShadowG[kMaxOverlayItems];
  uint8_t m_textShadowB[kMaxOverlayItems];
  uint8_t m_textShadowOpacity[kMaxOverlayItems];
  int32_t m_textShadowBlur[kMaxOverlayItems];
  int32_t m_dateLayout;
  char m_dateLayoutText[kDateLayoutTextBytes];
  int32_t m_timecodeRateNum;  // 0 and 0: the input connection's rate
  int32_t m_timecodeRateDen;
  char m_textFile[kMaxOverlayItems][kFilePathBytes];

  // The record's own setters: each checks everything first and writes only when
  // the whole call is valid. An index outside 0..kMaxOverlayItems-1 or a string
  // that does not fit its buffer gives E_INVALIDARG, a null string E_POINTER;
  // every valid call stores its values as given and returns S_OK. No locking here.
  QV_OVERLAY_SETTERS(QV_SETTINGS_SETTER)
  // IOverlaySettings2's: the same rules, and E_INVALIDARG for a value outside its range.
  QV_OVERLAY_SETTERS2(QV_SETTINGS_SETTER)
};

// Every string buffer holds the longest string its setter takes, as the interface states
// it, and the terminator; every item array has a slot for each item index.
static_assert(sizeof OverlaySettings::m_textString[0] == QV_MAX_TEXT_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_textFontName[0] == QV_MAX_TEXT_FONT_NAME_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_textTextureFile[0] == QV_MAX_PATH_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_imageFile[0] == QV_MAX_PATH_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_dateFontName == QV_MAX_DATE_FONT_NAME_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_dateLayoutText == QV_MAX_DATE_LAYOUT_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_textFile[0] == QV_MAX_PATH_LENGTH + 1);
static_assert(sizeof OverlaySettings::m_textString / sizeof OverlaySettings::m_textString[0] == QV_MAX_OVERLAY_ITEMS);

// Sets the reset values; the fields it leaves alone keep what they hold (a store
// starts them as empty strings and zeros). Empties the m_imageBitmap slots without
// disposing of anything: call it only on a record whose slots own nothing.
void ResetSettings(OverlaySettings& s);

// Copies every setting field of `from` into `to`, leaving `to`'s m_imageBitmap slots.
void CopySettingFields(const OverlaySettings& from, OverlaySettings& to);

// The filter's live settings and the one lock that guards them. The filter's
// IOverlaySettings and IOverlaySettings2 methods forward here from the host's threads; the streaming
// thread takes a Snapshot at the start of each frame. Nothing but the copy of
// the values runs under the lock, so a setter never waits for a frame to be drawn.
//
// An update (BeginUpdate .. EndUpdate) belongs to the thread that opened it: its calls
// are checked on a scratch record and kept as a list, and the list is replayed onto the
// live record by the Snapshot of the frame it lands on, under the same lock as the copy,
// so no frame ever sees part of it. Replaying (not copying a whole record) keeps the
// other threads' changes made in between.
class COverlaySettingsStore {
 public:
  // Every field zero or empty, then the reset values.
  COverlaySettingsStore();
  ~COverlaySettingsStore();
  COverlaySettingsStore(const COverlaySettingsStore&) = delete;
  COverlaySettingsStore& operator=(const COverlaySettingsStore&) = delete;

  // Lands the updates due on this frame, then copies the setting fields into the
  // streaming thread's frame record, whose m_imageBitmap slots stay as they are.
  // `mediaIndex`: the frame's index when its sample says it (its media time), else null
  // for one past the previous frame's.
  void Snapshot(OverlaySettings& frame, const LONGLONG* mediaIndex = nullptr);
  // The live setting fields as they stand, for queries on the host's threads: no update
  // lands and no frame is counted (updates still waiting or open are not in them).
  void CopyLive(OverlaySettings& out) const;

  QV_OVERLAY_SETTERS(QV_SETTINGS_SETTER)
  QV_OVERLAY_SETTERS2(QV_SETTINGS_SETTER)
  QV_OVERLAY_UPDATES2(QV_SETTINGS_SETTER)

 private:
  using Call = std::function<void(OverlaySettings&)>;
  struct OpenUpdate {
    std::vector<Call> calls;
    HRESULT refused = S_OK;  // the first refusal among the calls
  };
  struct PendingUpdate {
    ULONG id;
    LONGLONG frame;  // QV_UPDATE_NEXT_FRAME or the first index it may land on
    std::vector<Call> calls;
  };
  struct Landed {
    ULONG id = 0;
    LONGLONG frame = -1;
  };

  // Runs a setter (`set` on a record): on the live record, or, inside this thread's
  // update, on the scratch record to check it, keeping make()'s copy of the call.
  template <class Set, class Make>
  HRESULT Store(Set set, Make make);

  mutable qv::Mutex m_lock;
  OverlaySettings m_live QV_GUARDED_BY(m_lock);
  std::unique_ptr<OverlaySettings> m_scratch QV_PT_GUARDED_BY(m_lock);  // written, never read
  std::unordered_map<std::thread::id, OpenUpdate> m_open QV_GUARDED_BY(m_lock);
  std::deque<PendingUpdate> m_pending QV_GUARDED_BY(m_lock);  // in id order
  ULONG m_lastId QV_GUARDED_BY(m_lock) = 0;
  Landed m_lastLanded QV_GUARDED_BY(m_lock);
  std::vector<Landed> m_history QV_GUARDED_BY(m_lock);  // landed updates by id % QV_UPDATE_HISTORY
  LONGLONG m_nextIndex QV_GUARDED_BY(m_lock) = 0;
  LONGLONG m_lastIndex QV_GUARDED_BY(m_lock) = -1;  // the last frame composed; -1 before the first
  bool m_composed QV_GUARDED_BY(m_lock) = false;
};
#undef QV_SETTINGS_SETTER
