// The hand-over between two threads of a render: a small bounded queue. Put waits while it
// is full, Take while it is empty; after Close the taker drains what is left and then ends;
// Abort ends both sides at once (a stage failed or the render stops).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace qv::cli {

template <class T>
class StageQueue {
 public:
  explicit StageQueue(size_t capacity) : m_capacity(capacity < 1 ? 1 : capacity) {}

  // False once aborted (the item is dropped).
  bool Put(T item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_items.size() < m_capacity || m_aborted; });
    if (m_aborted) return false;
    m_items.push_back(std::move(item));
    m_cv.notify_all();
    return true;
  }
  // False at the end: closed and drained, or aborted.
  bool Take(T* item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_items.empty() || m_closed || m_aborted; });
    if (m_aborted || m_items.empty()) return false;
    *item = std::move(m_items.front());
    m_items.pop_front();
    m_cv.notify_all();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cv.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
    m_items.clear();
    m_cv.notify_all();
  }

 private:
  const size_t m_capacity;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<T> m_items;
  bool m_closed = false;
  bool m_aborted = false;
};

}  // namespace qv::cli
