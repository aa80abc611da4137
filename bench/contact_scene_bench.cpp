// Whole steps of contact scenes, collision included (hash space pass,
// contact joints, dWorldQuickStep at 20 iterations), single-threaded, in the
// state the scene reaches after a warm-up: the 20-row box pyramid (210 unit
// boxes, 1 cm gaps, friction 0.5, h = 1/60), and 4096 spheres of radius 0.5
// in an 18 x 18 bin. Counters: contacts of the last step, and the time of
// the collision pass and of the step on their own.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include <chrono>

#include "scenes.h"

namespace {

struct Lib {
  Lib() { dInitZEL(); }
  ~Lib() { dCloseZEL(); }
};

void runScene(benchmark::State &state, zelscenes::Scene (*build)(), int warmup) {
  Lib lib;
  zelscenes::Scene scene = build();
  dWorldSetQuickStepNumIterations(scene.world, 20);
  const dScalar h = 1.0f / 60;
  for (int i = 0; i < warmup; ++i) {
    zelscenes::collide(scene);
    dWorldQuickStep(scene.world, h);
  }
  double collide_s = 0, step_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    zelscenes::collide(scene);
    const auto t1 = std::chrono::steady_clock::now();
    dWorldQuickStep(scene.world, h);
    const auto t2 = std::chrono::steady_clock::now();
    collide_s += std::chrono::duration<double>(t1 - t0).count();
    step_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["contacts"] = scene.contacts.count;
  // Where the time goes: the collision pass and the step, ms per step.
  const double n = double(state.iterations());
  state.counters["collide_ms"] = 1e3 * collide_s / n;
  state.counters["step_ms"] = 1e3 * step_s / n;
}

void BM_StepBoxPyramid20(benchmark::State &state) {
  runScene(state, [] { return zelscenes::buildBoxPyramid(20); }, 60);
}
BENCHMARK(BM_StepBoxPyramid20)->Unit(benchmark::kMillisecond);

void BM_StepSpherePile4096(benchmark::State &state) {
  runScene(state, [] { return zelscenes::buildSpherePile(4096, 18); }, 120);
}
BENCHMARK(BM_StepSpherePile4096)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
