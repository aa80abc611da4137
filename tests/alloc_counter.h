// Test support: counts what the library asks of the memory hooks.
//
// While an AllocCounter lives, allocations, reallocations and releases go to
// malloc, realloc and free through counting hooks, which also check that a
// block is resized and released with the size it has; the hooks lock, so
// steps on pool threads are counted too. The destructor puts the runtime
// functions back.
#ifndef MINIZEL_TESTS_ALLOC_COUNTER_H
#define MINIZEL_TESTS_ALLOC_COUNTER_H

#include <minizel/memory.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace zeltest {

class AllocCounter {
 public:
  AllocCounter() {
    Reset();
    dSetAllocHandler(&Alloc);
    dSetReallocHandler(&Realloc);
    dSetFreeHandler(&Free);
  }
  ~AllocCounter() {
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    std::lock_guard<std::mutex> hold(lock_);
    blocks_.clear();
  }
  AllocCounter(const AllocCounter &) = delete;
  AllocCounter &operator=(const AllocCounter &) = delete;

  // Counts from zero; blocks already known keep being checked.
  void Reset() {
    allocations_ = 0;
    reallocations_ = 0;
    frees_ = 0;
    live_bytes_ = 0;
    size_mismatches_ = 0;
  }
  int Allocations() const { return allocations_.load(); }
  int Reallocations() const { return reallocations_.load(); }
  int Frees() const { return frees_.load(); }
  // Bytes allocated and not yet released since the last Reset.
  long long LiveBytes() const { return live_bytes_.load(); }
  // Anything at all asked of the hooks since the last Reset.
  int Requests() const { return Allocations() + Reallocations() + Frees(); }
  // Resizes and releases of a block allocated under this counter that
  // stated another size than the block's.
  int SizeMismatches() const { return size_mismatches_.load(); }

 private:
  static void *Alloc(uint32_t size) {
    allocations_.fetch_add(1);
    live_bytes_.fetch_add(size);
    void *p = std::malloc(size == 0 ? 1 : size);
    std::lock_guard<std::mutex> hold(lock_);
    blocks_[p] = size;
    return p;
  }
  static void *Realloc(void *p, uint32_t oldsize, uint32_t newsize) {
    reallocations_.fetch_add(1);
    live_bytes_.fetch_add(static_cast<long long>(newsize) - static_cast<long long>(oldsize));
    std::lock_guard<std::mutex> hold(lock_);
    Forget(p, oldsize);
    void *q = std::realloc(p, newsize == 0 ? 1 : newsize);
    blocks_[q] = newsize;
    return q;
  }
  static void Free(void *p, uint32_t size) {
    if (p == nullptr) return;
    frees_.fetch_add(1);
    live_bytes_.fetch_sub(size);
    {
      std::lock_guard<std::mutex> hold(lock_);
      Forget(p, size);
    }
    std::free(p);
  }
  // Blocks from before the counter are not known and not checked.
  static void Forget(void *p, uint32_t size) {
    const auto it = blocks_.find(p);
    if (it == blocks_.end()) return;
    if (it->second != size) size_mismatches_.fetch_add(1);
    blocks_.erase(it);
  }

  static inline std::atomic<int> allocations_{0};
  static inline std::atomic<int> reallocations_{0};
  static inline std::atomic<int> frees_{0};
  static inline std::atomic<long long> live_bytes_{0};
  static inline std::atomic<int> size_mismatches_{0};
  static inline std::mutex lock_;
  static inline std::map<void *, uint32_t> blocks_;
};

}  // namespace zeltest

#endif  // MINIZEL_TESTS_ALLOC_COUNTER_H
