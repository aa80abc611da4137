// miniZEL internal: threading implementations.
//
// An implementation is a job list container (the call list, the pool of free
// call records, two locks and a "lull" for posters that ran out of records)
// plus a handler that runs the calls:
//
//   call list (newest first)                 free-record pool (lock-free push,
//   head -> [D:0] -> [C:2] -> [B:0] -> null  pop under the pool lock)
//            ready   waits    ready          pool -> [ ] -> [ ] -> null
//
// A record's `dependencies` is its count of outstanding prerequisites while
// it is listed; the handler takes the first listed record whose count is 0,
// sets the count to 1 (for the running call itself) and runs it. Children a
// running call adds count on top. The count reaches 0 again when the call and
// all of its children are done; that completes the record: its fault goes to
// `fault_out`, its waiter is woken, the record returns to the pool and its
// dependent is released by one, cascading up the chain of dependents that
// already ran.
//
// Two instances:
//   self-threaded  fake lull/mutex/atomics, calls run inside WaitCall on the
//                  waiting thread;
//   multi-threaded real locks and atomics, calls run on the threads inside
//                  ServeCalls, waiters sleep on an event.
#ifndef MINIZEL_SRC_THREADING_IMPL_H
#define MINIZEL_SRC_THREADING_IMPL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common.h"
#include "threading_atomics_provs.h"
#include "threading_fake_sync.h"
#include "threading_platform.h"

//------------------------------------------------------------------ interface

class dxIThreadingImplementation {
 public:
  // Destroys the instance and frees its memory.
  virtual void Release() = 0;

  virtual dMutexSet AllocMutexSet(uint32_t count) = 0;
  virtual void FreeMutexSet(dMutexSet set) = 0;
  virtual void LockMutex(dMutexSet set, uint32_t index) = 0;
  virtual void UnlockMutex(dMutexSet set, uint32_t index) = 0;

  virtual dCallWaiter AllocCallWaiter() = 0;
  virtual void ResetCallWaiter(dCallWaiter waiter) = 0;
  virtual void FreeCallWaiter(dCallWaiter waiter) = 0;

  virtual bool ReserveCallRecords(uint32_t count) = 0;
  virtual void PostCall(int *fault_out, dCallRecord *record_out, uint32_t dependencies,
                        dCallRecord dependent, dCallWaiter waiter, dCallFn *fn, void *context,
                        uint32_t index) = 0;
  virtual void AddCallDependencies(dCallRecord record, int32_t change) = 0;
  virtual void WaitCall(int *status_out, dCallWaiter waiter, const dWaitTimeout *timeout) = 0;

  virtual unsigned ActiveThreadCount() = 0;
  virtual void ServeCalls(dServeReadyFn *ready_fn, void *ready_context) = 0;
  virtual void StopServing() = 0;
  virtual void ResetForRestart() = 0;

 protected:
  virtual ~dxIThreadingImplementation() {}
};

inline dxIThreadingImplementation *dxThreadingImplFromID(dThreadingImplementationID id) {
  return reinterpret_cast<dxIThreadingImplementation *>(id);
}
inline dThreadingImplementationID dxThreadingIDFromImpl(dxIThreadingImplementation *impl) {
  return reinterpret_cast<dThreadingImplementationID>(impl);
}

//------------------------------------------------------------------ call record

// The public dCallRecord handle points at one of these.
struct dxThreadingCallRecord : dBase {
  dxThreadingCallRecord *next = nullptr;  // call list (list lock) or pool
  // The link that points here while listed; null once taken out to run. Read
  // without the list lock by completing children, hence atomic.
  std::atomic<dxThreadingCallRecord **> prev_link{nullptr};
  std::atomic<uint32_t> dependencies{0};
  dxThreadingCallRecord *dependent = nullptr;
  void *waiter = nullptr;  // the implementation's wakeup type
  int *fault_out = nullptr;
  // Set by this call's failure or by a failed child, possibly concurrently.
  std::atomic<uint32_t> fault{0};
  dCallFn *fn = nullptr;
  void *context = nullptr;
  uint32_t index = 0;
};

