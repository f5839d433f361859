// Host threads hammer the setters with values whose parts must agree while a
// reader takes snapshots: no snapshot may ever hold a torn string, pair or triple, and
// no update is ever split across two frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "settings/overlay_settings.h"

namespace {

// A string of n copies of one letter that is fixed by n, so both a mix of two
// writes and a cut shows.
std::string Letters(int n) { return std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26)); }

bool IsLetters(const char* s, int expectedLength = -1) {
  const int n = static_cast<int>(strlen(s));
  if (expectedLength >= 0 && n != expectedLength) return false;
  for (int i = 0; i < n; ++i) {
    if (s[i] != 'a' + n % 26) return false;
  }
  return true;
}

void Write(COverlaySettingsStore& store, int kind, int i, int v) {
  const BYTE b = static_cast<BYTE>(v);
  switch (kind) {
    case 0: store.SetText(i, Letters(v % 1024).c_str()); break;
    case 1: store.SetTextFont(i, Letters(v % 255).c_str(), v % 255); break;
    case 2: store.SetDateFont(Letters(v % 260).c_str(), v % 260); break;
    case 3: store.SetImageFile(i, Letters(v % 260).c_str()); break;
    case 4: store.SetTextTextureFile(i, Letters(v % 260).c_str()); break;
    case 5: store.SetTextColor(i, b, b, b); break;
    case 6: store.SetTextFillColor(i, b, b, b); break;
    case 7: store.SetTextOutlineColor(i, b, b, b); break;
    case 8: store.SetTextHatch(i, v, b, b, b, b, b, b); break;
    case 9: store.SetImageTransparency(i, b, b, b, b); break;
    case 10: store.SetTextPosition(i, v, v); break;
    case 11: store.SetImagePosition(i, v, v); break;
    case 12: store.SetFrameAdjustTripleA(v, v, v); break;
    case 13: store.SetFrameAdjustTripleB(v, v, v); break;
    case 14: store.SetDateColor(b, b, b); break;
    case 15: store.SetDatePosition(v, v); break;
  }
}
constexpr int kKinds = 16;

// Names what is torn in `s`, or returns an empty string.
std::string Torn(const OverlaySettings& s) {
  auto same3 = [](auto a, auto b, auto c) { return a == b && b == c; };
  if (!IsLetters(s.m_dateFontName, s.m_dateFontSize)) return "date font";
  if (!same3(s.m_dateColorR, s.m_dateColorG, s.m_dateColorB)) return "date colour";
  if (s.m_dateX != s.m_dateY) return "date position";
  if (!same3(s.m_frameAdjustTripleA[0], s.m_frameAdjustTripleA[1], s.m_frameAdjustTripleA[2])) return "triple A";
  if (!same3(s.m_frameAdjustTripleB[0], s.m_frameAdjustTripleB[1], s.m_frameAdjustTripleB[2])) return "triple B";
  for (int i = 0; i < kMaxOverlayItems; ++i) {
    const std::string at = " of item " + std::to_string(i);
    if (!IsLetters(s.m_textString[i])) return "text" + at;
    if (!IsLetters(s.m_textFontName[i], s.m_textFontSize[i])) return "font" + at;
    if (!IsLetters(s.m_imageFile[i])) return "image file" + at;
    if (!IsLetters(s.m_textTextureFile[i])) return "texture file" + at;
    if (!same3(s.m_textColorR[i], s.m_textColorG[i], s.m_textColorB[i])) return "text colour" + at;
    if (!same3(s.m_textFillR[i], s.m_textFillG[i], s.m_textFillB[i])) return "fill colour" + at;
    if (!same3(s.m_textOutlineR[i], s.m_textOutlineG[i], s.m_textOutlineB[i])) return "outline colour" + at;
    const BYTE h = s.m_textHatchForeR[i];
    if (static_cast<BYTE>(s.m_textHatchStyle[i]) != h || !same3(h, s.m_textHatchForeG[i], s.m_textHatchForeB[i]) ||
        !same3(h, s.m_textHatchBackR[i], s.m_textHatchBackG[i]) || s.m_textHatchBackB[i] != h) {
      return "hatch" + at;
    }
    if (!same3(s.m_imageKeyR[i], s.m_imageKeyG[i], s.m_imageKeyB[i]) || s.m_imageKeyR[i] != s.m_imageAlpha[i]) {
      return "transparency" + at;
    }
    if (s.m_textX[i] != s.m_textY[i]) return "text position" + at;
    if (s.m_imageX[i] != s.m_imageY[i]) return "image position" + at;
  }
  return {};
}

TEST(SettingsStress, SnapshotsNeverHoldTornValues) {
  COverlaySettingsStore store;
  // Start from values that already agree.
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int i = 0; i < kMaxOverlayItems; ++i) Write(store, kind, i, 1);
  }

  constexpr int kWriters = 3;
  constexpr int kCallsPerWriter = 50000;
  constexpr int kMinSnapshots = 300;
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&store, &writersLeft, w] {
      std::mt19937 rng(100 + w);
      for (int n = 0; n < kCallsPerWriter; ++n) {
        Write(store, static_cast<int>(rng() % kKinds), static_cast<int>(rng() % kMaxOverlayItems),
              static_cast<int>(rng() % 1024));
      }
      writersLeft.fetch_sub(1);
    });
  }

  auto frame = std::make_unique<OverlaySettings>();
  memset(frame.get(), 0, sizeof *frame);
  int snapshots = 0;
  std::string torn;
  while (torn.empty() && (writersLeft.load() > 0 || snapshots < kMinSnapshots)) {
    store.Snapshot(*frame);
    torn = Torn(*frame);
    ++snapshots;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(torn, "") << "after " << snapshots << " snapshots";
}

