// Worlds stepped on separate caller threads at once, each on the default
// threading implementation: each thread has its own, the results match a
// serial run, and every thread's default is freed when it is no longer
// wanted.
#include <minizel/minizel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../examples/scenes/scenes.h"
#include "alloc_counter.h"
#include "body_snapshot.h"
#include "threading/threading_base.h"

namespace {

using zeltest::BodySnapshot;

constexpr int kThreads = 12;
constexpr int kLinks = 30;
constexpr int kSteps = 60;
constexpr dScalar kDt = 1.0f / 240;

// A chain stepped with the exact stepper on the caller's default.
BodySnapshot runChain() {
  zelscenes::Scene s = zelscenes::buildChain(kLinks);
  for (int i = 0; i < kSteps; ++i)
    if (dWorldStep(s.world, kDt) != 1) return BodySnapshot();
  return BodySnapshot::Take(s.bodies);
}

struct Library {
  Library() { dInitZEL(); }
  ~Library() { dCloseZEL(); }
};

// Holds threads at a point until released.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait(hold, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(ThreadedWorlds, SeparateThreadsStepTheirOwnWorldsOnTheDefaultAsSerially) {
  Library lib;
  const BodySnapshot serial = runChain();
  ASSERT_FALSE(serial.values.empty());
  for (int round = 0; round < 3; ++round) {
    std::vector<BodySnapshot> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&results, t] { results[t] = runChain(); });
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
      EXPECT_TRUE(zeltest::Identical(serial, results[t])) << "thread " << t << ", round " << round;
  }
}

TEST(ThreadedWorlds, EachThreadHasItsOwnDefaultFreedWhenTheThreadEnds) {
  zeltest::AllocCounter counter;
  {
    Library lib;
    dThreadingImplementationID main_impl = nullptr;
    ASSERT_NE(zel::threadingDefaultPair(&main_impl), nullptr);
    const long long before = counter.LiveBytes();

    std::vector<dThreadingImplementationID> impls(kThreads, nullptr);
    std::vector<std::thread> threads;
    Gate all_made;
    std::atomic<int> made{0};
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // A world stepped here uses this thread's default.
        EXPECT_FALSE(runChain().values.empty());
        zel::threadingDefaultPair(&impls[t]);
        ++made;
        all_made.Wait();  // alive together, so no address can be reused
      });
    while (made.load() != kThreads) std::this_thread::yield();
    EXPECT_EQ(zel::threadingDefaultPairCount(), unsigned(kThreads + 1));
    all_made.Open();
    for (std::thread &t : threads) t.join();

    std::set<dThreadingImplementationID> distinct(impls.begin(), impls.end());
    distinct.insert(main_impl);
    EXPECT_EQ(distinct.size(), size_t(kThreads + 1));
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // Every thread's default went with its thread; the main one stays.
    EXPECT_EQ(zel::threadingDefaultPairCount(), 1u);
    EXPECT_EQ(counter.LiveBytes(), before);
    dThreadingImplementationID still = nullptr;
    zel::threadingDefaultPair(&still);
    EXPECT_EQ(still, main_impl);
  }
  EXPECT_EQ(counter.LiveBytes(), 0) << "the library holds nothing once closed";
}

TEST(ThreadedWorlds, LastCloseFreesTheDefaultsOfThreadsStillAlive) {
  zeltest::AllocCounter counter;
  dInitZEL();
  dInitZEL();
  Gate closed;
  std::atomic<int> made{0};
  std::atomic<int> null_after_close{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      EXPECT_NE(zel::threadingDefaultPair(nullptr), nullptr);
      ++made;
      closed.Wait();
      // Closed: no default, and none is made.
      if (zel::threadingDefaultPair(nullptr) == nullptr) ++null_after_close;
    });
  while (made.load() != 4) std::this_thread::yield();
  dCloseZEL();
  EXPECT_EQ(zel::threadingDefaultPairCount(), 5u) << "one close of two";
  dCloseZEL();
  EXPECT_EQ(zel::threadingDefaultPairCount(), 0u);
  EXPECT_EQ(counter.LiveBytes(), 0);
  closed.Open();
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(null_after_close.load(), 4);
  EXPECT_EQ(counter.LiveBytes(), 0);
  EXPECT_EQ(zel::threadingDefaultPairCount(), 0u);

  // Open again: threads get new defaults.
  Library lib;
  std::thread([] { EXPECT_NE(zel::threadingDefaultPair(nullptr), nullptr); }).join();
  EXPECT_EQ(zel::threadingDefaultPairCount(), 1u);
}

