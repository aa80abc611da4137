// miniZEL internal: the double-ball and double-hinge joints.
//
// Double ball: a rigid rod with ball ends between a point of body 1 and a
// point of body 2 (or a world point):
//   row 0     C = |A1 - A2| - target, with n the unit direction A1 - A2:
//             Cdot = n . (v1 + w1 x a1 - v2 - w2 x a2), a = R anchor
//             J1 = [ n  a1 x n ]   J2 = [ -n  n x a2 ]
//             rhs = k (target - |A1 - A2|), the joint's own ERP and CFM
// When the anchors coincide the rod has no direction; the relative velocity
// of the anchor points, or else x, stands in for it.
//
// Double hinge: a double ball whose bodies also keep one axis h common
// (rows 1-2, as a hinge's rows 3-4) and whose anchors may not separate along
// it (row 3: C = h . (A1 - A2), acting at the bodies' midpoint).
#ifndef MINIZEL_SRC_JOINTS_DBALL_H
#define MINIZEL_SRC_JOINTS_DBALL_H

#include "joints/joint.h"

struct dxJointDBall : dxJoint {
  static constexpr dJointKind kKind = dJointKindDBall;

  dVec3 anchor1;  // body 1's frame (world frame without body 1)
  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dScalar erp;
  dScalar cfm;
  dScalar target_distance = 0;

  explicit dxJointDBall(dxWorld *w);

  // World anchor points.
  void worldAnchors(dScalar *A1, dScalar *A2) const;
  void updateTargetDistance();
  // Row 0, shared with the double hinge.
  void distanceRow(dScalar step_rate, dScalar *j1, dScalar *j2, dScalar *rhs_cfm) const;

  void CountRows(dJointRowCount &info) override {
    info.row_count = 1;
    info.unbounded_count = 1;
  }
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 1; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointDBall); }
  void RecomputeRelative() override { updateTargetDistance(); }
};

struct dxJointDHinge : dxJointDBall {
  static constexpr dJointKind kKind = dJointKindDHinge;

  dVec3 axis1;  // body 1's frame
  dVec3 axis2;  // body 2's frame (world frame without body 2)

  explicit dxJointDHinge(dxWorld *w);

  void CountRows(dJointRowCount &info) override {
    info.row_count = 4;
    info.unbounded_count = 4;
  }
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 4; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointDHinge); }
};

#endif  // MINIZEL_SRC_JOINTS_DBALL_H
