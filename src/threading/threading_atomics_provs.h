// miniZEL internal: the two flavours of "interlocked" operations the job list
// code is written against.
//
// Record fields that several threads touch are std::atomic in both
// implementations so that one record type serves both. The self-threaded
// flavour only ever runs on one thread, so it reads and writes them with plain
// relaxed loads and stores (no locked instructions); the threaded flavour uses
// sequentially consistent read-modify-write operations. Acquire/release is
// what publishes a finished call's writes to the thread that runs its
// dependent; the single total order on top is what the "announce, then look
// again" hand-shakes between posters and sleepers rely on (a count dropping
// to 0 against a server giving up its spin, a record returned against a
// poster about to sleep for one). On x86 both cost the same locked
// instruction.
#ifndef MINIZEL_SRC_THREADING_ATOMICS_PROVS_H
#define MINIZEL_SRC_THREADING_ATOMICS_PROVS_H

#include <atomic>
#include <cstdint>

struct dxFakeAtomicsProvider {
  // Adds delta and returns the new value.
  static uint32_t AddValue(std::atomic<uint32_t> &target, int32_t delta) {
    const uint32_t v = target.load(std::memory_order_relaxed) + uint32_t(delta);
    target.store(v, std::memory_order_relaxed);
    return v;
  }
  // Stores desired and returns true when target held expected.
  template <typename T>
  static bool CompareExchangePointer(std::atomic<T *> &target, T *expected, T *desired) {
    if (target.load(std::memory_order_relaxed) != expected) return false;
    target.store(desired, std::memory_order_relaxed);
    return true;
  }
};

struct dxKTAtomicsProvider {
  static uint32_t AddValue(std::atomic<uint32_t> &target, int32_t delta) {
    return target.fetch_add(uint32_t(delta), std::memory_order_seq_cst) + uint32_t(delta);
  }
  template <typename T>
  static bool CompareExchangePointer(std::atomic<T *> &target, T *expected, T *desired) {
    return target.compare_exchange_strong(expected, desired, std::memory_order_seq_cst,
                                          std::memory_order_acquire);
  }
};

#endif  // MINIZEL_SRC_THREADING_ATOMICS_PROVS_H
