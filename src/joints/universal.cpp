// miniZEL: the universal joint (see universal.h).
#include "joints/universal.h"

#include "joints/joint_geometry.h"

using namespace zel;

namespace {

// The defaults are unit and perpendicular, so u1 . u2 is 0 and row 3 starts without error while
// the body frames line up.
const dScalar kUniversalAxis1[3] = {1, 0, 0};
const dScalar kUniversalAxis2[3] = {0, 1, 0};

// Quaternion of the frame dRFrom2Axes builds on (a, b). A degenerate pair
// (parallel axes) has no frame; the identity keeps the angles finite.
void frameQuat(dScalar *q, const dScalar *a, const dScalar *b) {
  // Rows are four scalars wide, so the ones of the identity sit at 0, 5 and 10.
  dMat3 R = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  dRFrom2Axes(R, a[0], a[1], a[2], b[0], b[1], b[2]);
  dQfromR(q, R);
}

}  // namespace

dxJointUniversal::dxJointUniversal(dxWorld *w)
    : dxJointUniversal(w, kUniversalAxis1, kUniversalAxis2) {}

dxJointUniversal::dxJointUniversal(dxWorld *w, const dScalar *default_axis1,
                                   const dScalar *default_axis2)
    : dxJoint(w) {
  // Four elements, so that the padding is cleared too: copy3 below fills just three. The zero
  // qrel1 and qrel2 are not rotations and mean nothing until computeReferences has run with a body
  // 1.
  for (int i = 0; i < 4; ++i) {
    anchor1[i] = anchor2[i] = 0;
    axis1[i] = axis2[i] = 0;
    qrel1[i] = qrel2[i] = 0;
  }
  // Stored as given, without normalising, so a derived joint has to pass unit vectors.
  copy3(axis1, default_axis1);
  copy3(axis2, default_axis2);
  limot1.Init(w);
  limot2.Init(w);
}

// Dereferences body1() unchecked, so the joint must have a body 1 when this is called.
void dxJointUniversal::worldAxes(dScalar *u1, dScalar *u2) const {
  mul0_331(u1, body1()->rotation, axis1);
  getAxis2(this, u2, axis2);
}

// Must run after every change of axis1 or axis2, since the references are built from the world
// axes of the moment. Angles measured before the call lose their zero.
void dxJointUniversal::computeReferences(dScalar offset1, dScalar offset2) {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return;
  dScalar u1[3], u2[3], q12[4], q21[4], qa[4], t[4];
  worldAxes(u1, u2);
  frameQuat(q12, u1, u2);
  frameQuat(q21, u2, u1);
  // qrel1 = conj(q1) rot(u1, offset1) Q(u1->u2)
  dQFromAxisAndAngle(qa, u1[0], u1[1], u1[2], offset1);
  qMul0(t, qa, q12);
  // In an unchanged pose angles() forms conj(q1) Q conj(qrel1); the frame cancels and conj(q1)
  // rot(u1, -offset1) q1 is left, which is the identity for offset1 = 0.
  qMul1(qrel1, b1->q, t);
  // qrel2 = conj(q2) conj(rot(u2, offset2)) Q(u2->u1)
  dQFromAxisAndAngle(qa, u2[0], u2[1], u2[2], offset2);
  // qMul1 conjugates qa, so offset2 enters in the opposite sense to offset1. That matches the
  // minus sign angles() puts on a2.
  qMul1(t, qa, q21);
  if (const dxBody *b2 = body2())
    qMul1(qrel2, b2->q, t);
  else
    copy4(qrel2, t);
}

