// miniZEL internal: the hinge joint.
//
// A ball joint plus two rows that keep the hinge axis, fixed in each body,
// common to both: only rotation about it remains.
//   rows 0-2  anchors together (see ball.h)
//   rows 3-4  with a1 = R1 axis1 and (u, w) perpendicular to it:
//             Cdot = u . (w1 - w2),  w . (w1 - w2)
//             J1 = [ 0  u ]  J2 = [ 0  -u ]   (and w)
//             With a2 = R2 axis2, b = a1 x a2 is (for small errors) the
//             rotation of body 2 away from body 1 across the axis, so
//             rhs = k (b . u), k (b . w) turns it back.
//   row 5     limit and motor of the angle about a1 (see limits.h),
//             whose rate is a1 . (w1 - w2).
// The angle is measured from qrel, the relative rotation when the anchor or
// axis was last set (see joint_geometry.h).
#ifndef MINIZEL_SRC_JOINTS_HINGE_H
#define MINIZEL_SRC_JOINTS_HINGE_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointHinge : dxJoint {
  static constexpr dJointKind kKind = dJointKindHinge;

  dVec3 anchor1;  // body 1's frame
  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dVec3 axis1;    // body 1's frame, unit
  dVec3 axis2;    // body 2's frame (world frame without body 2)
  dQuat qrel;     // relative rotation at angle 0
  dxLimitMotor limot;

  explicit dxJointHinge(dxWorld *w);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointHinge); }
  void RecomputeRelative() override;
};

#endif  // MINIZEL_SRC_JOINTS_HINGE_H
