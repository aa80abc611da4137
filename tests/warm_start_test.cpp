// The iterative stepper's warm start: what it keeps and forgets, the fixed
// point it reaches (a hanging body's joint holds exactly its weight with a
// single iteration), the same result on any thread count, and no allocation
// once warm. The spinning chain it exists for is in the substeps tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <minizel/minizel.h>

#include "alloc_counter.h"
#include "body_snapshot.h"
#include "joints/joint.h"
#include "scenes.h"
#include "share_small_steps.h"

namespace {

class QuickStepWarmStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dInitZEL2(0)); }
  void TearDown() override { dCloseZEL(); }
};

dxJoint *internal(dJointID j) { return static_cast<dxJoint *>(j); }

TEST_F(QuickStepWarmStart, SettingDefaultsOffAndClamps) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetQuickStepWarmStart(w), 0);
  const dScalar nan = std::numeric_limits<dScalar>::quiet_NaN();
  struct Case {
    dScalar set, read;
  } cases[] = {{0.5f, 0.5f}, {1, 1}, {2, 1}, {-1, 0}, {nan, 0}, {0.25f, 0.25f}, {0, 0}};
  for (const Case &c : cases) {
    dWorldSetQuickStepWarmStart(w, c.set);
    EXPECT_EQ(dWorldGetQuickStepWarmStart(w), c.read) << c.set;
  }
  dWorldDestroy(w);
}

