// miniZEL internal: the hinge-2 joint, a steered and suspended wheel.
//
// Body 1 (the chassis) carries the steering axis a1, body 2 (the wheel) its
// spin axis a2.
//   rows 0-2  the anchor points together, along a1, t1, t2 (t1, t2 across
//             a1): the row along a1 is the suspension, with its own ERP and
//             CFM, so it gives like a damped spring of stiffness
//             susp_erp / (h susp_cfm)
//   row 3     the angle phi between a1 and a2 held at its value when the
//             axes were set (cosine c0, sine s0): with n = a1 x a2 unit,
//             Cdot = -(d phi / dt) = n . (w1 - w2) and
//             rhs = k sin(phi - phi0) = k (c0 s - s0 c)
//   row 4+    limit and motor of steering about a1, then a motor (no
//             stops) of the wheel's spin about a2
// Angle 1 (steering) is measured in body 1's frame against the reference
// directions v1, v2; angle 2 (spin) in body 2's frame against w1, w2. The
// joint acts only with both bodies, and its axis, angle, rate and torque
// functions ignore reversal (which then implies a missing body).
#ifndef MINIZEL_SRC_JOINTS_HINGE2_H
#define MINIZEL_SRC_JOINTS_HINGE2_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointHinge2 : dxJoint {
  static constexpr dJointKind kKind = dJointKindHinge2;

  dVec3 anchor1;  // body 1's frame
  dVec3 anchor2;  // body 2's frame (world frame without body 2)
  dVec3 axis1;    // steering axis, body 1's frame
  dVec3 axis2;    // wheel axis, body 2's frame
  dScalar c0, s0; // cosine and sine of the reference angle between the axes
  dVec3 v1, v2;   // body 1's frame: reference directions of angle 1
  dVec3 w1, w2;   // body 2's frame: reference directions of angle 2
  dxLimitMotor limot1;
  dxLimitMotor limot2;
  dScalar susp_erp, susp_cfm;

  explicit dxJointHinge2(dxWorld *w);

  // v1, v2, w1, w2 from the present pose (needs both bodies).
  void referenceDirections();
  // s0, c0 from the present world axes (needs both bodies).
  void referenceAngle();
  dScalar angle1() const;
  dScalar angle2() const;

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointHinge2); }
  void RecomputeRelative() override;
};

#endif  // MINIZEL_SRC_JOINTS_HINGE2_H
