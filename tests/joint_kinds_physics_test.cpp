// The two-axis, prismatic, motor, planar, distance and transmission joints in
// simulation under both steppers, against kinematic relations and analytic
// results: a bent cardan shaft, a wheel's suspension sag, stops and motors on
// each freedom, gears turning at their ratio.
//
// Every test runs under the exact stepper and the iterative one. The models
// use solid bodies of comparable size and mass, which the iterative solver's
// default sweeps resolve well; a test that needs more sweeps says why.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <minizel/minizel.h>

#include "scenes.h"

namespace {

constexpr float kG = 9.81f;
constexpr float kPi = 3.14159265f;

struct Stepper {
  const char *name;
  int (*step)(dWorldID, dScalar);
  bool iterative;
};
void PrintTo(const Stepper &s, std::ostream *os) { *os << s.name; }

class KindPhysics : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
  }
  void TearDown() override {
    dWorldDestroy(w);
    dCloseZEL();
  }
  dBodyID box(float x, float y, float z, float mass, float sx, float sy, float sz) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, mass, sx, sy, sz);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
  }
  dBodyID sphere(float x, float y, float z, float mass, float r) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, mass, r);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
  }
  void step(float h) { ASSERT_EQ(GetParam().step(w, h), 1); }
  void useSweeps(int n) {
    if (GetParam().iterative) dWorldSetQuickStepNumIterations(w, n);
  }

  dWorldID w = nullptr;
};

//---------------------------------------------------------------- universal

// Two shafts meeting at the origin, the input along x and the output bent by
// beta in the xy plane, joined by a cross pin. The pin's arms lie along z in
// the input and along z x d in the output, and staying perpendicular gives the
// cardan relation tan(theta2) = cos(beta) tan(theta1).
TEST_P(KindPhysics, UniversalJointTurnsABentShaft) {
  const float beta = 0.5f;
  const float d[3] = {std::cos(beta), std::sin(beta), 0};
  dBodyID in = box(0.5f, 0, 0, 1, 1, 0.1f, 0.1f);
  dBodyID out = box(0.5f * d[0], 0.5f * d[1], 0, 1, 0.1f, 0.1f, 0.1f);
  dJointID hin = dJointCreateHinge(w, nullptr);
  dJointAttach(hin, in, nullptr);
  dJointSetHingeAnchor(hin, 0.5f, 0, 0);
  dJointSetHingeAxis(hin, 1, 0, 0);
  dJointID hout = dJointCreateHinge(w, nullptr);
  dJointAttach(hout, out, nullptr);
  dJointSetHingeAnchor(hout, 0.5f * d[0], 0.5f * d[1], 0);
  dJointSetHingeAxis(hout, d[0], d[1], 0);
  dJointID u = dJointCreateUniversal(w, nullptr);
  dJointAttach(u, in, out);
  dJointSetUniversalAnchor(u, 0, 0, 0);
  dJointSetUniversalAxis1(u, 0, 0, 1);
  dJointSetUniversalAxis2(u, -d[1], d[0], 0);
  // The input is driven at 1 rad/s.
  dJointSetHingeParam(hin, dJointParamVel, 1);
  dJointSetHingeParam(hin, dJointParamFMax, 100);
  float worst = 0;
  int checked = 0;
  for (int i = 0; i < 130; ++i) {
    step(0.01f);
    const float t1 = dJointGetHingeAngle(hin), t2 = dJointGetHingeAngle(hout);
    if (std::fabs(t1) > 1.3f) continue;
    worst = std::fmax(worst, std::fabs(t2 - std::atan(std::cos(beta) * std::tan(t1))));
    ++checked;
  }
  EXPECT_GT(dJointGetHingeAngle(hin), 1.2f);
  EXPECT_GT(checked, 100);
  EXPECT_LT(worst, 5e-4f);
}

//---------------------------------------------------------------- hinge-2

