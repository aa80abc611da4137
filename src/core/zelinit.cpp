// miniZEL: library start and stop, configuration text.
//
// Start and stop are reference counted per init mode; the services below
// exist only while at least one mode is open. None of this state is locked:
// start and stop must not race with any other use of the library.
#include "core/common.h"
#include "core/zelinit_internal.h"
#include "core/zelinit_slots.h"
#include "threading/threading_base.h"

#include <cstring>

namespace zel {

KTHooks g_ktHooks = {nullptr, nullptr, nullptr, nullptr};

namespace {
int g_initCounter = 0;
uint32_t g_initModeMask = 0;

const char kConfiguration[] =
    "ZEL ZEL_EXT_no_debug ZEL_EXT_trimesh ZEL_EXT_opcode ZEL_OPC_new_collider "
    "ZEL_EXT_threading ZEL_THR_builtin_impl ZEL_single_precision";

void *ktAllocate(size_t size) { return dAlloc(static_cast<uint32_t>(size)); }
void *ktReallocate(void *ptr, size_t size) { return dRealloc(ptr, 0, static_cast<uint32_t>(size)); }
void ktRelease(void *ptr) { dFree(ptr, 0); }
void ktAssertionFailure(unsigned kind, const char *expression, const char *file, unsigned line) {
  dDebug(1, "Assertion failure in KT Library. Kind: %s, expression: \"%s\", file: \"%s\", line: %u",
         kind == 0 ? "assert" : "check", expression, file, line);
}

void installKTHooks() {
  g_ktHooks.allocate = ktAllocate;
  g_ktHooks.reallocate = ktReallocate;
  g_ktHooks.release = ktRelease;
  g_ktHooks.assertion_failure = ktAssertionFailure;
}
void clearKTHooks() { g_ktHooks = KTHooks{nullptr, nullptr, nullptr, nullptr}; }

void meshKitAbort() {
  dDebug(1, "assertion \"%s\" failed in %s:%u", "!\"OPCODE Library Abort\"", "src/zelinit", 55u);
}

bool startServices() {
  installKTHooks();
  if (!threadingInitDefault()) {
    clearKTHooks();
    return false;
  }
  if (!meshKitInit(meshKitAbort)) {
    threadingFreeDefault();
    clearKTHooks();
    return false;
  }
  collidersInitTable();
  return true;
}

void stopServices() {
  geomFreeSparePose();
  geomForgetUserClasses();
  collidersMarkUninitialised();
  meshCollidersReleaseResults();
  meshKitClose();
  threadingFreeDefault();
  clearKTHooks();
}
}  // namespace

int initCounter() { return g_initCounter; }
uint32_t initModeMask() { return g_initModeMask; }

}  // namespace zel

using namespace zel;

extern "C" {

ZEL_API int dInitZEL2(unsigned int uiInitFlags) {
  const uint32_t modeBit = 1u << (uiInitFlags & 1u);
  if ((g_initModeMask & modeBit) == 0) {
    if (g_initModeMask == 0 && !startServices()) return 0;
    g_initModeMask |= modeBit;
  }
  ++g_initCounter;
  return 1;
}

ZEL_API void dInitZEL(void) { dInitZEL2(0); }

ZEL_API void dCloseZEL(void) {
  // A close without an init to balance would take the count below zero, and
  // no later close would ever stop the library again.
  if (g_initCounter <= 0) return;
  if (--g_initCounter != 0) return;
  for (uint32_t mode = 0; mode < 2; ++mode) {
    const uint32_t modeBit = 1u << mode;
    if ((g_initModeMask & modeBit) == 0) continue;
    g_initModeMask &= ~modeBit;
    if (g_initModeMask == 0) stopServices();
  }
}

ZEL_API int dAllocateZELDataForThread(unsigned int /*uiAllocateFlags*/) { return 1; }

ZEL_API void dCleanupZELAllDataForThread(void) {
  // The calling thread's default threading pair; the thread makes a new one
  // if it steps a world again.
  threadingFreeThreadDefault();
}

ZEL_API const char *dGetConfiguration(void) { return kConfiguration; }

ZEL_API int dCheckConfiguration(const char *token) {
  const size_t length = std::strlen(token);
  if (length == 0 || std::strchr(token, ' ') != nullptr) return 1;

  const char *scan = kConfiguration;
  while (const char *match = std::strstr(scan, token)) {
    const char *after = match + length;
    const bool startsToken = match == kConfiguration || match[-1] == ' ';
    const bool endsToken = *after == ' ' || *after == 0;
    if (startsToken && endsToken) return 1;
    scan = after;
  }
  return 0;
}

}  // extern "C"
