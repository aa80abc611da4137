// Both built-in threading implementations: dependency graphs, faults,
// waiting, serving, record reservation and allocation failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "threading/threading_impl.h"
#include "threading_test_support.h"

namespace {

using threading_test::Harness;
using threading_test::Kind;
using threading_test::TrackingAllocator;

// Each node records when it started and ended on a shared clock, so the
// order a graph ran in can be checked afterwards without timing anything.
struct Node {
  std::atomic<int> runs{0};
  int start = -1;
  int end = -1;
  bool fail = false;
};

struct Graph {
  explicit Graph(size_t n) : nodes(n) {}
  std::atomic<int> clock{0};
  std::vector<Node> nodes;
  std::vector<uint32_t> order;  // filled only on the self-threaded kind

  static int Run(void *ctx, uint32_t index, dCallRecord) {
    Graph &g = *static_cast<Graph *>(ctx);
    Node &n = g.nodes[index];
    n.start = g.clock.fetch_add(1);
    n.runs.fetch_add(1);
    n.end = g.clock.fetch_add(1);
    return n.fail ? 0 : 1;
  }
  static int RunRecordingOrder(void *ctx, uint32_t index, dCallRecord self) {
    static_cast<Graph *>(ctx)->order.push_back(index);
    return Run(ctx, index, self);
  }
  bool Before(uint32_t a, uint32_t b) const { return nodes[a].end < nodes[b].start; }
};

class ThreadingGraph : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Threading, ThreadingGraph,
                         ::testing::Values(Kind::kSelf, Kind::kMulti1, Kind::kMulti4,
                                           Kind::kMulti8),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                           return std::string(threading_test::KindName(i.param));
                         });

// fan-out of 100 -> join -> chain 1..9 -> final (with the waiter)
TEST_P(ThreadingGraph, FanOutJoinChainRunEachCallOnceInDependencyOrder) {
  Harness h(GetParam());
  constexpr uint32_t kFan = 100, kChain = 9;
  const uint32_t final_id = 0, join_id = kChain + 1, fan0 = join_id + 1;
  Graph g(fan0 + kFan);
  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  ASSERT_NE(w, nullptr);

  std::vector<int> faults(g.nodes.size(), -1);
  dCallRecord next = nullptr;
  h.Post(&faults[final_id], &next, 1, nullptr, w, &Graph::Run, &g, final_id);
  for (uint32_t c = kChain; c != 0; --c) h.Post(&faults[c], &next, 1, next, nullptr, &Graph::Run, &g, c);
  dCallRecord join = nullptr;
  // One count per fan-out call plus one held by us while we post them.
  h.Post(&faults[join_id], &join, kFan + 1, next, nullptr, &Graph::Run, &g, join_id);
  for (uint32_t i = 0; i != kFan; ++i)
    h.Post(&faults[fan0 + i], nullptr, 0, join, nullptr, &Graph::Run, &g, fan0 + i);
  if (h.SelfThreaded()) {
    EXPECT_EQ(g.clock.load(), 0) << "posting must not run anything";
  }
  h.Add(join, -1);
  EXPECT_EQ(h.Wait(w), 1);

  for (size_t i = 0; i != g.nodes.size(); ++i) {
    EXPECT_EQ(g.nodes[i].runs.load(), 1) << "node " << i;
    EXPECT_EQ(faults[i], 0) << "node " << i;
  }
  for (uint32_t i = 0; i != kFan; ++i) EXPECT_TRUE(g.Before(fan0 + i, join_id));
  EXPECT_TRUE(g.Before(join_id, 1));
  for (uint32_t c = 1; c != kChain; ++c) EXPECT_TRUE(g.Before(c, c + 1));
  EXPECT_TRUE(g.Before(kChain, final_id));
  h.table->call_waiter_free(h.impl, w);
}

// A chain n0 -> n1 -> n2 -> n3 (n3 has the waiter) with one failing link:
// that link and everything above it report a fault, nothing below it does,
// and every call still runs.
TEST_P(ThreadingGraph, FaultReachesEveryFaultOutAboveTheFailingCall) {
  Harness h(GetParam());
  for (int failing : {-1, 0, 2, 3}) {
    SCOPED_TRACE(failing);
    Graph g(4);
    if (failing >= 0) g.nodes[failing].fail = true;
    dCallWaiter w = h.table->call_waiter_alloc(h.impl);
    int faults[4] = {-1, -1, -1, -1};
    dCallRecord up = nullptr;
    for (int k = 3; k >= 0; --k)
      h.Post(&faults[k], &up, k == 0 ? 0 : 1, up, k == 3 ? w : nullptr, &Graph::Run, &g,
             uint32_t(k));
    EXPECT_EQ(h.Wait(w), 1);
    for (int k = 0; k != 4; ++k) {
      EXPECT_EQ(faults[k], failing >= 0 && k >= failing ? 1 : 0) << "link " << k;
      EXPECT_EQ(g.nodes[k].runs.load(), 1);
    }
    h.table->call_waiter_free(h.impl, w);
  }
}

