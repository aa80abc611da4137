// miniZEL internal: threading implementations.
//
// An implementation is a job list container (the call list, the pool of free
// call records, two locks and a "lull" for posters that ran out of records)
// plus a handler that runs the calls:
//
//   arrivals (multi-threaded: lock-free push, moved to the list's front by
//   arrivals -> [E:0] -> null                the next scan)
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
//                  ServeCalls, waiters sleep on an event. Hand-offs are kept
//                  cheap: posting takes no list lock, idle servers and
//                  waiters spin briefly before they block, and nobody is
//                  signalled while a spinning server can take the call.
#ifndef MINIZEL_SRC_THREADING_IMPL_H
#define MINIZEL_SRC_THREADING_IMPL_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/common.h"
#include "threading/threading_atomics_provs.h"
#include "threading/threading_fake_sync.h"
#include "threading/threading_platform.h"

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
  // How long a wait without limit busy-waits before it blocks: a stage of a
  // step usually completes within that, and being woken from a block costs
  // several microseconds more than noticing the signal while spinning.
  static constexpr uint32_t kSpinNanoseconds = 30000;

  bool Init();
  void Finalize();
  void ResetWakeup();
  void WakeupAThread();
  void WakeupAllThreads();
  // Null timeout: no limit (spins briefly first). True when woken, false on
  // time-out.
  bool WaitWakeup(const dWaitTimeout *timeout);
  // Blocks without limit and without spinning first, for a caller that has
  // just spun on a better hint of its own.
  void Sleep();

 private:
  void PassOnIfPermanent();

  std::atomic<bool> m_permanent{false};
  zel::dxThreadingEvent m_event;
};

// Where idle servers sleep. Unlike the event, whose second signal is lost
// while the first is pending, every note made while servers sleep lets one
// more of them go: a fan-out of k calls wakes k servers at once, instead of
// the first woken server waking the second, and so on, a wake-up latency
// apart. Pending wake-ups are capped by the number of servers, so that a
// server that has not gone to sleep yet still finds its wake-up, and a burst
// leaves no more than there are servers to take them.
struct dxServerWakeup {
  bool Init() { return true; }
  void Finalize() {}
  void ResetWakeup() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_permanent = false;
    m_tokens = 0;
  }
  void WakeupAThread(uint32_t servers) {
    const uint32_t cap = servers > 0 ? servers : 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_tokens >= cap) return;
    ++m_tokens;
    // A sleeper woken for a wake-up that a server arriving first took goes
    // back to sleep; the newcomer scans for the work instead.
    if (m_sleepers > 0) m_cv.notify_one();
  }
  void WakeupAllThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_permanent = true;
    m_cv.notify_all();
  }
  void Sleep() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_sleepers;
    m_cv.wait(lock, [this] { return m_permanent || m_tokens > 0; });
    --m_sleepers;
    if (!m_permanent) --m_tokens;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_permanent = false;
  uint32_t m_tokens = 0;    // wake-ups given and not yet taken
  uint32_t m_sleepers = 0;  // servers blocked in Sleep
};

// Posters that found no free record and could not allocate one sleep here
// until some record goes back to the pool.
template <typename tWakeup, typename tAtomics>
struct dxtemplateThreadedLull {
  bool Init() { return m_alarm.Init(); }
  void Finalize() { m_alarm.Finalize(); }
  void RegisterToLull() { tAtomics::AddValue(m_registrants, 1); }
  void WaitForLullAlarm() { m_alarm.Sleep(); }
  void UnregisterFromLull() { tAtomics::AddValue(m_registrants, -1); }
  // Callers have just pushed a record (or popped one after a wait) with a
  // sequentially consistent operation; this load pairs with the poster's
  // registration followed by its last look at the pool.
  void SignalLullAlarmIfAnyRegistered() {
    if (m_registrants.load(std::memory_order_seq_cst) != 0) m_alarm.WakeupAThread();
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
    // Read without the lock: worlds sharing the implementation reserve from
    // their own threads.
    if (count <= m_pool_size.load(std::memory_order_acquire)) return true;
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
    if (ok) m_pool_size.store(count, std::memory_order_release);
    m_pool_lock.Unlock();
    return ok;
  }

