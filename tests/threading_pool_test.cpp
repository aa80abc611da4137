// The thread pool: serving, waiting for idle, restarting, freeing, and
// failing cleanly when threads cannot be had.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "threading_test_support.h"

namespace {

using threading_test::TrackingAllocator;

// Passed as the context of posted calls, so one instance is shared by every pool thread that runs
// Run; the count is atomic for that reason. The 1 that Run returns is what RunBatch expects to see
// as the wait status.
struct Counter {
  std::atomic<int> runs{0};
  static int Run(void *ctx, uint32_t, dCallRecord) {
    static_cast<Counter *>(ctx)->runs.fetch_add(1);
    return 1;
  }
};

// Posts n calls that release one final call with a waiter, waits, and
// returns the wait status.
int RunBatch(dThreadingImplementationID impl, Counter &c, uint32_t n) {
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  dCallWaiter w = t->call_waiter_alloc(impl);
  dCallRecord final_rec = nullptr;
  // The final call starts with n dependencies, so it stays held until each call posted in the loop
  // has run and released one. It runs Counter::Run too, so a batch of 200 makes 201 runs.
  t->call_post(impl, nullptr, &final_rec, n, nullptr, w, &Counter::Run, &c, 0, nullptr);
  for (uint32_t i = 0; i != n; ++i)
    t->call_post(impl, nullptr, nullptr, 0, final_rec, nullptr, &Counter::Run, &c, i, nullptr);
  // Run never returns -1, so a wait that leaves the status unwritten can't pass for success.
  int status = -1;
  t->call_wait(impl, &status, w, nullptr, nullptr);
  t->call_waiter_free(impl, w);
  return status;
}

TEST(ThreadingPool, ServesWaitsIdleRestartsAndFrees) {
  TrackingAllocator alloc;
  {
    dThreadingThreadPoolID pool = dThreadingAllocateThreadPool(4, 0, 0);
    ASSERT_NE(pool, nullptr);
    dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
    const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
    EXPECT_EQ(t->thread_count_get(impl), 0u);

    // The second round reuses the same pool and implementation, which shows that the cleanup makes
    // both usable again.
    for (int round = 0; round != 2; ++round) {
      SCOPED_TRACE(round);
      dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
      EXPECT_EQ(t->thread_count_get(impl), 4u) << "every thread serves on return";
      Counter c;
      EXPECT_EQ(RunBatch(impl, c, 200), 1);
      EXPECT_EQ(c.runs.load(), 201);
      // The order matters: shutdown lets the serving threads leave, the idle wait sees them out,
      // and only then is the implementation reset. Without the shutdown the idle wait would have
      // nothing to end it.
      dThreadingImplementationShutdownProcessing(impl);
      dThreadingThreadPoolWaitIdleState(pool);
      EXPECT_EQ(t->thread_count_get(impl), 0u);
      dThreadingImplementationCleanupForRestart(impl);
    }
    dThreadingFreeThreadPool(pool);
    dThreadingFreeImplementation(impl);
  }
  EXPECT_EQ(alloc.LiveBlocks(), 0u);
  EXPECT_EQ(alloc.SizeMismatches(), 0);
}

// WaitIdleState returns only once the servers have drained the list, which
// here needs a call whose last dependency is released after the shutdown.
TEST(ThreadingPool, WaitIdleReturnsOnlyAfterTheListDrained) {
  dThreadingThreadPoolID pool = dThreadingAllocateThreadPool(3, 0, 0);
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);

  Counter c;
  dCallRecord held = nullptr;
  // The one dependency keeps this call from running until it is released below, so the list can't
  // drain before then.
  t->call_post(impl, nullptr, &held, 1, nullptr, nullptr, &Counter::Run, &c, 0, nullptr);
  dThreadingImplementationShutdownProcessing(impl);
  // Starts at -1 to tell "never stored" from an idle wait that returned with 0 runs.
  std::atomic<int> runs_seen_at_idle{-1};
  // The wait needs its own thread, since this one must still release the held call; waiting here
  // first would deadlock.
  std::thread controller([&] {
    dThreadingThreadPoolWaitIdleState(pool);
    runs_seen_at_idle.store(c.runs.load());
  });
  t->call_dependencies_add(impl, held, -1);
  controller.join();
  EXPECT_EQ(runs_seen_at_idle.load(), 1);

  dThreadingFreeThreadPool(pool);
  dThreadingFreeImplementation(impl);
}

TEST(ThreadingPool, RefusedStackSizesAndFailedAllocationsLeaveNothing) {
  TrackingAllocator alloc;
  // Sizes the platform will not give a thread.
  for (size_t stack : {size_t(0xFFFFFFFFu), size_t(1)}) {
    SCOPED_TRACE(stack);
    // Cleared so that a nonzero value afterwards comes from this attempt.
    errno = 0;
    EXPECT_EQ(dThreadingAllocateThreadPool(2, stack, 0), nullptr);
    EXPECT_NE(errno, 0);
  }
  // How many allocations a pool of three makes; then each of them failed in
  // turn gives no pool.
  const int before = alloc.Allocations();
  dThreadingThreadPoolID whole = dThreadingAllocateThreadPool(3, 256 * 1024, 0);
  ASSERT_NE(whole, nullptr);
  const int made = alloc.Allocations() - before;
  dThreadingFreeThreadPool(whole);
  // With a count of zero the loop below would pass without testing anything.
  ASSERT_GT(made, 0);
  for (int k = 1; k <= made; ++k) {
    // The argument is a running total, not an offset: after 10 allocations, k = 2 makes the 12th
    // fail.
    alloc.FailAt(alloc.Allocations() + k);
    dThreadingThreadPoolID pool = dThreadingAllocateThreadPool(3, 256 * 1024, 0);
    alloc.FailAt(0);
    EXPECT_EQ(pool, nullptr) << "allocation " << k << " of " << made << " failed";
    // Normally frees null; if a pool did come back, this keeps it from also upsetting the block
    // count below.
    dThreadingFreeThreadPool(pool);
  }
  EXPECT_EQ(alloc.LiveBlocks(), 0u);
  EXPECT_EQ(alloc.SizeMismatches(), 0);
  dThreadingFreeThreadPool(nullptr);
}

TEST(ThreadingPool, EmptyPoolServesNothingAndFrees) {
  dThreadingThreadPoolID pool = dThreadingAllocateThreadPool(0, 0, 0);
  ASSERT_NE(pool, nullptr);
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
  EXPECT_EQ(dThreadingImplementationGetFunctions(impl)->thread_count_get(impl), 0u);
  // No shutdown comes first, as no thread is serving and the wait has nothing to wait for.
  dThreadingThreadPoolWaitIdleState(pool);
  dThreadingFreeThreadPool(pool);
  dThreadingFreeImplementation(impl);
}

}  // namespace
