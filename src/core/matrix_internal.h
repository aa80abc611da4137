// miniZEL internal: dense routines that take caller scratch space.
//
// Each routine takes `tmpbuf`: scratch of at least the size its helper below
// gives, in bytes (alignment of a dScalar suffices). A null tmpbuf makes the
// routine take the scratch from the stack; requests above a few tens of
// kilobytes go to the memory hooks instead, so that a large matrix cannot
// overflow a thread's stack. The exported routines of include/minizel/matrix.h
// are these with a null buffer. The inline kernels (dxDot, dxFactorLDLT,
// dxSolveL1, dxSolveL1T, dxSolveLDLT, dxVectorScale) come with this header.
#ifndef MINIZEL_SRC_MATRIX_INTERNAL_H
#define MINIZEL_SRC_MATRIX_INTERNAL_H

#include <cstddef>

#include <minizel/matrix.h>

#include "core/matrix_kernels.h"

//---------------------------------- Scratch sizes, in bytes --------------------------------------

// n reciprocal diagonal elements.
inline size_t dxFactorCholeskyScratchBytes(int n) { return sizeof(dScalar) * (size_t)n; }
// The intermediate forward solution.
inline size_t dxSolveCholeskyScratchBytes(int n) { return sizeof(dScalar) * (size_t)n; }
// A copy of the matrix (n padded rows) and the factorisation's n scalars.
inline size_t dxIsPositiveDefiniteScratchBytes(int n) {
  return sizeof(dScalar) * ((size_t)n * dPadLength(n) + n);
}
// The same plus one padded row for the column being solved.
inline size_t dxInvertPDMatrixScratchBytes(int n) {
  return sizeof(dScalar) * ((size_t)n * dPadLength(n) + n + dPadLength(n));
}
// Two work vectors of one row each.
inline size_t dxLDLTAddTLScratchBytes(int row_stride) {
  return sizeof(dScalar) * 2 * (size_t)row_stride;
}
// The update vector (nfact) and the scratch of dxLDLTAddTL.
inline size_t dxLDLTRemoveScratchBytes(int nfact, int row_stride) {
  return sizeof(dScalar) * ((size_t)nfact + 2 * (size_t)row_stride);
}

//---------------------------------- Routines -----------------------------------------------------

// Forms of dFactorCholesky, dSolveCholesky, dIsPositiveDefinite,
// dInvertPDMatrix, dLDLTAddTL and dLDLTRemove; same arguments and results,
// plus the nullable scratch buffer. A failure to obtain heap scratch (only for
// very large n with a null buffer) is reported as 0 by the int routines and
// leaves the data unchanged in the others.
int dxFactorCholesky(dScalar *A, int n, void *tmpbuf);
void dxSolveCholesky(const dScalar *L, dScalar *b, int n, void *tmpbuf);
int dxIsPositiveDefinite(const dScalar *A, int n, void *tmpbuf);
int dxInvertPDMatrix(const dScalar *A, dScalar *Ainv, int n, void *tmpbuf);
void dxLDLTAddTL(dScalar *L, dScalar *d, const dScalar *a, int n, int row_stride, void *tmpbuf);
void dxLDLTRemove(dScalar *const *A, const int *p, dScalar *L, dScalar *d, int nfull, int nfact,
                  int r, int row_stride, void *tmpbuf);

#endif  // MINIZEL_SRC_MATRIX_INTERNAL_H
