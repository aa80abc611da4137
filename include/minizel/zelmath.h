/* miniZEL: vector normalisation, orthonormal bases and matrix orthogonalisation. */
#ifndef MINIZEL_ZELMATH_H
#define MINIZEL_ZELMATH_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Normalisation ----------------------------------------------*/

/* Scale the 3-vector a (first three scalars; the fourth is neither read nor
 * written) to unit length. The computation divides by the largest component
 * first, so vectors as small as 1e-30 or as large as 1e30 normalise without
 * underflow or overflow. Returns 1 on success; 0 when a is zero or not a
 * finite direction (NaN), and then a is left unchanged. a must not be null. */
ZEL_API int dSafeNormalize3(dVec3 a);

/* Scale the 4-vector a to unit length. Returns 1 on success; 0 when a is zero
 * or contains NaN or an infinity, and then a is left unchanged. a must not be
 * null. */
ZEL_API int dSafeNormalize4(dVec4 a);

/* As dSafeNormalize3, but a vector that cannot be normalised becomes
 * (1, 0, 0); the fourth scalar is never touched. a must not be null. */
ZEL_API void dNormalize3(dVec3 a);

/* As dSafeNormalize4, but a vector that cannot be normalised becomes
 * (1, 0, 0, 0). a must not be null. */
ZEL_API void dNormalize4(dVec4 a);

/*---------------------------------- Bases ------------------------------------------------------*/

/* Complete the unit vector n to a right-handed orthonormal basis (p, q, n):
 * writes the first three scalars of p and q, unit vectors perpendicular to n
 * and to each other with p x q = n. n is expected to have unit length; a
 * degenerate n with no x or y part and |n.z| <= 1/sqrt(2), such as the zero
 * vector, gives p = (1, 0, 0), q = (0, 1, 0). No pointer may be null; p and q
 * must not share storage with n. */
ZEL_API void dPlaneSpace(const dVec3 n, dVec3 p, dVec3 q);

/* Turn the 3x3 matrix m (padded rows) into a right-handed orthonormal matrix
 * by Gram-Schmidt on its rows: row 0 keeps its direction, row 1 keeps the
 * plane of rows 0 and 1, row 2 becomes row0 x row1; the padding scalars
 * (indices 3, 7, 11) are set to 0. Returns 1 on success; 0 when row 0 is zero
 * or row 1 is parallel to it (then m is unchanged). m must not be null. */
ZEL_API int dOrthogonalizeR(dMat3 m);

ZEL_EXTERN_C_END

#endif /* MINIZEL_ZELMATH_H */