// A wheel hanging from a fixed chassis by its suspension. The suspension row
// is a spring of stiffness ERP / (h CFM), so under the wheel's weight it
// settles m g h CFM / ERP below the anchor.
TEST_P(KindPhysics, Hinge2SuspensionSagsAsItsErpAndCfmPredict) {
  struct Case {
    float erp, cfm, mass;
  } cases[] = {{0.2f, 0.004f, 1}, {0.5f, 0.004f, 1}, {0.2f, 0.001f, 3}};
  const float h = 0.01f;
  dWorldSetGravity(w, 0, 0, -kG);
  for (const Case &c : cases) {
    dBodyID chassis = box(0, 0, 1, 10, 1, 0.5f, 0.2f);
    dBodySetKinematic(chassis);
    dBodyID wheel = sphere(0, 0.5f, 1, c.mass, 0.3f);
    dJointID j = dJointCreateHinge2(w, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, 0, 0.5f, 1);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
    dJointSetHinge2Param(j, dJointParamSuspensionERP, c.erp);
    dJointSetHinge2Param(j, dJointParamSuspensionCFM, c.cfm);
    for (int i = 0; i < 400; ++i) step(h);
    dVec3 a1, a2;
    dJointGetHinge2Anchor(j, a1);
    dJointGetHinge2Anchor2(j, a2);
    const float sag = a1[2] - a2[2];
    const float want = c.mass * kG * h * c.cfm / c.erp;
    EXPECT_NEAR(sag, want, 0.003f * want) << c.erp << " " << c.cfm;
    // Across the steering axis the anchor holds.
    EXPECT_NEAR(a2[0] - a1[0], 0, 1e-5f);
    EXPECT_NEAR(a2[1] - a1[1], 0, 1e-5f);
    dBodyDestroy(wheel);
    dBodyDestroy(chassis);
    dJointDestroy(j);
  }
}

//---------------------------------------------------------------- PR, PU, piston

// One freedom of a joint that holds a ball of mass 1 and radius 0.5
// (inertia 0.1) at the origin against the world: the slide along z, or a
// rotation about the world axis `axis`.
struct Freedom {
  const char *name;
  void (*setup)(dJointID);
  dJointID (*create)(dWorldID, dJointGroupID);
  void (*set)(dJointID, int, dScalar);
  int group;
  dScalar (*value)(dJointID);
  dScalar (*rate)(dJointID);
  bool rotational;
  float axis[3];
};

void setupPR(dJointID j) {
  dJointSetPRAnchor(j, 0, 0, 0);
  dJointSetPRAxis1(j, 0, 0, 1);
  dJointSetPRAxis2(j, 1, 0, 0);
}
void setupPU(dJointID j) {
  dJointSetPUAnchor(j, 0, 0, 0);
  dJointSetPUAxis1(j, 1, 0, 0);
  dJointSetPUAxis2(j, 0, 1, 0);
  dJointSetPUAxisP(j, 0, 0, 1);
}
void setupPiston(dJointID j) {
  dJointSetPistonAnchor(j, 0, 0, 0);
  dJointSetPistonAxis(j, 0, 0, 1);
}

const Freedom kFreedoms[] = {
    {"PR slide", setupPR, dJointCreatePR, dJointSetPRParam, 0, dJointGetPRPosition,
     dJointGetPRPositionRate, false, {0, 0, 1}},
    {"PR rotation", setupPR, dJointCreatePR, dJointSetPRParam, dJointParamGroup2,
     dJointGetPRAngle, dJointGetPRAngleRate, true, {1, 0, 0}},
    {"PU axis 1", setupPU, dJointCreatePU, dJointSetPUParam, 0, dJointGetPUAngle1,
     dJointGetPUAngle1Rate, true, {1, 0, 0}},
    {"PU axis 2", setupPU, dJointCreatePU, dJointSetPUParam, dJointParamGroup2,
     dJointGetPUAngle2, dJointGetPUAngle2Rate, true, {0, 1, 0}},
    {"PU slide", setupPU, dJointCreatePU, dJointSetPUParam, dJointParamGroup3,
     dJointGetPUPosition, dJointGetPUPositionRate, false, {0, 0, 1}},
    {"piston slide", setupPiston, dJointCreatePiston, dJointSetPistonParam, 0,
     dJointGetPistonPosition, dJointGetPistonPositionRate, false, {0, 0, 1}},
    {"piston rotation", setupPiston, dJointCreatePiston, dJointSetPistonParam,
     dJointParamGroup2, dJointGetPistonAngle, dJointGetPistonAngleRate, true, {0, 0, 1}},
};

