#include "host/cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace qv::cli {
namespace {

std::atomic<bool> g_interrupted{false};

void OnStopSignal(int) {
  // A second Ctrl-C means "now": only the temporary file is left behind, never a broken
  // file under the output name.
  if (g_interrupted.exchange(true, std::memory_order_relaxed)) _exit(130);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked on a pipe must return EINTR so the stop is seen at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a job runner's hang-up: stop and finalise as for SIGTERM.
  sigaction(SIGHUP, &action, nullptr);
  // A closed downstream pipe is reported as EPIPE by write(), not by killing us mid-frame.
  signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return g_interrupted.load(std::memory_order_relaxed); }

void SetInterrupted(bool value) { g_interrupted.store(value, std::memory_order_relaxed); }

}  // namespace qv::cli
