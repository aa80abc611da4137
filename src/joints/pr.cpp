// miniZEL: the prismatic-rotoide joint (see pr.h).
#include "joints/pr.h"

#include "joints/joint_geometry.h"

using namespace zel;

namespace zel {

// Also used by the piston. With p1 at the origin, p2 = (3, 0, 0) and o2 = (-1, 0, 0), dist is (2,
// 0, 0). Without body 2, anchor2 is already a world point, so no rotation is applied to it.
void anchorFromBody1(const dxJoint *j, const dScalar *anchor2, dScalar *dist, dScalar *o2) {
  const dxBody *b1 = j->body1();
  if (const dxBody *b2 = j->body2()) {
    mul0_331(o2, b2->rotation, anchor2);
    for (int i = 0; i < 3; ++i) dist[i] = o2[i] + b2->pos[i] - b1->pos[i];
  } else {
    // A reversed joint keeps the same internal geometry: body 1 is the body
    // it holds, and the anchor a world point.
    zero3(o2);
    sub3(dist, anchor2, b1->pos);
  }
}

}  // namespace zel

// The default slide axis is y and the default rotation axis x. They are perpendicular, as FillRows
// needs for its third direction m. qrel stays all zero until an axis setter or RecomputeRelative
// fills it.
dxJointPR::dxJointPR(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) {
    anchor2[i] = axisR1[i] = axisR2[i] = axisP1[i] = qrel[i] = offset[i] = 0;
  }
  axisR1[0] = 1;
  axisR2[0] = 1;
  axisP1[1] = 1;
  limotR.Init(w);
  limotP.Init(w);
}

// Body 1's anchor is rebuilt from offset and body 2's from anchor2. If body 1 moves 0.3 along the
// axis while body 2 rests, the position grows by 0.3.
dScalar dxJointPR::position() const {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return 0;
  dScalar a[3], A1[3], A2[3], d[3];
  mul0_331(a, b1->rotation, axisP1);
  mul0_331(A1, b1->rotation, offset);
  addTo3(A1, b1->pos);
  getAnchor2(this, A2, anchor2);
  sub3(d, A1, A2);
  const dScalar p = dot3(a, d);
  return isReversed() ? -p : p;
}

void dxJointPR::CountRows(dJointRowCount &info) {
  info.row_count = 4;
  info.unbounded_count = 4;
  limotP.limit = 0;
  limotR.limit = 0;
  // Stops outside the accepted range leave limit at 0, and that motion then gets a row only from
  // its motor. A slide at a stop together with a powered rotation gives 4 + 2 = 6 rows, the figure
  // MaxRows reports.
  if (linearStopsInRange(limotP)) limotP.TestLimit(position());
  if (rotationalStopsInRange(limotR)) limotR.TestLimit(hingeAngle(body1(), body2(), axisR1, qrel));
  if (limotP.limit != 0 || limotP.fmax > 0) ++info.row_count;
  if (limotR.limit != 0 || limotR.fmax > 0) ++info.row_count;
}

void dxJointPR::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                         dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                         int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  const dScalar k = step_rate * world_erp;
  dScalar ax[4], r1[4], r2[4], m[4];
  mul0_331(ax, b1->rotation, axisP1);
  mul0_331(r1, b1->rotation, axisR1);
  getAxis2(this, r2, axisR2);
  // ax, r1 and m serve as a frame at right angles, which holds only while r1 is across ax. If the
  // two were parallel, m would be zero and rows 1 and 3 would constrain nothing.
  cross3(m, r1, ax);

  dScalar dist[3], o2[3];
  anchorFromBody1(this, anchor2, dist, o2);

  // Rotation about ax and m locked.
  copy3(j1 + 3, ax);
  copy3(j1 + j_skip + 3, m);
  if (b2 != nullptr) {
    for (int i = 0; i < 3; ++i) {
      j2[3 + i] = -ax[i];
      j2[j_skip + 3 + i] = -m[i];
    }
  }
  dScalar b[3];
  // b has no part along r1, so its components along ax and m hold the whole misalignment, and
  // turning about r1 is left free.
  cross3(b, r1, r2);
  rhs_cfm[0] = k * dot3(b, ax);
  rhs_cfm[pair_skip] = k * dot3(b, m);

  // The anchor on the sliding line.
  dScalar *row2 = j1 + 2 * j_skip, *row3 = j1 + 3 * j_skip;
  copy3(row2, r1);
  // The arm reaches to body 2's anchor, not to body 1's own, so the row sees the velocity of the
  // point of body 1 that lies where the slide has carried the anchor.
  cross3(row2 + 3, dist, r1);
  copy3(row3, m);
  cross3(row3 + 3, dist, m);
  if (b2 != nullptr) {
    dScalar *s2 = j2 + 2 * j_skip, *s3 = j2 + 3 * j_skip;
    for (int i = 0; i < 3; ++i) {
      s2[i] = -r1[i];
      s3[i] = -m[i];
    }
    cross3(s2 + 3, r2, o2);
    cross3(s3 + 3, m, o2);
  }
  dScalar e[3], off[3];
  mul0_331(off, b1->rotation, offset);
  // The part of e along ax is the distance slid; it is left out of both right-hand sides below,
  // which use r1 and m.
  sub3(e, dist, off);
  rhs_cfm[2 * pair_skip] = k * dot3(r1, e);
  rhs_cfm[3 * pair_skip] = k * dot3(m, e);

  // The flip has to wait until the fixed rows are written, as rows 0 and 1 use ax in body 1's own
  // sense. From here on ax serves only the slide's limit row, whose stops were tested against the
  // negated position(). r1 is not flipped, because the hinge angle was tested without a sign
  // change.
  if (isReversed()) scaleInPlace3(ax, -1);
  int row = 4;
  // row advances only if AddRow wrote something, so the rotation's row follows without a gap and
  // the total matches CountRows.
  if (limotP.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                    rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, ax, false))
    ++row;
  limotR.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip, rhs_cfm + row * pair_skip,
                lo_hi + row * pair_skip, r1, true);
}