TEST(ThreadedWorlds, ThreadCleanupFreesItsDefaultAndALaterStepMakesANewOne) {
  Library lib;
  std::thread([] {
    zelscenes::Scene s = zelscenes::buildChain(3);
    ASSERT_EQ(dWorldStep(s.world, kDt), 1);
    EXPECT_EQ(zel::threadingDefaultPairCount(), 2u);
    dCleanupZELAllDataForThread();
    EXPECT_EQ(zel::threadingDefaultPairCount(), 1u);
    // The world's sync objects outlive the pair that made them.
    ASSERT_EQ(dWorldStep(s.world, kDt), 1);
    EXPECT_EQ(zel::threadingDefaultPairCount(), 2u);
    ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1);
  }).join();
  EXPECT_EQ(zel::threadingDefaultPairCount(), 1u);
}

TEST(ThreadedWorlds, AWorldMovesBetweenThreadsAndIsDestroyedAfterItsFirstThreadEnded) {
  Library lib;
  zelscenes::Scene s = zelscenes::buildChain(5);
  std::thread([&s] { ASSERT_EQ(dWorldStep(s.world, kDt), 1); }).join();
  std::thread([&s] { ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1); }).join();
  ASSERT_EQ(dWorldStep(s.world, kDt), 1);
  std::thread([&s] { s = zelscenes::Scene(); }).join();  // destroyed on a thread with no default
  EXPECT_EQ(s.world, nullptr);
}

void *noMemory(uint32_t) { return nullptr; }

// A thread that cannot make its default fails the step instead of crashing,
// and can still destroy a world whose sync objects another thread's default
// made.
TEST(ThreadedWorlds, AThreadWithoutMemoryForItsDefaultFailsTheStepAndCanDestroy) {
  Library lib;
  zelscenes::Scene s = zelscenes::buildChain(4);
  ASSERT_EQ(dWorldStep(s.world, kDt), 1);
  std::thread([&s] {
    dSetAllocHandler(noMemory);
    EXPECT_EQ(dWorldStep(s.world, kDt), 0);
    EXPECT_EQ(zel::threadingDefaultPair(nullptr), nullptr);
    s = zelscenes::Scene();
    dSetAllocHandler(nullptr);
  }).join();
  EXPECT_EQ(zel::threadingDefaultPairCount(), 1u);
}

TEST(ThreadedWorlds, ASteadyStepOnAThreadsOwnDefaultAllocatesNothing) {
  Library lib;
  std::vector<int> requests(4, -1);
  std::vector<std::thread> threads;
  // One at a time, so that the counts are each thread's own.
  for (int t = 0; t < 4; ++t) {
    std::thread([&requests, t] {
      zelscenes::Scene s = zelscenes::buildChain(10);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1);
      zeltest::AllocCounter counter;
      for (int i = 0; i < 20; ++i) ASSERT_EQ(t % 2 ? dWorldQuickStep(s.world, kDt) : dWorldStep(s.world, kDt), 1);
      requests[t] = counter.Requests();
    }).join();
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(requests[t], 0) << "thread " << t;
}

}  // namespace

namespace {

// Motors pushing at their stops apply their forces to both bodies directly;
// with joints filled on several threads the hub's accumulators are shared.
// Every force must arrive: the threaded hub ends where the serial one does,
// up to the order in which the forces were summed.
TEST(ThreadedMotorsAtStops, EveryMotorsForceReachesASharedBody) {
  Library lib;
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick" : "exact");
    auto run = [quick](unsigned threads) {
      zelscenes::Scene s = zelscenes::buildMotorStar(96);
      zelscenes::ServedThreads pool(threads == 0 ? 1 : threads);
      if (threads != 0) pool.attach(s.world);
      dWorldSetRandomSeed(s.world, 7);
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(quick ? dWorldQuickStep(s.world, kDt) : dWorldStep(s.world, kDt), 1);
      BodySnapshot out = BodySnapshot::Take(s.bodies);
      dWorldSetStepThreadingImplementation(s.world, nullptr, nullptr);
      return out;
    };
    // Each motor's push on its arm is held by the stop's row, and its push
    // on the hub is what balances that row's reaction there: the hub stays
    // nearly at rest only if every push reached it.
    const BodySnapshot serial = run(0);
    for (int round = 0; round < 5; ++round) {
      const BodySnapshot threaded = run(4);
      ASSERT_EQ(threaded.values.size(), serial.values.size());
      double worst = 0;
      for (size_t i = 0; i < serial.values.size(); ++i)
        worst = std::max(worst, double(std::fabs(threaded.values[i] - serial.values[i])));
      // Sums of 96 forces in another order differ by a few ulps (over many
      // steps the solver's active sets amplify that, hence two steps only);
      // one lost push (at least 0.5 N m on the hub) changes its angular
      // velocity by about 0.3 rad/s within a step.
      EXPECT_LT(worst, 1e-4) << "round " << round;
    }
  }
}

}  // namespace
