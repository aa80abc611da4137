// miniZEL: the double-ball and double-hinge joints (see dball.h).
#include "joints/dball.h"

#include "joints/joint_geometry.h"

using namespace zel;

namespace {

// A body point in the world, or the stored point itself without the body.
void worldPoint(const dxBody *b, const dScalar *local, dScalar *out) {
  if (b != nullptr) {
    mul0_331(out, b->rotation, local);
    addTo3(out, b->pos);
  } else {
    copy3(out, local);
  }
}

// A world point in the body's frame, or as given without the body.
void localPoint(const dxBody *b, dScalar x, dScalar y, dScalar z, dScalar *out) {
  const dScalar p[3] = {x, y, z};
  if (b != nullptr) {
    dScalar d[3];
    // The position comes off before the inverse rotation, undoing worldPoint's steps in reverse
    // order.
    sub3(d, p, b->pos);
    mul1_331(out, b->rotation, d);
  } else {
    copy3(out, p);
  }
  out[3] = 0;
}

// Velocity of the world point p moving with body b (zero without it).
void pointVel(const dxBody *b, const dScalar *p, dScalar *out) {
  if (b == nullptr) {
    zero3(out);
    return;
  }
  dScalar r[3];
  sub3(r, p, b->pos);
  cross3(out, b->avel, r);
  addTo3(out, b->lvel);
}

template <class T>
T *dballAs(dxJoint *j) {
  if (j == nullptr) return nullptr;
  const dJointKind k = j->Kind();
  // dxJointDHinge derives from dxJointDBall, so the shared helpers can treat either kind through
  // the base type. The cast is not checked at run time, so T must fit both kinds.
  return (k == dJointKindDBall || k == dJointKindDHinge) ? static_cast<T *>(j) : nullptr;
}

}  // namespace

// Starts with both anchors at the origin of their frames and takes the world's present ERP and CFM
// as its own, to be changed later only through the joint.
dxJointDBall::dxJointDBall(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) anchor1[i] = anchor2[i] = 0;
  erp = w->ERP;
  cfm = w->CFM;
}

void dxJointDBall::worldAnchors(dScalar *A1, dScalar *A2) const {
  worldPoint(body1(), anchor1, A1);
  worldPoint(body2(), anchor2, A2);
}

// Makes the present gap between the anchors the length to hold, so the joint starts without error
// in this pose.
void dxJointDBall::updateTargetDistance() {
  dScalar A1[3], A2[3], d[3];
  worldAnchors(A1, A2);
  sub3(d, A1, A2);
  target_distance = length3(d);
}

// Builds the row both joints share, which keeps the anchors target_distance apart like a rigid
// rod. Body 1 must be attached; without body 2 the second anchor is a fixed world point and j2 is
// left alone.
void dxJointDBall::distanceRow(dScalar step_rate, dScalar *j1, dScalar *j2,
                               dScalar *rhs_cfm) const {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  dScalar A1[3], A2[3], n[4];
  worldAnchors(A1, A2);
  // n points from anchor 2 to anchor 1, so a positive row velocity means the anchors are
  // separating.
  sub3(n, A1, A2);
  const dScalar dist = length3(n);
  // Normalizing a near-zero vector would give a meaningless direction.
  if (dist < dScalar(1e-7)) {
    // No direction between coincident anchors: take the way they are moving
    // apart, or else x.
    dScalar u1[3], u2[3];
    pointVel(b1, A1, u1);
    pointVel(b2, A2, u2);
    sub3(n, u1, u2);
    if (length3(n) < dScalar(1e-7)) set3(n, 1, 0, 0);
  }
  n[3] = 0;
  normalize3(n);
  dScalar a1[3];
  // The lever arm runs from the body's centre to the anchor, so only the rotation is applied, not
  // the position.
  mul0_331(a1, b1->rotation, anchor1);
  copy3(j1, n);
  cross3(j1 + 3, a1, n);
  if (b2 != nullptr) {
    dScalar a2[3];
    mul0_331(a2, b2->rotation, anchor2);
    for (int i = 0; i < 3; ++i) j2[i] = -n[i];
    cross3(j2 + 3, n, a2);
  }
  // With target 2, gap 2.5, step rate 100 and ERP 0.2 the row asks for 20 * -0.5 = -10, a closing
  // speed. A gap that is too short gives a positive one.
  rhs_cfm[0] = step_rate * erp * (target_distance - dist);
  rhs_cfm[1] = cfm;
}

