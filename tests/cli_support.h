// Helpers for the end-to-end tests of the `quorvane` program: run it (or the ffmpeg program,
// as the reference tool) with given input, and look at what it wrote.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/embed/frame.h"
#include "host/cli/source.h"

namespace qv::cli::e2e {

inline std::string QuorvanePath() {
  const char* dir = std::getenv("QV_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/quorvane";
}

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A started program with its standard streams on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    // Tests compare standard error exactly: a leak checker's list of the suppressions it
    // used (the text libraries' process caches) must not land there.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string lsanOptions = std::string(lsan && *lsan ? lsan : "") + (lsan && *lsan ? ":" : "") +
                                    "print_suppressions=0";
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      // Never the user's own registry: a test that wants one sets its own.
      setenv("QUORVANE_REGISTRY", "/nonexistent/quorvane-test-registry", 0);
      setenv("LSAN_OPTIONS", lsanOptions.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    CloseIn();
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }

  pid_t pid() const { return m_pid; }
  int stdinFd() const { return m_in; }
  void CloseIn() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }

  // Feeds `input` (then closes standard input unless `keepOpen`) while collecting both
  // output streams; returns when the input is written, or at the end with `waitExit`.
  RunResult Communicate(const std::string& input, bool keepOpen = false) {
    RunResult r;
    size_t written = 0;
    if (input.empty() && !keepOpen) CloseIn();
    while (m_out >= 0 || m_err >= 0) {
      std::vector<pollfd> fds;
      if (m_in >= 0 && written < input.size()) fds.push_back({m_in, POLLOUT, 0});
      if (m_out >= 0) fds.push_back({m_out, POLLIN, 0});
      if (m_err >= 0) fds.push_back({m_err, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      for (const pollfd& p : fds) {
        if (!p.revents) continue;
        if (p.fd == m_in) {
          ssize_t n = write(m_in, input.data() + written, std::min<size_t>(65536, input.size() - written));
          if (n > 0) written += static_cast<size_t>(n);
          if (n < 0 || written == input.size()) {
            if (!keepOpen || n < 0) CloseIn();
            if (keepOpen) return r;
          }
          continue;
        }
        char buffer[65536];
        ssize_t n = read(p.fd, buffer, sizeof buffer);
        std::string& sink = p.fd == m_out ? r.out : r.err;
        if (n > 0) {
          sink.append(buffer, static_cast<size_t>(n));
        } else {
          close(p.fd);
          (p.fd == m_out ? m_out : m_err) = -1;
        }
      }
    }
    r.exitCode = Wait();
    return r;
  }

  // Reads standard output until `bytes` have come (or it ends).
  std::string ReadOut(size_t bytes) {
    std::string got;
    while (m_out >= 0 && got.size() < bytes) {
      char buffer[65536];
      ssize_t n = read(m_out, buffer, std::min(sizeof buffer, bytes - got.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1, m_err = -1;
};

inline RunResult Run(std::vector<std::string> argv, const std::string& cwd, const std::string& input = {}) {
  Child child(argv, cwd);
  return child.Communicate(input);
}

inline RunResult Quorvane(std::vector<std::string> args, const std::string& cwd, const std::string& input = {}) {
  args.insert(args.begin(), QuorvanePath());
  return Run(args, cwd, input);
}

// A fresh directory per test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = base + "/qv_cli_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    m_path = buffer.data();
  }
  ~TempDir() { Run({"rm", "-rf", m_path}, ""); }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  // Every name in the directory, hidden ones included.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (DIR* d = opendir(m_path.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }

 private:
  std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Frame `n` of the built-in test pattern at w x h, as raw BGR24 bytes.
inline std::string PatternBytes(int64_t n, int w, int h) {
  Frame f;
  f.Allocate(w, h);
  DrawTestPattern(n, &f);
  return std::string(f.data.begin(), f.data.end());
}
inline std::string PatternFrames(int64_t first, int count, int w, int h) {
  std::string all;
  for (int i = 0; i < count; ++i) all += PatternBytes(first + i, w, h);
  return all;
}

// The pictures of a media file as raw BGR24, decoded by the ffmpeg program (the reference).
inline std::string DecodeWithFfmpeg(const std::string& path) {
  RunResult r = Run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Raw BGR24 frames into a media file through the ffmpeg program.
inline void EncodeWithFfmpeg(const std::string& raw, int w, int h, int fps, const std::vector<std::string>& outArgs,
                             const std::string& cwd) {
  // One filter thread: FFmpeg's sliced conversion gives other pictures on other core
  // counts, and the tests must mean the same on every machine.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-filter_threads", "1", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                   "-s", std::to_string(w) + "x" + std::to_string(h), "-r", std::to_string(fps),
                                   "-i", "-"};
  argv.insert(argv.end(), outArgs.begin(), outArgs.end());
  RunResult r = Run(argv, cwd, raw);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace qv::cli::e2e
