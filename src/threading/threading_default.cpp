// miniZEL: the default threading pair, one per caller thread.
//
// Every world without an implementation of its own steps through a
// self-threaded pair. A self-threaded implementation keeps an unlocked call
// list, so worlds stepped at the same time on different caller threads must
// not share one: each caller thread gets its own, made the first time that
// thread asks for it while the library is open (the thread that starts the
// library gets its one at start, so a failure there fails the start). A
// thread's pair is freed when the thread ends, when the thread calls
// dCleanupZELAllDataForThread, or at the last dCloseZEL, whichever comes
// first. Once made, asking for it costs a thread-local read: a step in steady
// state allocates nothing here.
//
// Every pair is registered in one locked list so that the last close can free
// the pairs of threads still alive; start and stop do not race with other
// uses of the library, so a thread never sees its pair vanish mid-call.
//
// Sync objects made through one self-threaded implementation hold no pointer
// to it, so a world stepped first on one thread and then on another keeps
// using the ones it made, through the second thread's pair.
#include "threading/threading_base.h"

#include <atomic>
#include <mutex>

#include "core/zelinit_slots.h"
#include "threading/threading_impl.h"

namespace zel {

namespace {

struct DefaultSlot;

std::mutex g_registryLock;
DefaultSlot *g_registry = nullptr;  // every slot holding a pair, linked through next/prev
std::atomic<bool> g_libraryOpen{false};

void unlinkLocked(DefaultSlot *slot);

struct DefaultSlot {
  dThreadingImplementationID impl = nullptr;
  const dThreadingFunctionTable *functions = nullptr;
  DefaultSlot *prev = nullptr;
  DefaultSlot *next = nullptr;

  // At thread exit: free this thread's pair if the last close has not.
  ~DefaultSlot() {
    std::lock_guard<std::mutex> hold(g_registryLock);
    unlinkLocked(this);
  }
};

thread_local DefaultSlot t_slot;

// Frees the slot's pair and takes the slot off the registry.
void unlinkLocked(DefaultSlot *slot) {
  if (slot->impl == nullptr) return;
  dThreadingFreeImplementation(slot->impl);
  slot->impl = nullptr;
  slot->functions = nullptr;
  if (slot->prev != nullptr)
    slot->prev->next = slot->next;
  else
    g_registry = slot->next;
  if (slot->next != nullptr) slot->next->prev = slot->prev;
  slot->prev = slot->next = nullptr;
}

// Makes the calling thread's pair. False when it cannot be allocated.
bool makeSlotPair(DefaultSlot *slot) {
  dThreadingImplementationID impl = dThreadingAllocateSelfThreadedImplementation();
  if (impl == nullptr) return false;
  std::lock_guard<std::mutex> hold(g_registryLock);
  slot->impl = impl;
  slot->functions = dThreadingImplementationGetFunctions(impl);
  slot->prev = nullptr;
  slot->next = g_registry;
  if (g_registry != nullptr) g_registry->prev = slot;
  g_registry = slot;
  return true;
}

}  // namespace

bool threadingInitDefault() {
  g_libraryOpen.store(true, std::memory_order_relaxed);
  if (t_slot.impl != nullptr || makeSlotPair(&t_slot)) return true;
  g_libraryOpen.store(false, std::memory_order_relaxed);
  return false;
}

void threadingFreeDefault() {
  g_libraryOpen.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(g_registryLock);
  while (g_registry != nullptr) unlinkLocked(g_registry);
}

void threadingFreeThreadDefault() {
  DefaultSlot *slot = &t_slot;
  if (slot->impl == nullptr) return;
  std::lock_guard<std::mutex> hold(g_registryLock);
  unlinkLocked(slot);
}

unsigned threadingDefaultPairCount() {
  std::lock_guard<std::mutex> hold(g_registryLock);
  unsigned count = 0;
  for (DefaultSlot *s = g_registry; s != nullptr; s = s->next) ++count;
  return count;
}

const dThreadingFunctionTable *threadingDefaultPair(dThreadingImplementationID *out_impl) {
  DefaultSlot *slot = &t_slot;
  if (slot->impl == nullptr &&
      (!g_libraryOpen.load(std::memory_order_relaxed) || !makeSlotPair(slot))) {
    if (out_impl != nullptr) *out_impl = nullptr;
    return nullptr;
  }
  if (out_impl != nullptr) *out_impl = slot->impl;
  return slot->functions;
}

void threadingDefaultFreeSyncObjects(dMutexSet set, dCallWaiter waiter) {
  dxSelfThreadedThreading::DestroyMutexSet(set);
  dxSelfThreadedThreading::DestroyCallWaiter(waiter);
}

}  // namespace zel
