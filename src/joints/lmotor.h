// miniZEL internal: the linear motor.
//
// Drives the relative velocity of two bodies along up to three axes, each
// stored in the world frame or in a body's frame, within a force budget per
// axis: one row per powered axis (see limits.h). It has no stops. Declared
// here so that the world export can read its axes.
#ifndef MINIZEL_SRC_JOINTS_LMOTOR_H
#define MINIZEL_SRC_JOINTS_LMOTOR_H

#include "core/vecops.h"
#include "joints/joint.h"
#include "joints/limits.h"

struct dxJointLMotor : dxJoint {
  static constexpr dJointKind kKind = dJointKindLMotor;

  int num = 0;             // axes in use, 0 to 3
  int rel[3] = {0, 0, 0};  // frame of each axis: 0 world, 1 body 1, 2 body 2
  dVec3 axis[3];           // unit, in the frame rel names
  dxLimitMotor limot[3];

  explicit dxJointLMotor(dxWorld *w) : dxJoint(w) {
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 4; ++c) axis[i][c] = 0;
      limot[i].Init(w);
    }
  }

  void worldAxis(int i, dScalar *e) const {
    if (rel[i] == 1 && body1() != nullptr)
      zel::mul0_331(e, body1()->rotation, axis[i]);
    else if (rel[i] == 2 && body2() != nullptr)
      zel::mul0_331(e, body2()->rotation, axis[i]);
    else
      zel::copy3(e, axis[i]);
  }

  void CountRows(dJointRowCount &info) override {
    info.row_count = 0;
    info.unbounded_count = 0;
    for (int i = 0; i < num; ++i) {
      // Stops are never tested: only a powered axis gives a row.
      limot[i].limit = 0;
      if (limot[i].fmax > 0) ++info.row_count;
    }
  }
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override {
    int row = 0;
    for (int i = 0; i < num; ++i) {
      dScalar e[3];
      worldAxis(i, e);
      if (limot[i].AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                          rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, e, false))
        ++row;
    }
  }
  void MaxRows(uint8_t &count) override { count = static_cast<uint8_t>(num); }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointLMotor); }
};

#endif  // MINIZEL_SRC_JOINTS_LMOTOR_H
