// Dense linear algebra throughput, single-threaded, reported as GFLOP/s.
//
// Flop counts: LDL^T factor n^3/3, L1 and L1^T solves n^2, LDL^T solve 2n^2,
// n x n product 2n^3, dot 2n. Routines that work in place restore their input
// with a copy inside the timed loop (n^2 for the factor, n for the solves);
// the counters credit only the routine's own flops, so the figures are
// slight underestimates at the smallest sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <minizel/matrix.h>

namespace {

std::vector<dScalar> randomVector(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<dScalar> v(n);
  for (dScalar &x : v) x = u(g);
  return v;
}

// B*B^T + n*I with row stride dPadLength(n): symmetric, well conditioned.
std::vector<dScalar> spdMatrix(int n) {
  const int rs = dPadLength(n);
  const std::vector<dScalar> B = randomVector(n * n, 7);
  std::vector<dScalar> A((size_t)n * rs, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = (i == j) ? n : 0;
      for (int k = 0; k < n; ++k) s += (double)B[i * n + k] * B[j * n + k];
      A[(size_t)i * rs + j] = (dScalar)s;
    }
  return A;
}

void setRate(benchmark::State &state, double flops) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FactorLDLT(benchmark::State &state) {
  const int n = (int)state.range(0), rs = dPadLength(n);
  const std::vector<dScalar> A = spdMatrix(n);
  std::vector<dScalar> L(A.size()), d(n);
  for (auto _ : state) {
    std::memcpy(L.data(), A.data(), A.size() * sizeof(dScalar));
    dFactorLDLT(L.data(), d.data(), n, rs);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  setRate(state, (double)n * n * n / 3);
}

// The solves share one factor and restore the right-hand side each time, so
// values stay in range however many iterations run.
enum SolveKind { kL1, kL1T, kLDLT };

template <SolveKind K>
void BM_Solve(benchmark::State &state) {
  const int n = (int)state.range(0), rs = dPadLength(n);
  std::vector<dScalar> L = spdMatrix(n), d(n);
  dFactorLDLT(L.data(), d.data(), n, rs);
  const std::vector<dScalar> b0 = randomVector(n, 11);
  std::vector<dScalar> b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), b0.data(), n * sizeof(dScalar));
    if (K == kL1) dSolveL1(L.data(), b.data(), n, rs);
    if (K == kL1T) dSolveL1T(L.data(), b.data(), n, rs);
    if (K == kLDLT) dSolveLDLT(L.data(), d.data(), b.data(), n, rs);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  setRate(state, (K == kLDLT ? 2.0 : 1.0) * n * n);
}

void BM_Multiply0(benchmark::State &state) {
  const int n = (int)state.range(0), rs = dPadLength(n);
  const std::vector<dScalar> B = randomVector(n * rs, 3), C = randomVector(n * rs, 5);
  std::vector<dScalar> A((size_t)n * rs);
  for (auto _ : state) {
    dMultiply0(A.data(), B.data(), C.data(), n, n, n);
    benchmark::DoNotOptimize(A.data());
    benchmark::ClobberMemory();
  }
  setRate(state, 2.0 * n * n * n);
}

void BM_Dot(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::vector<dScalar> a = randomVector(n, 1), b = randomVector(n, 2);
  for (auto _ : state) benchmark::DoNotOptimize(dDot(a.data(), b.data(), n));
  setRate(state, 2.0 * n);
}

}  // namespace

BENCHMARK(BM_FactorLDLT)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Solve, kL1)->Name("BM_SolveL1")->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Solve, kL1T)->Name("BM_SolveL1T")->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Solve, kLDLT)->Name("BM_SolveLDLT")->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_Multiply0)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_Dot)->Arg(1024);
