// miniZEL internal: inline 3-vector and 3x3-matrix operations.
//
// Vectors are dScalar arrays read through their first three elements; 3x3
// matrices use the padded row layout (element (i, j) at 4*i + j). None of
// these touch padding unless stated, and none allow the output to alias an
// input unless stated.
#ifndef MINIZEL_SRC_VECOPS_H
#define MINIZEL_SRC_VECOPS_H

#include "core/common.h"

namespace zel {

inline dScalar dot3(const dScalar *a, const dScalar *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// Dot product of a with a vector read at stride 4 (a matrix column).
inline dScalar dot3_14(const dScalar *a, const dScalar *bcol) {
  return a[0] * bcol[0] + a[1] * bcol[4] + a[2] * bcol[8];
}
inline dScalar dot3_41(const dScalar *acol, const dScalar *b) {
  return acol[0] * b[0] + acol[4] * b[1] + acol[8] * b[2];
}
inline dScalar dot3_44(const dScalar *acol, const dScalar *bcol) {
  return acol[0] * bcol[0] + acol[4] * bcol[4] + acol[8] * bcol[8];
}
inline dScalar lengthSq3(const dScalar *a) { return dot3(a, a); }
inline dScalar length3(const dScalar *a) { return std::sqrt(dot3(a, a)); }

inline void set3(dScalar *r, dScalar x, dScalar y, dScalar z) {
  r[0] = x;
  r[1] = y;
  r[2] = z;
}
inline void copy3(dScalar *r, const dScalar *a) {
  r[0] = a[0];
  r[1] = a[1];
  r[2] = a[2];
}
inline void copy4(dScalar *r, const dScalar *a) {
  r[0] = a[0];
  r[1] = a[1];
  r[2] = a[2];
  r[3] = a[3];
}
inline void copyMat3(dScalar *r, const dScalar *a) {
  for (int i = 0; i < 12; ++i) r[i] = a[i];
}
inline void zero3(dScalar *r) { r[0] = r[1] = r[2] = 0; }
inline void add3(dScalar *r, const dScalar *a, const dScalar *b) {
  r[0] = a[0] + b[0];
  r[1] = a[1] + b[1];
  r[2] = a[2] + b[2];
}
inline void sub3(dScalar *r, const dScalar *a, const dScalar *b) {
  r[0] = a[0] - b[0];
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
}
inline void scale3(dScalar *r, const dScalar *a, dScalar s) {
  r[0] = a[0] * s;
  r[1] = a[1] * s;
  r[2] = a[2] * s;
}
inline void scaleInPlace3(dScalar *r, dScalar s) {
  r[0] *= s;
  r[1] *= s;
  r[2] *= s;
}
inline void addTo3(dScalar *r, const dScalar *a) {
  r[0] += a[0];
  r[1] += a[1];
  r[2] += a[2];
}
inline void subFrom3(dScalar *r, const dScalar *a) {
  r[0] -= a[0];
  r[1] -= a[1];
  r[2] -= a[2];
}
// r += a * s
inline void addScaled3(dScalar *r, const dScalar *a, dScalar s) {
  r[0] += a[0] * s;
  r[1] += a[1] * s;
  r[2] += a[2] * s;
}
// r = a x b (r must not alias a or b)
inline void cross3(dScalar *r, const dScalar *a, const dScalar *b) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}
// r += a x b
inline void addCross3(dScalar *r, const dScalar *a, const dScalar *b) {
  r[0] += a[1] * b[2] - a[2] * b[1];
  r[1] += a[2] * b[0] - a[0] * b[2];
  r[2] += a[0] * b[1] - a[1] * b[0];
}

// r = R * v   (body to world for a rotation R)
inline void mul0_331(dScalar *r, const dScalar *R, const dScalar *v) {
  r[0] = dot3(R, v);
  r[1] = dot3(R + 4, v);
  r[2] = dot3(R + 8, v);
}
// r = R^T * v (world to body for a rotation R)
inline void mul1_331(dScalar *r, const dScalar *R, const dScalar *v) {
  r[0] = dot3_41(R, v);
  r[1] = dot3_41(R + 1, v);
  r[2] = dot3_41(R + 2, v);
}
// A = B * C
inline void mul0_333(dScalar *A, const dScalar *B, const dScalar *C) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[4 * i + j] = dot3_14(B + 4 * i, C + j);
}
// A = B^T * C
inline void mul1_333(dScalar *A, const dScalar *B, const dScalar *C) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[4 * i + j] = dot3_44(B + i, C + j);
}
// A = B * C^T
inline void mul2_333(dScalar *A, const dScalar *B, const dScalar *C) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[4 * i + j] = dot3(B + 4 * i, C + 4 * j);
}
// Cross-product matrix: X(a) * u = a x u. Writes the nine elements and leaves
// padding alone.
inline void setCrossMatrix(dScalar *A, const dScalar *a) {
  A[0] = 0;
  A[1] = -a[2];
  A[2] = a[1];
  A[4] = a[2];
  A[5] = 0;
  A[6] = -a[0];
  A[8] = -a[1];
  A[9] = a[0];
  A[10] = 0;
}

}  // namespace zel

#endif  // MINIZEL_SRC_VECOPS_H