void dxJointUniversal::angles(dScalar &a1, dScalar &a2) const {
  a1 = a2 = 0;
  const dxBody *b1 = body1();
  if (b1 == nullptr) return;
  dScalar u1[3], u2[3], q[4], t[4];
  worldAxes(u1, u2);
  // The frame depends on the directions of u1 and u2 alone. Body 1 turning about u1 moves neither
  // axis, so q1 changes against a fixed frame and that difference is the angle.
  frameQuat(q, u1, u2);
  qMul1(t, b1->q, q);
  qMul2(q, t, qrel1);
  a1 = angleFromRelative(q, axis1);
  frameQuat(q, u2, u1);
  if (const dxBody *b2 = body2()) {
    qMul1(t, b2->q, q);
    qMul2(q, t, qrel2);
  } else {
    // Without body 2 its frame is the world's, so there is no q2 to remove. The copy keeps the
    // output q from also being an input of qMul2.
    copy4(t, q);
    qMul2(q, t, qrel2);
  }
  a2 = -angleFromRelative(q, axis2);
}

// Internal numbering: the swap for a reversed joint is made in dJointGetUniversalAngles, not here.
dScalar dxJointUniversal::angle1() const {
  dScalar a1, a2;
  angles(a1, a2);
  return a1;
}

dScalar dxJointUniversal::angle2() const {
  dScalar a1, a2;
  angles(a1, a2);
  return a2;
}

dScalar dxJointUniversal::rateAbout(const dScalar *a) const {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return 0;
  dScalar rate = dot3(a, b1->avel);
  // Without body 2 the other side is the static world, which turns at zero rate.
  if (const dxBody *b2 = body2()) rate -= dot3(a, b2->avel);
  return rate;
}

void dxJointUniversal::setCallerAxis(int which, dScalar x, dScalar y, dScalar z) {
  // Maps 1 to 2 and 2 to 1. The nullptr passed to setAxes below stands for the axis that is not
  // being set.
  if (isReversed()) which = 3 - which;
  if (which == 1)
    setAxes(this, x, y, z, axis1, nullptr);
  else
    setAxes(this, x, y, z, nullptr, axis2);
}

void dxJointUniversal::getCallerAxis(int which, dScalar *out) const {
  if (isReversed()) which = 3 - which;
  if (which == 1) {
    getAxis1(this, out, axis1);
  } else {
    getAxis2(this, out, axis2);
  }
}

void dxJointUniversal::countAngularRows(dJointRowCount &info) {
  // Cleared first because TestLimit runs just for a limot with stops in range; otherwise a stop
  // hit in an earlier step would still be counted below.
  limot1.limit = 0;
  limot2.limit = 0;
  const bool in1 = rotationalStopsInRange(limot1);
  const bool in2 = rotationalStopsInRange(limot2);
  if (in1 || in2) {
    dScalar a1, a2;
    angles(a1, a2);
    if (in1) limot1.TestLimit(a1);
    if (in2) limot2.TestLimit(a2);
  }
  // A limot that is both at a stop and powered still takes one row, so the total stays within the
  // 6 of MaxRows. These rows are not added to unbounded_count.
  if (limot1.limit != 0 || limot1.fmax > 0) ++info.row_count;
  if (limot2.limit != 0 || limot2.fmax > 0) ++info.row_count;
}

void dxJointUniversal::CountRows(dJointRowCount &info) {
  // Assigned before countAngularRows, which increments. The four fixed rows are equalities and
  // FillRows writes no lo_hi for them; with limot1 at a stop and limot2 idle the count becomes 5.
  info.row_count = 4;
  info.unbounded_count = 4;
  countAngularRows(info);
}

