// miniZEL: a thread pool that lends its threads to multi-threaded threading
// implementations.
//
// Each thread is a one-slot mailbox driven by its controlling thread:
//
//   controller                         pool thread
//   wait ack, reset ack                wait command event
//   store command + parameter   --->   read command + parameter
//   set command event                  set ack   (slot free again)
//   [wait ack]                         act: exit / nothing / ServeCalls
//
// The acknowledgement event resets manually, so "the previous command has
// been taken" stays visible until the controller consumes it; the command
// event resets automatically, one command per signal. A serving thread reads
// its next command only after ServeCalls returns, which is what lets
// WaitIdleState wait for every thread to leave serving.
#include <errno.h>

#include <atomic>

#include "core/common.h"
#include "threading/threading_impl.h"
#include "threading/threading_platform.h"

#include <minizel/threading_pool.h>
#include <minizel/zelinit.h>

namespace {

const char kUnit[] = "src/threading_pool";

void check(bool ok, const char *text, unsigned line) {
  if (!ok) zel::threadingPlatformFailure(text, kUnit, line);
}

// A manual-reset event: once set, every wait passes until Reset().
class ManualEvent {
 public:
  bool Init() {
    m_set = false;
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) return false;
    if (pthread_cond_init(&m_cond, nullptr) == 0) return true;
    pthread_mutex_destroy(&m_mutex);
    return false;
  }
  bool Destroy() {
    const bool cond_ok = pthread_cond_destroy(&m_cond) == 0;
    return (pthread_mutex_destroy(&m_mutex) == 0) && cond_ok;
  }
  bool Set() {
    pthread_mutex_lock(&m_mutex);
    m_set = true;
    const bool ok = pthread_cond_broadcast(&m_cond) == 0;
    pthread_mutex_unlock(&m_mutex);
    return ok;
  }
  bool Reset() {
    pthread_mutex_lock(&m_mutex);
    m_set = false;
    pthread_mutex_unlock(&m_mutex);
    return true;
  }
  bool Wait() {
    pthread_mutex_lock(&m_mutex);
    int err = 0;
    while (!m_set && err == 0) err = pthread_cond_wait(&m_cond, &m_mutex);
    pthread_mutex_unlock(&m_mutex);
    return err == 0;
  }

 private:
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  bool m_set;
};

enum PoolCommand : uint32_t {
  kCommandExit = 0,
  kCommandWaitIdle = 1,
  kCommandServe = 2,
};

struct ServeParameter {
  dThreadingImplementationID impl;
  zel::dxThreadingEvent *ready_event;
};

struct PoolThread {
  zel::dxThreadingThread thread;
  uint32_t data_flags;
  uint32_t command;
  zel::dxThreadingEvent command_event;  // automatic reset
  ManualEvent ack_event;                // manual reset
  // Until the first acknowledgement: the thread's start-up error code.
  union {
    int start_error;
    ServeParameter serve;
  } parameter;
};

void closeEvents(PoolThread &t) {
  bool close_result = t.command_event.Destroy();
  check(close_result, "close_result", __LINE__);
  close_result = t.ack_event.Destroy();
  check(close_result, "close_result", __LINE__);
}

void signalReady(void *ready_event) {
  const bool set_result = static_cast<zel::dxThreadingEvent *>(ready_event)->Set();
  check(set_result, "set_result", __LINE__);
}

void acknowledge(PoolThread &t) {
  const bool set_result = t.ack_event.Set();
  check(set_result, "set_result", __LINE__);
}

void threadBody(void *arg) {
  PoolThread &t = *static_cast<PoolThread *>(arg);
  int error = 0;
  if (dAllocateZELDataForThread(t.data_flags) == 0) error = errno != 0 ? errno : EFAULT;
  t.parameter.start_error = error;
  acknowledge(t);
  if (error != 0) return;
  for (;;) {
    const bool command_wait_result =
        t.command_event.Wait(zel::kThreadingWaitForever) == zel::dxThreadingEvent::kWaitSignalled;
    check(command_wait_result, "command_wait_result", __LINE__);
    // The controller wrote command and parameter before setting the event
    // and touches neither until our acknowledgement.
    const uint32_t command = t.command;
    if (command == kCommandExit) {
      acknowledge(t);
      break;
    }
    if (command == kCommandWaitIdle) {
      acknowledge(t);
      continue;
    }
    const ServeParameter serve = t.parameter.serve;
    acknowledge(t);
    dExternalThreadingServeMultiThreadedImplementation(serve.impl, &signalReady, serve.ready_event);
  }
  dCleanupZELAllDataForThread();
}

void sendCommand(PoolThread &t, uint32_t command, const ServeParameter *parameter,
                 bool wait_ack) {
  const bool acknowledgement_wait_result = t.ack_event.Wait();
  check(acknowledgement_wait_result, "acknowledgement_wait_result", __LINE__);
  const bool reset_result = t.ack_event.Reset();
  check(reset_result, "reset_result", __LINE__);
  t.command = command;
  if (parameter != nullptr) t.parameter.serve = *parameter;
  const bool set_result = t.command_event.Set();
  check(set_result, "set_result", __LINE__);
  if (wait_ack) {
    const bool new_acknowledgement_wait_result = t.ack_event.Wait();
    check(new_acknowledgement_wait_result, "new_acknowledgement_wait_result", __LINE__);
  }
}

