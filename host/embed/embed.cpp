// The embedding library: the filter run as the command runs it (OverlayStream, with the
// settings scripts of ParseScript), driven one frame at a time. The graph composes on its
// own streaming thread; Process hands a frame over and waits until it has come out.
#include "quorvane/embed.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "host/embed/clock_time.h"
#include "host/embed/frame.h"
#include "host/embed/item_files.h"
#include "host/embed/overlay_stream.h"
#include "host/embed/script.h"

#ifndef QV_EMBED_MODULE_DIR
#define QV_EMBED_MODULE_DIR "quorvane"
#endif

namespace qv::embed {
namespace {

// Far beyond what composing the largest frame takes, even under the sanitizers.
constexpr int kFrameTimeoutSeconds = 60;

std::string Join(const std::vector<cli::ScriptError>& errors) {
  std::string all;
  for (const cli::ScriptError& e : errors) all += (all.empty() ? "" : "\n") + e.ToString();
  return all;
}

// The installed module (lib/quorvane/Quorvane.ax beside this library in lib/), or the one
// built beside it in the build tree. The host program's own lookup goes from the program,
// which here is someone else's (gst-launch-1.0, ffmpeg).
std::string ModuleBesideLibrary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&qv_embed_new), &info) || !info.dli_fname) return {};
  std::string dir = info.dli_fname;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  for (const std::string& candidate : {dir + "/" QV_EMBED_MODULE_DIR "/Quorvane.ax", dir + "/Quorvane.ax"}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return {};
}

