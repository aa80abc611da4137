/* miniZEL: the call-and-dependency interface of stepping threads.
 *
 * A world step expresses its parallel work as calls: small jobs posted with a
 * count of outstanding dependencies. A call runs once its count is 0; when it
 * (and every child that was added to it) has completed, it releases its
 * dependent call by one. A threading implementation runs the calls; the world
 * reaches it through a table of entry points, so a program may supply its own
 * implementation as long as it keeps the contract described here. */
#ifndef MINIZEL_THREADING_H
#define MINIZEL_THREADING_H

#include <stddef.h>
#include <stdint.h>
#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Handles ----------------------------------------------------*/

/* A group of mutexes allocated together and addressed by index from 0. */
typedef struct dxThreadingMutexSet *dMutexSet;
/* An object that a completing call signals and a waiter blocks on. */
typedef struct dxThreadingCallWaiter *dCallWaiter;
/* The record of one posted call. Later posts name it as their dependent; it
 * is valid from its post until the call has completed. */
typedef struct dxThreadingCallRecord *dCallRecord;

/* A call: returns 0 on failure, anything else on success. `self` is the call's
 * own record, so that the call can post children it must wait for (add 1 to
 * its own count per child, then name `self` as the child's dependent). */
typedef int dCallFn(void *context, uint32_t index, dCallRecord self);

/* Optional callback of a serving thread, run once it is ready to serve. */
typedef void dServeReadyFn(void *context);

/* A wait limit: whole seconds, then nanoseconds (below 1e9). */
typedef struct dWaitTimeout {
  int64_t wait_sec;
  uint32_t wait_nsec;
} dWaitTimeout;

/*---------------------------------- Function table ---------------------------------------------*/

/* Every entry takes the implementation handle first. Names (mutex names, call
 * names, wait names) are for diagnostics only; they may be null. */
typedef dMutexSet dMutexSetAllocFn(dThreadingImplementationID impl, uint32_t mutex_count,
                                   const char *const *mutex_names);
typedef void dMutexSetFreeFn(dThreadingImplementationID impl, dMutexSet set);
typedef void dMutexSetLockFn(dThreadingImplementationID impl, dMutexSet set, uint32_t index);
typedef void dMutexSetUnlockFn(dThreadingImplementationID impl, dMutexSet set, uint32_t index);
typedef dCallWaiter dCallWaiterAllocFn(dThreadingImplementationID impl);
typedef void dCallWaiterResetFn(dThreadingImplementationID impl, dCallWaiter waiter);
typedef void dCallWaiterFreeFn(dThreadingImplementationID impl, dCallWaiter waiter);
/* Post a call. Nullable: fault_out (receives 0 or 1 when the call completes),
 * record_out (receives the new record), dependent, waiter (signalled when the
 * call completes), name. Nothing runs during a post. */
typedef void dCallPostFn(dThreadingImplementationID impl, int *fault_out, dCallRecord *record_out,
                         uint32_t dependencies, dCallRecord dependent, dCallWaiter waiter,
                         dCallFn *fn, void *context, uint32_t index, const char *name);
/* Add a signed change to a posted call's outstanding dependency count. */
typedef void dCallDependenciesAddFn(dThreadingImplementationID impl, dCallRecord record,
                                    int32_t change);
/* Block until the waiter is signalled. Nullable: status_out (1 when signalled,
 * 0 on time-out), timeout (null: no limit), name. */
typedef void dCallWaitFn(dThreadingImplementationID impl, int *status_out, dCallWaiter waiter,
                         const dWaitTimeout *timeout, const char *name);
typedef unsigned dThreadCountGetFn(dThreadingImplementationID impl);
/* Make sure `count` call records can be in flight without allocating;
 * nonzero on success, 0 when memory ran out. */
typedef int dCallRecordsReserveFn(dThreadingImplementationID impl, uint32_t count);

typedef struct dThreadingFunctionTable {
  size_t table_size; /* sizeof(dThreadingFunctionTable) */
  dMutexSetAllocFn *mutex_group_alloc;
  dMutexSetFreeFn *mutex_group_free;
  dMutexSetLockFn *mutex_lock;
  dMutexSetUnlockFn *mutex_unlock;
  dCallWaiterAllocFn *call_waiter_alloc;
  dCallWaiterResetFn *call_waiter_reset;
  dCallWaiterFreeFn *call_waiter_free;
  dCallPostFn *call_post;
  dCallDependenciesAddFn *call_dependencies_add;
  dCallWaitFn *call_wait;
  dThreadCountGetFn *thread_count_get;
  dCallRecordsReserveFn *call_records_reserve;
} dThreadingFunctionTable;

ZEL_EXTERN_C_END

#endif /* MINIZEL_THREADING_H */
