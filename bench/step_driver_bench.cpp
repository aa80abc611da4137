// Step driver: island building and body integration with a trivial stepper
// that only integrates, so the figures are the driver's own cost.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include <memory>

#include "dynamics/objects.h"
#include "scenes.h"
#include "step/step_driver.h"

namespace {

size_t noMemory(dxBody *const *, unsigned, dxJoint *const *, unsigned) { return 0; }
void integrateOnly(const dxIslandStepContext *c) {
  for (unsigned i = 0; i != c->body_count; ++i) zel::dxStepBody(c->bodies[i], c->stepsize);
}
unsigned oneCall(unsigned, unsigned) { return 1; }
uint32_t sevenDraws(const dxWorld *, dxJoint *const *, unsigned) { return 7; }
const dxStepperFuncs kIntegrateOnly = {noMemory, integrateOnly, oneCall, nullptr};
// The same, drawing for every island: the driver reserves the draws of all
// islands in island order before any runs.
const dxStepperFuncs kIntegrateOnlyDrawing = {noMemory, integrateOnly, oneCall, sevenDraws};

struct World {
  World() {
    dInitZEL();
    w = dWorldCreate();
  }
  ~World() {
    dWorldDestroy(w);
    served.reset();
    dCloseZEL();
  }
  void usePool(unsigned threads) {
    served = std::make_unique<zelscenes::ServedThreads>(threads);
    served->attach(w);
  }
  dBodyID movingBody() {
    dBodyID b = dBodyCreate(w);
    dBodySetLinearVel(b, 1, 0, 0);
    dBodySetAngularVel(b, 0.1f, 0.2f, 0.3f);
    return b;
  }
  dWorldID w;
  std::unique_ptr<zelscenes::ServedThreads> served;
};

void runSteps(benchmark::State &state, World &world,
              const dxStepperFuncs &stepper = kIntegrateOnly) {
  zel::worldStep(world.w, 0.01f, stepper);  // warm-up: working memory
  for (auto _ : state) benchmark::DoNotOptimize(zel::worldStep(world.w, 0.01f, stepper));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every body its own island: the per-island overhead of the driver.
void BM_StepFreeBodies(benchmark::State &state) {
  World world;
  for (int64_t i = 0; i < state.range(0); ++i) world.movingBody();
  runSteps(state, world);
}
BENCHMARK(BM_StepFreeBodies)->Arg(1000)->Arg(10000);

// The same with every island's draws reserved: against BM_StepFreeBodies,
// the cost of the reservation (a seed jump per island).
void BM_StepFreeBodiesDrawing(benchmark::State &state) {
  World world;
  for (int64_t i = 0; i < state.range(0); ++i) world.movingBody();
  runSteps(state, world, kIntegrateOnlyDrawing);
}
BENCHMARK(BM_StepFreeBodiesDrawing)->Arg(1000)->Arg(10000);

// Chains of eight bodies: the island walk over joints.
void BM_StepChains(benchmark::State &state) {
  World world;
  dBodyID prev = nullptr;
  for (int64_t i = 0; i < state.range(0); ++i) {
    dBodyID b = world.movingBody();
    if (i % 8 != 0) dJointAttach(dJointCreateNull(world.w, nullptr), prev, b);
    prev = b;
  }
  runSteps(state, world);
}
BENCHMARK(BM_StepChains)->Arg(1000)->Arg(10000);

// Free bodies with islands shared out over pool threads.
void BM_StepFreeBodiesPool(benchmark::State &state) {
  World world;
  world.usePool(static_cast<unsigned>(state.range(1)));
  for (int64_t i = 0; i < state.range(0); ++i) world.movingBody();
  runSteps(state, world);
}
BENCHMARK(BM_StepFreeBodiesPool)->Args({10000, 1})->Args({10000, 4})->UseRealTime();

// Body integration alone, with the two orientation updates.
void BM_StepBody(benchmark::State &state) {
  World world;
  dBodyID b = world.movingBody();
  dBodySetFiniteRotationMode(b, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    zel::dxStepBody(b, 0.01f);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StepBody)->ArgName("finite")->Arg(0)->Arg(1);

}  // namespace
