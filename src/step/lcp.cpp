// miniZEL: the box-bounded LCP solver (see lcp.h) and its self-test.
//
// Design: a Dantzig-style principal pivoting method. Indices are taken one at
// a time; the ones already handled are kept complementary and sit in two sets
// at the front of an internal order:
//
//   position:  0 ........ nC-1 | nC ....... nC+nN-1 | i | i+1 ... n-1
//              C (free, w = 0) | N (x at lo or hi)  |   | not yet handled
//
// The first nub positions of C are the unbounded rows; they never leave C.
// The solver keeps L D L^T of A restricted to C (factor row j stands for
// position C[j]) and grows it by one row when an index joins C, shrinking it
// with a rank-two update when one leaves. Moving an index between sets is a
// swap of positions: A's lower triangle is reordered by exchanging row
// pointers and moving the few elements that cross the diagonal, and every
// per-index array follows.
//
// Driving index i: x[i] moves in the direction that brings w[i] towards 0
// while the free indices follow so that w(C) stays 0; the step stops at the
// first event (w[i] reaches 0, x[i] reaches a bound, an N index's w changes
// sign, a C index's x reaches a bound) and the set change of that event is
// applied. Events that finish i end its loop; the others repeat it.
#include "step/lcp.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#include "core/matrix_internal.h"
#include "step/step_arena.h"

namespace {

inline unsigned padLength(unsigned n) { return static_cast<unsigned>(dPadLength(static_cast<int>(n))); }

// Bytes of the factor block: room for the 64-byte alignment of L inside a
// block that starts on a 16-byte boundary.
inline size_t factorBlockBytes(unsigned n) {
  return (sizeof(dScalar) * size_t(n) * padLength(n) + 63) & ~size_t(15);
}

// Every array takes a whole number of 16-byte units, so the arena moves by
// exactly the estimate whatever the last array's size.
template <typename T>
T *take(dxWorldProcessMemArena *arena, size_t count) {
  return static_cast<T *>(arena->AllocateBlock(dAlign16(sizeof(T) * count)));
}

// Sum of a[k] * x_k over n elements, x read from the x halves of (b, x)
// pairs; one running sum, in order.
inline dScalar dotPairs(const dScalar *a, const dScalar *pairx, unsigned n) {
  dScalar s0 = 0, s1 = 0;
  unsigned k = 0;
  for (; k + 2 <= n; k += 2) {
    s0 += a[k] * pairx[2 * k];
    s1 += a[k + 1] * pairx[2 * k + 2];
  }
  if (k < n) s0 += a[k] * pairx[2 * k];
  return s0 + s1;
}

// Long envelope rows (a sheet's, dozens of columns): eight running sums in
// two vectors over all but the last four or more elements, which go one by
// one into their total. b is the row being solved for and its last
// elements were written just before: a vector load across them would wait
// for those stores to land instead of taking their values from the store
// buffer.
constexpr unsigned kWideDot = 16;

dScalar dotRangeWide(const dScalar *a, const dScalar *b, unsigned begin, unsigned end) {
  __m128 v0 = _mm_setzero_ps(), v1 = _mm_setzero_ps();
  unsigned k = begin;
  for (; k + 12 <= end; k += 8) {
    v0 = _mm_add_ps(v0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    v1 = _mm_add_ps(v1, _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4)));
  }
  alignas(16) dScalar lanes[4];
  _mm_store_ps(lanes, _mm_add_ps(v0, v1));
  dScalar s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; k < end; ++k) s += a[k] * b[k];
  return s;
}

// Sum of a[k] * b[k] for k in [begin, end), in two running sums (short
// rows) or as dotRangeWide.
inline dScalar dotRange(const dScalar *a, const dScalar *b, unsigned begin, unsigned end) {
  if (end - begin >= kWideDot) return dotRangeWide(a, b, begin, end);
  dScalar s0 = 0, s1 = 0;
  unsigned k = begin;
  for (; k + 2 <= end; k += 2) {
    s0 += a[k] * b[k];
    s1 += a[k + 1] * b[k + 1];
  }
  if (k < end) s0 += a[k] * b[k];
  return s0 + s1;
}

}  // namespace

