// Cost of a posted-and-run call on the built-in threading implementations,
// for a fan-out of independent calls and for a chain of dependent ones, and
// how much CPU an idle serving pool burns.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <minizel/minizel.h>

namespace {

constexpr uint32_t kCalls = 1000;

int Trivial(void *ctx, uint32_t, dCallRecord) {
  benchmark::DoNotOptimize(ctx);
  return 1;
}

// A pool of `threads` serving a multi-threaded implementation, or (0) a
// self-threaded implementation.
struct Setup {
  explicit Setup(int threads) {
    if (threads == 0) {
      impl = dThreadingAllocateSelfThreadedImplementation();
    } else {
      impl = dThreadingAllocateMultiThreadedImplementation();
      pool = dThreadingAllocateThreadPool(unsigned(threads), 0, 0);
      dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
    }
    t = dThreadingImplementationGetFunctions(impl);
    t->call_records_reserve(impl, kCalls + 1);
    waiter = t->call_waiter_alloc(impl);
  }
  ~Setup() {
    t->call_waiter_free(impl, waiter);
    if (pool != nullptr) {
      dThreadingImplementationShutdownProcessing(impl);
      dThreadingThreadPoolWaitIdleState(pool);
      dThreadingFreeThreadPool(pool);
    }
    dThreadingFreeImplementation(impl);
  }
  void Wait() {
    t->call_wait(impl, nullptr, waiter, nullptr, nullptr);
    t->call_waiter_reset(impl, waiter);
  }
  dThreadingImplementationID impl = nullptr;
  dThreadingThreadPoolID pool = nullptr;
  const dThreadingFunctionTable *t = nullptr;
  dCallWaiter waiter = nullptr;
};

// kCalls independent calls releasing one final call.
void BM_ThreadingFanOut(benchmark::State &state) {
  Setup s(int(state.range(0)));
  for (auto _ : state) {
    dCallRecord final_rec = nullptr;
    s.t->call_post(s.impl, nullptr, &final_rec, kCalls + 1, nullptr, s.waiter, &Trivial, nullptr,
                   0, nullptr);
    for (uint32_t i = 0; i != kCalls; ++i)
      s.t->call_post(s.impl, nullptr, nullptr, 0, final_rec, nullptr, &Trivial, nullptr, i,
                     nullptr);
    s.t->call_dependencies_add(s.impl, final_rec, -1);
    s.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// kCalls calls, each waiting for the one before it.
void BM_ThreadingChain(benchmark::State &state) {
  Setup s(int(state.range(0)));
  for (auto _ : state) {
    dCallRecord next = nullptr;
    s.t->call_post(s.impl, nullptr, &next, 1, nullptr, s.waiter, &Trivial, nullptr, 0, nullptr);
    for (uint32_t i = kCalls - 1; i != 0; --i)
      s.t->call_post(s.impl, nullptr, &next, 1, next, nullptr, &Trivial, nullptr, i, nullptr);
    s.t->call_post(s.impl, nullptr, nullptr, 0, next, nullptr, &Trivial, nullptr, 0, nullptr);
    s.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// Arg 0: self-threaded; 1, 2, 4, 8: pool threads serving a multi-threaded one.
BENCHMARK(BM_ThreadingFanOut)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_ThreadingChain)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

double ProcessCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Eight servers with nothing to do for one second: they should sleep, so the
// process CPU time over that second stays near zero.
void BM_ThreadingIdlePoolCpu(benchmark::State &state) {
  Setup s(8);
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["idle_cpu_ms_per_s"] = (ProcessCpuSeconds() - before) * 1e3;
  }
}
BENCHMARK(BM_ThreadingIdlePoolCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
