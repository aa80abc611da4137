// dWorldStep on a hanging chain of ball-jointed bodies: one island whose
// 3n rows are all unbounded, so the time is the assembly of the dense
// system, its direct solve and the integration. Arg 0: links; arg 1: pool
// threads (0: the library's self-threaded default). Wall-clock time, as the
// pool threads do part of the work.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

namespace {

// Bodies at 0.1 m spacing hanging straight down from a world anchor.
dWorldID hangingChain(int links) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dMass m;
  dMassSetSphereTotal(&m, 0.1f, 0.04f);
  dBodyID prev = nullptr;
  for (int i = 0; i < links; ++i) {
    dBodyID b = dBodyCreate(w);
    dBodySetMass(b, &m);
    dBodySetPosition(b, 0, 0, -0.1f * (i + 1));
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, prev);
    dJointSetBallAnchor(j, 0, 0, -0.1f * i);
    prev = b;
  }
  // Start swinging so that the rows are not trivially zero.
  dBodySetLinearVel(prev, 0.5f, 0, 0);
  return w;
}

void BM_WorldStepChain(benchmark::State &state) {
  const int links = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  dInitZEL();
  dThreadingImplementationID impl = nullptr;
  dThreadingThreadPoolID pool = nullptr;
  dWorldID w = hangingChain(links);
  if (threads > 0) {
    impl = dThreadingAllocateMultiThreadedImplementation();
    pool = dThreadingAllocateThreadPool(threads, 0, 0);
    dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
    dWorldSetStepThreadingImplementation(w, dThreadingImplementationGetFunctions(impl), impl);
  }
  // The first steps size the working memory.
  for (int i = 0; i < 3; ++i) dWorldStep(w, 0.005f);
  for (auto _ : state) benchmark::DoNotOptimize(dWorldStep(w, 0.005f));
  state.SetLabel(threads > 0 ? "pool" : "self-threaded");
  dWorldDestroy(w);
  if (impl != nullptr) {
    dThreadingImplementationShutdownProcessing(impl);
    dThreadingThreadPoolWaitIdleState(pool);
    dThreadingFreeThreadPool(pool);
    dThreadingFreeImplementation(impl);
  }
  dCloseZEL();
}
BENCHMARK(BM_WorldStepChain)
    ->Args({30, 0})
    ->Args({30, 4})
    ->Args({100, 0})
    ->Args({100, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
