// Ten seconds of a hinged pendulum at h = 1/240 under each stepper, the
// accuracy figures beside the time: a point-like bob (a 0.01 m sphere of
// 1 kg) on a massless 1 m arm released at 0.1 rad, the demo's pendulum
// scene.
// Counters: period_err, the measured period over the finite-amplitude
// period 2 pi sqrt(I_pivot / (m g L)) (1 + a^2/16), minus 1; drift_rel, the
// change in total energy over the swing energy m g L (1 - cos a); drift_J,
// the same change in joules. Arg 0: 0 exact, 1 iterative stepper (default
// 20 sweeps). Time per iteration is the whole 2400-step run.
#include <benchmark/benchmark.h>

#include <cmath>

#include <minizel/minizel.h>

#include "scenes.h"

namespace {

constexpr double kG = 9.81, kL = 1, kR = 0.01, kAmp = 0.1, kMass = 1;

// Kinetic plus potential energy; the bob turns about y only.
double energy(dBodyID b) {
  const dScalar *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b), *p = dBodyGetPosition(b);
  const double I = 0.4 * kMass * kR * kR;
  return 0.5 * kMass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
         0.5 * I * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) + kMass * kG * p[2];
}

void BM_PendulumTenSeconds(benchmark::State &state) {
  const bool iterative = state.range(0) != 0;
  const double h = 1.0 / 240;
  const int steps = 2400;
  dInitZEL();
  double period_err = 0, drift = 0;
  for (auto _ : state) {
    zelscenes::Scene p = zelscenes::buildPendulum(kL, kAmp);
    dBodyID bob = p.bodies.front();
    const double e0 = energy(bob);
    // Upward zero crossings of x, linearly interpolated.
    double prev = dBodyGetPosition(bob)[0], first = -1, last = -1;
    int crossings = 0;
    for (int i = 1; i <= steps; ++i) {
      if (iterative)
        dWorldQuickStep(p.world, (dScalar)h);
      else
        dWorldStep(p.world, (dScalar)h);
      const double x = dBodyGetPosition(bob)[0];
      if (prev < 0 && x >= 0) {
        const double tc = i * h - h * x / (x - prev);
        if (crossings == 0) first = tc;
        last = tc;
        ++crossings;
      }
      prev = x;
    }
    const double pivot_inertia = kMass * (kL * kL + 0.4 * kR * kR);
    const double expected = 2 * M_PI * std::sqrt(pivot_inertia / (kMass * kG * kL)) * (1 + kAmp * kAmp / 16);
    period_err = crossings > 1 ? (last - first) / (crossings - 1) / expected - 1 : NAN;
    drift = energy(bob) - e0;
  }
  dCloseZEL();
  state.counters["period_err"] = period_err;
  state.counters["drift_J"] = drift;
  state.counters["drift_rel"] = drift / (kMass * kG * kL * (1 - std::cos(kAmp)));
}
BENCHMARK(BM_PendulumTenSeconds)->ArgName("iterative")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
