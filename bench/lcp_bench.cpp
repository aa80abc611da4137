// The box-bounded LCP solver on fixed random problems, one solve per
// iteration with the arena reused. The solver destroys A and permutes its
// pairs, so every iteration first copies the inputs back (about 40 KB at
// n = 100, a few percent of the solve); the figures include that copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <minizel/minizel.h>

#include "step/lcp.h"
#include "step/step_arena.h"

namespace {

int pad(int n) { return n > 1 ? ((n - 1) | 3) + 1 : n; }

struct Inputs {
  int n = 0, nub = 0;
  std::vector<float> A, bx, lohi;
  std::vector<int32_t> findex;
};

// A = B B' from uniform B (the self-test's ill-conditioned kind), b = A x0
// plus noise.
Inputs randomProblem(int n, int nub, std::mt19937 &rng) {
  Inputs in;
  in.n = n;
  in.nub = nub;
  const int ns = pad(n);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> B(size_t(n) * n), x0(n);
  for (float &e : B) e = u(rng);
  for (float &e : x0) e = u(rng);
  in.A.assign(size_t(n) * ns, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      float s = 0;
      for (int k = 0; k < n; ++k) s += B[size_t(i) * n + k] * B[size_t(j) * n + k];
      in.A[size_t(i) * ns + j] = s;
    }
  for (int i = 0; i < n; ++i) {
    float s = 0.1f * u(rng);
    for (int j = 0; j < n; ++j) {
      const float aij = j <= i ? in.A[size_t(i) * ns + j] : in.A[size_t(j) * ns + i];
      s += aij * x0[j];
    }
    in.bx.push_back(s);
    in.bx.push_back(0);
    const float r = 0.5f * (u(rng) + 1), r2 = 0.5f * (u(rng) + 1);
    in.lohi.push_back(i < nub ? -dInfinity : -(r + 0.01f));
    in.lohi.push_back(i < nub ? dInfinity : r2 + 0.01f);
  }
  return in;
}

void runSolves(benchmark::State &state, const Inputs &in) {
  const unsigned n = unsigned(in.n);
  dxWorldProcessMemArena *arena = dxWorldProcessMemArena::Reallocate(
      nullptr, dxEstimateBoxedLCPMemory(n, true), &g_WorldProcessDefaultMemoryManager, 1.0f, 0);
  arena->ResetState();
  std::vector<float> A(in.A.size()), bx(in.bx.size()), lohi(in.lohi.size()), w(n);
  std::vector<int32_t> findex(in.findex);
  for (auto _ : state) {
    std::memcpy(A.data(), in.A.data(), sizeof(float) * A.size());
    std::memcpy(bx.data(), in.bx.data(), sizeof(float) * bx.size());
    std::memcpy(lohi.data(), in.lohi.data(), sizeof(float) * lohi.size());
    if (!findex.empty()) std::memcpy(findex.data(), in.findex.data(), sizeof(int32_t) * n);
    void *saved = arena->SaveState();
    dxSolveBoxedLCP(arena, n, A.data(), bx.data(), w.data(), unsigned(in.nub), lohi.data(),
                    findex.empty() ? nullptr : findex.data());
    arena->RestoreState(saved);
    benchmark::DoNotOptimize(bx.data());
  }
  dxWorldProcessMemArena::Free(arena);
}

void BM_SolveBoxedLCP(benchmark::State &state) {
  std::mt19937 rng(2024);
  runSolves(state, randomProblem(int(state.range(0)), int(state.range(1)), rng));
}
BENCHMARK(BM_SolveBoxedLCP)->Args({100, 50})->Unit(benchmark::kMicrosecond);

// Contacts: one normal row (lo = 0) and two friction rows coupled to it per
// contact, the stepper's typical problem.
void BM_SolveBoxedLCPContacts(benchmark::State &state) {
  const int contacts = int(state.range(0));
  std::mt19937 rng(7);
  Inputs in = randomProblem(3 * contacts, 0, rng);
  in.findex.assign(size_t(in.n), -1);
  for (int c = 0; c < contacts; ++c) {
    const int nrm = 3 * c;
    in.lohi[2 * nrm] = 0;
    in.lohi[2 * nrm + 1] = dInfinity;
    in.bx[2 * nrm] = std::fabs(in.bx[2 * nrm]);
    for (int f = nrm + 1; f < nrm + 3; ++f) {
      in.findex[size_t(f)] = nrm;
      in.lohi[2 * f] = -0.8f;
      in.lohi[2 * f + 1] = 0.8f;  // mu
    }
  }
  runSolves(state, in);
}
BENCHMARK(BM_SolveBoxedLCPContacts)->Arg(33)->Unit(benchmark::kMicrosecond);

}  // namespace
