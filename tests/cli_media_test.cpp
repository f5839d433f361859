// End-to-end through the real module on real media: the timeline of @N, @Ts and the
// stamp clock, geometry and colour as a player shows them, damaged and cut input, the
// streams beside the video, and the encoder choices. Inputs are made here by the ffmpeg
// program from its lavfi sources; outputs are read back by it (or by ffprobe).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <tuple>

#include "cli_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace qv::cli::e2e {
namespace {

std::string Module() { return QV_REAL_MODULE; }

RunResult Render(std::vector<std::string> args, const TempDir& dir) {
  args.insert(args.begin(), {"render", "--module", Module()});
  return Quorvane(args, dir.path());
}

void Ffmpeg(std::vector<std::string> args, const TempDir& dir) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
  RunResult r = Run(args, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The frames of a file as raw pictures of `bytes` each.
std::vector<std::string> Frames(const std::string& path, size_t bytes) {
  const std::string all = DecodeWithFfmpeg(path);
  std::vector<std::string> frames;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) frames.push_back(all.substr(at, bytes));
  EXPECT_EQ(all.size() % bytes, 0u) << path;
  return frames;
}

std::string Probe(const std::string& path, const std::string& entries) {
  RunResult r = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + entries, "-of",
                     "csv=p=0", path},
                    "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ',')) r.out.pop_back();
  return r.out;
}

// Solid bars of known colours, so each bar's middle is the colour itself after any
// chroma subsampling (B, G, R as the host's frames hold them).
constexpr unsigned char kBarColours[][3] = {{0, 186, 0},   {0, 0, 200},   {200, 0, 0},  {16, 180, 180},
                                            {180, 16, 180}, {235, 235, 16}, {40, 40, 40}, {230, 230, 230}};
constexpr int kBars = 8;

std::string BarsPicture(int w, int h) {
  std::string bgr(static_cast<size_t>(w) * h * 3, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::copy_n(kBarColours[x * kBars / w], 3, &bgr[(static_cast<size_t>(y) * w + x) * 3]);
  return bgr;
}

// The largest difference of any channel at the middle of any bar.
int BarsError(const std::string& bgr, int w, int h) {
  int worst = 0;
  for (int b = 0; b < kBars; ++b) {
    const size_t at = (static_cast<size_t>(h / 2) * w + (2 * b + 1) * w / (2 * kBars)) * 3;
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(static_cast<unsigned char>(bgr[at + c]) - int{kBarColours[b][c]}));
  }
  return worst;
}

