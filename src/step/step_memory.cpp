// miniZEL: the working memory of world steps (see step_memory.h).
#include "step/step_memory.h"

#include "dynamics/objects.h"

namespace zel {

const dxWorldProcessMemoryReserveInfo g_WorldProcessDefaultReserveInfo = [] {
  dxWorldProcessMemoryReserveInfo info;
  info.growth_factor = kDefaultReserveFactor;
  info.minimum_bytes = kDefaultReserveMinimum;
  return info;
}();

namespace {

const char *const kStepMutexNames[kStepMutexCount] = {
    "Stepper Arena Obtain Lock",
    "Joint addLimot Serialize Lock",
    "Stepper StepBody Serialize Lock",
};

inline dxWorldProcessMemArena *arenaLink(dxWorldProcessMemArena *arena) {
  return static_cast<dxWorldProcessMemArena *>(arena->m_current);
}
inline void setArenaLink(dxWorldProcessMemArena *arena, dxWorldProcessMemArena *next) {
  arena->m_current = next;
}

void freeArenaList(dxWorldProcessMemArena *arena) {
  while (arena != nullptr) {
    dxWorldProcessMemArena *next = arenaLink(arena);
    dxWorldProcessMemArena::Free(arena);
    arena = next;
  }
}

// Objects made through one threading pair are only usable through that pair.
bool sameThreading(const dxWorld *a, const dxWorld *b) {
  dThreadingImplementationID ia, ib;
  const dThreadingFunctionTable *fa = a->FunctionsAndImpl(ia);
  const dThreadingFunctionTable *fb = b->FunctionsAndImpl(ib);
  return fa == fb && ia == ib;
}

dxStepWorkingMemory *ensureRecord(dxWorld *w) {
  if (w->working_memory == nullptr) w->working_memory = newOrNull<dxStepWorkingMemory>();
  return w->working_memory;
}

}  // namespace

size_t islandArenaBytes(size_t nb, size_t nj) {
  const size_t stack = nb < nj ? nb : nj;
  // sizes, bodies, joints, the islands' draw seeds, the builder's stack
  return dAlign16(2 * sizeof(int) * nb) + dAlign16(sizeof(dxBody *) * nb) +
         dAlign16(sizeof(dxJoint *) * nj) + dAlign16(sizeof(uint32_t) * nb) +
         dAlign16(sizeof(void *) * stack);
}

//------------------------------------ Step context ------------------------------------------------

bool dxWorldProcessContext::PrepareSync(dxWorld *w) {
  // No pair in force: the caller thread's default could not be made.
  dThreadingImplementationID impl;
  if (w->FunctionsAndImpl(impl) == nullptr) return false;
  if (owner_world != nullptr) {
    if (owner_world == w || sameThreading(owner_world, w)) return true;
    // A world sharing this memory with another threading implementation must
    // not wait on, or lock, objects of a foreign kind: hand them back to
    // their creator and make new ones.
    ReleaseSync(owner_world);
  }
  dMutexSet mutexes = w->AllocMutexSet(kStepMutexCount, kStepMutexNames);
  if (mutexes == nullptr) return false;
  dCallWaiter waiter = w->AllocCallWaiter();
  if (waiter == nullptr) {
    w->FreeMutexSet(mutexes);
    return false;
  }
  owner_world = w;
  mutex_set = mutexes;
  call_waiter = waiter;
  return true;
}

void dxWorldProcessContext::ReleaseSync(dxWorld *w) {
  if (owner_world == nullptr || owner_world != w) return;
  dThreadingImplementationID impl;
  if (w->FunctionsAndImpl(impl) != nullptr) {
    w->FreeMutexSet(mutex_set);
    w->FreeCallWaiter(call_waiter);
  } else {
    // Only a default pair can be missing (on a thread that could not make
    // its own), and default objects can be freed without one.
    threadingDefaultFreeSyncObjects(mutex_set, call_waiter);
  }
  owner_world = nullptr;
  mutex_set = nullptr;
  call_waiter = nullptr;
}

bool dxWorldProcessContext::PrepareHomeSync(const dThreadingFunctionTable *functions,
                                            dThreadingImplementationID impl) {
  if (home_mutex_set == nullptr)
    home_mutex_set = functions->mutex_group_alloc(impl, kStepMutexCount, kStepMutexNames);
  if (home_call_waiter == nullptr) home_call_waiter = functions->call_waiter_alloc(impl);
  return home_mutex_set != nullptr && home_call_waiter != nullptr;
}

void dxWorldProcessContext::LockMutex(unsigned index) { owner_world->LockMutex(mutex_set, index); }
void dxWorldProcessContext::UnlockMutex(unsigned index) {
  owner_world->UnlockMutex(mutex_set, index);
}

bool dxWorldProcessContext::ReserveStepperArenas(unsigned count, size_t bytes,
                                                 const dxWorldProcessMemoryManager *manager,
                                                 float factor, uint32_t minimum) {
  // Runs on the stepping thread only: plain accesses to the pool suffice.
  dxWorldProcessMemArena *old = stepper_pool.load(std::memory_order_relaxed);
  dxWorldProcessMemArena *head = nullptr;
  dxWorldProcessMemArena **tail = &head;
  unsigned missing = count;
  while (missing != 0) {
    dxWorldProcessMemArena *arena;
    if (old != nullptr) {
      dxWorldProcessMemArena *next = arenaLink(old);
      // Reused unchanged when large enough; a failed replacement loses the
      // old one too and the walk goes on with the next.
      arena = dxWorldProcessMemArena::Reallocate(old, bytes, manager, factor, minimum);
      old = next;
      if (arena == nullptr) continue;
    } else {
      arena = dxWorldProcessMemArena::Reallocate(nullptr, bytes, manager, factor, minimum);
      if (arena == nullptr) break;
    }
    setArenaLink(arena, nullptr);
    *tail = arena;
    tail = reinterpret_cast<dxWorldProcessMemArena **>(&arena->m_current);
    --missing;
  }
  // Arenas beyond the thread count are no longer needed.
  freeArenaList(old);
  stepper_pool.store(head, std::memory_order_relaxed);
  return missing == 0;
}

dxWorldProcessMemArena *dxWorldProcessContext::ObtainStepperArena() {
  // Takers are serialised by the mutex, so the head cannot be taken and put
  // back between our read and our exchange (no ABA); only returners race us.
  for (;;) {
    dxWorldProcessMemArena *head = stepper_pool.load(std::memory_order_acquire);
    if (head == nullptr) return nullptr;
    LockMutex(kStepMutexArenaObtain);
    head = stepper_pool.load(std::memory_order_acquire);
    bool taken = head != nullptr &&
                 stepper_pool.compare_exchange_strong(head, arenaLink(head), std::memory_order_acq_rel,
                                                      std::memory_order_acquire);
    UnlockMutex(kStepMutexArenaObtain);
    if (taken) {
      head->ResetState();
      return head;
    }
  }
}

void dxWorldProcessContext::ReturnStepperArena(dxWorldProcessMemArena *arena) {
  dxWorldProcessMemArena *head = stepper_pool.load(std::memory_order_relaxed);
  do {
    setArenaLink(arena, head);
  } while (!stepper_pool.compare_exchange_weak(head, arena, std::memory_order_release,
                                               std::memory_order_relaxed));
}

void dxWorldProcessContext::FreeArenas() {
  freeArenaList(stepper_pool.exchange(nullptr));
  dxWorldProcessMemArena::Free(island_arena);
  island_arena = nullptr;
}

void dxWorldProcessContext::Destroy() {
  if (owner_world != nullptr) ReleaseSync(owner_world);
  threadingDefaultFreeSyncObjects(home_mutex_set, home_call_waiter);
  home_mutex_set = nullptr;
  home_call_waiter = nullptr;
  FreeArenas();
  delete this;
}

//------------------------------------ Working-memory record ---------------------------------------

void dxStepWorkingMemory::Release() {
  if (--ref_count != 0) return;
  if (context != nullptr) context->Destroy();
  delete policy;
  delete manager;
  delete this;
}

dxWorldProcessContext *worldPrepareStepContext(dxWorld *w) {
  dxStepWorkingMemory *wm = ensureRecord(w);
  if (wm == nullptr) return nullptr;
  if (wm->context == nullptr) {
    wm->context = newOrNull<dxWorldProcessContext>();
    if (wm->context == nullptr) return nullptr;
  }
  if (!wm->context->PrepareSync(w)) return nullptr;
  return wm->context;
}

void worldReleaseWorkingMemory(dxWorld *w) {
  dxStepWorkingMemory *wm = w->working_memory;
  if (wm == nullptr) return;
  if (wm->context != nullptr) wm->context->ReleaseSync(w);
  wm->Release();
  w->working_memory = nullptr;
}

void worldReleaseStepSyncObjects(dxWorld *w) {
  dxStepWorkingMemory *wm = w->working_memory;
  if (wm != nullptr && wm->context != nullptr) wm->context->ReleaseSync(w);
}

}  // namespace zel

