// miniZEL: the plane-2D joint.
//
// Keeps body 1 in the world plane z = 0, turning only about z:
//   row 0     C = z1, J1 = [ (0, 0, 1)  0 ], rhs = -k z1
//   rows 1-2  no rotation about x or y: J1 = [ 0  (1, 0, 0) ], [ 0  (0, 1, 0) ]
// with optional motors along x and y and about z on the rows after them.
#include "joints/joint_geometry.h"
#include "joints/limits.h"

using namespace zel;

namespace {

struct dxJointPlane2D : dxJoint {
  static constexpr dJointKind kKind = dJointKindPlane2D;

  int row_motor_x = 0;  // this step's row of each motor, 0 for none
  int row_motor_y = 0;
  int row_motor_angle = 0;
  dxLimitMotor motor_x;
  dxLimitMotor motor_y;
  dxLimitMotor motor_angle;

  explicit dxJointPlane2D(dxWorld *w) : dxJoint(w) {
    motor_x.Init(w);
    motor_y.Init(w);
    motor_angle.Init(w);
  }

  void CountRows(dJointRowCount &info) override {
    int rows = 3;
    row_motor_x = motor_x.fmax > 0 ? rows++ : 0;
    row_motor_y = motor_y.fmax > 0 ? rows++ : 0;
    row_motor_angle = motor_angle.fmax > 0 ? rows++ : 0;
    info.row_count = static_cast<uint8_t>(rows);
    info.unbounded_count = 3;
  }
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override {
    j1[2] = 1;
    rhs_cfm[0] = -step_rate * world_erp * body1()->pos[2];
    j1[j_skip + 3] = 1;
    j1[2 * j_skip + 4] = 1;
    static const dScalar kX[3] = {1, 0, 0}, kY[3] = {0, 1, 0}, kZ[3] = {0, 0, 1};
    struct {
      dxLimitMotor &m;
      int row;
      const dScalar *axis;
      bool rotational;
    } motors[] = {{motor_x, row_motor_x, kX, false},
                  {motor_y, row_motor_y, kY, false},
                  {motor_angle, row_motor_angle, kZ, true}};
    for (auto &mo : motors) {
      if (mo.row <= 0) continue;
      mo.m.limit = 0;
      mo.m.AddRow(this, step_rate, j1 + mo.row * j_skip, j2 + mo.row * j_skip,
                  rhs_cfm + mo.row * pair_skip, lo_hi + mo.row * pair_skip, mo.axis, mo.rotational);
    }
  }
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointPlane2D); }
};

}  // namespace

extern "C" ZEL_API dJointID dJointCreatePlane2D(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointPlane2D>(w, g);
}

extern "C" ZEL_API void dJointSetPlane2DXParam(dJointID j, int parameter, dScalar value) {
  if (dxJointPlane2D *p = jointAs<dxJointPlane2D>(j)) p->motor_x.Set(parameter, value);
}

extern "C" ZEL_API void dJointSetPlane2DYParam(dJointID j, int parameter, dScalar value) {
  if (dxJointPlane2D *p = jointAs<dxJointPlane2D>(j)) p->motor_y.Set(parameter, value);
}

extern "C" ZEL_API void dJointSetPlane2DAngleParam(dJointID j, int parameter, dScalar value) {
  if (dxJointPlane2D *p = jointAs<dxJointPlane2D>(j)) p->motor_angle.Set(parameter, value);
}