// A chain of 10 balls of 0.1 kg hanging still from its pin, 8 iterations a
// step. The pin must hold the whole chain's weight, 9.81 N: Gauss-Seidel
// from zero does not carry the weight of the lowest links up in 8
// iterations, so the pin holds too little and the chain keeps moving. Warm
// started, the iterations of successive steps add up to the solve's fixed
// point, where the pin holds the weight and nothing moves.
TEST_F(QuickStepWarmStart, FewIterationsReachTheHangingWeight) {
  for (dScalar warm : {dScalar(0), dScalar(1)}) {
    SCOPED_TRACE(warm);
    zelscenes::Scene s = zelscenes::buildChain(10, false);
    dWorldSetQuickStepNumIterations(s.world, 8);
    dWorldSetQuickStepWarmStart(s.world, warm);
    dJointForces fb{};
    dJointSetFeedback(s.joints.front(), &fb);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(dWorldQuickStep(s.world, 0.01f), 1);
    double fastest = 0;
    for (dBodyID b : s.bodies) {
      const dScalar *v = dBodyGetLinearVel(b);
      fastest = std::max(fastest, (double)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
    const double weight = 10 * 0.1 * 9.81;
    if (warm > 0) {
      // float rounding of forces summed along 10 links, and of velocities
      // of order g h
      EXPECT_NEAR(fb.f1[2], weight, 1e-4 * weight);
      EXPECT_LT(fastest, 1e-4);
    } else {
      EXPECT_GT(std::fabs(fb.f1[2] - weight) / weight + fastest, 0.05);
    }
  }
}

// The next step starts from the given share of the kept force. A 2 kg ball
// hangs at rest 1 m below its joint, whose vertical row is then alone (its
// lever arm is vertical too). Once at rest the row's force is the weight
// m g; one over-relaxed iteration from f m g gives f m g + W (m g - f m g).
TEST_F(QuickStepWarmStart, StartsFromItsShareOfTheKeptForce) {
  for (dScalar share : {dScalar(0.5), dScalar(1)}) {
    SCOPED_TRACE(share);
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepWarmStart(w, share);
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, 2, 0.1f);
    dBodySetMass(b, &m);
    dBodySetPosition(b, 0, 0, -1);
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetBallAnchor(j, 0, 0, 0);
    dJointForces fb{};
    dJointSetFeedback(j, &fb);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(dWorldQuickStep(w, 0.01f), 1);
    const double weight = 2 * 9.81;
    ASSERT_NEAR(fb.f1[2], weight, 1e-4 * weight);
    dWorldSetQuickStepNumIterations(w, 1);
    ASSERT_EQ(dWorldQuickStep(w, 0.01f), 1);
    const double W = dWorldGetQuickStepW(w);
    EXPECT_NEAR(fb.f1[2], share * weight + W * (weight - share * weight), 1e-3 * weight);
    dWorldDestroy(w);
  }
}

// A joint attached again, or a world whose setting changes, starts from
// zero: forces held between other bodies, or under another share, are no
// start.
TEST_F(QuickStepWarmStart, AttachAndNewSettingForget) {
  zelscenes::Scene s = zelscenes::buildCapsuleChain(4, false);
  dWorldSetQuickStepWarmStart(s.world, 1);
  for (dJointID j : s.joints) EXPECT_EQ(internal(j)->warm_rows, 0);
  ASSERT_EQ(dWorldQuickStep(s.world, 0.01f), 1);
  for (dJointID j : s.joints) EXPECT_EQ(internal(j)->warm_rows, 3);
  // The kept forces are the ones the step ended with: the pin carries the
  // chain's weight, pulled down, so its force on the first link points up.
  EXPECT_GT(internal(s.joints.front())->warm_lambda[2], 0);
  dJointAttach(s.joints[1], s.bodies[1], s.bodies[0]);
  EXPECT_EQ(internal(s.joints[1])->warm_rows, 0);
  EXPECT_EQ(internal(s.joints[2])->warm_rows, 3);
  dWorldSetQuickStepWarmStart(s.world, 1);  // unchanged: nothing forgotten
  EXPECT_EQ(internal(s.joints[2])->warm_rows, 3);
  dWorldSetQuickStepWarmStart(s.world, 0.5f);
  for (dJointID j : s.joints) EXPECT_EQ(internal(j)->warm_rows, 0);

  // Six rows, the most any kind has, are kept whole.
  dJointID fixed = dJointCreateFixed(s.world, nullptr);
  dJointAttach(fixed, s.bodies[3], nullptr);
  dJointSetFixed(fixed);
  ASSERT_EQ(dWorldQuickStep(s.world, 0.01f), 1);
  EXPECT_EQ(internal(fixed)->warm_rows, 6);
  for (dJointID j : s.joints) EXPECT_LE(internal(j)->warm_rows, dxJoint::kWarmRows);
}

// Warm started rows on a pool of threads: the self-threaded result bit for
// bit, on an island large enough to be shared out, with substeps.
TEST_F(QuickStepWarmStart, ThreadedWarmStartMatchesSerial) {
  zeltest::ShareSmallSteps share;
  std::vector<zeltest::BodySnapshot> results;
  for (unsigned threads : {0u, 4u}) {
    std::unique_ptr<zelscenes::ServedThreads> pool;
    {
      zelscenes::Scene s = zelscenes::buildCapsuleChain(80, false);
      dWorldSetQuickStepWarmStart(s.world, 1);
      dWorldSetSubsteps(s.world, 2);
      dWorldSetRandomSeed(s.world, 3);
      if (threads > 0) {
        pool = std::make_unique<zelscenes::ServedThreads>(threads);
        ASSERT_TRUE(pool->ok());
        pool->attach(s.world);
      }
      for (int i = 0; i < 20; ++i) ASSERT_EQ(dWorldQuickStep(s.world, 0.01f), 1);
      results.push_back(zeltest::BodySnapshot::Take(s.bodies));
    }
    pool.reset();  // after the world
  }
  EXPECT_TRUE(zeltest::Identical(results[0], results[1]));
}

TEST_F(QuickStepWarmStart, SteadyStateAllocatesNothing) {
  zelscenes::Scene chain = zelscenes::buildCapsuleChain(30, false);
  zelscenes::Scene stack = zelscenes::buildBoxStack(4);
  for (zelscenes::Scene *s : {&chain, &stack}) {
    dWorldSetQuickStepWarmStart(s->world, 1);
    dWorldSetSubsteps(s->world, 2);
  }
  auto both = [&] {
    ASSERT_EQ(dWorldQuickStep(chain.world, 0.01f), 1);
    zelscenes::collide(stack);
    ASSERT_EQ(dWorldQuickStep(stack.world, 0.01f), 1);
  };
  for (int i = 0; i < 5; ++i) both();
  zeltest::AllocCounter counter;
  for (int i = 0; i < 5; ++i) both();
  EXPECT_EQ(counter.Requests(), 0);
}

}  // namespace
