// miniZEL: the linear motor.
//
// Drives the relative velocity of two bodies along up to three axes, each
// stored in the world frame or in a body's frame, within a force budget per
// axis: one row per powered axis (see limits.h). It has no stops.
#include "joints/lmotor.h"

#include "joints/amotor.h"
#include "joints/joint_geometry.h"

using namespace zel;

extern "C" ZEL_API dJointID dJointCreateLMotor(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointLMotor>(w, g);
}

extern "C" ZEL_API void dJointSetLMotorNumAxes(dJointID j, int num) {
  if (dxJointLMotor *m = jointAs<dxJointLMotor>(j)) m->num = num < 0 ? 0 : num > 3 ? 3 : num;
}

extern "C" ZEL_API int dJointGetLMotorNumAxes(dJointID j) {
  dxJointLMotor *m = jointAs<dxJointLMotor>(j);
  return m != nullptr ? m->num : 0;
}

extern "C" ZEL_API void dJointSetLMotorAxis(dJointID j, int anum, int rel, dScalar x, dScalar y,
                                            dScalar z) {
  dxJointLMotor *m = jointAs<dxJointLMotor>(j);
  if (m == nullptr) return;
  anum = clampAxis(anum);
  if (rel == 2 && m->body2() == nullptr) rel = 1;
  m->rel[anum] = rel;
  const dScalar v[3] = {x, y, z};
  dScalar *a = m->axis[anum];
  // Without the body an axis is meant to turn with, it is kept as given.
  if (rel == 1 && m->body1() != nullptr)
    mul1_331(a, m->body1()->rotation, v);
  else if (rel == 2)
    mul1_331(a, m->body2()->rotation, v);
  else
    copy3(a, v);
  a[3] = 0;
  normalize3(a);
}

extern "C" ZEL_API void dJointGetLMotorAxis(dJointID j, int anum, dVec3 out) {
  if (dxJointLMotor *m = jointAs<dxJointLMotor>(j)) copy3(out, m->axis[clampAxis(anum)]);
}

extern "C" ZEL_API void dJointSetLMotorParam(dJointID j, int parameter, dScalar value) {
  if (dxJointLMotor *m = jointAs<dxJointLMotor>(j))
    m->limot[motorParamGroup(parameter)].Set(parameter & 0xff, value);
}

extern "C" ZEL_API dScalar dJointGetLMotorParam(dJointID j, int parameter) {
  dxJointLMotor *m = jointAs<dxJointLMotor>(j);
  return m != nullptr ? m->limot[motorParamGroup(parameter)].Get(parameter & 0xff) : 0;
}
