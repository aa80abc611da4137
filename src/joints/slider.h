// miniZEL internal: the slider joint.
//
// Relative rotation locked and the bodies kept on a line along the axis a1
// (fixed in body 1): only translation along a1 remains.
//   rows 0-2  relative rotation held at qrel (see joint_geometry.h)
//   rows 3-4  with (u, w) perpendicular to a1 and c = p2 - p1:
//             C = u . (p1 - p2 - R2 offset)     (and w)
//             Cdot = u . (v1 - v2) + (c x u) . w2, and since rows 0-2 make
//             w1 = w2 the angular part is shared out evenly:
//             J1 = [ u  (c x u)/2 ]   J2 = [ -u  (c x u)/2 ]
//             rhs = k u . (c + R2 offset)
//             so that a rigid motion of both bodies gives J v = 0.
//   row 5     limit and motor of the position a1 . (p1 - p2 - R2 offset),
//             whose rate is a1 . (v1 - v2) (see limits.h).
// Without body 2, offset is a world point and p2 = 0, R2 = I, v2 = 0.
#ifndef MINIZEL_SRC_JOINTS_SLIDER_H
#define MINIZEL_SRC_JOINTS_SLIDER_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointSlider : dxJoint {
  static constexpr dJointKind kKind = dJointKindSlider;

  dVec3 axis1;   // body 1's frame, unit
  dQuat qrel;    // relative rotation held
  dVec3 offset;  // p1 - p2 in body 2's frame at position 0 (world p1 without body 2)
  dxLimitMotor limot;

  explicit dxJointSlider(dxWorld *w);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointSlider); }
  void RecomputeRelative() override;

  // Position along the axis as the caller sees it (negated when reversed).
  dScalar Position() const;
};

namespace zel {

// offset = R2^T (p1 - p2), or p1 without body 2; nothing without body 1.
void sliderOffset(const dxJoint *j, dScalar *offset);

}  // namespace zel

#endif  // MINIZEL_SRC_JOINTS_SLIDER_H
