// miniZEL: rotation matrices and quaternions.
//
// Conventions: R maps body to world coordinates, its columns are the body
// axes; q = (w, x, y, z) = (cos(t/2), sin(t/2) u) for the rotation by t about
// the unit axis u, and q rotates v as q (0, v) conj(q). With these, the
// product qb qc is the rotation qc followed by qb, exactly as the matrix
// product R(qb) R(qc).
#include <minizel/rotation.h>

#include <cfloat>
#include <cmath>

#include "core/common.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace {

inline void setColumns(dScalar *R, const dScalar *c0, const dScalar *c1, const dScalar *c2) {
  for (int i = 0; i < 3; ++i) {
    R[4 * i + 0] = c0[i];
    R[4 * i + 1] = c1[i];
    R[4 * i + 2] = c2[i];
    R[4 * i + 3] = 0;
  }
}

}  // namespace

//---------------------------------- Rotation matrices -------------------------------------------

extern "C" ZEL_API void dRSetIdentity(dMat3 R) {
  for (int i = 0; i < 12; ++i) R[i] = 0;
  R[0] = R[5] = R[10] = 1;
}

extern "C" ZEL_API void dRFromAxisAndAngle(dMat3 R, dScalar ax, dScalar ay, dScalar az,
                                          dScalar angle) {
  dQuat q;
  dQFromAxisAndAngle(q, ax, ay, az, angle);
  dRfromQ(R, q);
}

extern "C" ZEL_API void dRFromEulerAngles(dMat3 R, dScalar phi, dScalar theta, dScalar psi) {
  const dScalar sphi = std::sin(phi), cphi = std::cos(phi);
  const dScalar stheta = std::sin(theta), ctheta = std::cos(theta);
  const dScalar spsi = std::sin(psi), cpsi = std::cos(psi);

  R[0] = ctheta * cpsi;
  R[1] = ctheta * spsi;
  R[2] = -stheta;
  R[3] = 0;
  R[4] = sphi * stheta * cpsi - cphi * spsi;
  R[5] = sphi * stheta * spsi + cphi * cpsi;
  R[6] = sphi * ctheta;
  R[7] = 0;
  R[8] = cphi * stheta * cpsi + sphi * spsi;
  R[9] = cphi * stheta * spsi - sphi * cpsi;
  R[10] = cphi * ctheta;
  R[11] = 0;
}

extern "C" ZEL_API void dRFrom2Axes(dMat3 R, dScalar ax, dScalar ay, dScalar az, dScalar bx,
                                   dScalar by, dScalar bz) {
  using namespace zel;
  // Both axes are made unit first, so that neither huge nor tiny input
  // overflows or underflows on the way.
  dScalar a[3] = {ax, ay, az};
  if (!safeNormalize3(a)) return;
  dScalar b[3] = {bx, by, bz};
  if (!safeNormalize3(b)) return;

  // b'' = unit part of b perpendicular to a. For b along a, what survives
  // the subtraction is rounding noise of a few ulps pointing anywhere, also
  // along a; it defines no plane and would give a matrix that is not a
  // rotation.
  addScaled3(b, a, -dot3(a, b));
  const dScalar l2 = length3(b);
  if (!(l2 > 8 * FLT_EPSILON)) return;
  scaleInPlace3(b, 1 / l2);

  dScalar c[3];
  cross3(c, a, b);
  setColumns(R, a, b, c);
}

extern "C" ZEL_API void dRFromZAxis(dMat3 R, dScalar ax, dScalar ay, dScalar az) {
  dScalar n[3] = {ax, ay, az};
  if (!zel::safeNormalize3(n)) zel::set3(n, 1, 0, 0);
  dScalar p[3], q[3];
  zel::planeSpace(n, p, q);
  setColumns(R, p, q, n);
}

//---------------------------------- Quaternions -------------------------------------------------

extern "C" ZEL_API void dQSetIdentity(dQuat q) {
  q[0] = 1;
  q[1] = q[2] = q[3] = 0;
}

