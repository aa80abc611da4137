// Substeps and position projection: the chain and stack cases they exist for,
// the invariants they keep (velocities untouched by projection, a substepped
// step equal to the smaller steps it stands for), and no allocation once warm.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <minizel/minizel.h>

#include "alloc_counter.h"
#include "body_snapshot.h"
#include "joints/contact.h"
#include "scenes.h"

namespace {

constexpr int kLinks = 100;
// M g L of the capsule chain: the scale its energy drift is measured on.
const double kChainMgl = kLinks * 1.0 * 9.81 * kLinks * zelscenes::kCapsuleLink;

class SubstepsProjection : public ::testing::Test {
 protected:
  // The iterative stepper's reorderings draw from the library's generator:
  // every test starts it where a fresh process has it, whatever ran before.
  void SetUp() override {
    ASSERT_TRUE(dInitZEL2(0));
    dRandSetSeed(0);
  }
  void TearDown() override { dCloseZEL(); }
};

int step(zelscenes::Scene &s, bool quick, dScalar h) {
  if (s.contacts.space != nullptr) zelscenes::collide(s);
  return quick ? dWorldQuickStep(s.world, h) : dWorldStep(s.world, h);
}

TEST_F(SubstepsProjection, SettingsDefaultOffAndReadBack) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetSubsteps(w), 1);
  EXPECT_EQ(dWorldGetSubstepIterations(w), 0);
  EXPECT_EQ(dWorldGetPositionProjection(w), 0);
  struct Case {
    int set, substeps, iterations, passes;
  } cases[] = {{4, 4, 4, 4}, {1, 1, 1, 1}, {0, 1, 0, 0}, {-3, 1, 0, 0}};
  for (const Case &c : cases) {
    dWorldSetSubsteps(w, c.set);
    dWorldSetSubstepIterations(w, c.set);
    dWorldSetPositionProjection(w, c.set);
    EXPECT_EQ(dWorldGetSubsteps(w), c.substeps) << c.set;
    EXPECT_EQ(dWorldGetSubstepIterations(w), c.iterations) << c.set;
    EXPECT_EQ(dWorldGetPositionProjection(w), c.passes) << c.set;
  }
  dWorldDestroy(w);
}

// n substeps of h / n are n steps of h / n, forces included: the caller's
// force acts in every substep, not only the first.
TEST_F(SubstepsProjection, SubstepsEqualSmallerStepsBitForBit) {
  const dScalar h = dScalar(1.0 / 60);
  zelscenes::Scene split = zelscenes::buildCapsuleChain(12, false);
  zelscenes::Scene plain = zelscenes::buildCapsuleChain(12, false);
  dWorldSetSubsteps(split.world, 4);
  for (int i = 0; i < 30; ++i) {
    dBodyAddForce(split.bodies.back(), 0, 3, 0);
    dBodyAddTorque(split.bodies[5], 1, 0, 0);
    ASSERT_EQ(dWorldStep(split.world, h), 1);
    for (int k = 0; k < 4; ++k) {
      dBodyAddForce(plain.bodies.back(), 0, 3, 0);
      dBodyAddTorque(plain.bodies[5], 1, 0, 0);
      ASSERT_EQ(dWorldStep(plain.world, h / 4), 1);
    }
  }
  EXPECT_TRUE(zeltest::Identical(zeltest::BodySnapshot::Take(plain.bodies),
                                 zeltest::BodySnapshot::Take(split.bodies)));
}

// The per-substep iteration count has no effect while substeps are off.
TEST_F(SubstepsProjection, SubstepIterationsWaitForSubsteps) {
  zelscenes::Scene a = zelscenes::buildCapsuleChain(12, false);
  zelscenes::Scene b = zelscenes::buildCapsuleChain(12, false);
  dWorldSetSubstepIterations(b.world, 3);
  for (dWorldID w : {a.world, b.world}) dWorldSetRandomSeed(w, 11);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(dWorldQuickStep(a.world, 0.01f), 1);
    ASSERT_EQ(dWorldQuickStep(b.world, 0.01f), 1);
  }
  EXPECT_TRUE(zeltest::Identical(zeltest::BodySnapshot::Take(a.bodies),
                                 zeltest::BodySnapshot::Take(b.bodies)));
  EXPECT_EQ(dWorldGetQuickStepNumIterations(b.world), 20);
}

