/* miniZEL: replaceable memory hooks. Every library object is allocated with
 * dAlloc and released with dFree together with its size. */
#ifndef MINIZEL_MEMORY_H
#define MINIZEL_MEMORY_H

#include <stdint.h>
#include <minizel/config.h>

ZEL_EXTERN_C_BEGIN

typedef void *dAllocFn(uint32_t size);
typedef void *dReallocFn(void *ptr, uint32_t oldsize, uint32_t newsize);
typedef void dFreeFn(void *ptr, uint32_t size);

/* Install a hook; null restores malloc / realloc / free. Hooks may be set at
 * any time, also before the library is initialised. */
ZEL_API void dSetAllocHandler(dAllocFn *fn);
ZEL_API void dSetReallocHandler(dReallocFn *fn);
ZEL_API void dSetFreeHandler(dFreeFn *fn);

/* Current hooks; null when the runtime function is in force. */
ZEL_API dAllocFn *dGetAllocHandler(void);
ZEL_API dReallocFn *dGetReallocHandler(void);
ZEL_API dFreeFn *dGetFreeHandler(void);

/* Allocate size bytes; null on failure. */
ZEL_API void *dAlloc(uint32_t size);
/* Resize a block from oldsize to newsize bytes; null on failure. */
ZEL_API void *dRealloc(void *ptr, uint32_t oldsize, uint32_t newsize);
/* Release a block of size bytes; a null ptr does nothing. */
ZEL_API void dFree(void *ptr, uint32_t size);

ZEL_EXTERN_C_END

#endif /* MINIZEL_MEMORY_H */
