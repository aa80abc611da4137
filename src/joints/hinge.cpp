// miniZEL: the hinge joint (see hinge.h).
#include "joints/hinge.h"

#include "joints/joint_geometry.h"

using namespace zel;

// Lets two bodies, or a body and the world, turn about one shared axis only, with an optional
// motor and stops on the angle. The setters take world values and store them in the bodies'
// frames, and they also take the present pose as angle 0 in qrel. Each step CountRows measures the
// angle and leaves the limit state in limot, which FillRows then uses for the sixth row, so the
// two must run in that order. Attaching bodies runs RecomputeRelative, which sets the angle to 0
// again.
dxJointHinge::dxJointHinge(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) {
    anchor1[i] = anchor2[i] = 0;
    axis1[i] = axis2[i] = 0;
    qrel[i] = 0;
  }
  axis1[0] = 1;
  axis2[0] = 1;
  limot.Init(w);
}

void dxJointHinge::CountRows(dJointRowCount &info) {
  info.unbounded_count = 5;
  // A motor needs the sixth row at any angle; a stop needs it only while TestLimit reports that
  // the angle has reached it.
  info.row_count = limot.fmax > 0 ? 6 : 5;
  // Cleared first because TestLimit is skipped when the stops are out of range, and an old limit
  // state would otherwise stay in limot.
  limot.limit = 0;
  if (rotationalStopsInRange(limot)) {
    // The joint's own angle: for a reversed joint, the negative of what the
    // getter reports, matching the row's axis a1.
    const dScalar angle = hingeAngle(body1(), body2(), axis1, qrel);
    if (limot.TestLimit(angle)) info.row_count = 6;
  }
}

void dxJointHinge::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                            dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                            int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  ballRows(this, step_rate, world_erp, j_skip, j1, j2, pair_skip, rhs_cfm, anchor1, anchor2);

  dScalar a1[4], u[4], w[4];
  mul0_331(a1, b1->rotation, axis1);
  planeSpace(a1, u, w);
  dScalar *r3 = j1 + 3 * j_skip, *r4 = j1 + 4 * j_skip;
  copy3(r3 + 3, u);
  copy3(r4 + 3, w);
  dScalar a2[3];
  if (b2 != nullptr) {
    dScalar *s3 = j2 + 3 * j_skip, *s4 = j2 + 4 * j_skip;
    for (int i = 0; i < 3; ++i) {
      s3[3 + i] = -u[i];
      s4[3 + i] = -w[i];
    }
    mul0_331(a2, b2->rotation, axis2);
  } else {
    copy3(a2, axis2);
  }
  dScalar b[3];
  // With a1 = (0, 0, 1) and a2 = (0.1, 0, 1), b is (0, 0.1, 0): the target turns body 1 about +y
  // relative to body 2, which carries a1 towards a2.
  cross3(b, a1, a2);
  const dScalar k = step_rate * world_erp;
  rhs_cfm[3 * pair_skip] = k * dot3(b, u);
  rhs_cfm[4 * pair_skip] = k * dot3(b, w);

  // The result can be ignored because no row follows this one. It is written about a1, the same
  // axis the angle in CountRows is measured about.
  limot.AddRow(this, step_rate, j1 + 5 * j_skip, j2 + 5 * j_skip, rhs_cfm + 5 * pair_skip,
               lo_hi + 5 * pair_skip, a1, true);
}

// Reads anchor and axis as world values through the bodies now attached and sets them again, so
// that both sides' copies describe the same point and line for the new pair. The relative rotation
// comes last and makes the present pose angle 0.
void dxJointHinge::RecomputeRelative() {
  dVec3 a = {0, 0, 0, 0};
  getCallerAnchor1(this, a, anchor1, anchor2);
  setAnchors(this, a[0], a[1], a[2], anchor1, anchor2);
  dVec3 ax = {0, 0, 0, 0};
  getAxis1(this, ax, axis1);
  setAxes(this, ax[0], ax[1], ax[2], axis1, axis2);
  relativeRotation(this, qrel);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateHinge(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointHinge>(w, g);
}

extern "C" ZEL_API void dJointSetHingeAnchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr) return;
  setAnchors(h, x, y, z, h->anchor1, h->anchor2);
  relativeRotation(h, h->qrel);
}

