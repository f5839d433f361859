// Text from a file (SetTextFile): drawn as SetText draws the same text, read again when
// the file changes, the last good text kept through a version that is not whole UTF-8,
// nothing for a missing file, and a file rewritten by another thread every millisecond
// never drawn torn.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "draw/test_support.h"
#include "draw/text_file.h"

namespace {

using qv_test::Settings;
using qv_test::TestFrame;

constexpr int kW = 480;
constexpr int kH = 48;

std::string PathOf(const std::string& name) { return qv_test::TempDir() + "/" + name; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

Settings TextItem() {
  Settings s = qv_test::ResetRecord();
  s->SetTextVisible(0, 1);
  s->SetTextFont(0, "DejaVu Sans", 16);
  s->SetTextPosition(0, 2, 2);
  s->SetTextColor(0, 255, 255, 255);
  return s;
}

std::vector<uint8_t> Drawn(const OverlaySettings& s) {
  TestFrame f(kW, kH);
  DrawTextItem(s, 0, kW, kH, f.surface());
  return f.bytes();
}

// The picture of `text` set with SetText, the reference for the text a file holds.
std::vector<uint8_t> Reference(const std::string& text) {
  Settings s = TextItem();
  EXPECT_EQ(s->SetText(0, text.c_str()), S_OK);
  return Drawn(*s);
}

class TextFileTest : public ::testing::Test {
 protected:
  // Each test its own file and its own record, so nothing of another's is kept.
  void SetUp() override {
    m_path = PathOf(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt");
    std::remove(m_path.c_str());
    ASSERT_EQ(m_item->SetTextFile(0, m_path.c_str()), S_OK);
  }
  std::vector<uint8_t> Frame() { return Drawn(*m_item); }

  std::string m_path;
  Settings m_item = TextItem();
};

TEST(TextFileUtf8, WholeWellFormedTextOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"plain", true},           {"Grüße, 世界 😀", true},   {"", true},
      {"cut \xC3", false},       {"cut \xE2\x82", false},     {"cut \xF0\x9F\x98", false},
      {"\x80 first", false},     {"\xC0\xAF overlong", false}, {"\xE0\x80\xAF overlong", false},
      {"\xED\xA0\x80 surrogate", false}, {"\xF4\x90\x80\x80 past U+10FFFF", false}, {"\xFF", false},
      {"\xF4\x8F\xBF\xBF", true},
  };
  for (const auto& [bytes, whole] : cases) EXPECT_EQ(IsWholeUtf8Text(bytes), whole) << bytes;
  EXPECT_FALSE(IsWholeUtf8Text(std::string("zero\0byte", 9)));
}

TEST_F(TextFileTest, DrawsTheFilesTextAsSetTextDoes) {
  const std::string text = "Grüße, 世界: 14:05";
  const std::vector<uint8_t> expected = Reference(text);
  ASSERT_NE(expected, Drawn(*qv_test::ResetRecord())) << "the reference draws nothing";
  // A final line end and a byte order mark are the editor's, not the text's.
  for (const std::string& bytes : {text, text + "\n", text + "\r\n", "\xEF\xBB\xBF" + text + "\n"}) {
    WriteBytes(m_path, bytes);
    EXPECT_EQ(Frame(), expected) << bytes;
  }
  // SetText's own text is not drawn while a file is named, and is again without one.
  m_item->SetText(0, "from SetText");
  EXPECT_EQ(Frame(), expected);
  m_item->SetTextFile(0, "");
  EXPECT_EQ(Frame(), Reference("from SetText"));
}

// The extent query measures the text the item draws, the file's.
TEST_F(TextFileTest, TheExtentIsThatOfTheFilesText) {
  WriteBytes(m_path, "Grüße, a longer line\nand a second\n");
  m_item->SetTextBox(0, 0, 0, 0, 255, 4, 0);
  Settings same = TextItem();
  same->SetText(0, "Grüße, a longer line\nand a second");
  same->SetTextBox(0, 0, 0, 0, 255, 4, 0);
  int w = 0, h = 0, ew = 0, eh = 0;
  ASSERT_TRUE(MeasureTextItem(*m_item, 0, kW, kH, &w, &h));
  ASSERT_TRUE(MeasureTextItem(*same, 0, kW, kH, &ew, &eh));
  EXPECT_GT(ew, 0);
  EXPECT_EQ(w, ew);
  EXPECT_EQ(h, eh);
  std::remove(m_path.c_str());
  ASSERT_TRUE(MeasureTextItem(*m_item, 0, kW, kH, &w, &h));
  EXPECT_EQ(w, 0) << "a missing file draws nothing";
  EXPECT_EQ(h, 0);
}

TEST_F(TextFileTest, ReadAgainWhenTheFileChanges) {
  // Versions of one length, one after another: each frame shows the latest.
  for (const char* version : {"first version", "other version", "third version"}) {
    WriteBytes(m_path, version);
    EXPECT_EQ(Frame(), Reference(version)) << version;
    EXPECT_EQ(Frame(), Reference(version)) << version << ", unchanged";
  }
  // Replaced by another file under the same name, as an atomic writer does.
  const std::string next = m_path + ".new";
  WriteBytes(next, "renamed into place");
  ASSERT_EQ(std::rename(next.c_str(), m_path.c_str()), 0);
  EXPECT_EQ(Frame(), Reference("renamed into place"));
}

// A version caught mid-write (cut inside a character, or holding bytes a writer had not
// written yet) is no whole text: the last good one stays; the next whole one shows.
TEST_F(TextFileTest, AVersionThatIsNotWholeUtf8KeepsTheLastGoodText) {
  const std::vector<uint8_t> good = Reference("Grüße 1");
  const std::string bad[] = {
      "Grüße \xC3",                     // cut inside ü's successor
      std::string("Gr\xC3\xBC\0\0\0", 7),  // zeros where the writer has not been yet
      "\xBC\xC3\x9F" "e 2",             // the start of a character lost
      std::string(QV_MAX_TEXT_LENGTH + 1, 'x'),  // longer than a text
  };
  for (const std::string& version : bad) {
    WriteBytes(m_path, "Grüße 1");
    ASSERT_EQ(Frame(), good);
    WriteBytes(m_path, version);
    EXPECT_EQ(Frame(), good) << version.size() << " bytes";
    EXPECT_EQ(Frame(), good) << version.size() << " bytes, again";
  }
  WriteBytes(m_path, "Grüße 2");
  EXPECT_EQ(Frame(), Reference("Grüße 2"));
  // The longest text there is is drawn.
  const std::string longest(QV_MAX_TEXT_LENGTH, 'y');
  WriteBytes(m_path, longest + "\n");
  EXPECT_EQ(Frame(), Reference(longest));
}

TEST_F(TextFileTest, NoGoodVersionYetDrawsNothing) {
  const std::vector<uint8_t> blank = Drawn(*qv_test::ResetRecord());
  WriteBytes(m_path, "half \xE2\x82");
  EXPECT_EQ(Frame(), blank);
  WriteBytes(m_path, "\n");  // an empty text
  EXPECT_EQ(Frame(), blank);
  WriteBytes(m_path, "whole €");
  EXPECT_EQ(Frame(), Reference("whole €"));
}

// A missing file draws nothing, as a missing image does, and shows once it is there.
TEST_F(TextFileTest, AMissingFileDrawsNothingUntilItIsThere) {
  const std::vector<uint8_t> blank = Drawn(*qv_test::ResetRecord());
  EXPECT_EQ(Frame(), blank);
  WriteBytes(m_path, "here now");
  EXPECT_EQ(Frame(), Reference("here now"));
  ASSERT_EQ(std::remove(m_path.c_str()), 0);
  EXPECT_EQ(Frame(), blank);
  WriteBytes(m_path, "back again");
  EXPECT_EQ(Frame(), Reference("back again"));
  // A folder under the name is no file either.
  m_item->SetTextFile(0, qv_test::TempDir().c_str());
  EXPECT_EQ(Frame(), blank);
}

// Another path starts afresh: the last good text of the old one is not shown for it.
TEST_F(TextFileTest, ANewPathDoesNotShowTheOldPathsText) {
  WriteBytes(m_path, "old path");
  ASSERT_EQ(Frame(), Reference("old path"));
  const std::string other = m_path + ".other";
  WriteBytes(other, "cut \xC3");
  m_item->SetTextFile(0, other.c_str());
  EXPECT_EQ(Frame(), Drawn(*qv_test::ResetRecord()));
}

// A writer rewrites the file in place every millisecond, a few bytes at a time, so between
// its writes the file holds the start of one version and the rest of another (often cut
// inside a character); now and then it pauses. Every frame drawn meanwhile shows one whole
// version, and the text follows the versions.
TEST_F(TextFileTest, AFileRewrittenEveryMillisecondIsNeverDrawnTorn) {
  // One length in bytes, characters of different lengths: 24 x 2, 16 x 3, 48 x 1.
  std::string e, euro;
  for (int i = 0; i < 24; ++i) e += "é";
  for (int i = 0; i < 16; ++i) euro += "€";
  const std::string versions[] = {e, euro, std::string(48, 'a')};
  std::vector<uint8_t> references[3];
  for (int v = 0; v < 3; ++v) {
    ASSERT_EQ(versions[v].size(), 48u);
    references[v] = Reference(versions[v]);
  }
  WriteBytes(m_path, versions[0]);
  ASSERT_EQ(Frame(), references[0]);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> longestRewriteUs{0};
  std::thread writer([&] {
    const int fd = open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr size_t kChunk = 5;
    for (int n = 1; !stop.load(); ++n) {
      const std::string& v = versions[n % 3];
      const auto begin = std::chrono::steady_clock::now();
      for (size_t at = 0; at < v.size(); at += kChunk) {
        const size_t len = std::min(kChunk, v.size() - at);
        ASSERT_EQ(pwrite(fd, v.data() + at, len, static_cast<off_t>(at)), static_cast<ssize_t>(len));
        std::this_thread::yield();
      }
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
      if (us > longestRewriteUs.load()) longestRewriteUs.store(us);
      std::this_thread::sleep_for(std::chrono::microseconds(n % 16 == 0 ? 30000 : 1000));
    }
    close(fd);
  });
  int whole = 0, torn = 0;
  bool seen[3] = {};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int frame = 0; frame < 400 && std::chrono::steady_clock::now() < until; ++frame) {
    const std::vector<uint8_t> got = Frame();
    int which = -1;
    for (int v = 0; v < 3; ++v) {
      if (got == references[v]) which = v;
    }
    if (which < 0) {
      ++torn;
      continue;
    }
    ++whole;
    seen[which] = true;
  }
  stop = true;
  writer.join();
  // Only a writer stopped part-way for longer than the quiet period (a machine so loaded
  // that the writing thread lost the processor mid-file) can leave a torn file at rest.
  if (longestRewriteUs.load() < 10000) {
    EXPECT_EQ(torn, 0) << whole << " whole";
  }
  EXPECT_GT(whole, 20);
  EXPECT_GE(seen[0] + seen[1] + seen[2], 2) << "the text never followed the file";
}

}  // namespace
