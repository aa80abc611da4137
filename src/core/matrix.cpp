// miniZEL: dense linear algebra.
//
// Matrix products, Cholesky factor/solve/inverse, the LDL^T family and the
// two factor updates the LCP solver's index-set transfers rest on. The hot
// LDL^T and substitution kernels are inline in matrix_kernels.h so that the
// LCP solver inlines the very same code.
#include "core/matrix_internal.h"

#include <alloca.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "core/common.h"

namespace {

using namespace zel::v4;

// Scratch larger than this comes from the memory hooks rather than the stack:
// the positive-definiteness test and the inverse copy the whole matrix, which
// for a few hundred rows would exceed a worker thread's stack.
constexpr size_t kStackScratchLimit = 32 * 1024;

// Owner of heap scratch for one call; released through the hooks with its size.
class HeapScratch {
 public:
  HeapScratch() = default;
  HeapScratch(const HeapScratch &) = delete;
  HeapScratch &operator=(const HeapScratch &) = delete;
  ~HeapScratch() {
    if (ptr_) dFree(ptr_, static_cast<uint32_t>(bytes_));
  }
  void *get(size_t bytes) {
    if (bytes > UINT32_MAX) return nullptr;
    ptr_ = dAlloc(static_cast<uint32_t>(bytes));
    bytes_ = bytes;
    return ptr_;
  }

