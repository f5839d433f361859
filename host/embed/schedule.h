// When each parsed script line reaches the filter: just before its frame, in file order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/embed/script.h"
#include "host/embed/status.h"

namespace qv::cli {

class SettingsSchedule {
 public:
  SettingsSchedule() = default;
  explicit SettingsSchedule(std::vector<ScriptLine> lines);

  // Calls every line not applied yet whose trigger has come (frame index reached, or stream
  // time at least T), in file order. Called just before frame `frameIndex` is composed,
  // on the thread that composes it. A refused call stops here with
  // "FILE:LINE: SetText refused: E_INVALIDARG (index out of range 0..59)"; the lines
  // before it stay applied.
  // `applied` (when given) sees every line that reached the filter.
  Status ApplyDue(int64_t frameIndex, double streamTime, IOverlaySettings* target,
                  const std::function<void(const ScriptLine&)>& applied = {});

  size_t size() const { return m_lines.size(); }
  size_t pending() const { return m_lines.size() - m_appliedCount; }

 private:
  std::vector<ScriptLine> m_lines;
  std::vector<bool> m_applied;
  size_t m_appliedCount = 0;
  size_t m_firstPending = 0;
};

}  // namespace qv::cli
