// miniZEL internal: the hot dense kernels, inline.
//
// The exported routines of src/matrix.cpp and the LCP solver include this one
// copy, so both get the same code inlined and therefore bit-identical results.
//
// Layout conventions (see include/minizel/matrix.h): row-major storage, rows
// `rs` scalars apart; an LDL^T factor keeps unit-lower L in the strict lower
// triangle and d[i] = 1/D_i. Only the strict lower triangle of L is read.
//
// The inner products run four columns per SSE register and twelve columns per
// unrolled step. Their order of additions is the kernels' own choice (lane-wise
// partial sums, folded at the end); only dxDot keeps a fixed order because its
// result is part of the interface. Every load is unaligned-tolerant: callers'
// arrays need not be 16-byte aligned, although padded rows usually are.
#ifndef MINIZEL_SRC_MATRIX_KERNELS_H
#define MINIZEL_SRC_MATRIX_KERNELS_H

#include <minizel/common.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel {
namespace v4 {

// Four-lane float vector: SSE2 where available, else a plain struct with the
// same lane semantics (every lane operation is one rounded float operation in
// both versions, so the two give identical results).
#if defined(__SSE2__)
typedef __m128 V;
inline V load(const dScalar *p) { return _mm_loadu_ps(p); }
inline void store(dScalar *p, V v) { _mm_storeu_ps(p, v); }
inline V zero() { return _mm_setzero_ps(); }
inline V splat(dScalar s) { return _mm_set1_ps(s); }
inline V set(dScalar a, dScalar b, dScalar c, dScalar d) { return _mm_setr_ps(a, b, c, d); }
inline V add(V a, V b) { return _mm_add_ps(a, b); }
inline V sub(V a, V b) { return _mm_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
// (v0 + v1) + (v2 + v3)
inline dScalar hsum(V v) {
  V s = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtss_f32(_mm_add_ss(s, _mm_movehl_ps(s, s)));
}
inline dScalar lane(V v, int i) {
  alignas(16) dScalar t[4];
  _mm_store_ps(t, v);
  return t[i];
}
#else
struct V {
  dScalar e[4];
};
inline V load(const dScalar *p) { return V{{p[0], p[1], p[2], p[3]}}; }
inline void store(dScalar *p, V v) {
  p[0] = v.e[0]; p[1] = v.e[1]; p[2] = v.e[2]; p[3] = v.e[3];
}
inline V zero() { return V{{0, 0, 0, 0}}; }
inline V splat(dScalar s) { return V{{s, s, s, s}}; }
inline V set(dScalar a, dScalar b, dScalar c, dScalar d) { return V{{a, b, c, d}}; }
inline V add(V a, V b) {
  return V{{a.e[0] + b.e[0], a.e[1] + b.e[1], a.e[2] + b.e[2], a.e[3] + b.e[3]}};
}
inline V sub(V a, V b) {
  return V{{a.e[0] - b.e[0], a.e[1] - b.e[1], a.e[2] - b.e[2], a.e[3] - b.e[3]}};
}
inline V mul(V a, V b) {
  return V{{a.e[0] * b.e[0], a.e[1] * b.e[1], a.e[2] * b.e[2], a.e[3] * b.e[3]}};
}
inline dScalar hsum(V v) { return (v.e[0] + v.e[1]) + (v.e[2] + v.e[3]); }
inline dScalar lane(V v, int i) { return v.e[i]; }
#endif

// acc + ((a0*b0 + a1*b1) + a2*b2): one dependent add on the accumulator per
// twelve-column step keeps the adder pipeline full.
inline V madd3(V acc, V a0, V b0, V a1, V b1, V a2, V b2) {
  return add(acc, add(add(mul(a0, b0), mul(a1, b1)), mul(a2, b2)));
}

}  // namespace v4

namespace kern {

// Sums over k < len of x[k]*y[k] for `R` rows x = rows[t] against one vector y.
// Used by the forward substitutions, where len is the solved part.
template <int R>
inline void rowsDotVec(const dScalar *const *rows, const dScalar *y, int len, dScalar *out) {
  using namespace v4;
  V acc[R];
  for (int t = 0; t < R; ++t) acc[t] = zero();
  int k = 0;
  for (; k + 12 <= len; k += 12) {
    const V y0 = load(y + k), y1 = load(y + k + 4), y2 = load(y + k + 8);
    for (int t = 0; t < R; ++t) {
      const dScalar *x = rows[t] + k;
      acc[t] = madd3(acc[t], load(x), y0, load(x + 4), y1, load(x + 8), y2);
    }
  }
  for (; k + 4 <= len; k += 4) {
    const V y0 = load(y + k);
    for (int t = 0; t < R; ++t) acc[t] = add(acc[t], mul(load(rows[t] + k), y0));
  }
  for (int t = 0; t < R; ++t) {
    dScalar s = hsum(acc[t]);
    for (int kk = k; kk < len; ++kk) s += rows[t][kk] * y[kk];
    out[t] = s;
  }
}

// The four sums of two factor rows l0, l1 with two vectors za, zb over k < len:
// out = {l0.za, l0.zb, l1.za, l1.zb}. The two-row LDL^T step spends nearly all
// its time here.
inline void twoRowsDotTwoVecs(const dScalar *l0, const dScalar *l1, const dScalar *za,
                              const dScalar *zb, int len, dScalar *out) {
  using namespace v4;
  V s00 = zero(), s01 = zero(), s10 = zero(), s11 = zero();
  int k = 0;
  for (; k + 12 <= len; k += 12) {
    const V a0 = load(za + k), a1 = load(za + k + 4), a2 = load(za + k + 8);
    const V b0 = load(zb + k), b1 = load(zb + k + 4), b2 = load(zb + k + 8);
    const V p0 = load(l0 + k), p1 = load(l0 + k + 4), p2 = load(l0 + k + 8);
    const V q0 = load(l1 + k), q1 = load(l1 + k + 4), q2 = load(l1 + k + 8);
    s00 = madd3(s00, p0, a0, p1, a1, p2, a2);
    s01 = madd3(s01, p0, b0, p1, b1, p2, b2);
    s10 = madd3(s10, q0, a0, q1, a1, q2, a2);
    s11 = madd3(s11, q0, b0, q1, b1, q2, b2);
  }
  for (; k + 4 <= len; k += 4) {
    const V a = load(za + k), b = load(zb + k), p = load(l0 + k), q = load(l1 + k);
    s00 = add(s00, mul(p, a));
    s01 = add(s01, mul(p, b));
    s10 = add(s10, mul(q, a));
    s11 = add(s11, mul(q, b));
  }
  dScalar r00 = hsum(s00), r01 = hsum(s01), r10 = hsum(s10), r11 = hsum(s11);
  for (; k < len; ++k) {
    r00 += l0[k] * za[k];
    r01 += l0[k] * zb[k];
    r10 += l1[k] * za[k];
    r11 += l1[k] * zb[k];
  }
  out[0] = r00; out[1] = r01; out[2] = r10; out[3] = r11;
}

// Forward substitution of the first i entries of za (and zb when given)
// against the i factor rows above, i even: rows j, j+1 go together, their
// sums over the solved part come from one pass, and the 2x2 unit triangle
// finishes them.
inline void solveFactoredRows(const dScalar *L, int rs, int i, dScalar *za, dScalar *zb) {
  for (int j = 0; j < i; j += 2) {
    const dScalar *l0 = L + (size_t)j * rs;
    const dScalar *l1 = l0 + rs;
    const dScalar l = l1[j];
    if (zb) {
      dScalar s[4];
      twoRowsDotTwoVecs(l0, l1, za, zb, j, s);
      const dScalar a = za[j] - s[0], b = zb[j] - s[1];
      za[j] = a;
      zb[j] = b;
      za[j + 1] = za[j + 1] - s[2] - l * a;
      zb[j + 1] = zb[j + 1] - s[3] - l * b;
    } else {
      const dScalar *rows[2] = {l0, l1};
      dScalar s[2];
      rowsDotVec<2>(rows, za, j, s);
      const dScalar a = za[j] - s[0];
      za[j] = a;
      za[j + 1] = za[j + 1] - s[1] - l * a;
    }
  }
}

}  // namespace kern
}  // namespace zel

