// Host threads hammer the setters with values whose parts must agree while a
// reader takes snapshots: no snapshot may ever hold a torn string, pair or triple.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

}  // namespace