 private:
  void *ptr_ = nullptr;
  size_t bytes_ = 0;
};

// The caller's buffer, else stack, else heap. A macro because alloca must run
// in the frame that uses the memory.
#define ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap)                                    \
  ((tmpbuf) != nullptr ? (tmpbuf)                                                  \
                       : ((bytes) <= kStackScratchLimit ? alloca((bytes) ? (bytes) : 1) \
                                                        : (heap).get(bytes)))

inline dScalar dotAny(const dScalar *x, const dScalar *y, int len) {
  dScalar s;
  zel::kern::rowsDotVec<1>(&x, y, len, &s);
  return s;
}

//---------------------------------- Products -----------------------------------------------------

// A[i][j] = sum over k of B(i,k) * C(k,j), one running sum per element from
// k = 0 upward. B(i,k) = B[i*bi + k*bk] covers B and B^T. C(k,j) is
// C[k*cs + j], or C[j*cs + k] when CT (C^T). Vectorising across result
// columns keeps every element's sequence of roundings that of the plain loop.
struct ProductShape {
  dScalar *A;
  const dScalar *B;
  const dScalar *C;
  int q, as, bi, bk, cs;
};

template <bool CT>
inline V loadC(const ProductShape &s, int k, int j) {
  if (CT) {
    const dScalar *c = s.C + (size_t)j * s.cs + k;
    return set(c[0], c[s.cs], c[2 * (size_t)s.cs], c[3 * (size_t)s.cs]);
  }
  return load(s.C + (size_t)k * s.cs + j);
}

// R result rows by 4*NV result columns starting at (i, j).
template <int R, int NV, bool CT>
inline void productBlock(const ProductShape &s, int i, int j) {
  V acc[R][NV];
  for (int t = 0; t < R; ++t)
    for (int v = 0; v < NV; ++v) acc[t][v] = zero();
  const dScalar *b = s.B + (size_t)i * s.bi;
  for (int k = 0; k < s.q; ++k, b += s.bk) {
    V c[NV];
    for (int v = 0; v < NV; ++v) c[v] = loadC<CT>(s, k, j + 4 * v);
    for (int t = 0; t < R; ++t) {
      const V bb = splat(b[(size_t)t * s.bi]);
      for (int v = 0; v < NV; ++v) acc[t][v] = add(acc[t][v], mul(bb, c[v]));
    }
  }
  for (int t = 0; t < R; ++t)
    for (int v = 0; v < NV; ++v) store(s.A + (size_t)(i + t) * s.as + j + 4 * v, acc[t][v]);
}

template <bool CT>
void product(const ProductShape &s, int p, int r) {
  // Column panels outermost: a panel of C stays in cache while the rows of
  // B stream past it.
  int j = 0;
  for (; j + 8 <= r; j += 8) {
    int i = 0;
    for (; i + 4 <= p; i += 4) productBlock<4, 2, CT>(s, i, j);
    for (; i < p; ++i) productBlock<1, 2, CT>(s, i, j);
  }
  for (; j + 4 <= r; j += 4) {
    int i = 0;
    for (; i + 4 <= p; i += 4) productBlock<4, 1, CT>(s, i, j);
    for (; i < p; ++i) productBlock<1, 1, CT>(s, i, j);
  }
  // Fewer than four columns left: plain sums, so padding is never written.
  for (; j < r; ++j) {
    for (int i = 0; i < p; ++i) {
      const dScalar *b = s.B + (size_t)i * s.bi;
      dScalar sum = 0;
      for (int k = 0; k < s.q; ++k)
        sum += b[(size_t)k * s.bk] * (CT ? s.C[(size_t)j * s.cs + k] : s.C[(size_t)k * s.cs + j]);
      s.A[(size_t)i * s.as + j] = sum;
    }
  }
}

//---------------------------------- Cholesky -----------------------------------------------------

// Row by row: L[i][j] = (A[i][j] - L[i][0..j-1].L[j][0..j-1]) / L[j][j], then
// L[i][i] = sqrt(A[i][i] - |L[i][0..i-1]|^2). recip keeps 1/L[j][j].
int choleskyFactor(dScalar *A, int n, dScalar *recip) {
  const int rs = dPadLength(n);
  for (int i = 0; i < n; ++i) {
    dScalar *row = A + (size_t)i * rs;
    for (int j = 0; j < i; ++j) {
      const dScalar *lj = A + (size_t)j * rs;
      row[j] = (row[j] - dotAny(row, lj, j)) * recip[j];
    }
    const dScalar s = row[i] - dotAny(row, row, i);
    // A NaN pivot fails too: such a matrix is no more positive definite.
    if (!(s > 0)) return 0;
    const dScalar l = std::sqrt(s);
    row[i] = l;
    recip[i] = 1 / l;
  }
  return 1;
}

// L * y = b into y, then L^T * x = y into b.
void choleskySolve(const dScalar *L, dScalar *b, int n, dScalar *y) {
  const int rs = dPadLength(n);
  for (int i = 0; i < n; ++i) {
    const dScalar *row = L + (size_t)i * rs;
    y[i] = (b[i] - dotAny(row, y, i)) / row[i];
  }
  for (int i = n - 1; i >= 0; --i) {
    // Column i below the diagonal, four rows per step.
    const dScalar *col = L + i;
    dScalar s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int k = i + 1;
    for (; k + 4 <= n; k += 4) {
      s0 += col[(size_t)k * rs] * b[k];
      s1 += col[(size_t)(k + 1) * rs] * b[k + 1];
      s2 += col[(size_t)(k + 2) * rs] * b[k + 2];
      s3 += col[(size_t)(k + 3) * rs] * b[k + 3];
    }
    for (; k < n; ++k) s0 += col[(size_t)k * rs] * b[k];
    b[i] = (y[i] - ((s0 + s1) + (s2 + s3))) / L[(size_t)i * rs + i];
  }
}

//---------------------------------- Row and column removal ---------------------------------------

void removeRowCol(dScalar *A, int n, int rs, int r) {
  if (r >= n - 1) return;
  const size_t right = (size_t)(n - r - 1);
  if (r > 0) {
    for (int i = 0; i < r; ++i) {
      dScalar *row = A + (size_t)i * rs;
      std::memmove(row + r, row + r + 1, right * sizeof(dScalar));
    }
    for (int i = r; i < n - 1; ++i)
      std::memcpy(A + (size_t)i * rs, A + (size_t)(i + 1) * rs, (size_t)r * sizeof(dScalar));
  }
  for (int i = r; i < n - 1; ++i)
    std::memcpy(A + (size_t)i * rs + r, A + (size_t)(i + 1) * rs + r + 1, right * sizeof(dScalar));
}

//---------------------------------- LDL^T update -------------------------------------------------

// The symmetric change a*e0^T + e0*a^T - a0*e0*e0^T equals w1*w1^T - w2*w2^T
// with w1 = (a0/2 + 1, a1, ..., a_{n-1})/sqrt(2) and w2 = (a0/2 - 1, a1, ...)/
// sqrt(2). Both rank-one terms are applied in one sweep over the columns
// (the classic one-pass rank-one update, once with + and once with -):
// alpha1/alpha2 carry each update's running scale, W1/W2 the transformed
// update vectors below the current column.
void addTL(dScalar *L, dScalar *d, const dScalar *a, int n, int rs, dScalar *W1, dScalar *W2) {
  const dScalar kRsqrt2 = (dScalar)0.7071067811865476;
  W1[0] = W2[0] = 0;
  for (int j = 1; j < n; ++j) W1[j] = W2[j] = a[j] * kRsqrt2;
  dScalar alpha1 = 1, alpha2 = 1;
  for (int j = 0; j < n; ++j) {
    // Column 0 takes the update vectors' first components; the others the
    // values the earlier columns left in W1/W2.
    const dScalar k1 = j ? W1[j] : (a[0] * (dScalar)0.5 + 1) * kRsqrt2;
    const dScalar k2 = j ? W2[j] : (a[0] * (dScalar)0.5 - 1) * kRsqrt2;
    dScalar delta = d[j];
    const dScalar alpha1n = alpha1 + k1 * k1 * delta;
    delta /= alpha1n;
    const dScalar gamma1 = k1 * delta;
    delta *= alpha1;
    const dScalar alpha2n = alpha2 - k2 * k2 * delta;
    delta /= alpha2n;
    const dScalar gamma2 = k2 * delta;
    d[j] = delta * alpha2;
    alpha1 = alpha1n;
    alpha2 = alpha2n;
    dScalar *lp = L + (size_t)(j + 1) * rs + j;
#pragma GCC unroll 4
    for (int p = j + 1; p < n; ++p, lp += rs) {
      dScalar ell = *lp;
      const dScalar w1 = W1[p] - k1 * ell;
      W1[p] = w1;
      ell += gamma1 * w1;
      const dScalar w2 = W2[p] - k2 * ell;
      W2[p] = w2;
      ell -= gamma2 * w2;
      *lp = ell;
    }
  }
}

}  // namespace

