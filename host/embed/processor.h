// The frame path between a source and a sink: source -> FrameProcessor -> sink.
//
// The processor builds a graph of the platform's graph runtime: a push source, the
// overlay filter, and a sample sink, connected so RGB24 is negotiated for real. Each frame
// is written by the caller straight into a media sample it borrows (a 24-bit DIB, top-down,
// or bottom-up with --bottom-up) and handed over; the push source's per-sample hook calls
// the sample hook on the streaming thread just before the sample goes into the filter, and
// the sink gives every composed frame to the output callback, in order, on that same
// thread, as a view of the filter's output sample.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/embed/clock_time.h"
#include "host/embed/frame.h"
#include "host/embed/status.h"
#include "quorvane/overlay.h"
#include "win32/dib_layout.h"

namespace qv::cli {

struct ProcessorOptions {
  VideoFormat format;
  bool topDown = true;     // hand the filter top-down frames (negative biHeight)
  int buffersInFlight = 4;  // samples the push source may have queued ahead
  int outputBuffers = 0;    // between the filter and the sink; 0: as many as buffersInFlight
  std::string modulePath;   // empty: the registered class, else the module beside the program,
                            // else no filter
};

class FrameProcessor {
 public:
  // Called just before a frame is composed, on the streaming thread, with its place on the
  // input's timeline (FrameView::number and FrameView::time); an error stops the render with that
  // error.
  using SampleHook = std::function<Status(int64_t number, double time)>;
  // Receives every composed frame, in order, on the streaming thread: a view of the filter's
  // output sample, to be read in place (a copy of the view keeps the sample). An error stops
  // the render.
  using FrameOutput = std::function<Status(const FrameView& frame)>;

  static Status Create(const ProcessorOptions& options, std::unique_ptr<FrameProcessor>* processor);
  ~FrameProcessor();

  // The filter's control interface; null while frames only pass through.
  IOverlaySettings* settings() const;
  // Whether frames are composed by the filter (false: no filter was found, they pass
  // through unchanged).
  bool composes() const;
  // Where the filter came from: a module path or "the registered class".
  const std::string& filterSource() const;
  // How many composed frames the output may keep past its call at once (views it copies)
  // without holding the stream back: one fewer than the buffers between filter and sink.
  int framesOutputMayKeep() const;

  // Sets the date stamp's clock for the frame about to be composed, on the calling thread
  // (the composing thread when called from the hook): `start` advanced by `streamTime`
  // real seconds in the local time zone. The filter's GetLocalTime reads it.
  Status SetFrameClock(const LocalClockTime& start, double streamTime);

  Status Start(SampleHook hook, FrameOutput output);
  // Lends the buffer of the next frame: the caller writes the frame into `*frame` in place
  // (its pixels, index and times), on its own thread while earlier frames are composed,
  // and hands it over with Push; dropping the view unpushed gives the buffer back. Blocks
  // while every buffer is in use. After a hook or output error, that error.
  Status Acquire(FrameView* frame);
  // As Acquire, for a frame that lies at `data` already (a frame of the stream's sample
  // layout, which must stay until the stream has stopped): the view describes that memory
  // and the filter reads it there. `*inPlace` false: the graph cannot (the view is then a
  // buffer of its own, as from Acquire, for the caller to write the frame into).
  Status AcquireAt(uint8_t* data, FrameView* frame, bool* inPlace);
  // Hands a frame from Acquire to the filter; returns at once (the frames handed over wait
  // for the streaming thread in order, each in its own buffer).
  Status Push(FrameView frame);
  // The next frame the filter composes is written into `buffer` (a frame of the stream's
  // sample layout, which must stay until that frame has reached the output) instead of a
  // sample of its own; null takes back a lending not yet used. False when the filter
  // writes into an allocator other than the sink's (the frame then lands in a sample).
  bool LendOutput(uint8_t* buffer);
  // The layout of a frame in a sample, both sides of the filter.
  const DibLayout& layout() const;
  // Ends the stream, waits until every pushed frame has reached the output, and stops.
  Status EndOfStream();
  // Stops the graph at once (nothing more reaches the output); also done on destruction.
  void Stop();

 private:
  struct Graph;
  explicit FrameProcessor(const ProcessorOptions& options);
  Status AcquireSample(uint8_t* at, FrameView* frame, bool* inPlace);

  ProcessorOptions m_options;
  std::unique_ptr<Graph> m_graph;
};

}  // namespace qv::cli
