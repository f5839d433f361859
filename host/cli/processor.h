// The frame path between a source and a sink: source -> FrameProcessor -> sink.
//
// The processor builds a graph of the platform's graph runtime: a push source, the
// overlay filter, and a sample sink, connected so RGB24 is negotiated for real. Each frame
// is handed over as a media sample (a 24-bit DIB, bottom-up, or top-down with --top-down);
// the push source's per-sample hook calls the sample hook on the streaming thread just
// before the sample goes into the filter, and the sink gives every composed frame to the
// output callback, in order, on that same thread.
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
  std::string modulePath;    // empty: the registered class, else the module beside the program,
                             // else no filter
  bool outputPixels = true;  // false: the output only counts frames (null output), so the
                             // composed pixels are not unpacked for it
};

class FrameProcessor {
 public:
  // Called just before a frame is composed, on the streaming thread, with its place on the
  // input's timeline (Frame::number and Frame::time); an error stops the render with that
  // error.
  using SampleHook = std::function<Status(int64_t number, double time)>;
  // Receives every composed frame, in order, on the streaming thread. An error stops the
  // render.
  using FrameOutput = std::function<Status(const Frame& frame)>;

  static Status Create(const ProcessorOptions& options, std::unique_ptr<FrameProcessor>* processor);
  ~FrameProcessor();

  // The filter's control interface; null while frames only pass through.
  IOverlaySettings* settings() const;
  // Whether frames are composed by the filter (false: no filter was found, they pass
  // through unchanged).
  bool composes() const;
  // Where the filter came from: a module path or "the registered class".
  const std::string& filterSource() const;

  // Sets the date stamp's clock for the frame about to be composed, on the calling thread
  // (the composing thread when called from the hook): `start` advanced by `streamTime`
  // real seconds in the local time zone. The filter's GetLocalTime reads it.
  Status SetFrameClock(const LocalClockTime& start, double streamTime);

  Status Start(SampleHook hook, FrameOutput output);
  // Hands one frame to the filter. May block while `buffersInFlight` samples are queued.
  // After a hook or output error, that error.
  Status Push(const Frame& frame);
  // Ends the stream, waits until every pushed frame has reached the output, and stops.
  Status EndOfStream();
  // Stops the graph at once (nothing more reaches the output); also done on destruction.
  void Stop();

 private:
  struct Graph;
  explicit FrameProcessor(const ProcessorOptions& options);

  ProcessorOptions m_options;
  std::unique_ptr<Graph> m_graph;
};

}  // namespace qv::cli
