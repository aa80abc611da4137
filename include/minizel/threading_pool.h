/* miniZEL: a thread pool that serves multi-threaded threading implementations.
 *
 * The pool's functions are meant for one controlling thread. */
#ifndef MINIZEL_THREADING_POOL_H
#define MINIZEL_THREADING_POOL_H

#include <stddef.h>
#include <stdint.h>
#include <minizel/common.h>
#include <minizel/threading.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Thread pool ------------------------------------------------*/

/* Start thread_count threads, each with a stack of stack_size bytes (0: the
 * platform default) and per-thread library data of the kinds in data_flags
 * (see dAllocateZELDataForThread). Returns the pool, owned by the caller, or
 * null when memory, a thread or its stack could not be had (errno tells why
 * when a thread failed to start); nothing is left behind on failure. */
ZEL_API dThreadingThreadPoolID dThreadingAllocateThreadPool(unsigned thread_count,
                                                            size_t stack_size,
                                                            unsigned data_flags);

/* Make every thread of the pool serve impl (a multi-threaded implementation);
 * returns once all of them are serving. */
ZEL_API void dThreadingThreadPoolServeMultiThreadedImplementation(dThreadingThreadPoolID pool,
                                                                  dThreadingImplementationID impl);

/* Returns once every thread has left serving: call it after
 * dThreadingImplementationShutdownProcessing on the implementation served. */
ZEL_API void dThreadingThreadPoolWaitIdleState(dThreadingThreadPoolID pool);

/* End every thread and free the pool; null is ignored. The threads must not
 * be serving (shut the implementation down first). */
ZEL_API void dThreadingFreeThreadPool(dThreadingThreadPoolID pool);

ZEL_EXTERN_C_END

#endif /* MINIZEL_THREADING_POOL_H */