// Body 2's anchor is the source: its world point is written back to both anchors, which brings the
// position to 0. axisR2 is rebuilt from axisR1, so a misalignment between the two copies is
// dropped instead of being corrected. qrel comes last and makes the present angle 0.
void dxJointPR::RecomputeRelative() {
  dVec3 a = {0, 0, 0, 0};
  getAnchor2(this, a, anchor2);
  setAnchors(this, a[0], a[1], a[2], offset, anchor2);
  if (body1() != nullptr) {
    dVec3 p = {0, 0, 0, 0}, r = {0, 0, 0, 0};
    getAxis1(this, p, axisP1);
    setAxes(this, p[0], p[1], p[2], axisP1, nullptr);
    getAxis1(this, r, axisR1);
    setAxes(this, r[0], r[1], r[2], axisR1, axisR2);
  }
  relativeRotation(this, qrel);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreatePR(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointPR>(w, g);
}

// Unlike the axis setters, this leaves qrel alone, so the angle keeps its reference.
extern "C" ZEL_API void dJointSetPRAnchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (dxJointPR *p = jointAs<dxJointPR>(j)) setAnchors(p, x, y, z, p->offset, p->anchor2);
}

// Axis 1 of the C interface is the slide and axis 2 the rotation. The slide axis has no copy in
// body 2, hence the null second destination.
extern "C" ZEL_API void dJointSetPRAxis1(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr) return;
  setAxes(p, x, y, z, p->axisP1, nullptr);
  relativeRotation(p, p->qrel);
}

extern "C" ZEL_API void dJointSetPRAxis2(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr) return;
  setAxes(p, x, y, z, p->axisR1, p->axisR2);
  relativeRotation(p, p->qrel);
}

// Reports body 2's anchor, which travels along the slide with that body, not the point stored in
// offset.
extern "C" ZEL_API void dJointGetPRAnchor(dJointID j, dVec3 out) {
  if (dxJointPR *p = jointAs<dxJointPR>(j)) getAnchor2(p, out, p->anchor2);
}

extern "C" ZEL_API void dJointGetPRAxis1(dJointID j, dVec3 out) {
  if (dxJointPR *p = jointAs<dxJointPR>(j)) getAxis1(p, out, p->axisP1);
}

extern "C" ZEL_API void dJointGetPRAxis2(dJointID j, dVec3 out) {
  if (dxJointPR *p = jointAs<dxJointPR>(j)) getAxis1(p, out, p->axisR1);
}

extern "C" ZEL_API dScalar dJointGetPRPosition(dJointID j) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  return p != nullptr ? p->position() : 0;
}

extern "C" ZEL_API dScalar dJointGetPRPositionRate(dJointID j) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  const dxBody *b1 = p->body1();
  dScalar a[3];
  mul0_331(a, b1->rotation, p->axisP1);
  dScalar rate = dot3(a, b1->lvel);
  if (const dxBody *b2 = p->body2()) {
    // Body 2's velocity at its anchor point.
    dScalar o[3], u[3];
    mul0_331(o, b2->rotation, p->anchor2);
    cross3(u, b2->avel, o);
    addTo3(u, b2->lvel);
    // The two-body result keeps its sign; the sign change for a reversed joint applies on the path
    // without body 2.
    return rate - dot3(a, u);
  }
  return p->isReversed() ? -rate : rate;
}

extern "C" ZEL_API dScalar dJointGetPRAngle(dJointID j) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  // hingeAngle measures from qrel, so an axis setter brings this back to 0 at the pose it is
  // called in.
  const dScalar a = hingeAngle(p->body1(), p->body2(), p->axisR1, p->qrel);
  return p->isReversed() ? -a : a;
}

extern "C" ZEL_API dScalar dJointGetPRAngleRate(dJointID j) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  dScalar a[3];
  mul0_331(a, p->body1()->rotation, p->axisR1);
  dScalar rate = dot3(a, p->body1()->avel);
  if (const dxBody *b2 = p->body2()) rate -= dot3(a, b2->avel);
  return p->isReversed() ? -rate : rate;
}

// Body 2 receives the exact opposite torque, so the pair gives the two bodies no net turning. With
// a torque of 5, body 1 gets 5 along the rotation axis and body 2 gets -5.
extern "C" ZEL_API void dJointAddPRTorque(dJointID j, dScalar torque) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr || p->body1() == nullptr) return;
  if (p->isReversed()) torque = -torque;
  dScalar t[3];
  mul0_331(t, p->body1()->rotation, p->axisR1);
  scaleInPlace3(t, torque);
  addTo3(p->body1()->tacc, t);
  if (dxBody *b2 = p->body2()) subFrom3(b2->tacc, t);
}

// The slide owns the plain numbers and the rotation group 0x100, although the rotation is axis 2:
// 0x103 sets number 3 of limotR.
extern "C" ZEL_API void dJointSetPRParam(dJointID j, int parameter, dScalar value) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr) return;
  if ((parameter & 0xff00) == 0x100)
    p->limotR.Set(parameter & 0xff, value);
  else
    p->limotP.Set(parameter, value);
}

extern "C" ZEL_API dScalar dJointGetPRParam(dJointID j, int parameter) {
  dxJointPR *p = jointAs<dxJointPR>(j);
  if (p == nullptr) return 0;
  if ((parameter & 0xff00) == 0x100) return p->limotR.Get(parameter & 0xff);
  return p->limotP.Get(parameter);
}