//------------------------------------------------------------------ threaded sync parts

// A mutex of a multi-threaded mutex set or job list.
struct dxCriticalSectionMutex {
  bool Init() { return m_mutex.Init(); }
  void Finalize() { m_mutex.Destroy(); }
  void Lock() { m_mutex.Lock(); }
  void Unlock() { m_mutex.Unlock(); }

 private:
  zel::dxThreadingMutex m_mutex;
};

// An automatic-reset event plus a "permanent" flag: WakeupAThread lets one
// waiter through; WakeupAllThreads sets the flag, and every waiter that passes
// while it is set signals the event again for the next one, so all of them
// pass until ResetWakeup.
struct dxEventWakeup {
  bool Init();
  void Finalize();
  void ResetWakeup();
  void WakeupAThread();
  void WakeupAllThreads();
  // Null timeout: no limit. True when woken, false on time-out.
  bool WaitWakeup(const dWaitTimeout *timeout);

 private:
  std::atomic<bool> m_permanent{false};
  zel::dxThreadingEvent m_event;
};

// Posters that found no free record and could not allocate one sleep here
// until some record goes back to the pool.
template <typename tWakeup, typename tAtomics>
struct dxtemplateThreadedLull {
  bool Init() { return m_alarm.Init(); }
  void Finalize() { m_alarm.Finalize(); }
  void RegisterToLull() { tAtomics::AddValue(m_registrants, 1); }
  void WaitForLullAlarm() { m_alarm.WaitWakeup(nullptr); }
  void UnregisterFromLull() { tAtomics::AddValue(m_registrants, -1); }
  void SignalLullAlarmIfAnyRegistered() {
    if (m_registrants.load(std::memory_order_acquire) != 0) m_alarm.WakeupAThread();
  }

 private:
  std::atomic<uint32_t> m_registrants{0};
  tWakeup m_alarm;
};

//------------------------------------------------------------------ job list container

template <typename tLull, typename tMutex, typename tAtomics>
class dxtemplateJobListContainer {
 public:
  typedef dxThreadingCallRecord Record;
  typedef tAtomics Atomics;
  typedef tMutex Mutex;

  bool Init() {
    if (!m_pool_lock.Init()) return false;
    if (m_list_lock.Init()) {
      if (m_lull.Init()) return true;
      m_list_lock.Finalize();
    }
    m_pool_lock.Finalize();
    return false;
  }
  // Frees the pooled records. The call list must be empty by now.
  void Finalize() {
    Record *r = m_pool_head.load(std::memory_order_acquire);
    while (r != nullptr) {
      Record *next = r->next;
      DeleteRecord(r);
      r = next;
    }
    m_pool_head.store(nullptr, std::memory_order_relaxed);
    m_lull.Finalize();
    m_list_lock.Finalize();
    m_pool_lock.Finalize();
  }

  //---------------------------------------------------------------- pool

  bool ReserveRecords(uint32_t count) {
    if (count <= m_pool_size) return true;
    bool ok = true;
    // Pops are excluded by the lock and pushes only change the head, so the
    // chain behind a head we have seen stays put while we walk it.
    m_pool_lock.Lock();
    uint32_t have = 0;
    Record *last = nullptr;
    while (have != count) {
      Record *r = (last == nullptr) ? m_pool_head.load(std::memory_order_acquire) : last->next;
      if (r == nullptr) {
        r = NewRecord();
        if (r == nullptr) {
          ok = false;
          break;
        }
        if (last == nullptr) {
          PushToPool(r);  // empty pool: the head may race with pushes
          continue;       // walk again from the new head
        }
        last->next = r;
      }
      last = r;
      ++have;
    }
    if (ok) m_pool_size = count;
    m_pool_lock.Unlock();
    return ok;
  }

