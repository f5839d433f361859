#include "host/cli/render.h"

#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <chrono>
#include <thread>
#include <deque>
#include <future>
#include <mutex>
#include <memory>

#include "host/cli/control.h"
#include "host/cli/interrupt.h"
#include "host/embed/item_files.h"
#include "host/cli/output_file.h"
#include "host/embed/overlay_stream.h"
#include "host/cli/progress.h"
#include "host/cli/sink.h"
#include "host/cli/source.h"
#include "host/cli/work_pool.h"

namespace qv::cli {
namespace {

void PrintLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }
void PrintError(const std::string& message) { PrintLine("quorvane: " + message); }

// Every script and --set line, all mistakes reported; nothing is opened before this passes.
// Image and texture files named in a script are found relative to its folder; one that is
// not there now gets a note in `notes` (an error with `strict`).
Status LoadScripts(const std::vector<ScriptSource>& sources, bool strict, std::vector<ScriptLine>* lines,
                   std::vector<std::string>* notes) {
  std::vector<ScriptError> errors, missing;
  int setLine = 0;
  for (const ScriptSource& s : sources) {
    const size_t first = lines->size();
    if (s.isFile) {
      std::string text;
      QV_RETURN_IF_ERROR(ReadScriptFile(s.text, &text));
      ParseScript(text, s.text, lines, &errors);
    } else {
      if (s.text.find('\n') != std::string::npos)
        errors.push_back({"--set", setLine + 1, 1, "a --set value is one line; use -s FILE for several"});
      else
        ParseScript(s.text, "--set", lines, &errors, ++setLine);
    }
    ResolveFileArguments(s.isFile ? s.text : std::string(), std::span(*lines).subspan(first), &missing, &errors);
  }
  std::string all;
  for (const ScriptError& e : errors) all += (all.empty() ? "" : "\n") + e.ToString();
  for (const ScriptError& m : missing) {
    std::string place = m.file + ":" + std::to_string(m.line) + ": ";
    if (strict)
      all += (all.empty() ? "" : "\n") + place + m.message + " (--strict)";
    else
      notes->push_back(place + "note: " + m.message);
  }
  return all.empty() ? Status::Ok() : Status::Located(all, kExitUsage);
}

bool IsFileOutput(const std::string& output) {
  OutputKind kind;
  return OutputKindFor(output, &kind) && kind != OutputKind::Null && kind != OutputKind::RawStdout;
}

bool IsEncodedOutput(const std::string& output) {
  OutputKind kind;
  return OutputKindFor(output, &kind) && (kind == OutputKind::Mp4 || kind == OutputKind::Mov ||
                                          kind == OutputKind::Mkv || kind == OutputKind::Stream);
}

double AudioSeconds(const AVPacket* p, const std::vector<CarriedStream>& streams) {
  for (const CarriedStream& s : streams)
    if (s.inputIndex == p->stream_index) {
      int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      return ts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ts) * av_q2d(s.timeBase);
    }
  return 0.0;
}

// Frames converted at once at most; each holds a sample of the source's.
constexpr int kMaxConverting = 8;
// Between the filter and an encoder: the frames it converts at once, queued.
constexpr int kEncoderBuffers = 6;

// A frame read into its sample, its conversion maybe still running.
struct Reading {
  FrameView frame;
  std::future<Status> written;  // empty: the pixels are in place
};

class Render {
 public:
  explicit Render(const RenderOptions& o) : m_o(o) {}

