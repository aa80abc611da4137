// miniZEL: the piston joint (see piston.h).
#include "joints/piston.h"

#include "joints/joint_geometry.h"
#include "joints/pr.h"

using namespace zel;

// Until a setter runs, the axis is x in both frames and both anchors are zero. qrel starts as four
// zeros, which is not an identity rotation; the anchor and axis setters and RecomputeRelative fill
// it through relativeRotation.
dxJointPiston::dxJointPiston(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) axis1[i] = axis2[i] = qrel[i] = anchor1[i] = anchor2[i] = 0;
  axis1[0] = 1;
  axis2[0] = 1;
  limotP.Init(w);
  limotR.Init(w);
}

// Projects body 1's anchor minus body 2's on the axis as body 1 now carries it. With the axis
// along +x and the anchors at x = 2 and x = 0.5 the result is 1.5, or -1.5 for a reversed joint.
// Without body 1 there is no axis to measure along, and the result is 0.
dScalar dxJointPiston::position() const {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return 0;
  dScalar a[3], A1[3], A2[3], d[3];
  mul0_331(a, b1->rotation, axis1);
  getAnchor1(this, A1, anchor1);
  getAnchor2(this, A2, anchor2);
  sub3(d, A1, A2);
  const dScalar p = dot3(a, d);
  return isReversed() ? -p : p;
}

// The count must agree with what FillRows writes: four fixed rows, then one for each motion that
// is at a stop or has a motor with a force budget.
void dxJointPiston::CountRows(dJointRowCount &info) {
  info.row_count = 4;
  info.unbounded_count = 4;
  // Cleared first because TestLimit may be skipped below; a stop found in an earlier step would
  // otherwise still add a row.
  limotP.limit = 0;
  limotR.limit = 0;
  if (linearStopsInRange(limotP)) limotP.TestLimit(position());
  // The rotation's stops take any finite values, like a position's.
  if (linearStopsInRange(limotR)) limotR.TestLimit(hingeAngle(body1(), body2(), axis1, qrel));
  if (limotP.limit != 0 || limotP.fmax > 0) ++info.row_count;
  if (limotR.limit != 0 || limotR.fmax > 0) ++info.row_count;
}

void dxJointPiston::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                             dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                             int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  // k turns an error into a correcting velocity. At 60 steps a second and an erp of 0.2, k is 12:
  // an error of 0.1 asks for 1.2 per second, so one step takes away 0.02, a fifth of it.
  const dScalar k = step_rate * world_erp;
  dScalar ax[4], t[2][4], a2[4], b[3];
  mul0_331(ax, b1->rotation, axis1);
  planeSpace(ax, t[0], t[1]);
  getAxis2(this, a2, axis2);
  // b is the turn that carries ax towards a2. With ax = (1, 0, 0) and a2 near (1, 0.1, 0), b is
  // (0, 0, 0.1), so body 1 is asked to turn about +z relative to body 2 until the two copies line
  // up.
  cross3(b, ax, a2);
  dScalar dist[3], o2[3], off[3], e[3];
  anchorFromBody1(this, anchor2, dist, o2);
  mul0_331(off, b1->rotation, anchor1);
  // e runs from body 1's anchor to body 2's. It is used only through its parts along t[0] and
  // t[1], both across the axis, so the distance slid is not treated as an error.
  sub3(e, dist, off);
  for (int i = 0; i < 2; ++i) {
    const dScalar *ti = t[i];
    // Rotation across the axis.
    dScalar *ra = j1 + i * j_skip;
    copy3(ra + 3, ti);
    rhs_cfm[i * pair_skip] = k * dot3(b, ti);
    // The anchor on the line.
    dScalar *rl = j1 + (2 + i) * j_skip;
    copy3(rl, ti);
    cross3(rl + 3, dist, ti);
    rhs_cfm[(2 + i) * pair_skip] = k * dot3(ti, e);
    if (b2 != nullptr) {
      dScalar *sa = j2 + i * j_skip, *sl = j2 + (2 + i) * j_skip;
      for (int c = 0; c < 3; ++c) {
        sa[3 + c] = -ti[c];
        sl[c] = -ti[c];
      }
      // The order is ti x o2 because body 2's velocity enters the row negated: -ti . (w2 x o2) =
      // w2 . (ti x o2).
      cross3(sl + 3, ti, o2);
    }
  }

  // A limit row's axis must have the same sense as the value its stops were tested against.
  // CountRows tests the slide with position(), which is negated for a reversed joint, so slide is
  // flipped too; it tests the rotation with the plain hinge angle, so that row keeps ax.
  dScalar slide[3];
  copy3(slide, ax);
  if (isReversed()) scaleInPlace3(slide, -1);
  int row = 4;
  if (limotP.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                    rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, slide, false))
    ++row;
  // This is row 5 when the slide wrote a row and row 4 when it did not.
  limotR.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip, rhs_cfm + row * pair_skip,
                lo_hi + row * pair_skip, ax, true);
}

