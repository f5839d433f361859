// The pass-through frame path, and where the graph plugs in.
//
// With the graph runtime (platform/graph) and the module, this file becomes:
//   Create:  load the filter: CoCreateInstance(CLSID_QuorvaneFilter) through the registry
//            stand-in, or, with modulePath (or when the class is not registered), dlopen the
//            module and DllGetClassObject(CLSID_QuorvaneFilter) -> IClassFactory ->
//            CreateInstance; QueryInterface(IID_IOverlaySettings) -> settings().
//            Build the graph with qv::graph::CreateFilterGraph: the push source (media type
//            MEDIATYPE_Video / MEDIASUBTYPE_RGB24 / FORMAT_VideoInfo, a VIDEOINFOHEADER with
//            biWidth = width, biHeight = topDown ? -height : height, biBitCount 24,
//            biSizeImage = DibImageSize, AvgTimePerFrame from the frame rate; an allocator of
//            buffersInFlight buffers), the filter, and the sink; ConnectDirect both links so
//            RGB24 is negotiated for real; Run.
//   Start:   install the per-sample hook of the push source: it calls m_hook(index, time)
//            on the streaming thread just before the sample goes into the filter, so the
//            scheduled settings lines and the clock land on exactly that frame whatever the
//            number of buffers in flight. The sink's receive callback unpacks the output
//            sample (UnpackDib with the connection type's orientation) and calls m_output.
//            A hook or output error is kept and returned by the next Push / EndOfStream.
//   Push:    fill a sample from the allocator (PackDib), set its times (SampleTimesOf) and
//            deliver it; blocks while every buffer is in flight.
//   EndOfStream: deliver end of stream, WaitForCompletion, Stop, return the first error.
//   SetFrameClock: unchanged; called from the hook it sets the streaming thread's clock.
// The render loop, the hook's contents and the tests do not change.
#include "host/cli/processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/cli/dib.h"
#include "host/cli/setters.h"
#include "win32/clock.h"

namespace qv::cli {

FrameProcessor::FrameProcessor(const ProcessorOptions& options) : m_options(options) {}
FrameProcessor::~FrameProcessor() = default;

Status FrameProcessor::Create(const ProcessorOptions& options, std::unique_ptr<FrameProcessor>* processor) {
  if (!options.modulePath.empty()) {
    int fd = ::open(options.modulePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::Error(options.modulePath + ": cannot open module: " + std::strerror(errno));
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return Status::Error(options.modulePath + ": cannot open module: not a regular file");
  }
  if (options.format.width < 1 || options.format.height < 1 || options.format.width > kMaxFrameDimension ||
      options.format.height > kMaxFrameDimension)
    return Status::Error("frame size " + std::to_string(options.format.width) + "x" +
                         std::to_string(options.format.height) + " out of range 1..16384");
  processor->reset(new FrameProcessor(options));
  return Status::Ok();
}

IOverlaySettings* FrameProcessor::settings() const { return nullptr; }
bool FrameProcessor::composes() const { return false; }

Status FrameProcessor::SetFrameClock(const LocalClockTime& start, double streamTime) {
  QV_CLOCK clock{};
  clock.mode = QV_CLOCK_STREAM;
  clock.start.wYear = static_cast<WORD>(start.year);
  clock.start.wMonth = static_cast<WORD>(start.month);
  clock.start.wDay = static_cast<WORD>(start.day);
  clock.start.wHour = static_cast<WORD>(start.hour);
  clock.start.wMinute = static_cast<WORD>(start.minute);
  clock.start.wSecond = static_cast<WORD>(start.second);
  clock.streamTime = std::llround(streamTime * 1e7);
  HRESULT hr = QvSetThreadClock(&clock);
  if (FAILED(hr))
    return Status::Error("--clock " + start.ToString() + " plus " + std::to_string(streamTime) +
                         " s leaves the clock's range: " + HResultName(hr));
  return Status::Ok();
}

Status FrameProcessor::Start(SampleHook hook, FrameOutput output) {
  m_hook = std::move(hook);
  m_output = std::move(output);
  m_sample.assign(DibImageSize(m_options.format.width, m_options.format.height), 0);
  m_composed.Allocate(m_options.format.width, m_options.format.height);
  m_started = true;
  return Status::Ok();
}

Status FrameProcessor::Push(const Frame& frame) {
  if (!m_started) return Status::Error("internal: frame pushed before the processor was started");
  if (frame.width != m_options.format.width || frame.height != m_options.format.height)
    return Status::Error("internal: frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                         " pushed into a " + std::to_string(m_options.format.width) + "x" +
                         std::to_string(m_options.format.height) + " stream");
  PackDib(frame, m_options.topDown, m_sample.data());
  if (m_hook) QV_RETURN_IF_ERROR(m_hook(frame.index, frame.time));
  // The filter's Transform composes m_sample into the output sample here.
  UnpackDib(m_sample.data(), m_options.topDown, &m_composed);
  m_composed.index = frame.index;
  m_composed.pts = frame.pts;
  m_composed.time = frame.time;
  return m_output(m_composed);
}

Status FrameProcessor::EndOfStream() { return Status::Ok(); }

}  // namespace qv::cli