// Sum of a[i]*b[i]. Fixed order: each group of four is summed as
// ((p1 + p0) + p2) + p3 and added to the running total; the last n mod 4
// products follow one by one. The total is one dependent chain, so this is
// written as plain scalar code.
inline dScalar dxDot(const dScalar *a, const dScalar *b, int n) {
  dScalar sum = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const dScalar p0 = a[i] * b[i], p1 = a[i + 1] * b[i + 1];
    const dScalar p2 = a[i + 2] * b[i + 2], p3 = a[i + 3] * b[i + 3];
    sum += ((p1 + p0) + p2) + p3;
  }
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// a[i] *= d[i].
inline void dxVectorScale(dScalar *a, const dScalar *d, int n) {
  for (int i = 0; i < n; ++i) a[i] *= d[i];
}

// In-place L * D * L^T factorisation, rows two at a time (the last alone when
// n is odd). For a new row i, z solves L * z = A[i][0..i-1] against the rows
// already done; then L[i][k] = z_k / D_k and D_i = A[i][i] - sum z_k L[i][k].
// In a pair the second row's element under the first row's diagonal comes
// from the first row's fresh values. z lives in the row itself until scaled.
inline void dxFactorLDLT(dScalar *A, dScalar *d, int n, int rs) {
  using namespace zel::v4;
  if (n < 1) return;
  d[0] = 1 / A[0];
  if (n == 1) return;
  {
    // Rows 0 and 1 in closed form.
    dScalar *a1 = A + rs;
    const dScalar z = a1[0], l = z * d[0];
    a1[0] = l;
    d[1] = 1 / (a1[1] - z * l);
  }
  int i = 2;
  for (; i + 1 < n; i += 2) {
    dScalar *za = A + (size_t)i * rs;
    dScalar *zb = za + rs;
    zel::kern::solveFactoredRows(A, rs, i, za, zb);

    // Scale z by 1/D and gather the three sums the diagonal block needs:
    // sa = za.La, sc = zb.La (for L[i+1][i]), sb = zb.Lb.
    V va = zero(), vc = zero(), vb = zero();
    int k = 0;
    for (; k + 4 <= i; k += 4) {
      const V dk = load(d + k), a = load(za + k), b = load(zb + k);
      const V la = mul(a, dk), lb = mul(b, dk);
      store(za + k, la);
      store(zb + k, lb);
      va = add(va, mul(a, la));
      vc = add(vc, mul(b, la));
      vb = add(vb, mul(b, lb));
    }
    dScalar sa = hsum(va), sc = hsum(vc), sb = hsum(vb);
    for (; k < i; ++k) {
      const dScalar a = za[k], b = zb[k];
      const dScalar la = a * d[k], lb = b * d[k];
      za[k] = la;
      zb[k] = lb;
      sa += a * la;
      sc += b * la;
      sb += b * lb;
    }
    const dScalar di = 1 / (za[i] - sa);
    d[i] = di;
    const dScalar z = zb[i] - sc, l = z * di;
    zb[i] = l;
    d[i + 1] = 1 / (zb[i + 1] - sb - z * l);
  }
  if (i < n) {
    // n odd: the last row alone.
    dScalar *za = A + (size_t)i * rs;
    zel::kern::solveFactoredRows(A, rs, i, za, nullptr);
    V va = zero();
    int k = 0;
    for (; k + 4 <= i; k += 4) {
      const V a = load(za + k), la = mul(a, load(d + k));
      store(za + k, la);
      va = add(va, mul(a, la));
    }
    dScalar sa = hsum(va);
    for (; k < i; ++k) {
      const dScalar a = za[k], la = a * d[k];
      za[k] = la;
      sa += a * la;
    }
    d[i] = 1 / (za[i] - sa);
  }
}

