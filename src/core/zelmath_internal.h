// miniZEL internal: the normalisation and basis routines in the form the
// library's own units call them (boolean results, plain pointers).
//
// Vectors are read and written through their first three (or four) scalars;
// a 3x3 matrix uses padded rows (element (i, j) at 4*i + j).
#ifndef MINIZEL_SRC_ZELMATH_INTERNAL_H
#define MINIZEL_SRC_ZELMATH_INTERNAL_H

#include "core/common.h"

namespace zel {

// Scale a[0..2] to unit length. False, with a unchanged, for the zero vector
// and for inputs that give no finite direction (NaN).
bool safeNormalize3(dScalar *a);
// Scale a[0..3] to unit length. False, with a unchanged, for the zero vector
// and for inputs containing NaN or an infinity.
bool safeNormalize4(dScalar *a);
// As above, falling back to (1, 0, 0) and (1, 0, 0, 0).
void normalize3(dScalar *a);
void normalize4(dScalar *a);

// Unit p and q with (p, q, n) a right-handed orthonormal basis, for unit n.
// p and q must not alias n.
void planeSpace(const dScalar *n, dScalar *p, dScalar *q);

// Gram-Schmidt on the rows of m; false, with m unchanged, when row 0 is zero
// or row 1 lies along it.
bool orthogonalizeR(dScalar *m);

}  // namespace zel

#endif  // MINIZEL_SRC_ZELMATH_INTERNAL_H
