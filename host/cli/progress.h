// The progress line on standard error: frames done/total, fps, speed against real time,
// ETA; redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qv::cli {

class ProgressMeter {
 public:
  using Clock = std::function<double()>;             // seconds, monotonic
  using Writer = std::function<void(const std::string&)>;

  // total < 0: unknown. `fps`: the stream's frame rate, for the speed figure.
  ProgressMeter(int64_t total, double fps, Clock clock = {}, Writer writer = {});

  // After each frame; redraws when 0.1 s has passed since the last drawing.
  void Update(int64_t framesDone);
  // The final state, then a newline.
  void Finish(int64_t framesDone);

  // "frame 120/300  58.3 fps  1.94x  ETA 0:03"
  static std::string Format(int64_t done, int64_t total, double elapsedSeconds, double streamFps);

 private:
  void Draw(int64_t framesDone);

  int64_t m_total;
  double m_fps;
  Clock m_clock;
  Writer m_writer;
  double m_startTime = 0;
  double m_lastDraw = -1;
  size_t m_lastWidth = 0;
};

}  // namespace qv::cli
