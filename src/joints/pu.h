// miniZEL internal: the prismatic-universal (PU) joint.
//
// A universal joint (see universal.h) whose anchor slides along the axis aP,
// fixed in body 1: body 1's anchor point A1 and body 2's A2 stay on one line
// along aP.
//   row 0     the universal cross pin: u1 . u2 = 0
//   rows 1-2  across aP (t1, t2): Cdot = t . (v1 + w1 x d1 - v2 - w2 x d2),
//             d = A - p; rhs = k (t . (A2 - A1))
//   row 3+    limits and motors about u1, about u2, then of the slide along
//             aP, whose force acts at the anchor points
// The position along aP is A1 - A2 measured along it.
#ifndef MINIZEL_SRC_JOINTS_PU_H
#define MINIZEL_SRC_JOINTS_PU_H

#include "joints/universal.h"

struct dxJointPU : dxJointUniversal {
  static constexpr dJointKind kKind = dJointKindPU;

  dVec3 axisP;  // prismatic axis, body 1's frame
  dxLimitMotor limotP;

  explicit dxJointPU(dxWorld *w);

  // As the caller sees it: negated for a reversed joint.
  dScalar position() const;
  // The anchors from the world point with body 1 taken at p1 + d.
  void setAnchorsShifted(dScalar x, dScalar y, dScalar z, const dScalar *d);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointPU); }
  void RecomputeRelative() override;
};

#endif  // MINIZEL_SRC_JOINTS_PU_H