void dxJointUniversal::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                                dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                                int *friction_index) {
  ballRows(this, step_rate, world_erp, j_skip, j1, j2, pair_skip, rhs_cfm, anchor1, anchor2);
  dScalar u1[3], u2[3];
  worldAxes(u1, u2);
  const dScalar c = dot3(u1, u2);
  dScalar u2p[3], n[4];
  // For u1 = (1, 0, 0) and u2 = (0.6, 0.8, 0), c is 0.6, u2p is (0, 0.8, 0) and n comes out as (0,
  // 0, 1) once normalised.
  for (int i = 0; i < 3; ++i) u2p[i] = u2[i] - c * u1[i];
  cross3(n, u1, u2p);
  n[3] = 0;
  normalize3(n);
  // Row 3, angular half: the + 3 skips the linear columns, which are not written here and have to
  // be zero already.
  copy3(j1 + 3 * j_skip + 3, n);
  if (body2() != nullptr) {
    dScalar *s = j2 + 3 * j_skip + 3;
    for (int i = 0; i < 3; ++i) s[i] = -n[i];
  }
  // Negative feedback on the cosine: c = 0.1 at 60 steps per second and an erp of 0.2 gives -1.2,
  // which opens the axes back towards a right angle.
  rhs_cfm[3 * pair_skip] = -c * step_rate * world_erp;

  // Advances only when limot1 really filled a row, so limot2 lands in row 4 or 5 and the rows stay
  // packed as countAngularRows counted them.
  int row = 4;
  if (limot1.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                    rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, u1, true))
    ++row;
  limot2.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip, rhs_cfm + row * pair_skip,
                lo_hi + row * pair_skip, u2, true);
}

// Reads the geometry out in world terms at the present pose and sets it again, so both anchors
// come from one world point. The references go last because they need the final axes, and the
// present pose becomes angle zero.
void dxJointUniversal::RecomputeRelative() {
  dVec3 a = {0, 0, 0, 0};
  getCallerAnchor1(this, a, anchor1, anchor2);
  setAnchors(this, a[0], a[1], a[2], anchor1, anchor2);
  if (body1() != nullptr) {
    dVec3 x1 = {0, 0, 0, 0}, x2 = {0, 0, 0, 0};
    getCallerAxis(1, x1);
    getCallerAxis(2, x2);
    setCallerAxis(1, x1[0], x1[1], x1[2]);
    setCallerAxis(2, x2[0], x2[1], x2[2]);
  }
  computeReferences();
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateUniversal(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointUniversal>(w, g);
}

extern "C" ZEL_API void dJointSetUniversalAnchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return;
  setAnchors(u, x, y, z, u->anchor1, u->anchor2);
  // The anchor plays no part in the angles, yet setting it also makes the present pose their zero.
  u->computeReferences();
}

extern "C" ZEL_API void dJointSetUniversalAxis1(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return;
  u->setCallerAxis(1, x, y, z);
  // Zeroes both angles, not just the first, and so discards offsets given earlier through the
  // offset setters.
  u->computeReferences();
}

extern "C" ZEL_API void dJointSetUniversalAxis2(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return;
  u->setCallerAxis(2, x, y, z);
  u->computeReferences();
}

extern "C" ZEL_API void dJointSetUniversalAxis1Offset(dJointID j, dScalar x, dScalar y, dScalar z,
                                                      dScalar offset1, dScalar offset2) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return;
  // The axis has to be stored before computeReferences, which reads it back from the joint.
  u->setCallerAxis(1, x, y, z);
  if (u->isReversed())
    u->computeReferences(-offset1, -offset2);
  else
    u->computeReferences(offset1, offset2);
}

extern "C" ZEL_API void dJointSetUniversalAxis2Offset(dJointID j, dScalar x, dScalar y, dScalar z,
                                                      dScalar offset1, dScalar offset2) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return;
  u->setCallerAxis(2, x, y, z);
  if (u->isReversed())
    u->computeReferences(-offset2, -offset1);
  else
    u->computeReferences(offset1, offset2);
}

extern "C" ZEL_API void dJointGetUniversalAnchor(dJointID j, dVec3 out) {
  if (dxJointUniversal *u = jointAs<dxJointUniversal>(j))
    getCallerAnchor1(u, out, u->anchor1, u->anchor2);
}

extern "C" ZEL_API void dJointGetUniversalAnchor2(dJointID j, dVec3 out) {
  if (dxJointUniversal *u = jointAs<dxJointUniversal>(j))
    getCallerAnchor2(u, out, u->anchor1, u->anchor2);
}

