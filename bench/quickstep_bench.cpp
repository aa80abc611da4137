// dWorldQuickStep on large islands, 20 iterations: a hanging chain of 1000
// ball-jointed bodies (3000 rows) and a 64 x 64 sheet joined to its right and
// lower neighbours (24 198 rows), single-threaded and on a pool of 2, 4 and
// 8 threads. ns_per_row_iter is the whole step's time over rows x iterations
// (row set-up and body integration included); the SolverOnly variants time
// each step less a step of the same world with 0 iterations, which leaves
// the sweeps with their reshuffles and repacking.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <minizel/minizel.h>

#include "scenes.h"

namespace {

constexpr int kIterations = 20;

// state.range(1): 0 the chain, 1 the grid; every joint is a ball (3 rows).
zelscenes::Scene buildScene(const benchmark::State &state) {
  return state.range(1) == 0 ? zelscenes::buildChain(1000, false)
                             : zelscenes::buildBallGrid(64, 64);
}

// The library, the scene and, for state.range(0) > 1, that many served
// threads stepping it; 1 keeps the self-threaded default.
struct QuickWorld {
  explicit QuickWorld(const benchmark::State &state) {
    dInitZEL();
    scene = buildScene(state);
    const unsigned threads = static_cast<unsigned>(state.range(0));
    if (threads > 1) {
      served = std::make_unique<zelscenes::ServedThreads>(threads);
      served->attach(scene.world);
    }
  }
  ~QuickWorld() {
    dWorldSetStepThreadingImplementation(scene.world, nullptr, nullptr);
    served.reset();
    scene = zelscenes::Scene();
    dCloseZEL();
  }
  unsigned rows() const { return 3 * static_cast<unsigned>(scene.joints.size()); }

  zelscenes::Scene scene;
  std::unique_ptr<zelscenes::ServedThreads> served;
};

// state.range(0): threads (1 = the self-threaded default); range(1): 0 chain, 1 grid.
void QuickStep(benchmark::State &state, int iterations) {
  QuickWorld world(state);
  dWorldID w = world.scene.world;
  dWorldSetQuickStepNumIterations(w, iterations);
  const unsigned rows = world.rows();
  for (int i = 0; i < 3; ++i) dWorldQuickStep(w, dScalar(0.005));  // arenas in place
  for (auto _ : state) benchmark::DoNotOptimize(dWorldQuickStep(w, dScalar(0.005)));
  state.counters["rows"] = rows;
  if (iterations > 0)
    state.counters["ns_per_row_iter"] = benchmark::Counter(
        double(rows) * iterations, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

void BM_QuickStep(benchmark::State &state) { QuickStep(state, kIterations); }

void BM_QuickStepSolverOnly(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  QuickWorld world(state);
  dWorldID w = world.scene.world;
  const unsigned rows = world.rows();
  for (int i = 0; i < 3; ++i) dWorldQuickStep(w, dScalar(0.005));
  for (auto _ : state) {
    dWorldSetQuickStepNumIterations(w, kIterations);
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(dWorldQuickStep(w, dScalar(0.005)));
    const Clock::time_point t1 = Clock::now();
    dWorldSetQuickStepNumIterations(w, 0);
    benchmark::DoNotOptimize(dWorldQuickStep(w, dScalar(0.005)));
    const Clock::time_point t2 = Clock::now();
    const double solver = std::chrono::duration<double>((t1 - t0) - (t2 - t1)).count();
    state.SetIterationTime(solver > 1e-9 ? solver : 1e-9);
  }
  state.counters["rows"] = rows;
  state.counters["ns_per_row_iter"] = benchmark::Counter(
      double(rows) * kIterations,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_QuickStepNoIterations(benchmark::State &state) { QuickStep(state, 0); }

}  // namespace

// The chain and the grid on 1, 2, 4 and 8 threads.
void threadCases(benchmark::internal::Benchmark *b) {
  b->ArgNames({"threads", "grid"});
  for (int grid : {0, 1})
    for (int threads : {1, 2, 4, 8}) b->Args({threads, grid});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_QuickStep)->Apply(threadCases)->UseRealTime();
BENCHMARK(BM_QuickStepSolverOnly)->Apply(threadCases)->UseManualTime();
BENCHMARK(BM_QuickStepNoIterations)->Apply(threadCases)->UseRealTime();
