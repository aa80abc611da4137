// miniZEL internal: the universal joint.
//
// A ball joint whose two axes, u1 fixed in body 1 and u2 fixed in body 2, are
// kept perpendicular: each body may turn about its own axis (a cardan joint).
//   rows 0-2  anchors together (see joint_geometry.h)
//   row 3     C = u1 . u2
//             Cdot = (u1 x u2) . (w1 - w2), so with n = u1 x u2' (u2' the part
//             of u2 across u1, normalised) J1 = [ 0  n ]  J2 = [ 0  -n ] and
//             rhs = -k (u1 . u2)
//   row 4+    limit and motor about u1, then about u2 (see limits.h)
//
// Angles. Q(a->b) is the rotation of the frame built on (a, b) by
// dRFrom2Axes. With qrel1 = conj(q1) Q(u1->u2) taken when the geometry is set,
//   angle 1 = angle of conj(q1) Q(u1->u2) conj(qrel1) about axis1,
// which is zero there and grows as body 1 turns forward about u1. Angle 2 is
// the same construction from body 2's side, negated, so that both rates read
// as a . (w1 - w2) like a hinge's.
//
// A reversed joint (attached as (null, b)) swaps the roles of the two axes in
// every public function, so the caller's axis 1 is the one in the world frame.
#ifndef MINIZEL_SRC_JOINTS_UNIVERSAL_H
#define MINIZEL_SRC_JOINTS_UNIVERSAL_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointUniversal : dxJoint {
  static constexpr dJointKind kKind = dJointKindUniversal;

  dVec3 anchor1;  // body 1's frame
  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dVec3 axis1;    // body 1's frame, unit
  dVec3 axis2;    // body 2's frame (world frame without body 2), unit
  dQuat qrel1;    // reference rotations of the two axes
  dQuat qrel2;
  dxLimitMotor limot1;
  dxLimitMotor limot2;

  explicit dxJointUniversal(dxWorld *w);

  // World axes u1, u2.
  void worldAxes(dScalar *u1, dScalar *u2) const;
  // qrel1, qrel2 from the present pose, so that the angles read offset1 and
  // offset2 now. Nothing without a body 1.
  void computeReferences(dScalar offset1 = 0, dScalar offset2 = 0);
  // Internal angles (0, 0 without a body 1).
  void angles(dScalar &a1, dScalar &a2) const;
  dScalar angle1() const;
  dScalar angle2() const;
  // Rate of the internal angle about the world axis a: a . (w1 - w2).
  dScalar rateAbout(const dScalar *a) const;

  // Setters as the caller sees them (reversal swaps the axes).
  void setCallerAxis(int which, dScalar x, dScalar y, dScalar z);
  void getCallerAxis(int which, dScalar *out) const;
  // Limit tests and row counts shared with the prismatic-universal joint:
  // adds one row per limot at a stop or powered.
  void countAngularRows(dJointRowCount &info);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointUniversal); }
  void RecomputeRelative() override;

 protected:
  // For the derived prismatic-universal joint, which sets its own defaults.
  dxJointUniversal(dxWorld *w, const dScalar *default_axis1, const dScalar *default_axis2);
};

#endif  // MINIZEL_SRC_JOINTS_UNIVERSAL_H
