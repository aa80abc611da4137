// miniZEL: the library-wide default threading pair.
//
// Every world without an implementation of its own steps through this
// self-threaded pair. It lives from the first successful library start to the
// last close; start and stop are not thread-safe, so plain globals do.
#include "threading/threading_base.h"
#include "core/zelinit_slots.h"

namespace zel {

namespace {
dThreadingImplementationID g_defaultImpl = nullptr;
const dThreadingFunctionTable *g_defaultFunctions = nullptr;
}  // namespace

bool threadingInitDefault() {
  dThreadingImplementationID impl = dThreadingAllocateSelfThreadedImplementation();
  if (impl == nullptr) return false;
  g_defaultImpl = impl;
  g_defaultFunctions = dThreadingImplementationGetFunctions(impl);
  return true;
}

void threadingFreeDefault() {
  dThreadingFreeImplementation(g_defaultImpl);
  g_defaultImpl = nullptr;
  g_defaultFunctions = nullptr;
}

const dThreadingFunctionTable *threadingDefaultPair(dThreadingImplementationID *out_impl) {
  if (out_impl != nullptr) *out_impl = g_defaultImpl;
  return g_defaultFunctions;
}

}  // namespace zel
