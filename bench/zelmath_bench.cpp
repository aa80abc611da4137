// Hot math routines: normalisation (every body and joint axis each step),
// quaternion to matrix (every body integration), quaternion products (joint
// angles, finite rotations) and the orientation derivative (integration).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/common.h"

namespace {

// Times single calls of the math routines over a ring of prepared inputs. Inputs draws vectors and
// unit quaternions once from a fixed seed, and inputs() hands the same set to the benchmarks that
// need them, before their timed loops start. Entries are four scalars wide, and the count must
// stay a power of two because the loops wrap their index with a mask.
constexpr int kCount = 1024;  // inputs cycled through so no value is constant

struct Inputs {
  std::vector<dScalar> vec, quat;
  Inputs() : vec(4 * kCount), quat(4 * kCount) {
    dRandSetSeed(1);
    dMakeRandomVector(vec.data(), 4 * kCount, 10);
    dMakeRandomVector(quat.data(), 4 * kCount, 1);
    // The random values have arbitrary length, while the rotation routines are to be timed on unit
    // quaternions.
    for (int i = 0; i < kCount; ++i) dNormalize4(&quat[4 * i]);
  }
};
const Inputs &inputs() {
  // Built on the first call and shared from then on, so a benchmark that changes its input must
  // copy it.
  static const Inputs in;
  return in;
}

void BM_SafeNormalize3(benchmark::State &state) {
  // A copy, because normalising works in place and would alter the shared inputs.
  std::vector<dScalar> v = inputs().vec;
  int i = 0;
  for (auto _ : state) {
    dScalar *a = &v[4 * i];
    benchmark::DoNotOptimize(dSafeNormalize3(a));
    // Put a non-unit length back so every call does the full work.
    a[0] *= 3;
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SafeNormalize3);

void BM_RfromQ(benchmark::State &state) {
  const std::vector<dScalar> &q = inputs().quat;
  dMat3 R;
  int i = 0;
  for (auto _ : state) {
    dRfromQ(R, &q[4 * i]);
    benchmark::DoNotOptimize(R);
    benchmark::ClobberMemory();
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RfromQ);

void BM_QfromR(benchmark::State &state) {
  // Twelve scalars per matrix: three rows of four. The matrices are made from the quaternions up
  // front, so only the way back is timed.
  std::vector<dScalar> Rs(12 * kCount);
  for (int i = 0; i < kCount; ++i) dRfromQ(&Rs[12 * i], &inputs().quat[4 * i]);
  dQuat q;
  int i = 0;
  for (auto _ : state) {
    dQfromR(q, &Rs[12 * i]);
    benchmark::DoNotOptimize(q);
    benchmark::ClobberMemory();
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QfromR);

void BM_QMultiply0(benchmark::State &state) {
  const std::vector<dScalar> &q = inputs().quat;
  dQuat qa;
  int i = 0;
  for (auto _ : state) {
    // Multiplies each quaternion by its successor; the mask pairs entry 1023 with entry 0.
    dQMultiply0(qa, &q[4 * i], &q[4 * ((i + 1) & (kCount - 1))]);
    benchmark::DoNotOptimize(qa);
    benchmark::ClobberMemory();
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QMultiply0);

void BM_DQfromW(benchmark::State &state) {
  const Inputs &in = inputs();
  dVec4 dq;
  int i = 0;
  for (auto _ : state) {
    dDQfromW(dq, &in.vec[4 * i], &in.quat[4 * i]);
    benchmark::DoNotOptimize(dq);
    benchmark::ClobberMemory();
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DQfromW);

void BM_Rand(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(dRand());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rand);

}  // namespace
