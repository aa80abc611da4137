// miniZEL: vector normalisation, orthonormal bases and orthogonalisation.
//
// The library normalises directions every step (body quaternions, joint
// axes, contact normals), so these routines are written for inputs of any
// magnitude: a 3-vector is first divided by its largest component, which puts
// every component in [-1, 1] and keeps the sum of squares in [1, 3]. For
// a = (x, y, z) with |x| largest:
//
//   b = y / |x|,  c = z / |x|,  l = 1 / sqrt(1 + b^2 + c^2)
//   a / |a| = (sign(x) l, b l, c l)
//
// so neither 1e-30 (whose squares underflow) nor 1e30 (whose squares
// overflow) loses its direction.
#include <minizel/zelmath.h>

#include <cfloat>
#include <cmath>

#include "core/common.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

bool safeNormalize3(dScalar *a) {
  const dScalar a0 = std::fabs(a[0]);
  const dScalar a1 = std::fabs(a[1]);
  const dScalar a2 = std::fabs(a[2]);

  // Largest component; ties go to the earlier one.
  int k, i, j;
  if (a1 > a0) {
    if (a2 > a1) {
      k = 2, i = 0, j = 1;
    } else {
      k = 1, i = 0, j = 2;
    }
  } else if (a2 > a0) {
    k = 2, i = 0, j = 1;
  } else {
    k = 0, i = 1, j = 2;
  }

  const dScalar big = std::fabs(a[k]);
  if (!(big > 0)) return false;  // zero vector (or a NaN in the chosen slot)

  dScalar b, c;
  if (big >= FLT_MIN && big <= 1 / FLT_MIN) {
    const dScalar inv = 1 / big;
    b = a[i] * inv;
    c = a[j] * inv;
  } else {
    // The reciprocal of a subnormal overflows to infinity, that of a value
    // above 1/FLT_MIN is subnormal and short of bits: divide instead.
    b = a[i] / big;
    c = a[j] / big;
  }
  const dScalar s = 1 + b * b + c * c;
  // |b|, |c| <= 1 keeps s in [1, 3]; anything else is a NaN from the input
  // (or inf/inf), which has no direction.
  if (!(s <= 3)) return false;

  const dScalar l = 1 / std::sqrt(s);
  a[i] = b * l;
  a[j] = c * l;
  a[k] = std::copysign(l, a[k]);
  return true;
}

bool safeNormalize4(dScalar *a) {
  const dScalar s = a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
  if (s >= FLT_MIN && s <= FLT_MAX) {
    const dScalar l = 1 / std::sqrt(s);
    a[0] *= l;
    a[1] *= l;
    a[2] *= l;
    a[3] *= l;
    return true;
  }

  // The sum of squares underflowed, overflowed or is NaN: scale by the
  // largest magnitude first, as for 3-vectors.
  dScalar big = 0;
  for (int n = 0; n < 4; ++n) {
    const dScalar m = std::fabs(a[n]);
    if (!(m <= big)) big = m;  // NaN sticks
  }
  if (!(big > 0 && big <= FLT_MAX)) return false;  // zero, NaN or infinite
  // Divide rather than multiply by 1/big, which overflows for subnormal big.
  dScalar t[4];
  for (int n = 0; n < 4; ++n) t[n] = a[n] / big;
  const dScalar l = 1 / std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2] + t[3] * t[3]);
  for (int n = 0; n < 4; ++n) a[n] = t[n] * l;
  return true;
}

void normalize3(dScalar *a) {
  if (!safeNormalize3(a)) set3(a, 1, 0, 0);
}

void normalize4(dScalar *a) {
  if (!safeNormalize4(a)) {
    a[0] = 1;
    a[1] = a[2] = a[3] = 0;
  }
}

