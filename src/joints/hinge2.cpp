// miniZEL: the hinge-2 joint (see hinge2.h).
#include "joints/hinge2.h"

#include <cmath>

#include "joints/joint_geometry.h"

using namespace zel;

// Joins a chassis and a wheel so that the wheel can steer about one axis, spin about another and
// give along the steering axis. The axis setters record the angle between the axes and the zero
// directions of both angles from the present pose, which takes both bodies, so attach before
// setting the axes. Each step CountRows tests the steering stops and FillRows writes four fixed
// rows followed by the optional steering and spin rows. The two-body flag keeps the joint out of
// the step while a body is missing.
dxJointHinge2::dxJointHinge2(dxWorld *w) : dxJoint(w) {
  flags |= dxJointFlagTwoBodies;
  for (int i = 0; i < 4; ++i) {
    anchor1[i] = anchor2[i] = 0;
    axis1[i] = axis2[i] = 0;
    v1[i] = v2[i] = w1[i] = w2[i] = 0;
  }
  axis1[0] = 1;
  axis2[1] = 1;
  v1[0] = 1;
  v2[1] = 1;
  w1[0] = 1;
  w2[1] = 1;
  // With both at 0 the target of row 3 is 0, so until the axes are set with both bodies attached
  // the row resists a change of the angle but pulls towards no particular one.
  c0 = s0 = 0;
  limot1.Init(w);
  limot2.Init(w);
  susp_erp = w->ERP;
  susp_cfm = w->CFM;
}

// Builds a right-handed pair of unit vectors across each axis, fixed in that axis' body, such that
// both angles read 0 in the present pose. For a1 = z and a2 = x, the world directions are v1 = x,
// v2 = y, w1 = z and w2 = -y.
void dxJointHinge2::referenceDirections() {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  if (b1 == nullptr || b2 == nullptr) return;
  dScalar a1[3], a2[3], v[4], t[3];
  mul0_331(a1, b1->rotation, axis1);
  mul0_331(a2, b2->rotation, axis2);
  const dScalar c = dot3(a1, a2);
  // Angle 1 is read in body 1's frame from the wheel axis' part across the
  // steering axis; angle 2 in body 2's frame from the steering axis' part
  // across the wheel axis.
  for (int i = 0; i < 3; ++i) v[i] = a2[i] - c * a1[i];
  // With parallel axes nothing is left across the steering axis to measure from, so the former
  // directions stay.
  if (lengthSq3(v) <= 0) return;
  v[3] = 0;
  normalize3(v);
  mul1_331(v1, b1->rotation, v);
  cross3(t, a1, v);
  mul1_331(v2, b1->rotation, t);
  for (int i = 0; i < 3; ++i) v[i] = a1[i] - c * a2[i];
  if (lengthSq3(v) <= 0) return;
  normalize3(v);
  mul1_331(w1, b2->rotation, v);
  cross3(t, a2, v);
  mul1_331(w2, b2->rotation, t);
  v1[3] = v2[3] = w1[3] = w2[3] = 0;
}

void dxJointHinge2::referenceAngle() {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  if (b1 == nullptr || b2 == nullptr) return;
  dScalar a1[3], a2[3], n[3];
  mul0_331(a1, b1->rotation, axis1);
  mul0_331(a2, b2->rotation, axis2);
  cross3(n, a1, a2);
  // For unit axes the length of the cross product is the sine, never negative, so the reference
  // angle lies between 0 and 180 degrees.
  s0 = length3(n);
  c0 = dot3(a1, a2);
}

// Both directions are across the steering axis, so the part of the wheel axis along it drops out
// and a change of the angle between the axes does not disturb the reading. With v1 = x and v2 = y,
// a wheel axis at (cos 0.2, sin 0.2, 0) in body 1's frame reads -0.2, that is, body 1's turn
// relative to body 2.
dScalar dxJointHinge2::angle1() const {
  dScalar a[3], t[3];
  if (const dxBody *b2 = body2())
    mul0_331(a, b2->rotation, axis2);
  else
    copy3(a, axis2);
  if (const dxBody *b1 = body1()) {
    mul1_331(t, b1->rotation, a);
    copy3(a, t);
  }
  return -std::atan2(dot3(a, v2), dot3(a, v1));
}

// Brings the steering axis into the wheel's frame, where it goes round as the wheel spins. atan2
// confines the result to one turn, so full revolutions are not counted.
dScalar dxJointHinge2::angle2() const {
  dScalar b[3], t[3];
  if (const dxBody *b1 = body1())
    mul0_331(b, b1->rotation, axis1);
  else
    copy3(b, axis1);
  if (const dxBody *b2 = body2()) {
    mul1_331(t, b2->rotation, b);
    copy3(b, t);
  }
  return -std::atan2(dot3(b, w2), dot3(b, w1));
}

