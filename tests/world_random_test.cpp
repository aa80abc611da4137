// A world's own generator: opt-in, draws exactly the iterative stepper's
// reshuffles, leaves the library's generator alone, and makes worlds stepped
// at once on separate threads reproduce their serial results.
#include <minizel/minizel.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../examples/scenes/scenes.h"
#include "body_snapshot.h"

namespace {

using zeltest::BodySnapshot;

constexpr dScalar kDt = 1.0f / 240;

struct Library {
  Library() { dInitZEL(); }
  ~Library() { dCloseZEL(); }
};

// The generator's recurrence, step by step.
uint32_t advance(uint32_t seed, uint64_t draws) {
  for (uint64_t i = 0; i < draws; ++i) seed = seed * 1664525u + 1013904223u;
  return seed;
}

BodySnapshot quickRun(int links, int steps, uint32_t seed) {
  zelscenes::Scene s = zelscenes::buildChain(links);
  dWorldSetRandomSeed(s.world, seed);
  for (int i = 0; i < steps; ++i)
    if (dWorldQuickStep(s.world, kDt) != 1) return BodySnapshot();
  return BodySnapshot::Take(s.bodies);
}

TEST(WorldRandom, ByDefaultAWorldFollowsTheLibraryGenerator) {
  Library lib;
  zelscenes::Scene s = zelscenes::buildChain(4);
  EXPECT_EQ(dWorldGetOwnRandomFlag(s.world), 0);
  dRandSetSeed(1234);
  EXPECT_EQ(dWorldGetRandomSeed(s.world), 1234u);
  ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1);
  // Four ball joints: 12 rows; 20 iterations reshuffle 3 times, 11 draws each.
  EXPECT_EQ(dRandGetSeed(), advance(1234, 3 * 11));
  EXPECT_EQ(dWorldGetRandomSeed(s.world), dRandGetSeed());
}

TEST(WorldRandom, AnOwnGeneratorDrawsTheReshufflesAndLeavesTheLibrarysAlone) {
  Library lib;
  zelscenes::Scene s = zelscenes::buildChain(4);
  dRandSetSeed(77);
  dWorldSetRandomSeed(s.world, 5);
  EXPECT_EQ(dWorldGetOwnRandomFlag(s.world), 1);
  EXPECT_EQ(dWorldGetRandomSeed(s.world), 5u);
  dWorldSetQuickStepNumIterations(s.world, 17);  // reshuffles at 0, 8 and 16
  ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1);
  ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1);
  EXPECT_EQ(dWorldGetRandomSeed(s.world), advance(5, 2 * 3 * 11));
  // The exact stepper draws nothing.
  ASSERT_EQ(dWorldStep(s.world, kDt), 1);
  EXPECT_EQ(dWorldGetRandomSeed(s.world), advance(5, 2 * 3 * 11));
  EXPECT_EQ(dRandGetSeed(), 77u);

  dWorldSetOwnRandomFlag(s.world, 0);
  EXPECT_EQ(dWorldGetRandomSeed(s.world), 77u);
  ASSERT_EQ(dWorldQuickStep(s.world, kDt), 1);
  EXPECT_EQ(dRandGetSeed(), advance(77, 3 * 11));
}

TEST(WorldRandom, AnOwnGeneratorStartedFromTheLibrarySeedStepsAsTheDefault) {
  Library lib;
  dRandSetSeed(99);
  zelscenes::Scene a = zelscenes::buildChain(8);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(dWorldQuickStep(a.world, kDt), 1);

  dRandSetSeed(99);
  zelscenes::Scene b = zelscenes::buildChain(8);
  dWorldSetOwnRandomFlag(b.world, 1);
  EXPECT_EQ(dWorldGetRandomSeed(b.world), 99u);
  dRandSetSeed(4321);  // no longer the world's concern
  for (int i = 0; i < 30; ++i) ASSERT_EQ(dWorldQuickStep(b.world, kDt), 1);
  EXPECT_TRUE(zeltest::Identical(BodySnapshot::Take(a.bodies), BodySnapshot::Take(b.bodies)));
  EXPECT_EQ(dRandGetSeed(), 4321u);
}

// Two islands in one world draw one after the other, in island order (the
// newest body's island first), as two worlds would whose second starts
// where the first one's draws end.
TEST(WorldRandom, IslandsDrawOneAfterAnotherInIslandOrder) {
  Library lib;
  zelscenes::Scene both = zelscenes::buildChain(5);
  zelscenes::addChain(both, 7, true, 1.0);  // created last: the first island
  dWorldSetRandomSeed(both.world, 11);
  ASSERT_EQ(dWorldQuickStep(both.world, kDt), 1);
  const uint32_t first_draws = 3 * (3 * 7 - 1), second_draws = 3 * (3 * 5 - 1);
  EXPECT_EQ(dWorldGetRandomSeed(both.world), advance(11, first_draws + second_draws));

  zelscenes::Scene seven = zelscenes::buildChain(0);
  zelscenes::addChain(seven, 7, true, 1.0);
  dWorldSetRandomSeed(seven.world, 11);
  zelscenes::Scene five = zelscenes::buildChain(5);
  dWorldSetRandomSeed(five.world, advance(11, first_draws));
  ASSERT_EQ(dWorldQuickStep(seven.world, kDt), 1);
  ASSERT_EQ(dWorldQuickStep(five.world, kDt), 1);
  std::vector<dBodyID> apart = five.bodies;
  apart.insert(apart.end(), seven.bodies.begin(), seven.bodies.end());
  EXPECT_TRUE(zeltest::Identical(BodySnapshot::Take(apart), BodySnapshot::Take(both.bodies)));
}

TEST(ThreadedWorldRandom, WorldsWithOwnGeneratorsOnSeparateThreadsMatchTheirSerialRuns) {
  Library lib;
  constexpr int kWorlds = 8, kLinks = 20, kSteps = 60;
  std::vector<BodySnapshot> serial;
  for (int t = 0; t < kWorlds; ++t) serial.push_back(quickRun(kLinks, kSteps, 1000u + t));
  // Different seeds, different results: the seed does reach the step.
  ASSERT_FALSE(zeltest::Identical(serial[0], serial[1]));

  dRandSetSeed(42);
  for (int round = 0; round < 2; ++round) {
    std::vector<BodySnapshot> results(kWorlds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorlds; ++t)
      threads.emplace_back([&results, t] { results[t] = quickRun(kLinks, kSteps, 1000u + t); });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kWorlds; ++t)
      EXPECT_TRUE(zeltest::Identical(serial[t], results[t])) << "world " << t;
  }
  EXPECT_EQ(dRandGetSeed(), 42u);
}

}  // namespace
