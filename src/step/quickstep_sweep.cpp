// miniZEL: the row kernels of the iterative stepper's sweeps (see quickstep_sweep.h).
//
// Row i, with J and rhs, cfm pre-scaled by Ad = W / (J M^-1 J^T + cfm):
//
//   delta = rhs' - lambda cfm' - J1' fc(b1) - J2' fc(b2)
//   lambda = clamp(lambda + delta, lo, hi),  delta = the change actually made
//   fc(b1) += delta iMJ1,  fc(b2) += delta iMJ2
//
// A friction row's bounds follow the current impulse of its normal row:
// hi = |mu lambda_normal|, lo = -hi.
//
// The serial sweep runs the rows in their order, in runs of one kind each:
// rows with two bodies or with one (contacts with static geometry, joints
// to the world), which do none of the second body's work, and plain or
// friction rows, which alone read another row's impulse. The baseline
// kernel tells the bodies apart and selects the bounds; the fused kernels
// run each of the four kinds in a loop of its own.
#include "step/quickstep_sweep.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The x86-64-v3 kernel is compiled for AVX2 and FMA whatever the build's
// target, and only ever called once the processor says it has them.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZEL_SWEEP_V3 1
#define ZEL_TARGET_V3 __attribute__((target("avx2,fma")))
#define ZEL_TARGET_V4 __attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq,avx512bw")))
#else
#define ZEL_SWEEP_V3 0
#endif

namespace zel {

namespace {

// The baseline kernel, which computes exactly what the stepper always has
// (the same products, summed in the same order). A body's fc is two 4-lane
// vectors (3 linear and 1 angular, 2 angular and 2 zero); the row's J is
// regrouped by shuffles into three vectors that line up with fc1, the seam
// of fc1 and fc2, and fc2.
inline void updateSlot(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                       dxQuickBody *s2) {
  const dScalar old = lambda[s];
#if defined(__SSE2__)
  const float *p = d.j1;
  const __m128 zero = _mm_setzero_ps();
  const __m128 a1 = _mm_load_ps(s1->fc), b1 = _mm_load_ps(s1->fc + 4);
  const __m128 a2 = s2 != nullptr ? _mm_load_ps(s2->fc) : zero;
  const __m128 b2 = s2 != nullptr ? _mm_load_ps(s2->fc + 4) : zero;
  const __m128 mid = _mm_movelh_ps(b1, a2);                               // a1 a2 | l0 l1
  const __m128 last = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(1, 0, 3, 2));    // l2 a0 a1 a2
  const __m128 j2lo = _mm_load_ps(p + 8), j2hi = _mm_load_ps(p + 12);
  const __m128 jmid = _mm_movelh_ps(_mm_load_ps(p + 4), j2lo);
  const __m128 jlast = _mm_shuffle_ps(j2lo, j2hi, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_load_ps(p), a1),
                                _mm_add_ps(_mm_mul_ps(jmid, mid), _mm_mul_ps(jlast, last)));
  const __m128 half = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  const dScalar jfc =
      _mm_cvtss_f32(_mm_add_ss(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(1, 1, 1, 1))));
#else
  const dScalar *f2 = s2 != nullptr ? s2->fc : nullptr;
  dScalar jfc = 0;
  for (int k = 0; k < 6; ++k) jfc += d.j1[k] * s1->fc[k];
  if (f2 != nullptr)
    for (int k = 0; k < 6; ++k) jfc += d.j2[k] * f2[k];
#endif
  // -(-rhs) is rhs exactly: the record's sign costs no rounding.
  dScalar delta = (-d.neg_rhs - old * d.cfm) - jfc;

  // Selects rather than branches: in a shuffled order friction and normal
  // rows, clamped and free ones, alternate at random and would mispredict.
  // The results are the branches' bit for bit (a NaN passes through both
  // tests as before; a free row keeps its delta unrounded). A plain row
  // reads its own lambda for nothing: the one slot no other thread may be
  // writing while this row runs.
  const bool friction = d.f >= 0;
  const dScalar box = std::fabs(d.hi * (friction ? lambda[d.f] : old));
  const dScalar hi = friction ? box : d.hi;
  const dScalar lo = friction ? -box : d.lo;

  const dScalar next = old + delta;
  dScalar clamped = next < lo ? lo : next;
  clamped = clamped > hi ? hi : clamped;
  delta = clamped == next ? delta : clamped - old;
  lambda[s] = clamped;