void joinThread(PoolThread &t) {
  const bool joined = t.thread.Join();
  check(joined, "thread_wait_result == WAIT_OBJECT_0", __LINE__);
}

// Returns 0 or the errno-style code of the failure; on failure nothing of
// the thread is left.
int startThread(PoolThread &t, size_t stack_size, uint32_t data_flags) {
  if (!t.command_event.Init()) return ENOMEM;
  if (!t.ack_event.Init()) {
    t.command_event.Destroy();
    return ENOMEM;
  }
  t.data_flags = data_flags;
  t.command = kCommandWaitIdle;
  t.parameter.start_error = 0;
  int error = t.thread.Start(&threadBody, &t, stack_size);
  if (error == 0) {
    const bool acknowledgement_wait_result = t.ack_event.Wait();
    check(acknowledgement_wait_result, "acknowledgement_wait_result", __LINE__);
    error = t.parameter.start_error;
    if (error != 0) joinThread(t);
  }
  if (error != 0) closeEvents(t);
  return error;
}

}  // namespace

struct dxThreadingThreadPool : dBase {
  PoolThread *threads = nullptr;
  uint32_t thread_count = 0;
  zel::dxThreadingEvent ready_event;  // automatic reset

  // Ends and releases the first `started` threads.
  void StopThreads(uint32_t started) {
    // Send every exit first so that the threads wind down together.
    for (uint32_t i = 0; i != started; ++i) sendCommand(threads[i], kCommandExit, nullptr, false);
    for (uint32_t i = 0; i != started; ++i) {
      joinThread(threads[i]);
      closeEvents(threads[i]);
    }
  }
};

extern "C" {

ZEL_API dThreadingThreadPoolID dThreadingAllocateThreadPool(unsigned thread_count,
                                                            size_t stack_size,
                                                            unsigned data_flags) {
  void *mem = dAlloc(sizeof(dxThreadingThreadPool));
  if (mem == nullptr) return nullptr;
  dxThreadingThreadPool *pool = new (mem) dxThreadingThreadPool;
  if (!pool->ready_event.Init()) {
    delete pool;
    return nullptr;
  }
  const size_t bytes = size_t(thread_count) * sizeof(PoolThread);
  if (thread_count != 0) {
    pool->threads = bytes <= UINT32_MAX ? static_cast<PoolThread *>(dAlloc(uint32_t(bytes)))
                                        : nullptr;
    if (pool->threads == nullptr) {
      pool->ready_event.Destroy();
      delete pool;
      errno = ENOMEM;
      return nullptr;
    }
    for (unsigned i = 0; i != thread_count; ++i) new (&pool->threads[i]) PoolThread();
  }
  for (unsigned i = 0; i != thread_count; ++i) {
    const int error = startThread(pool->threads[i], stack_size, data_flags);
    if (error != 0) {
      pool->StopThreads(i);
      dFree(pool->threads, uint32_t(bytes));
      pool->ready_event.Destroy();
      delete pool;
      errno = error;
      return nullptr;
    }
  }
  pool->thread_count = thread_count;
  return reinterpret_cast<dThreadingThreadPoolID>(pool);
}

ZEL_API void dThreadingThreadPoolServeMultiThreadedImplementation(dThreadingThreadPoolID id,
                                                                  dThreadingImplementationID impl) {
  dxThreadingThreadPool *pool = reinterpret_cast<dxThreadingThreadPool *>(id);
  const ServeParameter serve = {impl, &pool->ready_event};
  for (uint32_t i = 0; i != pool->thread_count; ++i) {
    sendCommand(pool->threads[i], kCommandServe, &serve, true);
    // One ready signal per thread, so each wait matches this thread's entry.
    const bool ready_wait_result =
        pool->ready_event.Wait(zel::kThreadingWaitForever) == zel::dxThreadingEvent::kWaitSignalled;
    check(ready_wait_result, "ready_wait_result", __LINE__);
  }
}

ZEL_API void dThreadingThreadPoolWaitIdleState(dThreadingThreadPoolID id) {
  dxThreadingThreadPool *pool = reinterpret_cast<dxThreadingThreadPool *>(id);
  for (uint32_t i = 0; i != pool->thread_count; ++i)
    sendCommand(pool->threads[i], kCommandWaitIdle, nullptr, true);
}

ZEL_API void dThreadingFreeThreadPool(dThreadingThreadPoolID id) {
  if (id == nullptr) return;
  dxThreadingThreadPool *pool = reinterpret_cast<dxThreadingThreadPool *>(id);
  pool->StopThreads(pool->thread_count);
  if (pool->threads != nullptr)
    dFree(pool->threads, uint32_t(size_t(pool->thread_count) * sizeof(PoolThread)));
  const bool close_result = pool->ready_event.Destroy();
  check(close_result, "close_result", __LINE__);
  delete pool;
}

}  // extern "C"
