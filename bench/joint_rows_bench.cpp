// Cost of CountRows + FillRows per joint kind, for two rotated bodies, into
// the exact stepper's row layout (J stride 6, pair stride 2).
#include <benchmark/benchmark.h>

#include <cmath>

#include <minizel/minizel.h>

#include "joints/joint.h"

namespace {

// Times the row code of one joint at a time between two bodies that never move. Scene poses the
// second body, creates and attaches the joint, and applies the settings of its kind; fillRows then
// repeats the count and fill calls on it. The destructor takes the world down before closing the
// library, the reverse of the set-up.
struct Scene {
  dWorldID w;
  dBodyID b1, b2;
  dJointID j;
  Scene(dJointID (*create)(dWorldID, dJointGroupID), bool limited) {
    dInitZEL();
    w = dWorldCreate();
    b1 = dBodyCreate(w);
    b2 = dBodyCreate(w);
    dQuat q;
    dQFromAxisAndAngle(q, 1, 2, 3, 0.7f);
    dBodySetQuaternion(b2, q);
    dBodySetPosition(b2, 0.5f, -0.2f, 1);
    j = create(w, nullptr);
    dJointAttach(j, b1, b2);
    // limited adds a stop and a motor, but only for hinges and sliders; for other kinds the flag
    // has no effect.
    if (limited && dJointGetType(j) == dJointKindHinge) {
      dJointSetHingeParam(j, dJointParamHighStop, -0.1f);  // at the stop
      dJointSetHingeParam(j, dJointParamFMax, 1);
    }
    if (limited && dJointGetType(j) == dJointKindSlider) {
      dJointSetSliderParam(j, dJointParamHighStop, -0.1f);
      dJointSetSliderParam(j, dJointParamFMax, 1);
    }
    // Comes after the posing and the attach, because it fixes the relative pose the bodies have at
    // that moment.
    if (dJointGetType(j) == dJointKindFixed) dJointSetFixed(j);
  }
  ~Scene() {
    dWorldDestroy(w);
    dCloseZEL();
  }
};

void fillRows(benchmark::State &state, dJointID (*create)(dWorldID, dJointGroupID),
              bool limited) {
  Scene s(create, limited);
  float J1[36], J2[36], rc[12], lh[12];
  int fi[6];
  for (auto _ : state) {
    // Cleared inside the timed loop, so each figure includes resetting both 6 x 6 blocks.
    for (int i = 0; i < 36; ++i) J1[i] = J2[i] = 0;
    dJointRowCount n;
    s.j->CountRows(n);
    s.j->FillRows(60, 0.2f, 6, J1, J2, 2, rc, lh, fi);
    benchmark::DoNotOptimize(J1);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(fillRows, Ball, dJointCreateBall, false);
BENCHMARK_CAPTURE(fillRows, Hinge, dJointCreateHinge, false);
BENCHMARK_CAPTURE(fillRows, HingeAtStopPowered, dJointCreateHinge, true);
BENCHMARK_CAPTURE(fillRows, Slider, dJointCreateSlider, false);
BENCHMARK_CAPTURE(fillRows, SliderAtStopPowered, dJointCreateSlider, true);
BENCHMARK_CAPTURE(fillRows, Fixed, dJointCreateFixed, false);

}  // namespace
