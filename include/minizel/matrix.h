/* miniZEL: dense linear algebra on dScalar arrays.
 *
 * Matrices are stored row by row. Routines without a row_stride argument use
 * dPadLength(columns) as the distance between consecutive rows; routines with
 * one use it for every matrix they touch. Elements past the used columns of a
 * row are padding: never read as matrix data. Vectors are plain arrays.
 *
 * An LDL^T factor keeps the unit lower-triangular L in the strict lower
 * triangle (the unit diagonal is implied) and the reciprocals 1/D_i of the
 * diagonal in a separate vector d. A Cholesky factor keeps L (diagonal
 * included) in the lower triangle. No routine allocates from the heap for
 * ordinary sizes and none validates its arguments. */
#ifndef MINIZEL_MATRIX_H
#define MINIZEL_MATRIX_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Layout -----------------------------------------------------*/

/* Row stride of a dense matrix with n columns: n for n < 2, else n rounded up
 * to a multiple of 4 (the same rule as dPAD). */
static inline int dPadLength(int n) { return (n > 1) ? (((n - 1) | 3) + 1) : n; }

/*---------------------------------- Vectors ----------------------------------------------------*/

/* a[0..n-1] = 0. */
ZEL_API void dSetZero(dScalar *a, int n);
/* a[0..n-1] = value. */
ZEL_API void dSetValue(dScalar *a, int n, dScalar value);
/* Sum of a[i]*b[i] over i < n; 0 for n = 0. Products are summed in groups of
 * four (second, first, third, fourth) whose sums enter the running total in
 * order; the last n mod 4 products are added one at a time. */
ZEL_API dScalar dDot(const dScalar *a, const dScalar *b, int n);
/* a[i] *= d[i] for i < n. */
ZEL_API void dVectorScale(dScalar *a, const dScalar *d, int n);

/*---------------------------------- Products ---------------------------------------------------*/

/* A (p x r) = B (p x q) * C (q x r). A must not overlap B or C. Each element is
 * one running sum over k = 0 .. q-1; padding of A is not written. */
ZEL_API void dMultiply0(dScalar *A, const dScalar *B, const dScalar *C, int p, int q, int r);
/* A (p x r) = B^T * C with B stored q x p and C q x r. A must not overlap B or C. */
ZEL_API void dMultiply1(dScalar *A, const dScalar *B, const dScalar *C, int p, int q, int r);
/* A (p x r) = B * C^T with B stored p x q and C r x q. A must not overlap B or C. */
ZEL_API void dMultiply2(dScalar *A, const dScalar *B, const dScalar *C, int p, int q, int r);

/*---------------------------------- Cholesky ---------------------------------------------------*/

/* Factor the symmetric n x n matrix A (lower triangle read) in place as
 * L * L^T, L in the lower triangle; the strict upper triangle is kept.
 * Returns 1, or 0 when A is not positive definite (A is then partly
 * overwritten). */
ZEL_API int dFactorCholesky(dScalar *A, int n);
/* Solve L * L^T * x = b with the Cholesky factor L of dFactorCholesky; x
 * overwrites b (n scalars). */
ZEL_API void dSolveCholesky(const dScalar *L, dScalar *b, int n);
/* Ainv (n x n, caller storage) = A^-1 for a positive-definite A; A is not
 * changed. Returns 1, or 0 when A is not positive definite (Ainv undefined). */
ZEL_API int dInvertPDMatrix(const dScalar *A, dScalar *Ainv, int n);
/* 1 when a Cholesky factorisation of a copy of the symmetric n x n matrix A
 * succeeds, else 0. A is not changed. */
ZEL_API int dIsPositiveDefinite(const dScalar *A, int n);

/*---------------------------------- LDL^T ------------------------------------------------------*/

/* Factor the symmetric n x n matrix A (lower triangle read) in place as
 * L * D * L^T: L goes to the strict lower triangle, d (n scalars) receives
 * 1/D_i. No pivoting: a zero pivot yields infinities. */
ZEL_API void dFactorLDLT(dScalar *A, dScalar *d, int n, int row_stride);
/* Solve L * x = b for the unit lower-triangular L (strict lower triangle
 * read); x overwrites b. n = 0 does nothing. */
ZEL_API void dSolveL1(const dScalar *L, dScalar *b, int n, int row_stride);
/* Solve L^T * x = b for the unit lower-triangular L; x overwrites b. */
ZEL_API void dSolveL1T(const dScalar *L, dScalar *b, int n, int row_stride);
/* Solve L * D * L^T * x = b with the factor of dFactorLDLT (d holds 1/D_i);
 * x overwrites b. */
ZEL_API void dSolveLDLT(const dScalar *L, const dScalar *d, dScalar *b, int n, int row_stride);
/* Update the factor (L, d) of an n x n matrix M to the factor of M with a
 * (n scalars) added to row 0 and to column 0, M[0][0] receiving a[0] once.
 * The updated matrix must stay positive definite. n < 2 does nothing. */
ZEL_API void dLDLTAddTL(dScalar *L, dScalar *d, const dScalar *a, int n, int row_stride);
/* Remove row and column r from the factor (L, d) of the leading nfact x nfact
 * block of a permuted symmetric matrix: element (i, j) is
 * A[max(p[i], p[j])][min(p[i], p[j])], A given by its row pointers (lower
 * triangle read) and p by nfact indices. nfull is the size of the unfactored
 * matrix (not used). Afterwards the leading (nfact-1) x (nfact-1) part of L and
 * d is the factor of the matrix without row and column r. r = nfact - 1 does
 * nothing. */
ZEL_API void dLDLTRemove(dScalar *const *A, const int *p, dScalar *L, dScalar *d, int nfull,
                         int nfact, int r, int row_stride);
/* Delete row r and column r of the n x n matrix A in place: the leading
 * (n-1) x (n-1) block becomes the reduced matrix; the last row and column are
 * left as they were. r >= n - 1 moves nothing. */
ZEL_API void dRemoveRowCol(dScalar *A, int n, int row_stride, int r);

ZEL_EXTERN_C_END

#endif /* MINIZEL_MATRIX_H */
