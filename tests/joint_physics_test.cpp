// Ball, hinge, slider and fixed joints in simulation under both steppers,
// against analytic results: the pendulum period, a motor's spin-up under its
// torque budget, stops holding and bouncing, a fixed pair keeping its pose,
// and the feedback of a hanging body.
//
// Every test runs under the exact stepper and under the iterative one with
// the same tolerances. The iterative solver does a fixed number of projected
// Gauss-Seidel sweeps, and how much of the constraint impulse they resolve
// depends on the conditioning of J M^-1 J^T: a point-like mass of inertia I
// on an arm of length L couples rows whose diagonals differ by m L^2 / I
// (about 1e3 for the lever and the welded pair below, 2.5e4 for the pendulum
// bob). The default 20 sweeps do not resolve such a model: the pendulum's rod
// stretches and its period comes out several per cent long, the lever at its
// stop rattles and its anchor opens by centimetres, the welded pair bends by
// millimetres. A user who models point masses on massless arms with the
// iterative solver raises the sweep count, and so do those cases here; each
// also has a solid-body twin (m d^2 / I of a few units) that the default
// settings must hold.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <minizel/minizel.h>

#include "dynamics/objects.h"

namespace {

constexpr float kG = 9.81f;
constexpr float kPi = 3.14159265f;
// Enough sweeps to resolve the point-mass models below to float rounding.
constexpr int kConvergedSweeps = 5000;

struct Stepper {
  const char *name;
  int (*step)(dWorldID, dScalar);
  bool iterative;
};
void PrintTo(const Stepper &s, std::ostream *os) { *os << s.name; }

// A body hinged at the origin about +y, its centre at `angle` from the
// downward vertical towards +x: a point-like bob (a small sphere) on a
// massless arm of length L, or a uniform thin rod of length L hung by its end.
struct Swinger {
  const char *name;
  bool rod;
  int sweeps;  // iterative solver sweeps; 0 keeps the world's default
};
const Swinger kSwingers[] = {{"point bob", false, kConvergedSweeps}, {"uniform rod", true, 0}};

struct Arm {
  dBodyID body;
  dJointID hinge;
  float pivot_inertia;  // about the hinge axis
  float centre;         // distance of the centre of mass from the axis
};

class JointPhysics : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -kG);
  }
  void TearDown() override {
    if (w != nullptr) {
      dWorldDestroy(w);
      dCloseZEL();
    }
  }
  // A new empty world, for tests that run a table of models.
  void resetWorld() {
    dWorldDestroy(w);
    w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -kG);
  }
  // Only the iterative stepper reads the sweep count.
  void useSweeps(int n) {
    if (GetParam().iterative && n > 0) dWorldSetQuickStepNumIterations(w, n);
  }
  dBodyID body(float x, float y, float z, float mass = 1, float radius = 0.05f) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, mass, radius);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
  }
  Arm swingArm(const Swinger &kind, float L, float angle, float bob_radius = 0.01f) {
    const float m = 1;
    Arm a{};
    if (kind.rod) {
      // A box t x t x L along its z axis: I_y = m (t^2 + L^2) / 12 about the
      // centre, plus m (L/2)^2 to move it to the end.
      const float t = 0.02f;
      a.centre = L / 2;
      a.pivot_inertia = m * (t * t + L * L) / 12 + m * a.centre * a.centre;
      a.body = dBodyCreate(w);
      dMass mass;
      dMassSetBoxTotal(&mass, m, t, t, L);
      dBodySetMass(a.body, &mass);
      dMat3 R;
      dRFromAxisAndAngle(R, 0, 1, 0, -angle);  // body z along the arm
      dBodySetRotation(a.body, R);
    } else {
      // A sphere of radius r: I = 2/5 m r^2 about its centre.
      const float r = bob_radius;
      a.centre = L;
      a.pivot_inertia = m * (L * L + 0.4f * r * r);
      a.body = body(0, 0, 0, m, r);
    }
    dBodySetPosition(a.body, a.centre * std::sin(angle), 0, -a.centre * std::cos(angle));
    a.hinge = dJointCreateHinge(w, nullptr);
    dJointAttach(a.hinge, a.body, nullptr);
    dJointSetHingeAnchor(a.hinge, 0, 0, 0);
    dJointSetHingeAxis(a.hinge, 0, 1, 0);
    return a;
  }
  void step(float h) { ASSERT_EQ(GetParam().step(w, h), 1); }

  dWorldID w = nullptr;
};

