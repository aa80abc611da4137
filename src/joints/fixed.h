// miniZEL internal: the fixed joint.
//
// All six relative degrees of freedom locked.
//   rows 0-2  C = p1 - p2 - R1 offset      (offset in body 1's frame)
//             Cdot = v1 - w1 x o - v2,  o = R1 offset
//             J1 = [ I  [o]x ]   J2 = [ -I  0 ]
//             rhs = k' (o + p2 - p1), k' from the joint's own ERP;
//             the joint's own CFM
//   rows 3-5  relative rotation held at qrel (see joint_geometry.h)
// Without body 2: C = p1 - offset, offset a world point, no angular part.
// The pose to keep is taken by dJointSetFixed, not at attachment.
#ifndef MINIZEL_SRC_JOINTS_FIXED_H
#define MINIZEL_SRC_JOINTS_FIXED_H

#include "joints/joint.h"

struct dxJointFixed : dxJoint {
  static constexpr dJointKind kKind = dJointKindFixed;

  dQuat qrel;    // relative rotation held
  dVec3 offset;  // p1 - p2 in body 1's frame (world p1 without body 2)
  dScalar erp;
  dScalar cfm;

  explicit dxJointFixed(dxWorld *w);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointFixed); }
};

#endif  // MINIZEL_SRC_JOINTS_FIXED_H