// Input: YUV made by FFmpeg with a stated matrix and range, tagged or not; the host must
// read it as a player does. Output: tagged with what it was converted with.
TEST(CliMediaColour, YuvIsReadAndWrittenAsPlayersShowIt) {
  TempDir dir;
  struct Case {
    int w, h;
    const char* matrix;  // what FFmpeg converts with
    const char* range;   // tv or pc
    bool tagged;
    const char* pixFmt;
  } cases[] = {
      {1280, 720, "bt709", "tv", false, "yuv444p"},       // untagged HD: BT.709
      {640, 480, "bt601", "tv", false, "yuv444p"},        // untagged SD: BT.601
      {1280, 720, "bt601", "tv", true, "yuv444p"},        // tags win over the size
      {640, 480, "bt709", "tv", true, "yuv444p"},
      {640, 480, "bt601", "pc", true, "yuv444p"},         // full range, tagged
      {640, 480, "bt601", "pc", false, "yuvj444p"},       // full range by its format
      {640, 480, "bt601", "tv", true, "yuv444p10le"},     // more than 8 bits: read, with a note
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.h) + c.matrix + c.range + (c.tagged ? "tagged" : "") + c.pixFmt;
    const std::string in = name + ".mkv";
    const std::string tagMatrix = std::string(c.matrix) == "bt709" ? "bt709" : "smpte170m";
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                                     std::to_string(c.w) + "x" + std::to_string(c.h), "-i", "-", "-vf",
                                     std::string("scale=out_color_matrix=") + c.matrix + ":out_range=" + c.range +
                                         ",format=" + c.pixFmt,
                                     "-c:v", "ffv1"};
    if (c.tagged) make.insert(make.end(), {"-colorspace", tagMatrix, "-color_range", c.range});
    make.push_back(in);
    RunResult made = e2e::Run(make, dir.path(), BarsPicture(c.w, c.h));
    ASSERT_EQ(made.exitCode, 0) << made.err;

    RunResult r = Render({"-i", in, "--set", "SetDateVisible 0", "-o", "-"}, dir);
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    ASSERT_EQ(r.out.size(), static_cast<size_t>(c.w) * c.h * 3) << name;
    EXPECT_LE(BarsError(r.out, c.w, c.h), 3) << name << " read with the wrong matrix or range";
    const bool deep = std::string(c.pixFmt).find("10") != std::string::npos;
    EXPECT_EQ(r.err.find("converted to 8-bit video; lost: 10-bit depth") != std::string::npos, deep) << name << ": " << r.err;
  }

  // Outputs: HD is BT.709, SD BT.601, and a player reading the tags gets the colours back.
  struct Out {
    int w, h;
    const char* tags;
  } outs[] = {{1280, 720, "tv,bt709,bt709,bt709"}, {640, 480, "tv,smpte170m,smpte170m,smpte170m"}};
  for (const Out& o : outs) {
    const std::string size = std::to_string(o.w) + "x" + std::to_string(o.h);
    RunResult r = Quorvane({"render", "--module", Module(), "-i", "-", "--size", size, "--fps", "1", "--set",
                            "SetDateVisible 0", "-o", size + ".mp4"},
                           dir.path(), BarsPicture(o.w, o.h));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Probe(dir / (size + ".mp4"), "color_range,color_space,color_transfer,color_primaries"), o.tags);
    const std::string matrix = o.h > 576 ? "bt709" : "bt601";
    RunResult back = e2e::Run({"ffmpeg", "-v", "error", "-i", dir / (size + ".mp4"), "-vf",
                          "scale=in_color_matrix=" + matrix + ":in_range=tv,format=bgr24", "-f", "rawvideo", "-"},
                         "");
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_LE(BarsError(back.out, o.w, o.h), 3) << size;
  }
}

// Every codec the options name, in the containers that hold it; FFV1 is exact at every
// size down to 1x1.
TEST(CliMediaEncoder, CodecChoicesAndExactFfv1AtEverySize) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* output;
    const char* probed;  // codec_name,pix_fmt
  } cases[] = {
      {{}, "default.mp4", "h264,yuv420p"},
      {{"--codec", "hevc", "--pix-fmt", "yuv444p", "--crf", "30", "--preset", "ultrafast"}, "hevc.mkv", "hevc,yuv444p"},
      {{"--codec", "vp9", "--crf", "40"}, "vp9.mp4", "vp9,yuv420p"},
      {{"--codec", "h264"}, "h264.mkv", "h264,yuv420p"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--size", "64x48", "--frames", "3", "-q", "-o", c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Render(args, dir);
    ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
    EXPECT_EQ(Probe(dir / c.output, "codec_name,pix_fmt"), c.probed) << c.output;
  }
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  } refusals[] = {
      {{"--codec", "ffv1", "-o", "x.mp4"}, "quorvane: x.mp4: mp4 cannot hold ffv1 video (.mkv holds every codec)\n"},
      {{"--crf", "3", "-o", "x.mkv"},
       "quorvane: x.mkv: --crf, --preset and --pix-fmt apply to the lossy codecs (h264, hevc, vp9), not to lossless "
       "FFV1\n"},
      {{"--preset", "quick", "-o", "x.mp4"},
       "quorvane: x.mp4: --preset quick: h264 presets are ultrafast, superfast, veryfast, faster, fast, medium, slow, "
       "slower, veryslow and placebo\n"},
      {{"--crf", "52", "-o", "x.mp4"}, "quorvane: x.mp4: --crf 52 out of range 0..51 for h264\n"},
  };
  for (const Refusal& c : refusals) {
    std::vector<std::string> args = {"--size", "64x48", "--frames", "3", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Render(args, dir);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(Exists(dir / "x.mp4") || Exists(dir / "x.mkv"));
  }

  for (const char* order : {"--top-down", "--bottom-up"})
    for (int w : {1, 2, 3, 16, 17})
      for (int h : {1, 2, 3, 16, 17}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        std::string frames;
        for (size_t i = 0; i < static_cast<size_t>(w) * h * 3 * 2; ++i)
          frames += static_cast<char>((i * 37 + w * 11 + h) & 0xff);
        RunResult r = Quorvane({"render", "--module", Module(), "-i", "-", "--size", size, "--fps", "5", "--set",
                                "SetDateVisible 0", order, "-q", "-y", "-o", size + ".mkv"},
                               dir.path(), frames);
        ASSERT_EQ(r.exitCode, 0) << size << " " << order << ": " << r.err;
        EXPECT_TRUE(DecodeWithFfmpeg(dir / (size + ".mkv")) == frames) << size << " " << order;
      }
}