// A motor with target 0.5 and a budget f accelerates its freedom at f / m (or
// f / I) until it reaches the target, then holds it.
TEST_P(KindPhysics, PrismaticJointMotorsDriveEachFreedomWithinTheirBudget) {
  for (const Freedom &f : kFreedoms) {
    SCOPED_TRACE(f.name);
    dBodyID b = sphere(0, 0, 0, 1, 0.5f);
    dJointID j = f.create(w, nullptr);
    dJointAttach(j, b, nullptr);
    f.setup(j);
    const float inertia = f.rotational ? 0.1f : 1;
    const float budget = 0.2f * inertia;  // accelerates at 0.2 per second
    f.set(j, dJointParamVel + f.group, 0.5f);
    f.set(j, dJointParamFMax + f.group, budget);
    for (int i = 0; i < 100; ++i) step(0.01f);
    EXPECT_NEAR(f.rate(j), 0.2f, 1e-4f);
    for (int i = 0; i < 300; ++i) step(0.01f);
    EXPECT_NEAR(f.rate(j), 0.5f, 1e-4f);
    // Nothing but the driven freedom moves.
    const dScalar *v = f.rotational ? dBodyGetAngularVel(b) : dBodyGetLinearVel(b);
    const dScalar *other = f.rotational ? dBodyGetLinearVel(b) : dBodyGetAngularVel(b);
    EXPECT_NEAR(v[0] * f.axis[0] + v[1] * f.axis[1] + v[2] * f.axis[2], 0.5f, 1e-4f);
    EXPECT_NEAR(std::sqrt(other[0] * other[0] + other[1] * other[1] + other[2] * other[2]), 0,
                1e-4f);
    dJointDestroy(j);
    dBodyDestroy(b);
  }
}

// Pushed towards a high stop, each freedom comes to rest on it.
TEST_P(KindPhysics, PrismaticJointStopsHoldEachFreedom) {
  for (const Freedom &f : kFreedoms) {
    SCOPED_TRACE(f.name);
    dBodyID b = sphere(0, 0, 0, 1, 0.5f);
    dJointID j = f.create(w, nullptr);
    dJointAttach(j, b, nullptr);
    f.setup(j);
    const float stop = f.rotational ? 0.3f : 0.2f;
    const float push = f.rotational ? 0.1f : 1;
    f.set(j, dJointParamHighStop + f.group, stop);
    float highest = -1;
    for (int i = 0; i < 300; ++i) {
      if (f.rotational)
        dBodyAddTorque(b, push * f.axis[0], push * f.axis[1], push * f.axis[2]);
      else
        dBodyAddForce(b, push * f.axis[0], push * f.axis[1], push * f.axis[2]);
      step(0.01f);
      highest = std::fmax(highest, f.value(j));
    }
    EXPECT_NEAR(f.value(j), stop, 1e-3f);
    EXPECT_NEAR(f.rate(j), 0, 1e-3f);
    // The approach overshoots by at most one step's motion.
    EXPECT_LT(highest, stop + 0.02f);
    dJointDestroy(j);
    dBodyDestroy(b);
  }
}

//---------------------------------------------------------------- motors, plane-2D

// A box on a ball joint below a turned, kinematic carrier; an Euler-mode
// angular motor whose stops coincide at three target angles. The box turns
// to them and holds them against a steady disturbing torque.
TEST_P(KindPhysics, AngularMotorInEulerModeHoldsThreeAngles) {
  const float target[3] = {0.3f, -0.2f, 0.4f};
  dBodyID carrier = box(0, 0, 1, 1, 0.4f, 0.4f, 0.4f);
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 1, 0, 0.7f);
  dBodySetRotation(carrier, R);
  dBodySetKinematic(carrier);
  dBodyID b = box(0, 0, 0, 1, 0.5f, 0.7f, 0.9f);
  dJointID ball = dJointCreateBall(w, nullptr);
  dJointAttach(ball, carrier, b);
  dJointSetBallAnchor(ball, 0, 0, 0);
  dJointID m = dJointCreateAMotor(w, nullptr);
  dJointAttach(m, carrier, b);
  dJointSetAMotorMode(m, dAMotorModeEuler);
  dJointSetAMotorAxis(m, 0, 1, 1, 0, 0);
  dJointSetAMotorAxis(m, 2, 2, 0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    dJointSetAMotorParam(m, dJointParamLowStop + 256 * i, target[i]);
    dJointSetAMotorParam(m, dJointParamHighStop + 256 * i, target[i]);
  }
  for (int i = 0; i < 400; ++i) {
    dBodyAddTorque(b, 0.3f, -0.2f, 0.1f);
    step(0.01f);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dJointGetAMotorAngle(m, i), target[i], 1e-3f) << i;
  const dScalar *wb = dBodyGetAngularVel(b);
  EXPECT_LT(std::sqrt(wb[0] * wb[0] + wb[1] * wb[1] + wb[2] * wb[2]), 1e-3f);
}