// At small amplitude a compound pendulum swings with period
// 2 pi sqrt(I_pivot / (m g d)), d the distance of its centre from the pivot;
// for a point bob that is 2 pi sqrt(L/g).
TEST_P(JointPhysics, PendulumPeriod) {
  for (const Swinger &kind : kSwingers) {
    SCOPED_TRACE(kind.name);
    resetWorld();
    useSweeps(kind.sweeps);
    const float amp = 0.05f, h = 1.0f / 240;
    const Arm arm = swingArm(kind, 1, amp);
    // Time between the first and the fourth upward zero crossing of x.
    float prev = dBodyGetPosition(arm.body)[0], t = 0, first = -1, last = -1;
    int crossings = 0;
    while (crossings < 4 && t < 20) {
      step(h);
      t += h;
      const float x = dBodyGetPosition(arm.body)[0];
      if (prev < 0 && x >= 0) {
        const float tc = t - h * x / (x - prev);  // linear interpolation
        if (crossings == 0) first = tc;
        last = tc;
        ++crossings;
      }
      prev = x;
    }
    ASSERT_EQ(crossings, 4);
    const float period = (last - first) / 3;
    const float expected = 2 * kPi * std::sqrt(arm.pivot_inertia / (kG * arm.centre));
    EXPECT_NEAR(period / expected, 1, 0.005f);
  }
}

// A motor spins a wheel up at fmax / I until it reaches its target, then
// holds it; the feedback torque never exceeds the budget.
TEST_P(JointPhysics, MotorReachesTargetWithinItsBudget) {
  dWorldSetGravity(w, 0, 0, 0);
  dBodyID b = body(0, 0, 0, 2, 0.5f);  // I = 2/5 m r^2 = 0.2
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 0, 1);
  dJointForces fb;
  dJointSetFeedback(j, &fb);
  const float fmax = 0.5f, vel = 3, I = 0.2f, h = 0.01f;
  dJointSetHingeParam(j, dJointParamVel, vel);
  dJointSetHingeParam(j, dJointParamFMax, fmax);
  const float spinup = I * vel / fmax;  // 1.2 s
  float t = 0, reached = -1;
  while (t < 2 * spinup) {
    step(h);
    t += h;
    EXPECT_LE(std::fabs(fb.t1[2]), fmax * (1 + 1e-4f)) << t;
    if (reached < 0 && dJointGetHingeAngleRate(j) >= vel * (1 - 1e-4f)) reached = t;
  }
  EXPECT_NEAR(dJointGetHingeAngleRate(j), vel, 1e-3f);
  EXPECT_NEAR(reached, spinup, 2 * h);
}

// A lever held up against gravity by its stop comes to rest at the stop.
TEST_P(JointPhysics, HingeHeldAtAStop) {
  for (const Swinger &kind : kSwingers) {
    SCOPED_TRACE(kind.name);
    resetWorld();
    useSweeps(kind.sweeps);
    const Arm arm = swingArm(kind, 1, kPi / 2, 0.05f);  // horizontal along +x
    // Gravity turns the lever about +y (x toward -z), which raises the angle
    // of body 1 against the world; a high stop at 0.1 holds it.
    dJointSetHingeParam(arm.hinge, dJointParamHighStop, 0.1f);
    for (int i = 0; i < 500; ++i) step(0.01f);
    EXPECT_NEAR(dJointGetHingeAngle(arm.hinge), 0.1f, 0.01f);
    EXPECT_NEAR(dJointGetHingeAngleRate(arm.hinge), 0, 0.01f);
  }
}

// At a stop with bounce, the approach speed comes back reversed and scaled.
TEST_P(JointPhysics, BounceAtAStop) {
  dWorldSetGravity(w, 0, 0, 0);
  dBodyID b = body(0, 0, 0, 1, 0.3f);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 0, 1);
  dJointSetHingeParam(j, dJointParamHighStop, 0.5f);
  dJointSetHingeParam(j, dJointParamBounce, 0.5f);
  dBodySetAngularVel(b, 0, 0, 2);  // the angle rises at 2 rad/s
  float after = 0;
  for (int i = 0; i < 100; ++i) {
    step(0.01f);
    after = dJointGetHingeAngleRate(j);
    if (after < 0) break;
  }
  EXPECT_NEAR(after, -1, 1e-3f);
}

