// Mutexes the thread-safety analysis can see (thread_annotations.h): Mutex, TimedMutex and
// SharedMutex, the scoped MutexLock, ReaderMutexLock and PairMutexLock, and CondVar, a condition
// variable that waits on a Mutex the caller holds.
//
// They are thin wrappers over the standard types and cost nothing more; they exist so that
// GUARDED_BY(lock_) is checked by the compiler in clang builds instead of trusted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.h"

namespace orvex {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// A mutex that can be waited for with a time limit.
class CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // False when the mutex stayed held by another thread for `timeout`.
  template <typename Rep, typename Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> timeout) TRY_ACQUIRE(true) {
    return mutex_.try_lock_for(timeout);
  }

 private:
  std::timed_mutex mutex_;
};

// A mutex that readers may hold together (ReaderMutexLock) and a writer alone (WriterMutexLock).
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `mutex` for its lifetime, except between an Unlock and the next Lock (a worker that
// runs its work off the lock).
template <typename M>
class SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~BasicMutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  M& mutex_;
  bool held_ = true;
};
using MutexLock = BasicMutexLock<Mutex>;
using WriterMutexLock = BasicMutexLock<SharedMutex>;

// Holds a SharedMutex shared, for reading, for its lifetime.
class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderMutexLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds two different mutexes for its lifetime, taken as std::lock takes them, so that two
// threads locking the same pair in opposite orders cannot deadlock (an object copied into
// another while the other is copied into it).
class SCOPED_CAPABILITY PairMutexLock {
 public:
  PairMutexLock(Mutex& first, Mutex& second) ACQUIRE(first, second)
      : first_(first), second_(second) {
    std::lock(first_, second_);
  }
  ~PairMutexLock() RELEASE() {
    first_.unlock();
    second_.unlock();
  }
  PairMutexLock(const PairMutexLock&) = delete;
  PairMutexLock& operator=(const PairMutexLock&) = delete;

 private:
  Mutex& first_;
  Mutex& second_;
};

// A condition variable over a Mutex. Every wait is called with the mutex held, releases it
// while it sleeps and holds it again when it returns, as std::condition_variable does. Waits may
// end spuriously: callers test their condition in a loop, in their own scope, where the
// analysis sees that the mutex is held:
//   MutexLock hold(lock_);
//   while (!done_) changed_.Wait(lock_);
class CondVar {
 public:
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when it returned because `deadline` passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }

 private:
  std::condition_variable cv_;
};

}  // namespace orvex
