// One step of the 100-capsule chain at 1/60 s with substeps and position
// projection, for either solver: arg 0: solver (0 exact, 1 iterative);
// arg 1: substeps (1: off); arg 2: projection passes (0: off). The ratio to
// the (n, 1, 0) case is what each setting costs.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include "scenes.h"

namespace {

void BM_CapsuleChainSettings(benchmark::State &state) {
  const bool quick = state.range(0) != 0;
  dInitZEL();
  {
    zelscenes::Scene chain = zelscenes::buildCapsuleChain(100, false);
    dWorldSetSubsteps(chain.world, static_cast<int>(state.range(1)));
    dWorldSetPositionProjection(chain.world, static_cast<int>(state.range(2)));
    const dScalar h = dScalar(1.0 / 60);
    // Half a second in: the chain is swinging and the rows are not trivial.
    for (int i = 0; i < 30; ++i) quick ? dWorldQuickStep(chain.world, h) : dWorldStep(chain.world, h);
    for (auto _ : state)
      benchmark::DoNotOptimize(quick ? dWorldQuickStep(chain.world, h) : dWorldStep(chain.world, h));
    state.SetLabel(quick ? "iterative" : "exact");
  }
  dCloseZEL();
}
BENCHMARK(BM_CapsuleChainSettings)
    ->ArgsProduct({{0, 1}, {1, 4}, {0, 2}})
    ->Unit(benchmark::kMicrosecond);

// One step of the 100-capsule chain spinning about its pin at 1/120 s,
// iterative, 8 substeps of 40 iterations: arg 0: warm start off (0) or on
// (1). The ratio is what keeping and seeding the rows' forces costs.
void BM_SpinningChainWarmStart(benchmark::State &state) {
  dInitZEL();
  {
    zelscenes::Scene chain = zelscenes::buildCapsuleChain(100, true);
    dWorldSetSubsteps(chain.world, 8);
    dWorldSetSubstepIterations(chain.world, 40);
    dWorldSetQuickStepWarmStart(chain.world, state.range(0) != 0 ? 1 : 0);
    const dScalar h = dScalar(1.0 / 120);
    for (int i = 0; i < 30; ++i) dWorldQuickStep(chain.world, h);
    for (auto _ : state) benchmark::DoNotOptimize(dWorldQuickStep(chain.world, h));
  }
  dCloseZEL();
}
BENCHMARK(BM_SpinningChainWarmStart)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
