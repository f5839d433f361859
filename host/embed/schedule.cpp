#include "host/embed/schedule.h"

#include <utility>

namespace qv::cli {
namespace {

// Stream times come from rational time stamps through doubles: 75/30 s may land a hair
// below 2.5. A nanosecond of slack keeps "@2.5s" on the frame the user means.
constexpr double kTimeSlack = 1e-9;

bool IsDue(const ScriptTrigger& when, int64_t frameIndex, double streamTime) {
  if (when.kind == ScriptTrigger::Kind::Frame) return frameIndex >= when.frame;
  return streamTime + kTimeSlack >= when.seconds;
}

}  // namespace

SettingsSchedule::SettingsSchedule(std::vector<ScriptLine> lines)
    : m_lines(std::move(lines)), m_applied(m_lines.size(), false) {}

Status SettingsSchedule::ApplyDue(int64_t frameIndex, double streamTime, IOverlaySettings* target,
                                  const std::function<void(const ScriptLine&)>& applied) {
  for (size_t i = m_firstPending; i < m_lines.size(); ++i) {
    if (m_applied[i] || !IsDue(m_lines[i].when, frameIndex, streamTime)) continue;
    const ScriptLine& line = m_lines[i];
    if (target) {
      HRESULT hr = line.setter->call(target, line.args);
      if (FAILED(hr)) {
        std::string reason = RefusalReason(*line.setter, line.args, hr);
        return Status::Located(line.file + ":" + std::to_string(line.line) + ": " + line.setter->name + " refused: " +
                             HResultName(hr) + (reason.empty() ? "" : " (" + reason + ")"),
                               kExitFailure);
      }
    }
    m_applied[i] = true;
    ++m_appliedCount;
    if (applied) applied(line);
  }
  while (m_firstPending < m_lines.size() && m_applied[m_firstPending]) ++m_firstPending;
  return Status::Ok();
}

}  // namespace qv::cli
