// Ball, hinge, slider and fixed joints in simulation under the exact stepper,
// against analytic results: the pendulum period, a motor's spin-up under its
// torque budget, stops holding and bouncing, a fixed pair keeping its pose,
// and the feedback of a hanging body.
//
// These tests need dWorldStep. Until it is declared they skip: the probe
// below picks the real function when a header declares it and a stand-in
// otherwise, so the file builds either way.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include <minizel/minizel.h>

#include "objects.h"

namespace zelprobe {
struct Missing {
  operator int() const { return 0; }
};
inline Missing dWorldStep(...) { return {}; }
// Ordinary lookup finds the stand-in, argument-dependent lookup the real
// function (dWorldID points at a global struct); the exact match wins.
inline auto stepOnce(dWorldID w, dScalar h) { return dWorldStep(w, h); }
constexpr bool kHaveStep =
    !std::is_same_v<decltype(stepOnce(static_cast<dWorldID>(nullptr), dScalar(0))), Missing>;
}  // namespace zelprobe

namespace {

constexpr float kG = 9.81f;
constexpr float kPi = 3.14159265f;

class JointPhysics : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zelprobe::kHaveStep) GTEST_SKIP() << "dWorldStep is not available yet";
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
  dBodyID body(float x, float y, float z, float mass = 1, float radius = 0.05f) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, mass, radius);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
  }
  void step(float h) { ASSERT_EQ(int(zelprobe::stepOnce(w, h)), 1); }

  dWorldID w = nullptr;
};

// A small bob on a massless rod of length L swings with period 2 pi sqrt(L/g)
// at small amplitude; the bob's own inertia lengthens it by (2/5) r^2 / L^2.
TEST_F(JointPhysics, PendulumPeriod) {
  const float L = 1, r = 0.01f, amp = 0.05f, h = 1.0f / 240;
  dBodyID b = body(L * std::sin(amp), 0, -L * std::cos(amp), 1, r);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 1, 0);
  // Time between the first and the fourth upward zero crossing of x.
  float prev = dBodyGetPosition(b)[0], t = 0, first = -1, last = -1;
  int crossings = 0;
  while (crossings < 4 && t < 20) {
    step(h);
    t += h;
    const float x = dBodyGetPosition(b)[0];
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
  const float expected = 2 * kPi * std::sqrt(L / kG) * std::sqrt(1 + 0.4f * r * r / (L * L));
  EXPECT_NEAR(period / expected, 1, 0.005f);
}

// A motor spins a wheel up at fmax / I until it reaches its target, then
// holds it; the feedback torque never exceeds the budget.
TEST_F(JointPhysics, MotorReachesTargetWithinItsBudget) {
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

// A lever held up against gravity by its stop stays near the stop.
TEST_F(JointPhysics, HingeHeldAtAStop) {
  dBodyID b = body(1, 0, 0);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 1, 0);
  // Gravity turns the lever about +y (x toward -z), which raises the angle
  // of body 1 against the world; a high stop at 0.1 holds it.
  dJointSetHingeParam(j, dJointParamHighStop, 0.1f);
  for (int i = 0; i < 500; ++i) step(0.01f);
  EXPECT_NEAR(dJointGetHingeAngle(j), 0.1f, 0.01f);
  EXPECT_NEAR(dJointGetHingeAngleRate(j), 0, 0.01f);
}

// At a stop with bounce, the approach speed comes back reversed and scaled.
TEST_F(JointPhysics, BounceAtAStop) {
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

TEST_F(JointPhysics, SliderStopsAtItsLimit) {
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

// Body 2 welded to a swinging body 1 keeps its pose in body 1's frame.
TEST_F(JointPhysics, FixedJointKeepsTheRelativePose) {
  dBodyID a = body(0.5f, 0, -1);
  dBodyID c = body(1.0f, 0.3f, -1.2f);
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
  float least_x = 1;
  for (int i = 0; i < 400; ++i) {
    step(0.005f);
    least_x = std::fmin(least_x, dBodyGetPosition(a)[0]);
  }
  relative(d, qr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], d0[i], 2e-3f) << i;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(qr[i], q0[i], 2e-3f) << i;
  EXPECT_LT(least_x, 0.2f);  // it did swing
}

// A body hanging still from a ball joint is held up by exactly its weight.
TEST_F(JointPhysics, HangingBodyFeedbackIsItsWeight) {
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

}  // namespace
