// The benchmark scenes: once warm, a step allocates nothing, on the caller's
// thread and on a pool; the scenes start at rest where they should (boxes on
// the ground, spheres inside the bin, the chain joined up).
#include <gtest/gtest.h>

#include <cmath>

#include <minizel/minizel.h>

#include "alloc_counter.h"
#include "scenes.h"

namespace {

struct Lib {
  Lib() { dInitZEL2(0); }
  ~Lib() { dCloseZEL(); }
};

// Allocations inside the steps of `steps` steps run after `warmup` steps.
int stepAllocations(zelscenes::Scene &scene, int warmup, int steps) {
  for (int i = 0; i < warmup; ++i) {
    zelscenes::collide(scene);
    if (scene.before_step) scene.before_step();
    EXPECT_EQ(dWorldQuickStep(scene.world, 1.0f / 60), 1);
  }
  int takes = 0;
  for (int i = 0; i < steps; ++i) {
    zelscenes::collide(scene);
    if (scene.before_step) scene.before_step();
    zeltest::AllocCounter counter;
    EXPECT_EQ(dWorldQuickStep(scene.world, 1.0f / 60), 1);
    takes += counter.Allocations() + counter.Reallocations();
  }
  return takes;
}

TEST(SceneSuite, WarmStepsAllocateNothing) {
  Lib lib;
  {
    zelscenes::Scene pyramid = zelscenes::buildPyramidBench();
    EXPECT_EQ(stepAllocations(pyramid, 30, 20), 0);
    // The pyramid settles under its load by centimetres; it does not fall.
    EXPECT_LT(pyramid.figures.at(0).value(), 0.1);
  }
  {
    zelscenes::Scene chain = zelscenes::buildCapsuleChainBench(20);
    EXPECT_LT(chain.figures.at(0).value(), 1e-6);  // built joined up
    EXPECT_EQ(stepAllocations(chain, 10, 20), 0);
  }
  {
    zelscenes::Scene terrain = zelscenes::buildTerrainBoxes(32, 3, 2);
    EXPECT_EQ(stepAllocations(terrain, 90, 20), 0);
    EXPECT_EQ(terrain.figures.at(0).value(), 0);  // none sank through
  }
  {
    zelscenes::Scene rays = zelscenes::buildTerrainRays(32, 500);
    EXPECT_EQ(stepAllocations(rays, 2, 3), 0);
    EXPECT_EQ(rays.figures.at(0).value(), 500);  // every ray over the terrain hits it
  }
}

TEST(SceneSuite, ThreadedIslandStepsAllocateNothing) {
  Lib lib;
  zelscenes::ServedThreads threads(4);
  ASSERT_TRUE(threads.ok());
  {
    zelscenes::Scene islands = zelscenes::buildBoxIslands(4, 5, 4);
    threads.attach(islands.world, 4);
    EXPECT_EQ(stepAllocations(islands, 30, 20), 0);
    EXPECT_LT(islands.figures.at(0).value(), 0.1);
  }
}

TEST(SceneSuite, SpheresStartInsideTheBin) {
  Lib lib;
  zelscenes::Scene bin = zelscenes::buildSphereBin(16, 2, 18);
  EXPECT_EQ(bin.bodies.size(), 512u);
  EXPECT_EQ(bin.figures.at(0).value(), 0);
  // Nothing overlaps at the start: the first pass finds no contacts.
  EXPECT_EQ(zelscenes::collide(bin), 0);
}

}  // namespace
