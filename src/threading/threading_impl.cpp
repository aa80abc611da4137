// miniZEL: the built-in threading implementations, their shared function
// table, and the event-based wakeup of the multi-threaded one.
#include "threading/threading_impl.h"

#include <minizel/threading_impl.h>

namespace {

const char kUnit[] = "src/threading_impl";

// Longest single timed wait, in seconds: keeps each slice's milliseconds far
// from overflowing the deadline arithmetic.
constexpr uint64_t kMaxWaitSliceSeconds = 4294966u;

void check(bool ok, const char *text, unsigned line) {
  if (!ok) zel::threadingPlatformFailure(text, kUnit, line);
}

}  // namespace

//------------------------------------------------------------------ event wakeup

bool dxEventWakeup::Init() {
  m_permanent.store(false, std::memory_order_relaxed);
  return m_event.Init();
}

void dxEventWakeup::Finalize() {
  const bool close_result = m_event.Destroy();
  check(close_result, "close_result != FALSE", __LINE__);
}

void dxEventWakeup::ResetWakeup() {
  m_permanent.store(false, std::memory_order_release);
  const bool event_set_result = m_event.Reset();
  check(event_set_result, "event_set_result", __LINE__);
}

void dxEventWakeup::WakeupAThread() {
  // Pending already: a second signal would let no further wait pass. The
  // one-thread wake-ups (work for servers, records for posters) need no
  // ordering from the event itself; what they hand over is found under the
  // list lock or through the pool's compare-and-swap. So even the locked
  // operation of Set() is skipped, as it would fight over the event's cache
  // line with every other poster.
  if (m_event.PeekSignalled()) return;
  const bool event_reset_result = m_event.Set();
  check(event_reset_result, "event_reset_result", __LINE__);
}

void dxEventWakeup::WakeupAllThreads() {
  m_permanent.store(true, std::memory_order_release);
  const bool event_set_result = m_event.Set();
  check(event_set_result, "event_set_result", __LINE__);
}

bool dxEventWakeup::WaitWakeup(const dWaitTimeout *timeout) {
  typedef zel::dxThreadingEvent Event;
  bool woken;
  if (timeout == nullptr) {
    if (!zel::dxThreadingSpin(kSpinNanoseconds, [this] { return m_event.TryWait(); })) {
      const Event::WaitResult event_wait_result = m_event.Wait(zel::kThreadingWaitForever);
      check(event_wait_result == Event::kWaitSignalled, "event_wait_result == WAIT_OBJECT_0",
            __LINE__);
    }
    woken = true;
  } else if (timeout->wait_sec <= 0 && (timeout->wait_sec < 0 || timeout->wait_nsec == 0)) {
    // Nothing (or a time already past) to wait for: look once.
    const Event::WaitResult event_wait_result = m_event.Wait(0);
    const bool wait_result = event_wait_result == Event::kWaitSignalled;
    check(wait_result || event_wait_result == Event::kWaitTimedOut,
          "wait_result || event_wait_result == WAIT_TIMEOUT", __LINE__);
    woken = wait_result;
  } else {
    // Whole milliseconds, rounded up so that a 1 ns wait still waits 1 ms;
    // very long waits go in slices.
    uint64_t seconds_left = uint64_t(timeout->wait_sec);
    const uint64_t extra_ms = (uint64_t(timeout->wait_nsec) + 999999u) / 1000000u;
    for (;;) {
      const bool last = seconds_left <= kMaxWaitSliceSeconds;
      const uint64_t slice_s = last ? seconds_left : kMaxWaitSliceSeconds;
      seconds_left -= slice_s;
      const Event::WaitResult event_wait_result =
          m_event.Wait(slice_s * 1000u + (last ? extra_ms : 0u));
      if (event_wait_result == Event::kWaitSignalled) {
        woken = true;
        break;
      }
      check(event_wait_result == Event::kWaitTimedOut, "event_wait_result == WAIT_TIMEOUT",
            __LINE__);
      if (last) {
        woken = false;
        break;
      }
    }
  }
  if (woken) PassOnIfPermanent();
  return woken;
}

void dxEventWakeup::Sleep() {
  const zel::dxThreadingEvent::WaitResult event_wait_result =
      m_event.Wait(zel::kThreadingWaitForever);
  check(event_wait_result == zel::dxThreadingEvent::kWaitSignalled,
        "event_wait_result == WAIT_OBJECT_0", __LINE__);
  PassOnIfPermanent();
}

