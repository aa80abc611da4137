// miniZEL: mutexes, automatic-reset events and threads on POSIX threads.
#include "threading/threading_platform.h"

#include <errno.h>
#include <time.h>

#include <cstdlib>
#include <thread>

#include "core/common.h"

namespace zel {

namespace {

// Absolute CLOCK_MONOTONIC time `milliseconds` from now. Callers keep a single
// wait below ~50 days, so the sum cannot overflow.
timespec deadlineAfter(uint64_t milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t nsec = uint64_t(now.tv_nsec) + (milliseconds % 1000u) * 1000000u;
  now.tv_sec += time_t(milliseconds / 1000u + nsec / 1000000000u);
  now.tv_nsec = long(nsec % 1000000000u);
  return now;
}

struct ThreadStart {
  dxThreadingThreadBody *body;
  void *arg;
};

void *threadTrampoline(void *p) {
  ThreadStart start = *static_cast<ThreadStart *>(p);
  dFree(p, sizeof(ThreadStart));
  start.body(start.arg);
  return nullptr;
}

}  // namespace

void threadingPlatformFailure(const char *text, const char *unit, unsigned line) {
  dDebug(1, "assertion \"%s\" failed in %s:%u", text, unit, line);
  std::abort();  // dDebug does not return; this only keeps the promise visible
}

//------------------------------------------------------------------ mutex

bool dxThreadingMutex::Init() {
  m_state.store(0, std::memory_order_relaxed);
  if (pthread_mutex_init(&m_park_mutex, nullptr) != 0) return false;
  if (pthread_cond_init(&m_park_cond, nullptr) == 0) return true;
  pthread_mutex_destroy(&m_park_mutex);
  return false;
}

void dxThreadingMutex::Destroy() {
  pthread_cond_destroy(&m_park_cond);
  pthread_mutex_destroy(&m_park_mutex);
}

void dxThreadingMutex::LockContended() {
  // Look before trying, so waiting threads do not keep stealing the cache
  // line from the holder with failed compare-and-swaps.
  const bool taken = dxThreadingSpin(kSpinNanoseconds, [this] {
    uint32_t expected = 0;
    return m_state.load(std::memory_order_relaxed) == 0 &&
           m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  });
  if (taken) return;
  pthread_mutex_lock(&m_park_mutex);
  // Taking the mutex this way leaves it marked "may have parked threads",
  // which costs one needless wake-up at worst.
  while (m_state.exchange(2, std::memory_order_acquire) != 0)
    pthread_cond_wait(&m_park_cond, &m_park_mutex);
  pthread_mutex_unlock(&m_park_mutex);
}

void dxThreadingMutex::WakeParked() {
  pthread_mutex_lock(&m_park_mutex);
  pthread_cond_signal(&m_park_cond);
  pthread_mutex_unlock(&m_park_mutex);
}

//------------------------------------------------------------------ event
//
// The signalled bit carries the signal; the condition variable only wakes
// sleepers. A sleeper announces itself in the state (under the mutex) before
// it looks at the bit for the last time, and a setter sets the bit before it
// looks at the sleeper count, so one of the two always sees the other: either
// the sleeper finds the bit, or the setter finds the sleeper and signals the
// condition under the mutex, which the sleeper can only have released by
// being inside the condition wait. Consuming the bit with a compare-and-swap
// lets exactly one wait pass per signal.

bool dxThreadingEvent::Init() {
  m_state.store(0, std::memory_order_relaxed);
  if (pthread_mutex_init(&m_mutex, nullptr) != 0) return false;
  pthread_condattr_t attr;
  bool ok = pthread_condattr_init(&attr) == 0;
  if (ok) {
    // Time-outs must not stretch or shrink when the wall clock is set.
    ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
         pthread_cond_init(&m_cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!ok) pthread_mutex_destroy(&m_mutex);
  return ok;
}

bool dxThreadingEvent::Destroy() {
  // A setter still on its way out of the mutex: it is about to leave.
  while (m_state.load(std::memory_order_acquire) >= kOneSetter) std::this_thread::yield();
  const bool cond_ok = pthread_cond_destroy(&m_cond) == 0;
  const bool mutex_ok = pthread_mutex_destroy(&m_mutex) == 0;
  return cond_ok && mutex_ok;
}

bool dxThreadingEvent::Set() {
  // Always a read-modify-write, also when the bit is already set: it keeps
  // this setter's earlier writes in what the passing wait acquires. A setter
  // that must wake a sleeper counts itself in the same step.
  uint32_t before = m_state.load(std::memory_order_relaxed);
  bool wake;
  do {
    // Already signalled: the earlier Set took care of any sleeper. Nobody
    // asleep: the next wait finds the bit.
    wake = (before & kSignalled) == 0 && (before & kSleepers) != 0;
    const uint32_t after = (before | kSignalled) + (wake ? kOneSetter : 0);
    if (m_state.compare_exchange_weak(before, after, std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
      break;
  } while (true);
  if (!wake) return true;
  pthread_mutex_lock(&m_mutex);
  const bool ok = pthread_cond_signal(&m_cond) == 0;
  pthread_mutex_unlock(&m_mutex);
  m_state.fetch_sub(kOneSetter, std::memory_order_release);
  return ok;
}

bool dxThreadingEvent::Reset() {
  m_state.fetch_and(~kSignalled, std::memory_order_relaxed);
  return true;
}

dxThreadingEvent::WaitResult dxThreadingEvent::Wait(uint64_t milliseconds) {
  if (TryWait()) return kWaitSignalled;
  if (milliseconds == 0) return kWaitTimedOut;
  timespec deadline;
  if (milliseconds != kThreadingWaitForever) deadline = deadlineAfter(milliseconds);
  pthread_mutex_lock(&m_mutex);
  m_state.fetch_add(kOneSleeper, std::memory_order_seq_cst);
  int err = 0;
  bool passed;
  for (;;) {
    passed = TryWait();
    if (passed || err != 0) break;  // a signal together with the time-out still counts
    err = milliseconds == kThreadingWaitForever ? pthread_cond_wait(&m_cond, &m_mutex)
                                                : pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
  }
  m_state.fetch_sub(kOneSleeper, std::memory_order_relaxed);
  pthread_mutex_unlock(&m_mutex);
  if (passed) return kWaitSignalled;
  return err == ETIMEDOUT ? kWaitTimedOut : kWaitFailed;
}

//------------------------------------------------------------------ thread

int dxThreadingThread::Start(dxThreadingThreadBody *body, void *arg, size_t stack_size) {
  // The Windows-era interface reserved 0xFFFFFFFF as an invalid size; refuse
  // it (and its 64-bit sibling) instead of mapping a 4 GiB stack.
  if (stack_size == size_t(0xFFFFFFFFu) || stack_size == ~size_t(0)) return EINVAL;

  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return err;
  // Sizes below the platform minimum are refused here with EINVAL.
  if (stack_size != 0) err = pthread_attr_setstacksize(&attr, stack_size);
  // The caller's scheduling policy and priority carry over to the new thread
  // (on Linux its nice value does too, being per thread).
  if (err == 0) err = pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
  if (err == 0) {
    ThreadStart *start = static_cast<ThreadStart *>(dAlloc(sizeof(ThreadStart)));
    if (start == nullptr) {
      err = ENOMEM;
    } else {
      start->body = body;
      start->arg = arg;
      err = pthread_create(&m_thread, &attr, threadTrampoline, start);
      if (err != 0) dFree(start, sizeof(ThreadStart));
    }
  }
  pthread_attr_destroy(&attr);
  return err;
}

bool dxThreadingThread::Join() { return pthread_join(m_thread, nullptr) == 0; }

}  // namespace zel
