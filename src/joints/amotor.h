// miniZEL internal: the angular motor.
//
// Drives or limits the relative rotation of two bodies about up to three
// axes; one row per axis that is powered or at a stop (see limits.h).
//
// User mode: each axis is stored in the frame `rel` names (world, body 1 or
// body 2) and its angle is whatever the user last set.
//
// Euler mode: three axes, e1 fixed in body 1, e3 fixed in body 2 and
// e2 = e3 x e1 across both, and the angles of the relative rotation about
// them are computed each step from reference directions taken when the mode
// or an axis was set: reference1 is e3 in body 1's frame and reference2 is e1
// in body 2's frame at that moment. The relative angular velocity decomposes
// as w = t0' e1 + t1' e2 + t2' e3, so the rows that drive each angle alone
// act along the dual directions e2 x e3, e2 and e1 x e2.
#ifndef MINIZEL_SRC_JOINTS_AMOTOR_H
#define MINIZEL_SRC_JOINTS_AMOTOR_H

#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointAMotor : dxJoint {
  static constexpr dJointKind kKind = dJointKindAMotor;

  int mode = 0;          // dAMotorModeUser or dAMotorModeEuler
  int num = 0;           // axes in use, 0 to 3
  int rel[3] = {0, 0, 0};  // frame of each axis: 0 world, 1 body 1, 2 body 2
  dVec3 axis[3];         // unit, in the frame rel names
  dVec3 reference1;      // Euler: axis 3 in body 1's frame
  dVec3 reference2;      // Euler: axis 1 in body 2's frame (world frame without body 2)
  dScalar angle[3];      // present angles
  dxLimitMotor limot[3];

  explicit dxJointAMotor(dxWorld *w);

  bool euler() const { return mode == dAMotorModeEuler; }
  // World axes e[0..2]: user mode for i < num, Euler mode all three.
  void worldAxes(dScalar e[3][4]) const;
  // The direction a row about axis i acts along.
  void rowDirection(const dScalar e[3][4], int i, dScalar *out) const;
  void computeReferences();
  void computeEulerAngles(const dScalar e[3][4]);

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = static_cast<uint8_t>(num); }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointAMotor); }
};

namespace zel {
// Axis index clamped into 0..2.
inline int clampAxis(int anum) { return anum < 0 ? 0 : anum > 2 ? 2 : anum; }
// The limot a motor parameter code selects: group 0 for a negative code,
// code / 256 below 768, else 2.
inline int motorParamGroup(int code) { return code < 0 ? 0 : code < 768 ? code / 256 : 2; }
}  // namespace zel

#endif  // MINIZEL_SRC_JOINTS_AMOTOR_H
