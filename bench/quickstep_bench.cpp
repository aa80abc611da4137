// dWorldQuickStep on large islands, 20 iterations: a hanging chain of 1000
// ball-jointed bodies (3000 rows) and a 64 x 64 sheet joined to its right and
// lower neighbours (24 198 rows), single-threaded and on a pool of 2, 4 and
// 8 threads. ns_per_row_iter is the whole step's time over rows x iterations
// (row set-up and body integration included); the SolverOnly variants time
// each step less a step of the same world with 0 iterations, which leaves
// the sweeps with their reshuffles and repacking.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <minizel/minizel.h>

namespace {

constexpr int kIterations = 20;

dBodyID addSphere(dWorldID w, dScalar x, dScalar y, dScalar z) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetSphereTotal(&m, dScalar(0.1), dScalar(0.04));
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  return b;
}

// Returns the row count.
unsigned buildChain(dWorldID w, int links) {
  dBodyID prev = nullptr;
  for (int i = 0; i < links; ++i) {
    dBodyID b = addSphere(w, 0, 0, dScalar(-0.1) * (i + 1));
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, prev);
    dJointSetBallAnchor(j, 0, 0, dScalar(-0.1) * i);
    prev = b;
  }
  return 3u * static_cast<unsigned>(links);
}

unsigned buildGrid(dWorldID w, int nx, int ny) {
  std::vector<dBodyID> g;
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) g.push_back(addSphere(w, dScalar(0.1) * x, dScalar(0.1) * y, 0));
  unsigned joints = 0;
  auto join = [&](dBodyID a, dBodyID b, dScalar x, dScalar y) {
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, a, b);
    dJointSetBallAnchor(j, x, y, 0);
    ++joints;
  };
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const dScalar px = dScalar(0.1) * x, py = dScalar(0.1) * y;
      if (x + 1 < nx) join(g[y * nx + x], g[y * nx + x + 1], px + dScalar(0.05), py);
      if (y + 1 < ny) join(g[y * nx + x], g[(y + 1) * nx + x], px, py + dScalar(0.05));
    }
  join(g[0], nullptr, 0, 0);
  join(g[nx - 1], nullptr, dScalar(0.1) * (nx - 1), 0);
  return 3 * joints;
}

struct Pool {
  explicit Pool(dWorldID w, unsigned threads) {
    if (threads <= 1) return;
    impl = dThreadingAllocateMultiThreadedImplementation();
    pool = dThreadingAllocateThreadPool(threads, 0, 0);
    dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
    dWorldSetStepThreadingImplementation(w, dThreadingImplementationGetFunctions(impl), impl);
  }
  void Stop() {
    if (impl == nullptr) return;
    dThreadingImplementationShutdownProcessing(impl);
    dThreadingThreadPoolWaitIdleState(pool);
    dThreadingFreeThreadPool(pool);
    dThreadingFreeImplementation(impl);
    impl = nullptr;
  }
  dThreadingImplementationID impl = nullptr;
  dThreadingThreadPoolID pool = nullptr;
};

// state.range(0): threads (1 = the self-threaded default); range(1): 0 chain, 1 grid.
void QuickStep(benchmark::State &state, int iterations) {
  dInitZEL();
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, dScalar(-9.81));
  dWorldSetQuickStepNumIterations(w, iterations);
  const unsigned rows = state.range(1) == 0 ? buildChain(w, 1000) : buildGrid(w, 64, 64);
  Pool pool(w, static_cast<unsigned>(state.range(0)));
  for (int i = 0; i < 3; ++i) dWorldQuickStep(w, dScalar(0.005));  // arenas in place
  for (auto _ : state) benchmark::DoNotOptimize(dWorldQuickStep(w, dScalar(0.005)));
  state.counters["rows"] = rows;
  if (iterations > 0)
    state.counters["ns_per_row_iter"] = benchmark::Counter(
        double(rows) * iterations, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
  dWorldDestroy(w);
  pool.Stop();
  dCloseZEL();
}

void BM_QuickStep(benchmark::State &state) { QuickStep(state, kIterations); }

void BM_QuickStepSolverOnly(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  dInitZEL();
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, dScalar(-9.81));
  const unsigned rows = state.range(1) == 0 ? buildChain(w, 1000) : buildGrid(w, 64, 64);
  Pool pool(w, static_cast<unsigned>(state.range(0)));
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
  dWorldDestroy(w);
  pool.Stop();
  dCloseZEL();
}
void BM_QuickStepNoIterations(benchmark::State &state) { QuickStep(state, 0); }

}  // namespace

// The chain on one thread, the grid on 1, 2, 4 and 8.
void threadCases(benchmark::internal::Benchmark *b) {
  b->ArgNames({"threads", "grid"})->Args({1, 0});
  for (int threads : {1, 2, 4, 8}) b->Args({threads, 1});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_QuickStep)->Apply(threadCases)->UseRealTime();
BENCHMARK(BM_QuickStepSolverOnly)->Apply(threadCases)->UseManualTime();
BENCHMARK(BM_QuickStepNoIterations)->Apply(threadCases)->UseRealTime();