TEST_P(JointPhysics, SliderStopsAtItsLimit) {
  dWorldSetGravity(w, 0, 0, 0);
  dBodyID b = body(0, 0, 0);
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetSliderAxis(j, 1, 0, 0);
  dJointSetSliderParam(j, dJointParamHighStop, 0.5f);
  dJointSetSliderParam(j, dJointParamVel, 1);
  dJointSetSliderParam(j, dJointParamFMax, 5);
  float most = 0;
  for (int i = 0; i < 300; ++i) {
    step(0.01f);
    most = std::fmax(most, dJointGetSliderPosition(j));
  }
  EXPECT_NEAR(dJointGetSliderPosition(j), 0.5f, 0.01f);
  EXPECT_LT(most, 0.5f + 0.011f);  // at most one step past the stop
  EXPECT_NEAR(dBodyGetPosition(b)[1], 0, 1e-4f);
}

// Body 2 welded to a swinging body 1 keeps its pose in body 1's frame
// throughout the swing: small point-like balls, and solid balls of radius
// 0.25 that almost touch.
TEST_P(JointPhysics, FixedJointKeepsTheRelativePose) {
  struct Pair {
    float radius;
    int sweeps;
  };
  for (const Pair &pair : {Pair{0.05f, kConvergedSweeps}, Pair{0.25f, 0}}) {
    SCOPED_TRACE(pair.radius);
    resetWorld();
    useSweeps(pair.sweeps);
    dBodyID a = body(0.5f, 0, -1, 1, pair.radius);
    dBodyID c = body(1.0f, 0.3f, -1.2f, 1, pair.radius);
    dQuat q;
    dQFromAxisAndAngle(q, 1, 2, 3, 0.8f);
    dBodySetQuaternion(c, q);
    dJointID ball = dJointCreateBall(w, nullptr);
    dJointAttach(ball, a, nullptr);
    dJointSetBallAnchor(ball, 0, 0, 0);
    dJointID fix = dJointCreateFixed(w, nullptr);
    dJointAttach(fix, a, c);
    dJointSetFixed(fix);
    auto relative = [&](float *d, float *qr) {
      float diff[3];
      for (int i = 0; i < 3; ++i) diff[i] = dBodyGetPosition(c)[i] - dBodyGetPosition(a)[i];
      dBodyVectorFromWorld(a, diff[0], diff[1], diff[2], d);
      dQMultiply1(qr, dBodyGetQuaternion(a), dBodyGetQuaternion(c));
      if (qr[0] < 0)
        for (int i = 0; i < 4; ++i) qr[i] = -qr[i];
    };
    dVec3 d0, d;
    dQuat q0, qr;
    relative(d0, q0);
    float least_x = 1, worst_d = 0, worst_q = 0;
    for (int i = 0; i < 400; ++i) {
      step(0.005f);
      least_x = std::fmin(least_x, dBodyGetPosition(a)[0]);
      relative(d, qr);
      for (int k = 0; k < 3; ++k) worst_d = std::fmax(worst_d, std::fabs(d[k] - d0[k]));
      for (int k = 0; k < 4; ++k) worst_q = std::fmax(worst_q, std::fabs(qr[k] - q0[k]));
    }
    EXPECT_LT(worst_d, 2e-3f);
    EXPECT_LT(worst_q, 2e-3f);
    EXPECT_LT(least_x, 0.2f);  // it did swing
  }
}

// A body hanging still from a ball joint is held up by exactly its weight.
TEST_P(JointPhysics, HangingBodyFeedbackIsItsWeight) {
  const float m = 3;
  dBodyID b = body(0, 0, -1, m);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor(j, 0, 0, 0);
  dJointForces fb;
  dJointSetFeedback(j, &fb);
  for (int i = 0; i < 50; ++i) step(0.01f);
  EXPECT_NEAR(fb.f1[0], 0, 1e-3f);
  EXPECT_NEAR(fb.f1[1], 0, 1e-3f);
  EXPECT_NEAR(fb.f1[2], m * kG, 1e-3f * m * kG);
  EXPECT_NEAR(dBodyGetPosition(b)[2], -1, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Steppers, JointPhysics,
                         ::testing::Values(Stepper{"Exact", dWorldStep, false},
                                           Stepper{"Iterative", dWorldQuickStep, true}),
                         [](const ::testing::TestParamInfo<Stepper> &i) { return i.param.name; });

}  // namespace