// A free ball driven by a linear motor along x (target 1, budget 0.5) and y
// (target -0.5, budget 2): x accelerates at its budget, y reaches its target
// within a quarter second, z keeps its speed.
TEST_P(KindPhysics, LinearMotorDrivesWithinItsForceBudget) {
  dBodyID b = sphere(0, 0, 0, 1, 0.2f);
  dBodySetLinearVel(b, 0, 0, 0.3f);
  dJointID m = dJointCreateLMotor(w, nullptr);
  dJointAttach(m, b, nullptr);
  dJointSetLMotorNumAxes(m, 2);
  dJointSetLMotorAxis(m, 0, 0, 1, 0, 0);
  dJointSetLMotorAxis(m, 1, 0, 0, 1, 0);
  dJointSetLMotorParam(m, dJointParamVel, 1);
  dJointSetLMotorParam(m, dJointParamFMax, 0.5f);
  dJointSetLMotorParam(m, dJointParamVel + dJointParamGroup2, -0.5f);
  dJointSetLMotorParam(m, dJointParamFMax + dJointParamGroup2, 2);
  for (int i = 0; i < 100; ++i) step(0.01f);
  const dScalar *v = dBodyGetLinearVel(b);
  EXPECT_NEAR(v[0], 0.5f, 1e-4f);
  EXPECT_NEAR(v[1], -0.5f, 1e-4f);
  EXPECT_NEAR(v[2], 0.3f, 1e-5f);
}

// A spinning, tumbling body started off the plane z = 0 is pulled into it and
// keeps only its spin about z; it moves freely in the plane, and the angle
// motor brings its spin to the target.
TEST_P(KindPhysics, Plane2DKeepsABodyInItsPlane) {
  dWorldSetGravity(w, 0, 0, -kG);
  dBodyID b = box(0, 0, 0.05f, 1, 0.3f, 0.4f, 0.5f);
  dBodySetLinearVel(b, 1, 0.5f, 0.3f);
  dBodySetAngularVel(b, 0.4f, -0.3f, 1);
  dJointID j = dJointCreatePlane2D(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetPlane2DAngleParam(j, dJointParamVel, 2);
  dJointSetPlane2DAngleParam(j, dJointParamFMax, 10);
  for (int i = 0; i < 200; ++i) step(0.01f);
  const dScalar *p = dBodyGetPosition(b), *v = dBodyGetLinearVel(b), *av = dBodyGetAngularVel(b);
  EXPECT_NEAR(p[2], 0, 1e-3f);
  EXPECT_NEAR(v[0], 1, 1e-4f);
  EXPECT_NEAR(v[1], 0.5f, 1e-4f);
  EXPECT_NEAR(p[0], 2, 1e-3f);
  EXPECT_NEAR(av[0], 0, 1e-4f);
  EXPECT_NEAR(av[1], 0, 1e-4f);
  EXPECT_NEAR(av[2], 2, 1e-4f);
  // The body's z axis stays vertical.
  const dScalar *R = dBodyGetRotation(b);
  EXPECT_NEAR(R[10], 1, 1e-4f);
}

//---------------------------------------------------------------- distance, gears

// A ball hung from a world point by a double-ball rod of length 1, released
// sideways: it swings, and the rod keeps its length.
TEST_P(KindPhysics, DoubleBallKeepsItsDistanceWhileSwinging) {
  dWorldSetGravity(w, 0, 0, -kG);
  dBodyID b = sphere(0.8f, 0, -0.6f, 1, 0.1f);
  dBodySetLinearVel(b, 0, 1, 0);
  dJointID j = dJointCreateDBall(w, nullptr);
  dJointAttach(j, nullptr, b);
  dJointSetDBallAnchor1(j, 0, 0, 0);
  dJointSetDBallAnchor2(j, 0.8f, 0, -0.6f);
  ASSERT_NEAR(dJointGetDBallDistance(j), 1, 1e-6f);
  float worst = 0, fastest = 0;
  for (int i = 0; i < 300; ++i) {
    step(0.005f);
    const dScalar *p = dBodyGetPosition(b), *v = dBodyGetLinearVel(b);
    worst = std::fmax(worst, std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1));
    fastest = std::fmax(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  }
  EXPECT_GT(fastest, 2);
  EXPECT_LT(worst, 2e-3f);
}

// Two wheels hinged to the world, coupled as parallel gears of ratio 2 with
// centres 3 apart (radii 2 and 1). Driving the first at 1 rad/s turns the
// second at 2 rad/s the other way: the arcs at the contact stay equal.
class Gears {
 public:
  Gears(dWorldID w, float backlash) {
    wheel1 = wheel(w, 0, 2);
    wheel2 = wheel(w, 3, 1);
    hinge1 = hinge(w, wheel1, 0);
    hinge2 = hinge(w, wheel2, 3);
    t = dJointCreateTransmission(w, nullptr);
    dJointAttach(t, wheel1, wheel2);
    dJointSetTransmissionMode(t, dTransmissionModeParallel);
    dJointSetTransmissionAxis(t, 0, 0, 1);
    dJointSetTransmissionAnchor1(t, 0, 0, 0);
    dJointSetTransmissionAnchor2(t, 3, 0, 0);
    dJointSetTransmissionRatio(t, 2);
    dJointSetTransmissionBacklash(t, backlash);
    dJointSetHingeParam(hinge1, dJointParamVel, 1);
    dJointSetHingeParam(hinge1, dJointParamFMax, 1000);
  }
  static dBodyID wheel(dWorldID w, float x, float r) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetCylinderTotal(&m, r * r, 3, r, 0.2f);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, 0, 0);
    return b;
  }
  static dJointID hinge(dWorldID w, dBodyID b, float x) {
    dJointID h = dJointCreateHinge(w, nullptr);
    dJointAttach(h, b, nullptr);
    dJointSetHingeAnchor(h, x, 0, 0);
    dJointSetHingeAxis(h, 0, 0, 1);
    return h;
  }
  dBodyID wheel1, wheel2;
  dJointID hinge1, hinge2, t;
};