// Takes the present pose as the new reference. One world point is stored in both anchors and qrel
// is taken again, so position and angle both restart from 0, and body 2's copy of the axis is
// rebuilt from body 1's.
void dxJointPiston::RecomputeRelative() {
  dVec3 a = {0, 0, 0, 0};
  getCallerAnchor1(this, a, anchor1, anchor2);
  setAnchors(this, a[0], a[1], a[2], anchor1, anchor2);
  if (body1() != nullptr) {
    dVec3 x = {0, 0, 0, 0};
    getAxis1(this, x, axis1);
    setAxes(this, x[0], x[1], x[2], axis1, axis2);
  }
  relativeRotation(this, qrel);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreatePiston(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointPiston>(w, g);
}

extern "C" ZEL_API void dJointSetPistonAnchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr) return;
  setAnchors(p, x, y, z, p->anchor1, p->anchor2);
  // Setting the anchor also restarts the angle from the present pose.
  relativeRotation(p, p->qrel);
}

// Sets the anchors so that the position reads the offset along the axis. With no rotation, body 1
// at x = 5, the anchor at 0 and an offset of 2 along a +x axis, body 1 is taken at 3 and its
// anchor stored as -3; back at 5 that anchor lies at 2, and the position is 2 - 0 = 2. Without
// body 1 the anchors stay as they were.
extern "C" ZEL_API void dJointSetPistonAnchorOffset(dJointID j, dScalar x, dScalar y, dScalar z,
                                                    dScalar dx, dScalar dy, dScalar dz) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr) return;
  dxBody *b1 = p->body1();
  if (b1 != nullptr) {
    dScalar d[3] = {dx, dy, dz};
    if (p->isReversed()) scaleInPlace3(d, -1);
    // Body 1 taken at p1 - d while the anchors are found, then put back.
    dScalar saved[3];
    copy3(saved, b1->pos);
    subFrom3(b1->pos, d);
    setAnchors(p, x, y, z, p->anchor1, p->anchor2);
    copy3(b1->pos, saved);
  }
  relativeRotation(p, p->qrel);
}

extern "C" ZEL_API void dJointSetPistonAxis(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr) return;
  setAxes(p, x, y, z, p->axis1, p->axis2);
  relativeRotation(p, p->qrel);
}

extern "C" ZEL_API void dJointSetPistonAxisDelta(dJointID j, dScalar x, dScalar y, dScalar z,
                                                 dScalar dx, dScalar dy, dScalar dz) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr) return;
  setAxes(p, x, y, z, p->axis1, p->axis2);
  relativeRotation(p, p->qrel);
  const dxBody *b1 = p->body1();
  if (b1 == nullptr) return;
  dScalar c[3];
  for (int i = 0; i < 3; ++i) c[i] = b1->pos[i] - (i == 0 ? dx : i == 1 ? dy : dz);
  if (const dxBody *b2 = p->body2()) subFrom3(c, b2->pos);
  mul1_331(p->anchor1, b1->rotation, c);
  p->anchor1[3] = 0;
}

