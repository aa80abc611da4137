// miniZEL: the prismatic-universal joint (see pu.h).
#include "joints/pu.h"

#include "joints/joint_geometry.h"

using namespace zel;

namespace {
// With the slide's default of x, these make the three starting axes mutually perpendicular.
const dScalar kPUAxis1[3] = {0, 1, 0};
const dScalar kPUAxis2[3] = {0, 0, 1};
}  // namespace

// The base class takes the two turning axes; only the slide axis and its limit are set up here.
// axisP is a body 1 vector with no copy in body 2.
dxJointPU::dxJointPU(dxWorld *w) : dxJointUniversal(w, kPUAxis1, kPUAxis2) {
  for (int i = 0; i < 4; ++i) axisP[i] = 0;
  axisP[0] = 1;
  limotP.Init(w);
}

// Same sense as the piston: body 1's anchor minus body 2's along the slide, negated for a reversed
// joint. Anchors 1 apart across the axis and 2 apart along it give 2.
dScalar dxJointPU::position() const {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return 0;
  dScalar a[3], A1[3], A2[3], d[3];
  mul0_331(a, b1->rotation, axisP);
  getAnchor1(this, A1, anchor1);
  getAnchor2(this, A2, anchor2);
  sub3(d, A1, A2);
  const dScalar p = dot3(a, d);
  return isReversed() ? -p : p;
}

// With body 1 displaced by d, setAnchors stores an anchor for it that lies at the given point
// minus d once the body is back. On a joint that is not reversed the position therefore reads -d
// along the slide axis. Without body 1 nothing changes. The position must be restored before
// returning, since it is the body's real state.
void dxJointPU::setAnchorsShifted(dScalar x, dScalar y, dScalar z, const dScalar *d) {
  dxBody *b1 = body1();
  if (b1 == nullptr) return;
  // Body 1 is moved for the computation and put back, so that body 2's
  // anchor is found exactly as without a shift.
  dScalar saved[3];
  copy3(saved, b1->pos);
  addTo3(b1->pos, d);
  setAnchors(this, x, y, z, anchor1, anchor2);
  copy3(b1->pos, saved);
}

void dxJointPU::CountRows(dJointRowCount &info) {
  // The base figure has to be in place before countAngularRows receives info and before the
  // slide's row is added. FillRows writes in the same order: three fixed rows, the two turning
  // axes, then the slide.
  info.row_count = 3;
  info.unbounded_count = 3;
  limotP.limit = 0;
  if (linearStopsInRange(limotP)) limotP.TestLimit(position());
  countAngularRows(info);
  if (limotP.limit != 0 || limotP.fmax > 0) ++info.row_count;
}

void dxJointPU::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                         dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                         int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  const dScalar k = step_rate * world_erp;
  dScalar u1[3], u2[3], n[4];
  worldAxes(u1, u2);
  // n is the one direction in which the bodies may not turn relative to each other. It is scaled
  // to unit length because u1 x u2 gets shorter as the axes drift from a right angle.
  cross3(n, u1, u2);
  n[3] = 0;
  normalize3(n);
  copy3(j1 + 3, n);
  if (b2 != nullptr)
    for (int i = 0; i < 3; ++i) j2[3 + i] = -n[i];
  // With u1 turning with body 1 and u2 with body 2, u1 . u2 changes at (w1 - w2) . (u1 x u2), so
  // the negative sign drives it to 0. For u1 . u2 = 0.1 and k = 12 the row asks for -1.2 rad/s
  // about n.
  rhs_cfm[0] = -k * dot3(u1, u2);

  dScalar A1[3], A2[3], aP[4], t[2][4];
  getAnchor1(this, A1, anchor1);
  getAnchor2(this, A2, anchor2);
  // The slide axis is fixed in body 1 also when the joint is reversed, as the
  // position getter reads it: the stored axis is in body 1's frame.
  getAxis1(this, aP, axisP);
  // The two directions across the slide are the ones rows 1 and 2 hold; motion along aP stays
  // free.
  planeSpace(aP, t[0], t[1]);
  // d2 keeps its zeros without body 2, because AddTwoPointRow below is passed it in either case.
  dScalar d1[3], d2[3] = {0, 0, 0}, e[3];
  sub3(d1, A1, b1->pos);
  if (b2 != nullptr) sub3(d2, A2, b2->pos);
  sub3(e, A2, A1);
  for (int r = 1; r <= 2; ++r) {
    const dScalar *ti = t[r - 1];
    dScalar *row = j1 + r * j_skip;
    copy3(row, ti);
    cross3(row + 3, d1, ti);
    if (b2 != nullptr) {
      dScalar *row2 = j2 + r * j_skip;
      for (int i = 0; i < 3; ++i) row2[i] = -ti[i];
      cross3(row2 + 3, ti, d2);
    }
    // e points from body 1's anchor to body 2's, so a positive part along ti moves body 1 towards
    // the line, or body 2 back.
    rhs_cfm[r * pair_skip] = k * dot3(ti, e);
  }

  int row = 3;
  // Both turning rows use the axes from worldAxes without a sign change; row moves on only when a
  // row was written, which keeps the rows contiguous.
  if (limot1.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                    rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, u1, true))
    ++row;
  if (limot2.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                    rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, u2, true))
    ++row;
  // Turned only now, so that the slide's limit row agrees with position(), the value CountRows
  // tested.
  if (isReversed()) scaleInPlace3(aP, -1);
  limotP.AddTwoPointRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                        rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, aP, d1, d2);
}

