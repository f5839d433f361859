// The frame path between a source and a sink: source -> FrameProcessor -> sink.
//
// This is where the overlay filter runs. The processor hands each frame over as a media
// sample (a 24-bit DIB, bottom-up, or top-down with --top-down), calls the sample hook on
// the thread that composes the frame just before it is composed, and gives the composed
// frame to the output callback in order.
//
// For now the processor passes frames through unchanged: the graph runtime and the filter
// module are not in the tree yet. When they are, only processor.cpp changes (see there);
// its callers, the hook contract and the tests stay as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/cli/clock_time.h"
#include "host/cli/frame.h"
#include "host/cli/status.h"
#include "quorvane/overlay.h"

namespace qv::cli {

struct ProcessorOptions {
  VideoFormat format;
  bool topDown = false;      // hand the filter top-down frames (negative biHeight)
  int buffersInFlight = 4;   // samples the push source may have queued ahead
  std::string modulePath;    // empty: the registered class, else the module beside the program
};

class FrameProcessor {
 public:
  // Called just before frame `index` (stream time `time` seconds) is composed, on the
  // composing thread; an error stops the render with that error.
  using SampleHook = std::function<Status(int64_t index, double time)>;
  // Receives every composed frame, in order. An error stops the render.
  using FrameOutput = std::function<Status(const Frame& frame)>;

  static Status Create(const ProcessorOptions& options, std::unique_ptr<FrameProcessor>* processor);
  ~FrameProcessor();

  // The filter's control interface; null while frames only pass through.
  IOverlaySettings* settings() const;
  // Whether frames are composed by the filter (false: passed through unchanged).
  bool composes() const;

  // Sets the date stamp's clock for the frame about to be composed, on the calling thread
  // (the composing thread when called from the hook): `start` advanced by `streamTime`
  // seconds. The filter's GetLocalTime reads it.
  Status SetFrameClock(const LocalClockTime& start, double streamTime);

  Status Start(SampleHook hook, FrameOutput output);
  // Hands one frame to the filter. May block while `buffersInFlight` samples are queued.
  Status Push(const Frame& frame);
  // Ends the stream and waits until every pushed frame has reached the output.
  Status EndOfStream();

 private:
  explicit FrameProcessor(const ProcessorOptions& options);

  ProcessorOptions m_options;
  SampleHook m_hook;
  FrameOutput m_output;
  std::vector<uint8_t> m_sample;  // the media sample buffer
  Frame m_composed;
  bool m_started = false;
};

}  // namespace qv::cli