namespace zel {

bool lcpFindEnvelope(const dScalar *const *rows, unsigned n, unsigned *first) {
  for (unsigned k = 0; k < n; ++k) {
    const dScalar *r = rows[k];
    unsigned f = 0;
    while (f < k && r[f] == 0) ++f;
    first[k] = f;
  }
  return lcpEnvelopePays(first, n);
}

bool lcpEnvelopePays(const unsigned *first, unsigned n) {
  // Exact in 64 bits for any n an arena can hold (the sums stay below n^3).
  uint64_t envelope = 0, dense = 0;
  for (unsigned k = 0; k < n; ++k) {
    const uint64_t width = k - first[k], full = k;
    envelope += width * width;
    dense += full * full;
  }
  // The dense kernels run four lanes wide on pairs of rows; the envelope's
  // short loops get about a quarter of that rate.
  return 4 * envelope < dense;
}

// Row i of the envelope factor, in place; answers the row.
inline dScalar *factorEnvelopeRow(dScalar *A, dScalar *d, unsigned i, unsigned rs,
                                  const unsigned *first) {
  dScalar *ri = A + size_t(i) * rs;
  const unsigned fi = first[i];
  // z solves L z = A[i][fi..i-1] over the row: z_j only needs the z_k
  // where row j's envelope and row i's overlap.
  for (unsigned j = fi; j < i; ++j) {
    const unsigned k0 = fi > first[j] ? fi : first[j];
    ri[j] -= dotRange(A + size_t(j) * rs, ri, k0, j);
  }
  dScalar s = 0;
  for (unsigned j = fi; j < i; ++j) {
    const dScalar z = ri[j], l = z * d[j];
    ri[j] = l;
    s += z * l;
  }
  d[i] = 1 / (ri[i] - s);
  return ri;
}

void lcpFactorEnvelope(dScalar *A, dScalar *d, unsigned n, unsigned rs, const unsigned *first) {
  for (unsigned i = 0; i < n; ++i) factorEnvelopeRow(A, d, i, rs, first);
}

void lcpFactorEnvelopeRows(dScalar *A, dScalar *d, dScalar *y, unsigned begin, unsigned end,
                           unsigned rs, const unsigned *first) {
  for (unsigned i = begin; i < end; ++i) {
    const dScalar *ri = factorEnvelopeRow(A, d, i, rs, first);
    // Row i of L is final: its step of L y = b. That chain of dependencies
    // is apart from the next row's factorisation, so the two overlap
    // instead of the substitution waiting for the whole factor.
    y[i] -= dotRange(ri, y, first[i], i);
  }
}

void lcpFactorSolveEnvelope(dScalar *A, dScalar *d, dScalar *b, unsigned n, unsigned rs,
                            const unsigned *first) {
  // Each row of L is final before the next is factored, so its step of
  // L y = b runs there (see lcpFactorEnvelopeRows); as in lcpSolveEnvelope
  // from here.
  lcpFactorEnvelopeRows(A, d, b, 0, n, rs, first);
  for (unsigned i = 0; i < n; ++i) b[i] *= d[i];
  for (unsigned i = n; i-- > 0;) {
    const dScalar *ri = A + size_t(i) * rs;
    const dScalar xi = b[i];
    for (unsigned k = first[i]; k < i; ++k) b[k] -= ri[k] * xi;
  }
}

void lcpFinishEnvelopeSolve(const dScalar *L, const dScalar *d, dScalar *y, dScalar *bx,
                            unsigned n, unsigned rs, const unsigned *first) {
  for (unsigned i = 0; i < n; ++i) y[i] *= d[i];
  for (unsigned i = n; i-- > 0;) {
    const dScalar *ri = L + size_t(i) * rs;
    const dScalar xi = y[i];
    for (unsigned k = first[i]; k < i; ++k) y[k] -= ri[k] * xi;
  }
  for (unsigned k = 0; k < n; ++k) {
    bx[2 * k] = d[k];
    bx[2 * k + 1] = y[k];
  }
}

void lcpSolveEnvelope(const dScalar *L, const dScalar *d, dScalar *b, unsigned n, unsigned rs,
                      const unsigned *first) {
  for (unsigned i = 0; i < n; ++i) b[i] -= dotRange(L + size_t(i) * rs, b, first[i], i);
  for (unsigned i = 0; i < n; ++i) b[i] *= d[i];
  // L^T from the bottom: once row i's x is final, its column's share goes
  // to the rows of its envelope.
  for (unsigned i = n; i-- > 0;) {
    const dScalar *ri = L + size_t(i) * rs;
    const dScalar xi = b[i];
    for (unsigned k = first[i]; k < i; ++k) b[k] -= ri[k] * xi;
  }
}

}  // namespace zel