// Projection moves positions only: after the same step with and without it
// the velocities agree bit for bit, while the joints' error is gone.
TEST_F(SubstepsProjection, ProjectionRemovesErrorAndLeavesVelocities) {
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "iterative" : "exact");
    zelscenes::Scene a = zelscenes::buildCapsuleChain(20, false);
    zelscenes::Scene b = zelscenes::buildCapsuleChain(20, false);
    dWorldSetPositionProjection(b.world, 3);
    for (dWorldID w : {a.world, b.world}) {
      dWorldSetQuickStepNumIterations(w, 200);
      dWorldSetRandomSeed(w, 7);  // the same reshuffles for both
    }
    // Pull every link 2 cm off its neighbours.
    for (size_t i = 0; i < a.bodies.size(); ++i) {
      const dScalar *p = dBodyGetPosition(a.bodies[i]);
      const dScalar x = p[0] + 0.02f * i, y = p[1] + 0.01f * i, z = p[2];
      dBodySetPosition(a.bodies[i], x, y, z);
      dBodySetPosition(b.bodies[i], x, y, z);
    }
    ASSERT_GT(a.joint_error(), 0.02);
    ASSERT_EQ(step(a, quick, 0.01f), 1);
    ASSERT_EQ(step(b, quick, 0.01f), 1);
    for (size_t i = 0; i < a.bodies.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(dBodyGetLinearVel(a.bodies[i])[k], dBodyGetLinearVel(b.bodies[i])[k]) << i;
        EXPECT_EQ(dBodyGetAngularVel(a.bodies[i])[k], dBodyGetAngularVel(b.bodies[i])[k]) << i;
      }
      const dScalar *q = dBodyGetQuaternion(b.bodies[i]);
      EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-5);
    }
    const double before = a.joint_error();
    EXPECT_GT(before, 0.01);
    // Gauss-Seidel sweeps shrink a long chain's error slowly: the iterative
    // form converges, the exact one is done.
    EXPECT_LT(b.joint_error(), quick ? before / 2 : 1e-4);
  }
}

// A contact row is one-sided: a box whose contact says it is 5 cm into the
// ground comes out to the surface layer; one whose contact says it is 3 cm
// clear is not pulled down. No ERP, no gravity: only the projection moves it.
TEST_F(SubstepsProjection, ProjectionPushesContactsOutOnly) {
  for (bool quick : {false, true}) {
    for (double depth : {0.05, -0.03}) {
      SCOPED_TRACE(::testing::Message() << (quick ? "iterative " : "exact ") << depth);
      dWorldID w = dWorldCreate();
      dWorldSetERP(w, 0);
      dWorldSetContactSurfaceLayer(w, 0.001f);
      dWorldSetPositionProjection(w, 2);
      dBodyID box = dBodyCreate(w);
      dMass m;
      dMassSetBoxTotal(&m, 1, 1, 1, 1);
      dBodySetMass(box, &m);
      dBodySetPosition(box, 0, 0, 0.5f);
      // Four corners, as a box on the ground has.
      std::vector<dJointID> contacts;
      for (int k = 0; k < 4; ++k) {
        dContactDesc c{};
        c.surface.mu = 0.5f;
        c.geom.pos[0] = (k & 1) ? 0.5f : -0.5f;
        c.geom.pos[1] = (k & 2) ? 0.5f : -0.5f;
        c.geom.normal[2] = 1;
        c.geom.depth = (dScalar)depth;
        contacts.push_back(dJointCreateContact(w, nullptr, &c));
        dJointAttach(contacts.back(), box, nullptr);
      }
      ASSERT_EQ(quick ? dWorldQuickStep(w, 0.01f) : dWorldStep(w, 0.01f), 1);
      const dScalar *p = dBodyGetPosition(box);
      const double lift = depth > 0 ? depth - 0.001 : 0;
      EXPECT_NEAR(p[2], 0.5 + lift, 2e-4);
      EXPECT_NEAR(p[0], 0, 1e-6);
      EXPECT_NEAR(p[1], 0, 1e-6);
      const dScalar *q = dBodyGetQuaternion(box);
      EXPECT_NEAR(q[0], 1, 1e-6);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(dBodyGetLinearVel(box)[k], 0);
      // The depths the projection followed are the caller's again.
      for (dJointID j : contacts)
        EXPECT_EQ(static_cast<dxJointContact *>(j)->contact.geom.depth, (dScalar)depth);
      dWorldDestroy(w);
    }
  }
}

