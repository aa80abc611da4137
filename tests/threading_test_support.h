// Shared fixtures of the threading tests: an allocator that checks sizes and
// can be told to fail, and a harness that serves an implementation.
#ifndef MINIZEL_TESTS_THREADING_TEST_SUPPORT_H
#define MINIZEL_TESTS_THREADING_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <minizel/minizel.h>

namespace threading_test {

// Installs memory hooks that remember every live block with its size, check
// that dFree is given that size, and fail the allocation numbered
// `fail_at` (1-based; 0: never) or every one from `fail_from` on.
class TrackingAllocator {
 public:
  // Sets the instance pointer before installing the hooks, because Alloc and Free reach their
  // tracker through it without a null check.
  TrackingAllocator() {
    instance() = this;
    dSetAllocHandler(&Alloc);
    dSetFreeHandler(&Free);
  }
  ~TrackingAllocator() {
    // Both handlers are replaced before the pointer is cleared, since a call to Alloc after that
    // would dereference null.
    dSetAllocHandler(nullptr);
    dSetFreeHandler(nullptr);
    instance() = nullptr;
  }
  size_t LiveBlocks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.size();
  }
  int Allocations() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations;
  }
  int SizeMismatches() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mismatches;
  }
  // Numbers count from construction, not from this call: after five allocations, FailAt(6) fails
  // the next one.
  void FailAt(int n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail_at = n;
  }
  void FailFrom(int n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail_from = n;
  }

 private:
  // One pointer serves the whole process, so trackers must not overlap: a second would take over
  // the hooks, and its destructor would clear the pointer.
  static TrackingAllocator *&instance() {
    static TrackingAllocator *p = nullptr;
    return p;
  }
  static void *Alloc(uint32_t size) {
    TrackingAllocator &t = *instance();
    std::lock_guard<std::mutex> lock(t.m_mutex);
    // Counting comes before the failure checks, so a refused request uses up its number: with
    // FailAt(3) the third call fails and the fourth can succeed.
    ++t.m_allocations;
    if (t.m_allocations == t.m_fail_at) return nullptr;
    // Zero needs its own test here, because every count is at least 0 and all requests would fail.
    if (t.m_fail_from != 0 && t.m_allocations >= t.m_fail_from) return nullptr;
    // malloc(0) may return null, which would look like a failure, so one byte is requested; the
    // recorded size stays 0, and Free expects 0 back.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) t.m_live[p] = size;
    return p;
  }
  static void Free(void *p, uint32_t size) {
    if (p == nullptr) return;
    TrackingAllocator &t = *instance();
    {
      std::lock_guard<std::mutex> lock(t.m_mutex);
      auto it = t.m_live.find(p);
      // An unknown pointer counts as a mismatch too, for example a block allocated before the
      // hooks were installed.
      if (it == t.m_live.end() || it->second != size) ++t.m_mismatches;
      if (it != t.m_live.end()) t.m_live.erase(it);
    }
    // The entry is erased before the memory is released: otherwise another thread could be given
    // the same address, and the late erase would remove its new record.
    std::free(p);
  }

  std::mutex m_mutex;
  std::map<void *, uint32_t> m_live;
  int m_allocations = 0;
  int m_mismatches = 0;
  int m_fail_at = 0;
  int m_fail_from = 0;
};

enum class Kind { kSelf, kMulti1, kMulti4, kMulti8 };

inline unsigned ServerCount(Kind k) {
  switch (k) {
    case Kind::kSelf: return 0;
    case Kind::kMulti1: return 1;
    case Kind::kMulti4: return 4;
    case Kind::kMulti8: return 8;
  }
  return 0;
}

inline const char *KindName(Kind k) {
  switch (k) {
    case Kind::kSelf: return "Self";
    case Kind::kMulti1: return "Multi1";
    case Kind::kMulti4: return "Multi4";
    case Kind::kMulti8: return "Multi8";
  }
  return "?";
}

// An implementation with its table and, for the multi-threaded kinds, that
// many std::threads serving it until the harness is destroyed.
class Harness {
 public:
  explicit Harness(Kind kind) : m_kind(kind) {
    impl = kind == Kind::kSelf ? dThreadingAllocateSelfThreadedImplementation()
                               : dThreadingAllocateMultiThreadedImplementation();
    table = dThreadingImplementationGetFunctions(impl);
    const unsigned n = ServerCount(kind);
    // The server threads hold a reference to this local, so the constructor must not return before
    // each has incremented it; with kSelf, n is 0 and the wait ends at once.
    std::atomic<unsigned> ready{0};
    for (unsigned i = 0; i != n; ++i)
      m_servers.emplace_back([this, &ready] {
        dExternalThreadingServeMultiThreadedImplementation(
            impl, [](void *c) { static_cast<std::atomic<unsigned> *>(c)->fetch_add(1); },
            &ready);
      });
    while (ready.load() != n) std::this_thread::yield();
  }
  ~Harness() {
    // Shutdown comes first so that the serving calls return and the joins can finish; the
    // implementation is freed last because the threads use it until then.
    dThreadingImplementationShutdownProcessing(impl);
    for (std::thread &t : m_servers) t.join();
    dThreadingFreeImplementation(impl);
  }
  bool SelfThreaded() const { return m_kind == Kind::kSelf; }

  void Post(int *fault_out, dCallRecord *record_out, uint32_t deps, dCallRecord dependent,
            dCallWaiter waiter, dCallFn *fn, void *ctx, uint32_t index) {
    table->call_post(impl, fault_out, record_out, deps, dependent, waiter, fn, ctx, index,
                     "test");
  }
  void Add(dCallRecord r, int32_t change) { table->call_dependencies_add(impl, r, change); }
  int Wait(dCallWaiter w, const dWaitTimeout *timeout = nullptr) {
    // A result of -1 means call_wait stored no status.
    int status = -1;
    table->call_wait(impl, &status, w, timeout, "test");
    return status;
  }

  dThreadingImplementationID impl;
  const dThreadingFunctionTable *table;

 private:
  Kind m_kind;
  std::vector<std::thread> m_servers;
};

}  // namespace threading_test

#endif  // MINIZEL_TESTS_THREADING_TEST_SUPPORT_H