namespace {

// When every row is unbounded the problem is the linear system A x = b.
// The reciprocal pivots end in the b slots, as the stepper's callers expect
// from the interleaved layout; the contiguous copies the kernels need come
// from the arena and are given back.
void solveAllUnbounded(dxWorldProcessMemArena *arena, unsigned n, dScalar *A, dScalar *bx,
                       const unsigned *envelope) {
  if (n == 0) return;
  const int nskip = static_cast<int>(padLength(n));
  void *saved = arena->SaveState();
  dScalar *d = take<dScalar>(arena, n);
  dScalar *x = take<dScalar>(arena, n);
  for (unsigned k = 0; k < n; ++k) x[k] = bx[2 * k];
  const unsigned *first = envelope;
  if (first == nullptr) {
    unsigned *found = take<unsigned>(arena, n);
    dScalar **rows = take<dScalar *>(arena, n);
    for (unsigned k = 0; k < n; ++k) rows[k] = A + size_t(k) * unsigned(nskip);
    if (zel::lcpFindEnvelope(rows, n, found)) first = found;
  }
  if (first != nullptr) {
    zel::lcpFactorSolveEnvelope(A, d, x, n, unsigned(nskip), first);
  } else {
    dxFactorLDLT(A, d, static_cast<int>(n), nskip);
    dxSolveLDLT(A, d, x, static_cast<int>(n), nskip);
  }
  for (unsigned k = 0; k < n; ++k) {
    bx[2 * k] = d[k];
    bx[2 * k + 1] = x[k];
  }
  arena->RestoreState(saved);
}

class dxBoxedLCP {
 public:
  dxBoxedLCP(dxWorldProcessMemArena *arena, unsigned n, dScalar *A, dScalar *bx, dScalar *w,
             unsigned nub, dScalar *lohi, int32_t *findex);
  void solve();
  void takeDegenerateSteps() { m_degenerateSteps = true; }

 private:
  // Accessors of the interleaved pairs.
  dScalar &b(unsigned k) { return m_bx[2 * k]; }
  dScalar &x(unsigned k) { return m_bx[2 * k + 1]; }
  dScalar &lo(unsigned k) { return m_lohi[2 * k]; }
  dScalar &hi(unsigned k) { return m_lohi[2 * k + 1]; }
  // Element (i, j), j <= i, of A in the internal order.
  dScalar &Aij(unsigned i, unsigned j) { return m_A[i][j]; }

  void swapIndices(unsigned i1, unsigned i2, bool moveRowContents);
  void moveUnboundedToFront();
  void factorUnbounded();
  void moveFrictionToBack();
  void coupleFrictionBounds(unsigned i);
  void forwardSolveRow(unsigned i);
  void directionSolve(unsigned i, dScalar dir);
  void addToC(unsigned i);
  void moveCToN(unsigned k);
  bool drive(unsigned i);
  void unpermute();

  unsigned m_n, m_nskip, m_nub, m_nC = 0, m_nN = 0;
  dScalar *m_bx, *m_lohi;
  int32_t *m_findex;
  bool m_wSupplied;
  bool m_degenerateSteps = false;  // take zero steps instead of giving up