  Status Run() {
    std::unique_ptr<ProgressStream> stream;
    if (m_o.progressFd >= 0) {
      const std::string name = "--progress-fd " + std::to_string(m_o.progressFd);
      if (!ProgressStream::Writable(m_o.progressFd)) return Status::Error(name + ": not a descriptor open for writing");
      if (m_o.progressFd == STDOUT_FILENO && m_o.output == "-")
        return Status::Error(name + ": standard output carries the frames (-o -)");
      stream = std::make_unique<ProgressStream>(m_o.progressFd);
    }
    std::vector<ScriptLine> lines;
    std::vector<std::string> fileNotes;
    QV_RETURN_IF_ERROR(LoadScripts(m_o.scripts, m_o.strict, &lines, &fileNotes));
    if (!m_o.quiet)
      for (const std::string& n : fileNotes) PrintLine(n);

    QV_RETURN_IF_ERROR(OpenSource(m_o.source, &m_source));
    const VideoFormat& format = m_source->format();

    // Frames converted at once, each into its own sample, ahead of the one being composed.
    const int converting = m_source->defersWrites() ? ConversionWorkers(kMaxConverting) : 1;
    ProcessorOptions po;
    po.format = format;
    po.buffersInFlight = converting + 3;
    po.outputBuffers = IsEncodedOutput(m_o.output) ? kEncoderBuffers : 4;
    po.topDown = m_o.topDown;
    po.modulePath = m_o.modulePath;
    QV_RETURN_IF_ERROR(embed::OverlayStream::Open(po, &m_stream));
    if (!m_stream->composes() && (!m_o.scripts.empty() || m_o.clock || !m_o.control.empty()))
      return Status::Error("no overlay filter found (not registered, no Quorvane.ax beside the program, no --module), "
                           "so the settings given cannot be applied");

    if (!m_o.control.empty()) QV_RETURN_IF_ERROR(ControlServer::Open(m_o.control, &m_control));

    SinkOptions so;
    so.output = m_o.output;
    so.format = format;
    so.encoder = m_o.encoder;
    for (const CarriedStream& c : m_source->carriedStreams())
      if (!(m_o.noAudio && c.parameters->codec_type == AVMEDIA_TYPE_AUDIO)) so.audio.push_back(c);
    so.container = m_source->container();
    if (IsFileOutput(m_o.output)) {
      so.replace.overwrite = m_o.overwrite;
      so.replace.inputs = InputFiles(m_o.source.input);
      QV_RETURN_IF_ERROR(CheckOutputNames(m_o.output, m_source->expectedFrames(), so.replace));
      RemoveStalePartFiles(m_o.output);
    }
    so.framesToKeep = m_stream->framesOutputMayKeep();
    std::vector<std::string> notes;
    QV_RETURN_IF_ERROR(OpenSink(so, &m_sink, &notes));
    if (!m_o.quiet) {
      for (const std::string& n : m_source->TakeNotes()) PrintError("note: " + n);
      for (const std::string& n : notes) PrintError("note: " + n);
      if (!m_stream->composes())
        PrintError("note: no overlay filter found (not registered, no Quorvane.ax beside the program, no "
                   "--module): frames pass through unchanged");
    }

    std::unique_ptr<ProgressMeter> progress;
    if (!m_o.quiet && (m_o.progress || isatty(STDERR_FILENO)))
      progress = std::make_unique<ProgressMeter>(m_source->expectedFrames(), av_q2d(format.frameRate));

    m_stream->SetClock(m_o.clock);
    m_stream->AddLines(std::move(lines));
    m_stream->OnApplied([this](const ScriptLine& line) { m_files.Applied(line); });
    QV_RETURN_IF_ERROR(m_stream->Start(
        // After the clock and the script lines of this frame.
        [this](int64_t number, double) {
          std::string missing;
          m_files.CheckFrame(&missing);
          if (m_o.strict && !missing.empty())
            return Status::Error(missing + " at frame " + std::to_string(number) + " (--strict)", kExitUsage);
          return Status::Ok();
        },
        [this](const FrameView& frame) {
          std::lock_guard<std::mutex> guard(m_sinkLock);
          // Before and after: the filter read the frame before, a sink reading the input's
          // own sample (no filter) reads it in Write.
          QV_RETURN_IF_ERROR(m_source->CheckInPlace());
          QV_RETURN_IF_ERROR(m_sink->Write(frame));
          QV_RETURN_IF_ERROR(m_source->CheckInPlace());
          const double outputTime = static_cast<double>(frame.pts) * av_q2d(m_source->format().timeBase);
          if (m_written.load(std::memory_order_relaxed) == 0) m_firstTime = outputTime;
          m_lastTime = outputTime;
          m_written.fetch_add(1, std::memory_order_relaxed);
          if (m_control) m_control->FrameComposed();
          return Status::Ok();
        }));
    if (m_control) QV_RETURN_IF_ERROR(m_control->Start(m_stream->settings()));

    // The source writes each frame straight into the sample the filter will read, here
    // while the streaming thread composes the frames before it; a decoded picture is
    // converted into its sample on the pool, several at once, and handed over in order.
    WorkPool pool(converting);
    std::deque<Reading> reading;
    struct Finish {  // no conversion may outlive the render's samples and source
      std::deque<Reading>& reading;
      ~Finish() {
        for (Reading& r : reading)
          if (r.written.valid()) r.written.wait();
      }
    } finish{reading};
    auto pushOldest = [&]() -> Status {
      Reading r = std::move(reading.front());
      reading.pop_front();
      if (r.written.valid()) QV_RETURN_IF_ERROR(r.written.get());
      if (m_o.realtime) PaceTo(r.frame.time);
      QV_RETURN_IF_ERROR(m_stream->Submit(std::move(r.frame)));
      QV_RETURN_IF_ERROR(WritePacketsUpTo(-1, true));
      if (progress) progress->Update(m_written.load(std::memory_order_relaxed));
      if (stream) stream->Update(m_written.load(std::memory_order_relaxed), OutSeconds());
      return Status::Ok();
    };
    for (;;) {
      FrameView frame;
      // A frame lying in a mapped file goes to the filter where it lies.
      if (uint8_t* at = m_source->NextFrameInPlace(m_stream->layout())) {
        bool inPlace = false;
        QV_RETURN_IF_ERROR(m_stream->AcquireAt(at, &frame, &inPlace));
      } else {
        QV_RETURN_IF_ERROR(m_stream->Acquire(&frame));
      }
      if (Interrupted()) break;  // a stop while waiting for the buffer: no read may block now
      bool got = false;
      FrameSource::PixelWrite write;
      QV_RETURN_IF_ERROR(m_source->ReadDeferred(&frame, &write, &got));
      if (!got) break;
      Reading r{std::move(frame), {}};
      if (write) {
        FrameView into = r.frame;
        into.keep.reset();  // the sample stays with r.frame; Finish waits for the write
        r.written = pool.Submit([write = std::move(write), into] { return write(into); });
      }
      reading.push_back(std::move(r));
      while (!reading.empty() &&
             (static_cast<int>(reading.size()) >= converting || !reading.front().written.valid() ||
              reading.front().written.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        QV_RETURN_IF_ERROR(pushOldest());
      if (Interrupted()) break;
    }
    while (!reading.empty()) QV_RETURN_IF_ERROR(pushOldest());
    QV_RETURN_IF_ERROR(m_stream->EndOfStream());
    if (m_control) m_control->Stop();  // what waits for a later frame is told it never comes
    const int64_t written = m_written.load();
    if (written == 0 && !Interrupted())
      return Status::Error(m_o.source.input + ": no frames to render (the input is empty)");
    if (m_sink->carriesStreams() && written > 0) {
      double end = m_lastTime + 1.0 / av_q2d(format.frameRate);
      QV_RETURN_IF_ERROR(m_source->DrainStreams(end));
      QV_RETURN_IF_ERROR(WritePacketsUpTo(end, false));
    }
    if (progress) progress->Finish(written);
    if (stream) stream->Finish(written, OutSeconds());
    QV_RETURN_IF_ERROR(m_sink->Finish());
    if (!m_o.quiet) {
      for (const std::string& n : m_source->TakeNotes()) PrintError("note: " + n);
      for (const std::string& n : m_files.Notes()) PrintError("note: " + n);
    }
    return Status::Ok();
  }

  // The graph calls into the sink, the item files and m_stream itself from its streaming
  // thread: it stops before anything it uses goes away. (A bare reset would null m_stream
  // while a sample hook may still be using it.)
  ~Render() {
    if (m_control) m_control->Stop();  // it calls the filter through m_stream
    if (m_stream) m_stream->Stop();
    m_stream.reset();
  }

 private:
  // --realtime: holds each frame back until its time has come on the wall clock, counted
  // from the first frame; a stop ends the wait.
  void PaceTo(double time) {
    using Clock = std::chrono::steady_clock;
    if (!m_paceStarted) {
      m_paceStarted = true;
      m_paceStart = Clock::now();
      m_paceFirst = time;
    }
    const auto due = m_paceStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time - m_paceFirst));
    while (!Interrupted() && Clock::now() < due)
      std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
  }