TEST_P(KindPhysics, GearsTurnAtTheirRatioInOppositeSenses) {
  Gears g(w, 0);
  float worst = 0;
  for (int i = 0; i < 150; ++i) {
    step(0.01f);
    const float a1 = dJointGetHingeAngle(g.hinge1), a2 = dJointGetHingeAngle(g.hinge2);
    worst = std::fmax(worst, std::fabs(2 * a1 + a2));
  }
  EXPECT_NEAR(dJointGetHingeAngle(g.hinge1), 1.5f, 1e-3f);
  EXPECT_NEAR(dJointGetHingeAngleRate(g.hinge2), -2, 1e-3f);
  EXPECT_LT(worst, 2e-3f);
  EXPECT_NEAR(dJointGetTransmissionRadius1(g.t), 2, 1e-5f);
  EXPECT_NEAR(dJointGetTransmissionRadius2(g.t), 1, 1e-5f);
}

// With backlash b (an arc), the driven wheel stays put until the driver's
// arc has crossed the play. From then on the two arcs never part by more than
// the play (plus the one step the row needs to catch an overshoot): the
// driven wheel knocks to and fro within it (each knock is an inelastic
// contact) and so keeps pace with the driver on the whole.
TEST_P(KindPhysics, BacklashLeavesPlayBetweenTheGears) {
  const float b = 0.1f, h = 0.01f;
  Gears g(w, b);
  for (int i = 0; i < 4; ++i) step(h);  // driver arc 0.08 < 0.1
  EXPECT_NEAR(dJointGetHingeAngle(g.hinge1), 0.04f, 1e-4f);
  EXPECT_NEAR(dJointGetHingeAngle(g.hinge2), 0, 1e-6f);
  // Arcs: 2 a1 driven, -a2 followed; their sum is the play taken up. (1.44 s
  // in all: the driven wheel's hinge angle stays clear of a half turn.)
  float lag = 0, lead = 0;
  for (int i = 0; i < 140; ++i) {
    step(h);
    const float a1 = dJointGetHingeAngle(g.hinge1), a2 = dJointGetHingeAngle(g.hinge2);
    lag = std::fmax(lag, 2 * a1 + a2);
    lead = std::fmin(lead, 2 * a1 + a2);
  }
  EXPECT_GT(lag, b);
  EXPECT_LT(lag, b + 2 * h + 1e-3f);
  EXPECT_GT(lead, -b - 2 * h - 1e-3f);
  EXPECT_LT(dJointGetHingeAngle(g.hinge2), -2.5f);
}

