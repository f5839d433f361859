// Lock rules the compiler checks: clang's thread-safety analysis (-Wthread-safety). Under
// other compilers the annotations are empty. A capability is a lock; GUARDED_BY names the
// lock a member is read and written under, REQUIRES the lock a function must be called
// with, ACQUIRE / RELEASE the functions that take and give back a lock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define QV_CAPABILITY(name) QV_THREAD_ANNOTATION(capability(name))
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define QV_GUARDED_BY(lock) QV_THREAD_ANNOTATION(guarded_by(lock))
#define QV_PT_GUARDED_BY(lock) QV_THREAD_ANNOTATION(pt_guarded_by(lock))
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qv {

// A std::mutex the analysis knows as a lock.
class QV_CAPABILITY("mutex") Mutex {
 public:
  void Lock() QV_ACQUIRE() { m_mutex.lock(); }
  void Unlock() QV_RELEASE() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex for its scope. The framework's CAutoLock is the same guard for its
// recursive CCritSec; the two lock types stay apart, so the two guards do.
class QV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) QV_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->Lock(); }
  ~MutexLock() QV_RELEASE() { m_mutex->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* m_mutex;
};

}  // namespace qv