// A copy of `in` whose video stream carries a display matrix: a turn of `degrees`
// clockwise (av_display_rotation_set), mirrored left-right when `hflip`, as a phone or an
// editor writes it.
void WithDisplayMatrix(const std::string& in, const std::string& out, double degrees, bool hflip) {
  AVFormatContext* ic = nullptr;
  ASSERT_EQ(avformat_open_input(&ic, in.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
  AVFormatContext* oc = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, nullptr, out.c_str()), 0);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(s->codecpar, ic->streams[i]->codecpar);
    s->codecpar->codec_tag = 0;
    s->time_base = ic->streams[i]->time_base;
    auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    av_display_rotation_set(m, degrees);
    if (hflip) av_display_matrix_flip(m, 1, 0);
  }
  ASSERT_GE(avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(oc, nullptr), 0);
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(ic, p) >= 0) {
    av_packet_rescale_ts(p, ic->streams[p->stream_index]->time_base, oc->streams[p->stream_index]->time_base);
    av_interleaved_write_frame(oc, p);
  }
  av_write_trailer(oc);
  av_packet_free(&p);
  avio_closep(&oc->pb);
  avformat_free_context(oc);
  avformat_close_input(&ic);
}

// Which corner of a BGR24 picture holds the red marker: "tl", "tr", "bl", "br" or "".
std::string RedCorner(const std::string& bgr, int w, int h) {
  std::string found;
  for (auto [name, x, y] : {std::tuple{"tl", 1, 1}, {"tr", w - 2, 1}, {"bl", 1, h - 2}, {"br", w - 2, h - 2}}) {
    const auto* px = reinterpret_cast<const unsigned char*>(&bgr[(static_cast<size_t>(y) * w + x) * 3]);
    if (px[2] > 200 && px[1] < 60 && px[0] < 60) found += name;
  }
  return found;
}