//------------------------------------ Public interface --------------------------------------------

using zel::dxStepWorkingMemory;
using zel::dxWorldProcessMemoryReserveInfo;

extern "C" ZEL_API int dWorldSetStepMemoryReservationPolicy(dWorldID w,
                                                           const dWorldStepReserveInfo *policy) {
  if (policy == nullptr) {
    dxStepWorkingMemory *wm = w->working_memory;
    if (wm != nullptr) {
      delete wm->policy;
      wm->policy = nullptr;
    }
    return 1;
  }
  dxStepWorkingMemory *wm = zel::ensureRecord(w);
  if (wm == nullptr) return 0;
  if (wm->policy == nullptr) {
    wm->policy = zel::newOrNull<dxWorldProcessMemoryReserveInfo>();
    if (wm->policy == nullptr) return 0;
  }
  wm->policy->growth_factor = policy->growth_factor;
  wm->policy->minimum_bytes = policy->minimum_bytes;
  return 1;
}

extern "C" ZEL_API int dWorldSetStepMemoryManager(dWorldID w,
                                                 const dWorldStepMemoryFunctionsInfo *memfuncs) {
  dxStepWorkingMemory *wm = w->working_memory;
  if (memfuncs == nullptr && wm == nullptr) return 1;
  if (wm == nullptr) {
    wm = zel::ensureRecord(w);
    if (wm == nullptr) return 0;
  }
  // Arenas point at the manager record they came from; changing or dropping
  // the record under them would send them to the wrong allocator (or read a
  // freed record), so they go back to their own allocator first.
  if (wm->context != nullptr) wm->context->FreeArenas();
  if (memfuncs == nullptr) {
    delete wm->manager;
    wm->manager = nullptr;
    return 1;
  }
  if (wm->manager == nullptr) {
    wm->manager = zel::newOrNull<zel::dxWorldProcessManagerRecord>();
    if (wm->manager == nullptr) return 0;
  }
  wm->manager->allocate = memfuncs->allocate;
  wm->manager->reallocate = memfuncs->reallocate;
  wm->manager->deallocate = memfuncs->deallocate;
  return 1;
}

extern "C" ZEL_API int dWorldUseSharedWorkingMemory(dWorldID w, dWorldID from_world) {
  if (from_world == nullptr) {
    zel::worldReleaseWorkingMemory(w);
    return 1;
  }
  // Releasing our own record first would free it when it is the source's.
  if (from_world == w || (w->working_memory != nullptr &&
                          w->working_memory == from_world->working_memory))
    return 1;
  dxStepWorkingMemory *shared = zel::ensureRecord(from_world);
  if (shared == nullptr) return 0;
  zel::worldReleaseWorkingMemory(w);
  ++shared->ref_count;
  w->working_memory = shared;
  return 1;
}

extern "C" ZEL_API void dWorldCleanupWorkingMemory(dWorldID w) {
  dxStepWorkingMemory *wm = w->working_memory;
  if (wm == nullptr || wm->context == nullptr) return;
  wm->context->Destroy();
  wm->context = nullptr;
}