// The 100-capsule chain released from the horizontal at 1/60 s, 10 s,
// through the whip that tears it apart without these settings. One test per
// solver: the exact one takes most of a minute under the sanitizers.
void checkChainHolds(bool quick, double separation) {
  zelscenes::Scene s = zelscenes::buildCapsuleChain(kLinks, false);
  dWorldSetSubsteps(s.world, 8);
  dWorldSetPositionProjection(s.world, 1);
  const double e0 = zelscenes::totalEnergy(s);
  double worst = 0;
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(step(s, quick, dScalar(1.0 / 60)), 1);
    worst = std::max(worst, s.joint_error());
    ASSERT_TRUE(std::isfinite(worst)) << i;
  }
  EXPECT_LT(worst, separation);
  const double drift = (zelscenes::totalEnergy(s) - e0) / kChainMgl;
  EXPECT_GT(drift, -0.05);
  EXPECT_LT(drift, 0.01);  // a constraint solver gains no energy here
}

TEST_F(SubstepsProjection, CapsuleChainHoldsAtSixtyHertzExact) { checkChainHolds(false, 0.01); }
TEST_F(SubstepsProjection, CapsuleChainHoldsAtSixtyHertzIterative) { checkChainHolds(true, 0.05); }

// The chain without gravity turning at 2 rad/s about its pin, 1/120 s: every
// link keeps its distance from the pin, on one straight line, all turning at
// one rate, and no joint opens. The pull at the pin is the centripetal force
// of the whole chain, about 14 kN; the iterative solver, starting from zero
// every substep, carries a change only about a link per iteration, so its
// chain curls however many substeps it takes (8 x 40 iterations: links
// turning at -5 to 12 rad/s). Warm started, the pull is there from the
// previous substep and the iterations only follow its change.
struct SpinCase {
  bool quick;
  int substeps, iterations;
  dScalar warm;
};