//---------------------------------- Internal forms -----------------------------------------------

int dxFactorCholesky(dScalar *A, int n, void *tmpbuf) {
  if (n <= 0) return 1;
  const size_t bytes = dxFactorCholeskyScratchBytes(n);
  HeapScratch heap;
  dScalar *recip = static_cast<dScalar *>(ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap));
  if (!recip) return 0;
  return choleskyFactor(A, n, recip);
}

void dxSolveCholesky(const dScalar *L, dScalar *b, int n, void *tmpbuf) {
  if (n <= 0) return;
  const size_t bytes = dxSolveCholeskyScratchBytes(n);
  HeapScratch heap;
  dScalar *y = static_cast<dScalar *>(ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap));
  if (!y) return;
  choleskySolve(L, b, n, y);
}

int dxIsPositiveDefinite(const dScalar *A, int n, void *tmpbuf) {
  if (n <= 0) return 1;
  const size_t bytes = dxIsPositiveDefiniteScratchBytes(n);
  HeapScratch heap;
  dScalar *copy = static_cast<dScalar *>(ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap));
  if (!copy) return 0;
  const size_t elems = (size_t)n * dPadLength(n);
  std::memcpy(copy, A, elems * sizeof(dScalar));
  return choleskyFactor(copy, n, copy + elems);
}

int dxInvertPDMatrix(const dScalar *A, dScalar *Ainv, int n, void *tmpbuf) {
  if (n <= 0) return 1;
  const int rs = dPadLength(n);
  const size_t bytes = dxInvertPDMatrixScratchBytes(n);
  HeapScratch heap;
  dScalar *L = static_cast<dScalar *>(ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap));
  if (!L) return 0;
  const size_t elems = (size_t)n * rs;
  dScalar *work = L + elems;  // reciprocals while factoring, then the forward solution
  dScalar *x = work + n;
  std::memcpy(L, A, elems * sizeof(dScalar));
  if (!choleskyFactor(L, n, work)) return 0;
  dSetZero(Ainv, (int)elems);
  for (int i = 0; i < n; ++i) {
    dSetZero(x, n);
    x[i] = 1;
    choleskySolve(L, x, n, work);
    for (int k = 0; k < n; ++k) Ainv[(size_t)k * rs + i] = x[k];
  }
  return 1;
}

void dxLDLTAddTL(dScalar *L, dScalar *d, const dScalar *a, int n, int row_stride, void *tmpbuf) {
  if (n < 2) return;
  const size_t bytes = dxLDLTAddTLScratchBytes(row_stride);
  HeapScratch heap;
  dScalar *W = static_cast<dScalar *>(ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap));
  if (!W) return;
  addTL(L, d, a, n, row_stride, W, W + row_stride);
}