  // A free record, allocating when the pool is empty; sleeps on the lull
  // while both fail.
  Record *TakeRecord() {
    Record *taken = nullptr;
    bool waited = false;
    m_lull.RegisterToLull();
    for (;;) {
      if (m_pool_head.load(std::memory_order_acquire) == nullptr) {
        taken = NewRecord();
        if (taken != nullptr) break;
        m_lull.WaitForLullAlarm();
        waited = true;
      }
      m_pool_lock.Lock();
      Record *head = m_pool_head.load(std::memory_order_acquire);
      // Only lock holders pop, so `head` cannot be taken and come back while
      // we look at it: no ABA.
      const bool popped =
          head != nullptr && tAtomics::CompareExchangePointer(m_pool_head, head, head->next);
      m_pool_lock.Unlock();
      if (popped) {
        taken = head;
        break;
      }
    }
    m_lull.UnregisterFromLull();
    // A returned record woke only one sleeper; let the next one retry too.
    if (waited) m_lull.SignalLullAlarmIfAnyRegistered();
    return taken;
  }

  void ReturnRecord(Record *r) {
    PushToPool(r);
    m_lull.SignalLullAlarmIfAnyRegistered();
  }

  //---------------------------------------------------------------- call list

  void InsertAtHead(Record *r) {
    m_list_lock.Lock();
    Record *head = m_list_head;
    r->next = head;
    r->prev_link.store(&m_list_head, std::memory_order_relaxed);
    if (head != nullptr) head->prev_link.store(&r->next, std::memory_order_relaxed);
    m_list_head = r;
    m_list_lock.Unlock();
  }

  // Takes the first listed record whose count is 0 out of the list, its
  // count set to 1; null when none is ready. more_left tells whether records
  // stayed behind it (work for another thread, perhaps).
  Record *ExtractReadyRecord(bool &more_left) {
    m_list_lock.Lock();
    Record *r = m_list_head;
    while (r != nullptr && r->dependencies.load(std::memory_order_acquire) != 0) r = r->next;
    if (r != nullptr) {
      r->dependencies.store(1, std::memory_order_relaxed);
      Record *next = r->next;
      Record **link = r->prev_link.load(std::memory_order_relaxed);
      if (next != nullptr) next->prev_link.store(link, std::memory_order_relaxed);
      *link = next;
      r->prev_link.store(nullptr, std::memory_order_release);
      more_left = next != nullptr;
    }
    m_list_lock.Unlock();
    return r;
  }

  bool IsListEmpty() {
    m_list_lock.Lock();
    const bool empty = m_list_head == nullptr;
    m_list_lock.Unlock();
    return empty;
  }

  //---------------------------------------------------------------- running

  // Runs ready calls until none is left. `handler` gets NoteMoreWork() when a
  // taken record left others behind in the list.
  template <typename tWakeup, typename tHandler>
  void RunReadyCalls(tHandler &handler) {
    for (;;) {
      bool more_left = false;
      Record *r = ExtractReadyRecord(more_left);
      if (r == nullptr) break;
      if (more_left) handler.NoteMoreWork();
      const bool ok = r->fn(r->context, r->index, r) != 0;
      ReleaseRecord<tWakeup>(r, ok);
    }
  }

  // One reference to r is done (its own run when ok tells its result, or a
  // child's completion); completes r and the dependents it frees.
  template <typename tWakeup>
  void ReleaseRecord(Record *r, bool ok) {
    if (!ok) r->fault.store(1, std::memory_order_relaxed);
    if (tAtomics::AddValue(r->dependencies, -1) != 0) return;
    for (;;) {
      // The acquire of the count that just reached 0 makes every child's
      // fault visible here; fault_out is written before the waiter wakes.
      const uint32_t fault = r->fault.load(std::memory_order_relaxed);
      if (r->fault_out != nullptr) *r->fault_out = int(fault);
      Record *dependent = r->dependent;
      tWakeup *waiter = static_cast<tWakeup *>(r->waiter);
      // The record goes back before the waiter wakes, so a woken waiter
      // finds every record of what it waited for in the pool again.
      ReturnRecord(r);
      if (waiter != nullptr) waiter->WakeupAllThreads();
      if (dependent == nullptr) return;
      if (fault != 0) dependent->fault.store(1, std::memory_order_relaxed);
      // A dependent still listed becomes ready and a handler's scan finds
      // it; one that already ran waits only for us and completes here.
      const bool ran = dependent->prev_link.load(std::memory_order_acquire) == nullptr;
      if (tAtomics::AddValue(dependent->dependencies, -1) != 0 || !ran) return;
      r = dependent;
    }
  }