void Copy(const QvFrameView& from, const cli::FrameView& to) {
  for (int y = 0; y < from.height; ++y) {
    const int srcRow = from.bottom_up ? from.height - 1 - y : y;
    const uint8_t* s = from.data + static_cast<ptrdiff_t>(srcRow) * from.stride;
    uint8_t* d = to.row(y);
    if (from.bytes_per_pixel == 3) {
      std::memcpy(d, s, static_cast<size_t>(from.width) * 3);
    } else {
      for (int x = 0; x < from.width; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
}

// The composed frame into the caller's view. Alpha bytes of a 4-byte view are the input's:
// left as they are in place, copied from a 4-byte input in a buffer of its own (else, as
// padding, the caller's).
void CopyOut(const cli::FrameView& from, const QvFrameView& in, const QvFrameView& to) {
  const bool alphaFromInput = to.bytes_per_pixel == 4 && in.bytes_per_pixel == 4 && in.data != to.data;
  for (int y = 0; y < from.height; ++y) {
    const int dstRow = to.bottom_up ? from.height - 1 - y : y;
    uint8_t* d = to.data + static_cast<ptrdiff_t>(dstRow) * to.stride;
    const uint8_t* s = from.row(y);
    if (to.bytes_per_pixel == 3) {
      std::memcpy(d, s, static_cast<size_t>(from.width) * 3);
    } else if (alphaFromInput) {
      const uint8_t* a = in.data + static_cast<ptrdiff_t>(in.bottom_up ? from.height - 1 - y : y) * in.stride + 3;
      for (int x = 0; x < from.width; ++x, s += 3, d += 4, a += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = *a;
      }
    } else {
      for (int x = 0; x < from.width; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
}

std::string CheckView(const QvFrameView& v, int width, int height, const char* which) {
  if (!v.data) return std::string(which) + " frame: no data";
  if (v.width != width || v.height != height)
    return std::string(which) + " frame of " + std::to_string(v.width) + "x" + std::to_string(v.height) +
           " for a filter opened at " + std::to_string(width) + "x" + std::to_string(height);
  if (v.bytes_per_pixel != 3 && v.bytes_per_pixel != 4)
    return std::string(which) + " frame: " + std::to_string(v.bytes_per_pixel) + " bytes a pixel (3 or 4)";
  if (v.stride < static_cast<ptrdiff_t>(v.width) * v.bytes_per_pixel)
    return std::string(which) + " frame: a stride of " + std::to_string(v.stride) + " bytes is shorter than a row";
  return {};
}

}  // namespace

struct Overlay::Impl {
  std::optional<cli::LocalClockTime> clock;
  std::unique_ptr<OverlayStream> stream;
  int width = 0, height = 0;
  int64_t pushed = 0;

  // Set may come from another thread; lines given before Open wait here for the stream.
  std::mutex settingsLock;
  std::vector<std::vector<cli::ScriptLine>> early;
  int setLines = 0;

  // Between Process and the streaming thread.
  std::mutex sync;
  std::condition_variable done;
  bool finished = false;
  std::string failure;
  const QvFrameView* in = nullptr;
  const QvFrameView* out = nullptr;

  void Finish(const std::string& error) {
    std::lock_guard<std::mutex> guard(sync);
    if (failure.empty()) failure = error;
    finished = true;
    done.notify_all();
  }

  std::string AddLines(std::vector<cli::ScriptLine> lines) {
    std::lock_guard<std::mutex> guard(settingsLock);
    if (stream)
      stream->AddLines(std::move(lines));
    else
      early.push_back(std::move(lines));
    return {};
  }
};

Overlay::Overlay() : m_impl(new Impl) {}

Overlay::~Overlay() {
  if (m_impl->stream) m_impl->stream->Stop();
}

std::string Overlay::SetClock(const std::string& clock) {
  if (clock.empty()) {
    m_impl->clock.reset();
    return {};
  }
  cli::LocalClockTime parsed;
  cli::Status s = cli::ParseClock(clock, &parsed);
  if (!s.ok()) return "clock: " + s.message();
  m_impl->clock = parsed;
  return {};
}

std::string Overlay::Open(const std::string& modulePath, int width, int height, int fpsNum, int fpsDen) {
  Impl& m = *m_impl;
  if (m.stream) return "the filter is open already";
  cli::ProcessorOptions po;
  po.format.width = width;
  po.format.height = height;
  if (fpsNum > 0 && fpsDen > 0) po.format.frameRate = {fpsNum, fpsDen};
  po.format.timeBase = av_inv_q(po.format.frameRate);
  // Frames arrive top-down (a copy of the caller's rows either way), and one at a time.
  po.topDown = true;
  po.buffersInFlight = 1;
  po.modulePath = modulePath;
  std::unique_ptr<OverlayStream> stream;
  cli::Status s = OverlayStream::Open(po, &stream);
  if (s.ok() && !stream->composes() && modulePath.empty()) {
    po.modulePath = ModuleBesideLibrary();
    if (!po.modulePath.empty()) s = OverlayStream::Open(po, &stream);
  }
  if (!s.ok()) return s.message();
  if (!stream->composes())
    return "no overlay filter found (not registered, no installed Quorvane.ax, no module path given)";
  stream->SetClock(m.clock);
  s = stream->Start({},
                    [&m](const cli::FrameView& composed) {
                      const QvFrameView* in;
                      const QvFrameView* out;
                      {
                        std::lock_guard<std::mutex> guard(m.sync);
                        in = m.in;
                        out = m.out;
                      }
                      // Composed straight into `out` when it was lent.
                      if (out && composed.data != out->data) CopyOut(composed, *in, *out);
                      m.Finish({});
                      return cli::Status::Ok();
                    },
                    // A refused line stops the stream before this frame reaches the sink.
                    [&m](const cli::Status& failed) { m.Finish(failed.message()); });
  if (!s.ok()) return s.message();
  {
    std::lock_guard<std::mutex> guard(m.settingsLock);
    for (std::vector<cli::ScriptLine>& lines : m.early) stream->AddLines(std::move(lines));
    m.early.clear();
    m.stream = std::move(stream);
  }
  m.width = width;
  m.height = height;
  return {};
}

std::string Overlay::LoadScript(const std::string& path) {
  std::string text;
  cli::Status s = cli::ReadScriptFile(path, &text);
  if (!s.ok()) return s.message();
  std::vector<cli::ScriptLine> lines;
  std::vector<cli::ScriptError> errors, missing;
  cli::ParseScript(text, path, &lines, &errors);
  // A file missing now may be there by the time it is drawn: the filter draws nothing
  // while it is not, as under `quorvane render` without --strict.
  cli::ResolveFileArguments(path, std::span(lines), &missing, &errors);
  if (!errors.empty()) return Join(errors);
  return m_impl->AddLines(std::move(lines));
}

std::string Overlay::Set(const std::string& line) {
  int number;
  {
    std::lock_guard<std::mutex> guard(m_impl->settingsLock);
    number = ++m_impl->setLines;
  }
  if (line.find('\n') != std::string::npos)
    return cli::ScriptError{"set", number, 1, "a set value is one line"}.ToString();
  std::vector<cli::ScriptLine> lines;
  std::vector<cli::ScriptError> errors, missing;
  cli::ParseScript(line, "set", &lines, &errors, number);
  cli::ResolveFileArguments({}, std::span(lines), &missing, &errors);
  if (!errors.empty()) return Join(errors);
  return m_impl->AddLines(std::move(lines));
}

std::string Overlay::Process(const QvFrameView& in, const QvFrameView& out, int64_t index, double time) {
  Impl& m = *m_impl;
  if (!m.stream) return "the filter is not open";
  if (std::string e = CheckView(in, m.width, m.height, "input"); !e.empty()) return e;
  if (std::string e = CheckView(out, m.width, m.height, "output"); !e.empty()) return e;
  // Straight into the media sample the filter reads.
  cli::FrameView frame;
  if (cli::Status s = m.stream->Acquire(&frame); !s.ok()) return s.message();
  Copy(in, frame);
  frame.index = m.pushed;
  frame.number = index;
  frame.pts = m.pushed;
  frame.time = time;
  {
    std::lock_guard<std::mutex> guard(m.sync);
    m.finished = false;
    m.failure.clear();
    m.in = &in;
    m.out = &out;
  }
  // An output laid out as the filter's samples (BGR, top row first, as GStreamer's BGR
  // frames are) and without padding, which the filter would overwrite, is lent to the
  // filter for the frame it composes.
  const DibLayout& layout = m.stream->layout();
  const bool lent = out.bytes_per_pixel == 3 && !out.bottom_up && out.stride == layout.stride &&
                    layout.stride == layout.rowBytes && m.stream->LendOutput(out.data);
  cli::Status s = m.stream->Submit(std::move(frame));
  ++m.pushed;
  std::unique_lock<std::mutex> wait(m.sync);
  // A frame that fails inside the graph (not in our hook) never comes out: bounded, so the
  // caller gets an error instead of a stream that hangs.
  const bool came = !s.ok() || m.done.wait_for(wait, std::chrono::seconds(kFrameTimeoutSeconds), [&m] { return m.finished; });
  m.in = nullptr;
  m.out = nullptr;
  wait.unlock();
  // A frame that never reached the filter leaves the lending armed: taken back.
  if (lent) m.stream->LendOutput(nullptr);
  if (!s.ok()) return s.message();
  if (!came) {
    m.stream->Stop();
    return "filter graph: frame " + std::to_string(index) + " did not come out of the filter within " +
           std::to_string(kFrameTimeoutSeconds) + " s";
  }
  return m.failure;
}

std::string Overlay::FilterSource() const {
  return m_impl->stream ? m_impl->stream->filterSource() : std::string();
}

}  // namespace qv::embed

// The C interface.
struct QvEmbed {
  qv::embed::Overlay overlay;
  std::string error;
};

namespace {
int Result(QvEmbed* e, std::string error) {
  e->error = std::move(error);
  return e->error.empty() ? 0 : -1;
}
}  // namespace

extern "C" {

QvEmbed* qv_embed_new(void) { return new (std::nothrow) QvEmbed; }
void qv_embed_free(QvEmbed* e) { delete e; }
const char* qv_embed_error(const QvEmbed* e) { return e ? e->error.c_str() : "no handle"; }

int qv_embed_set_clock(QvEmbed* e, const char* clock) {
  return e ? Result(e, e->overlay.SetClock(clock ? clock : "")) : -1;
}
int qv_embed_open(QvEmbed* e, const char* modulePath, int width, int height, int fpsNum, int fpsDen) {
  return e ? Result(e, e->overlay.Open(modulePath ? modulePath : "", width, height, fpsNum, fpsDen)) : -1;
}
int qv_embed_load_script(QvEmbed* e, const char* path) {
  if (!e) return -1;
  return Result(e, path ? e->overlay.LoadScript(path) : "no script path");
}
int qv_embed_set(QvEmbed* e, const char* line) {
  if (!e) return -1;
  return Result(e, line ? e->overlay.Set(line) : "no line");
}
int qv_embed_process(QvEmbed* e, const QvFrameView* in, const QvFrameView* out, int64_t index, double time) {
  if (!e) return -1;
  if (!in || !out) return Result(e, "no frame");
  return Result(e, e->overlay.Process(*in, *out, index, time));
}

}  // extern "C"
