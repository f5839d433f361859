// Several threads drawing at once, each with its own objects, sharing what the
// library shares behind the API: sessions, the decoded-image cache, the pixel pool
// and the failure switch. Every thread's pictures must equal a single-threaded
// reference, and a file replaced on disk must show as either its old or new picture.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gp_contract.h"
#include "gp_test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds a 24-bit BMP in memory and fills it with seeded noise, so the same seed and size give the
// same bytes. Rows are padded: 45 pixels are 135 bytes, stored as 136.
std::vector<uint8_t> Bmp(int w, int h, uint32_t seed) {
  const int stride = static_cast<int>(qv::DibLayout::PaddedStride(w, 3));
  std::vector<uint8_t> b(54 + static_cast<size_t>(stride) * h, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    // BMP fields are little-endian: the lowest byte goes first.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  // Pixels start after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  std::mt19937 rng(seed);
  for (size_t i = 54; i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng());
  return b;
}

// Writes a temporary file beside the target and renames it over the old one. The rename swaps
// whole files, so a reader opening the path gets the old or the new version, not a half-written
// one. The thread id keeps writers on different threads from sharing a temporary file.
void WriteAtomically(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const fs::path tmp = path.string() + ".tmp" + std::to_string(gettid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename.
  std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  fs::rename(tmp, path);
}

// Widens byte by byte, which is correct for ASCII paths only.
std::u16string Wide(const fs::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

uint64_t Hash(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// One round of drawing: a file's picture onto a frame, turned, with a mask over it.
uint64_t Round(const fs::path& file, int turn) {
  gptest::Frame24 frame(64, 48);
  GpBitmap* out = frame.Image();
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(out, &g);
  GpImage* picture = nullptr;
  const std::u16string w = Wide(file);
  // If loading fails, only the mask is drawn, so the hash should differ from a reference that
  // contains the picture.
  if (GdipLoadImageFromFile(w.c_str(), &picture) == Ok) {
    // The values 0 to 7 cover all eight RotateFlipType turns and flips.
    GdipImageRotateFlip(picture, static_cast<RotateFlipType>(turn));
    GdipDrawImageRectRectI(g, picture, 3, 2, 40, 40, 0, 0, 40, 40, UnitPixel, nullptr, nullptr, nullptr);
    // Fractional position and a 17 x 11 source stretched to 30 x 20 bring in scaling, which the
    // call above does not need.
    GdipDrawImageRectRect(g, picture, 30.5f, 10.25f, 30, 20, 0, 0, 17, 11, UnitPixel, nullptr, nullptr, nullptr);
    GdipDisposeImage(picture);
  }
  gp::MaskA8 mask;
  mask.x = 5;
  mask.y = 5;
  mask.width = mask.height = mask.stride = 20;
  // 20 rows of 20 bytes, each at about half coverage.
  mask.data.assign(400, 128);
  gp::CompositeMaskSolid(g, mask, 0xC0FF8040);
  GdipDeleteGraphics(g);
  GdipDisposeImage(out);
  return Hash(frame.bytes);
}

class Concurrency : public gptest::FileSessionTest {
 protected:
  Concurrency() : FileSessionTest("qv_conc") {}
};

TEST_F(Concurrency, ThreadsDrawingAtOnceMatchTheSingleThreadedPictures) {
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(m_dir / ("f" + std::to_string(i) + ".bmp"));
    // Sizes run from 45 x 41 to 48 x 47, so the 40 x 40 source rectangle in Round fits however the
    // picture is turned.
    WriteAtomically(files.back(), Bmp(45 + i, 41 + 2 * i, static_cast<uint32_t>(i)));
  }
  const fs::path changing = m_dir / "changing.bmp";
  // Both versions have the same dimensions and file size, so only their contents tell them apart.
  const std::vector<uint8_t> versions[2] = {Bmp(44, 44, 100), Bmp(44, 44, 101)};
  WriteAtomically(changing, versions[0]);

  std::vector<uint64_t> reference;
  for (int i = 0; i < 4; ++i) {
    // Turn t of file i lands at index i * 8 + t, the position the workers look up.
    for (int t = 0; t < 8; ++t) reference.push_back(Round(files[i], t));
  }
  uint64_t changingRef[2];
  for (int v = 0; v < 2; ++v) {
    WriteAtomically(changing, versions[v]);
    changingRef[v] = Round(changing, 0);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0}, changingSeen{0};
  std::thread writer([&] {
    for (int k = 0; !stop.load(); ++k) {
      WriteAtomically(changing, versions[k % 2]);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int tid = 0; tid < 4; ++tid) {
    workers.emplace_back([&, tid] {
      // Each worker also opens and closes sessions of its own while the others draw.
      GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
      // Seeding by thread number repeats each worker's choice of files and turns from run to run;
      // only the interleaving varies.
      std::mt19937 rng(static_cast<uint32_t>(tid));
      for (int round = 0; round < 60; ++round) {
        ULONG_PTR token = 0;
        GdiplusStartup(&token, &input, nullptr);
        const int i = static_cast<int>(rng() % 4), t = static_cast<int>(rng() % 8);
        if (Round(files[i], t) != reference[i * 8 + t]) ++mismatches;
        const uint64_t h = Round(changing, 0);
        // Either version is acceptable because the writer may swap the file at any moment. A
        // mixture of the two, or a failed load, should match neither hash.
        if (h != changingRef[0] && h != changingRef[1]) ++mismatches;
        ++changingSeen;
        // The result is ignored; the call is there to use the shared failure switch from several
        // threads at once.
        gp::ShouldFail("GdipCreateFont");
        GdiplusShutdown(token);
      }
    });
  }
  // The workers are joined before stop is set, so the file keeps changing for as long as they
  // draw.
  for (auto& w : workers) w.join();
  stop = true;
  writer.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 4 workers times 60 rounds; a lower count would mean some rounds never ran.
  EXPECT_EQ(changingSeen.load(), 240);
}

}  // namespace