#if defined(__SSE2__)
  const __m128 dd = _mm_set1_ps(delta);
  _mm_store_ps(s1->fc, _mm_add_ps(_mm_load_ps(s1->fc), _mm_mul_ps(dd, _mm_load_ps(d.imj1))));
  _mm_store_ps(s1->fc + 4, _mm_add_ps(_mm_load_ps(s1->fc + 4),
                                      _mm_mul_ps(dd, _mm_movelh_ps(_mm_load_ps(d.imj1 + 4), zero))));
  if (s2 != nullptr) {
    _mm_store_ps(s2->fc, _mm_add_ps(_mm_load_ps(s2->fc), _mm_mul_ps(dd, _mm_load_ps(d.imj2))));
    _mm_store_ps(s2->fc + 4,
                 _mm_add_ps(_mm_load_ps(s2->fc + 4),
                            _mm_mul_ps(dd, _mm_movelh_ps(_mm_load_ps(d.imj2 + 4), zero))));
  }
#else
  for (int k = 0; k < 6; ++k) s1->fc[k] += delta * d.imj1[k];
  if (s2 != nullptr)
    for (int k = 0; k < 6; ++k) s2->fc[k] += delta * d.imj2[k];
#endif
}

void baselineRow(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                 dxQuickBody *s2) {
  updateSlot(lambda, d, s, s1, s2);
}

void baselineRange(const dxQuickPacked *pack, dScalar *lambda, dxQuickBody *state,
                   unsigned begin, unsigned end) {
  for (unsigned s = begin; s < end;) {
    // The rows stream in order; their bodies are scattered: fetch those a
    // few rows ahead (`pack` has spare records at its end; b2 = -1 makes a
    // harmless address).
    for (; s < end && pack[s].b2 >= 0; ++s) {
      __builtin_prefetch(state + pack[s + kQuickSweepAhead].b1);
      __builtin_prefetch(state + pack[s + kQuickSweepAhead].b2);
      updateSlot(lambda, pack[s], s, state + pack[s].b1, state + pack[s].b2);
    }
    for (; s < end && pack[s].b2 < 0; ++s) {
      __builtin_prefetch(state + pack[s + kQuickSweepAhead].b1);
      __builtin_prefetch(state + pack[s + kQuickSweepAhead].b2);
      updateSlot(lambda, pack[s], s, state + pack[s].b1, nullptr);
    }
  }
}

#if ZEL_SWEEP_V3
// The x86-64-v3 kernel: a body's fc and each of the row's four vectors are
// one 8-lane vector; the row's two extra lanes are masked off. J fc is one
// multiply and, with a second body, one fused multiply-add, then a sum
// across the lanes; rhs - lambda cfm is fused too.
ZEL_TARGET_V3 inline __m256 sixLanes() {
  return _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0));
}

ZEL_TARGET_V3 __attribute__((always_inline)) inline void updateV3(dScalar *lambda,
                                                                   const dxQuickPacked &d,
                                                                   unsigned s, dScalar *fc1,
                                                                   dScalar *fc2, bool two,
                                                                   bool friction) {
  const __m256 six = sixLanes();
  __m256 acc = _mm256_mul_ps(_mm256_and_ps(six, _mm256_load_ps(d.j1)), _mm256_load_ps(fc1));
  if (two)
    acc = _mm256_fmadd_ps(_mm256_and_ps(six, _mm256_load_ps(d.j2)), _mm256_load_ps(fc2), acc);
  __m128 q = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  q = _mm_add_ps(q, _mm_movehl_ps(q, q));
  q = _mm_add_ss(q, _mm_movehdup_ps(q));
  // The scalars stay in the low lane of vectors loaded with movss, which
  // clears the others: no moves between scalar and vector form.
  const __m128 o = _mm_load_ss(lambda + s);
  // -(o cfm) - (-rhs): rhs - o cfm, rounded once.
  const __m128 rest = _mm_fnmsub_ss(o, _mm_load_ss(&d.cfm), _mm_load_ss(&d.neg_rhs));
  const __m128 dv = _mm_sub_ss(rest, q);

  // The baseline's clamp, in selects the compiler cannot turn back into
  // branches: max(lo, n) is lo > n ? lo : n, min(hi, c) is hi < c ? hi : c,
  // as the baseline tests them (a NaN passes through both). Whether the row
  // is a friction row the caller knows.
  __m128 lo, hi;
  if (friction) {
    hi = _mm_and_ps(_mm_castsi128_ps(_mm_cvtsi32_si128(0x7fffffff)),
                    _mm_mul_ss(_mm_load_ss(&d.hi), _mm_load_ss(lambda + d.f)));
    lo = _mm_xor_ps(hi, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(0x80000000u))));
  } else {
    lo = _mm_load_ss(&d.lo);
    hi = _mm_load_ss(&d.hi);
  }
  const __m128 n = _mm_add_ss(o, dv);
  const __m128 c = _mm_min_ss(hi, _mm_max_ss(lo, n));
  const __m128 change = _mm_blendv_ps(_mm_sub_ss(c, o), dv, _mm_cmpeq_ss(c, n));
  _mm_store_ss(lambda + s, c);

  // fc is read again after each store: a row whose two bodies are one
  // body adds both halves to it, as the baseline does.
  const __m256 dd = _mm256_broadcastss_ps(change);
  _mm256_store_ps(fc1, _mm256_fmadd_ps(dd, _mm256_and_ps(six, _mm256_load_ps(d.imj1)),
                                       _mm256_load_ps(fc1)));
  if (two)
    _mm256_store_ps(fc2, _mm256_fmadd_ps(dd, _mm256_and_ps(six, _mm256_load_ps(d.imj2)),
                                         _mm256_load_ps(fc2)));
}