void dxJointDBall::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                            dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                            int *friction_index) {
  // One two-sided row: lo_hi and friction_index keep what the caller put in them.
  distanceRow(step_rate, j1, j2, rhs_cfm);
}

dxJointDHinge::dxJointDHinge(dxWorld *w) : dxJointDBall(w) {
  for (int i = 0; i < 4; ++i) axis1[i] = axis2[i] = 0;
}

// Four rows: the shared distance row, two that keep the hinge axes parallel, and one that stops
// the bodies sliding along the axis. Turning about the axis stays free.
void dxJointDHinge::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                             dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                             int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  distanceRow(step_rate, j1, j2, rhs_cfm);

  dScalar h[4], t[2][4], g[3], k[3];
  mul0_331(h, b1->rotation, axis1);
  // t[0] and t[1] span the plane across the axis. Blocking relative rotation about both leaves
  // only rotation about h.
  planeSpace(h, t[0], t[1]);
  getAxis2(this, g, axis2);
  // k is the turn that would bring h onto g; its length is the sine of the angle between them,
  // about 0.0998 for 0.1 radian. It is zero when the axes agree, so the two rows then ask for no
  // correction.
  cross3(k, h, g);
  const dScalar L = step_rate * erp;
  for (int i = 0; i < 2; ++i) {
    copy3(j1 + (1 + i) * j_skip + 3, t[i]);
    if (b2 != nullptr)
      for (int c = 0; c < 3; ++c) j2[(1 + i) * j_skip + 3 + c] = -t[i][c];
    rhs_cfm[(1 + i) * pair_skip] = L * dot3(k, t[i]);
  }

  dScalar *r3 = j1 + 3 * j_skip;
  copy3(r3, h);
  if (b2 != nullptr) {
    dScalar m[3], mh[3];
    // The sliding speed is compared at the midpoint between the body centres, so the equal and
    // opposite forces act on one line and add no net spin to the pair.
    for (int i = 0; i < 3; ++i) m[i] = dScalar(0.5) * (b2->pos[i] - b1->pos[i]);
    cross3(mh, m, h);
    copy3(r3 + 3, mh);
    dScalar *s3 = j2 + 3 * j_skip;
    for (int i = 0; i < 3; ++i) s3[i] = -h[i];
    // Both bodies get the same angular term: the arm is m for body 1 and -m for body 2, and that
    // sign cancels the one from subtracting body 2's velocity.
    copy3(s3 + 3, mh);
  }
  dScalar A1[3], A2[3], d[3];
  worldAnchors(A1, A2);
  sub3(d, A1, A2);
  // Any offset of the anchors along the axis is driven to zero, which leaves the held distance
  // lying across it. An offset of 0.01 with L = 20 asks for -0.2.
  rhs_cfm[3 * pair_skip] = -L * dot3(h, d);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateDBall(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointDBall>(w, g);
}

extern "C" ZEL_API dJointID dJointCreateDHinge(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointDHinge>(w, g);
}

// Anchor setters and getters in the caller's order of bodies.
static void setDBallAnchor(dJointID j, int which, dScalar x, dScalar y, dScalar z) {
  dxJointDBall *d = dballAs<dxJointDBall>(j);
  if (d == nullptr) return;
  // A reversed joint stores the caller's first body as body 2, so 1 becomes 2 and 2 becomes 1.
  if (d->isReversed()) which = 3 - which;
  if (which == 1)
    localPoint(d->body1(), x, y, z, d->anchor1);
  else
    localPoint(d->body2(), x, y, z, d->anchor2);
  // Moving either anchor measures the distance again. A length chosen with dJointSetDBallDistance
  // must therefore be set after both anchors.
  d->updateTargetDistance();
}

static void getDBallAnchor(dJointID j, int which, dScalar *out) {
  dxJointDBall *d = dballAs<dxJointDBall>(j);
  if (d == nullptr) return;
  if (d->isReversed()) which = 3 - which;
  if (which == 1)
    worldPoint(d->body1(), d->anchor1, out);
  else
    worldPoint(d->body2(), d->anchor2, out);
}

static void setDBallParam(dJointID j, int parameter, dScalar value) {
  dxJointDBall *d = dballAs<dxJointDBall>(j);
  if (d == nullptr) return;
  // Codes other than these two change nothing, and getDBallParam answers 0 for them.
  if (parameter == dJointParamCFM) d->cfm = value;
  else if (parameter == dJointParamERP) d->erp = value;
}

static dScalar getDBallParam(dJointID j, int parameter) {
  dxJointDBall *d = dballAs<dxJointDBall>(j);
  if (d == nullptr) return 0;
  if (parameter == dJointParamCFM) return d->cfm;
  if (parameter == dJointParamERP) return d->erp;
  return 0;
}