  // A free record, allocating when the pool is empty; sleeps on the lull
  // while both fail.
  //
  // A poster registers with the lull only on its way to sleep, so the common
  // path does not write the lull's count, which every returned record reads.
  // Registering comes before the last look at the pool, and returning pushes
  // before it reads the count: a record returned in between is either seen
  // by that look or finds the poster registered and wakes it.
  Record *TakeRecord() {
    Record *taken = nullptr;
    bool waited = false;
    for (;;) {
      if (m_pool_head.load(std::memory_order_acquire) == nullptr) {
        taken = NewRecord();
        if (taken != nullptr) break;
        m_lull.RegisterToLull();
        if (m_pool_head.load(std::memory_order_seq_cst) == nullptr) {
          m_lull.WaitForLullAlarm();
          waited = true;
        }
        m_lull.UnregisterFromLull();
        continue;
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
    // A returned record woke only one sleeper; let the next one retry too.
    if (waited) m_lull.SignalLullAlarmIfAnyRegistered();
    return taken;
  }

  void ReturnRecord(Record *r) {
    PushToPool(r);
    m_lull.SignalLullAlarmIfAnyRegistered();
  }

  //---------------------------------------------------------------- call list

  // With real locks a post does not take the list lock: it pushes the record
  // onto a lock-free stack of new arrivals, which the next ready scan moves
  // to the front of the list under the lock. The stack is newest first and
  // everything on it is newer than the list, so the list order (and the scan
  // order: newest ready call first) is the one that inserting at the head
  // would give; posters only stop queueing behind servers for the lock. An
  // arrival's prev_link is already non-null (the address of the arrivals
  // stack), so a completing child sees its dependent as "not run yet".
  void InsertAtHead(Record *r) {
    if (kStagedInsert) {
      r->prev_link.store(&m_arrivals_marker, std::memory_order_relaxed);
      Record *head = m_arrivals.load(std::memory_order_relaxed);
      do {
        r->next = head;
      } while (!m_arrivals.compare_exchange_weak(head, r, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed));
      return;
    }
    m_list_lock.Lock();
    LinkAtHead(r, r);
    m_list_lock.Unlock();
  }

  // Takes the first listed record whose count is 0 out of the list, its
  // count set to 1; null when none is ready. With look_ahead, more_left tells
  // whether the next few records behind it hold a ready one (work for
  // another thread). Waking a server for a list of waiting records would
  // only make it fight for the lock to find nothing, which is what a long
  // chain of dependent calls would do on every call. Looking no further is
  // safe: the hint only adds servers, and every ready call already has one
  // coming (its post or dependency change signalled, or the server whose
  // completion made it ready scans again).
  Record *ExtractReadyRecord(bool look_ahead, bool &more_left) {
    m_list_lock.Lock();
    TakeInArrivals();
    Record *r = m_list_head;
    while (r != nullptr && r->dependencies.load(std::memory_order_acquire) != 0) r = r->next;
    if (r != nullptr) {
      r->dependencies.store(1, std::memory_order_relaxed);
      Record *next = r->next;
      Record **link = r->prev_link.load(std::memory_order_relaxed);
      if (next != nullptr) next->prev_link.store(link, std::memory_order_relaxed);
      *link = next;
      r->prev_link.store(nullptr, std::memory_order_release);
      if (look_ahead) {
        unsigned looked = 0;
        for (Record *n = next; n != nullptr && !more_left && looked != kLookAhead; n = n->next) {
          more_left = n->dependencies.load(std::memory_order_acquire) == 0;
          ++looked;
        }
      }
    }
    m_list_lock.Unlock();
    return r;
  }

  bool IsListEmpty() {
    m_list_lock.Lock();
    const bool empty =
        m_list_head == nullptr && m_arrivals.load(std::memory_order_acquire) == nullptr;
    m_list_lock.Unlock();
    return empty;
  }

  //---------------------------------------------------------------- running

  // Runs ready calls until none is left. `handler` gets NoteMoreWork() when a
  // taken record left other ready ones behind in the list (only asked for
  // when the handler cares: tHandler::kNotesMoreWork).
  template <typename tWakeup, typename tHandler>
  void RunReadyCalls(tHandler &handler) {
    for (;;) {
      bool more_left = false;
      Record *r = ExtractReadyRecord(tHandler::kNotesMoreWork, more_left);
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

  // Links the chain first..last (already joined by `next`) in front of the
  // list. Under the list lock.
  void LinkAtHead(Record *first, Record *last) {
    Record *head = m_list_head;
    last->next = head;
    if (head != nullptr) head->prev_link.store(&last->next, std::memory_order_relaxed);
    first->prev_link.store(&m_list_head, std::memory_order_relaxed);
    m_list_head = first;
  }

  // Moves the arrivals stack to the front of the list. Under the list lock.
  void TakeInArrivals() {
    if (!kStagedInsert || m_arrivals.load(std::memory_order_relaxed) == nullptr) return;
    Record *first = m_arrivals.exchange(nullptr, std::memory_order_acquire);
    Record *last = first;
    for (Record *n = first->next; n != nullptr; last = n, n = n->next)
      n->prev_link.store(&last->next, std::memory_order_relaxed);
    LinkAtHead(first, last);
  }

  void PushToPool(Record *r) {
    Record *head = m_pool_head.load(std::memory_order_relaxed);
    do {
      r->next = head;
    } while (!tAtomics::CompareExchangePointer(m_pool_head, head, r) &&
             ((head = m_pool_head.load(std::memory_order_relaxed)), true));
  }

  // Records after a taken one that ExtractReadyRecord looks at for more work.
  static constexpr unsigned kLookAhead = 8;

  static constexpr size_t kCacheLine = 64;
  // One thread runs the self-threaded kind, so it inserts directly.
  static constexpr bool kStagedInsert = !std::is_same<tMutex, dxFakeMutex>::value;

  // What a scan touches (the lock word ends the mutex) comes first and
  // together; what posters and completing calls touch on the pool follows
  // on other cache lines, so the two traffics do not steal each other's
  // lines.
  tMutex m_list_lock;
  Record *m_list_head = nullptr;  // guarded by m_list_lock
  // Posted records not yet in the list (threaded kind only), newest first.
  std::atomic<Record *> m_arrivals{nullptr};
  char m_pad_list[kCacheLine];
  tMutex m_pool_lock;
  std::atomic<Record *> m_pool_head{nullptr};
  std::atomic<uint32_t> m_pool_size{0};  // records ReserveRecords made sure of
  char m_pad_pool[kCacheLine];
  tLull m_lull;
  // Its address is the prev_link of records on the arrivals stack.
  Record *m_arrivals_marker = nullptr;
};

//------------------------------------------------------------------ handlers

// Runs calls on the thread that waits.
template <typename tWakeup, typename tContainer>
class dxtemplateJobListSelfHandler {
 public:
  typedef tWakeup Wakeup;
  static constexpr bool kNotesMoreWork = false;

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
//
// Idle servers first spin for a while and only then sleep on the event.
// Whoever makes a call ready bumps the work counter ("notes" it) and signals
// the event only when no server is spinning; otherwise a spinner takes the
// note and the hand-off costs no system call on either side.
//
// Each note buys one scan: a spinner scans only after claiming a note by
// moving the claim counter up by one, so a burst of k notes sends k spinners
// to the list, not every spinner k times (which made the cost of a stage
// grow with the square of the thread count). A scan that finds nothing more
// to run also settles every note made before it started, since it saw their
// calls and found them taken.
//
// Nothing is lost when a server stops spinning: it uncounts itself and then
// looks at the counters once more, while a notifier bumps the work counter
// and then reads the spinner count. In the single total order of these
// sequentially consistent operations one of the two sees the other, so a
// note either keeps a server awake or signals the event, whose signal a
// server that goes to sleep afterwards still finds.
template <typename tWakeup, typename tContainer>
class dxtemplateJobListThreadedHandler {
 public:
  typedef tWakeup Wakeup;
  static constexpr bool kNotesMoreWork = true;

  // How long an idle server spins before it sleeps. Stages of a step follow
  // each other within microseconds; an idle pool pays this once per burst of
  // work and then sleeps.
  static constexpr uint32_t kSpinNanoseconds = 30000;

  bool Init(tContainer *container) {
    m_container = container;
    return m_processor_wakeup.Init();
  }
  void Finalize() { m_processor_wakeup.Finalize(); }

  // Each newly ready call wakes at most one idle server, and none while a
  // server is spinning already.
  void NoteReadyByPost() { NoteWork(); }
  void NoteReadyByDependencyChange() { NoteWork(); }
  void NoteMoreWork() { NoteWork(); }

  void WaitCall(int *status_out, Wakeup *waiter, const dWaitTimeout *timeout) {
    const bool woken = waiter->WaitWakeup(timeout);
    if (status_out != nullptr) *status_out = woken ? 1 : 0;
  }

  unsigned ActiveThreadCount() { return m_serving.load(std::memory_order_acquire); }

  void ServeCalls(dServeReadyFn *ready_fn, void *ready_context) {
    dxKTAtomicsProvider::AddValue(m_serving, 1);
    if (ready_fn != nullptr) ready_fn(ready_context);
    for (;;) {
      // Read before the scan: every call noted up to here is visible to it.
      const uint64_t noted = m_work_counter.load(std::memory_order_acquire);
      if (StopRequested() && m_container->IsListEmpty()) break;
      m_container->template RunReadyCalls<Wakeup>(*this);
      SettleClaimsUpTo(noted);
      if (StopRequested()) {
        if (m_container->IsListEmpty()) break;
      } else if (SpinForWork()) {
        continue;
      }
      // A signal given since the scan left the event signalled, so the
      // wake-up is not lost.
      m_processor_wakeup.Sleep();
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

  void NoteWork() {
    m_work_counter.fetch_add(1, std::memory_order_seq_cst);
    if (m_spinning.load(std::memory_order_seq_cst) == 0)
      m_processor_wakeup.WakeupAThread(m_serving.load(std::memory_order_relaxed));
  }

  // Claims one unclaimed note; false when there is none. (64-bit counters
  // cannot wrap in the life of a process.)
  bool TryClaim() {
    uint64_t claimed = m_claim_counter.load(std::memory_order_relaxed);
    while (m_work_counter.load(std::memory_order_seq_cst) > claimed) {
      if (m_claim_counter.compare_exchange_weak(claimed, claimed + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
        return true;
    }
    return false;
  }

  void SettleClaimsUpTo(uint64_t noted) {
    uint64_t claimed = m_claim_counter.load(std::memory_order_relaxed);
    while (claimed < noted &&
           !m_claim_counter.compare_exchange_weak(claimed, noted, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed)) {
    }
  }

  // True when a note was claimed (or a stop requested) within the spin.
  bool SpinForWork() {
    m_spinning.fetch_add(1, std::memory_order_seq_cst);
    bool claimed =
        zel::dxThreadingSpin(kSpinNanoseconds, [this] { return StopRequested() || TryClaim(); });
    m_spinning.fetch_sub(1, std::memory_order_seq_cst);
    if (!claimed) claimed = TryClaim();
    return claimed;
  }

  tContainer *m_container = nullptr;
  std::atomic<uint32_t> m_serving{0};
  std::atomic<uint32_t> m_stop_requested{0};
  // The spin loop reads these three (and the stop flag) all the time; they
  // share a line away from the container's and the event's.
  char m_pad_before[64];
  std::atomic<uint32_t> m_spinning{0};       // servers spinning for work
  std::atomic<uint64_t> m_work_counter{0};   // notes: calls made ready
  std::atomic<uint64_t> m_claim_counter{0};  // notes already taken care of
  char m_pad_after[64];
  dxServerWakeup m_processor_wakeup;  // idle servers sleep here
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
  void FreeCallWaiter(dCallWaiter waiter) override { DestroyCallWaiter(waiter); }

  // The two frees need no instance: the objects hold no pointer to the
  // implementation that made them.
  static void DestroyMutexSet(dMutexSet set);
  static void DestroyCallWaiter(dCallWaiter waiter) {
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
  DestroyMutexSet(set);
}

template <typename tContainer, typename tHandler>
void dxtemplateThreadingImplementation<tContainer, tHandler>::DestroyMutexSet(dMutexSet set) {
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
