/*
 * Drives a FrameProcessor and prepares each frame before it is composed. Open creates the
 * processor, and Start installs BeforeFrame as its sample hook. BeforeFrame then sets the clock,
 * applies due script lines and calls the caller's hook, in that order.
 */
#include "host/embed/overlay_stream.h"

#include <utility>

namespace qv::embed {

cli::Status OverlayStream::Open(const cli::ProcessorOptions& options, std::unique_ptr<OverlayStream>* stream) {
  std::unique_ptr<OverlayStream> s(new OverlayStream);
  QV_RETURN_IF_ERROR(cli::FrameProcessor::Create(options, &s->m_processor));
  *stream = std::move(s);
  return cli::Status::Ok();
}

// The graph calls back into this object from its streaming thread: it stops first.
OverlayStream::~OverlayStream() {
  // Null when Create failed inside Open.
  if (m_processor) m_processor->Stop();
}

void OverlayStream::AddLines(std::vector<cli::ScriptLine> lines) {
  std::lock_guard<std::mutex> guard(m_linesLock);
  m_schedules.emplace_back(std::move(lines));
}

cli::Status OverlayStream::BeforeFrame(int64_t number, double time) {
  if (m_clock) QV_RETURN_IF_ERROR(m_processor->SetFrameClock(*m_clock, time));
  {
    std::lock_guard<std::mutex> guard(m_linesLock);
    // AddLines takes the same lock, so the list cannot grow during the loop. The first error skips
    // the later schedules and the hook.
    for (cli::SettingsSchedule& s : m_schedules)
      QV_RETURN_IF_ERROR(s.ApplyDue(number, time, m_processor->settings(), m_applied));
  }
  return m_hook ? m_hook(number, time) : cli::Status::Ok();
}

cli::Status OverlayStream::Start(FrameHook hook, FrameOutput output, Failed failed) {
  m_hook = std::move(hook);
  return m_processor->Start(
      [this, failed = std::move(failed)](int64_t number, double time) {
        cli::Status s = BeforeFrame(number, time);
        // The callback only observes; returning s is what makes the processor refuse the frame.
        if (!s.ok() && failed) failed(s);
        return s;
      },
      std::move(output));
}

}  // namespace qv::embed
