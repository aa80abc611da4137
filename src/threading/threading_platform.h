// miniZEL internal: the operating-system layer of the threading code.
//
// Four services on POSIX threads:
// - dxThreadingMutex: a mutex for short critical sections that spins before
//   it parks a waiting thread;
// - dxThreadingEvent: an automatic-reset event. Set() lets exactly one wait
//   pass (the one in progress, or the next one to start if nobody waits), so
//   a signal is never lost between "found nothing to do" and "go to sleep".
//   Setting an event nobody sleeps on, and passing one already signalled,
//   cost one atomic operation: the mutex and condition variable are only
//   touched when a thread really has to block or be woken;
// - atomics come from <atomic> directly;
// - dxThreadingSpin: a bounded busy wait for hand-offs that usually come
//   within microseconds, where blocking and being woken would cost more;
// - dxThreadingThread: a joinable thread with a chosen stack size.
//
// The layer only reports what the platform said; its users turn failures into
// library internal errors with messages of their own.
#ifndef MINIZEL_SRC_THREADING_PLATFORM_H
#define MINIZEL_SRC_THREADING_PLATFORM_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zel {

// Report a failed platform call as the internal error
// "assertion "<text>" failed in <unit>:<line>"; the process ends.
[[noreturn]] void threadingPlatformFailure(const char *text, const char *unit, unsigned line);

// Wait limits of dxThreadingEvent::Wait, in milliseconds.
constexpr uint64_t kThreadingWaitForever = ~uint64_t(0);

// A mutex for short critical sections (a handful of pointer moves in the job
// list, a few hundred nanoseconds in the steppers). A contended Lock() spins
// for a while, since the holder is about to leave, and only then parks the
// thread; parking and, worse, waking a parked thread would cost the holder a
// system call on its way out, right in the hand-off that the spinning is
// meant to keep short.
//
// State: 0 free, 1 held, 2 held and a thread may be parked. A parking thread
// sets 2 under the park mutex before it sleeps, and Unlock() signals under
// that mutex whenever it replaces a 2, so no parked thread is forgotten.
class dxThreadingMutex {
 public:
  // How long a contended Lock() spins before it parks.
  static constexpr uint32_t kSpinNanoseconds = 20000;

  // False when the platform has no mutex to give.
  bool Init();
  void Destroy();
  void Lock() {
    uint32_t expected = 0;
    if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
      LockContended();
  }
  void Unlock() {
    if (m_state.exchange(0, std::memory_order_release) == 2) WakeParked();
  }

 private:
  void LockContended();
  void WakeParked();

  pthread_mutex_t m_park_mutex;
  pthread_cond_t m_park_cond;
  // Last, so that what a user declares right after the mutex (the data it
  // guards) tends to share its cache line and comes along with the lock.
  std::atomic<uint32_t> m_state{0};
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
  // Whether a signal is pending, as last seen by this thread: a hint only.
  bool PeekSignalled() const {
    return (m_state.load(std::memory_order_relaxed) & kSignalled) != 0;
  }
  // Consume a pending signal without blocking; false when there was none.
  bool TryWait() {
    uint32_t s = m_state.load(std::memory_order_relaxed);
    while ((s & kSignalled) != 0) {
      if (m_state.compare_exchange_weak(s, s & ~kSignalled, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return true;
    }
    return false;
  }
  // kWaitSignalled when a signal let this wait pass (and was consumed),
  // kWaitTimedOut when `milliseconds` went by first (0: just look),
  // kWaitFailed when the platform refused.
  enum WaitResult { kWaitSignalled, kWaitTimedOut, kWaitFailed };
  WaitResult Wait(uint64_t milliseconds);

 private:
  // Bit 0: signalled. Bits 1-23 count the threads that hold the mutex on
  // their way into, or sit inside, the condition wait; Set() needs the mutex
  // and the condition variable only while that count is nonzero. Bits 24-31
  // count the Set() calls on that slow path: a wait can pass on the bit
  // before the setter has signalled and let go of the mutex, and the event's
  // owner may then destroy it at once, so Destroy() first waits for them.
  static constexpr uint32_t kSignalled = 1u;
  static constexpr uint32_t kOneSleeper = 2u;
  static constexpr uint32_t kSleepers = 0x00FFFFFEu;
  static constexpr uint32_t kOneSetter = 0x01000000u;
  std::atomic<uint32_t> m_state{0};
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;  // on CLOCK_MONOTONIC
};

// Busy-waits until `done()` holds or about `nanoseconds` went by; returns the
// last value of done(). The clock is read only every few rounds, each round
// being one processor pause, so the bound costs little and stays honest on
// any processor speed.
inline void dxThreadingPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

template <typename tDone>
bool dxThreadingSpin(uint32_t nanoseconds, tDone done) {
  typedef std::chrono::steady_clock Clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
  for (unsigned round = 1;; ++round) {
    if (done()) return true;
    dxThreadingPause();
    if ((round & 15u) == 0 && Clock::now() >= deadline) return done();
  }
}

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
