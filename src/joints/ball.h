// miniZEL internal: the ball joint.
//
// Point-to-point constraint: an anchor fixed in each body, held together.
//   C = (p1 + R1 a1) - (p2 + R2 a2)
//   Cdot = v1 + w1 x A1 - v2 - w2 x A2            (A = R a)
//   J1 = [ I  -[A1]x ]    J2 = [ -I  [A2]x ]
// Three unbounded rows; rotation stays free. The joint uses its own ERP and
// CFM, copied from the world at creation.
#ifndef MINIZEL_SRC_JOINTS_BALL_H
#define MINIZEL_SRC_JOINTS_BALL_H

#include "joints/joint.h"

struct dxJointBall : dxJoint {
  static constexpr dJointKind kKind = dJointKindBall;

  dVec3 anchor1;  // body 1's frame
  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dScalar erp;
  dScalar cfm;

  explicit dxJointBall(dxWorld *w);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 3; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointBall); }
  void RecomputeRelative() override;
};

#endif  // MINIZEL_SRC_JOINTS_BALL_H