TEST_F(SubstepsProjection, SpinningChainStaysRigidAtOneTwentyHertz) {
  for (const SpinCase c : {SpinCase{false, 8, 0, 0}, SpinCase{true, 8, 40, 1}}) {
    SCOPED_TRACE(c.quick ? "iterative" : "exact");
    const bool quick = c.quick;
    zelscenes::Scene s = zelscenes::buildCapsuleChain(kLinks, true);
    dWorldSetSubsteps(s.world, c.substeps);
    dWorldSetSubstepIterations(s.world, c.iterations);
    dWorldSetQuickStepWarmStart(s.world, c.warm);
    double worst_rate = 0, worst_gap = 0;
    for (int i = 0; i < 1200; ++i) {
      ASSERT_EQ(step(s, quick, dScalar(1.0 / 120)), 1);
      worst_gap = std::max(worst_gap, s.joint_error());
      for (dBodyID b : s.bodies)
        worst_rate = std::max(worst_rate, std::fabs(dBodyGetAngularVel(b)[2] - 2.0));
    }
    // Over the 10 s: no link's rate ever strays more than 10 %, no joint opens
    // a centimetre.
    EXPECT_LT(worst_rate, 0.2);
    EXPECT_LT(worst_gap, 0.01);
    const dScalar *tip = dBodyGetPosition(s.bodies.back());
    const double tip_r = std::hypot(tip[0], tip[1]);
    const double ux = tip[0] / tip_r, uy = tip[1] / tip_r;
    const double omega_tip = dBodyGetAngularVel(s.bodies.back())[2];
    EXPECT_GT(omega_tip, 1.9);
    for (size_t i = 0; i < s.bodies.size(); ++i) {
      const dScalar *p = dBodyGetPosition(s.bodies[i]);
      const double along = p[0] * ux + p[1] * uy;
      const double across = -p[0] * uy + p[1] * ux;
      // Each joint gives under the pull of the links outside it (the
      // world's CFM): a millimetre at most.
      EXPECT_NEAR(along, zelscenes::kCapsuleLink * (i + 0.5), 0.001 * (i + 1)) << i;
      EXPECT_NEAR(across, 0, 0.05) << i;
      EXPECT_NEAR(p[2], 0, 1e-3) << i;
      EXPECT_NEAR(dBodyGetAngularVel(s.bodies[i])[2], omega_tip,
                  (quick ? 0.05 : 0.02) * omega_tip) << i;
    }
  }
}

struct StackCase {
  bool quick;
  int substeps;
  int passes;
  int iterations;  // per substep; 0: the world's
  dScalar warm;
  double tremor;   // bound of the speeds over the last 2 s
  double sink;     // per contact below the boxes' resting heights
};

// Ten unit boxes at 1/30 s, 10 s: the column neither sinks nor creeps, and
// stays still.
TEST_F(SubstepsProjection, BoxStackRestsAtThirtyHertz) {
  // The exact solver holds the column still. The iterative one leaves a
  // tremor that does not grow: every step's contacts are new, so its first
  // substep starts from zero and leaves part of the column's weight
  // unsupported, a fraction of that substep's g h / n (0.04 m/s at 8
  // substeps). Warm started, the later substeps start from the earlier
  // ones' forces, and 4 substeps of 40 iterations halve it.
  // Each contact may keep its surface layer of 1 mm, and a millimetre more.
  // The weight a first substep leaves unsupported sinks the column until the
  // error reduction, which corrects its share of the step's rate in every
  // substep, makes it up: at 8 substeps without warm start that takes up to
  // 2 mm per contact more.
  for (const StackCase c : {StackCase{false, 4, 2, 0, 0, 0.01, 0.002},
                            StackCase{true, 8, 0, 0, 0, 0.1, 0.004},
                            StackCase{true, 4, 0, 40, 1, 0.05, 0.002}}) {
    SCOPED_TRACE(::testing::Message() << (c.quick ? "iterative" : "exact") << " substeps "
                                      << c.substeps << " projection " << c.passes);
    zelscenes::Scene s = zelscenes::buildBoxStack(10);
    dWorldSetSubsteps(s.world, c.substeps);
    dWorldSetPositionProjection(s.world, c.passes);
    dWorldSetSubstepIterations(s.world, c.iterations);
    dWorldSetQuickStepWarmStart(s.world, c.warm);
    double fastest_late = 0;
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(step(s, c.quick, dScalar(1.0 / 30)), 1);
      if (i < 240) continue;
      for (dBodyID b : s.bodies) {
        const dScalar *v = dBodyGetLinearVel(b);
        fastest_late = std::max(fastest_late, (double)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
      }
    }
    for (size_t i = 0; i < s.bodies.size(); ++i) {
      const dScalar *p = dBodyGetPosition(s.bodies[i]);
      EXPECT_GT(p[2], 0.5 + i - c.sink * (i + 1)) << i;
      EXPECT_LT(p[2], 0.5 + i + 0.001) << i;
      // Nor does it creep sideways. The four face contacts of a box on a
      // box repeat one another's rows, and the exact solver meets zero
      // steps among them; giving up there, as the plain step does, leaves
      // the column half supported (it falls over at every step size, and
      // the projection only held it to a creep of 5 cm). The iterative
      // solver's tremor walks it sideways, by how much depends on the
      // generator's state and on the last bits of the sweep's rounding: the
      // warm-started case over 12 seeds walks 0.004 to 0.35 m under each
      // of the kernels, a fifth of the runs beyond 0.12 m. A column that
      // falls over walks metres.
      EXPECT_LT(std::hypot(p[0], p[1]), c.quick ? 0.4 : 0.001) << i;
    }
    EXPECT_LT(fastest_late, c.tremor);
  }
}