// Decides which optional rows exist this step. The limit states left here are what AddRow finds in
// FillRows, so this has to run first and the number of rows must agree with it.
void dxJointHinge2::CountRows(dJointRowCount &info) {
  info.row_count = 4;
  info.unbounded_count = 4;
  limot1.limit = 0;
  if (rotationalStopsInRange(limot1)) limot1.TestLimit(angle1());
  if (limot1.limit != 0 || limot1.fmax > 0) ++info.row_count;
  // The wheel spins freely: its axis has a motor but no stops.
  limot2.limit = 0;
  // Kept at 0 above, the limit state can never ask for a row, so only a motor with force adds one.
  if (limot2.fmax > 0) ++info.row_count;
}

void dxJointHinge2::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                             dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                             int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  dScalar a1[4], a2[4], n[4];
  mul0_331(a1, b1->rotation, axis1);
  if (b2 != nullptr)
    mul0_331(a2, b2->rotation, axis2);
  else
    copy3(a2, axis2);
  cross3(n, a1, a2);
  // The sine has to be taken before n is normalized, as the length is lost afterwards.
  const dScalar s = length3(n);
  const dScalar c = dot3(a1, a2);
  n[3] = 0;
  normalize3(n);

  // The suspended ball: the anchor rows along a1, t1, t2.
  dScalar d[3][4];
  copy3(d[0], a1);
  planeSpace(a1, d[1], d[2]);
  dScalar A1[3], A2[3] = {0, 0, 0}, e[3];
  mul0_331(A1, b1->rotation, anchor1);
  if (b2 != nullptr) {
    mul0_331(A2, b2->rotation, anchor2);
    for (int i = 0; i < 3; ++i) e[i] = A2[i] + b2->pos[i] - A1[i] - b1->pos[i];
  } else {
    for (int i = 0; i < 3; ++i) e[i] = anchor2[i] - A1[i] - b1->pos[i];
  }
  const dScalar k = step_rate * world_erp;
  for (int r = 0; r < 3; ++r) {
    dScalar *row = j1 + r * j_skip;
    copy3(row, d[r]);
    // Moves the turning part of the anchor's speed onto w: d . (w x A) = w . (A x d). Body 2
    // enters with a minus sign, which swaps the factors to d x A2.
    cross3(row + 3, A1, d[r]);
    if (b2 != nullptr) {
      dScalar *row2 = j2 + r * j_skip;
      for (int i = 0; i < 3; ++i) row2[i] = -d[r][i];
      cross3(row2 + 3, d[r], A2);
    }
  }
  // Only the row along the steering axis is soft. At step 0.01 with susp_erp 0.2, an error of 0.05
  // gives a target of 100 * 0.2 * 0.05 = 1; with susp_cfm 0.01 the stiffness is 0.2 / (0.01 *
  // 0.01) = 2000. The two rows across it use the world's ERP and leave their CFM as the caller set
  // it.
  rhs_cfm[0] = step_rate * susp_erp * dot3(e, a1);
  rhs_cfm[1] = susp_cfm;
  rhs_cfm[pair_skip] = k * dot3(e, d[1]);
  rhs_cfm[2 * pair_skip] = k * dot3(e, d[2]);

  // The angle between the axes.
  copy3(j1 + 3 * j_skip + 3, n);
  if (b2 != nullptr) {
    dScalar *row = j2 + 3 * j_skip + 3;
    for (int i = 0; i < 3; ++i) row[i] = -n[i];
  }
  // With a reference of 90 degrees (c0 = 0, s0 = 1) and a present angle of 100, c is about -0.174
  // and the target 0.174 k, which is positive and so closes the angle.
  rhs_cfm[3 * pair_skip] = (c0 * s - s0 * c) * k;

  // The spin row takes the next free place: row 5 behind a steering row, row 4 when there is none.
  int row = 4;
  if (limot1.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                    rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, a1, true))
    ++row;
  limot2.AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip, rhs_cfm + row * pair_skip,
                lo_hi + row * pair_skip, a2, true);
}

// Sets the anchor again from its world position so that both bodies' copies agree for the new
// pair. c0, s0 and the reference directions are not renewed here; only the setters below do that.
void dxJointHinge2::RecomputeRelative() {
  dVec3 a = {0, 0, 0, 0};
  getCallerAnchor1(this, a, anchor1, anchor2);
  setAnchors(this, a[0], a[1], a[2], anchor1, anchor2);
  dVec3 x1 = {0, 0, 0, 0}, x2 = {0, 0, 0, 0};
  if (const dxBody *b1 = body1()) mul0_331(x1, b1->rotation, axis1);
  if (const dxBody *b2 = body2()) mul0_331(x2, b2->rotation, axis2);
  // Each call passes null for the other axis, because the two axes are different lines and each
  // belongs to one body alone.
  setAxes(this, x1[0], x1[1], x1[2], axis1, nullptr);
  setAxes(this, x2[0], x2[1], x2[2], nullptr, axis2);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateHinge2(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointHinge2>(w, g);
}

extern "C" ZEL_API void dJointSetHinge2Anchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr) return;
  setAnchors(h, x, y, z, h->anchor1, h->anchor2);
  // Moving the anchor makes the present pose zero for both angles, but leaves the held angle
  // between the axes alone.
  h->referenceDirections();
}