// A running parent posts children that it must wait for (adding one to its
// own count for each). Its completion, seen through its dependent `final`,
// comes after every child; a failing child faults the parent and `final`.
struct SpawnContext {
  Harness *h;
  Graph *g;
  dCallWaiter final_waiter;
  int child_faults[3];
  std::atomic<int> early_signals{0};
};

int SpawnChild(void *ctx, uint32_t index, dCallRecord self) {
  SpawnContext &s = *static_cast<SpawnContext *>(ctx);
  if (!s.h->SelfThreaded()) {
    // The parent is not complete yet, so its waiter must not be signalled.
    const dWaitTimeout poll = {0, 0};
    if (s.h->Wait(s.final_waiter, &poll) != 0) s.early_signals.fetch_add(1);
  }
  return Graph::Run(s.g, index, self);
}

int SpawnParent(void *ctx, uint32_t index, dCallRecord self) {
  SpawnContext &s = *static_cast<SpawnContext *>(ctx);
  for (uint32_t c = 2; c != 5; ++c) {
    s.h->Add(self, 1);
    s.h->Post(&s.child_faults[c - 2], nullptr, 0, self, nullptr, &SpawnChild, &s, c);
  }
  return Graph::Run(s.g, index, self);
}

TEST_P(ThreadingGraph, ParentCompletesOnlyAfterTheChildrenItPosted) {
  Harness h(GetParam());
  for (bool child_fails : {false, true}) {
    SCOPED_TRACE(child_fails);
    Graph g(5);  // 0 final, 1 parent, 2..4 children
    g.nodes[3].fail = child_fails;
    SpawnContext s{&h, &g, h.table->call_waiter_alloc(h.impl), {-1, -1, -1}};
    int final_fault = -1, parent_fault = -1;
    dCallRecord final_rec = nullptr;
    h.Post(&final_fault, &final_rec, 1, nullptr, s.final_waiter, &Graph::Run, &g, 0);
    h.Post(&parent_fault, nullptr, 0, final_rec, nullptr, &SpawnParent, &s, 1);
    EXPECT_EQ(h.Wait(s.final_waiter), 1);
    for (uint32_t c = 2; c != 5; ++c) {
      EXPECT_TRUE(g.Before(c, 0)) << "child " << c;
      EXPECT_EQ(g.nodes[c].runs.load(), 1);
    }
    EXPECT_EQ(s.early_signals.load(), 0);
    EXPECT_EQ(parent_fault, child_fails ? 1 : 0);
    EXPECT_EQ(final_fault, child_fails ? 1 : 0);
    EXPECT_EQ(s.child_faults[1], child_fails ? 1 : 0);
    EXPECT_EQ(s.child_faults[0], 0);
    h.table->call_waiter_free(h.impl, s.final_waiter);
  }
}

TEST_P(ThreadingGraph, WaiterStaysSignalledUntilReset) {
  Harness h(GetParam());
  Graph g(2);
  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  h.Post(nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 0);
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(h.Wait(w), 1) << "a completed waiter lets every wait pass";
  h.table->call_waiter_reset(h.impl, w);
  h.Post(nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 1);
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(g.nodes[0].runs.load() + g.nodes[1].runs.load(), 2);
  h.table->call_waiter_free(h.impl, w);
}

//------------------------------------------------------------------ self-threaded specifics

TEST(ThreadingSelf, NewestReadyCallRunsFirst) {
  Harness h(Kind::kSelf);
  Graph g(6);
  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  dCallRecord final_rec = nullptr;
  h.Post(nullptr, &final_rec, 5, nullptr, w, &Graph::RunRecordingOrder, &g, 5);
  for (uint32_t i = 0; i != 5; ++i)
    h.Post(nullptr, nullptr, 0, final_rec, nullptr, &Graph::RunRecordingOrder, &g, i);
  EXPECT_TRUE(g.order.empty());
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(g.order, (std::vector<uint32_t>{4, 3, 2, 1, 0, 5}));
  h.table->call_waiter_free(h.impl, w);
}

