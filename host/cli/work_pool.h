// A few threads that run jobs handed to them, each job's outcome collected through the
// future Submit returns: the picture conversions of several frames at once (libswscale on
// one thread per frame scales with the cores; its slice threads on one frame do not).
#pragma once

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "host/cli/stage_queue.h"
#include "host/embed/status.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace qv::cli {

// How many frames are converted at once: one per processor the process may use, at most
// `limit` (each in-flight frame holds a buffer).
inline int ConversionWorkers(int limit) { return std::clamp(av_cpu_count(), 1, std::max(1, limit)); }

class WorkPool {
 public:
  explicit WorkPool(int threads) : m_jobs(1024) {
    for (int i = 0; i < std::max(1, threads); ++i)
      m_threads.emplace_back([this] {
        std::packaged_task<Status()> job;
        while (m_jobs.Take(&job)) {
          job();
          job = {};
        }
      });
  }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Runs the jobs still queued, then ends.
  ~WorkPool() {
    m_jobs.Close();
    for (std::thread& t : m_threads) t.join();
  }

  int threads() const { return static_cast<int>(m_threads.size()); }

  std::future<Status> Submit(std::function<Status()> job) {
    std::packaged_task<Status()> task(std::move(job));
    std::future<Status> done = task.get_future();
    m_jobs.Put(std::move(task));
    return done;
  }

 private:
  StageQueue<std::packaged_task<Status()>> m_jobs;
  std::vector<std::thread> m_threads;
};

}  // namespace qv::cli
