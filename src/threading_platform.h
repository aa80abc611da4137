// miniZEL internal: the operating-system layer of the threading code.
//
// Four services on POSIX threads:
// - dxThreadingMutex: a plain mutex for short critical sections;
// - dxThreadingEvent: an automatic-reset event. Set() lets exactly one wait
//   pass (the one in progress, or the next one to start if nobody waits), so
//   a signal is never lost between "found nothing to do" and "go to sleep";
// - atomics come from <atomic> directly;
// - dxThreadingThread: a joinable thread with a chosen stack size.
//
// The layer only reports what the platform said; its users turn failures into
// library internal errors with messages of their own.
#ifndef MINIZEL_SRC_THREADING_PLATFORM_H
#define MINIZEL_SRC_THREADING_PLATFORM_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace zel {

// Report a failed platform call as the internal error
// "assertion "<text>" failed in <unit>:<line>"; the process ends.
[[noreturn]] void threadingPlatformFailure(const char *text, const char *unit, unsigned line);

// Wait limits of dxThreadingEvent::Wait, in milliseconds.
constexpr uint64_t kThreadingWaitForever = ~uint64_t(0);

class dxThreadingMutex {
 public:
  // False when the platform has no mutex to give.
  bool Init();
  void Destroy();
  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t m_mutex;
};

class dxThreadingEvent {
 public:
  // Not signalled after Init. False when the objects cannot be created.
  bool Init();
  // False when the platform refused.
  bool Destroy();
  // Let one wait pass. False when the platform refused.
  bool Set();
  // Forget a pending signal.
  bool Reset();
  // kWaitSignalled when a signal let this wait pass (and was consumed),
  // kWaitTimedOut when `milliseconds` went by first (0: just look),
  // kWaitFailed when the platform refused.
  enum WaitResult { kWaitSignalled, kWaitTimedOut, kWaitFailed };
  WaitResult Wait(uint64_t milliseconds);

 private:
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;  // on CLOCK_MONOTONIC
  bool m_signalled;
};

typedef void dxThreadingThreadBody(void *arg);

class dxThreadingThread {
 public:
  // Start body(arg) on a new thread with a stack of stack_size bytes (0: the
  // default), inheriting the caller's scheduling policy and priority where the
  // platform lets us. Returns 0 or the errno value of the failure.
  int Start(dxThreadingThreadBody *body, void *arg, size_t stack_size);
  // Wait for the thread to end; false when the platform refused.
  bool Join();

 private:
  pthread_t m_thread;
};

}  // namespace zel

#endif  // MINIZEL_SRC_THREADING_PLATFORM_H