TEST(ThreadingSelf, ServingReturnsAtOnceAndStopRestartDoNothing) {
  dThreadingImplementationID impl = dThreadingAllocateSelfThreadedImplementation();
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  int ready_calls = 0;
  dExternalThreadingServeMultiThreadedImplementation(
      impl, [](void *c) { ++*static_cast<int *>(c); }, &ready_calls);
  EXPECT_EQ(ready_calls, 0);
  EXPECT_EQ(t->thread_count_get(impl), 1u);
  dThreadingImplementationShutdownProcessing(impl);
  dThreadingImplementationCleanupForRestart(impl);
  // Still usable: mutexes are no-ops and calls still run inside the wait.
  dMutexSet m = t->mutex_group_alloc(impl, 3, nullptr);
  ASSERT_NE(m, nullptr);
  t->mutex_lock(impl, m, 2);
  t->mutex_unlock(impl, m, 2);
  t->mutex_group_free(impl, m);
  Graph g(1);
  dCallWaiter w = t->call_waiter_alloc(impl);
  t->call_post(impl, nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 0, nullptr);
  int status = -1;
  t->call_wait(impl, &status, w, nullptr, nullptr);
  EXPECT_EQ(status, 1);
  t->call_waiter_free(impl, w);
  dThreadingFreeImplementation(impl);
}

// Nothing left to run can signal the waiter: report instead of hanging.
TEST(ThreadingSelfDeathTest, WaitThatNothingCanSignalIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *expected = "assertion \"false\" failed in src/threading_fake_sync:[0-9]+";
  EXPECT_DEATH(
      {
        Harness h(Kind::kSelf);
        dCallWaiter w = h.table->call_waiter_alloc(h.impl);
        h.Wait(w);  // nothing posted at all
      },
      expected);
  EXPECT_DEATH(
      {
        Harness h(Kind::kSelf);
        Graph g(1);
        dCallWaiter w = h.table->call_waiter_alloc(h.impl);
        // Its one dependency is never released.
        h.Post(nullptr, nullptr, 1, nullptr, w, &Graph::Run, &g, 0);
        h.Wait(w);
      },
      expected);
}

//------------------------------------------------------------------ multi-threaded specifics

void ServeOn(std::vector<std::thread> &threads, dThreadingImplementationID impl, unsigned n) {
  std::atomic<unsigned> ready{0};
  for (unsigned i = 0; i != n; ++i)
    threads.emplace_back([impl, &ready] {
      dExternalThreadingServeMultiThreadedImplementation(
          impl, [](void *c) { static_cast<std::atomic<unsigned> *>(c)->fetch_add(1); }, &ready);
    });
  while (ready.load() != n) std::this_thread::yield();
}

void JoinAll(std::vector<std::thread> &threads) {
  for (std::thread &t : threads) t.join();
  threads.clear();
}

