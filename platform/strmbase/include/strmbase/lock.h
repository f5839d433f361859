// The framework's lock: recursive, so a thread holding the filter lock may take it again
// (a pin constructor inside the filter constructor, a state change calling a pin).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "win32/thread_safety.h"

class QV_CAPABILITY("mutex") CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() QV_ACQUIRE() {
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_depth;
  }
  void Unlock() QV_RELEASE() {
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }
  // Whether the calling thread holds the lock; for checks of lock order.
  bool IsLockedByMe() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::recursive_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;  // guarded by m_mutex
};

class QV_SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) QV_ACQUIRE(plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() QV_RELEASE() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

inline bool CritCheckIn(const CCritSec* pcCrit) { return pcCrit->IsLockedByMe(); }
