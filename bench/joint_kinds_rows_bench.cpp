// Cost of CountRows + FillRows for the two-axis, prismatic, motor, planar,
// distance and transmission joints, between two rotated bodies, into the
// exact stepper's row layout; and whole steps of the demo scenes built on
// them.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include "joints/joint.h"
#include "scenes.h"

namespace {

// Measures joints at two levels: the row code of a single joint, and whole steps of scenes. Pair
// creates a world, two bodies and one joint from the creation function it is given, attaches the
// joint, and only then runs the optional setup, so anchors and axes are set with both bodies
// already posed. fillRows then asks that joint for its rows again and again, while its bodies
// never move. sceneSteps and carSteps instead advance a live scene, so their state changes from
// one iteration to the next.
struct Pair {
  dWorldID w;
  dBodyID b1, b2;
  dJointID j;
  Pair(dJointID (*create)(dWorldID, dJointGroupID), void (*setup)(dJointID)) {
    dInitZEL();
    w = dWorldCreate();
    b1 = dBodyCreate(w);
    b2 = dBodyCreate(w);
    dQuat q;
    dQFromAxisAndAngle(q, 1, 2, 3, 0.7f);
    dBodySetQuaternion(b2, q);
    dBodySetPosition(b2, 0.5f, -0.2f, 1);
    dBodySetAngularVel(b1, 0.1f, 0.2f, 0.3f);
    j = create(w, nullptr);
    dJointAttach(j, b1, b2);
    if (setup != nullptr) setup(j);
  }
  ~Pair() {
    dWorldDestroy(w);
    dCloseZEL();
  }
};

// The arrays have room for six rows: row r starts at J1[6 * r] and J2[6 * r], and at rc[2 * r] and
// lh[2 * r]. The Jacobians are cleared on every pass, inside the timed loop, so the figures
// include that cost.
void fillRows(benchmark::State &state, dJointID (*create)(dWorldID, dJointGroupID),
              void (*setup)(dJointID)) {
  Pair s(create, setup);
  float J1[36], J2[36], rc[12], lh[12];
  int fi[6];
  for (auto _ : state) {
    for (int i = 0; i < 36; ++i) J1[i] = J2[i] = 0;
    dJointRowCount n;
    s.j->CountRows(n);
    s.j->FillRows(60, 0.2f, 6, J1, J2, 2, rc, lh, fi);
    benchmark::DoNotOptimize(J1);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
}

// Setups that bring every optional row in.
void universalPowered(dJointID j) {
  dJointSetUniversalParam(j, dJointParamFMax, 1);
  // Adding a group offset to a parameter addresses the next axis of the same joint, so this powers
  // the second axis with the same force limit.
  dJointSetUniversalParam(j, dJointParamFMax + dJointParamGroup2, 1);
}
void hinge2Powered(dJointID j) {
  dJointSetHinge2Anchor(j, 0.2f, 0, 0.5f);
  // The two axes are set at right angles, z and then y.
  dJointSetHinge2Axis1(j, 0, 0, 1);
  dJointSetHinge2Axis2(j, 0, 1, 0);
  dJointSetHinge2Param(j, dJointParamFMax, 1);
  dJointSetHinge2Param(j, dJointParamFMax + dJointParamGroup2, 1);
}
void prPowered(dJointID j) {
  dJointSetPRParam(j, dJointParamFMax, 1);
  dJointSetPRParam(j, dJointParamFMax + dJointParamGroup2, 1);
}
void puPowered(dJointID j) {
  dJointSetPUParam(j, dJointParamFMax, 1);
  dJointSetPUParam(j, dJointParamFMax + dJointParamGroup2, 1);
  // This joint takes a third group, so three motors are powered here against two in the setups
  // above.
  dJointSetPUParam(j, dJointParamFMax + dJointParamGroup3, 1);
}
void pistonPowered(dJointID j) {
  dJointSetPistonParam(j, dJointParamFMax, 1);
  dJointSetPistonParam(j, dJointParamFMax + dJointParamGroup2, 1);
}
void amotorEuler(dJointID j) {
  dJointSetAMotorMode(j, dAMotorModeEuler);
  // Only axes 0 and 2 are given, x with body argument 1 and z with 2, yet the loop below powers
  // all three.
  dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
  dJointSetAMotorAxis(j, 2, 2, 0, 0, 1);
  // Groups are 256 apart, so i = 0, 1, 2 reaches FMax, FMax + 256 and FMax + 512, one per axis.
  for (int i = 0; i < 3; ++i) dJointSetAMotorParam(j, dJointParamFMax + 256 * i, 1);
}
void lmotorThree(dJointID j) {
  dJointSetLMotorNumAxes(j, 3);
  for (int i = 0; i < 3; ++i) {
    // The comparisons yield 0 or 1, so axis i is the unit vector along x, y or z; i = 1 gives (0,
    // 1, 0).
    dJointSetLMotorAxis(j, i, 1, i == 0, i == 1, i == 2);
    dJointSetLMotorParam(j, dJointParamFMax + 256 * i, 1);
  }
}
void plane2DPowered(dJointID j) {
  dJointSetPlane2DXParam(j, dJointParamFMax, 1);
  dJointSetPlane2DYParam(j, dJointParamFMax, 1);
  dJointSetPlane2DAngleParam(j, dJointParamFMax, 1);
}
void dballSet(dJointID j) {
  dJointSetDBallAnchor1(j, 0, 0, 0);
  // This is the position Pair gives b2, so the two must change together. The anchors are sqrt(0.25
  // + 0.04 + 1), about 1.14, apart.
  dJointSetDBallAnchor2(j, 0.5f, -0.2f, 1);
}
void dhingeSet(dJointID j) {
  dJointSetDHingeAxis(j, 0, 0, 1);
  dJointSetDHingeAnchor1(j, 0, 0, 0);
  // Unlike b2's position, this anchor has z = 0, which keeps the line between the anchors
  // perpendicular to the z axis of the hinges.
  dJointSetDHingeAnchor2(j, 0.5f, -0.2f, 0);
}
void gearsSet(dJointID j) {
  dJointSetTransmissionAxis(j, 0, 0, 1);
  dJointSetTransmissionAnchor1(j, 0, 0, 0);
  dJointSetTransmissionAnchor2(j, 0.5f, -0.2f, 1);
  dJointSetTransmissionRatio(j, 2);
}
void chainSet(dJointID j) {
  // Reuses the axis and anchors of the gear setup, then switches the mode; the radii set below
  // differ, so the two wheels are not interchangeable.
  gearsSet(j);
  dJointSetTransmissionMode(j, dTransmissionModeChain);
  dJointSetTransmissionRadius1(j, 0.3f);
  dJointSetTransmissionRadius2(j, 0.1f);
}

BENCHMARK_CAPTURE(fillRows, Universal, dJointCreateUniversal, nullptr);
BENCHMARK_CAPTURE(fillRows, UniversalPowered, dJointCreateUniversal, universalPowered);
BENCHMARK_CAPTURE(fillRows, Hinge2Powered, dJointCreateHinge2, hinge2Powered);
BENCHMARK_CAPTURE(fillRows, PRPowered, dJointCreatePR, prPowered);
BENCHMARK_CAPTURE(fillRows, PUPowered, dJointCreatePU, puPowered);
BENCHMARK_CAPTURE(fillRows, PistonPowered, dJointCreatePiston, pistonPowered);
BENCHMARK_CAPTURE(fillRows, AMotorEuler, dJointCreateAMotor, amotorEuler);
BENCHMARK_CAPTURE(fillRows, LMotorThreeAxes, dJointCreateLMotor, lmotorThree);
BENCHMARK_CAPTURE(fillRows, Plane2DPowered, dJointCreatePlane2D, plane2DPowered);
BENCHMARK_CAPTURE(fillRows, DBall, dJointCreateDBall, dballSet);
BENCHMARK_CAPTURE(fillRows, DHinge, dJointCreateDHinge, dhingeSet);
BENCHMARK_CAPTURE(fillRows, TransmissionGears, dJointCreateTransmission, gearsSet);
BENCHMARK_CAPTURE(fillRows, TransmissionChain, dJointCreateTransmission, chainSet);

// Whole steps of the demo's engine and gear-train scenes.
void sceneSteps(benchmark::State &state, zelscenes::Scene (*build)(), bool quick) {
  dInitZEL();
  {
    // The inner block destroys the scene before dCloseZEL runs. The loop makes no collision pass,
    // so only the step is timed.
    zelscenes::Scene scene = build();
    for (auto _ : state) {
      if (quick)
        dWorldQuickStep(scene.world, 1.0f / 240);
      else
        dWorldStep(scene.world, 1.0f / 240);
    }
  }
  dCloseZEL();
}
BENCHMARK_CAPTURE(sceneSteps, EngineExact, zelscenes::buildEngine, false);
BENCHMARK_CAPTURE(sceneSteps, EngineQuick, zelscenes::buildEngine, true);
BENCHMARK_CAPTURE(sceneSteps, GearTrainExact, zelscenes::buildGearTrain, false);
BENCHMARK_CAPTURE(sceneSteps, GearTrainQuick, zelscenes::buildGearTrain, true);

// The car: collision of four wheels with the ground, then the step.
void carSteps(benchmark::State &state) {
  dInitZEL();
  {
    zelscenes::Scene scene = zelscenes::buildCar(0.3);
    for (auto _ : state) {
      // Collision comes first so that the step works with contacts found at the wheels' current
      // position.
      zelscenes::collide(scene);
      dWorldQuickStep(scene.world, 0.01f);
    }
  }
  dCloseZEL();
}
BENCHMARK(carSteps);

}  // namespace
