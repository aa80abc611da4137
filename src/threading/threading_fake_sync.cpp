// miniZEL: internal errors of the self-threaded implementation.
#include "threading/threading_fake_sync.h"

#include <cstdlib>

#include "core/common.h"

namespace zel {

namespace {
const char kUnit[] = "src/threading_fake_sync";
}

void fakeSyncWaitNeverSignalled() {
  // Every ready call has run and the waiter is still not signalled: no call
  // that could signal it is left, so waiting would hang forever.
  dDebug(1, "assertion \"%s\" failed in %s:%u", "false", kUnit, unsigned(__LINE__));
  std::abort();
}

void fakeSyncNoCallRecord() {
  dDebug(1, "assertion \"%s\" failed in %s:%u", "false", kUnit, unsigned(__LINE__));
  std::abort();
}

}  // namespace zel
