/* miniZEL: the built-in threading implementations.
 *
 * The self-threaded implementation runs every call on the thread that waits
 * for a result. The multi-threaded implementation keeps a shared call list that
 * any number of outside threads serve (for example a thread pool). Both are
 * used through the table of dThreadingImplementationGetFunctions. */
#ifndef MINIZEL_THREADING_IMPL_H
#define MINIZEL_THREADING_IMPL_H

#include <minizel/common.h>
#include <minizel/threading.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Implementations --------------------------------------------*/

/* New self-threaded implementation, owned by the caller (free it with
 * dThreadingFreeImplementation); null when memory runs out. */
ZEL_API dThreadingImplementationID dThreadingAllocateSelfThreadedImplementation(void);

/* New multi-threaded implementation, owned by the caller; null when memory or
 * its synchronisation objects cannot be had. It runs calls only while threads
 * serve it (dExternalThreadingServeMultiThreadedImplementation). */
ZEL_API dThreadingImplementationID dThreadingAllocateMultiThreadedImplementation(void);

/* The function table shared by both built-in implementations; static, never
 * freed. The argument is not used and may be null. */
ZEL_API const dThreadingFunctionTable *dThreadingImplementationGetFunctions(
    dThreadingImplementationID impl);

/* Ask the serving threads to leave: each one leaves once the call list is
 * empty. Does nothing on a self-threaded implementation. */
ZEL_API void dThreadingImplementationShutdownProcessing(dThreadingImplementationID impl);

/* After a shutdown and once every server has left: make the implementation
 * servable again. Does nothing on a self-threaded implementation. */
ZEL_API void dThreadingImplementationCleanupForRestart(dThreadingImplementationID impl);

/* Destroy an implementation and its pooled call records; null is ignored.
 * No thread may serve it and no call may be outstanding. */
ZEL_API void dThreadingFreeImplementation(dThreadingImplementationID impl);

/* Serve a multi-threaded implementation on the calling thread until it is shut
 * down: runs ready_fn(ready_context) once first (ready_fn may be null), then
 * runs calls, sleeping while none is ready. On a self-threaded implementation
 * it returns at once without calling ready_fn. */
ZEL_API void dExternalThreadingServeMultiThreadedImplementation(dThreadingImplementationID impl,
                                                                 dServeReadyFn *ready_fn,
                                                                 void *ready_context);

ZEL_EXTERN_C_END

#endif /* MINIZEL_THREADING_IMPL_H */