// A box falling 4 m/s lands 12 cm deep between two of the caller's
// collisions at 1/30 s. However many substeps, the step corrects that depth
// at the rate error reduction gives the step, not the substep: the box comes
// to rest without gaining energy (at the substep's rate it left at 12 m/s).
TEST_F(SubstepsProjection, DeepLandingDoesNotLaunchTheBody) {
  for (bool quick : {false, true}) {
    for (int substeps : {4, 16, 32}) {
      SCOPED_TRACE(::testing::Message() << (quick ? "iterative" : "exact") << " substeps " << substeps);
      zelscenes::Scene s = zelscenes::buildDrop();
      dWorldSetSubsteps(s.world, substeps);
      const double start = zelscenes::totalEnergy(s);
      double most = start;
      for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(step(s, quick, dScalar(1.0 / 30)), 1);
        most = std::max(most, zelscenes::totalEnergy(s));
      }
      // Rounding of a free fall over 60 steps, far below the 7 J of a launch.
      EXPECT_LT(most, start + 1e-3);
      const dScalar *v = dBodyGetLinearVel(s.bodies[0]);
      EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.01);
    }
  }
}

TEST_F(SubstepsProjection, SteadyStateAllocatesNothing) {
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "iterative" : "exact");
    zelscenes::Scene chain = zelscenes::buildCapsuleChain(30, false);
    zelscenes::Scene stack = zelscenes::buildBoxStack(4);
    for (zelscenes::Scene *s : {&chain, &stack}) {
      dWorldSetSubsteps(s->world, 3);
      dWorldSetPositionProjection(s->world, 2);
    }
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(step(chain, quick, 0.01f), 1);
      ASSERT_EQ(step(stack, quick, 0.01f), 1);
    }
    zeltest::AllocCounter counter;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(step(chain, quick, 0.01f), 1);
      ASSERT_EQ(step(stack, quick, 0.01f), 1);
    }
    EXPECT_EQ(counter.Requests(), 0);
  }
}

}  // namespace

namespace {

// Substeps re-post the islands each time: on a pool of threads, with two
// islands, the result is the self-threaded one bit for bit.
TEST_F(SubstepsProjection, ThreadedSubstepsMatchSerial) {
  std::vector<zeltest::BodySnapshot> results;
  for (unsigned threads : {0u, 4u}) {
    std::unique_ptr<zelscenes::ServedThreads> pool;
    {
      zelscenes::Scene s = zelscenes::buildCapsuleChain(16, false);
      zelscenes::addChain(s, 10, true, 3.0);
      dWorldSetSubsteps(s.world, 3);
      dWorldSetPositionProjection(s.world, 2);
      dWorldSetRandomSeed(s.world, 5);
      if (threads > 0) {
        pool = std::make_unique<zelscenes::ServedThreads>(threads);
        ASSERT_TRUE(pool->ok());
        pool->attach(s.world);
      }
      for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(dWorldQuickStep(s.world, 0.01f), 1);
        ASSERT_EQ(dWorldStep(s.world, 0.01f), 1);
      }
      results.push_back(zeltest::BodySnapshot::Take(s.bodies));
    }
    pool.reset();  // after the world
  }
  EXPECT_TRUE(zeltest::Identical(results[0], results[1]));
}

}  // namespace