// Ten setters of different kinds, all written from `v` inside one update.
void UpdateOfTen(COverlaySettingsStore& store, int v) {
  const BYTE b = static_cast<BYTE>(v);
  store.SetText(0, ("v" + std::to_string(v)).c_str());
  store.SetTextPosition(1, v, -v);
  store.SetTextColor(2, b, b, b);
  store.SetTextAlpha(3, v);
  store.SetTextFont(4, ("f" + std::to_string(v)).c_str(), v);
  store.SetImageFile(5, ("i" + std::to_string(v)).c_str());
  store.SetImagePosition(6, v, v);
  store.SetDatePosition(v, v);
  store.SetFrameAdjustA(v);
  store.SetImageKeyTolerance(7, v % 1001, v % 1001);
}

// The v all ten show, or -1 when they disagree (an update split across frames).
int TenSay(const OverlaySettings& s) {
  const int v = s.m_frameAdjustA;
  const BYTE b = static_cast<BYTE>(v);
  const bool whole = std::string(s.m_textString[0]) == "v" + std::to_string(v) && s.m_textX[1] == v &&
                     s.m_textY[1] == -v && s.m_textColorR[2] == b && s.m_textColorB[2] == b && s.m_textAlpha[3] == v &&
                     std::string(s.m_textFontName[4]) == "f" + std::to_string(v) && s.m_textFontSize[4] == v &&
                     std::string(s.m_imageFile[5]) == "i" + std::to_string(v) && s.m_imageX[6] == v &&
                     s.m_imageY[6] == v && s.m_dateX == v && s.m_dateY == v && s.m_imageKeySimilarity[7] == v % 1001 &&
                     s.m_imageKeyBlend[7] == v % 1001;
  return whole ? v : -1;
}

// One thread ends updates of ten setters, for the next frame or one a little ahead, while
// another sets other fields outside updates and the streaming thread composes frames.
TEST(SettingsStress, UpdatesAreNeverSplitAcrossFrames) {
  COverlaySettingsStore store;
  UpdateOfTen(store, 0);
  constexpr int kUpdates = 3000;  // within QV_UPDATE_HISTORY, so every frame is still known
  std::atomic<LONGLONG> composed{-1};
  std::atomic<bool> done{false};
  int passed = 0;  // updates stated for a frame composed before they were ended
  struct Ended {
    ULONG id;
    LONGLONG stated;
  };
  std::vector<Ended> ended(kUpdates + 1);
  std::thread updater([&] {
    for (int v = 1; v <= kUpdates; ++v) {
      LONGLONG stated = v % 3 == 0 ? composed.load() + 1 + v % 5 : QV_UPDATE_NEXT_FRAME;
      for (HRESULT hr = E_FAIL; hr != S_OK;) {
        EXPECT_EQ(store.BeginUpdate(), S_OK);
        UpdateOfTen(store, v);
        ULONG id = 0;
        hr = store.EndUpdate(stated, &id);
        ended[v] = {id, stated};
        // Frames went on while it was made: refused whole, it is made again for the next.
        if (hr == QV_E_FRAME_PASSED) {
          ++passed;
          stated = QV_UPDATE_NEXT_FRAME;
        } else {
          EXPECT_EQ(hr, S_OK);
          hr = S_OK;
        }
      }
    }
    done = true;
  });
  std::thread other([&] {
    for (int n = 0; !done; ++n) {
      store.SetText(10, Letters(n % 1024).c_str());
      store.SetFrameAdjustTripleA(n, n, n);
    }
  });

  auto frame = std::make_unique<OverlaySettings>();
  memset(frame.get(), 0, sizeof *frame);
  std::vector<int> shown;  // by frame index
  std::string torn;
  // Once every update is ended, 6 more frames land them all: none was stated further ahead.
  for (int after = 0; torn.empty() && after < 6; after += done ? 1 : 0) {
    const LONGLONG i = static_cast<LONGLONG>(shown.size());
    store.Snapshot(*frame);
    composed = i;
    shown.push_back(TenSay(*frame));
    if (shown.back() < 0) torn = "the ten at frame " + std::to_string(i);
    if (!IsLetters(frame->m_textString[10])) torn = "text 10 at frame " + std::to_string(i);
  }
  updater.join();
  other.join();
  ASSERT_EQ(torn, "");
  RecordProperty("frames", static_cast<int>(shown.size()));
  RecordProperty("passed", passed);

  // Each update's frame shows it, or one ended after it that landed there too.
  for (int v = 1; v <= kUpdates; ++v) {
    LONGLONG at = -1;
    ASSERT_EQ(store.GetUpdateFrame(ended[v].id, &at), S_OK) << "update " << v;
    ASSERT_LT(at, static_cast<LONGLONG>(shown.size()));
    EXPECT_GE(shown[static_cast<size_t>(at)], v) << "update " << v << " at frame " << at;
    if (ended[v].stated != QV_UPDATE_NEXT_FRAME) {
      EXPECT_GE(at, ended[v].stated) << "update " << v;
    }
  }
}

}  // namespace