// The filter gets the picture as players show it: turned and flipped by the display
// matrix, with the display aspect kept. The marker sits at the coded top-left corner.
TEST(CliMediaGeometry, DisplayMatrixTurnsThePictureUprightAndTheAspectIsKept) {
  TempDir dir;
  Ffmpeg({"-f", "lavfi", "-i", "color=gray:s=64x48,drawbox=x=0:y=0:w=16:h=8:color=red:t=fill", "-frames:v", "2",
          "-c:v", "libx264", "-pix_fmt", "yuv444p", "-aspect", "16:9", "coded.mp4"},
         dir);
  struct Case {
    double degrees;
    bool hflip;
    std::vector<std::string> extra;
    int w, h;
    const char* corner;
    const char* aspect;  // sample aspect ratio of the output
  } cases[] = {
      {90, false, {}, 48, 64, "tr", "3:4"},  // clockwise: the top-left goes right
      {180, false, {}, 64, 48, "br", "4:3"},
      {-90, false, {}, 48, 64, "bl", "3:4"},
      {0, true, {}, 64, 48, "tr", "4:3"},
      {90, false, {"--no-autorotate"}, 64, 48, "tl", "4:3"},
      {0, false, {"--size", "128x48"}, 128, 48, "tl", "2:3"},  // scaled: the picture still shows 16:9
  };
  for (const Case& c : cases) {
    const std::string name = "turn" + std::to_string(static_cast<int>(c.degrees)) + (c.hflip ? "flip" : "") +
                             (c.extra.empty() ? "" : c.extra[0].substr(2));
    WithDisplayMatrix(dir / "coded.mp4", dir / (name + ".mp4"), c.degrees, c.hflip);
    std::vector<std::string> args = {"-i", name + ".mp4", "--set", "SetDateVisible 0", "-q", "-o", name + ".mkv"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Render(args, dir);
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_EQ(Probe(dir / (name + ".mkv"), "width,height,sample_aspect_ratio"),
              std::to_string(c.w) + "," + std::to_string(c.h) + "," + c.aspect)
        << name;
    const std::vector<std::string> frames = Frames(dir / (name + ".mkv"), static_cast<size_t>(c.w) * c.h * 3);
    ASSERT_EQ(frames.size(), 2u) << name;
    EXPECT_EQ(RedCorner(frames[0], c.w, c.h), c.corner) << name;
  }
}

// Damage costs the damaged frames only: the rest are written with their own times, and
// the end says what was skipped; a cut file says where it ends. Nothing to render is an
// error for every kind of output.
TEST(CliMediaDamage, DamagedAndCutInputGiveTheRestEmptyInputIsAnError) {
  TempDir dir;
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=128x96:r=25", "-frames:v", "100", "-c:v", "libvpx-vp9", "-g", "25", "-b:v",
          "200k", "good.webm"},
         dir);
  const std::string good = ReadFile(dir / "good.webm");
  std::string damaged = good;
  for (size_t i = 0; i < 40; ++i) damaged[good.size() * 2 / 5 + i] ^= '\xff';
  WriteFile(dir / "damaged.webm", damaged);
  WriteFile(dir / "cut.webm", good.substr(0, good.size() * 2 / 3));
  auto frameCount = [&](const std::string& path) {
    RunResult r = e2e::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "framecrc", "-"}, "");
    return std::count(r.out.begin(), r.out.end(), '\n') - std::count(r.out.begin(), r.out.end(), '#');
  };

  RunResult r = Render({"-i", "damaged.webm", "--set", "SetDateVisible 0", "-o", "damaged.mkv"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("note: damaged.webm: skipped "), std::string::npos) << r.err;
  const long written = frameCount(dir / "damaged.mkv");
  EXPECT_EQ(written, frameCount(dir / "damaged.webm")) << "as many frames as FFmpeg decodes";
  EXPECT_GT(written, 90);
  EXPECT_LT(written, 100);
  // The last frame keeps its time: 99 frames at 25 fps end at 4 s, not earlier.
  EXPECT_EQ(Probe(dir / "damaged.mkv", "codec_name"), "ffv1");
  RunResult last = e2e::Run({"ffprobe", "-v", "error", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                             dir / "damaged.mkv"},
                            "");
  EXPECT_NE(last.out.find("3.960000\n"), std::string::npos) << last.out.substr(last.out.size() > 60 ? last.out.size() - 60 : 0);

  // A file piped in is read through the pipe the program holds, as the file itself.
  for (const char* held : {"/dev/stdin", "/dev/fd/0"}) {
    RunResult piped = Quorvane({"render", "--module", Module(), "-i", held, "--set", "SetDateVisible 0", "-o", "-"},
                               dir.path(), good);
    ASSERT_EQ(piped.exitCode, 0) << held << ": " << piped.err;
    RunResult named = Render({"-i", "good.webm", "--set", "SetDateVisible 0", "-o", "-"}, dir);
    EXPECT_TRUE(piped.out == named.out) << held << ": " << piped.out.size() << " bytes against " << named.out.size();
    EXPECT_EQ(piped.out.size(), size_t{100} * 128 * 96 * 3) << held;
  }

  r = Render({"-i", "cut.webm", "-o", "cut.mkv"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("note: cut.webm: the input ends early (a cut file?): the last frame read is frame "),
            std::string::npos)
      << r.err;

  struct Refusal {
    std::vector<std::string> input;
    const char* output;
    const char* message;
  } refusals[] = {
      {{"-i", "good.webm", "--start", "4"}, "past.mp4",
       "quorvane: good.webm: --start 4 is at or past the end of the input (duration 4.00 s)\n"},
      {{"-i", "-", "--size", "8x8", "--fps", "5"}, "empty.mp4", "quorvane: -: no frames to render (the input is empty)\n"},
      {{"-i", "-", "--size", "8x8", "--fps", "5"}, "empty.mkv", "quorvane: -: no frames to render (the input is empty)\n"},
      {{"-i", "-", "--size", "8x8", "--fps", "5"}, "empty.png", "quorvane: -: no frames to render (the input is empty)\n"},
      {{"-i", "-", "--size", "8x8", "--fps", "5"}, "null", "quorvane: -: no frames to render (the input is empty)\n"},
      {{"-i", "-", "--size", "8x8", "--fps", "5"}, "-", "quorvane: -: no frames to render (the input is empty)\n"},
  };
  for (const Refusal& c : refusals) {
    std::vector<std::string> args = c.input;
    args.insert(args.end(), {"-q", "-o", c.output});
    r = Render(args, dir);
    EXPECT_EQ(r.exitCode, 1) << c.output;
    EXPECT_EQ(r.err, c.message) << c.output;
    EXPECT_EQ(r.out, "") << c.output;
    EXPECT_FALSE(Exists(dir / c.output) && std::string(c.output) != "null") << c.output;
  }
}

// Every stream is kept: subtitles with their languages and titles, the container's
// metadata and chapters; what a container cannot hold as it is gets converted, with a
// note (PCM into MP4 as AAC, SubRip into MP4 as mov_text).
TEST(CliMediaStreams, SubtitlesLanguagesChaptersAndAudioAreKept) {
  TempDir dir;
  WriteFile(dir / "en.srt", "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n");
  WriteFile(dir / "fr.srt", "1\n00:00:00,200 --> 00:00:01,000\nBonjour\n");
  WriteFile(dir / "meta.txt",
            ";FFMETADATA1\ntitle=A film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Intro\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=4000\ntitle=Main\n");
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=4", "-f", "lavfi", "-i", "sine=d=4:sample_rate=8000", "-i",
          "en.srt", "-i", "fr.srt", "-i", "meta.txt", "-map", "0", "-map", "1", "-map", "2", "-map", "3",
          "-map_metadata", "4", "-map_chapters", "4", "-c:v", "ffv1", "-c:a", "pcm_s16le", "-c:s", "srt",
          "-metadata:s:a:0", "language=ger", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fra",
          "-metadata:s:s:1", "title=French", "in.mkv"},
         dir);
  auto streams = [&](const std::string& file) {
    RunResult r = e2e::Run({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_type,codec_name:stream_tags=language,title:format_tags=title:chapter_tags=title",
                            "-of", "compact=nk=1", dir / file},
                           "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  struct Case {
    const char* output;
    std::vector<std::string> notes;
    const char* probed;
  } cases[] = {
      {"out.mkv",
       {},
       "stream|ffv1|video\nstream|pcm_s16le|audio|ger\nstream|subrip|subtitle|eng\nstream|subrip|subtitle|fra|French\n"
       "chapter|Intro\nchapter|Main\nformat|A film\n"},
      {"out.mp4",
       {"note: out.mp4: audio stream #1 (pcm_s16le) encoded to AAC: mp4 cannot hold it as it is",
        "note: out.mp4: subtitle stream #2 (subrip) converted to mov_text: mp4 cannot hold it as it is",
        "note: out.mp4: subtitle stream #3 (subrip) converted to mov_text: mp4 cannot hold it as it is"},
       "stream|h264|video|und\nstream|aac|audio|ger\nstream|mov_text|subtitle|eng\nstream|mov_text|subtitle|fra\n"
       "stream|bin_data|data|eng\nchapter|Intro\nchapter|Main\nformat|A film\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Render({"-i", "in.mkv", "-o", c.output}, dir);
    ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
    for (const std::string& n : c.notes) EXPECT_NE(r.err.find(n), std::string::npos) << r.err;
    EXPECT_EQ(streams(c.output), c.probed) << c.output;
  }
  // The subtitles' words and times survive both ways.
  RunResult back = Render({"-i", "out.mkv", "-q", "-o", "again.mkv"}, dir);
  ASSERT_EQ(back.exitCode, 0) << back.err;
  RunResult text = e2e::Run({"ffmpeg", "-v", "error", "-i", dir / "again.mkv", "-map", "0:s:0", "-f", "srt", "-"}, "");
  EXPECT_EQ(text.out, "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n\n");
  // The AAC audio lasts as long as the PCM it came from.
  RunResult audio = e2e::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration",
                              "-of", "csv=p=0", dir / "out.mp4"},
                             "");
  EXPECT_NEAR(std::atof(audio.out.c_str()), 4.0, 0.15) << audio.out;
}

