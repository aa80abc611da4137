// miniZEL internal: what every library unit needs.
//
// Public types, the memory hooks, the assertion macros that report through
// the internal-error hook, and dBase, the allocation base of every object the
// library creates.
#ifndef MINIZEL_SRC_COMMON_H
#define MINIZEL_SRC_COMMON_H

#include <minizel/minizel.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

// Internal-error assertion with an explicit source name and line, used where
// the reported location is part of the library's documented behaviour.
#define dIASSERT_AT(expr, src, line)                                              \
  do {                                                                            \
    if (!(expr))                                                                  \
      dDebug(1, "assertion \"%s\" failed in %s:%u", #expr, (src), (unsigned)(line)); \
  } while (0)

// Internal consistency check; the library ships without debug checks, so these
// compile to nothing unless MINIZEL_DEBUG is defined.
#ifdef MINIZEL_DEBUG
#define dIASSERT(expr) dIASSERT_AT(expr, __FILE__, __LINE__)
#else
#define dIASSERT(expr) ((void)0)
#endif

#define dZEL_UNUSED(x) ((void)(x))

// Base of every heap object the library creates: allocation goes through the
// memory hooks, and release passes the object's size so that a replacement
// allocator sees it (the sized delete gets the size of the dynamic type when
// the destructor is virtual).
struct dBase {
  static void *operator new(size_t size) {
    return dAlloc(static_cast<uint32_t>(size));
  }
  static void *operator new(size_t, void *p) { return p; }
  static void operator delete(void *ptr, size_t size) {
    dFree(ptr, static_cast<uint32_t>(size));
  }
  static void operator delete(void *, void *) {}
  static void *operator new[](size_t size) = delete;
  static void operator delete[](void *, size_t) = delete;
};

// Typed array allocation through the hooks, for plain data.
template <typename T>
inline T *dAllocArray(size_t count) {
  return static_cast<T *>(dAlloc(static_cast<uint32_t>(count * sizeof(T))));
}
template <typename T>
inline void dFreeArray(T *ptr, size_t count) {
  dFree(ptr, static_cast<uint32_t>(count * sizeof(T)));
}

// Round a size up to a multiple of 16 / align a pointer up to a power of two.
inline constexpr size_t dAlign16(size_t n) { return (n + 15) & ~size_t(15); }
template <typename T>
inline T *dAlignPtr(void *p, size_t alignment) {
  uintptr_t u = reinterpret_cast<uintptr_t>(p);
  u = (u + alignment - 1) & ~uintptr_t(alignment - 1);
  return reinterpret_cast<T *>(u);
}

#endif  // MINIZEL_SRC_COMMON_H