ZEL_TARGET_V3 void v3Row(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                         dxQuickBody *s2) {
  const bool friction = d.f >= 0;
  if (s2 != nullptr)
    updateV3(lambda, d, s, s1->fc, s2->fc, true, friction);
  else
    updateV3(lambda, d, s, s1->fc, nullptr, false, friction);
}

// No prefetch of the bodies here: at a row every few nanoseconds the
// bodies of a large island still sit in the core's second-level cache, and
// the nine instructions a row spent fetching them ahead bought nothing.
ZEL_TARGET_V3 void v3Range(const dxQuickPacked *pack, dScalar *lambda, dxQuickBody *state,
                           unsigned begin, unsigned end) {
  for (unsigned s = begin; s < end;) {
    for (; s < end && pack[s].kind == 0; ++s)
      updateV3(lambda, pack[s], s, state[pack[s].b1].fc, state[pack[s].b2].fc, true, false);
    for (; s < end && pack[s].kind == kQuickRowOneBody; ++s)
      updateV3(lambda, pack[s], s, state[pack[s].b1].fc, nullptr, false, false);
    for (; s < end && pack[s].kind == kQuickRowFriction; ++s)
      updateV3(lambda, pack[s], s, state[pack[s].b1].fc, state[pack[s].b2].fc, true, true);
    for (; s < end && pack[s].kind == (kQuickRowFriction | kQuickRowOneBody); ++s)
      updateV3(lambda, pack[s], s, state[pack[s].b1].fc, nullptr, false, true);
    // A record of no kind above (only a caller's own) runs as its fields say.
    if (s < end && static_cast<uint32_t>(pack[s].kind) > 3u) {
      const dxQuickPacked &d = pack[s];
      v3Row(lambda, d, s, state + d.b1, d.b2 >= 0 ? state + d.b2 : nullptr);
      ++s;
    }
  }
}

// The x86-64-v4 kernel: the v3 kernel's vectors, with AVX-512's lane masks
// doing what the v3 kernel spends instructions on. The products keep J1's
// spare lanes, -rhs and cfm times lambda, so the sum across the lanes is
// -delta itself; the updates of fc leave its spare lanes alone.
//
// The change applied to fc is the change of the clamped impulse, new minus
// old, whether it was clamped or not: four operations between the sum and
// the updates of fc, where keeping the unclamped delta of a free row takes
// two more for nothing but rounding.
ZEL_TARGET_V4 __attribute__((always_inline)) inline void updateV4(dScalar *lambda,
                                                                   const dxQuickPacked &d,
                                                                   unsigned s, dScalar *fc1,
                                                                   dScalar *fc2, bool two,
                                                                   bool friction) {
  const __mmask8 six = 0x3f;
  // lambda in every lane; the sums below take lane 0 of it as the scalar.
  const __m256 ov = _mm256_broadcast_ss(lambda + s);
  const __m128 o = _mm256_castps256_ps128(ov);
  const __m256 j1 = _mm256_load_ps(d.j1);
  const __m256 f1 = _mm256_load_ps(fc1);
  // J1 fc1 | -rhs, cfm lambda: the terms of -delta that need no body come
  // out of the same sum across the lanes.
  __m256 acc = _mm256_mask_mul_ps(j1, 0x80, j1, ov);
  acc = _mm256_mask_mul_ps(acc, six, j1, f1);
  if (two) acc = _mm256_mask3_fmadd_ps(_mm256_load_ps(d.j2), _mm256_load_ps(fc2), acc, six);
  __m128 q = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  q = _mm_add_ps(q, _mm_movehl_ps(q, q));
  const __m128 x = _mm_add_ss(q, _mm_movehdup_ps(q));  // J fc - rhs + lambda cfm = -delta

  __m128 lo, hi;
  if (friction) {
    hi = _mm_and_ps(_mm_castsi128_ps(_mm_cvtsi32_si128(0x7fffffff)),
                    _mm_mul_ss(_mm_load_ss(&d.hi), _mm_load_ss(lambda + d.f)));
    lo = _mm_xor_ps(hi, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(0x80000000u))));
  } else {
    lo = _mm_load_ss(&d.lo);
    hi = _mm_load_ss(&d.hi);
  }
  // A NaN passes through both selects (maxss and minss return their
  // second operand when unordered), as in the other kernels.
  const __m128 next = _mm_min_ss(hi, _mm_max_ss(lo, _mm_sub_ss(o, x)));
  _mm_store_ss(lambda + s, next);
  const __m128 change = _mm_sub_ss(o, next);  // -delta, the change made

  // fc minus the negated change times iMJ; fc2 is read again after fc1's
  // store, since a row's two bodies may be one.
  const __m256 dd = _mm256_broadcastss_ps(change);
  _mm256_store_ps(fc1, _mm256_mask3_fnmadd_ps(dd, _mm256_load_ps(d.imj1), f1, six));
  if (two)
    _mm256_store_ps(fc2, _mm256_mask3_fnmadd_ps(dd, _mm256_load_ps(d.imj2),
                                                _mm256_load_ps(fc2), six));
}

