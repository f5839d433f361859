/*
 * Reports render progress in two forms: a terminal line redrawn in place, and blocks of key=value
 * text for other programs. In both, Update is meant for every frame and drops calls that come too
 * soon, while Finish always writes. Clock, writer and terminal width are passed in as functions,
 * so the timing and the output can be replaced; empty ones fall back to the steady clock, standard
 * error or the given descriptor.
 */
#include "host/cli/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>

namespace qv::cli {
namespace {

constexpr double kRedrawInterval = 0.1;
constexpr double kStreamInterval = 0.5;

// The clock's starting point is arbitrary, so only differences between two readings mean anything.
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Unbuffered, so a line without a newline shows at once. A failed or short write costs only part
// of a progress line and is ignored.
void WriteStderr(const std::string& s) {
  ssize_t ignored = ::write(STDERR_FILENO, s.data(), s.size());
  (void)ignored;
}

int StderrColumns() {
  // When standard error is not a terminal the call fails, and the 0 returned makes Draw skip all
  // cutting.
  winsize size {};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string Duration(double seconds) {
  // Rounded before splitting, so 59.6 s becomes "1:00" and not "0:60"; 3725 s becomes "1:02:05".
  long long s = std::llround(seconds);
  char buffer[32];
  if (s >= 3600)
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
  return buffer;
}

}  // namespace

ProgressMeter::ProgressMeter(int64_t total, double fps, Clock clock, Writer writer, Columns columns)
    : m_total(total), m_fps(fps), m_clock(clock ? std::move(clock) : Clock(SteadySeconds)),
      m_writer(writer ? std::move(writer) : Writer(WriteStderr)),
      m_columns(columns ? std::move(columns) : Columns(StderrColumns)) {
  m_startTime = m_clock();
}

std::string ProgressMeter::Format(int64_t done, int64_t total, double elapsed, double streamFps) {
  // The average since the start, not the current speed. 120 of 300 frames after 2 s of a 30 fps
  // stream give 60.0 fps, 2.00x and, with 180 frames left, an ETA of 0:03.
  double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
  char buffer[160];
  std::string line = "frame " + std::to_string(done);
  if (total >= 0) line += "/" + std::to_string(total);
  std::snprintf(buffer, sizeof buffer, "  %.1f fps  %.2fx", rate, streamFps > 0 ? rate / streamFps : 0.0);
  line += buffer;
  // Without a known total, a positive rate or frames within the total, no time left can be worked
  // out.
  if (total >= 0 && rate > 0 && done <= total) line += "  ETA " + Duration(static_cast<double>(total - done) / rate);
  return line;
}

void ProgressMeter::Draw(int64_t framesDone) {
  std::string line = Format(framesDone, m_total, m_clock() - m_startTime, m_fps);
  // One column short of the width: a line filling the last column wraps on some terminals,
  // and every redraw would then leave a line behind.
  const int columns = m_columns();
  if (columns > 0 && line.size() >= static_cast<size_t>(columns)) line.resize(static_cast<size_t>(columns - 1));
  // After the terminal was narrowed, the remembered width may exceed it; padding to that width
  // would wrap the line.
  if (columns > 0) m_lastWidth = std::min(m_lastWidth, static_cast<size_t>(columns - 1));
  size_t width = line.size();
  // Blank out what a longer previous line left behind.
  if (width < m_lastWidth) line.append(m_lastWidth - width, ' ');
  // The length without padding: after 40 characters, a line of 36 gets 4 blanks and 36 is
  // remembered.
  m_lastWidth = width;
  m_writer("\r" + line);
}

void ProgressMeter::Update(int64_t framesDone) {
  double now = m_clock();
  // A negative m_lastDraw means nothing is drawn yet, so the first call is let through.
  if (m_lastDraw >= 0 && now - m_lastDraw < kRedrawInterval) return;
  m_lastDraw = now;
  Draw(framesDone);
}

void ProgressMeter::Finish(int64_t framesDone) {
  Draw(framesDone);
  m_writer("\n");
}

bool ProgressStream::Writable(int fd) {
  // Fails on a descriptor that is not open, which is then refused like a read-only one.
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

ProgressStream::ProgressStream(int fd, Clock clock, Writer writer)
    : m_fd(fd), m_clock(clock ? std::move(clock) : Clock(SteadySeconds)), m_writer(std::move(writer)) {
  m_startTime = m_clock();
  // Counting from the start holds the first block back for a full interval, unlike the meter,
  // which draws at once.
  m_lastWrite = m_startTime;
}

std::string ProgressStream::Block(int64_t frames, double elapsed, double outSeconds, bool end) {
  // Whole microseconds are split by integer division, so both time fields agree: 3725.5 s gives
  // 3725500000 and 01:02:05.500000. Negative times count as zero.
  const long long us = std::llround(std::max(0.0, outSeconds) * 1e6);
  char buffer[256];
  std::snprintf(buffer, sizeof buffer,
                "frame=%lld\nfps=%.2f\nout_time_us=%lld\nout_time=%02lld:%02lld:%02lld.%06lld\n",
                static_cast<long long>(frames), elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0, us,
                us / 3600000000LL, us / 60000000LL % 60, us / 1000000LL % 60, us % 1000000LL);
  std::string block = buffer;
  if (elapsed > 0) {
    std::snprintf(buffer, sizeof buffer, "speed=%.3gx\n", outSeconds / elapsed);
    block += buffer;
  } else {
    block += "speed=N/A\n";
  }
  // The progress line comes last, so a reader can take it as the end of a block.
  return block + (end ? "progress=end\n" : "progress=continue\n");
}

void ProgressStream::Update(int64_t frames, double outSeconds) {
  double now = m_clock();
  if (now - m_lastWrite < kStreamInterval) return;
  m_lastWrite = now;
  Write(frames, outSeconds, false);
}

void ProgressStream::Finish(int64_t frames, double outSeconds) { Write(frames, outSeconds, true); }

void ProgressStream::Write(int64_t frames, double outSeconds, bool end) {
  if (m_broken) return;
  const std::string block = Block(frames, m_clock() - m_startTime, outSeconds, end);
  if (m_writer) {
    m_writer(block);
    return;
  }
  const char* p = block.data();
  size_t left = block.size();
  // write may take only part of the block, so the rest is sent in further rounds; a call
  // interrupted by a signal is repeated.
  while (left > 0) {
    ssize_t n = ::write(m_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Later calls return at once, and the caller is not told, so rendering goes on.
      m_broken = true;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace qv::cli