// When jointAs gives no piston, out is left unwritten, so the caller should not rely on its
// contents; the scalar getters return 0 instead.
extern "C" ZEL_API void dJointGetPistonAnchor(dJointID j, dVec3 out) {
  if (dxJointPiston *p = jointAs<dxJointPiston>(j))
    getCallerAnchor1(p, out, p->anchor1, p->anchor2);
}

extern "C" ZEL_API void dJointGetPistonAnchor2(dJointID j, dVec3 out) {
  if (dxJointPiston *p = jointAs<dxJointPiston>(j))
    getCallerAnchor2(p, out, p->anchor1, p->anchor2);
}

extern "C" ZEL_API void dJointGetPistonAxis(dJointID j, dVec3 out) {
  if (dxJointPiston *p = jointAs<dxJointPiston>(j)) getAxis1(p, out, p->axis1);
}

extern "C" ZEL_API dScalar dJointGetPistonPosition(dJointID j) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  return p != nullptr ? p->position() : 0;
}

extern "C" ZEL_API dScalar dJointGetPistonPositionRate(dJointID j) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  dScalar a[3];
  mul0_331(a, p->body1()->rotation, p->axis1);
  dScalar rate = dot3(a, p->body1()->lvel);
  if (const dxBody *b2 = p->body2()) rate -= dot3(a, b2->lvel);
  return p->isReversed() ? -rate : rate;
}

extern "C" ZEL_API dScalar dJointGetPistonAngle(dJointID j) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  const dScalar a = hingeAngle(p->body1(), p->body2(), p->axis1, p->qrel);
  return p->isReversed() ? -a : a;
}

// Body 1's spin about the axis minus body 2's: 3 rad/s against 1 gives 2, or -2 for a reversed
// joint.
extern "C" ZEL_API dScalar dJointGetPistonAngleRate(dJointID j) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  dScalar a[3];
  mul0_331(a, p->body1()->rotation, p->axis1);
  dScalar rate = dot3(a, p->body1()->avel);
  if (const dxBody *b2 = p->body2()) rate -= dot3(a, b2->avel);
  return p->isReversed() ? -rate : rate;
}

// Pushes body 1 along the axis and body 2 against it, so a positive force drives the position up;
// the sign is turned for a reversed joint to match position(). The force is added to the
// accumulators, so repeated calls sum.
extern "C" ZEL_API void dJointAddPistonForce(dJointID j, dScalar force) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr || p->body1() == nullptr) return;
  dxBody *b1 = p->body1();
  if (p->isReversed()) force = -force;
  dScalar F[3];
  mul0_331(F, b1->rotation, p->axis1);
  scaleInPlace3(F, force);
  addTo3(b1->facc, F);
  if (dxBody *b2 = p->body2()) {
    subFrom3(b2->facc, F);
    // Each body's force acts at its anchor point: +F at body 1's, -F at
    // body 2's, so the pair has no net moment where the anchors meet.
    dScalar o[3], t[3];
    // The moments of the pair add up to (A1 - A2) x F. That is also zero with the slide extended,
    // as long as rows 2-3 keep A1 - A2 parallel to the axis.
    mul0_331(o, b1->rotation, p->anchor1);
    cross3(t, o, F);
    addTo3(b1->tacc, t);
    mul0_331(o, b2->rotation, p->anchor2);
    cross3(t, o, F);
    subFrom3(b2->tacc, t);
  }
}

// Group 0x100 addresses the rotation and has its group bits removed, so 0x102 becomes number 2 of
// limotR. Other values go to the slide with the number unchanged.
extern "C" ZEL_API void dJointSetPistonParam(dJointID j, int parameter, dScalar value) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr) return;
  if ((parameter & 0xff00) == 0x100)
    p->limotR.Set(parameter & 0xff, value);
  else
    p->limotP.Set(parameter, value);
}

extern "C" ZEL_API dScalar dJointGetPistonParam(dJointID j, int parameter) {
  dxJointPiston *p = jointAs<dxJointPiston>(j);
  if (p == nullptr) return 0;
  if ((parameter & 0xff00) == 0x100) return p->limotR.Get(parameter & 0xff);
  return p->limotP.Get(parameter);
}
