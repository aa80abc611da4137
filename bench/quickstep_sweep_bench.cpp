// The iterative stepper's row kernels alone: one sweep over the rows of a
// 64 x 64 ball-joint sheet (24 192 rows on 4096 bodies, in a random order,
// as after a reshuffle), under each kernel the processor runs, and the
// same rows with every second body missing (all one-body rows, as contacts
// with the ground). Gives ns per row; the row records stream from memory,
// the bodies stay in the caches, as in a step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "step/quickstep_sweep.h"

namespace {

struct SweepRows {
  std::vector<zel::dxQuickBody> bodies;
  zel::dxQuickPacked *pack = nullptr;
  std::vector<dScalar> lambda;
  unsigned m = 0;

  SweepRows(unsigned nx, unsigned ny, bool one_body) : bodies(nx * ny) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<std::pair<int, int>> pairs;
    for (unsigned y = 0; y < ny; ++y)
      for (unsigned x = 0; x < nx; ++x) {
        const int b = static_cast<int>(y * nx + x);
        for (int k = 0; k < 3; ++k) {
          if (x + 1 < nx) pairs.push_back({b, b + 1});
          if (y + 1 < ny) pairs.push_back({b, b + static_cast<int>(nx)});
        }
      }
    std::shuffle(pairs.begin(), pairs.end(), gen);
    m = static_cast<unsigned>(pairs.size());
    pack = static_cast<zel::dxQuickPacked *>(
        ::operator new[](sizeof(zel::dxQuickPacked) * (m + zel::kQuickSweepAhead),
                         std::align_val_t(64)));
    for (zel::dxQuickBody &b : bodies) {
      std::memset(b.fc, 0, sizeof b.fc);
      b.done.store(0);
    }
    for (unsigned s = 0; s < m + zel::kQuickSweepAhead; ++s) {
      zel::dxQuickPacked &d = pack[s];
      std::memset(&d, 0, sizeof d);
      if (s >= m) continue;
      d.b1 = pairs[s].first;
      d.b2 = one_body ? -1 : pairs[s].second;
      // Rows of a projected SOR on J J^T + cfm (unit masses): J = iMJ^T,
      // scaled by Ad = W / (J iMJ + cfm), so that the sweeps converge and
      // the numbers stay in range however often they run.
      float diag = 0.01f;
      for (int k = 0; k < 6; ++k) {
        d.imj1[k] = u(gen);
        d.imj2[k] = one_body ? 0 : u(gen);
        diag += d.imj1[k] * d.imj1[k] + d.imj2[k] * d.imj2[k];
      }
      const float ad = 1.3f / diag;
      for (int k = 0; k < 6; ++k) {
        d.j1[k] = ad * d.imj1[k];
        d.j2[k] = ad * d.imj2[k];
      }
      d.neg_rhs = -(ad * u(gen));
      d.cfm = ad * 0.01f;
      d.lo = -dInfinity;
      d.hi = dInfinity;
      d.f = -1;
      d.kind = zel::quickRowKind(d.b2, d.f);
    }
    lambda.assign(m, 0);
  }
  ~SweepRows() { ::operator delete[](pack, std::align_val_t(64)); }
};

// range(0): the kernel's level; range(1): 1 for one-body rows; range(2):
// the sheet's side (64: the rows stream from the shared cache; 16: they
// stay in the core's own).
void BM_QuickSweep(benchmark::State &state) {
  const auto level = static_cast<zel::dxQuickSweepLevel>(state.range(0));
  if (!zel::quickSweepSelect(level)) {
    state.SkipWithError("the processor cannot run this kernel");
    return;
  }
  const zel::dxQuickSweepKernel *k = zel::quickSweepKernel();
  const unsigned side = static_cast<unsigned>(state.range(2));
  SweepRows rows(side, side, state.range(1) != 0);
  // Eight sweeps from lambda = 0, as in a period of a step: sweeps run on
  // for long would converge until the changes are denormal, which no step
  // sees and which would time the processor's slow path instead.
  constexpr int kSweeps = 8;
  for (auto _ : state) {
    state.PauseTiming();
    for (zel::dxQuickBody &b : rows.bodies) std::memset(b.fc, 0, sizeof b.fc);
    std::fill(rows.lambda.begin(), rows.lambda.end(), dScalar(0));
    state.ResumeTiming();
    for (int i = 0; i < kSweeps; ++i)
      k->range(rows.pack, rows.lambda.data(), rows.bodies.data(), 0, rows.m);
    benchmark::ClobberMemory();
  }
  state.SetLabel(k->name);
  state.counters["ns_per_row"] = benchmark::Counter(
      double(rows.m) * kSweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  zel::quickSweepSelectBest();
}

}  // namespace

BENCHMARK(BM_QuickSweep)
    ->ArgNames({"kernel", "one_body", "side"})
    ->ArgsProduct({{zel::kQuickSweepBaseline, zel::kQuickSweepV3, zel::kQuickSweepV4}, {0, 1}, {64, 16}})
    ->Unit(benchmark::kMicrosecond);