extern "C" ZEL_API void dJointGetUniversalAxis1(dJointID j, dVec3 out) {
  if (dxJointUniversal *u = jointAs<dxJointUniversal>(j)) u->getCallerAxis(1, out);
}

extern "C" ZEL_API void dJointGetUniversalAxis2(dJointID j, dVec3 out) {
  if (dxJointUniversal *u = jointAs<dxJointUniversal>(j)) u->getCallerAxis(2, out);
}

extern "C" ZEL_API void dJointGetUniversalAngles(dJointID j, dScalar *angle1, dScalar *angle2) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  dScalar a1 = 0, a2 = 0;
  if (u != nullptr) u->angles(a1, a2);
  if (u != nullptr && u->isReversed()) {
    const dScalar t = a1;
    a1 = a2;
    a2 = -t;
  }
  // Either pointer may be null when the caller wants one angle. A joint that jointAs rejects, or
  // one without a body 1, reads 0.
  if (angle1 != nullptr) *angle1 = a1;
  if (angle2 != nullptr) *angle2 = a2;
}

extern "C" ZEL_API dScalar dJointGetUniversalAngle1(dJointID j) {
  dScalar a1 = 0, a2 = 0;
  dJointGetUniversalAngles(j, &a1, &a2);
  return a1;
}

extern "C" ZEL_API dScalar dJointGetUniversalAngle2(dJointID j) {
  dScalar a1 = 0, a2 = 0;
  dJointGetUniversalAngles(j, &a1, &a2);
  return a2;
}

// Takes the caller's axis out to the world frame and projects the relative angular velocity on it;
// 0 without a body 1.
static dScalar universalRate(dJointID j, int which) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr || u->body1() == nullptr) return 0;
  dVec3 a = {0, 0, 0, 0};
  u->getCallerAxis(which, a);
  return u->rateAbout(a);
}

extern "C" ZEL_API dScalar dJointGetUniversalAngle1Rate(dJointID j) { return universalRate(j, 1); }

extern "C" ZEL_API dScalar dJointGetUniversalAngle2Rate(dJointID j) { return universalRate(j, 2); }

extern "C" ZEL_API void dJointAddUniversalTorques(dJointID j, dScalar torque1, dScalar torque2) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr || u->body1() == nullptr) return;
  // The internal body 1 is the caller's second body here, so the torques trade axes and change
  // sign: (3, 5) becomes (-5, -3).
  if (u->isReversed()) {
    const dScalar t = torque1;
    torque1 = -torque2;
    torque2 = -t;
  }
  dScalar u1[3], u2[3], t[3];
  u->worldAxes(u1, u2);
  for (int i = 0; i < 3; ++i) t[i] = torque1 * u1[i] + torque2 * u2[i];
  // Added to the accumulators, so repeated calls sum up. Body 2 takes the exact opposite, leaving
  // no net torque on the pair; without it the world absorbs the reaction.
  addTo3(u->body1()->tacc, t);
  if (dxBody *b2 = u->body2()) subFrom3(b2->tacc, t);
}

extern "C" ZEL_API void dJointSetUniversalParam(dJointID j, int parameter, dScalar value) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return;
  // Group 1 addresses the second limot, which expects the bare parameter number, so the mask drops
  // the group bits: 0x102 becomes 2.
  if (paramGroup(parameter) == 1)
    u->limot2.Set(parameter & 0xff, value);
  else
    u->limot1.Set(parameter, value);
}

extern "C" ZEL_API dScalar dJointGetUniversalParam(dJointID j, int parameter) {
  dxJointUniversal *u = jointAs<dxJointUniversal>(j);
  if (u == nullptr) return 0;
  return paramGroup(parameter) == 1 ? u->limot2.Get(parameter & 0xff) : u->limot1.Get(parameter);
}
