// miniZEL: the replaceable memory hooks.
#include "core/common.h"

#include <cstdlib>

namespace {
// Routes allocation, resizing and freeing through three process-wide hooks, where a null hook
// selects malloc, realloc or free. Install hooks before the first allocation, because a block must
// be released by the counterpart of whatever allocated it.
dAllocFn *g_allocHook = nullptr;
dReallocFn *g_reallocHook = nullptr;
dFreeFn *g_freeHook = nullptr;
}  // namespace

extern "C" {

ZEL_API void dSetAllocHandler(dAllocFn *fn) { g_allocHook = fn; }
ZEL_API void dSetReallocHandler(dReallocFn *fn) { g_reallocHook = fn; }
ZEL_API void dSetFreeHandler(dFreeFn *fn) { g_freeHook = fn; }
ZEL_API dAllocFn *dGetAllocHandler(void) { return g_allocHook; }
ZEL_API dReallocFn *dGetReallocHandler(void) { return g_reallocHook; }
ZEL_API dFreeFn *dGetFreeHandler(void) { return g_freeHook; }

ZEL_API void *dAlloc(uint32_t size) {
  if (g_allocHook != nullptr) return g_allocHook(size);
  return std::malloc(size);
}

// oldsize reaches only the hook, since std::realloc keeps track of block sizes itself.
ZEL_API void *dRealloc(void *ptr, uint32_t oldsize, uint32_t newsize) {
  if (g_reallocHook != nullptr) return g_reallocHook(ptr, oldsize, newsize);
  return std::realloc(ptr, newsize);
}

ZEL_API void dFree(void *ptr, uint32_t size) {
  // Tested before the hook, so a custom free function never receives null.
  if (ptr == nullptr) return;
  if (g_freeHook != nullptr) {
    g_freeHook(ptr, size);
    return;
  }
  std::free(ptr);
}

}  // extern "C"
