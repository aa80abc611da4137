// miniZEL: the row kernel of the iterative stepper's sweeps (see quickstep_sweep.h).
//
// Row i, with J and rhs, cfm pre-scaled by Ad = W / (J M^-1 J^T + cfm):
//
//   delta = rhs' - lambda cfm' - J1' fc(b1) - J2' fc(b2)
//   lambda = clamp(lambda + delta, lo, hi),  delta = the change actually made
//   fc(b1) += delta iMJ1,  fc(b2) += delta iMJ2
//
// A friction row's bounds follow the current impulse of its normal row:
// hi = |mu lambda_normal|, lo = -hi.
#include "step/quickstep_sweep.h"

#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zel {

namespace {

// J and iMJ are three aligned vectors each; a body's fc is two (3 linear
// and 1 angular, 2 angular and 2 zero), which two shuffles line up with the
// middle and last vectors of J and iMJ.
inline void updateSlot(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                       dxQuickBody *s2) {
  const dScalar old = lambda[s];
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 a1 = _mm_load_ps(s1->fc), b1 = _mm_load_ps(s1->fc + 4);
  const __m128 a2 = s2 != nullptr ? _mm_load_ps(s2->fc) : zero;
  const __m128 b2 = s2 != nullptr ? _mm_load_ps(s2->fc + 4) : zero;
  const __m128 mid = _mm_movelh_ps(b1, a2);                               // a1 a2 | l0 l1
  const __m128 last = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(1, 0, 3, 2));    // l2 a0 a1 a2
  const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_load_ps(d.j), a1),
                                _mm_add_ps(_mm_mul_ps(_mm_load_ps(d.j + 4), mid),
                                           _mm_mul_ps(_mm_load_ps(d.j + 8), last)));
  const __m128 half = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  const dScalar jfc =
      _mm_cvtss_f32(_mm_add_ss(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(1, 1, 1, 1))));
#else
  const dScalar *f2 = s2 != nullptr ? s2->fc : nullptr;
  dScalar jfc = 0;
  for (int k = 0; k < 6; ++k) jfc += d.j[k] * s1->fc[k];
  if (f2 != nullptr)
    for (int k = 0; k < 6; ++k) jfc += d.j[6 + k] * f2[k];
#endif
  dScalar delta = (d.rhs - old * d.cfm) - jfc;

  // Selects rather than branches: in a shuffled order friction and normal
  // rows, clamped and free ones, alternate at random and would mispredict.
  // The results are the branches' bit for bit (a NaN passes through both
  // tests as before; a free row keeps its delta unrounded). A plain row
  // reads lambda[0] for nothing.
  const bool friction = d.f >= 0;
  const dScalar box = std::fabs(d.hi * lambda[friction ? d.f : 0]);
  const dScalar hi = friction ? box : d.hi;
  const dScalar lo = friction ? -box : d.lo;

  const dScalar next = old + delta;
  dScalar clamped = next < lo ? lo : next;
  clamped = clamped > hi ? hi : clamped;
  delta = clamped == next ? delta : clamped - old;
  lambda[s] = clamped;
#if defined(__SSE2__)
  const __m128 dd = _mm_set1_ps(delta);
  const __m128 i0 = _mm_load_ps(d.imj), i1 = _mm_load_ps(d.imj + 4), i2 = _mm_load_ps(d.imj + 8);
  _mm_store_ps(s1->fc, _mm_add_ps(_mm_load_ps(s1->fc), _mm_mul_ps(dd, i0)));
  _mm_store_ps(s1->fc + 4,
               _mm_add_ps(_mm_load_ps(s1->fc + 4), _mm_mul_ps(dd, _mm_movelh_ps(i1, zero))));
  if (s2 != nullptr) {
    const __m128 lin = _mm_shuffle_ps(i1, i2, _MM_SHUFFLE(1, 0, 3, 2));
    _mm_store_ps(s2->fc, _mm_add_ps(_mm_load_ps(s2->fc), _mm_mul_ps(dd, lin)));
    _mm_store_ps(s2->fc + 4,
                 _mm_add_ps(_mm_load_ps(s2->fc + 4), _mm_mul_ps(dd, _mm_movehl_ps(zero, i2))));
  }
#else
  for (int k = 0; k < 6; ++k) s1->fc[k] += delta * d.imj[k];
  if (s2 != nullptr)
    for (int k = 0; k < 6; ++k) s2->fc[k] += delta * d.imj[6 + k];
#endif
}

}  // namespace

void quickSweepRow(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                   dxQuickBody *s2) {
  updateSlot(lambda, d, s, s1, s2);
}

void quickSweepRange(const dxQuickPacked *pack, dScalar *lambda, dxQuickBody *state,
                     unsigned begin, unsigned end) {
  for (unsigned s = begin; s < end; ++s) {
    // The rows stream in order; their bodies are scattered: fetch those a
    // few rows ahead (`pack` has spare records at its end).
    __builtin_prefetch(state + pack[s + kQuickSweepAhead].b1);
    __builtin_prefetch(state + pack[s + kQuickSweepAhead].b2);  // -1: a harmless address
    const dxQuickPacked &d = pack[s];
    const int32_t b1 = d.b1, b2 = d.b2;
    updateSlot(lambda, d, s, state + b1, b2 >= 0 ? state + b2 : nullptr);
  }
}

}  // namespace zel