// A live stream in and out: FFmpeg sends MPEG-TS over UDP on the loopback, the host
// renders it (negative) to another UDP port as MPEG-TS, FFmpeg receives it; Ctrl-C ends
// the live render cleanly. --realtime holds a file input to its frame rate.
TEST(CliMediaStreams, LoopbackUdpInAndOutAndCtrlC) {
  TempDir dir;
  const int in = 20000 + (getpid() % 10000) * 2, out = in + 1;
  const std::string inUrl = "udp://127.0.0.1:" + std::to_string(in), outUrl = "udp://127.0.0.1:" + std::to_string(out);
  Child receiver({"ffmpeg", "-v", "error", "-y", "-i", outUrl + "?timeout=5000000", "-c", "copy", "received.ts"},
                 dir.path());
  Child host({QuorvanePath(), "render", "--module", Module(), "-i", inUrl, "--set", "SetDateVisible 0", "--set",
              "SetFrameNegative 1", "-q", "-f", "mpegts", "-o", outUrl},
             dir.path());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // both listening
  Ffmpeg({"-re", "-f", "lavfi", "-i", "color=white:s=64x48:r=25:d=2", "-c:v", "libx264", "-g", "10", "-pix_fmt",
          "yuv420p", "-f", "mpegts", inUrl},
         dir);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(host.pid(), SIGINT);
  RunResult h = host.Communicate("");
  EXPECT_EQ(h.exitCode, 130) << h.err << h.out;
  RunResult r = receiver.Communicate("");
  ASSERT_TRUE(Exists(dir / "received.ts")) << r.err;
  const std::vector<std::string> frames = Frames(dir / "received.ts", 64 * 48 * 3);
  EXPECT_GE(frames.size(), 40u) << "of the 50 sent";
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(*std::max_element(frames.back().begin(), frames.back().end(),
                              [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); }) &
                0xff,
            24)
      << "white through the negative is black";

  const auto start = std::chrono::steady_clock::now();
  RunResult paced = Render({"--size", "32x24", "--fps", "10", "--frames", "10", "--realtime", "-q", "-o", "null"}, dir);
  EXPECT_EQ(paced.exitCode, 0) << paced.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850)) << "10 frames at 10 fps";
}

