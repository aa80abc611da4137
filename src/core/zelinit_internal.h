// miniZEL internal: library state that tests and other units may inspect.
#ifndef MINIZEL_SRC_ZELINIT_INTERNAL_H
#define MINIZEL_SRC_ZELINIT_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace zel {

// Hooks handed to the in-house utility code: allocation, reallocation,
// release and assertion failure. Installed at the first init, cleared at the
// last close.
struct KTHooks {
  void *(*allocate)(size_t size);
  void *(*reallocate)(void *ptr, size_t size);
  void (*release)(void *ptr);
  void (*assertion_failure)(unsigned kind, const char *expression, const char *file,
                            unsigned line);
};
extern KTHooks g_ktHooks;

int initCounter();
uint32_t initModeMask();

}  // namespace zel

#endif  // MINIZEL_SRC_ZELINIT_INTERNAL_H