 private:
  // Through the allocator directly: a failed allocation must come back as
  // null, which a throwing operator new may not do.
  static Record *NewRecord() {
    void *mem = dAlloc(sizeof(Record));
    return mem != nullptr ? new (mem) Record : nullptr;
  }
  static void DeleteRecord(Record *r) {
    r->~Record();
    dFree(r, sizeof(Record));
  }

  void PushToPool(Record *r) {
    Record *head = m_pool_head.load(std::memory_order_relaxed);
    do {
      r->next = head;
    } while (!tAtomics::CompareExchangePointer(m_pool_head, head, r) &&
             ((head = m_pool_head.load(std::memory_order_relaxed)), true));
  }

  Record *m_list_head = nullptr;  // guarded by m_list_lock
  std::atomic<Record *> m_pool_head{nullptr};
  tMutex m_pool_lock;
  tMutex m_list_lock;
  tLull m_lull;
  uint32_t m_pool_size = 0;  // records ReserveRecords made sure of
};

//------------------------------------------------------------------ handlers

// Runs calls on the thread that waits.
template <typename tWakeup, typename tContainer>
class dxtemplateJobListSelfHandler {
 public:
  typedef tWakeup Wakeup;

  bool Init(tContainer *container) {
    m_container = container;
    return true;
  }
  void Finalize() {}

  void NoteReadyByPost() {}
  void NoteReadyByDependencyChange() {}
  void NoteMoreWork() {}

  void WaitCall(int *status_out, Wakeup *waiter, const dWaitTimeout *timeout) {
    m_container->template RunReadyCalls<Wakeup>(*this);
    const bool woken = waiter->WaitWakeup(timeout);
    if (status_out != nullptr) *status_out = woken ? 1 : 0;
  }

  unsigned ActiveThreadCount() { return 1; }
  void ServeCalls(dServeReadyFn *, void *) {}
  void StopServing() {}
  void ResetForRestart() {}

 private:
  tContainer *m_container = nullptr;
};

// Runs calls on the threads that serve; the waiting thread only sleeps.
template <typename tWakeup, typename tContainer>
class dxtemplateJobListThreadedHandler {
 public:
  typedef tWakeup Wakeup;

  bool Init(tContainer *container) {
    m_container = container;
    return m_processor_wakeup.Init();
  }
  void Finalize() { m_processor_wakeup.Finalize(); }

  // Each newly ready call wakes one idle server, not all of them.
  void NoteReadyByPost() { m_processor_wakeup.WakeupAThread(); }
  void NoteReadyByDependencyChange() { m_processor_wakeup.WakeupAThread(); }
  void NoteMoreWork() { m_processor_wakeup.WakeupAThread(); }

  void WaitCall(int *status_out, Wakeup *waiter, const dWaitTimeout *timeout) {
    const bool woken = waiter->WaitWakeup(timeout);
    if (status_out != nullptr) *status_out = woken ? 1 : 0;
  }

  unsigned ActiveThreadCount() { return m_serving.load(std::memory_order_acquire); }

  void ServeCalls(dServeReadyFn *ready_fn, void *ready_context) {
    dxKTAtomicsProvider::AddValue(m_serving, 1);
    if (ready_fn != nullptr) ready_fn(ready_context);
    for (;;) {
      if (StopRequested() && m_container->IsListEmpty()) break;
      m_container->template RunReadyCalls<Wakeup>(*this);
      if (StopRequested() && m_container->IsListEmpty()) break;
      // A post between the scan and this wait left the event signalled, so
      // the wake-up is not lost.
      m_processor_wakeup.WaitWakeup(nullptr);
    }
    dxKTAtomicsProvider::AddValue(m_serving, -1);
  }