// Puts both anchors at body 2's anchor point, which sets the position to 0, and stores the axes
// again for the present pose. computeReferences runs last because the axes it follows have just
// been rewritten.
void dxJointPU::RecomputeRelative() {
  dVec3 a = {0, 0, 0, 0};
  getAnchor2(this, a, anchor2);
  setAnchors(this, a[0], a[1], a[2], anchor1, anchor2);
  if (body1() != nullptr) {
    dVec3 x1 = {0, 0, 0, 0}, x2 = {0, 0, 0, 0}, p = {0, 0, 0, 0};
    // Both turning axes are read before either is written, so storing the first cannot disturb the
    // reading of the second.
    getCallerAxis(1, x1);
    getCallerAxis(2, x2);
    setCallerAxis(1, x1[0], x1[1], x1[2]);
    setCallerAxis(2, x2[0], x2[1], x2[2]);
    getAxis1(this, p, axisP);
    setAxes(this, p[0], p[1], p[2], axisP, nullptr);
  }
  computeReferences();
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreatePU(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointPU>(w, g);
}

extern "C" ZEL_API void dJointSetPUAnchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  setAnchors(p, x, y, z, p->anchor1, p->anchor2);
  p->computeReferences();
}

// Shifts body 1 by +d where dJointSetPUAnchorOffset shifts it by -d. On a joint that is not
// reversed, 2 along the slide axis reads back as position -2 here and as 2 there.
extern "C" ZEL_API void dJointSetPUAnchorDelta(dJointID j, dScalar x, dScalar y, dScalar z,
                                               dScalar dx, dScalar dy, dScalar dz) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  const dScalar d[3] = {dx, dy, dz};
  p->setAnchorsShifted(x, y, z, d);
  p->computeReferences();
}

extern "C" ZEL_API void dJointSetPUAnchorOffset(dJointID j, dScalar x, dScalar y, dScalar z,
                                                dScalar dx, dScalar dy, dScalar dz) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  // The negation cancels the one in setAnchorsShifted, and the second flip cancels the sign
  // position() adds for a reversed joint, so the position reads the offset along the slide axis in
  // both cases.
  dScalar d[3] = {-dx, -dy, -dz};
  if (p->isReversed()) scaleInPlace3(d, -1);
  p->setAnchorsShifted(x, y, z, d);
  p->computeReferences();
}

// Goes through setCallerAxis, as the getter goes through getCallerAxis, so the axis numbers are
// the caller's. The reference is taken again after the change.
extern "C" ZEL_API void dJointSetPUAxis1(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  p->setCallerAxis(1, x, y, z);
  p->computeReferences();
}

extern "C" ZEL_API void dJointSetPUAxis2(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  p->setCallerAxis(2, x, y, z);
  p->computeReferences();
}

extern "C" ZEL_API void dJointSetPUAxisP(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  setAxes(p, x, y, z, p->axisP, nullptr);
  p->computeReferences();
}

// Axis 3 is another name for the slide axis, so both setters share one path, including the call to
// computeReferences.
extern "C" ZEL_API void dJointSetPUAxis3(dJointID j, dScalar x, dScalar y, dScalar z) {
  dJointSetPUAxisP(j, x, y, z);
}

extern "C" ZEL_API void dJointGetPUAnchor(dJointID j, dVec3 out) {
  if (dxJointPU *p = jointAs<dxJointPU>(j)) getAnchor2(p, out, p->anchor2);
}

extern "C" ZEL_API void dJointGetPUAxis1(dJointID j, dVec3 out) {
  if (dxJointPU *p = jointAs<dxJointPU>(j)) p->getCallerAxis(1, out);
}

extern "C" ZEL_API void dJointGetPUAxis2(dJointID j, dVec3 out) {
  if (dxJointPU *p = jointAs<dxJointPU>(j)) p->getCallerAxis(2, out);
}