// A setting, a time line and the seconds of the stamp all change inside the chunks, so a
// chunk that counted from its own start would differ from the whole render there.
TEST(CliMediaTimeline, ChunksFromStartAreTheFramesOfTheWholeRender) {
  constexpr int W = 64, H = 48, kFrames = 30;
  TempDir dir;
  EncodeWithFfmpeg(PatternFrames(0, kFrames, W, H), W, H, 10, {"-c:v", "ffv1", "-g", "4", "in.mkv"}, dir.path());
  WriteFile(dir / "t.qvs",
            "SetDateFormat 4\nSetDateFont \"DejaVu Sans\" 10\n@12 SetFrameNegative 1\n"
            "@1.5s SetFrameOrientation 2\n@22 SetFrameNegative 0\n");
  const std::vector<std::string> common = {"-i", "in.mkv", "-s", "t.qvs", "--clock", "2024-06-01 12:00:58", "-q"};
  auto render = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out});
    RunResult r = Render(args, dir);
    EXPECT_EQ(r.exitCode, 0) << out << ": " << r.err;
  };
  render({}, "whole.mkv");
  const std::vector<std::string> whole = Frames(dir / "whole.mkv", W * H * 3);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(whole[19] != whole[20]) << "the stamp's seconds should change at input time 2 s";

  struct Chunk {
    const char* start;
    int first, count;
  } chunks[] = {{"1.0", 10, 15}, {"2.1", 21, 5}, {"0", 0, 4}};
  for (const Chunk& c : chunks) {
    const std::string out = std::string("chunk") + c.start + ".mkv";
    render({"--start", c.start, "--frames", std::to_string(c.count)}, out);
    const std::vector<std::string> part = Frames(dir / out, W * H * 3);
    ASSERT_EQ(part.size(), static_cast<size_t>(c.count)) << out;
    for (int i = 0; i < c.count; ++i)
      EXPECT_TRUE(part[i] == whole[c.first + i]) << out << ": frame " << c.first + i << " differs";
  }
}