  dScalar *m_L, *m_d, *m_w, *m_deltaW, *m_deltaX, *m_Dell, *m_ell;
  dScalar **m_A;
  int *m_p, *m_C;
  uint8_t *m_state;  // 0: at lo, 1: at hi (meaningful in N)
  dScalar *m_removeScratch;
};

dxBoxedLCP::dxBoxedLCP(dxWorldProcessMemArena *arena, unsigned n, dScalar *A, dScalar *bx,
                       dScalar *w, unsigned nub, dScalar *lohi, int32_t *findex)
    : m_n(n), m_nskip(padLength(n)), m_nub(nub), m_bx(bx), m_lohi(lohi), m_findex(findex),
      m_wSupplied(w != nullptr) {
  // The order and sizes here are what dxEstimateBoxedLCPMemory adds up.
  void *lblock = arena->AllocateBlock(factorBlockBytes(n));
  m_L = dAlignPtr<dScalar>(lblock, 64);
  m_d = take<dScalar>(arena, n);
  m_w = w != nullptr ? w : take<dScalar>(arena, n);
  m_deltaW = take<dScalar>(arena, n);
  m_deltaX = take<dScalar>(arena, n);
  m_Dell = take<dScalar>(arena, n);
  m_ell = take<dScalar>(arena, n);
  m_A = take<dScalar *>(arena, n);
  m_p = take<int>(arena, n);
  m_C = take<int>(arena, n);
  m_state = take<uint8_t>(arena, n);
  m_removeScratch = take<dScalar>(arena, size_t(n) + 2 * size_t(m_nskip));

  for (unsigned k = 0; k < n; ++k) {
    x(k) = 0;
    m_w[k] = 0;
    m_A[k] = A + size_t(k) * m_nskip;
    m_p[k] = static_cast<int>(k);
    m_state[k] = 0;
  }
}

// Exchange positions i1 and i2 of the problem. Only A's lower triangle is
// valid, so an exchange reflects the elements that cross the diagonal:
// between the two indices, row i1's part right of column i1 lives in column
// i1 of the rows below it. The rows themselves trade pointers, except during
// set-up, where the contents move so that rows stay at their home addresses.
void dxBoxedLCP::swapIndices(unsigned i1, unsigned i2, bool moveRowContents) {
  if (i1 == i2) return;
  if (i1 > i2) std::swap(i1, i2);
  dScalar *r1 = m_A[i1];
  dScalar *r2 = m_A[i2];
  for (unsigned k = i1 + 1; k < i2; ++k) {
    dScalar *rk = m_A[k];
    r1[k] = rk[i1];
    rk[i1] = r2[k];
  }
  // r1 now carries the new row i2, r2 the new row i1.
  r1[i2] = r1[i1];
  r1[i1] = r2[i1];
  r2[i1] = r2[i2];
  if (moveRowContents) {
    for (unsigned k = 0; k <= i2; ++k) std::swap(r1[k], r2[k]);
  } else {
    m_A[i1] = r2;
    m_A[i2] = r1;
  }
  for (unsigned k = i2 + 1; k < m_n; ++k) std::swap(m_A[k][i1], m_A[k][i2]);

  std::swap(m_bx[2 * i1], m_bx[2 * i2]);
  std::swap(m_bx[2 * i1 + 1], m_bx[2 * i2 + 1]);
  std::swap(m_w[i1], m_w[i2]);
  std::swap(m_lohi[2 * i1], m_lohi[2 * i2]);
  std::swap(m_lohi[2 * i1 + 1], m_lohi[2 * i2 + 1]);
  std::swap(m_p[i1], m_p[i2]);
  std::swap(m_state[i1], m_state[i2]);
  if (m_findex != nullptr) std::swap(m_findex[i1], m_findex[i2]);
}

// Rows with an infinite box and no coupling can be solved together with the
// declared unbounded ones in one factorisation. A friction row stays where it
// is even with infinite bounds: its box is only known once its normal is.
void dxBoxedLCP::moveUnboundedToFront() {
  for (unsigned j = m_nub; j < m_n; ++j) {
    if (m_findex != nullptr && m_findex[j] >= 0) continue;
    if (lo(j) == -dInfinity && hi(j) == dInfinity) {
      swapIndices(m_nub, j, true);
      ++m_nub;
    }
  }
}

// The unbounded block is free from the start: factor it once and solve
// A(U,U) x(U) = b(U), which is the right state while every other x is 0.
void dxBoxedLCP::factorUnbounded() {
  const unsigned nub = m_nub;
  if (nub == 0) return;
  for (unsigned k = 0; k < nub; ++k)
    std::memcpy(m_L + size_t(k) * m_nskip, m_A[k], sizeof(dScalar) * (k + 1));
  dScalar *t = m_deltaW;
  for (unsigned k = 0; k < nub; ++k) t[k] = b(k);
  // The scratch of factor removals is free until the first one.
  unsigned *first = reinterpret_cast<unsigned *>(m_removeScratch);
  if (zel::lcpFindEnvelope(m_A, nub, first)) {
    zel::lcpFactorSolveEnvelope(m_L, m_d, t, nub, m_nskip, first);
  } else {
    dxFactorLDLT(m_L, m_d, static_cast<int>(nub), static_cast<int>(m_nskip));
    dxSolveLDLT(m_L, m_d, t, static_cast<int>(nub), static_cast<int>(m_nskip));
  }
  for (unsigned k = 0; k < nub; ++k) {
    x(k) = t[k];
    m_w[k] = 0;
    m_C[k] = static_cast<int>(k);
  }
  m_nC = nub;
}

// Friction rows go last so that every normal force is final before the first
// friction box is computed from it.
void dxBoxedLCP::moveFrictionToBack() {
  if (m_findex == nullptr) return;
  unsigned last = m_n;
  for (unsigned k = m_n; k-- > m_nub;) {
    if (m_findex[k] >= 0) {
      --last;
      swapIndices(k, last, false);
    }
  }
}

// findex holds caller indices, so the normal forces are read from x in the
// caller's order. A zero normal force gives a zero box.
void dxBoxedLCP::coupleFrictionBounds(unsigned i) {
  dScalar *xcaller = m_deltaW;
  for (unsigned k = 0; k < m_n; ++k) xcaller[m_p[k]] = x(k);
  for (unsigned k = i; k < m_n; ++k) {
    const int32_t fi = m_findex[k];
    if (fi < 0) continue;
    const dScalar f = xcaller[fi];
    if (f == 0) {
      hi(k) = lo(k) = 0;
    } else {
      hi(k) = std::fabs(hi(k) * f);
      lo(k) = -hi(k);
    }
  }
}

// Dell = L^-1 A(C, i) and ell = D^-1 Dell: the new factor row if i joins C.
void dxBoxedLCP::forwardSolveRow(unsigned i) {
  const unsigned nC = m_nC, nub = m_nub;
  const dScalar *ai = m_A[i];
  for (unsigned j = 0; j < nub; ++j) m_Dell[j] = ai[j];
  for (unsigned j = nub; j < nC; ++j) m_Dell[j] = ai[m_C[j]];
  dxSolveL1(m_L, m_Dell, static_cast<int>(nC), static_cast<int>(m_nskip));
  for (unsigned j = 0; j < nC; ++j) m_ell[j] = m_Dell[j] * m_d[j];
}

// delta_x(C) = -dir * A(C,C)^-1 A(C,i): how the free x must follow a unit
// move of x[i] so that w(C) stays 0.
void dxBoxedLCP::directionSolve(unsigned i, dScalar dir) {
  const unsigned nC = m_nC;
  if (nC == 0) return;
  forwardSolveRow(i);
  dScalar *t = m_deltaW;
  std::memcpy(t, m_ell, sizeof(dScalar) * nC);
  dxSolveL1T(m_L, t, static_cast<int>(nC), static_cast<int>(m_nskip));
  if (dir > 0) {
    for (unsigned j = 0; j < nC; ++j) m_deltaX[m_C[j]] = -t[j];
  } else {
    for (unsigned j = 0; j < nC; ++j) m_deltaX[m_C[j]] = t[j];
  }
}

// Append index i (at or after position nC, with Dell and ell computed for it)
// as factor row nC. The new pivot is the Schur complement A(i,i) - ell.Dell;
// when it cancels exactly, A(i,i) moves up one ulp so that the reciprocal
// stays finite.
void dxBoxedLCP::addToC(unsigned i) {
  const unsigned nC = m_nC;
  if (nC > 0) {
    std::memcpy(m_L + size_t(nC) * m_nskip, m_ell, sizeof(dScalar) * nC);
    const dScalar t = dxDot(m_ell, m_Dell, static_cast<int>(nC));
    dScalar aii = Aij(i, i);
    if (aii == t) {
      aii = std::nextafter(aii, dInfinity);
      Aij(i, i) = aii;
    }
    m_d[nC] = 1 / (aii - t);
  } else {
    m_d[0] = 1 / Aij(i, i);
  }
  swapIndices(nC, i, false);
  m_C[nC] = static_cast<int>(nC);
  m_nC = nC + 1;
}

// Index k (a position in C) leaves the factor and becomes the first N index.
void dxBoxedLCP::moveCToN(unsigned k) {
  const unsigned nC = m_nC;
  unsigned j = 0;
  while (static_cast<unsigned>(m_C[j]) != k) ++j;
  dxLDLTRemove(m_A, m_C, m_L, m_d, static_cast<int>(m_n), static_cast<int>(nC),
               static_cast<int>(j), static_cast<int>(m_nskip), m_removeScratch);
  // Positions k and nC-1 trade places below, so the factor row standing for
  // nC-1 must point at k.
  const int lastPos = static_cast<int>(nC - 1);
  for (unsigned t = 0; t < nC; ++t) {
    if (t != j && m_C[t] == lastPos) {
      m_C[t] = static_cast<int>(k);
      break;
    }
  }
  for (unsigned t = j; t + 1 < nC; ++t) m_C[t] = m_C[t + 1];
  swapIndices(k, nC - 1, false);
  m_nC = nC - 1;
  ++m_nN;
}

// Drive index i until it is complementary. False after a breakdown.
bool dxBoxedLCP::drive(unsigned i) {
  unsigned stalls = 0;  // zero steps in a row
  for (;;) {
    const dScalar dir = m_w[i] <= 0 ? dScalar(1) : dScalar(-1);
    directionSolve(i, dir);

    // Rates of change of w over N and at i for a unit step.
    const unsigned nC = m_nC, nCN = m_nC + m_nN;
    const dScalar *ai = m_A[i];
    unsigned k4 = nC;
    for (; k4 + 4 <= nCN; k4 += 4) {
      dScalar dots[4];
      zel::kern::rowsDotVec<4>(m_A + k4, m_deltaX, static_cast<int>(nC), dots);
      for (unsigned t = 0; t < 4; ++t) m_deltaW[k4 + t] = dots[t] + dir * ai[k4 + t];
    }
    for (unsigned k = k4; k < nCN; ++k)
      m_deltaW[k] = dxDot(m_A[k], m_deltaX, static_cast<int>(nC)) + dir * ai[k];
    const dScalar dwi = dxDot(ai, m_deltaX, static_cast<int>(nC)) + dir * ai[i];
    m_deltaW[i] = dwi;

    // The largest step before an event; ties keep the earlier candidate.
    int cmd = 1;
    unsigned si = 0;
    const dScalar wi = m_w[i];
    // dir was chosen so that w[i] heads for zero: a zero rate means it never
    // gets there, whichever way x[i] moves.
    dScalar s = dwi != 0 ? -wi / dwi : (wi == 0 ? dScalar(0) : dInfinity);
    if (dir > 0) {
      if (hi(i) < dInfinity) {
        const dScalar s2 = hi(i) - x(i);
        if (s2 < s) { s = s2; cmd = 3; }
      }
    } else {
      if (lo(i) > -dInfinity) {
        const dScalar s2 = x(i) - lo(i);
        if (s2 < s) { s = s2; cmd = 2; }
      }
    }
    for (unsigned k = nC; k < nCN; ++k) {
      const dScalar dwk = m_deltaW[k];
      const bool turning = m_state[k] == 0 ? dwk < 0 : dwk > 0;
      // A zero-width box holds its index in N for good.
      if (turning && !(lo(k) == 0 && hi(k) == 0)) {
        const dScalar s2 = -m_w[k] / dwk;
        if (s2 < s) { s = s2; cmd = 4; si = k; }
      }
    }
    for (unsigned k = m_nub; k < nC; ++k) {
      const dScalar dxk = m_deltaX[k];
      if (dxk < 0 && lo(k) > -dInfinity) {
        const dScalar s2 = (lo(k) - x(k)) / dxk;
        if (s2 < s) { s = s2; cmd = 5; si = k; }
      }
      if (dxk > 0 && hi(k) < dInfinity) {
        const dScalar s2 = (hi(k) - x(k)) / dxk;
        if (s2 < s) { s = s2; cmd = 6; si = k; }
      }
    }

    // A step that cannot advance means a degenerate or broken problem; the
    // method would cycle, so the caller gets what is solved so far. Asked
    // to, a zero step is taken as a degenerate pivot instead: an index of N
    // at w = 0 turning, or one of C at its bound, whose event is taken as
    // any other (coplanar contacts, four to a face, repeat one another's
    // rows, and giving up there leaves a column of boxes half supported).
    // Then only a step backwards or NaN, or more zero steps in a row than
    // the problem has rows (the method cycling), ends the solve.
    const bool stalled = m_degenerateSteps ? !(s >= 0) || (s == 0 && ++stalls > m_n) : s <= 0;
    if (stalled) {
      dMessage(3, "LCP internal error, s <= 0 (s=%.4e)", static_cast<double>(s));
      return false;
    }
    if (s > 0) stalls = 0;

    for (unsigned k = 0; k < nC; ++k) x(k) += s * m_deltaX[k];
    x(i) += dir * s;
    for (unsigned k = nC; k < nCN; ++k) m_w[k] += s * m_deltaW[k];
    m_w[i] += s * dwi;

    switch (cmd) {
      case 1:  // w[i] reached 0: i is free; Dell/ell of i are still current
        m_w[i] = 0;
        addToC(i);
        return true;
      case 2:
        x(i) = lo(i);
        m_state[i] = 0;
        ++m_nN;
        return true;
      case 3:
        x(i) = hi(i);
        m_state[i] = 1;
        ++m_nN;
        return true;
      case 4:  // an N index's w reached 0: it becomes free
        m_w[si] = 0;
        forwardSolveRow(si);
        addToC(si);
        --m_nN;
        break;
      case 5:
        x(si) = lo(si);
        m_state[si] = 0;
        moveCToN(si);
        break;
      default:  // 6
        x(si) = hi(si);
        m_state[si] = 1;
        moveCToN(si);
        break;
    }
  }
}

// Put x (and a caller's w) back into the caller's order: out[p[k]] = in[k],
// following the cycles of p and marking visited entries with p[j] = j.
void dxBoxedLCP::unpermute() {
  dScalar *w = m_wSupplied ? m_w : nullptr;
  for (unsigned k = 0; k < m_n; ++k) {
    unsigned j = static_cast<unsigned>(m_p[k]);
    if (j == k) continue;
    dScalar xc = x(k), wc = w != nullptr ? w[k] : 0;
    while (j != k) {
      std::swap(xc, x(j));
      if (w != nullptr) std::swap(wc, w[j]);
      const unsigned next = static_cast<unsigned>(m_p[j]);
      m_p[j] = static_cast<int>(j);
      j = next;
    }
    x(k) = xc;
    if (w != nullptr) w[k] = wc;
    m_p[k] = static_cast<int>(k);
  }
}

void dxBoxedLCP::solve() {
  moveUnboundedToFront();
  factorUnbounded();
  moveFrictionToBack();

  bool frictionCoupled = false;
  for (unsigned i = m_nub; i < m_n; ++i) {
    if (!frictionCoupled && m_findex != nullptr && m_findex[i] >= 0) {
      coupleFrictionBounds(i);
      frictionCoupled = true;
    }

    const unsigned nC = m_nC, nN = m_nN;
    const dScalar *ai = m_A[i];
    const dScalar wi = dotPairs(ai, &x(0), nC) + dotPairs(ai + nC, &x(nC), nN) - b(i);
    m_w[i] = wi;

    if (lo(i) == 0 && wi >= 0) {
      m_state[i] = 0;
      ++m_nN;
    } else if (hi(i) == 0 && wi <= 0) {
      m_state[i] = 1;
      ++m_nN;
    } else if (wi == 0) {
      if (nC > 0) forwardSolveRow(i);
      addToC(i);
    } else if (!drive(i)) {
      for (unsigned k = i; k < m_n; ++k) {
        x(k) = 0;
        m_w[k] = 0;
      }
      break;
    }
  }

  unpermute();
}

}  // namespace

