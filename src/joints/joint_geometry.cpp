// miniZEL: geometry shared by the joint kinds (see joint_geometry.h).
#include "joints/joint_geometry.h"

#include <cmath>

namespace zel {

// Outputs are left untouched without a body 1. Both outputs must have room for four values, as the
// last is set to 0, and neither may be null, unlike in setAxes.
void setAnchors(dxJoint *j, dScalar x, dScalar y, dScalar z, dScalar *anchor1, dScalar *anchor2) {
  const dxBody *b1 = j->body1();
  if (b1 == nullptr) return;
  const dScalar point[3] = {x, y, z};
  dScalar d[3];
  sub3(d, point, b1->pos);
  // mul1_331 multiplies by the transpose, taking a world offset into the body's frame. With the
  // body at (1, 0, 0) turned 90 degrees about z, the point (1, 2, 0) gives d = (0, 2, 0) and is
  // stored as (2, 0, 0).
  mul1_331(anchor1, b1->rotation, d);
  if (const dxBody *b2 = j->body2()) {
    sub3(d, point, b2->pos);
    mul1_331(anchor2, b2->rotation, d);
  } else {
    copy3(anchor2, point);
  }
  anchor1[3] = 0;
  anchor2[3] = 0;
}

void getAnchor1(const dxJoint *j, dScalar *out, const dScalar *anchor1) {
  const dxBody *b1 = j->body1();
  if (b1 == nullptr) return;
  mul0_331(out, b1->rotation, anchor1);
  addTo3(out, b1->pos);
}

void getAnchor2(const dxJoint *j, dScalar *out, const dScalar *anchor2) {
  if (const dxBody *b2 = j->body2()) {
    mul0_331(out, b2->rotation, anchor2);
    addTo3(out, b2->pos);
  } else {
    copy3(out, anchor2);
  }
}

void getCallerAnchor1(const dxJoint *j, dScalar *out, const dScalar *anchor1,
                      const dScalar *anchor2) {
  // A reversed joint keeps the caller's first side in slot 1, so the two anchors swap roles here
  // and in getCallerAnchor2.
  if (j->isReversed())
    getAnchor2(j, out, anchor2);
  else
    getAnchor1(j, out, anchor1);
}

void getCallerAnchor2(const dxJoint *j, dScalar *out, const dScalar *anchor1,
                      const dScalar *anchor2) {
  if (j->isReversed())
    getAnchor1(j, out, anchor1);
  else
    getAnchor2(j, out, anchor2);
}

void setAxes(dxJoint *j, dScalar x, dScalar y, dScalar z, dScalar *axis1, dScalar *axis2) {
  const dxBody *b1 = j->body1();
  if (b1 == nullptr) return;
  dScalar n[4] = {x, y, z, 0};
  // Normalising before the split makes both stored copies unit length, which angleFromRelative and
  // the Jacobian rows rely on.
  normalize3(n);
  if (axis1 != nullptr) {
    mul1_331(axis1, b1->rotation, n);
    axis1[3] = 0;
  }
  if (axis2 != nullptr) {
    if (const dxBody *b2 = j->body2()) {
      mul1_331(axis2, b2->rotation, n);
    } else {
      copy3(axis2, n);
    }
    axis2[3] = 0;
  }
}

void getAxis1(const dxJoint *j, dScalar *out, const dScalar *axis1) {
  if (const dxBody *b1 = j->body1()) mul0_331(out, b1->rotation, axis1);
}

void getAxis2(const dxJoint *j, dScalar *out, const dScalar *axis2) {
  if (const dxBody *b2 = j->body2())
    mul0_331(out, b2->rotation, axis2);
  else
    copy3(out, axis2);
}

void relativeRotation(const dxJoint *j, dScalar *qrel) {
  const dxBody *b1 = j->body1();
  if (b1 == nullptr) return;
  if (const dxBody *b2 = j->body2()) {
    qMul1(qrel, b1->q, b2->q);
  } else {
    // The world counts as a body 2 with identity orientation, which leaves just conj(q1).
    // hingeAngle and orientationRows drop q2 in the same way, so all three must agree.
    qrel[0] = b1->q[0];
    qrel[1] = -b1->q[1];
    qrel[2] = -b1->q[2];
    qrel[3] = -b1->q[3];
  }
}

dScalar angleFromRelative(const dScalar *q, const dScalar *axis) {
  // |q.xyz| = sin(t/2) for a rotation by t; the side of the axis that the
  // vector part lies on decides the sign, folded into w so that atan2 gives
  // the half angle in [0, pi].
  const dScalar s = length3(q + 1);
  // A turn of +90 degrees has w = s = 0.707, so theta is pi/2 and the result -pi/2. For -90
  // degrees the vector part opposes the axis, atan2(0.707, -0.707) doubles to 3pi/2, and the wrap
  // below brings it to -pi/2, giving +pi/2. Since q and -q take opposite branches, they yield the
  // same angle.
  dScalar theta = (dot3(q + 1, axis) >= 0) ? std::atan2(s, q[0]) : std::atan2(s, -q[0]);
  theta *= 2;
  if (theta > dScalar(M_PI)) theta -= dScalar(2 * M_PI);
  return -theta;
}

dScalar hingeAngle(const dxBody *b1, const dxBody *b2, const dScalar *axis1, const dScalar *qrel) {
  dScalar q[4];
  if (b2 != nullptr) {
    dScalar qq[4];
    qMul1(qq, b1->q, b2->q);
    qMul2(q, qq, qrel);
  } else {
    qMul3(q, b1->q, qrel);
  }
  return angleFromRelative(q, axis1);
}

void ballRows(const dxJoint *j, dScalar step_rate, dScalar erp, int j_skip, dScalar *j1,
              dScalar *j2, int pair_skip, dScalar *rhs_cfm, const dScalar *anchor1,
              const dScalar *anchor2) {
  const dxBody *b1 = j->body1();
  const dxBody *b2 = j->body2();
  dScalar *r0 = j1, *r1 = j1 + j_skip, *r2 = j1 + 2 * j_skip;

  // J1 = [ I  -[A1]x ]
  r0[0] = 1;
  r1[1] = 1;
  r2[2] = 1;
  dScalar a1[3];
  mul0_331(a1, b1->rotation, anchor1);
  // Row 0 is the x part of w1 x A1, which is wy * a1[2] - wz * a1[1]; the other rows follow
  // cyclically.
  r0[4] = a1[2];
  r0[5] = -a1[1];
  r1[3] = -a1[2];
  r1[5] = a1[0];
  r2[3] = a1[1];
  r2[4] = -a1[0];

  // Separation of the anchors, body 2's minus body 1's.
  dScalar e[3];
  if (b2 != nullptr) {
    // J2 = [ -I  [A2]x ]
    dScalar *s0 = j2, *s1 = j2 + j_skip, *s2 = j2 + 2 * j_skip;
    s0[0] = -1;
    s1[1] = -1;
    s2[2] = -1;
    dScalar a2[3];
    mul0_331(a2, b2->rotation, anchor2);
    s0[4] = -a2[2];
    s0[5] = a2[1];
    s1[3] = a2[2];
    s1[5] = -a2[0];
    s2[3] = -a2[1];
    s2[4] = a2[0];
    for (int i = 0; i < 3; ++i) e[i] = a2[i] + b2->pos[i] - a1[i] - b1->pos[i];
  } else {
    // Without a body 2 the stored anchor is already a world point and needs no transform.
    for (int i = 0; i < 3; ++i) e[i] = anchor2[i] - a1[i] - b1->pos[i];
  }

  const dScalar k = step_rate * erp;
  // With step_rate 60 and erp 0.2, k is 12, so a gap of 0.01 asks for a closing speed of 0.12. The
  // cfm beside each value keeps its preset.
  for (int i = 0; i < 3; ++i) rhs_cfm[i * pair_skip] = k * e[i];
}

void orientationRows(const dxJoint *j, dScalar step_rate, dScalar erp, int j_skip, dScalar *j1,
                     dScalar *j2, int pair_skip, dScalar *rhs_cfm, const dScalar *qrel) {
  const dxBody *b1 = j->body1();
  const dxBody *b2 = j->body2();
  for (int i = 0; i < 3; ++i) j1[i * j_skip + 3 + i] = 1;
  dScalar e[4];
  if (b2 != nullptr) {
    for (int i = 0; i < 3; ++i) j2[i * j_skip + 3 + i] = -1;
    dScalar qq[4];
    qMul1(qq, b1->q, b2->q);
    qMul2(e, qq, qrel);
  } else {
    qMul3(e, b1->q, qrel);
  }
  // e and -e are the same rotation; the one with w >= 0 is the short way.
  if (e[0] < 0) {
    // A 350 degree error has w = -0.996; flipping it corrects by 10 degrees the other way. w is
    // not read again, so it stays as it is.
    e[1] = -e[1];
    e[2] = -e[2];
    e[3] = -e[3];
  }
  dScalar v[3];
  mul0_331(v, b1->rotation, e + 1);
  const dScalar k = step_rate * erp;
  // The vector part has length sin(t/2), about t/2, hence the factor 2: an error of 0.1745 rad
  // gives 0.1743. Larger errors are increasingly understated, reaching 2 instead of pi at a half
  // turn.
  for (int i = 0; i < 3; ++i) rhs_cfm[i * pair_skip] = 2 * k * v[i];
}

}  // namespace zel