// The stamp clock runs in real seconds through the zone's rules: one second after
// 01:59:59 on the night New York springs forward is 03:00:00.
TEST(CliMediaTimeline, StampClockFollowsDaylightSavingChanges) {
  constexpr int W = 160, H = 32;
  TempDir dir;
  Ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x32", "-frames:v", "1", "in.png"}, dir);
  auto stamp = [&](const char* clock, const char* frames, const std::string& out) {
    RunResult r = Render({"-i", "in.png", "--fps", "1", "--frames", frames, "--clock", clock, "--set",
                          "SetDateFormat 4", "--set", "SetDatePosition 0 0", "-q", "-o", out},
                         dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Frames(dir / out, W * H * 3);
  };
  setenv("TZ", "America/New_York", 1);
  const std::vector<std::string> across = stamp("2024-03-10 01:59:59", "2", "across_%d.png");
  const std::vector<std::string> three = stamp("2024-03-10 03:00:00", "1", "three_%d.png");
  setenv("TZ", "UTC", 1);  // a zone where 02:00:00 exists that night, to show what it looks like
  const std::vector<std::string> two = stamp("2024-03-10 02:00:00", "1", "two_%d.png");
  unsetenv("TZ");
  ASSERT_EQ(across.size(), 2u);
  ASSERT_EQ(three.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(across[1] == three[0]) << "01:59:59 + 1 s should read 03:00:00";
  EXPECT_TRUE(across[1] != two[0]) << "02:00:00 does not exist that night";
  EXPECT_TRUE(across[1] != across[0]);
}

}  // namespace
}  // namespace qv::cli::e2e