void dxSolveBoxedLCP(dxWorldProcessMemArena *arena, unsigned n, dScalar *A, dScalar *bx,
                     dScalar *w, unsigned nub, dScalar *lohi, int32_t *findex,
                     const unsigned *envelope, bool degenerate_steps) {
  if (nub >= n) {
    solveAllUnbounded(arena, n, A, bx, envelope);
    return;
  }
  dxBoxedLCP lcp(arena, n, A, bx, w, nub, lohi, findex);
  if (degenerate_steps) lcp.takeDegenerateSteps();
  lcp.solve();
}

size_t dxEstimateBoxedLCPMemory(unsigned n, bool w_supplied) {
  const size_t v = dAlign16(sizeof(dScalar) * n);
  size_t bytes = factorBlockBytes(n);
  bytes += 5 * v;  // d, delta_w, delta_x, Dell, ell
  if (!w_supplied) bytes += v;
  bytes += dAlign16(sizeof(dScalar *) * n);  // row pointers
  bytes += 2 * dAlign16(sizeof(int) * n);    // p, C
  bytes += dAlign16(sizeof(uint8_t) * n);    // state
  bytes += dAlign16(sizeof(dScalar) * (size_t(n) + 2 * size_t(padLength(n))));  // removal
  return bytes;
}

