// dWorldStep on a hanging chain of ball-jointed bodies: one island whose
// 3n rows are all unbounded, so the time is the assembly of the system,
// its direct solve within the envelope of the joint graph (on one thread
// the factor runs beside the assembly) and the integration. Arg 0: links; arg 1: pool
// threads (0: the library's self-threaded default); a negative arg 0 -n
// steps an n x n sheet instead. Wall-clock time, as the
// pool threads do part of the work.
#include <benchmark/benchmark.h>

#include <memory>

#include <minizel/minizel.h>

#include "scenes.h"

namespace {

void BM_WorldStepChain(benchmark::State &state) {
  const int links = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  dInitZEL();
  std::unique_ptr<zelscenes::ServedThreads> pool;
  {
    // A negative link count -n asks for the n x n ball-jointed sheet.
    zelscenes::Scene chain =
        links > 0 ? zelscenes::buildChain(links, false) : zelscenes::buildBallGrid(-links, -links);
    // Start swinging so that the rows are not trivially zero.
    dBodySetLinearVel(chain.bodies.back(), 0.5f, 0, 0);
    if (threads > 0) {
      pool = std::make_unique<zelscenes::ServedThreads>(threads);
      pool->attach(chain.world);
    }
    // The first steps size the working memory.
    for (int i = 0; i < 3; ++i) dWorldStep(chain.world, 0.005f);
    for (auto _ : state) benchmark::DoNotOptimize(dWorldStep(chain.world, 0.005f));
    state.SetLabel(threads > 0 ? "pool" : "self-threaded");
  }
  pool.reset();  // after the world is gone
  dCloseZEL();
}
BENCHMARK(BM_WorldStepChain)
    ->Args({30, 0})
    ->Args({30, 4})
    ->Args({100, 0})
    ->Args({100, 4})
    ->Args({-12, 0})
    ->Args({-12, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
