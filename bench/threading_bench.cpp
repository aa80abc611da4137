// Cost of a posted-and-run call on the built-in threading implementations,
// for a fan-out of independent calls, for a chain of dependent ones and for a
// sequence of step-like stages, and how much CPU an idle serving pool burns.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

#include <minizel/minizel.h>

#include "scenes.h"

namespace {

constexpr uint32_t kCalls = 1000;

int Trivial(void *ctx, uint32_t, dCallRecord) {
  benchmark::DoNotOptimize(ctx);
  return 1;
}

// A pool of `threads` serving a multi-threaded implementation (the scenes'
// served threads), or (0) a self-threaded implementation.
struct Setup {
  explicit Setup(int threads) {
    if (threads == 0) {
      own_impl = dThreadingAllocateSelfThreadedImplementation();
      impl = own_impl;
    } else {
      served = std::make_unique<zelscenes::ServedThreads>(unsigned(threads));
      impl = served->impl();
    }
    t = dThreadingImplementationGetFunctions(impl);
    t->call_records_reserve(impl, kCalls + 1);
    waiter = t->call_waiter_alloc(impl);
  }
  ~Setup() {
    t->call_waiter_free(impl, waiter);
    served.reset();
    dThreadingFreeImplementation(own_impl);
  }
  void Wait() {
    t->call_wait(impl, nullptr, waiter, nullptr, nullptr);
    t->call_waiter_reset(impl, waiter);
  }
  std::unique_ptr<zelscenes::ServedThreads> served;
  dThreadingImplementationID own_impl = nullptr;
  dThreadingImplementationID impl = nullptr;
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

// The shape of a step: kStages stages one after the other, each fanning out
// into one share per thread the way the steppers do (post the follow-up
// holding one extra count, post the other shares, do one share here, drop
// the extra count). A share is a few hundred nanoseconds of arithmetic, so
// the time per stage beyond one share is the cost of handing a stage over.
constexpr uint32_t kStages = 20;

struct StageRun {
  const dThreadingFunctionTable *t;
  dThreadingImplementationID impl;
  dCallRecord final_rec;
  uint32_t shares;  // per stage
};

int StageShare(void *, uint32_t index, dCallRecord) {
  float x = float(index);
  for (int i = 0; i != 100; ++i) x = x * 0.999f + 1.0f;
  benchmark::DoNotOptimize(x);
  return 1;
}

int StageCall(void *ctx, uint32_t stage, dCallRecord) {
  StageRun &run = *static_cast<StageRun *>(ctx);
  if (stage == kStages) return 1;
  dCallRecord follow = nullptr;
  run.t->call_dependencies_add(run.impl, run.final_rec, 1);
  run.t->call_post(run.impl, nullptr, &follow, run.shares, run.final_rec, nullptr, &StageCall,
                   ctx, stage + 1, nullptr);
  for (uint32_t i = 1; i < run.shares; ++i)
    run.t->call_post(run.impl, nullptr, nullptr, 0, follow, nullptr, &StageShare, ctx, i, nullptr);
  StageShare(ctx, 0, nullptr);
  run.t->call_dependencies_add(run.impl, follow, -1);
  return 1;
}

// Arg: pool threads (0: self-threaded, one share per stage).
void BM_ThreadingStages(benchmark::State &state) {
  const int threads = int(state.range(0));
  Setup s(threads);
  StageRun run{s.t, s.impl, nullptr, uint32_t(threads == 0 ? 1 : threads)};
  for (auto _ : state) {
    // One count for stage 0, one held until stage 0 is posted.
    s.t->call_post(s.impl, nullptr, &run.final_rec, 2, nullptr, s.waiter, &Trivial, nullptr, 0,
                   nullptr);
    s.t->call_post(s.impl, nullptr, nullptr, 0, run.final_rec, nullptr, &StageCall, &run, 0,
                   nullptr);
    s.t->call_dependencies_add(s.impl, run.final_rec, -1);
    s.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kStages);
}
BENCHMARK(BM_ThreadingStages)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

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
