// Memory ledger (see ledger.h).
#include "ledger.h"

#include <minizel/memory.h>

#include <atomic>
#include <cstdlib>
#include <sys/resource.h>

namespace zelscenes {

namespace {

// Counts the library's memory traffic through hooks that wrap malloc, realloc and free. Each hook
// updates shared atomic counters, and those that change the live total upwards or by a resize pass
// the result to raisePeak. Relaxed ordering suffices because the counters guard no other data, so
// ledger() may mix values from slightly different moments.
std::atomic<long long> g_allocations{0}, g_reallocations{0}, g_frees{0};
std::atomic<long long> g_live{0}, g_peak{0};

void raisePeak(long long live) {
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void *ledgerAlloc(uint32_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // One byte for an empty request keeps null meaning failure; the ledger still adds 0.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) raisePeak(g_live.fetch_add(size, std::memory_order_relaxed) + size);
  return p;
}

void *ledgerRealloc(void *ptr, uint32_t oldsize, uint32_t newsize) {
  g_reallocations.fetch_add(1, std::memory_order_relaxed);
  void *p = std::realloc(ptr, newsize == 0 ? 1 : newsize);
  if (p != nullptr) {
    // Widened before subtracting so that shrinking 100 to 40 gives -60 instead of wrapping.
    const long long delta = (long long)newsize - (long long)oldsize;
    raisePeak(g_live.fetch_add(delta, std::memory_order_relaxed) + delta);
  }
  return p;
}

void ledgerFree(void *ptr, uint32_t size) {
  if (ptr == nullptr) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  // The size must match what was counted, or live bytes drift.
  g_live.fetch_sub(size, std::memory_order_relaxed);
  std::free(ptr);
}

}  // namespace

void installLedger() {
  dSetAllocHandler(&ledgerAlloc);
  dSetReallocHandler(&ledgerRealloc);
  dSetFreeHandler(&ledgerFree);
}

void removeLedger() {
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

LedgerCounts ledger() {
  LedgerCounts c;
  c.allocations = g_allocations.load(std::memory_order_relaxed);
  c.reallocations = g_reallocations.load(std::memory_order_relaxed);
  c.frees = g_frees.load(std::memory_order_relaxed);
  c.live_bytes = g_live.load(std::memory_order_relaxed);
  c.peak_bytes = g_peak.load(std::memory_order_relaxed);
  return c;
}

void resetLedgerPeak() { g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

long long peakResidentBytes() {
  struct rusage u {};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return (long long)u.ru_maxrss * 1024;  // kilobytes on Linux
}

}  // namespace zelscenes