extern "C" ZEL_API void dJointGetPUAxisP(dJointID j, dVec3 out) {
  if (dxJointPU *p = jointAs<dxJointPU>(j)) getAxis1(p, out, p->axisP);
}

extern "C" ZEL_API void dJointGetPUAxis3(dJointID j, dVec3 out) { dJointGetPUAxisP(j, out); }

extern "C" ZEL_API dScalar dJointGetPUPosition(dJointID j) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  return p != nullptr ? p->position() : 0;
}

// The slide axis turns with body 1, so the rate of a . (A1 - A2) includes the turning of a.
// Working that in moves the point where body 1's velocity is taken from its own anchor A1 to A2,
// which is why r runs from p1 to body 2's anchor.
extern "C" ZEL_API dScalar dJointGetPUPositionRate(dJointID j) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  const dxBody *b1 = p->body1();
  dScalar a[3], A2[3], r[3], u1[3];
  mul0_331(a, b1->rotation, p->axisP);
  getAnchor2(p, A2, p->anchor2);
  // Body 1's velocity at body 2's anchor point.
  sub3(r, A2, b1->pos);
  cross3(u1, b1->avel, r);
  addTo3(u1, b1->lvel);
  if (const dxBody *b2 = p->body2()) {
    dScalar o[3], u2[3];
    mul0_331(o, b2->rotation, p->anchor2);
    cross3(u2, b2->avel, o);
    addTo3(u2, b2->lvel);
    return dot3(a, u1) - dot3(a, u2);
  }
  // Without body 2 the anchor is a fixed world point with no velocity to subtract.
  const dScalar rate = dot3(a, u1);
  return p->isReversed() ? -rate : rate;
}

extern "C" ZEL_API void dJointGetPUAngles(dJointID j, dScalar *angle1, dScalar *angle2) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  dScalar a1 = 0, a2 = 0;
  if (p != nullptr) {
    p->angles(a1, a2);
    // A reversed joint numbers its axes the other way round for the caller, so the two angles
    // change places; their signs stay as angles() gave them.
    if (p->isReversed()) {
      const dScalar t = a1;
      a1 = a2;
      a2 = t;
    }
  }
  // Either pointer may be null when the caller wants one angle. A handle that is not a PU joint
  // yields 0 for both.
  if (angle1 != nullptr) *angle1 = a1;
  if (angle2 != nullptr) *angle2 = a2;
}

// Asks for both angles so that the exchange for a reversed joint is made in one place.
extern "C" ZEL_API dScalar dJointGetPUAngle1(dJointID j) {
  dScalar a1 = 0, a2 = 0;
  dJointGetPUAngles(j, &a1, &a2);
  return a1;
}

extern "C" ZEL_API dScalar dJointGetPUAngle2(dJointID j) {
  dScalar a1 = 0, a2 = 0;
  dJointGetPUAngles(j, &a1, &a2);
  return a2;
}

// No exchange is needed here: getCallerAxis already picks the axis by the caller's number, and
// rateAbout measures about that axis.
static dScalar puRate(dJointID j, int which) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr || p->body1() == nullptr) return 0;
  dVec3 a = {0, 0, 0, 0};
  p->getCallerAxis(which, a);
  return p->rateAbout(a);
}

extern "C" ZEL_API dScalar dJointGetPUAngle1Rate(dJointID j) { return puRate(j, 1); }

extern "C" ZEL_API dScalar dJointGetPUAngle2Rate(dJointID j) { return puRate(j, 2); }

// Here the slide is group 0x200 and the plain numbers belong to the first turning axis, unlike the
// PR and piston joints, where plain numbers mean the slide. 0x203 is number 3 of limotP.
static dxLimitMotor *puLimot(dxJointPU *p, int parameter) {
  switch (parameter & 0xff00) {
    case 0: return &p->limot1;
    case 0x100: return &p->limot2;
    case 0x200: return &p->limotP;
    default: return nullptr;
  }
}

extern "C" ZEL_API void dJointSetPUParam(dJointID j, int parameter, dScalar value) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return;
  // A group without a limit, such as 0x300, is ignored here and reads as 0 in the getter.
  if (dxLimitMotor *l = puLimot(p, parameter)) l->Set(parameter & 0xff, value);
}

extern "C" ZEL_API dScalar dJointGetPUParam(dJointID j, int parameter) {
  dxJointPU *p = jointAs<dxJointPU>(j);
  if (p == nullptr) return 0;
  const dxLimitMotor *l = puLimot(p, parameter);
  return l != nullptr ? l->Get(parameter & 0xff) : 0;
}
