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

//
// envelope (nullable) is for a caller that knows the structure of an
// all-unbounded problem (nub >= n): the first column of each row's nonzeros.
// The system is then factored within that envelope, and only the envelope
// of A's lower triangle is read.
//
// degenerate_steps: a step of length zero is taken as a degenerate pivot
// rather than reported as a breakdown (which leaves the rows not yet
// finished at zero); only a negative or NaN step, or a run of more zero
// steps than there are rows, is reported then. The steppers and the
// projection ask for it; off, any step that does not advance ends the solve.
void dxSolveBoxedLCP(dxWorldProcessMemArena *arena, unsigned n, dScalar *A, dScalar *bx,
                     dScalar *w, unsigned nub, dScalar *lohi, int32_t *findex,
                     const unsigned *envelope = nullptr, bool degenerate_steps = false);

// Bytes dxSolveBoxedLCP takes from its arena for a problem of size n.
size_t dxEstimateBoxedLCPMemory(unsigned n, bool w_supplied);

namespace zel {

// The envelope of the n x n lower triangle whose row k starts at rows[k]:
// first[k] <= k is the column of row k's first nonzero (k for an empty row).
// Returns whether factoring within the envelope is cheaper than the dense
// factorisation, whose cost grows with n^3 where the envelope's grows with
// the sum of the squared row widths.
bool lcpFindEnvelope(const dScalar *const *rows, unsigned n, unsigned *first);
// The same decision for a known envelope.
bool lcpEnvelopePays(const unsigned *first, unsigned n);

// L D L^T of such a lower triangle in place (row stride rs, row k at
// A + k rs), touching only the envelope: fill stays inside it, the zeros
// left of it stay zero, so the result is the dense factor's up to the order
// of its sums. d gets the reciprocal pivots.
void lcpFactorEnvelope(dScalar *A, dScalar *d, unsigned n, unsigned rs, const unsigned *first);

// Solve L D L^T x = b over b with a factor from lcpFactorEnvelope.
void lcpSolveEnvelope(const dScalar *L, const dScalar *d, dScalar *b, unsigned n, unsigned rs,
                      const unsigned *first);

// Both in one: the factor and x exactly as the two calls above give them
// (the same operations in the same order), with the forward substitution
// run row by row beside the factorisation.
void lcpFactorSolveEnvelope(dScalar *A, dScalar *d, dScalar *b, unsigned n, unsigned rs,
                            const unsigned *first);

// The same, a few rows at a time, for a caller that builds A row by row:
// rows [begin, end) of the factor (the rows before them done), their
// reciprocal pivots into d and their steps of the forward substitution on
// y (b on entry, y_i = (L^-1 b)_i after). lcpFinishEnvelopeSolve then
// solves on y and writes the pairs bx as (d, x) with L D L^T x = b: what
// the all-unbounded dxSolveBoxedLCP leaves in its (b, x) pairs, bit for bit.
void lcpFactorEnvelopeRows(dScalar *A, dScalar *d, dScalar *y, unsigned begin, unsigned end,
                           unsigned rs, const unsigned *first);
void lcpFinishEnvelopeSolve(const dScalar *L, const dScalar *d, dScalar *y, dScalar *bx,
                            unsigned n, unsigned rs, const unsigned *first);

}  // namespace zel

#endif  // MINIZEL_SRC_LCP_H
