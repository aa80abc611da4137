// miniZEL internal: the world's threading front end.
//
// The world and the steppers never talk to a threading implementation
// directly: they go through dxThreadingBase, which forwards every operation to
// the function table in force. That is the table given to the world with
// dWorldSetStepThreadingImplementation or, while none is given, the default
// pair the world's provider answers with (the calling thread's self-threaded
// implementation, see threadingDefaultPair).
//
// The calling discipline of a stage that fans out:
//
//   PostCall(.., &follow_up, n + 1, dependent, ..)  // the follow-up waits for n calls + us
//   PostCallGroup(.., n, follow_up, ..)             // the fan-out, indices 0 .. n-1
//   ... do a share of the work here ...
//   AddCallDependencies(follow_up, -1)              // our share is done
//
// A caller that must block posts a last call with a waiter, WaitCall()s on
// it, then ResetCallWaiter()s it for the next use.
#ifndef MINIZEL_SRC_THREADING_BASE_H
#define MINIZEL_SRC_THREADING_BASE_H

#include "core/common.h"

#include <minizel/threading.h>
#include <minizel/threading_impl.h>

// Answers with the threading pair a world uses while it was given none.
class dxIThreadingDefaultImplProvider {
 public:
  // Writes the default implementation handle to out_impl and returns its
  // function table.
  virtual const dThreadingFunctionTable *RetrieveDefaultImpl(
      dThreadingImplementationID &out_impl) = 0;

 protected:
  virtual ~dxIThreadingDefaultImplProvider() {}
};

class dxThreadingBase {
 protected:
  // The provider is normally the derived world itself (`this`); it is only
  // stored here, not called, so passing a half-built object is fine.
  explicit dxThreadingBase(dxIThreadingDefaultImplProvider *default_provider = nullptr)
      : m_default_impl_provider(default_provider) {}
  ~dxThreadingBase() {}

 public:
  // Store a table and handle as they are (null table: back to the default).
  // Freeing sync objects made through the previous pair is the caller's job.
  void AssignThreadingImpl(const dThreadingFunctionTable *functions,
                           dThreadingImplementationID impl) {
    m_functions = functions;
    m_impl = impl;
  }

  // The assigned pair as it is (null table: none assigned).
  const dThreadingFunctionTable *AssignedThreadingImpl(dThreadingImplementationID &out_impl) const {
    out_impl = m_impl;
    return m_functions;
  }

  // The pair in force: the assigned one, or else the provider's default.
  const dThreadingFunctionTable *FunctionsAndImpl(dThreadingImplementationID &out_impl) const {
    if (m_functions != nullptr) {
      out_impl = m_impl;
      return m_functions;
    }
    return m_default_impl_provider->RetrieveDefaultImpl(out_impl);
  }

  //-------------------------------- direct forwarders, one per table entry

  // Null when it cannot be allocated. names may be null.
  dMutexSet AllocMutexSet(uint32_t count, const char *const *names = nullptr) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    return f->mutex_group_alloc(impl, count, names);
  }
  void FreeMutexSet(dMutexSet set) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->mutex_group_free(impl, set);
  }
  void LockMutex(dMutexSet set, uint32_t index) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->mutex_lock(impl, set, index);
  }
  void UnlockMutex(dMutexSet set, uint32_t index) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->mutex_unlock(impl, set, index);
  }

  // Null when it cannot be allocated.
  dCallWaiter AllocCallWaiter() const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    return f->call_waiter_alloc(impl);
  }
  void ResetCallWaiter(dCallWaiter waiter) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->call_waiter_reset(impl, waiter);
  }
  void FreeCallWaiter(dCallWaiter waiter) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->call_waiter_free(impl, waiter);
  }

  // Nullable: fault_out, record_out, dependent, waiter, name.
  void PostCall(int *fault_out, dCallRecord *record_out, uint32_t dependencies,
                dCallRecord dependent, dCallWaiter waiter, dCallFn *fn, void *context,
                uint32_t index, const char *name) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->call_post(impl, fault_out, record_out, dependencies, dependent, waiter, fn, context,
                 index, name);
  }
  void AddCallDependencies(dCallRecord record, int32_t change) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->call_dependencies_add(impl, record, change);
  }
  // Nullable: status_out (1 signalled, 0 timed out), timeout (null: no limit), name.
  void WaitCall(int *status_out, dCallWaiter waiter, const dWaitTimeout *timeout,
                const char *name) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->call_wait(impl, status_out, waiter, timeout, name);
  }
  // True when `count` records can be in flight without allocating.
  bool ReserveCallRecords(uint32_t count) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    return f->call_records_reserve(impl, count) != 0;
  }
  // The implementation's thread count (a multi-threaded one that nobody
  // serves reports 0).
  unsigned RetrieveThreadingThreadCount() const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    return f->thread_count_get(impl);
  }

  //-------------------------------- composite posts

  // `count` calls with no dependencies, no waiter, no record output, indices
  // 0 .. count-1, each releasing `dependent` (nullable) when it completes.
  void PostCallGroup(int *fault_out, uint32_t count, dCallRecord dependent, dCallFn *fn,
                     void *context, const char *name) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    for (uint32_t i = 0; i != count; ++i)
      f->call_post(impl, fault_out, nullptr, 0, dependent, nullptr, fn, context, i, name);
  }
  // The same, every call getting the same `index`.
  void PostCallGroupFixedIndex(int *fault_out, uint32_t count, dCallRecord dependent,
                               dCallFn *fn, void *context, uint32_t index,
                               const char *name) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    for (uint32_t i = 0; i != count; ++i)
      f->call_post(impl, fault_out, nullptr, 0, dependent, nullptr, fn, context, index, name);
  }
  // For a dependent that did not count this child when it was posted (often
  // the running call itself): add 1 to its count, then post. dependent must
  // not be null.
  void PostCallWithExtraDependency(int *fault_out, dCallRecord *record_out,
                                   uint32_t dependencies, dCallRecord dependent,
                                   dCallWaiter waiter, dCallFn *fn, void *context,
                                   uint32_t index, const char *name) const {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *f = FunctionsAndImpl(impl);
    f->call_dependencies_add(impl, dependent, 1);
    f->call_post(impl, fault_out, record_out, dependencies, dependent, waiter, fn, context,
                 index, name);
  }

  // Threads a step may use: the implementation's count, written to
  // impl_count_out if given, capped by `limit` (the world's step-island
  // thread limit; 0 means no cap).
  unsigned StepThreadCount(unsigned limit, unsigned *impl_count_out = nullptr) const {
    unsigned count = RetrieveThreadingThreadCount();
    if (impl_count_out != nullptr) *impl_count_out = count;
    return (limit != 0 && limit < count) ? limit : count;
  }

 private:
  dxIThreadingDefaultImplProvider *m_default_impl_provider;
  const dThreadingFunctionTable *m_functions = nullptr;
  dThreadingImplementationID m_impl = nullptr;
};

namespace zel {

// The calling thread's default pair: writes its self-threaded implementation
// to out_impl and returns the table. Made on a thread's first request while
// the library is open; while the library is closed, or when the pair cannot
// be allocated, both are null.
const dThreadingFunctionTable *threadingDefaultPair(dThreadingImplementationID *out_impl);
// Frees the calling thread's default pair now (a later request makes a new one).
void threadingFreeThreadDefault();
// How many threads hold a default pair.
unsigned threadingDefaultPairCount();
// Frees sync objects made through any default pair without one at hand.
void threadingDefaultFreeSyncObjects(dMutexSet set, dCallWaiter waiter);

}  // namespace zel

#endif  // MINIZEL_SRC_THREADING_BASE_H
