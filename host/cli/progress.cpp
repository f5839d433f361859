#include "host/cli/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace qv::cli {
namespace {

constexpr double kRedrawInterval = 0.1;

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void WriteStderr(const std::string& s) {
  ssize_t ignored = ::write(STDERR_FILENO, s.data(), s.size());
  (void)ignored;
}

std::string Duration(double seconds) {
  long long s = std::llround(seconds);
  char buffer[32];
  if (s >= 3600)
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
  return buffer;
}

}  // namespace

ProgressMeter::ProgressMeter(int64_t total, double fps, Clock clock, Writer writer)
    : m_total(total), m_fps(fps), m_clock(clock ? std::move(clock) : Clock(SteadySeconds)),
      m_writer(writer ? std::move(writer) : Writer(WriteStderr)) {
  m_startTime = m_clock();
}

std::string ProgressMeter::Format(int64_t done, int64_t total, double elapsed, double streamFps) {
  double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
  char buffer[160];
  std::string line = "frame " + std::to_string(done);
  if (total >= 0) line += "/" + std::to_string(total);
  std::snprintf(buffer, sizeof buffer, "  %.1f fps  %.2fx", rate, streamFps > 0 ? rate / streamFps : 0.0);
  line += buffer;
  if (total >= 0 && rate > 0 && done <= total) line += "  ETA " + Duration(static_cast<double>(total - done) / rate);
  return line;
}

void ProgressMeter::Draw(int64_t framesDone) {
  std::string line = Format(framesDone, m_total, m_clock() - m_startTime, m_fps);
  size_t width = line.size();
  // Blank out what a longer previous line left behind.
  if (width < m_lastWidth) line.append(m_lastWidth - width, ' ');
  m_lastWidth = width;
  m_writer("\r" + line);
}

void ProgressMeter::Update(int64_t framesDone) {
  double now = m_clock();
  if (m_lastDraw >= 0 && now - m_lastDraw < kRedrawInterval) return;
  m_lastDraw = now;
  Draw(framesDone);
}

void ProgressMeter::Finish(int64_t framesDone) {
  Draw(framesDone);
  m_writer("\n");
}

}  // namespace qv::cli
