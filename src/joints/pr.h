// miniZEL internal: the prismatic-rotoide (PR) joint.
//
// Body 2 slides along the prismatic axis ax, fixed in body 1, and turns about
// the rotoide axis r, fixed in both bodies (r across ax).
//   rows 0-1  rotation about ax and about m = r x ax locked: body 2's copy
//             r2 of the rotoide axis stays along body 1's r1; with
//             b = r1 x r2, rhs = k (b . ax), k (b . m)
//   rows 2-3  the anchor (a point of body 2) stays on the line through body
//             1's anchor point along ax: along r1 and m,
//             Cdot = d . (v1 + w1 x dist - v2 - w2 x o2),
//             dist = the anchor point from p1, o2 = from p2, and with
//             e = dist - R1 offset (body 2's anchor from body 1's)
//             rhs = k (d . e)
//   row 4+    limit and motor of the slide along ax, then of the rotation
//             about r1 (see limits.h)
// The position along ax is body 1's anchor minus body 2's; the angle is
// measured from qrel as for the hinge.
#ifndef MINIZEL_SRC_JOINTS_PR_H
#define MINIZEL_SRC_JOINTS_PR_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointPR : dxJoint {
  static constexpr dJointKind kKind = dJointKindPR;

  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dVec3 axisR1;   // rotoide axis, body 1's frame
  dVec3 axisR2;   // rotoide axis, body 2's frame (world frame without body 2)
  dVec3 axisP1;   // prismatic axis, body 1's frame
  dQuat qrel;     // relative rotation at angle 0
  dVec3 offset;   // the anchor in body 1's frame
  dxLimitMotor limotR;
  dxLimitMotor limotP;

  explicit dxJointPR(dxWorld *w);

  // As the caller sees it: negated for a reversed joint.
  dScalar position() const;

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointPR); }
  void RecomputeRelative() override;
};

namespace zel {
// The world point of body 2's anchor (the stored one without body 2) seen from
// body 1's position: dist = A2 - p1; o2 = R2 anchor2 (0 without body 2).
void anchorFromBody1(const dxJoint *j, const dScalar *anchor2, dScalar *dist, dScalar *o2);
}  // namespace zel

#endif  // MINIZEL_SRC_JOINTS_PR_H
