// Cost of the profiling aids themselves: what a stopwatch pair or a timer
// event adds to the code it measures.
#include <benchmark/benchmark.h>

#include <minizel/timer.h>

namespace {

void BM_StopwatchStartStop(benchmark::State &state) {
  dStopwatch s;
  dStopwatchReset(&s);
  for (auto _ : state) {
    dStopwatchStart(&s);
    dStopwatchStop(&s);
  }
  benchmark::DoNotOptimize(s.time);
}
BENCHMARK(BM_StopwatchStartStop);

// A frame of 99 events per batch: one start and 98 events, each one clock
// read and one slot write, so no call hits the full-frame early return.
void BM_TimerNow(benchmark::State &state) {
  while (state.KeepRunningBatch(99)) {
    dTimerStart("frame");
    for (int i = 0; i < 98; ++i) dTimerNow("event");
  }
}
BENCHMARK(BM_TimerNow);

}  // namespace