  void StopServing() {
    m_stop_requested.store(1, std::memory_order_release);
    m_processor_wakeup.WakeupAllThreads();
  }
  void ResetForRestart() {
    m_stop_requested.store(0, std::memory_order_release);
    m_processor_wakeup.ResetWakeup();
  }

 private:
  bool StopRequested() const { return m_stop_requested.load(std::memory_order_acquire) != 0; }

  tContainer *m_container = nullptr;
  tWakeup m_processor_wakeup;  // idle servers sleep here
  std::atomic<uint32_t> m_serving{0};
  std::atomic<uint32_t> m_stop_requested{0};
};

//------------------------------------------------------------------ implementation

template <typename tContainer, typename tHandler>
class dxtemplateThreadingImplementation : public dxIThreadingImplementation, public dBase {
 public:
  typedef typename tHandler::Wakeup Wakeup;
  typedef dxThreadingCallRecord Record;

  // Null when memory or a synchronisation object cannot be had.
  static dxtemplateThreadingImplementation *Create() {
    void *mem = dAlloc(sizeof(dxtemplateThreadingImplementation));
    if (mem == nullptr) return nullptr;
    // Released with `delete`, which hands dFree this same size.
    dxtemplateThreadingImplementation *impl = new (mem) dxtemplateThreadingImplementation;
    if (!impl->m_container.Init()) {
      impl->m_state = kNothingBuilt;
      delete impl;
      return nullptr;
    }
    if (!impl->m_handler.Init(&impl->m_container)) {
      impl->m_state = kContainerBuilt;
      delete impl;
      return nullptr;
    }
    impl->m_state = kAllBuilt;
    return impl;
  }

  void Release() override { delete this; }

  dMutexSet AllocMutexSet(uint32_t count) override;
  void FreeMutexSet(dMutexSet set) override;
  void LockMutex(dMutexSet set, uint32_t index) override { MutexAt(set, index).Lock(); }
  void UnlockMutex(dMutexSet set, uint32_t index) override { MutexAt(set, index).Unlock(); }

  dCallWaiter AllocCallWaiter() override {
    Wakeup *w = static_cast<Wakeup *>(dAlloc(sizeof(Wakeup)));
    if (w == nullptr) return nullptr;
    new (w) Wakeup;
    if (!w->Init()) {
      w->~Wakeup();
      dFree(w, sizeof(Wakeup));
      return nullptr;
    }
    return reinterpret_cast<dCallWaiter>(w);
  }
  void ResetCallWaiter(dCallWaiter waiter) override { AsWakeup(waiter)->ResetWakeup(); }
  void FreeCallWaiter(dCallWaiter waiter) override {
    if (waiter == nullptr) return;
    Wakeup *w = AsWakeup(waiter);
    w->Finalize();
    w->~Wakeup();
    dFree(w, sizeof(Wakeup));
  }

  bool ReserveCallRecords(uint32_t count) override { return m_container.ReserveRecords(count); }

  void PostCall(int *fault_out, dCallRecord *record_out, uint32_t dependencies,
                dCallRecord dependent, dCallWaiter waiter, dCallFn *fn, void *context,
                uint32_t index) override {
    Record *r = m_container.TakeRecord();
    r->dependencies.store(dependencies, std::memory_order_relaxed);
    r->dependent = dependent;
    r->waiter = AsWakeup(waiter);
    r->fault_out = fault_out;
    r->fault.store(0, std::memory_order_relaxed);
    r->fn = fn;
    r->context = context;
    r->index = index;
    if (record_out != nullptr) *record_out = r;
    m_container.InsertAtHead(r);
    if (dependencies == 0) m_handler.NoteReadyByPost();
  }

  void AddCallDependencies(dCallRecord record, int32_t change) override {
    if (tContainerAtomics::AddValue(record->dependencies, change) == 0)
      m_handler.NoteReadyByDependencyChange();
  }

  void WaitCall(int *status_out, dCallWaiter waiter, const dWaitTimeout *timeout) override {
    m_handler.WaitCall(status_out, AsWakeup(waiter), timeout);
  }

