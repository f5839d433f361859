// The progress line on standard error: frames done/total, fps, speed against real time,
// ETA; redrawn at most ten times a second. And the same figures as a stream for programs.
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
  using Columns = std::function<int()>;              // the terminal's width; 0: unlimited

  // total < 0: unknown. `fps`: the stream's frame rate, for the speed figure. By default
  // the line goes to standard error, cut to the width of the terminal there.
  ProgressMeter(int64_t total, double fps, Clock clock = {}, Writer writer = {}, Columns columns = {});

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
  Columns m_columns;
  double m_startTime = 0;
  double m_lastDraw = -1;
  size_t m_lastWidth = 0;
};

// For job runners (FFmpeg's -progress): blocks of key=value lines on a file descriptor,
//   frame=120  fps=58.31  out_time_us=4000000  out_time=00:00:04.000000  speed=1.94x
//   progress=continue
// one line each, at most twice a second and a last one with progress=end. A reader that
// goes away ends the stream, not the render.
class ProgressStream {
 public:
  using Clock = ProgressMeter::Clock;
  using Writer = ProgressMeter::Writer;

  // Refuses a descriptor that is not open for writing.
  static bool Writable(int fd);

  ProgressStream(int fd, Clock clock = {}, Writer writer = {});
  // `outSeconds`: how much video is written.
  void Update(int64_t frames, double outSeconds);
  void Finish(int64_t frames, double outSeconds);

  static std::string Block(int64_t frames, double elapsedSeconds, double outSeconds, bool end);

 private:
  void Write(int64_t frames, double outSeconds, bool end);

  int m_fd;
  Clock m_clock;
  Writer m_writer;
  double m_startTime = 0;
  double m_lastWrite = 0;
  bool m_broken = false;
};

}  // namespace qv::cli
