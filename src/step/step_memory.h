// miniZEL internal: the working memory of world steps.
//
// A world holds (through `working_memory`) a reference-counted record that
// several worlds may share. The record carries the caller's growth policy and
// allocator, and a step context with everything a step reuses:
//
//   dxStepWorkingMemory --- context ---> dxWorldProcessContext
//     ref_count                            island_arena     (island lists)
//     policy  (null: 1.2, 65536)           stepper pool     (one arena per thread)
//     manager (null: dAlloc/dFree)          owner world, mutex set, call waiter
//
// Arenas are only replaced when too small, so after the first steps nothing is
// allocated. The mutex set and call waiter are created through the threading
// implementation of the world that first needed them (the owner) and must be
// freed through that same implementation.
#ifndef MINIZEL_SRC_STEP_MEMORY_H
#define MINIZEL_SRC_STEP_MEMORY_H

#include <atomic>

#include <minizel/threading.h>

#include "core/common.h"
#include "step/step_arena.h"

struct dxWorld;

namespace zel {

// Mutex indices of a step context's mutex set.
enum dxStepMutex : unsigned {
  kStepMutexArenaObtain = 0,     // taking a stepper arena from the pool
  kStepMutexJointLimot = 1,      // joints applying limit and motor forces directly
  kStepMutexStepBody = 2,        // kept in the set; geoms are now marked after the islands
  kStepMutexCount = 3
};

struct dxWorldProcessMemoryReserveInfo : dBase {
  float growth_factor;
  uint32_t minimum_bytes;
};

// A manager installed by the caller, owned by a working-memory record.
struct dxWorldProcessManagerRecord : dxWorldProcessMemoryManager, dBase {};

// Used when a record has no policy of its own.
constexpr float kDefaultReserveFactor = 1.2f;
constexpr uint32_t kDefaultReserveMinimum = 65536;
extern const dxWorldProcessMemoryReserveInfo g_WorldProcessDefaultReserveInfo;

struct dxWorldProcessContext : dBase {
  dxWorldProcessMemArena *island_arena = nullptr;
  // Free stepper arenas linked through their `m_current`; several threads take
  // and return arenas during a step.
  std::atomic<dxWorldProcessMemArena *> stepper_pool{nullptr};
  dxWorld *owner_world = nullptr;
  dMutexSet mutex_set = nullptr;
  dCallWaiter call_waiter = nullptr;
  // Made through a caller thread's self-threaded default pair for steps
  // too small to share (any such pair can use them, see
  // threading_default.cpp); freed with the context.
  dMutexSet home_mutex_set = nullptr;
  dCallWaiter home_call_waiter = nullptr;

  // Create the mutex set and call waiter through w's implementation unless
  // they exist already. False when either cannot be had.
  bool PrepareSync(dxWorld *w);
  // Free them when w is the world that created them.
  void ReleaseSync(dxWorld *w);
  // Create the home objects through the default pair `functions`/`impl`
  // unless they exist. False when either cannot be had.
  bool PrepareHomeSync(const dThreadingFunctionTable *functions, dThreadingImplementationID impl);

  // Make the pool hold exactly `count` arenas of at least `bytes` each,
  // reusing what is there. False when fewer could be had (those stay pooled).
  bool ReserveStepperArenas(unsigned count, size_t bytes,
                            const dxWorldProcessMemoryManager *manager, float factor,
                            uint32_t minimum);
  // Null when the pool is empty. The arena comes back reset to its start.
  dxWorldProcessMemArena *ObtainStepperArena();
  void ReturnStepperArena(dxWorldProcessMemArena *arena);

  // Every arena back to its allocator; the sync objects are kept.
  void FreeArenas();
  // Sync objects (through the owner), arenas, then the context itself.
  void Destroy();

  void LockMutex(unsigned index);
  void UnlockMutex(unsigned index);
};

struct dxStepWorkingMemory : dBase {
  int ref_count = 1;
  dxWorldProcessContext *context = nullptr;
  dxWorldProcessMemoryReserveInfo *policy = nullptr;
  dxWorldProcessManagerRecord *manager = nullptr;

  const dxWorldProcessMemoryReserveInfo &Policy() const {
    return policy != nullptr ? *policy : g_WorldProcessDefaultReserveInfo;
  }
  const dxWorldProcessMemoryManager *Manager() const {
    return manager != nullptr ? manager : &g_WorldProcessDefaultMemoryManager;
  }
  // Drop one reference; the last one frees everything.
  void Release();
};

// A heap object through the memory hooks, or null when they fail (plain new
// must not see a null from the allocation function).
template <typename T>
T *newOrNull() {
  void *p = dAlloc(static_cast<uint32_t>(sizeof(T)));
  return p != nullptr ? new (p) T : nullptr;
}

// Bytes the island arena needs for a world of nb bodies and nj joints.
size_t islandArenaBytes(size_t nb, size_t nj);

// The working memory and step context of w, created when missing, with its
// sync objects ready. Null when any of it could not be allocated.
dxWorldProcessContext *worldPrepareStepContext(dxWorld *w);

// World destruction: free the sync objects w created, then drop w's share.
void worldReleaseWorkingMemory(dxWorld *w);
// Threading implementation change: free the sync objects w created through
// its implementation in force, so that the next step creates them anew.
void worldReleaseStepSyncObjects(dxWorld *w);

}  // namespace zel

#endif  // MINIZEL_SRC_STEP_MEMORY_H