// Removing row and column r of M is done by first turning them into those of
// the identity (M[r][r] = 1, the rest 0), whose factor has e_r as column r and
// D_r = 1, and then deleting that row and column from the factor. Only the
// trailing factor from r on changes: its first row and column carry the
// Schur complement S of M's leading r x r block, and
//   S[i][0] = M[r+i][r] - L[r+i][0..r-1] * D * L[r][0..r-1]^T,
// so the change to apply is a = e0 - S[.][0], with t = D * L[r][0..r-1]^T.
void dxLDLTRemove(dScalar *const *A, const int *p, dScalar *L, dScalar *d, int nfull, int nfact,
                  int r, int row_stride, void *tmpbuf) {
  dZEL_UNUSED(nfull);
  if (r >= nfact - 1) return;
  const size_t bytes = dxLDLTRemoveScratchBytes(nfact, row_stride);
  HeapScratch heap;
  dScalar *buf = static_cast<dScalar *>(ZEL_MATRIX_SCRATCH(tmpbuf, bytes, heap));
  if (!buf) return;
  dScalar *t = buf;       // r scalars
  dScalar *a = buf + r;   // nfact - r scalars
  dScalar *W = buf + nfact;
  const size_t rs = (size_t)row_stride;
  auto permuted = [A, p](int i, int j) {
    const int pi = p[i], pj = p[j];
    return pi > pj ? A[pi][pj] : A[pj][pi];
  };
  if (r == 0) {
    for (int i = 0; i < nfact; ++i) a[i] = -permuted(i, 0);
    a[0] += 1;
    addTL(L, d, a, nfact, row_stride, W, W + row_stride);
  } else {
    const dScalar *lr = L + r * rs;
    for (int i = 0; i < r; ++i) t[i] = lr[i] / d[i];
    for (int i = 0; i < nfact - r; ++i) a[i] = dxDot(L + (r + i) * rs, t, r) - permuted(r + i, r);
    a[0] += 1;
    addTL(L + r * rs + r, d + r, a, nfact - r, row_stride, W, W + row_stride);
  }
  removeRowCol(L, nfact, row_stride, r);
  std::memmove(d + r, d + r + 1, (size_t)(nfact - r - 1) * sizeof(dScalar));
}

//---------------------------------- Exported routines --------------------------------------------

extern "C" ZEL_API void dSetZero(dScalar *a, int n) {
  for (int i = 0; i < n; ++i) a[i] = 0;
}

extern "C" ZEL_API void dSetValue(dScalar *a, int n, dScalar value) {
  for (int i = 0; i < n; ++i) a[i] = value;
}

extern "C" ZEL_API dScalar dDot(const dScalar *a, const dScalar *b, int n) {
  return dxDot(a, b, n);
}

extern "C" ZEL_API void dVectorScale(dScalar *a, const dScalar *d, int n) { dxVectorScale(a, d, n); }

extern "C" ZEL_API void dMultiply0(dScalar *A, const dScalar *B, const dScalar *C, int p, int q,
                                   int r) {
  const ProductShape s{A, B, C, q, dPadLength(r), dPadLength(q), 1, dPadLength(r)};
  product<false>(s, p, r);
}

extern "C" ZEL_API void dMultiply1(dScalar *A, const dScalar *B, const dScalar *C, int p, int q,
                                   int r) {
  const ProductShape s{A, B, C, q, dPadLength(r), 1, dPadLength(p), dPadLength(r)};
  product<false>(s, p, r);
}

extern "C" ZEL_API void dMultiply2(dScalar *A, const dScalar *B, const dScalar *C, int p, int q,
                                   int r) {
  const ProductShape s{A, B, C, q, dPadLength(r), dPadLength(q), 1, dPadLength(q)};
  product<true>(s, p, r);
}

extern "C" ZEL_API int dFactorCholesky(dScalar *A, int n) { return dxFactorCholesky(A, n, nullptr); }

extern "C" ZEL_API void dSolveCholesky(const dScalar *L, dScalar *b, int n) {
  dxSolveCholesky(L, b, n, nullptr);
}

extern "C" ZEL_API int dInvertPDMatrix(const dScalar *A, dScalar *Ainv, int n) {
  return dxInvertPDMatrix(A, Ainv, n, nullptr);
}

extern "C" ZEL_API int dIsPositiveDefinite(const dScalar *A, int n) {
  return dxIsPositiveDefinite(A, n, nullptr);
}

extern "C" ZEL_API void dFactorLDLT(dScalar *A, dScalar *d, int n, int row_stride) {
  dxFactorLDLT(A, d, n, row_stride);
}

extern "C" ZEL_API void dSolveL1(const dScalar *L, dScalar *b, int n, int row_stride) {
  dxSolveL1(L, b, n, row_stride);
}

extern "C" ZEL_API void dSolveL1T(const dScalar *L, dScalar *b, int n, int row_stride) {
  dxSolveL1T(L, b, n, row_stride);
}

extern "C" ZEL_API void dSolveLDLT(const dScalar *L, const dScalar *d, dScalar *b, int n,
                                   int row_stride) {
  dxSolveLDLT(L, d, b, n, row_stride);
}

extern "C" ZEL_API void dLDLTAddTL(dScalar *L, dScalar *d, const dScalar *a, int n,
                                   int row_stride) {
  dxLDLTAddTL(L, d, a, n, row_stride, nullptr);
}

extern "C" ZEL_API void dLDLTRemove(dScalar *const *A, const int *p, dScalar *L, dScalar *d,
                                    int nfull, int nfact, int r, int row_stride) {
  dxLDLTRemove(A, p, L, d, nfull, nfact, r, row_stride, nullptr);
}

extern "C" ZEL_API void dRemoveRowCol(dScalar *A, int n, int row_stride, int r) {
  removeRowCol(A, n, row_stride, r);
}