  // How much video is written, in seconds.
  double OutSeconds() {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (m_written.load(std::memory_order_relaxed) == 0) return 0.0;
    return m_lastTime - m_firstTime + 1.0 / av_q2d(m_source->format().frameRate);
  }

  // Passes on the audio read so far that lies before `limit` seconds (at or before, when
  // `inclusive`; a negative limit: up to the last video frame written); later packets wait
  // for the video to catch up. Runs on the main thread, which alone reads the source.
  Status WritePacketsUpTo(double limit, bool inclusive) {
    if (!m_sink->carriesStreams()) {
      AvPacket drop(av_packet_alloc());
      while (drop && m_source->TakePacket(drop.get())) av_packet_unref(drop.get());
      return Status::Ok();
    }
    const std::vector<CarriedStream> streams = m_source->carriedStreams();
    for (;;) {
      AvPacket p(av_packet_alloc());
      if (!p || !m_source->TakePacket(p.get())) break;
      m_pendingPackets.push_back(std::move(p));
    }
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (limit < 0) {
      if (m_written.load(std::memory_order_relaxed) == 0) return Status::Ok();
      limit = m_lastTime;
    }
    while (!m_pendingPackets.empty()) {
      double t = AudioSeconds(m_pendingPackets.front().get(), streams);
      if (inclusive ? t > limit : t >= limit) break;
      QV_RETURN_IF_ERROR(m_sink->WritePacket(m_pendingPackets.front().get()));
      m_pendingPackets.pop_front();
    }
    if (!inclusive) m_pendingPackets.clear();
    return Status::Ok();
  }

