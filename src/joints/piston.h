// miniZEL internal: the piston joint.
//
// Body 2 slides along and turns about one axis ax, fixed in body 1.
//   rows 0-1  rotation across ax locked: with a2 body 2's copy of the axis and
//             b = ax x a2, rhs = k (b . t1), k (b . t2)
//   rows 2-3  body 2's anchor stays on the line through body 1's anchor along
//             ax: along t1, t2 as the PR joint's rows 2-3 (see pr.h)
//   row 4+    limit and motor of the slide, then of the rotation about ax;
//             the rotation's stops are honoured at any finite value
#ifndef MINIZEL_SRC_JOINTS_PISTON_H
#define MINIZEL_SRC_JOINTS_PISTON_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointPiston : dxJoint {
  static constexpr dJointKind kKind = dJointKindPiston;

  dVec3 axis1;    // body 1's frame
  dVec3 axis2;    // body 2's frame (world frame without body 2)
  dQuat qrel;     // relative rotation at angle 0
  dVec3 anchor1;  // body 1's frame
  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dxLimitMotor limotP;
  dxLimitMotor limotR;

  explicit dxJointPiston(dxWorld *w);

  // As the caller sees it: negated for a reversed joint.
  dScalar position() const;

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointPiston); }
  void RecomputeRelative() override;
};

#endif  // MINIZEL_SRC_JOINTS_PISTON_H
