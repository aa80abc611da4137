// The scene suite, one case per scene and thread count: each batch builds
// its scene afresh and runs it for its full length (collision with the
// scene's own contact pass, then the step), so that every batch measures the
// same work. Counters:
//   ms_step         wall time per step, collision included
//   collide_ms      of which the collision pass (and any extra work)
//   step_allocs     library allocations per step inside the step, over the
//                   second half of the run (must be 0)
//   collide_allocs  the same inside the collision pass
//   peak_MB         the most library memory live at once during the batch
//   rss_MB          the process's peak resident set so far
//   and the scene's own figures at the end of the run.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include <chrono>
#include <memory>
#include <string>

#include "ledger.h"
#include "scenes.h"

namespace {

struct Totals {
  double collide_s = 0, step_s = 0;
  long long step_allocs = 0, collide_allocs = 0;
  long long peak = 0;
  int measured_steps = 0;
};

void runSuiteScene(benchmark::State &state, zelscenes::Scene (*build)(), int steps, bool quick,
                   int threads) {
  zelscenes::installLedger();
  dInitZEL();
  const dScalar h = 1.0f / 60;
  Totals t;
  std::vector<zelscenes::Figure> figures;
  std::vector<double> figure_sum;
  bool failed = false;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The threads outlive the world they step.
      std::unique_ptr<zelscenes::ServedThreads> pool;
      zelscenes::resetLedgerPeak();
      zelscenes::Scene scene = build();
      if (threads > 0) {
        pool.reset(new zelscenes::ServedThreads(threads));
        if (!pool->ok()) {
          state.SkipWithError("no thread pool");
          break;
        }
        pool->attach(scene.world, threads);
      }
      state.ResumeTiming();
      for (int i = 0; i < steps; ++i) {
        const zelscenes::LedgerCounts c0 = zelscenes::ledger();
        const auto t0 = std::chrono::steady_clock::now();
        zelscenes::collide(scene);
        if (scene.before_step) scene.before_step();
        const auto t1 = std::chrono::steady_clock::now();
        const zelscenes::LedgerCounts c1 = zelscenes::ledger();
        if (!(quick ? dWorldQuickStep(scene.world, h) : dWorldStep(scene.world, h))) failed = true;
        const auto t2 = std::chrono::steady_clock::now();
        const zelscenes::LedgerCounts c2 = zelscenes::ledger();
        t.collide_s += std::chrono::duration<double>(t1 - t0).count();
        t.step_s += std::chrono::duration<double>(t2 - t1).count();
        if (i >= steps / 2) {
          t.collide_allocs += c1.takes() - c0.takes();
          t.step_allocs += c2.takes() - c1.takes();
          ++t.measured_steps;
        }
      }
      state.PauseTiming();
      if (figure_sum.empty()) figure_sum.assign(scene.figures.size() + 1, 0);
      for (size_t f = 0; f < scene.figures.size(); ++f) figure_sum[f] += scene.figures[f].value();
      figure_sum.back() += scene.contacts.count;
      if (figures.empty())
        for (const zelscenes::Figure &f : scene.figures) figures.push_back({f.name, nullptr});
      t.peak = std::max(t.peak, zelscenes::ledger().peak_bytes);
    }
    state.ResumeTiming();
  }
  dCloseZEL();
  zelscenes::removeLedger();
  if (failed) state.SkipWithError("a step failed");
  const double runs = double(state.iterations());
  const double n = runs * steps;
  if (runs == 0) return;
  state.counters["ms_step"] = 1e3 * (t.collide_s + t.step_s) / n;
  state.counters["collide_ms"] = 1e3 * t.collide_s / n;
  state.counters["step_allocs"] = double(t.step_allocs) / t.measured_steps;
  state.counters["collide_allocs"] = double(t.collide_allocs) / t.measured_steps;
  state.counters["peak_MB"] = t.peak / 1048576.0;
  state.counters["rss_MB"] = zelscenes::peakResidentBytes() / 1048576.0;
  state.counters["contacts"] = figure_sum.back() / runs;
  for (size_t f = 0; f < figures.size(); ++f) {
    std::string key = figures[f].name.substr(0, figures[f].name.find(" ("));
    for (char &ch : key)
      if (ch == ' ') ch = '_';
    state.counters[key] = figure_sum[f] / runs;
  }
}

void BM_S1Pyramid(benchmark::State &state) {
  runSuiteScene(state, zelscenes::buildPyramidBench, 600, true, 0);
}
BENCHMARK(BM_S1Pyramid)->Unit(benchmark::kMillisecond);

void BM_S2Pile(benchmark::State &state) {
  runSuiteScene(state, [] { return zelscenes::buildSphereBin(16, 16, 18); }, 600, true, 0);
}
BENCHMARK(BM_S2Pile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Argument: 1 for the iterative solver, 0 for the exact one.
void BM_S3Chain(benchmark::State &state) {
  runSuiteScene(state, [] { return zelscenes::buildCapsuleChainBench(100); }, 600, state.range(0) != 0, 0);
}
BENCHMARK(BM_S3Chain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_S4Terrain(benchmark::State &state) {
  runSuiteScene(state, [] { return zelscenes::buildTerrainBoxes(128, 10, 10); }, 600, true, 0);
}
BENCHMARK(BM_S4Terrain)->Unit(benchmark::kMillisecond);

// Four steps, each a batch of 100 000 rays (the empty world's step costs
// next to nothing); allocations counted over the last two.
void BM_S5Rays(benchmark::State &state) {
  runSuiteScene(state, [] { return zelscenes::buildTerrainRays(128, 100000); }, 4, true, 0);
}
BENCHMARK(BM_S5Rays)->Unit(benchmark::kMillisecond);

// Argument: pool threads (0: stepped on the caller's thread, no pool).
void BM_S6Islands(benchmark::State &state) {
  runSuiteScene(state, [] { return zelscenes::buildBoxIslands(20, 5, 4); }, 300, true,
                (int)state.range(0));
}
BENCHMARK(BM_S6Islands)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