// Sets the anchor with a deliberate gap on the world's side. The delta counts only without body 2;
// with two bodies both anchors come from the same point. For point (1, 0, 0) and delta (0, 0,
// 0.5), anchor2 is (1, 0, 0.5), half a unit from body 1's anchor.
extern "C" ZEL_API void dJointSetHingeAnchorDelta(dJointID j, dScalar x, dScalar y, dScalar z,
                                                  dScalar dx, dScalar dy, dScalar dz) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr) return;
  if (const dxBody *b1 = h->body1()) {
    const dScalar point[3] = {x, y, z};
    dScalar d[3];
    sub3(d, point, b1->pos);
    mul1_331(h->anchor1, b1->rotation, d);
    if (const dxBody *b2 = h->body2()) {
      sub3(d, point, b2->pos);
      mul1_331(h->anchor2, b2->rotation, d);
    } else {
      set3(h->anchor2, x + dx, y + dy, z + dz);
    }
    h->anchor1[3] = 0;
    h->anchor2[3] = 0;
  }
  relativeRotation(h, h->qrel);
}

extern "C" ZEL_API void dJointSetHingeAxis(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr) return;
  setAxes(h, x, y, z, h->axis1, h->axis2);
  relativeRotation(h, h->qrel);
}

// Sets the axis but lets the present pose read as -angle instead of 0. The plain reference has to
// be taken first, since the offset is then multiplied into it.
extern "C" ZEL_API void dJointSetHingeAxisOffset(dJointID j, dScalar x, dScalar y, dScalar z,
                                                 dScalar angle) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr) return;
  setAxes(h, x, y, z, h->axis1, h->axis2);
  relativeRotation(h, h->qrel);
  if (h->body1() == nullptr) return;
  // Negated here and again in the getter, so the reading does not depend on reversal: for 0.5 a
  // reversed joint measures +0.5 itself and dJointGetHingeAngle returns -0.5, as for a joint that
  // is not reversed.
  if (h->isReversed()) angle = -angle;
  // The leftover rotation conj(q1) q2 conj(qrel) is in body 1's frame, so the
  // offset is a rotation about axis1. With qrel' = conj(qa) qrel the leftover
  // is qa now, which reads as -angle whatever the bodies' poses.
  dScalar qa[4], q[4];
  dQFromAxisAndAngle(qa, h->axis1[0], h->axis1[1], h->axis1[2], angle);
  qMul1(q, qa, h->qrel);
  copy4(h->qrel, q);
}

extern "C" ZEL_API void dJointGetHingeAnchor(dJointID j, dVec3 out) {
  if (dxJointHinge *h = jointAs<dxJointHinge>(j)) getCallerAnchor1(h, out, h->anchor1, h->anchor2);
}

extern "C" ZEL_API void dJointGetHingeAnchor2(dJointID j, dVec3 out) {
  if (dxJointHinge *h = jointAs<dxJointHinge>(j)) getCallerAnchor2(h, out, h->anchor1, h->anchor2);
}

extern "C" ZEL_API void dJointGetHingeAxis(dJointID j, dVec3 out) {
  if (dxJointHinge *h = jointAs<dxJointHinge>(j)) getAxis1(h, out, h->axis1);
}

extern "C" ZEL_API void dJointSetHingeParam(dJointID j, int parameter, dScalar value) {
  if (dxJointHinge *h = jointAs<dxJointHinge>(j)) h->limot.Set(parameter, value);
}

extern "C" ZEL_API dScalar dJointGetHingeParam(dJointID j, int parameter) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  return h != nullptr ? h->limot.Get(parameter) : 0;
}

extern "C" ZEL_API dScalar dJointGetHingeAngle(dJointID j) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr || h->body1() == nullptr) return 0;
  const dScalar a = hingeAngle(h->body1(), h->body2(), h->axis1, h->qrel);
  // The stored angle follows slot 0's body; for a reversed joint that is the caller's second body,
  // hence the change of sign.
  return h->isReversed() ? -a : a;
}

extern "C" ZEL_API dScalar dJointGetHingeAngleRate(dJointID j) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr || h->body1() == nullptr) return 0;
  dScalar a[3];
  mul0_331(a, h->body1()->rotation, h->axis1);
  dScalar rate = dot3(a, h->body1()->avel);
  // Without body 2 the world counts as still. Spins of 2 and 0.5 along the axis give a rate of
  // 1.5.
  if (const dxBody *b2 = h->body2()) rate -= dot3(a, b2->avel);
  return h->isReversed() ? -rate : rate;
}

extern "C" ZEL_API void dJointAddHingeTorque(dJointID j, dScalar torque) {
  dxJointHinge *h = jointAs<dxJointHinge>(j);
  if (h == nullptr || h->body1() == nullptr) return;
  if (h->isReversed()) torque = -torque;
  dScalar v[3];
  mul0_331(v, h->body1()->rotation, h->axis1);
  scaleInPlace3(v, torque);
  addTo3(h->body1()->tacc, v);
  // The opposite torque on body 2 keeps the pair's total unchanged; without body 2 the world takes
  // it. Both are added to tacc, so repeated calls sum up.
  if (dxBody *b2 = h->body2()) subFrom3(b2->tacc, v);
}