void dxEventWakeup::PassOnIfPermanent() {
  if (m_permanent.load(std::memory_order_acquire)) {
    // Pass a permanent signal on to the next waiter.
    const bool event_set_result = m_event.Set();
    check(event_set_result, "event_set_result", __LINE__);
  }
}

//------------------------------------------------------------------ function table

namespace {

dxIThreadingImplementation *impl(dThreadingImplementationID id) {
  return dxThreadingImplFromID(id);
}

dMutexSet tableMutexGroupAlloc(dThreadingImplementationID id, uint32_t count,
                               const char *const * /*names*/) {
  return impl(id)->AllocMutexSet(count);
}
void tableMutexGroupFree(dThreadingImplementationID id, dMutexSet set) {
  impl(id)->FreeMutexSet(set);
}
void tableMutexLock(dThreadingImplementationID id, dMutexSet set, uint32_t index) {
  impl(id)->LockMutex(set, index);
}
void tableMutexUnlock(dThreadingImplementationID id, dMutexSet set, uint32_t index) {
  impl(id)->UnlockMutex(set, index);
}
dCallWaiter tableCallWaiterAlloc(dThreadingImplementationID id) {
  return impl(id)->AllocCallWaiter();
}
void tableCallWaiterReset(dThreadingImplementationID id, dCallWaiter waiter) {
  impl(id)->ResetCallWaiter(waiter);
}
void tableCallWaiterFree(dThreadingImplementationID id, dCallWaiter waiter) {
  impl(id)->FreeCallWaiter(waiter);
}
void tableCallPost(dThreadingImplementationID id, int *fault_out, dCallRecord *record_out,
                   uint32_t dependencies, dCallRecord dependent, dCallWaiter waiter, dCallFn *fn,
                   void *context, uint32_t index, const char * /*name*/) {
  impl(id)->PostCall(fault_out, record_out, dependencies, dependent, waiter, fn, context, index);
}
void tableCallDependenciesAdd(dThreadingImplementationID id, dCallRecord record,
                              int32_t change) {
  impl(id)->AddCallDependencies(record, change);
}
void tableCallWait(dThreadingImplementationID id, int *status_out, dCallWaiter waiter,
                   const dWaitTimeout *timeout, const char * /*name*/) {
  impl(id)->WaitCall(status_out, waiter, timeout);
}
unsigned tableThreadCountGet(dThreadingImplementationID id) {
  return impl(id)->ActiveThreadCount();
}
int tableCallRecordsReserve(dThreadingImplementationID id, uint32_t count) {
  return impl(id)->ReserveCallRecords(count) ? 1 : 0;
}

const dThreadingFunctionTable g_builtinFunctions = {
    sizeof(dThreadingFunctionTable),
    &tableMutexGroupAlloc,
    &tableMutexGroupFree,
    &tableMutexLock,
    &tableMutexUnlock,
    &tableCallWaiterAlloc,
    &tableCallWaiterReset,
    &tableCallWaiterFree,
    &tableCallPost,
    &tableCallDependenciesAdd,
    &tableCallWait,
    &tableThreadCountGet,
    &tableCallRecordsReserve,
};

}  // namespace

//------------------------------------------------------------------ exported

extern "C" {

ZEL_API dThreadingImplementationID dThreadingAllocateSelfThreadedImplementation(void) {
  return dxThreadingIDFromImpl(dxSelfThreadedThreading::Create());
}

ZEL_API dThreadingImplementationID dThreadingAllocateMultiThreadedImplementation(void) {
  return dxThreadingIDFromImpl(dxMultiThreadedThreading::Create());
}

ZEL_API const dThreadingFunctionTable *dThreadingImplementationGetFunctions(
    dThreadingImplementationID /*impl*/) {
  return &g_builtinFunctions;
}

ZEL_API void dThreadingImplementationShutdownProcessing(dThreadingImplementationID id) {
  impl(id)->StopServing();
}

ZEL_API void dThreadingImplementationCleanupForRestart(dThreadingImplementationID id) {
  impl(id)->ResetForRestart();
}

ZEL_API void dThreadingFreeImplementation(dThreadingImplementationID id) {
  if (id != nullptr) impl(id)->Release();
}

ZEL_API void dExternalThreadingServeMultiThreadedImplementation(dThreadingImplementationID id,
                                                                 dServeReadyFn *ready_fn,
                                                                 void *ready_context) {
  impl(id)->ServeCalls(ready_fn, ready_context);
}

}  // extern "C"