extern "C" ZEL_API void dJointSetDBallAnchor1(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (jointAs<dxJointDBall>(j)) setDBallAnchor(j, 1, x, y, z);
}
extern "C" ZEL_API void dJointSetDBallAnchor2(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (jointAs<dxJointDBall>(j)) setDBallAnchor(j, 2, x, y, z);
}
extern "C" ZEL_API void dJointGetDBallAnchor1(dJointID j, dVec3 out) {
  if (jointAs<dxJointDBall>(j)) getDBallAnchor(j, 1, out);
}
extern "C" ZEL_API void dJointGetDBallAnchor2(dJointID j, dVec3 out) {
  if (jointAs<dxJointDBall>(j)) getDBallAnchor(j, 2, out);
}
extern "C" ZEL_API dScalar dJointGetDBallDistance(dJointID j) {
  dxJointDBall *d = jointAs<dxJointDBall>(j);
  return d != nullptr ? d->target_distance : 0;
}
extern "C" ZEL_API void dJointSetDBallDistance(dJointID j, dScalar dist) {
  // Replaces the measured length without moving the anchors; the distance row then works the
  // bodies towards it.
  if (dxJointDBall *d = jointAs<dxJointDBall>(j)) d->target_distance = dist;
}
extern "C" ZEL_API void dJointSetDBallParam(dJointID j, int parameter, dScalar value) {
  if (jointAs<dxJointDBall>(j)) setDBallParam(j, parameter, value);
}
extern "C" ZEL_API dScalar dJointGetDBallParam(dJointID j, int parameter) {
  return jointAs<dxJointDBall>(j) ? getDBallParam(j, parameter) : 0;
}

extern "C" ZEL_API void dJointSetDHingeAnchor1(dJointID j, dScalar x, dScalar y, dScalar z) {
  // The shared helper accepts either kind, so the kind has to be tested here.
  if (jointAs<dxJointDHinge>(j)) setDBallAnchor(j, 1, x, y, z);
}
extern "C" ZEL_API void dJointSetDHingeAnchor2(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (jointAs<dxJointDHinge>(j)) setDBallAnchor(j, 2, x, y, z);
}
extern "C" ZEL_API void dJointGetDHingeAnchor1(dJointID j, dVec3 out) {
  if (jointAs<dxJointDHinge>(j)) getDBallAnchor(j, 1, out);
}
extern "C" ZEL_API void dJointGetDHingeAnchor2(dJointID j, dVec3 out) {
  if (jointAs<dxJointDHinge>(j)) getDBallAnchor(j, 2, out);
}
extern "C" ZEL_API dScalar dJointGetDHingeDistance(dJointID j) {
  dxJointDHinge *d = jointAs<dxJointDHinge>(j);
  return d != nullptr ? d->target_distance : 0;
}
extern "C" ZEL_API void dJointSetDHingeParam(dJointID j, int parameter, dScalar value) {
  if (jointAs<dxJointDHinge>(j)) setDBallParam(j, parameter, value);
}
extern "C" ZEL_API dScalar dJointGetDHingeParam(dJointID j, int parameter) {
  return jointAs<dxJointDHinge>(j) ? getDBallParam(j, parameter) : 0;
}

extern "C" ZEL_API void dJointSetDHingeAxis(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointDHinge *d = jointAs<dxJointDHinge>(j);
  // The axis is kept in body 1's frame, so without body 1 the call does nothing.
  if (d == nullptr || d->body1() == nullptr) return;
  const dScalar v[3] = {x, y, z};
  // The same world direction goes into both frames, which makes the present relative pose count as
  // aligned. The world position of the hinge plays no part.
  mul1_331(d->axis1, d->body1()->rotation, v);
  if (const dxBody *b2 = d->body2())
    mul1_331(d->axis2, b2->rotation, v);
  else
    copy3(d->axis2, v);
  d->axis1[3] = d->axis2[3] = 0;
  normalize3(d->axis1);
  normalize3(d->axis2);
}

extern "C" ZEL_API void dJointGetDHingeAxis(dJointID j, dVec3 out) {
  dxJointDHinge *d = jointAs<dxJointDHinge>(j);
  // Read through body 1 alone, so it does not show how far body 2's axis has drifted. Without body
  // 1 `out` is left as it was.
  if (d != nullptr && d->body1() != nullptr) mul0_331(out, d->body1()->rotation, d->axis1);
}
