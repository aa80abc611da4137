// miniZEL internal: the box-bounded LCP solver used by the exact stepper.
//
// The problem: for a symmetric n x n matrix A, right-hand side b and bounds
// lo <= 0 <= hi, find x and w with A x = b + w where every index i is
//   at its low bound:  x[i] = lo[i], w[i] >= 0, or
//   at its high bound: x[i] = hi[i], w[i] <= 0, or
//   free:              lo[i] <= x[i] <= hi[i], w[i] = 0.
// A row i with findex[i] >= 0 is a friction row: on entry hi[i] holds a
// coefficient mu, and its box becomes |mu * x[findex[i]]| on both sides.
//
// Argument layout:
//   A       n rows, row stride dPadLength(n); only the lower triangle
//           (diagonal included) is read. Used as working storage: destroyed.
//   bx      n pairs (b, x). b is read; x is written (its input is ignored).
//           On return the b halves are in the solver's internal order, or
//           hold the reciprocal LDL^T pivots when nub >= n.
//   w       n scalars written with the final w (caller order); nullable, the
//           solver then keeps w in its own memory. Untouched when nub >= n.
//   nub     the first nub rows are unbounded (lo = -inf, hi = +inf).
//   lohi    n pairs (lo, hi), lo first; friction rows get their coupled
//           bounds; on return in the internal order.
//   findex  n indices or -1, nullable; permuted internally.
//
// Memory: the solver takes its arrays from `arena` and leaves them taken; the
// caller restores the arena state afterwards. Starting on a 16-byte
// boundary, a solve with nub < n advances the arena by exactly
// dxEstimateBoxedLCPMemory(n, w != nullptr) bytes; nub >= n leaves the
// position where it was.
#ifndef MINIZEL_SRC_LCP_H
#define MINIZEL_SRC_LCP_H

#include "core/common.h"

struct dxWorldProcessMemArena;

void dxSolveBoxedLCP(dxWorldProcessMemArena *arena, unsigned n, dScalar *A, dScalar *bx,
                     dScalar *w, unsigned nub, dScalar *lohi, int32_t *findex);

// Bytes dxSolveBoxedLCP takes from its arena for a problem of size n.
size_t dxEstimateBoxedLCPMemory(unsigned n, bool w_supplied);

#endif  // MINIZEL_SRC_LCP_H