//---------------------------------------------------------------- demo scenes

// The engine scene's piston follows the slider-crank relation
// z = r cos(theta) + sqrt(L^2 - r^2 sin^2(theta)) over several turns.
TEST_P(KindPhysics, EngineScenePistonFollowsTheCrank) {
  zelscenes::Scene scene = zelscenes::buildEngine();
  dJointID axle = scene.joints[0];
  dBodyID piston = scene.tracked[1];
  const double r = 0.1, L = 0.3;
  double worst = 0, lowest = 1;
  for (int i = 0; i < 960; ++i) {
    ASSERT_EQ(GetParam().step(scene.world, 1.0f / 240), 1);
    const double th = dJointGetHingeAngle(axle);
    const double z = r * std::cos(th) + std::sqrt(L * L - r * r * std::sin(th) * std::sin(th));
    worst = std::fmax(worst, std::fabs(dBodyGetPosition(piston)[2] - z));
    lowest = std::fmin(lowest, dBodyGetPosition(piston)[2]);
  }
  EXPECT_LT(worst, 1e-3);
  EXPECT_NEAR(lowest, L - r, 2e-3);  // it reached bottom dead centre
  EXPECT_NEAR(std::fabs(dJointGetHingeAngleRate(axle)), 6, 0.05);
}

// In the gear-train scene each wheel turns at the ratio of the radii to its
// neighbour, in the opposite sense.
TEST_P(KindPhysics, GearTrainSceneWheelsTurnAtTheirRatios) {
  zelscenes::Scene scene = zelscenes::buildGearTrain();
  for (int i = 0; i < 480; ++i) ASSERT_EQ(GetParam().step(scene.world, 1.0f / 240), 1);
  const double w0 = dBodyGetAngularVel(scene.tracked[0])[1];
  const double w1 = dBodyGetAngularVel(scene.tracked[1])[1];
  const double w2 = dBodyGetAngularVel(scene.tracked[2])[1];
  EXPECT_NEAR(std::fabs(w0), 2, 1e-3);
  EXPECT_NEAR(w1, -2 * w0, 1e-3);
  EXPECT_NEAR(w2, -w1 * 0.1 / 0.15, 1e-3);
}

// The car scene driving straight: its rear wheels roll it at their spin
// times their radius, and the chassis rides on its springs at the sag their
// ERP and CFM predict for a quarter of its weight each.
TEST_P(KindPhysics, CarSceneRollsOnItsSprungWheels) {
  zelscenes::Scene scene = zelscenes::buildCar(0);
  dBodyID chassis = scene.tracked[0];
  const float h = 0.01f;
  for (int i = 0; i < 400; ++i) {
    zelscenes::collide(scene);
    ASSERT_EQ(GetParam().step(scene.world, h), 1);
  }
  const dScalar *v = dBodyGetLinearVel(chassis);
  EXPECT_NEAR(v[0], 5 * 0.3f, 0.03f);
  EXPECT_NEAR(dBodyGetPosition(chassis)[1], 0, 0.02f);
  EXPECT_GT(dBodyGetRotation(chassis)[10], 0.9999f);
  double wheel_z = 0;
  for (int i = 1; i <= 4; ++i) wheel_z += dBodyGetPosition(scene.bodies[i])[2] / 4;
  const double sag = 10 * kG / 4 * h * 0.02 / 0.4;
  EXPECT_NEAR(dBodyGetPosition(chassis)[2] - wheel_z, 0.35 - sag, 5e-4);
  EXPECT_LT(scene.joint_error(), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Steppers, KindPhysics,
                         ::testing::Values(Stepper{"Exact", dWorldStep, false},
                                           Stepper{"Iterative", dWorldQuickStep, true}),
                         [](const ::testing::TestParamInfo<Stepper> &i) { return i.param.name; });

}  // namespace