// Solve L * x = b (unit lower-triangular L), x over b. Blocks of four rows
// from the top: their sums against the solved part of x share one pass, then
// a 4x4 unit-triangular solve finishes the block. The n mod 4 rows left at
// the bottom go one at a time.
inline void dxSolveL1(const dScalar *L, dScalar *b, int n, int rs) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const dScalar *l0 = L + (size_t)i * rs;
    const dScalar *l1 = l0 + rs, *l2 = l1 + rs, *l3 = l2 + rs;
    const dScalar *rows[4] = {l0, l1, l2, l3};
    dScalar s[4];
    zel::kern::rowsDotVec<4>(rows, b, i, s);
    const dScalar x0 = b[i] - s[0];
    const dScalar x1 = b[i + 1] - s[1] - l1[i] * x0;
    const dScalar x2 = b[i + 2] - s[2] - l2[i] * x0 - l2[i + 1] * x1;
    const dScalar x3 = b[i + 3] - s[3] - l3[i] * x0 - l3[i + 1] * x1 - l3[i + 2] * x2;
    b[i] = x0;
    b[i + 1] = x1;
    b[i + 2] = x2;
    b[i + 3] = x3;
  }
  for (; i < n; ++i) {
    const dScalar *row = L + (size_t)i * rs;
    dScalar s;
    zel::kern::rowsDotVec<1>(&row, b, i, &s);
    b[i] -= s;
  }
}