  unsigned ActiveThreadCount() override { return m_handler.ActiveThreadCount(); }
  void ServeCalls(dServeReadyFn *ready_fn, void *ready_context) override {
    m_handler.ServeCalls(ready_fn, ready_context);
  }
  void StopServing() override { m_handler.StopServing(); }
  void ResetForRestart() override { m_handler.ResetForRestart(); }

 protected:
  ~dxtemplateThreadingImplementation() override {
    if (m_state >= kAllBuilt) m_handler.Finalize();
    if (m_state >= kContainerBuilt) m_container.Finalize();
  }

 private:
  typedef typename tContainer::Atomics tContainerAtomics;
  typedef typename tContainer::Mutex Mutex;
  enum State { kNothingBuilt, kContainerBuilt, kAllBuilt };

  // A mutex set block: the count, then the mutexes.
  struct MutexSetHeader {
    uint32_t count;
  };
  static constexpr size_t kMutexOffset =
      (sizeof(MutexSetHeader) + alignof(Mutex) - 1) / alignof(Mutex) * alignof(Mutex);
  static size_t MutexSetBytes(uint32_t count) { return kMutexOffset + size_t(count) * sizeof(Mutex); }
  static Mutex &MutexAt(dMutexSet set, uint32_t index) {
    return reinterpret_cast<Mutex *>(reinterpret_cast<char *>(set) + kMutexOffset)[index];
  }
  static Wakeup *AsWakeup(dCallWaiter waiter) { return reinterpret_cast<Wakeup *>(waiter); }

  dxtemplateThreadingImplementation() {}

  tContainer m_container;
  tHandler m_handler;
  State m_state = kNothingBuilt;
};

template <typename tContainer, typename tHandler>
dMutexSet dxtemplateThreadingImplementation<tContainer, tHandler>::AllocMutexSet(uint32_t count) {
  const size_t bytes = MutexSetBytes(count);
  if (bytes > UINT32_MAX) return nullptr;
  void *block = dAlloc(uint32_t(bytes));
  if (block == nullptr) return nullptr;
  dMutexSet set = static_cast<dMutexSet>(block);
  static_cast<MutexSetHeader *>(block)->count = count;
  for (uint32_t i = 0; i != count; ++i) {
    Mutex *m = new (&MutexAt(set, i)) Mutex;
    if (!m->Init()) {
      while (i != 0) MutexAt(set, --i).Finalize();
      dFree(block, uint32_t(bytes));
      return nullptr;
    }
  }
  return set;
}

template <typename tContainer, typename tHandler>
void dxtemplateThreadingImplementation<tContainer, tHandler>::FreeMutexSet(dMutexSet set) {
  if (set == nullptr) return;
  const uint32_t count = reinterpret_cast<MutexSetHeader *>(set)->count;
  for (uint32_t i = 0; i != count; ++i) MutexAt(set, i).Finalize();
  dFree(set, uint32_t(MutexSetBytes(count)));
}

//------------------------------------------------------------------ the two instances

typedef dxtemplateJobListContainer<dxFakeLull, dxFakeMutex, dxFakeAtomicsProvider>
    dxSelfThreadedJobListContainer;
typedef dxtemplateJobListSelfHandler<dxSelfWakeup, dxSelfThreadedJobListContainer>
    dxSelfThreadedJobListHandler;
typedef dxtemplateThreadingImplementation<dxSelfThreadedJobListContainer,
                                          dxSelfThreadedJobListHandler>
    dxSelfThreadedThreading;

typedef dxtemplateJobListContainer<dxtemplateThreadedLull<dxEventWakeup, dxKTAtomicsProvider>,
                                   dxCriticalSectionMutex, dxKTAtomicsProvider>
    dxMultiThreadedJobListContainer;
typedef dxtemplateJobListThreadedHandler<dxEventWakeup, dxMultiThreadedJobListContainer>
    dxMultiThreadedJobListHandler;
typedef dxtemplateThreadingImplementation<dxMultiThreadedJobListContainer,
                                          dxMultiThreadedJobListHandler>
    dxMultiThreadedThreading;

#endif  // MINIZEL_SRC_THREADING_IMPL_H