ZEL_TARGET_V4 void v4Row(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                         dxQuickBody *s2) {
  const bool friction = d.f >= 0;
  if (s2 != nullptr)
    updateV4(lambda, d, s, s1->fc, s2->fc, true, friction);
  else
    updateV4(lambda, d, s, s1->fc, nullptr, false, friction);
}

ZEL_TARGET_V4 void v4Range(const dxQuickPacked *pack, dScalar *lambda, dxQuickBody *state,
                           unsigned begin, unsigned end) {
  for (unsigned s = begin; s < end;) {
    for (; s < end && pack[s].kind == 0; ++s)
      updateV4(lambda, pack[s], s, state[pack[s].b1].fc, state[pack[s].b2].fc, true, false);
    for (; s < end && pack[s].kind == kQuickRowOneBody; ++s)
      updateV4(lambda, pack[s], s, state[pack[s].b1].fc, nullptr, false, false);
    for (; s < end && pack[s].kind == kQuickRowFriction; ++s)
      updateV4(lambda, pack[s], s, state[pack[s].b1].fc, state[pack[s].b2].fc, true, true);
    for (; s < end && pack[s].kind == (kQuickRowFriction | kQuickRowOneBody); ++s)
      updateV4(lambda, pack[s], s, state[pack[s].b1].fc, nullptr, false, true);
    // A record of no kind above (only a caller's own) runs as its fields say.
    if (s < end && static_cast<uint32_t>(pack[s].kind) > 3u) {
      const dxQuickPacked &d = pack[s];
      v4Row(lambda, d, s, state + d.b1, d.b2 >= 0 ? state + d.b2 : nullptr);
      ++s;
    }
  }
}
#endif

const dxQuickSweepKernel kKernels[kQuickSweepLevels] = {
    {kQuickSweepBaseline, "baseline", baselineRow, baselineRange},
#if ZEL_SWEEP_V3
    {kQuickSweepV3, "x86-64-v3", v3Row, v3Range},
    {kQuickSweepV4, "x86-64-v4", v4Row, v4Range},
#else
    {kQuickSweepV3, "x86-64-v3", nullptr, nullptr},
    {kQuickSweepV4, "x86-64-v4", nullptr, nullptr},
#endif
};

bool supported(dxQuickSweepLevel level) {
  switch (level) {
    case kQuickSweepBaseline:
      return true;
    case kQuickSweepV3:
#if ZEL_SWEEP_V3
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
    case kQuickSweepV4:
#if ZEL_SWEEP_V3
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
             __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
#else
      return false;
#endif
    default:
      return false;
  }
}

const dxQuickSweepKernel *best() {
  for (int l = kQuickSweepLevels - 1; l > 0; --l)
    if (supported(static_cast<dxQuickSweepLevel>(l))) return &kKernels[l];
  return &kKernels[kQuickSweepBaseline];
}

// Null until a step or a test first asks.
std::atomic<const dxQuickSweepKernel *> g_kernel{nullptr};

}  // namespace

const dxQuickSweepKernel *quickSweepKernel() {
  const dxQuickSweepKernel *k = g_kernel.load(std::memory_order_acquire);
  if (k != nullptr) return k;
  // Two threads may both look; they find the same kernel.
  k = best();
  g_kernel.store(k, std::memory_order_release);
  return k;
}

bool quickSweepSupported(dxQuickSweepLevel level) { return supported(level); }

bool quickSweepSelect(dxQuickSweepLevel level) {
  if (!supported(level)) return false;
  g_kernel.store(&kKernels[level], std::memory_order_release);
  return true;
}

void quickSweepSelectBest() { g_kernel.store(best(), std::memory_order_release); }

}  // namespace zel