TEST(ThreadingMulti, TimedWaitsPollAndExpireThenAnUnlimitedWaitSucceeds) {
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  ASSERT_NE(impl, nullptr);
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  EXPECT_EQ(t->thread_count_get(impl), 0u) << "nobody serves yet";
  Graph g(1);
  dCallWaiter w = t->call_waiter_alloc(impl);
  t->call_post(impl, nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 0, nullptr);

  // Nobody serves, so the call cannot have run: both limited waits expire.
  const dWaitTimeout limits[] = {{0, 0}, {0, 1}, {0, 2000000}};
  for (const dWaitTimeout &limit : limits) {
    int status = -1;
    t->call_wait(impl, &status, w, &limit, nullptr);
    EXPECT_EQ(status, 0) << limit.wait_sec << " s " << limit.wait_nsec << " ns";
  }
  EXPECT_EQ(g.nodes[0].runs.load(), 0);

  std::vector<std::thread> servers;
  ServeOn(servers, impl, 1);
  EXPECT_EQ(t->thread_count_get(impl), 1u);
  int status = -1;
  t->call_wait(impl, &status, w, nullptr, nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(g.nodes[0].runs.load(), 1);

  // A generous limit ends as soon as the waiter is signalled.
  t->call_waiter_reset(impl, w);
  t->call_post(impl, nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 0, nullptr);
  const dWaitTimeout long_limit = {1000000000, 0};
  t->call_wait(impl, &status, w, &long_limit, nullptr);
  EXPECT_EQ(status, 1);

  dThreadingImplementationShutdownProcessing(impl);
  JoinAll(servers);
  EXPECT_EQ(t->thread_count_get(impl), 0u);
  t->call_waiter_free(impl, w);
  dThreadingFreeImplementation(impl);
}

TEST(ThreadingMulti, ATimedWaitNeverEndsBeforeItsLimit) {
  // A part of a millisecond still waits until the limit has passed (the
  // wait is in whole milliseconds, rounded up), and never times out early.
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  ASSERT_NE(impl, nullptr);
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  dCallWaiter w = t->call_waiter_alloc(impl);
  Graph g(1);
  t->call_post(impl, nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 0, nullptr);
  const dWaitTimeout limits[] = {{0, 999999}, {0, 1500000}, {0, 2000001}};
  for (const dWaitTimeout &limit : limits) {
    const auto begin = std::chrono::steady_clock::now();
    int status = -1;
    t->call_wait(impl, &status, w, &limit, nullptr);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(status, 0);
    EXPECT_GE(waited, std::chrono::nanoseconds(limit.wait_nsec)) << limit.wait_nsec << " ns";
  }
  std::vector<std::thread> servers;
  ServeOn(servers, impl, 1);
  int status = -1;
  t->call_wait(impl, &status, w, nullptr, nullptr);
  EXPECT_EQ(status, 1);
  dThreadingImplementationShutdownProcessing(impl);
  JoinAll(servers);
  t->call_waiter_free(impl, w);
  dThreadingFreeImplementation(impl);
}

// Eight calls on eight servers each post 2000 calls at once: records are
// taken from and returned to the pool by every thread together.
TEST(ThreadingMulti, ManyPostersTakeAndReturnRecordsAtOnce) {
  constexpr uint32_t kPosters = 8, kEach = 2000;
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  ASSERT_NE(impl, nullptr);
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  ASSERT_EQ(t->call_records_reserve(impl, 64), 1);  // fewer than in flight: the pool cycles
  std::vector<std::thread> servers;
  ServeOn(servers, impl, kPosters);

  struct Posting {
    dThreadingImplementationID impl;
    const dThreadingFunctionTable *t;
    Graph leaves{kPosters * kEach};
    static int Poster(void *ctx, uint32_t index, dCallRecord self) {
      Posting &p = *static_cast<Posting *>(ctx);
      p.t->call_dependencies_add(p.impl, self, int32_t(kEach));
      for (uint32_t i = 0; i != kEach; ++i)
        p.t->call_post(p.impl, nullptr, nullptr, 0, self, nullptr, &Graph::Run, &p.leaves,
                       index * kEach + i, nullptr);
      return 1;
    }
  } posting{impl, t};
  dCallWaiter w = t->call_waiter_alloc(impl);
  dCallRecord done = nullptr;
  t->call_post(impl, nullptr, &done, kPosters + 1, nullptr, w,
               [](void *, uint32_t, dCallRecord) { return 1; }, nullptr, 0, nullptr);
  for (uint32_t i = 0; i != kPosters; ++i)
    t->call_post(impl, nullptr, nullptr, 0, done, nullptr, &Posting::Poster, &posting, i, nullptr);
  t->call_dependencies_add(impl, done, -1);
  int status = -1;
  t->call_wait(impl, &status, w, nullptr, nullptr);
  EXPECT_EQ(status, 1);
  uint32_t wrong_runs = 0;
  for (const Node &n : posting.leaves.nodes) wrong_runs += n.runs.load() != 1 ? 1 : 0;
  EXPECT_EQ(wrong_runs, 0u);

  dThreadingImplementationShutdownProcessing(impl);
  JoinAll(servers);
  t->call_waiter_free(impl, w);
  dThreadingFreeImplementation(impl);
}

// After a shutdown the servers keep going until the list is empty, and the
// implementation can be served again after a restart.
TEST(ThreadingMulti, ShutdownDrainsTheListThenRestartServesAgain) {
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  Graph g(2);
  std::vector<std::thread> servers;
  ServeOn(servers, impl, 3);
  EXPECT_EQ(t->thread_count_get(impl), 3u);

  dCallRecord held = nullptr;
  t->call_post(impl, nullptr, &held, 1, nullptr, nullptr, &Graph::Run, &g, 0, nullptr);
  dThreadingImplementationShutdownProcessing(impl);
  // Had the servers left already, this call would never run.
  t->call_dependencies_add(impl, held, -1);
  JoinAll(servers);
  EXPECT_EQ(g.nodes[0].runs.load(), 1);
  EXPECT_EQ(t->thread_count_get(impl), 0u);

  dThreadingImplementationCleanupForRestart(impl);
  ServeOn(servers, impl, 2);
  dCallWaiter w = t->call_waiter_alloc(impl);
  t->call_post(impl, nullptr, nullptr, 0, nullptr, w, &Graph::Run, &g, 1, nullptr);
  int status = -1;
  t->call_wait(impl, &status, w, nullptr, nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(g.nodes[1].runs.load(), 1);
  dThreadingImplementationShutdownProcessing(impl);
  JoinAll(servers);
  t->call_waiter_free(impl, w);
  dThreadingFreeImplementation(impl);
}

TEST(ThreadingMulti, MutexSetSerialisesCallsOfManyThreads) {
  Harness h(Kind::kMulti8);
  struct Shared {
    Harness *h;
    dMutexSet set;
    long counter = 0;  // plain on purpose: only the mutex protects it
  } s{&h, h.table->mutex_group_alloc(h.impl, 3, nullptr)};
  ASSERT_NE(s.set, nullptr);
  auto work = [](void *ctx, uint32_t, dCallRecord) -> int {
    Shared &s = *static_cast<Shared *>(ctx);
    for (int i = 0; i != 1000; ++i) {
      s.h->table->mutex_lock(s.h->impl, s.set, 1);
      ++s.counter;
      s.h->table->mutex_unlock(s.h->impl, s.set, 1);
    }
    return 1;
  };
  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  dCallRecord final_rec = nullptr;
  h.Post(nullptr, &final_rec, 64, nullptr, w, [](void *, uint32_t, dCallRecord) { return 1; },
         nullptr, 0);
  for (uint32_t i = 0; i != 64; ++i) h.Post(nullptr, nullptr, 0, final_rec, nullptr, work, &s, i);
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(s.counter, 64 * 1000);
  h.table->call_waiter_free(h.impl, w);
  h.table->mutex_group_free(h.impl, s.set);
}

// Threads that find a mutex held for long stop spinning and park; every one
// of them must get in once the holder lets go, one at a time.
TEST(ThreadingMulti, MutexWaitersThatGaveUpSpinningAreAllLetIn) {
  Harness h(Kind::kMulti8);
  struct Shared {
    Harness *h;
    dMutexSet set;
    std::atomic<int> started{0};
    long counter = 0;  // plain on purpose: only the mutex protects it
  } s{&h, h.table->mutex_group_alloc(h.impl, 1, nullptr)};
  ASSERT_NE(s.set, nullptr);
  auto work = [](void *ctx, uint32_t, dCallRecord) -> int {
    Shared &s = *static_cast<Shared *>(ctx);
    s.started.fetch_add(1);
    for (int i = 0; i != 100; ++i) {
      s.h->table->mutex_lock(s.h->impl, s.set, 0);
      ++s.counter;
      s.h->table->mutex_unlock(s.h->impl, s.set, 0);
    }
    return 1;
  };
  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  dCallRecord final_rec = nullptr;
  h.Post(nullptr, &final_rec, 8, nullptr, w, [](void *, uint32_t, dCallRecord) { return 1; },
         nullptr, 0);
  h.table->mutex_lock(h.impl, s.set, 0);
  for (uint32_t i = 0; i != 8; ++i) h.Post(nullptr, nullptr, 0, final_rec, nullptr, work, &s, i);
  while (s.started.load() != 8) std::this_thread::yield();
  // Long past any spin: the servers are parked by now (or about to be).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s.counter, 0);
  h.table->mutex_unlock(h.impl, s.set, 0);
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(s.counter, 8 * 100);
  h.table->call_waiter_free(h.impl, w);
  h.table->mutex_group_free(h.impl, s.set);
}

// One server is held inside a call while more calls are posted: those wait
// as new arrivals and must then go to the front of the calls listed before
// them, the whole list still running newest first and each call once.
// Idle servers sleep on a wake-up that counts: each wake-up lets one
// sleeper go, however many come before anyone sleeps, up to the number of
// servers; more would only send servers scanning an empty list.
TEST(ThreadingMulti, ServerWakeupsCountUpToTheServers) {
  dxServerWakeup wakeup;
  ASSERT_TRUE(wakeup.Init());
  for (int i = 0; i < 5; ++i) wakeup.WakeupAThread(3);  // nobody asleep yet: 3 kept
  std::atomic<int> passed{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 4; ++i)
    sleepers.emplace_back([&] {
      wakeup.Sleep();
      passed.fetch_add(1);
    });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (passed.load() < 3 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(passed.load(), 3);  // the fourth waits for a wake-up of its own
  for (int i = passed.load(); i < 4; ++i) wakeup.WakeupAThread(3);
  for (std::thread &t : sleepers) t.join();
  EXPECT_EQ(passed.load(), 4);
  // Stopping lets every sleeper through until the reset.
  wakeup.WakeupAllThreads();
  wakeup.Sleep();
  wakeup.Sleep();
  wakeup.ResetWakeup();
  wakeup.Finalize();
}

TEST(ThreadingMulti, CallsPostedWhileServersAreBusyRunNewestFirst) {
  Harness h(Kind::kMulti1);
  struct Shared {
    std::atomic<int> gate{0};  // 1: the gate call runs; 2: it may return
    std::mutex mutex;
    std::vector<uint32_t> order;
  } s;
  auto record = [](void *ctx, uint32_t index, dCallRecord) -> int {
    Shared &s = *static_cast<Shared *>(ctx);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.order.push_back(index);
    return 1;
  };
  auto gate = [](void *ctx, uint32_t, dCallRecord) -> int {
    Shared &s = *static_cast<Shared *>(ctx);
    s.gate.store(1);
    while (s.gate.load() != 2) std::this_thread::yield();
    return 1;
  };
  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  dCallRecord final_rec = nullptr;
  h.Post(nullptr, &final_rec, 7, nullptr, w, [](void *, uint32_t, dCallRecord) { return 1; },
         nullptr, 0);
  // 0..2: held back by one count each, so the server's scan for the gate
  // call lists them without running them.
  dCallRecord held[3];
  for (uint32_t i = 0; i != 3; ++i) h.Post(nullptr, &held[i], 1, final_rec, nullptr, record, &s, i);
  h.Post(nullptr, nullptr, 0, final_rec, nullptr, gate, &s, 99);
  while (s.gate.load() != 1) std::this_thread::yield();
  // 3..5 arrive while the only server is busy; then 0..2 become ready too.
  for (uint32_t i = 3; i != 6; ++i) h.Post(nullptr, nullptr, 0, final_rec, nullptr, record, &s, i);
  for (dCallRecord r : held) h.Add(r, -1);
  s.gate.store(2);
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(s.order, (std::vector<uint32_t>{5, 4, 3, 2, 1, 0}));
  h.table->call_waiter_free(h.impl, w);
}

// With the pool empty and the allocator failing, posters sleep until a
// finished call gives its record back; every call still runs exactly once.
TEST(ThreadingMulti, PostersOutOfRecordsSleepUntilOneIsReturned) {
  TrackingAllocator alloc;
  {
    Harness h(Kind::kMulti4);
    ASSERT_EQ(h.table->call_records_reserve(h.impl, 3), 1);
    dCallWaiter w = h.table->call_waiter_alloc(h.impl);
    constexpr uint32_t kCalls = 2000;
    Graph g(kCalls);
    dCallRecord final_rec = nullptr;
    h.Post(nullptr, &final_rec, kCalls + 1, nullptr, w, [](void *, uint32_t, dCallRecord) { return 1; },
           nullptr, 0);
    alloc.FailFrom(alloc.Allocations() + 1);
    // Two posting threads compete for the two records left.
    std::thread other([&] {
      for (uint32_t i = 1; i < kCalls; i += 2)
        h.Post(nullptr, nullptr, 0, final_rec, nullptr, &Graph::Run, &g, i);
    });
    for (uint32_t i = 0; i < kCalls; i += 2)
      h.Post(nullptr, nullptr, 0, final_rec, nullptr, &Graph::Run, &g, i);
    other.join();
    h.Add(final_rec, -1);
    EXPECT_EQ(h.Wait(w), 1);
    alloc.FailFrom(0);
    int wrong_runs = 0;
    for (const Node &n : g.nodes) wrong_runs += n.runs.load() != 1 ? 1 : 0;
    EXPECT_EQ(wrong_runs, 0);
    h.table->call_waiter_free(h.impl, w);
  }
  EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

//------------------------------------------------------------------ both: memory

class ThreadingMemory : public ::testing::TestWithParam<bool> {
 protected:
  dThreadingImplementationID Allocate() {
    return GetParam() ? dThreadingAllocateMultiThreadedImplementation()
                      : dThreadingAllocateSelfThreadedImplementation();
  }
};

INSTANTIATE_TEST_SUITE_P(Threading, ThreadingMemory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "Multi" : "Self");
                         });

TEST_P(ThreadingMemory, ReserveGrowsThePoolOnceAndPostingThenReusesIt) {
  TrackingAllocator alloc;
  {
    Harness h(GetParam() ? Kind::kMulti1 : Kind::kSelf);
    int before = alloc.Allocations();
    EXPECT_EQ(h.table->call_records_reserve(h.impl, 0), 1);
    EXPECT_EQ(alloc.Allocations(), before);
    EXPECT_EQ(h.table->call_records_reserve(h.impl, 6), 1);
    EXPECT_EQ(alloc.Allocations(), before + 6);
    EXPECT_EQ(h.table->call_records_reserve(h.impl, 6), 1);
    EXPECT_EQ(h.table->call_records_reserve(h.impl, 2), 1);
    EXPECT_EQ(alloc.Allocations(), before + 6);

    // Six calls in flight at once come out of the reserve.
    Graph g(6);
    dCallWaiter w = h.table->call_waiter_alloc(h.impl);
    before = alloc.Allocations();
    dCallRecord final_rec = nullptr;
    h.Post(nullptr, &final_rec, 5, nullptr, w, &Graph::Run, &g, 0);
    for (uint32_t i = 1; i != 6; ++i) h.Post(nullptr, nullptr, 0, final_rec, nullptr, &Graph::Run, &g, i);
    EXPECT_EQ(h.Wait(w), 1);
    EXPECT_EQ(alloc.Allocations(), before);

    // A failed reserve keeps what it added; the next one adds only the rest.
    alloc.FailFrom(alloc.Allocations() + 3);
    EXPECT_EQ(h.table->call_records_reserve(h.impl, 10), 0);
    alloc.FailFrom(0);
    before = alloc.Allocations();
    EXPECT_EQ(h.table->call_records_reserve(h.impl, 10), 1);
    EXPECT_EQ(alloc.Allocations(), before + 2);
    h.table->call_waiter_free(h.impl, w);
  }
  EXPECT_EQ(alloc.LiveBlocks(), 0u);
  EXPECT_EQ(alloc.SizeMismatches(), 0);
}

// Every allocation an object makes, failed in turn: the allocator returns
// null and nothing is left behind.
TEST_P(ThreadingMemory, AllocationFailuresGiveNullAndLeakNothing) {
  TrackingAllocator alloc;
  // How many allocations a creation makes; then each of them failed in turn.
  const int before = alloc.Allocations();
  dThreadingImplementationID impl = Allocate();
  ASSERT_NE(impl, nullptr);
  const int made = alloc.Allocations() - before;
  ASSERT_GT(made, 0);
  for (int k = 1; k <= made; ++k) {
    alloc.FailAt(alloc.Allocations() + k);
    EXPECT_EQ(Allocate(), nullptr) << "allocation " << k << " of " << made << " failed";
    alloc.FailAt(0);
  }
  // The objects an implementation makes, failed once each.
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(impl);
  alloc.FailAt(alloc.Allocations() + 1);
  EXPECT_EQ(t->mutex_group_alloc(impl, 3, nullptr), nullptr);
  alloc.FailAt(alloc.Allocations() + 1);
  EXPECT_EQ(t->call_waiter_alloc(impl), nullptr);
  alloc.FailAt(alloc.Allocations() + 1);
  EXPECT_EQ(t->call_records_reserve(impl, 1), 0);
  alloc.FailAt(0);
  dMutexSet m = t->mutex_group_alloc(impl, 3, nullptr);
  dCallWaiter w = t->call_waiter_alloc(impl);
  EXPECT_NE(m, nullptr);
  EXPECT_NE(w, nullptr);
  t->mutex_group_free(impl, m);
  t->call_waiter_free(impl, w);
  dThreadingFreeImplementation(impl);
  EXPECT_EQ(alloc.LiveBlocks(), 0u);
  EXPECT_EQ(alloc.SizeMismatches(), 0);
}

TEST(ThreadingTable, SharedStaticTableAndNullFree) {
  dThreadingImplementationID a = dThreadingAllocateSelfThreadedImplementation();
  dThreadingImplementationID b = dThreadingAllocateMultiThreadedImplementation();
  const dThreadingFunctionTable *t = dThreadingImplementationGetFunctions(a);
  EXPECT_EQ(t, dThreadingImplementationGetFunctions(b));
  EXPECT_EQ(t, dThreadingImplementationGetFunctions(nullptr));
  EXPECT_EQ(t->table_size, sizeof(dThreadingFunctionTable));
  dThreadingFreeImplementation(nullptr);
  dThreadingFreeImplementation(a);
  dThreadingFreeImplementation(b);
}

//------------------------------------------------------------------ stress

// A forest of random trees posted up front (a parent counts its children and
// is posted before them), where some calls also post two children of their
// own while running. Every call must run exactly once and after all of its
// children.
struct StressNode {
  std::atomic<int> runs{0};
  int start = -1, end = -1;
  int parent = -1;  // -1: the forest's final call
  bool spawns = false;
};

struct Stress {
  Harness *h;
  std::vector<StressNode> nodes;
  std::atomic<int> clock{0};
  std::atomic<uint32_t> next_dynamic{0};

  static int Run(void *ctx, uint32_t index, dCallRecord self) {
    Stress &s = *static_cast<Stress *>(ctx);
    StressNode &n = s.nodes[index];
    n.start = s.clock.fetch_add(1);
    n.runs.fetch_add(1);
    if (n.spawns) {
      for (int c = 0; c != 2; ++c) {
        const uint32_t id = s.next_dynamic.fetch_add(1);
        s.nodes[id].parent = int(index);
        s.h->Add(self, 1);
        s.h->Post(nullptr, nullptr, 0, self, nullptr, &Run, &s, id);
      }
    }
    n.end = s.clock.fetch_add(1);
    return 1;
  }
};

// `total` calls: nine tenths posted up front, every 18th of those posting two
// more while it runs.
void RunStress(Kind kind, uint32_t total) {
  Harness h(kind);
  const uint32_t posted = total / 10 * 9;
  Stress s{&h, std::vector<StressNode>(posted + posted / 18 * 2)};
  ASSERT_EQ(s.nodes.size(), total);
  s.next_dynamic.store(posted);

  // Shape the forest first: trees of 1..200 nodes, parents before children.
  std::mt19937 rng(12345);
  std::vector<uint32_t> children(posted, 0);
  std::vector<uint32_t> roots;
  for (uint32_t i = 0; i < posted;) {
    const uint32_t size = std::min<uint32_t>(posted - i, 1 + rng() % 200);
    roots.push_back(i);
    for (uint32_t k = 1; k < size; ++k) {
      const uint32_t parent = i + rng() % k;
      s.nodes[i + k].parent = int(parent);
      ++children[parent];
    }
    i += size;
  }
  for (uint32_t i = 0; i < posted; i += 18) s.nodes[i].spawns = true;

  dCallWaiter w = h.table->call_waiter_alloc(h.impl);
  int final_fault = -1;
  dCallRecord final_rec = nullptr;
  h.Post(&final_fault, &final_rec, uint32_t(roots.size()) + 1, nullptr, w,
         [](void *, uint32_t, dCallRecord) { return 1; }, nullptr, 0);
  std::vector<dCallRecord> records(posted, nullptr);
  for (uint32_t i = 0; i != posted; ++i) {
    const int p = s.nodes[i].parent;
    h.Post(nullptr, &records[i], children[i], p < 0 ? final_rec : records[p], nullptr,
           &Stress::Run, &s, i);
  }
  h.Add(final_rec, -1);
  EXPECT_EQ(h.Wait(w), 1);
  EXPECT_EQ(final_fault, 0);
  EXPECT_EQ(s.next_dynamic.load(), total);

  // A posted child ends before its parent starts. A child posted by a
  // running call may overlap that call, but the call completes only after
  // it, so it still ends before the spawner's own parent starts.
  uint32_t wrong_runs = 0, wrong_order = 0;
  for (uint32_t i = 0; i != total; ++i) {
    const StressNode &n = s.nodes[i];
    wrong_runs += n.runs.load() != 1 ? 1 : 0;
    int after = n.parent;
    if (i >= posted) after = s.nodes[after].parent;
    if (after >= 0 && !(n.end < s.nodes[after].start)) ++wrong_order;
  }
  EXPECT_EQ(wrong_runs, 0u);
  EXPECT_EQ(wrong_order, 0u);
  h.table->call_waiter_free(h.impl, w);
}

TEST(ThreadingStress, EightServersRunHundredThousandCallsExactlyOnce) {
  RunStress(Kind::kMulti8, 100000);
}

TEST(ThreadingStress, SelfThreadedRunsTwentyThousandCallsExactlyOnce) {
  RunStress(Kind::kSelf, 20000);
}

}  // namespace
