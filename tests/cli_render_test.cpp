// End-to-end: the built `quorvane` program rendering real files. The ffmpeg program is the
// independent reference for making inputs and reading outputs back.
#include <sys/ioctl.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "cli_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv::cli::e2e {
namespace {

// Frame size shared by the pixel patterns and the raw inputs. Command lines spell it out as
// "64x48", so both places must change together. At 3 bytes a pixel a row is 192 bytes, already a
// multiple of 4, which is why other tests add narrower widths to exercise row padding.
constexpr int W = 64, H = 48;
// The filter draws its date stamp unless told not to; exact comparisons hide it.
constexpr const char* kHideStamp = "SetDateVisible 0";

TEST(CliRender, ImageInPngOutIsExactIncludingTopDownBmpAndPatterns) {
  TempDir dir;
  // Index 5 rather than 0: with no input the program renders patterns from index 0, as the
  // numbered files below show, so a run that ignored `-i` should not match by chance.
  const std::string picture = PatternBytes(5, W, H);
  EncodeWithFfmpeg(picture, W, H, 30, {"-frames:v", "1", "in.png"}, dir.path());

  // Each case must give back the same picture. The row-order options may change how rows are laid
  // out inside the program but not the result, and three frames sent to a plain name must leave
  // one readable picture.
  struct Case {
    std::vector<std::string> extra;
    const char* output;
  } cases[] = {
      {{}, "out.png"},
      {{"--top-down"}, "top.png"},
      {{"--bottom-up"}, "bottom.png"},
      {{}, "out.bmp"},
      {{"--frames", "3"}, "last.png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "-i", "in.png", "-o", c.output, "-q", "--set", kHideStamp};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Quorvane(args, dir.path());
    ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(DecodeWithFfmpeg(dir / c.output), picture) << c.output;
  }

  // A %d pattern writes one file per frame, numbered by frame index.
  RunResult r =
      Quorvane({"render", "--size", "64x48", "--frames", "3", "-o", "f_%03d.png", "-q", "--set", kHideStamp}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%03d.png", i);
    EXPECT_EQ(DecodeWithFfmpeg(dir / name), PatternBytes(i, W, H)) << name;
  }
  // Three frames are numbered 0 to 2, so a fourth file would mean one frame too many was rendered.
  EXPECT_FALSE(Exists(dir / "f_003.png"));
}

TEST(CliRender, RawStdinToStdoutRoundTrip) {
  TempDir dir;
  for (int w : {W, 13}) {  // 13: rows of 39 bytes, padded to 40 in the media sample
    const std::string frames = PatternFrames(0, 10, w, H);
    for (bool topDown : {false, true}) {
      std::vector<std::string> args = {"render", "-i", "-", "--size", std::to_string(w) + "x48", "--fps", "10",
                                       "-o", "-", "-q", "--set", kHideStamp};
      if (!topDown) args.push_back("--bottom-up");
      RunResult r = Quorvane(args, dir.path(), frames);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // Compared inside EXPECT_TRUE so a failure prints only the size, not the raw bytes: 10
      // frames of 64x48 are 92160 bytes, and of 13x48 are 18720.
      EXPECT_TRUE(r.out == frames) << "w=" << w << " topDown=" << topDown << ": " << r.out.size() << " bytes";
    }
  }
}

TEST(CliRender, Ffv1IsExactOver100FramesAndOddSizes) {
  TempDir dir;
  RunResult r =
      Quorvane({"render", "--size", "64x48", "--frames", "100", "-o", "out.mkv", "-q", "--set", kHideStamp}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(DecodeWithFfmpeg(dir / "out.mkv") == PatternFrames(0, 100, W, H));

  // Both dimensions are odd, and a row is 63 * 3 = 189 bytes, so a stride rounded up to 4 adds 3
  // bytes that must not leak into the output.
  const std::string odd = PatternFrames(0, 4, 63, 47);
  r = Quorvane({"render", "-i", "-", "--size", "63x47", "--fps", "25", "-o", "odd.mkv", "-q", "--set", kHideStamp},
               dir.path(), odd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(DecodeWithFfmpeg(dir / "odd.mkv") == odd);
  // The exact file set also shows that the renders leave no temporary or partial files beside
  // their outputs.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"odd.mkv", "out.mkv"}));
}

// What Inspect found in one file. audioPackets and audioTimes grow together, so the same index
// describes the same packet; times are in seconds. ok stays false when the file cannot be opened
// or probed.
struct StreamInfo {
  int width = 0, height = 0;
  int videoFrames = 0;
  std::vector<std::string> audioPackets;  // payloads, in order
  std::vector<double> audioTimes;
  bool ok = false;
};

// Reads a file back with libavformat/libavcodec: the video decoded to the end, the audio
// packets as stored.
StreamInfo Inspect(const std::string& path) {
  StreamInfo info;
  AVFormatContext* ic = nullptr;
  // On failure avformat_open_input frees the context itself, so nothing is left to close here;
  // once it has succeeded, every later return must close the input.
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return info;
  if (avformat_find_stream_info(ic, nullptr) < 0) {
    avformat_close_input(&ic);
    return info;
  }
  // The result is negative when there is no video stream. dec then stays null, the video steps are
  // skipped, and the audio is still collected.
  int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVCodecContext* dec = nullptr;
  if (v >= 0) {
    const AVCodec* codec = avcodec_find_decoder(ic->streams[v]->codecpar->codec_id);
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, ic->streams[v]->codecpar);
    avcodec_open2(dec, codec, nullptr);
    info.width = ic->streams[v]->codecpar->width;
    info.height = ic->streams[v]->codecpar->height;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // One packet may yield no frame or several, because a decoder can hold frames back for
  // reordering. So this takes frames until the decoder reports that it needs more input or has
  // ended.
  auto drain = [&] {
    while (dec && avcodec_receive_frame(dec, frame) == 0) {
      ++info.videoFrames;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(ic, pkt) >= 0) {
    AVStream* st = ic->streams[pkt->stream_index];
    if (pkt->stream_index == v && dec) {
      avcodec_send_packet(dec, pkt);
      drain();
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      // The payload is copied because the packet's buffer is released by the unref at the end of
      // the loop.
      info.audioPackets.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
      // pts counts in units of the stream's time base, which differs between containers, so it is
      // converted to seconds: 500 at 1/1000 becomes 0.5.
      info.audioTimes.push_back(pkt->pts * av_q2d(st->time_base));
    }
    av_packet_unref(pkt);
  }
  if (dec) {
    // A null packet puts the decoder into draining mode. Without it, frames still held for
    // reordering would be missing from videoFrames.
    avcodec_send_packet(dec, nullptr);
    drain();
  }
  // This says only that the file opened and was read through; it is true even with no frames or
  // packets, so callers check the counts as well.
  info.ok = true;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&ic);
  return info;
}

TEST(CliRender, AudioStreamsAreCopiedUnchanged) {
  TempDir dir;
  // 20 frames at 10 fps last 2 seconds, the same as the generated sine tone.
  const std::string video = PatternFrames(0, 20, W, H);
  // Each pair keeps an audio codec that the output container can store directly, so the packets
  // can be carried over without encoding.
  struct Case {
    const char* input;
    std::vector<std::string> audioArgs;
    const char* output;
  } cases[] = {
      {"pcm.mkv", {"-c:v", "ffv1", "-c:a", "pcm_s16le"}, "out.mkv"},
      {"aac.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "out.mp4"},
      {"aac.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "out.mov"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2",
                                     "-map", "0:v", "-map", "1:a", "-shortest"};
    args.insert(args.end(), c.audioArgs.begin(), c.audioArgs.end());
    args.push_back(c.input);
    EncodeWithFfmpeg(video, W, H, 10, args, dir.path());
    RunResult r = Quorvane({"render", "-i", c.input, "-o", c.output, "-q"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
    StreamInfo in = Inspect(dir / c.input), out = Inspect(dir / c.output);
    ASSERT_TRUE(in.ok && out.ok);
    EXPECT_EQ(out.videoFrames, 20) << c.output;
    // Guards the comparison below, which two empty lists would pass.
    ASSERT_FALSE(in.audioPackets.empty());
    EXPECT_TRUE(out.audioPackets == in.audioPackets) << c.output << ": " << out.audioPackets.size() << " of "
                                                     << in.audioPackets.size() << " packets";
  }

  // --frames ends the audio with the video; --start moves both to the output's start.
  RunResult r = Quorvane({"render", "-i", "pcm.mkv", "--start", "0.5", "--frames", "10", "-o", "cut.mkv", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  StreamInfo cut = Inspect(dir / "cut.mkv");
  EXPECT_EQ(cut.videoFrames, 10);
  ASSERT_FALSE(cut.audioTimes.empty());
  // The cut begins at 0.5 s of the input, so timestamps left unshifted would start near 0.5 and
  // fail here.
  EXPECT_LT(cut.audioTimes.front(), 0.1);
  // Ten frames at 10 fps end at 1.0 s. The last packet must start before that, yet after 0.8, so
  // audio that runs on and audio that stops early both fail.
  EXPECT_LT(cut.audioTimes.back(), 1.0);
  EXPECT_GT(cut.audioTimes.back(), 0.8);

  // MP4 cannot hold PCM: the audio is encoded to AAC, with a note (see cli_media_test).
  r = Quorvane({"render", "-i", "pcm.mkv", "-o", "pcm.mp4"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("note: pcm.mp4: audio stream #1 (pcm_s16le) encoded to AAC: mp4 cannot hold it as it is"),
            std::string::npos)
      << r.err;
  // Encoded packets cannot equal the PCM ones, so only their presence is checked.
  EXPECT_FALSE(Inspect(dir / "pcm.mp4").audioPackets.empty());
}

TEST(CliRender, VideoInputStartsAtTheRightFrameExactly) {
  TempDir dir;
  // A keyframe every 10 frames puts frame 15 between those at 10 and 20, so the program cannot
  // simply begin at a keyframe. The RGB pixel format with lossless FFV1 avoids colour conversion
  // loss and allows an exact comparison.
  EncodeWithFfmpeg(PatternFrames(0, 30, W, H), W, H, 10, {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-g", "10", "in.mkv"},
                   dir.path());
  RunResult r = Quorvane(
      {"render", "-i", "in.mkv", "--start", "1.5", "--frames", "5", "-o", "out.mkv", "-q", "--set", kHideStamp}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 1.5 s at 10 fps is frame 15, so the output must hold frames 15 to 19.
  EXPECT_TRUE(DecodeWithFfmpeg(dir / "out.mkv") == PatternFrames(15, 5, W, H));

  r = Quorvane({"render", "-i", "in.mkv", "--size", "32x24", "-o", "small.mkv", "-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  StreamInfo small = Inspect(dir / "small.mkv");
  EXPECT_EQ(small.width, 32);
  EXPECT_EQ(small.videoFrames, 30);
}

TEST(CliRender, H264OutputsHandleOddSizes) {
  TempDir dir;
  // The usual 4:2:0 H.264 layout halves the chroma planes in both directions and so needs even
  // sizes; 65x49 grows to 66x50. The run omits `-q` so that the note about padding can be checked.
  for (const char* name : {"odd.mp4", "odd.mov"}) {
    RunResult r = Quorvane({"render", "--size", "65x49", "--frames", "6", "-o", name}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("65x49 frames padded to 66x50"), std::string::npos) << r.err;
    StreamInfo info = Inspect(dir / name);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.width, 66);
    EXPECT_EQ(info.height, 50);
    EXPECT_EQ(info.videoFrames, 6);
  }
}

TEST(CliRender, CtrlCFinalisesAPlayableFileAndExits130) {
  TempDir dir;
  for (const char* name : {"stopped.mp4", "stopped.mkv"}) {
    Child child({QuorvanePath(), "render", "-i", "-", "--size", "64x48", "--fps", "10", "-o", name, "-q"}, dir.path());
    // Standard input stays open so the program waits for more frames; closing it would end the
    // render normally and the signal would prove nothing.
    child.Communicate(PatternFrames(0, 5, W, H), /*keepOpen=*/true);
    // Wait until the program has taken all five frames out of the pipe, then stop it.
    for (int i = 0; i < 10000; ++i) {
      int pending = -1;
      // FIONREAD gives the bytes still unread in the pipe. Zero means the frames were read, not
      // that they were encoded, so the count of 5 below also covers finishing work in hand. The
      // loop gives up after about 10 seconds.
      if (ioctl(child.stdinFd(), FIONREAD, &pending) != 0 || pending == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child.pid(), SIGINT);
    RunResult r = child.Communicate("", /*keepOpen=*/true);
    // 130 is 128 plus SIGINT's number, 2, the usual shell convention.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    StreamInfo info = Inspect(dir / name);
    EXPECT_TRUE(info.ok) << name;
    EXPECT_EQ(info.videoFrames, 5) << name;
  }
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"stopped.mkv", "stopped.mp4"}));
}

// A job runner reads key=value blocks on a descriptor of its choice while the render runs.
TEST(CliRender, ProgressFdGivesFfmpegStyleBlocks) {
  TempDir dir;
  // The path after the script becomes `$0`. exec replaces the shell with the program, which
  // inherits descriptor 3 already open on progress.txt.
  Child child({"sh", "-c", "exec \"$0\" render -i - --size 8x8 --fps 10 -o - -q --progress-fd 3 3>progress.txt",
               QuorvanePath()},
              dir.path());
  child.Communicate(PatternFrames(0, 3, 8, 8), /*keepOpen=*/true);
  ASSERT_EQ(child.ReadOut(3 * 8 * 8 * 3).size(), 3u * 8 * 8 * 3);  // the program is under way
  std::this_thread::sleep_for(std::chrono::milliseconds(700));     // past the half second: a block is due
  child.Communicate(PatternFrames(3, 2, 8, 8), /*keepOpen=*/true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // This call omits keepOpen, so the input ends and the program can finish and write its last
  // block.
  RunResult r = child.Communicate("");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string text = ReadFile(dir / "progress.txt");
  std::vector<std::string> blocks;
  // "progress=" is the last key of a block, so each block runs from the end of the previous one
  // through the newline after that key.
  for (size_t start = 0, end; (end = text.find("progress=", start)) != std::string::npos; start = text.find('\n', end) + 1)
    blocks.push_back(text.substr(start, text.find('\n', end) + 1 - start));
  ASSERT_GE(blocks.size(), 2u) << text;
  for (const std::string& b : blocks) {
    std::vector<std::string> keys;
    std::istringstream in(b);
    // Keeps the key with its "=". A line without one gives an empty string, because npos + 1 wraps
    // to 0, and so fails the comparison below.
    for (std::string line; std::getline(in, line);) keys.push_back(line.substr(0, line.find('=') + 1));
    EXPECT_EQ(keys, (std::vector<std::string>{"frame=", "fps=", "out_time_us=", "out_time=", "speed=", "progress="}))
        << b;
  }
  EXPECT_TRUE(blocks.front().ends_with("progress=continue\n")) << text;
  EXPECT_EQ(blocks.back().substr(0, 8), "frame=5\n");
  // Five frames at 10 fps are 0.5 s, or 500000 microseconds. The leading newline makes the match
  // start at the beginning of a line.
  EXPECT_NE(blocks.back().find("\nout_time_us=500000\n"), std::string::npos) << blocks.back();
  EXPECT_TRUE(blocks.back().ends_with("progress=end\n")) << text;
  // The block sizes must add up to the whole file, so no partial block may follow the last one.
  EXPECT_EQ(text.size(), std::accumulate(blocks.begin(), blocks.end(), size_t{0},
                                         [](size_t n, const std::string& b) { return n + b.size(); }));
}

// In a terminal 30 columns wide the line never wraps: every redraw fits in 29 columns.
TEST(CliRender, ProgressLineIsCutToANarrowTerminal) {
  TempDir dir;
  // O_CLOEXEC keeps the master end out of the program started below, and O_NOCTTY keeps it from
  // becoming the test's own controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied, and this happens before the fork.
  const std::string slaveName = ptsname(master);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 30;
  // The width is set before the child exists, so even its first redraw sees 30 columns.
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  const std::string binary = QuorvanePath();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    int null = open("/dev/null", O_RDWR);
    // _exit leaves the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test process.
    if (slave < 0 || null < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    // Only standard error is the terminal, so what the parent reads from the master is the
    // program's messages and progress line.
    dup2(slave, 2);
    setenv("QUORVANE_REGISTRY", "/nonexistent/quorvane-test-registry", 1);
    execl(binary.c_str(), binary.c_str(), "render", "--size", "320x240", "--frames", "120", "-o", "null",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  // Reading comes before waitpid: a child that filled the terminal's buffer would block on writing
  // while the parent waited for it to exit.
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO: the program has closed the terminal
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  size_t lines = 0;
  for (size_t start = 0; start < seen.size();) {
    // A redraw returns with "\r" and a finished line ends with "\n", so both split the text. Empty
    // pieces, as between "\r" and "\n", are not counted. Lengths are in bytes.
    size_t end = seen.find_first_of("\r\n", start);
    if (end == std::string::npos) end = seen.size();
    EXPECT_LE(end - start, 29u) << "'" << seen.substr(start, end - start) << "'";
    if (end > start) ++lines;
    start = end + 1;
  }
  // Without at least one line the width check above would pass on no output.
  EXPECT_GE(lines, 1u);
  EXPECT_NE(seen.find("frame 120/120"), std::string::npos) << seen;
}

TEST(CliRender, ProgressLineHelpAndVersion) {
  TempDir dir;
  RunResult r = Quorvane({"render", "--size", "32x24", "--frames", "5", "--progress", "-o", "null"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("frame 5/5"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  r = Quorvane({"render", "--size", "32x24", "--frames", "5", "--progress", "-q", "-o", "null"}, dir.path());
  // `-q` wins over an explicit `--progress`.
  EXPECT_EQ(r.err, "");

  r = Quorvane({"render", "--help"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  for (const char* option : {"--input", "--output", "--script", "--set", "--size", "--fps", "--frames", "--start",
                             "--clock", "--top-down", "--bottom-up", "--module", "--quiet", "--progress"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = Quorvane({"--help"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  for (const char* command : {"render", "register", "unregister", "info", "list", "--version"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
  r = Quorvane({"--version"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // Searching backwards from position 0 can match only there, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("quorvane ", 0), 0u);
  r = Quorvane({}, dir.path());
  // Running with no command is an error with its own exit code, unlike asking for help, which
  // gives 0.
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace qv::cli::e2e
