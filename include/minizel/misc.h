/* miniZEL: the library's pseudo-random generator and small matrix test helpers.
 *
 * Matrices here are n-by-m arrays of dScalar stored row by row with the padded
 * row length dPAD(m): element (i, j) is at index i * dPAD(m) + j. Padding
 * scalars are never read or written. */
#ifndef MINIZEL_MISC_H
#define MINIZEL_MISC_H

#include <stdio.h>
#include <stdint.h>
#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Random numbers ---------------------------------------------*/

/* Advance the library-wide seed by one linear congruential step (seed =
 * seed * 1664525 + 1013904223 mod 2^32) and return the new seed. Safe to call
 * from several threads at once: each caller gets a distinct successor. */
ZEL_API uint32_t dRand(void);

/* Current seed (0 when the library is loaded). */
ZEL_API uint32_t dRandGetSeed(void);

/* Replace the seed. Not synchronised with concurrent draws. */
ZEL_API void dRandSetSeed(uint32_t s);

/* Draw one value and fold its bits to an integer in [0, n). n <= 1 gives 0
 * (the draw still advances the seed). */
ZEL_API int dRandInt(int n);

/* Draw one value and scale it to a dScalar in [0, 1]; both ends can occur. */
ZEL_API dScalar dRandReal(void);

/* Check the generator against its known sequence from seed 0. The seed is
 * restored afterwards. Returns 1 when the sequence matches, else 0. Not
 * synchronised with concurrent draws. */
ZEL_API int dTestRand(void);

/*---------------------------------- Test helpers -----------------------------------------------*/

/* Fill A[0..n-1] with values uniform in [-range, range]. A must hold n
 * scalars (it may be null when n <= 0). */
ZEL_API void dMakeRandomVector(dScalar *A, int n, dScalar range);

/* Fill the n-by-m matrix A (padded rows) with values uniform in
 * [-range, range]. A must hold n * dPAD(m) scalars. */
ZEL_API void dMakeRandomMatrix(dScalar *A, int n, int m, dScalar range);

/* Zero every element above the diagonal of the n-by-n matrix A (padded rows). */
ZEL_API void dClearUpperTriangle(dScalar *A, int n);

/* Largest absolute element difference of the n-by-m matrices A and B (padded
 * rows); 0 for an empty matrix. A NaN difference counts as infinity, so that
 * a threshold check on the result cannot miss it. */
ZEL_API dScalar dMaxDifference(const dScalar *A, const dScalar *B, int n, int m);

/* As dMaxDifference over the lower triangle, diagonal included, of the n-by-n
 * matrices A and B. */
ZEL_API dScalar dMaxDifferenceLowerTriangle(const dScalar *A, const dScalar *B, int n);

/* Write the n-by-m matrix A (padded rows) to the stream f: each row as m
 * values printed through the printf format fmt (one conversion taking a
 * double), then "\n". Nothing is written when fmt or f is null. */
ZEL_API void dPrintMatrix(const dScalar *A, int n, int m, const char *fmt, FILE *f);

ZEL_EXTERN_C_END

#endif /* MINIZEL_MISC_H */
