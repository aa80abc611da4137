// miniZEL internal: geometry shared by the joint kinds.
//
// Joints remember anchors and axes in their bodies' frames, so that the
// constraint follows the bodies; with no body 2 the second copy is kept in the
// world frame instead. Writing R, p, q for a body's rotation, position and
// orientation, and slot 0 / slot 1 for body 1 / body 2:
//
//   store:  a1 = R1^T (x - p1)         a2 = R2^T (x - p2)   (or x itself)
//   read:   x1 = R1 a1 + p1            x2 = R2 a2 + p2      (or a2 itself)
//
// The reference rotation qrel = conj(q1) q2 is the relative rotation at which
// a hinge-like joint reads angle 0. The rotation left over from it,
// e = conj(q1) q2 conj(qrel), is expressed in body 1's frame; its angle about
// the joint axis is the joint angle, measured as the rotation of body 1
// relative to body 2 (so a body 2 turned by +t about the axis reads -t, and
// the angle's rate is a . (w1 - w2)).
//
// Row layout (see joint.h): a Jacobian row holds 3 linear then 3 angular
// values; rhs_cfm and lo_hi hold pairs.
#ifndef MINIZEL_SRC_JOINTS_JOINT_GEOMETRY_H
#define MINIZEL_SRC_JOINTS_JOINT_GEOMETRY_H

#include "core/common.h"
#include "dynamics/objects.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"
#include "joints/joint.h"

namespace zel {

// The joint as kind T (which names its code as T::kKind), or null for a null
// joint or one of another kind: the public functions of a kind ignore those.
template <class T>
inline T *jointAs(dxJoint *j) {
  return (j != nullptr && j->Kind() == T::kKind) ? static_cast<T *>(j) : nullptr;
}

//---------------------------------------------------------------- small math

// Quaternion products (w, x, y, z); the output must not alias an operand.
//   qMul0: qa = qb qc          qMul1: qa = conj(qb) qc
//   qMul2: qa = qb conj(qc)    qMul3: qa = conj(qb) conj(qc)
inline void qMul0(dScalar *qa, const dScalar *qb, const dScalar *qc) {
  qa[0] = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
  qa[1] = qb[0] * qc[1] + qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
  qa[2] = qb[0] * qc[2] + qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
  qa[3] = qb[0] * qc[3] + qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
}
inline void qMul1(dScalar *qa, const dScalar *qb, const dScalar *qc) {
  const dScalar b[4] = {qb[0], -qb[1], -qb[2], -qb[3]};
  qMul0(qa, b, qc);
}
inline void qMul2(dScalar *qa, const dScalar *qb, const dScalar *qc) {
  const dScalar c[4] = {qc[0], -qc[1], -qc[2], -qc[3]};
  qMul0(qa, qb, c);
}
inline void qMul3(dScalar *qa, const dScalar *qb, const dScalar *qc) {
  const dScalar b[4] = {qb[0], -qb[1], -qb[2], -qb[3]};
  const dScalar c[4] = {qc[0], -qc[1], -qc[2], -qc[3]};
  qMul0(qa, b, c);
}
// normalize3 and planeSpace come from zelmath_internal.h; rotations from
// an axis and angle from dQFromAxisAndAngle.

//---------------------------------------------------------------- anchors and axes

// Store the world point (x, y, z) in both bodies' frames. Nothing without a
// body 1.
void setAnchors(dxJoint *j, dScalar x, dScalar y, dScalar z, dScalar *anchor1, dScalar *anchor2);
// World position of anchor1 (output unchanged without a body 1) / anchor2.
void getAnchor1(const dxJoint *j, dScalar *out, const dScalar *anchor1);
void getAnchor2(const dxJoint *j, dScalar *out, const dScalar *anchor2);
// The anchor getters every ball-like joint shares: the caller's first / second
// anchor, following reversal.
void getCallerAnchor1(const dxJoint *j, dScalar *out, const dScalar *anchor1,
                      const dScalar *anchor2);
void getCallerAnchor2(const dxJoint *j, dScalar *out, const dScalar *anchor1,
                      const dScalar *anchor2);

// Store the world direction (x, y, z), normalised, in body 1's frame and in
// body 2's frame; without a body 2, axis2 keeps the direction as given. Either
// output may be null. Nothing without a body 1.
void setAxes(dxJoint *j, dScalar x, dScalar y, dScalar z, dScalar *axis1, dScalar *axis2);
// World direction of axis1 (output unchanged without a body 1) / axis2.
void getAxis1(const dxJoint *j, dScalar *out, const dScalar *axis1);
void getAxis2(const dxJoint *j, dScalar *out, const dScalar *axis2);

//---------------------------------------------------------------- rotations

// qrel = conj(q1) q2, or conj(q1) without a body 2. Nothing without a body 1.
void relativeRotation(const dxJoint *j, dScalar *qrel);

// Angle in (-pi, pi] of the rotation q about `axis`, as the joint angle: the
// negated rotation angle, taking the half-turn sign from the side of the axis
// the vector part lies on.
dScalar angleFromRelative(const dScalar *q, const dScalar *axis);
// Joint angle of body 1 relative to body 2 (null: the world) about axis1 (in
// body 1's frame), zero at qrel.
dScalar hingeAngle(const dxBody *b1, const dxBody *b2, const dScalar *axis1, const dScalar *qrel);

//---------------------------------------------------------------- shared rows

// Rows 0 to 2: the two anchor points coincide.
//   C = (p1 + R1 a1) - (p2 + R2 a2)
//   Cdot = v1 + w1 x A1 - v2 - w2 x A2,   A = R a
//   J1 = [ I  -[A1]x ]    J2 = [ -I  [A2]x ]
//   rhs = -k C   with k = step_rate * erp
// Writes Jacobians and right-hand sides only.
void ballRows(const dxJoint *j, dScalar step_rate, dScalar erp, int j_skip, dScalar *j1,
              dScalar *j2, int pair_skip, dScalar *rhs_cfm, const dScalar *anchor1,
              const dScalar *anchor2);

// Three rows holding the relative rotation at qrel:
//   Cdot = w1 - w2       J1 = [ 0  I ]    J2 = [ 0  -I ]
// The error rotation e = conj(q1) q2 conj(qrel) (shortest way: w >= 0) is a
// body-1 frame rotation by about 2 |e.xyz|; taken to the world frame it gives
//   rhs = 2 k R1 e.xyz.
void orientationRows(const dxJoint *j, dScalar step_rate, dScalar erp, int j_skip, dScalar *j1,
                     dScalar *j2, int pair_skip, dScalar *rhs_cfm, const dScalar *qrel);

}  // namespace zel

#endif  // MINIZEL_SRC_JOINTS_JOINT_GEOMETRY_H