extern "C" ZEL_API void dQFromAxisAndAngle(dQuat q, dScalar ax, dScalar ay, dScalar az,
                                          dScalar angle) {
  dScalar l = ax * ax + ay * ay + az * az;
  if (!(l >= FLT_MIN && l <= FLT_MAX)) {
    // The squared length underflowed or overflowed: rescale the axis by its
    // largest component so that a tiny or huge but valid axis keeps its
    // rotation. Zero, NaN and infinite axes give the identity below.
    const dScalar big = std::fmax(std::fabs(ax), std::fmax(std::fabs(ay), std::fabs(az)));
    if (big > 0 && big <= FLT_MAX) {
      // Division: 1/big overflows when big is subnormal.
      ax /= big;
      ay /= big;
      az /= big;
      l = ax * ax + ay * ay + az * az;
    } else {
      l = 0;
    }
  }
  if (!(l > 0)) {
    dQSetIdentity(q);
    return;
  }
  const dScalar h = angle * dScalar(0.5);
  const dScalar s = std::sin(h) / std::sqrt(l);
  q[0] = std::cos(h);
  q[1] = ax * s;
  q[2] = ay * s;
  q[3] = az * s;
}

// The products read their operands while writing qa; the documented
// no-overlap contract is what makes that safe.
extern "C" ZEL_API void dQMultiply0(dQuat qa, const dQuat qb, const dQuat qc) {
  dIASSERT(qa != qb && qa != qc);
  qa[0] = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
  qa[1] = qb[0] * qc[1] + qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
  qa[2] = qb[0] * qc[2] + qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
  qa[3] = qb[0] * qc[3] + qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
}

// conj(qb) qc: the vector part of qb negated.
extern "C" ZEL_API void dQMultiply1(dQuat qa, const dQuat qb, const dQuat qc) {
  dIASSERT(qa != qb && qa != qc);
  qa[0] = qb[0] * qc[0] + qb[1] * qc[1] + qb[2] * qc[2] + qb[3] * qc[3];
  qa[1] = qb[0] * qc[1] - qb[1] * qc[0] - qb[2] * qc[3] + qb[3] * qc[2];
  qa[2] = qb[0] * qc[2] - qb[2] * qc[0] - qb[3] * qc[1] + qb[1] * qc[3];
  qa[3] = qb[0] * qc[3] - qb[3] * qc[0] - qb[1] * qc[2] + qb[2] * qc[1];
}

// qb conj(qc): the vector part of qc negated.
extern "C" ZEL_API void dQMultiply2(dQuat qa, const dQuat qb, const dQuat qc) {
  dIASSERT(qa != qb && qa != qc);
  qa[0] = qb[0] * qc[0] + qb[1] * qc[1] + qb[2] * qc[2] + qb[3] * qc[3];
  qa[1] = -qb[0] * qc[1] + qb[1] * qc[0] - qb[2] * qc[3] + qb[3] * qc[2];
  qa[2] = -qb[0] * qc[2] + qb[2] * qc[0] - qb[3] * qc[1] + qb[1] * qc[3];
  qa[3] = -qb[0] * qc[3] + qb[3] * qc[0] - qb[1] * qc[2] + qb[2] * qc[1];
}

// conj(qb) conj(qc): both vector parts negated.
extern "C" ZEL_API void dQMultiply3(dQuat qa, const dQuat qb, const dQuat qc) {
  dIASSERT(qa != qb && qa != qc);
  qa[0] = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
  qa[1] = -qb[0] * qc[1] - qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
  qa[2] = -qb[0] * qc[2] - qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
  qa[3] = -qb[0] * qc[3] - qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
}