// Build p from the two components of n that carry at least half its length,
// so the division by sqrt(a) is always well conditioned for unit n:
//   |n.z| > 1/sqrt(2): p lies in the yz plane, p = (0, -n.z, n.y) / |(n.y, n.z)|
//   otherwise:         p lies in the xy plane, p = (-n.y, n.x, 0) / |(n.x, n.y)|
// and q = n x p, written out with the zero component of p dropped.
void planeSpace(const dScalar *n, dScalar *p, dScalar *q) {
  if (std::fabs(n[2]) > 0.7071067811865476) {
    const dScalar a = n[1] * n[1] + n[2] * n[2];
    const dScalar k = 1 / std::sqrt(a);
    p[0] = 0;
    p[1] = -n[2] * k;
    p[2] = n[1] * k;
    q[0] = a * k;
    q[1] = -n[0] * p[2];
    q[2] = n[0] * p[1];
  } else {
    const dScalar a = n[0] * n[0] + n[1] * n[1];
    if (!(a > 0)) {
      // No x or y part and a short z part: not a unit vector. Hand back the
      // world axes rather than the NaNs of 1/sqrt(0).
      set3(p, 1, 0, 0);
      set3(q, 0, 1, 0);
      return;
    }
    const dScalar k = 1 / std::sqrt(a);
    p[0] = -n[1] * k;
    p[1] = n[0] * k;
    p[2] = 0;
    q[0] = -n[2] * p[1];
    q[1] = n[2] * p[0];
    q[2] = a * k;
  }
}

// Gram-Schmidt on the rows r0, r1 of m, then r2 = r0 x r1. Everything is
// computed in locals and stored at the end, so a failure (or an internal
// error whose hook leaves by longjmp) leaves m as it was.
bool orthogonalizeR(dScalar *m) {
  const dScalar *r0 = m;
  const dScalar *r1 = m + 4;
  if (r0[0] == 0 && r0[1] == 0 && r0[2] == 0) return false;

  const dScalar L = dot3(r0, r0);
  const dScalar d = dot3(r0, r1);
  dScalar w1[3];
  copy3(w1, r1);
  if (L >= FLT_MIN && L <= FLT_MAX) {
    // r1' = r1 - (r0.r1 / r0.r0) r0
    if (d != 0) addScaled3(w1, r0, -(d / L));
  } else if (L == L) {
    // |r0|^2 underflowed or overflowed although r0 is not zero: project on
    // the unit direction of r0 instead, which the scaled normalisation can
    // always produce for finite rows.
    dScalar u[3];
    copy3(u, r0);
    if (!safeNormalize3(u)) return false;
    const dScalar du = dot3(u, r1);
    if (du != 0) addScaled3(w1, u, -du);
  } else {
    // NaN in row 0: the NaN reaches r1' and is reported below.
    addScaled3(w1, r0, -(d / L));
  }
  if (w1[0] == 0 && w1[1] == 0 && w1[2] == 0) return false;

  dScalar u0[3];
  copy3(u0, r0);
  if (L != 1) safeNormalize3(u0);

  if (dot3(w1, w1) != 1) {
    const bool row1_norm_fault = !safeNormalize3(w1);
    dIASSERT_AT(!row1_norm_fault, "src/zelmath", 296);
  }

  dScalar w2[3];
  cross3(w2, u0, w1);
  copy3(m, u0);
  copy3(m + 4, w1);
  copy3(m + 8, w2);
  m[3] = m[7] = m[11] = 0;
  return true;
}

}  // namespace zel

//---------------------------------- C interface -------------------------------------------------

extern "C" ZEL_API int dSafeNormalize3(dVec3 a) { return zel::safeNormalize3(a) ? 1 : 0; }

extern "C" ZEL_API int dSafeNormalize4(dVec4 a) { return zel::safeNormalize4(a) ? 1 : 0; }

extern "C" ZEL_API void dNormalize3(dVec3 a) { zel::normalize3(a); }

extern "C" ZEL_API void dNormalize4(dVec4 a) { zel::normalize4(a); }

extern "C" ZEL_API void dPlaneSpace(const dVec3 n, dVec3 p, dVec3 q) { zel::planeSpace(n, p, q); }

extern "C" ZEL_API int dOrthogonalizeR(dMat3 m) { return zel::orthogonalizeR(m) ? 1 : 0; }