// A null axis keeps its stored value, which lets the single-axis setters share this function. Both
// references read both axes, so they are taken only after the axes are in place; setting one axis
// therefore also renews the held angle and the zero of both angles.
extern "C" ZEL_API void dJointSetHinge2Axes(dJointID j, const dScalar *axis1,
                                            const dScalar *axis2) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr) return;
  if (axis1 != nullptr) setAxes(h, axis1[0], axis1[1], axis1[2], h->axis1, nullptr);
  if (axis2 != nullptr) setAxes(h, axis2[0], axis2[1], axis2[2], nullptr, h->axis2);
  h->referenceAngle();
  h->referenceDirections();
}

extern "C" ZEL_API void dJointSetHinge2Axis1(dJointID j, dScalar x, dScalar y, dScalar z) {
  const dScalar a[3] = {x, y, z};
  dJointSetHinge2Axes(j, a, nullptr);
}

extern "C" ZEL_API void dJointSetHinge2Axis2(dJointID j, dScalar x, dScalar y, dScalar z) {
  const dScalar a[3] = {x, y, z};
  dJointSetHinge2Axes(j, nullptr, a);
}

extern "C" ZEL_API void dJointGetHinge2Anchor(dJointID j, dVec3 out) {
  if (dxJointHinge2 *h = jointAs<dxJointHinge2>(j))
    getCallerAnchor1(h, out, h->anchor1, h->anchor2);
}

extern "C" ZEL_API void dJointGetHinge2Anchor2(dJointID j, dVec3 out) {
  if (dxJointHinge2 *h = jointAs<dxJointHinge2>(j))
    getCallerAnchor2(h, out, h->anchor1, h->anchor2);
}

extern "C" ZEL_API void dJointGetHinge2Axis1(dJointID j, dVec3 out) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr) return;
  if (const dxBody *b1 = h->body1())
    mul0_331(out, b1->rotation, h->axis1);
  else
    zero3(out);
}

extern "C" ZEL_API void dJointGetHinge2Axis2(dJointID j, dVec3 out) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr) return;
  if (const dxBody *b2 = h->body2())
    mul0_331(out, b2->rotation, h->axis2);
  else
    zero3(out);
}

extern "C" ZEL_API dScalar dJointGetHinge2Angle1(dJointID j) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  return h != nullptr ? h->angle1() : 0;
}

extern "C" ZEL_API dScalar dJointGetHinge2Angle2(dJointID j) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  return h != nullptr ? h->angle2() : 0;
}

extern "C" ZEL_API dScalar dJointGetHinge2Angle1Rate(dJointID j) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr || h->body1() == nullptr) return 0;
  dScalar a[3];
  mul0_331(a, h->body1()->rotation, h->axis1);
  dScalar rate = dot3(a, h->body1()->avel);
  // Measured as body 1 relative to body 2, the same sense as angle1 and the steering row.
  if (const dxBody *b2 = h->body2()) rate -= dot3(a, b2->avel);
  return rate;
}

extern "C" ZEL_API dScalar dJointGetHinge2Angle2Rate(dJointID j) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr || h->body1() == nullptr || h->body2() == nullptr) return 0;
  dScalar b[3];
  mul0_331(b, h->body2()->rotation, h->axis2);
  return dot3(b, h->body1()->avel) - dot3(b, h->body2()->avel);
}

extern "C" ZEL_API void dJointAddHinge2Torques(dJointID j, dScalar torque1, dScalar torque2) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr || h->body1() == nullptr || h->body2() == nullptr) return;
  dScalar a1[3], a2[3], t[3];
  mul0_331(a1, h->body1()->rotation, h->axis1);
  mul0_331(a2, h->body2()->rotation, h->axis2);
  // Both torques are summed into one vector, and body 2 gets its exact opposite, so the pair's
  // total torque does not change.
  for (int i = 0; i < 3; ++i) t[i] = torque1 * a1[i] + torque2 * a2[i];
  addTo3(h->body1()->tacc, t);
  subFrom3(h->body2()->tacc, t);
}

extern "C" ZEL_API void dJointSetHinge2Param(dJointID j, int parameter, dScalar value) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr) return;
  // Group 1 addresses the spin axis, and the mask strips the group so that limot2 sees the plain
  // parameter. Whatever is neither in that group nor a suspension parameter goes to the steering
  // axis.
  if (paramGroup(parameter) == 1)
    h->limot2.Set(parameter & 0xff, value);
  else if (parameter == dJointParamSuspensionERP)
    h->susp_erp = value;
  else if (parameter == dJointParamSuspensionCFM)
    h->susp_cfm = value;
  else
    h->limot1.Set(parameter, value);
}

extern "C" ZEL_API dScalar dJointGetHinge2Param(dJointID j, int parameter) {
  dxJointHinge2 *h = jointAs<dxJointHinge2>(j);
  if (h == nullptr) return 0;
  // Tested in the same order as in the setter, so that a value is read back from the place it was
  // written to.
  if (paramGroup(parameter) == 1) return h->limot2.Get(parameter & 0xff);
  if (parameter == dJointParamSuspensionERP) return h->susp_erp;
  if (parameter == dJointParamSuspensionCFM) return h->susp_cfm;
  return h->limot1.Get(parameter);
}