// For unit q, R = (w^2 - |v|^2) E + 2 v v^T + 2 w X(v); the diagonal uses
// w^2 - |v|^2 + 2 v_i^2 = 1 - 2 (|v|^2 - v_i^2).
extern "C" ZEL_API void dRfromQ(dMat3 R, const dQuat q) {
  const dScalar qq1 = 2 * q[1] * q[1];
  const dScalar qq2 = 2 * q[2] * q[2];
  const dScalar qq3 = 2 * q[3] * q[3];
  R[0] = 1 - qq2 - qq3;
  R[1] = 2 * (q[1] * q[2] - q[0] * q[3]);
  R[2] = 2 * (q[1] * q[3] + q[0] * q[2]);
  R[3] = 0;
  R[4] = 2 * (q[1] * q[2] + q[0] * q[3]);
  R[5] = 1 - qq1 - qq3;
  R[6] = 2 * (q[2] * q[3] - q[0] * q[1]);
  R[7] = 0;
  R[8] = 2 * (q[1] * q[3] - q[0] * q[2]);
  R[9] = 2 * (q[2] * q[3] + q[0] * q[1]);
  R[10] = 1 - qq1 - qq2;
  R[11] = 0;
}

// Inverse of dRfromQ. The diagonal gives 4 w^2 = 1 + tr and 4 x^2 = 1 + R00
// - R11 - R22 (likewise y, z); the off-diagonal sums and differences give the
// products 4wx = R21 - R12, 4xy = R01 + R10 and so on. The square root is
// taken of the largest of the four, so the divisions that recover the others
// stay well conditioned: w when tr >= 0, else the axis of the largest
// diagonal element.
extern "C" ZEL_API void dQfromR(dQuat q, const dMat3 R) {
  const dScalar R00 = R[0], R01 = R[1], R02 = R[2];
  const dScalar R10 = R[4], R11 = R[5], R12 = R[6];
  const dScalar R20 = R[8], R21 = R[9], R22 = R[10];
  const dScalar tr = R00 + R11 + R22;
  if (tr >= 0) {
    dScalar s = std::sqrt(tr + 1);
    q[0] = dScalar(0.5) * s;
    s = dScalar(0.5) / s;
    q[1] = (R21 - R12) * s;
    q[2] = (R02 - R20) * s;
    q[3] = (R10 - R01) * s;
    return;
  }

  // Largest diagonal element, ties to the earlier; NaN compares fall to R00.
  int axis = 0;
  if (R11 > R00) axis = 1;
  if (R22 > (axis == 0 ? R00 : R11)) axis = 2;

  switch (axis) {
    case 0: {
      dScalar s = std::sqrt(R00 - (R11 + R22) + 1);
      q[1] = dScalar(0.5) * s;
      s = dScalar(0.5) / s;
      q[2] = (R01 + R10) * s;
      q[3] = (R20 + R02) * s;
      q[0] = (R21 - R12) * s;
      break;
    }
    case 1: {
      dScalar s = std::sqrt(R11 - (R22 + R00) + 1);
      q[2] = dScalar(0.5) * s;
      s = dScalar(0.5) / s;
      q[3] = (R12 + R21) * s;
      q[1] = (R01 + R10) * s;
      q[0] = (R02 - R20) * s;
      break;
    }
    default: {
      dScalar s = std::sqrt(R22 - (R00 + R11) + 1);
      q[3] = dScalar(0.5) * s;
      s = dScalar(0.5) / s;
      q[1] = (R20 + R02) * s;
      q[2] = (R12 + R21) * s;
      q[0] = (R10 - R01) * s;
      break;
    }
  }
}

// dq/dt = 0.5 (0, w) q for w in the world frame.
extern "C" ZEL_API void dDQfromW(dVec4 dq, const dVec3 w, const dQuat q) {
  dIASSERT(dq != q);
  dq[0] = dScalar(0.5) * (-w[0] * q[1] - w[1] * q[2] - w[2] * q[3]);
  dq[1] = dScalar(0.5) * (w[0] * q[0] + w[1] * q[3] - w[2] * q[2]);
  dq[2] = dScalar(0.5) * (-w[0] * q[3] + w[1] * q[0] + w[2] * q[1]);
  dq[3] = dScalar(0.5) * (w[0] * q[2] - w[1] * q[1] + w[2] * q[0]);
}