//---------------------------------- Self-test ---------------------------------------------------

extern "C" ZEL_API int dTestSolveLCP(void) {
  const unsigned n = 100, nub = 50;
  const int ni = static_cast<int>(n);
  const unsigned nskip = padLength(n);
  const size_t matrixBytes = dAlign16(sizeof(dScalar) * n * nskip);
  const size_t vectorBytes = dAlign16(sizeof(dScalar) * n);
  // Two matrices, eleven vectors (three of them as pairs), then the solver.
  const size_t ownBytes = 2 * matrixBytes + 11 * vectorBytes;
  dxWorldProcessMemArena *arena = dxWorldProcessMemArena::Reallocate(
      nullptr, ownBytes + dxEstimateBoxedLCPMemory(n, true), &g_WorldProcessDefaultMemoryManager,
      1.0f, 0);
  if (arena == nullptr) return 0;
  arena->ResetState();

  dScalar *A = take<dScalar>(arena, n * nskip);
  dScalar *A2 = take<dScalar>(arena, n * nskip);  // B, then the solver's copy of A
  dScalar *x0 = take<dScalar>(arena, n);
  dScalar *b = take<dScalar>(arena, n);
  dScalar *lo = take<dScalar>(arena, n);
  dScalar *hi = take<dScalar>(arena, n);
  dScalar *bx = take<dScalar>(arena, 2 * n);
  dScalar *lohi = take<dScalar>(arena, 2 * n);
  dScalar *w = take<dScalar>(arena, n);
  dScalar *lhs = take<dScalar>(arena, n);
  dScalar *rhs = take<dScalar>(arena, n);
  void *solverState = arena->SaveState();

  std::printf("dTestSolveLCP()\n");

  // Tolerance of the complementarity checks: the solver sets x exactly to a
  // bound and w exactly to 0 when an index changes set, but the other
  // indices only approach their limits through rounded updates.
  const dScalar tol = 1e-4f;
  double total = 0;
  for (int rep = 0; rep < 1000; ++rep) {
    dMakeRandomMatrix(A2, ni, ni, 1.0f);
    dMultiply2(A, A2, A2, ni, ni, ni);  // A = B B^T
    dMakeRandomMatrix(x0, ni, 1, 1.0f);
    dMultiply0(b, A, x0, ni, ni, 1);
    for (unsigned i = 0; i < n; ++i) b[i] += dRandReal() * 0.2f - 0.1f;
    for (unsigned i = 0; i < nub; ++i) {
      lo[i] = -dInfinity;
      hi[i] = dInfinity;
    }
    for (unsigned i = nub; i < n; ++i) {
      lo[i] = -(dRandReal() + 0.01f);
      hi[i] = dRandReal() + 0.01f;
    }
    std::memcpy(A2, A, sizeof(dScalar) * n * nskip);
    dClearUpperTriangle(A2, ni);
    for (unsigned i = 0; i < n; ++i) {
      bx[2 * i] = b[i];
      bx[2 * i + 1] = 0;
      lohi[2 * i] = lo[i];
      lohi[2 * i + 1] = hi[i];
      w[i] = 0;
    }

    dStopwatch sw;
    dStopwatchReset(&sw);
    dStopwatchStart(&sw);
    dxSolveBoxedLCP(arena, n, A2, bx, w, nub, lohi, nullptr);
    dStopwatchStop(&sw);
    arena->RestoreState(solverState);
    const double ms = dStopwatchTime(&sw) * 1000.0;
    total += ms;

    for (unsigned i = 0; i < n; ++i) {
      x0[i] = bx[2 * i + 1];  // x0 is free again: it holds the solution now
      rhs[i] = b[i] + w[i];
    }
    dMultiply0(lhs, A, x0, ni, ni, 1);
    const dScalar diff = dMaxDifference(lhs, rhs, ni, 1);
    if (diff > 1e-4f) dDebug(0, "A*x = b+w, maximum difference = %.6e", static_cast<double>(diff));

    int nl = 0, nh = 0, nc = 0;
    for (unsigned i = 0; i < n; ++i) {
      const dScalar xi = x0[i], wi = w[i];
      if (xi == lo[i] && wi >= -tol) {
        ++nl;
      } else if (xi == hi[i] && wi <= tol) {
        ++nh;
      } else if (xi >= lo[i] - tol && xi <= hi[i] + tol && std::fabs(wi) <= tol) {
        ++nc;
      } else {
        dDebug(0, "FAILED: i=%d x=%.4e w=%.4e lo=%.4e hi=%.4e", static_cast<int>(i),
               static_cast<double>(xi), static_cast<double>(wi), static_cast<double>(lo[i]),
               static_cast<double>(hi[i]));
      }
    }
    std::printf("passed: NL=%3d NH=%3d C=%3d   ", nl, nh, nc);
    std::printf("time=%10.3f ms  avg=%10.4f\n", ms, total / (rep + 1));
  }

  dxWorldProcessMemArena::Free(arena);
  return 1;
}