  const RenderOptions& m_o;
  ItemFileWatch m_files;  // on the streaming thread until the stream has ended
  std::unique_ptr<FrameSource> m_source;
  std::unique_ptr<embed::OverlayStream> m_stream;
  std::unique_ptr<ControlServer> m_control;
  std::unique_ptr<FrameSink> m_sink;
  std::deque<AvPacket> m_pendingPackets;
  std::mutex m_sinkLock;  // the sink takes video from the streaming thread, audio from ours
  std::atomic<int64_t> m_written{0};
  double m_lastTime = 0;   // output time of the last frame written, under m_sinkLock
  bool m_paceStarted = false;
  std::chrono::steady_clock::time_point m_paceStart;
  double m_paceFirst = 0;
  double m_firstTime = 0;  // and of the first, under m_sinkLock
};

}  // namespace

int RunRender(const RenderOptions& options) {
  QuietFfmpegLog();
  InstallInterruptHandler();
  Status s;
  {
    Render render(options);
    s = render.Run();
  }  // an unfinished output is removed here, before the error is shown
  if (!s.ok()) {
    if (s.located())
      PrintLine(s.message());
    else
      PrintError(s.message());
    return s.exitCode();
  }
  return Interrupted() ? kExitInterrupted : kExitOk;
}

int RenderCommand(std::span<const std::string> args) {
  RenderOptions options;
  Status s = ParseRenderOptions(args, &options);
  if (!s.ok()) {
    PrintError(s.message());
    return s.exitCode();
  }
  if (options.help) {
    std::fputs(kRenderHelp, stdout);
    return kExitOk;
  }
  return RunRender(options);
}

}  // namespace qv::cli
