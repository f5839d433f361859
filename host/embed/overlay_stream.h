// The filter run over a stream of frames: the one way the `quorvane` command and the
// embedding library's Overlay (the plugins) run it.
//
// Frames are pipelined: the caller writes each frame straight into the media sample the
// filter will read (Acquire) and hands it over (Submit) while earlier frames are composed on
// the graph's streaming thread. Just before each frame is composed the stream sets the date
// stamp's clock for it, applies every script line whose trigger has come, then calls the
// caller's frame hook; every composed frame goes to the output as a view of the filter's
// output sample, read in place.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/embed/clock_time.h"
#include "host/embed/frame.h"
#include "host/embed/processor.h"
#include "host/embed/schedule.h"
#include "host/embed/script.h"
#include "host/embed/status.h"

namespace qv::embed {

class OverlayStream {
 public:
  // After the clock and the script lines of the frame, on the streaming thread; an error
  // stops the stream with that error before the frame is composed.
  using FrameHook = cli::FrameProcessor::SampleHook;
  using FrameOutput = cli::FrameProcessor::FrameOutput;
  // Sees every script line that reached the filter, on the streaming thread.
  using Applied = std::function<void(const cli::ScriptLine&)>;
  // Sees the error that stopped the stream in the clock, a script line or the frame hook.
  using Failed = std::function<void(const cli::Status&)>;

  // The graph with the filter the options name (see ProcessorOptions::modulePath); with no
  // filter found, frames pass through unchanged (composes() is false).
  static cli::Status Open(const cli::ProcessorOptions& options, std::unique_ptr<OverlayStream>* stream);
  ~OverlayStream();

  bool composes() const { return m_processor->composes(); }
  const std::string& filterSource() const { return m_processor->filterSource(); }
  int framesOutputMayKeep() const { return m_processor->framesOutputMayKeep(); }
  // The filter's control interface, for calls of the caller's own (live control); null
  // while frames only pass through.
  IOverlaySettings* settings() const { return m_processor->settings(); }

  // Before Start. The date stamp's clock starts at `clock` at stream time 0; none: real
  // local time.
  void SetClock(std::optional<cli::LocalClockTime> clock) { m_clock = clock; }
  void OnApplied(Applied applied) { m_applied = std::move(applied); }
  // Script lines, applied in order as their triggers come, after the lines added before them.
  // Any thread, also while frames pass: they take part from the next frame composed.
  void AddLines(std::vector<cli::ScriptLine> lines);

  cli::Status Start(FrameHook hook, FrameOutput output, Failed failed = {});
  // As FrameProcessor::Acquire and Push: the frame's `number` and `time` are its place for
  // @N, @Ts and the clock.
  cli::Status Acquire(cli::FrameView* frame) { return m_processor->Acquire(frame); }
  cli::Status AcquireAt(uint8_t* data, cli::FrameView* frame, bool* inPlace) {
    return m_processor->AcquireAt(data, frame, inPlace);
  }
  cli::Status Submit(cli::FrameView frame) { return m_processor->Push(std::move(frame)); }
  // As FrameProcessor::LendOutput: the next composed frame straight into the caller's buffer.
  bool LendOutput(uint8_t* buffer) { return m_processor->LendOutput(buffer); }
  const DibLayout& layout() const { return m_processor->layout(); }
  // Waits until every submitted frame has reached the output, and stops.
  cli::Status EndOfStream() { return m_processor->EndOfStream(); }
  // Stops at once: nothing more reaches the output or the hooks.
  void Stop() { m_processor->Stop(); }

 private:
  OverlayStream() = default;
  cli::Status BeforeFrame(int64_t number, double time);

  std::unique_ptr<cli::FrameProcessor> m_processor;
  std::optional<cli::LocalClockTime> m_clock;
  Applied m_applied;
  FrameHook m_hook;
  std::mutex m_linesLock;  // AddLines may come from another thread
  std::vector<cli::SettingsSchedule> m_schedules;
};

}  // namespace qv::embed
