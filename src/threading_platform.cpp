// miniZEL: mutexes, automatic-reset events and threads on POSIX threads.
#include "threading_platform.h"

#include <errno.h>
#include <time.h>

#include <cstdlib>

#include "common.h"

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

bool dxThreadingMutex::Init() { return pthread_mutex_init(&m_mutex, nullptr) == 0; }

void dxThreadingMutex::Destroy() { pthread_mutex_destroy(&m_mutex); }

//------------------------------------------------------------------ event
//
// The flag carries the signal; the condition variable only wakes sleepers.
// Set() under the mutex and the consume-on-pass in Wait() make a signal wake
// exactly one waiter, or be kept for the next one when nobody waits.

bool dxThreadingEvent::Init() {
  m_signalled = false;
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
  const bool cond_ok = pthread_cond_destroy(&m_cond) == 0;
  const bool mutex_ok = pthread_mutex_destroy(&m_mutex) == 0;
  return cond_ok && mutex_ok;
}

bool dxThreadingEvent::Set() {
  pthread_mutex_lock(&m_mutex);
  m_signalled = true;
  const bool ok = pthread_cond_signal(&m_cond) == 0;
  pthread_mutex_unlock(&m_mutex);
  return ok;
}

bool dxThreadingEvent::Reset() {
  pthread_mutex_lock(&m_mutex);
  m_signalled = false;
  pthread_mutex_unlock(&m_mutex);
  return true;
}

dxThreadingEvent::WaitResult dxThreadingEvent::Wait(uint64_t milliseconds) {
  pthread_mutex_lock(&m_mutex);
  int err = 0;
  if (milliseconds == kThreadingWaitForever) {
    while (!m_signalled && err == 0) err = pthread_cond_wait(&m_cond, &m_mutex);
  } else if (milliseconds != 0) {
    const timespec deadline = deadlineAfter(milliseconds);
    while (!m_signalled && err == 0) err = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
  }
  // A signal that arrived together with the time-out still counts.
  const bool passed = m_signalled;
  m_signalled = false;
  pthread_mutex_unlock(&m_mutex);
  if (passed) return kWaitSignalled;
  return (err == 0 || err == ETIMEDOUT) ? kWaitTimedOut : kWaitFailed;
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
