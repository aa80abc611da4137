// Test support: counts what the library asks of the memory hooks.
//
// While an AllocCounter lives, allocations, reallocations and releases go to
// malloc, realloc and free through counting hooks; the counts are atomic, so
// steps on pool threads are counted too. The destructor puts the runtime
// functions back.
#ifndef MINIZEL_TESTS_ALLOC_COUNTER_H
#define MINIZEL_TESTS_ALLOC_COUNTER_H

#include <minizel/memory.h>

#include <atomic>
#include <cstdlib>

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
  }
  AllocCounter(const AllocCounter &) = delete;
  AllocCounter &operator=(const AllocCounter &) = delete;

  void Reset() {
    allocations_ = 0;
    reallocations_ = 0;
    frees_ = 0;
    live_bytes_ = 0;
  }
  int Allocations() const { return allocations_.load(); }
  int Reallocations() const { return reallocations_.load(); }
  int Frees() const { return frees_.load(); }
  // Bytes allocated and not yet released since the last Reset.
  long long LiveBytes() const { return live_bytes_.load(); }
  // Anything at all asked of the hooks since the last Reset.
  int Requests() const { return Allocations() + Reallocations() + Frees(); }

 private:
  static void *Alloc(uint32_t size) {
    allocations_.fetch_add(1);
    live_bytes_.fetch_add(size);
    return std::malloc(size == 0 ? 1 : size);
  }
  static void *Realloc(void *p, uint32_t oldsize, uint32_t newsize) {
    reallocations_.fetch_add(1);
    live_bytes_.fetch_add(static_cast<long long>(newsize) - static_cast<long long>(oldsize));
    return std::realloc(p, newsize == 0 ? 1 : newsize);
  }
  static void Free(void *p, uint32_t size) {
    if (p == nullptr) return;
    frees_.fetch_add(1);
    live_bytes_.fetch_sub(size);
    std::free(p);
  }

  static inline std::atomic<int> allocations_{0};
  static inline std::atomic<int> reallocations_{0};
  static inline std::atomic<int> frees_{0};
  static inline std::atomic<long long> live_bytes_{0};
};

}  // namespace zeltest

#endif  // MINIZEL_TESTS_ALLOC_COUNTER_H