// Solve L^T * x = b, x over b, from the bottom up. The n mod 4 bottom rows
// come first (the last element is already final), then blocks of four rows
// aligned to the top. Column block i..i+3 of every solved row k below is one
// contiguous load, so L^T is read four columns wide without transposing.
inline void dxSolveL1T(const dScalar *L, dScalar *b, int n, int rs) {
  using namespace zel::v4;
  if (n <= 0) return;
  const int m = n & ~3;
  const int tail = n - m;
  if (tail >= 2) b[n - 2] -= L[(size_t)(n - 1) * rs + (n - 2)] * b[n - 1];
  if (tail == 3) {
    b[n - 3] -= L[(size_t)(n - 2) * rs + (n - 3)] * b[n - 2] +
                L[(size_t)(n - 1) * rs + (n - 3)] * b[n - 1];
  }
  for (int i = m - 4; i >= 0; i -= 4) {
    // acc lane c = sum over k >= i+4 of L[k][i+c] * x[k]
    V acc0 = zero(), acc1 = zero(), acc2 = zero();
    int k = i + 4;
    const dScalar *lk = L + (size_t)k * rs + i;
    for (; k + 12 <= n; k += 12, lk += (size_t)12 * rs) {
      const dScalar *q = lk;
      V t0 = mul(load(q), splat(b[k]));
      V t1 = mul(load(q + rs), splat(b[k + 1]));
      V t2 = mul(load(q + 2 * (size_t)rs), splat(b[k + 2]));
      V t3 = mul(load(q + 3 * (size_t)rs), splat(b[k + 3]));
      acc0 = add(acc0, add(t0, t1));
      acc1 = add(acc1, add(t2, t3));
      q += 4 * (size_t)rs;
      t0 = mul(load(q), splat(b[k + 4]));
      t1 = mul(load(q + rs), splat(b[k + 5]));
      t2 = mul(load(q + 2 * (size_t)rs), splat(b[k + 6]));
      t3 = mul(load(q + 3 * (size_t)rs), splat(b[k + 7]));
      acc2 = add(acc2, add(t0, t1));
      acc0 = add(acc0, add(t2, t3));
      q += 4 * (size_t)rs;
      t0 = mul(load(q), splat(b[k + 8]));
      t1 = mul(load(q + rs), splat(b[k + 9]));
      t2 = mul(load(q + 2 * (size_t)rs), splat(b[k + 10]));
      t3 = mul(load(q + 3 * (size_t)rs), splat(b[k + 11]));
      acc1 = add(acc1, add(t0, t1));
      acc2 = add(acc2, add(t2, t3));
    }
    for (; k < n; ++k, lk += rs) acc0 = add(acc0, mul(load(lk), splat(b[k])));
    const V acc = add(add(acc0, acc1), acc2);

    const dScalar *r1 = L + (size_t)(i + 1) * rs;
    const dScalar *r2 = r1 + rs, *r3 = r2 + rs;
    const dScalar x3 = b[i + 3] - lane(acc, 3);
    const dScalar x2 = b[i + 2] - lane(acc, 2) - r3[i + 2] * x3;
    const dScalar x1 = b[i + 1] - lane(acc, 1) - r2[i + 1] * x2 - r3[i + 1] * x3;
    const dScalar x0 = b[i] - lane(acc, 0) - r1[i] * x1 - r2[i] * x2 - r3[i] * x3;
    b[i] = x0;
    b[i + 1] = x1;
    b[i + 2] = x2;
    b[i + 3] = x3;
  }
}

// Solve L * D * L^T * x = b with d = 1/D: forward, scale, backward.
inline void dxSolveLDLT(const dScalar *L, const dScalar *d, dScalar *b, int n, int rs) {
  if (n <= 0) return;
  dxSolveL1(L, b, n, rs);
  dxVectorScale(b, d, n);
  dxSolveL1T(L, b, n, rs);
}

#endif  // MINIZEL_SRC_MATRIX_KERNELS_H
