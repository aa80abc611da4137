// miniZEL: the angular motor (see amotor.h).
#include "joints/amotor.h"

#include <cmath>

#include "joints/joint_geometry.h"

using namespace zel;

// Powers or limits the relative rotation of two bodies about up to three axes. The C setters store
// axes and modes in the frames of the bodies attached at that moment, so attach the bodies first.
// In a step, CountRows refreshes the Euler angles and tests the stops, then FillRows builds one
// row for each axis that is powered or at a stop. Both start from worldAxes, which turns the
// stored axes into world directions; rowDirection then picks the line each row acts along. A
// reversed joint holds its two bodies swapped, so the C functions swap body numbers or flip signs
// to keep the caller's view.
dxJointAMotor::dxJointAMotor(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) axis[i][c] = 0;
    angle[i] = 0;
    limot[i].Init(w);
  }
  for (int c = 0; c < 4; ++c) reference1[c] = reference2[c] = 0;
}

void dxJointAMotor::worldAxes(dScalar e[3][4]) const {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  for (int i = 0; i < 3; ++i) e[i][3] = 0;
  if (euler()) {
    // Axis 1 turns with body 1 and axis 3 with body 2 (the other way round
    // for a reversed joint, whose stored bodies are swapped).
    const int s = isReversed() ? 2 : 0;
    // Body 1 is read without a test, so Euler callers must make sure it is attached. Body 2 may be
    // missing, and its axis is then already a world direction.
    mul0_331(e[s], b1->rotation, axis[s]);
    if (b2 != nullptr)
      mul0_331(e[2 - s], b2->rotation, axis[2 - s]);
    else
      copy3(e[2 - s], axis[2 - s]);
    // e2 is rebuilt from the other two rather than read from axis[1], so it stays perpendicular to
    // both as the bodies turn. Its length before normalizing is the sine of the angle between e1
    // and e3, which shrinks to nothing as they line up.
    cross3(e[1], e[2], e[0]);
    normalize3(e[1]);
    return;
  }
  // Only the first num entries are filled. An axis whose body is missing falls through to the
  // plain copy and is taken as a world direction.
  for (int i = 0; i < num; ++i) {
    if (rel[i] == 1 && b1 != nullptr)
      mul0_331(e[i], b1->rotation, axis[i]);
    else if (rel[i] == 2 && b2 != nullptr)
      mul0_331(e[i], b2->rotation, axis[i]);
    else
      copy3(e[i], axis[i]);
  }
}

void dxJointAMotor::rowDirection(const dScalar e[3][4], int i, dScalar *out) const {
  if (!euler()) {
    copy3(out, e[i]);
  } else if (i == 0) {
    // e2 x e3 is perpendicular to e2 and e3, so turning about those two does not show in this row.
    // With e1 = x and e3 = z, e2 is y and the three directions come out as x, y and z, the axes
    // themselves; they part from the axes once e1 and e3 are no longer at right angles.
    cross3(out, e[1], e[2]);
  } else if (i == 1) {
    copy3(out, e[1]);
  } else {
    cross3(out, e[0], e[1]);
  }
}

void dxJointAMotor::computeReferences() {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return;
  // `first` is the axis carried by stored body 1 and `third` the one carried by stored body 2. In
  // a reversed joint these are axis[2] and axis[0].
  const dScalar *first = isReversed() ? axis[2] : axis[0];
  const dScalar *third = isReversed() ? axis[0] : axis[2];
  dScalar t[3];
  if (const dxBody *b2 = body2()) {
    // Each axis goes out to the world through its own body, then into the other body's frame. The
    // pose at this call thus becomes the one the angles are measured from.
    mul0_331(t, b2->rotation, third);
    mul1_331(reference1, b1->rotation, t);
    mul0_331(t, b1->rotation, first);
    mul1_331(reference2, b2->rotation, t);
  } else {
    mul1_331(reference1, b1->rotation, third);
    mul0_331(reference2, b1->rotation, first);
  }
  reference1[3] = reference2[3] = 0;
}

void dxJointAMotor::computeEulerAngles(const dScalar e[3][4]) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  dScalar r1[3], r2[3], t[3];
  mul0_331(r1, b1->rotation, reference1);
  if (b2 != nullptr)
    mul0_331(r2, b2->rotation, reference2);
  else
    copy3(r2, reference2);
  // r is where e3 stood at reference time, carried by the caller's body 1, and rp is where e1
  // stood, carried by the caller's body 2. The swap undoes the reversal, so the formulas below
  // need no second form.
  const dScalar *r = isReversed() ? r2 : r1;
  const dScalar *rp = isReversed() ? r1 : r2;
  cross3(t, e[0], r);
  // At the reference pose e3 equals r and the angle is 0. With e1 = x and r = z, turning body 2 by
  // +30 degrees about x gives e3 = (0, -0.5, 0.866) and t = (0, -1, 0), so the result is
  // -atan2(0.5, 0.866) = -30 degrees. The minus sign makes the angle grow when body 1 turns ahead
  // of body 2.
  angle[0] = -std::atan2(dot3(e[2], t), dot3(e[2], r));
  cross3(t, e[0], e[1]);
  angle[1] = -std::atan2(dot3(e[2], e[0]), dot3(e[2], t));
  cross3(t, e[1], e[2]);
  angle[2] = -std::atan2(dot3(rp, e[1]), dot3(rp, t));
}

void dxJointAMotor::CountRows(dJointRowCount &info) {
  info.row_count = 0;
  info.unbounded_count = 0;
  // Angles must be current before the stops are tested below. User mode keeps whatever angle was
  // last set.
  if (euler() && body1() != nullptr) {
    dScalar e[3][4];
    worldAxes(e);
    computeEulerAngles(e);
  }
  for (int i = 0; i < num; ++i) {
    // No range check: infinite stops never trigger.
    if (limot[i].TestLimit(angle[i]) || limot[i].fmax > 0) ++info.row_count;
  }
}

void dxJointAMotor::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                             dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                             int *friction_index) {
  dScalar e[3][4];
  worldAxes(e);
  // `row` moves on only when AddRow reports a row, so the rows stay packed. If axis 0 is idle and
  // axis 1 powered, axis 1 fills row 0.
  int row = 0;
  for (int i = 0; i < num; ++i) {
    dScalar d[3];
    rowDirection(e, i, d);
    if (limot[i].AddRow(this, step_rate, j1 + row * j_skip, j2 + row * j_skip,
                        rhs_cfm + row * pair_skip, lo_hi + row * pair_skip, d, true))
      ++row;
  }
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateAMotor(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointAMotor>(w, g);
}

extern "C" ZEL_API void dJointSetAMotorMode(dJointID j, int mode) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  if (m == nullptr) return;
  m->mode = mode;
  if (m->euler()) {
    m->num = 3;
    // Taking references here makes the present pose the starting point. Going back to user mode
    // leaves num at 3 and the angles at their last values.
    m->computeReferences();
  }
}

extern "C" ZEL_API int dJointGetAMotorMode(dJointID j) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  return m != nullptr ? m->mode : 0;
}

extern "C" ZEL_API void dJointSetAMotorNumAxes(dJointID j, int num) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  if (m == nullptr) return;
  // Euler mode needs all three axes and ignores the request. In user mode 5 becomes 3 and -2
  // becomes 0.
  m->num = m->euler() ? 3 : (num < 0 ? 0 : num > 3 ? 3 : num);
}

extern "C" ZEL_API int dJointGetAMotorNumAxes(dJointID j) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  return m != nullptr ? m->num : 0;
}

extern "C" ZEL_API void dJointSetAMotorAxis(dJointID j, int anum, int rel, dScalar x, dScalar y,
                                            dScalar z) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  if (m == nullptr) return;
  anum = clampAxis(anum);
  // The caller's body 1 is stored body 2 in a reversed joint, so 1 and 2 trade places;
  // dJointGetAMotorAxisRel trades them back.
  if (m->isReversed() && (rel == 1 || rel == 2)) rel = 3 - rel;
  m->rel[anum] = rel;
  const dScalar v[3] = {x, y, z};
  dScalar *a = m->axis[anum];
  // The world vector is moved into the frame of its body so that it turns with it. Euler mode does
  // not look at rel when reading axes back, so there axis 0 has to be given with rel 1 and axis 2
  // with rel 2.
  if (rel == 1 && m->body1() != nullptr)
    mul1_331(a, m->body1()->rotation, v);
  else if (rel == 2 && m->body2() != nullptr)
    mul1_331(a, m->body2()->rotation, v);
  else
    copy3(a, v);
  a[3] = 0;
  normalize3(a);
  if (m->euler()) m->computeReferences();
}

extern "C" ZEL_API int dJointGetAMotorAxisRel(dJointID j, int anum) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  if (m == nullptr) return 0;
  const int rel = m->rel[clampAxis(anum)];
  if (m->isReversed() && (rel == 1 || rel == 2)) return 3 - rel;
  return rel;
}

// The direction about which axis anum's row acts, in the world frame.
static void amotorAxis(const dxJointAMotor *m, int anum, dScalar *out) {
  if (m->euler()) {
    // worldAxes would read the missing body, so `out` is left as it was.
    if (m->body1() == nullptr) return;
    dScalar e[3][4];
    m->worldAxes(e);
    m->rowDirection(e, anum, out);
    return;
  }
  const dScalar *a = m->axis[anum];
  if (m->rel[anum] == 1 && m->body1() != nullptr)
    mul0_331(out, m->body1()->rotation, a);
  else if (m->rel[anum] == 2 && m->body2() != nullptr)
    mul0_331(out, m->body2()->rotation, a);
  else
    copy3(out, a);
}

extern "C" ZEL_API void dJointGetAMotorAxis(dJointID j, int anum, dVec3 out) {
  if (dxJointAMotor *m = jointAs<dxJointAMotor>(j)) amotorAxis(m, clampAxis(anum), out);
}

extern "C" ZEL_API void dJointSetAMotorAngle(dJointID j, int anum, dScalar angle) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  // In Euler mode CountRows computes the angles, so a value from the caller is dropped.
  if (m != nullptr && !m->euler()) m->angle[clampAxis(anum)] = angle;
}

extern "C" ZEL_API dScalar dJointGetAMotorAngle(dJointID j, int anum) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  return m != nullptr ? m->angle[clampAxis(anum)] : 0;
}

extern "C" ZEL_API dScalar dJointGetAMotorAngleRate(dJointID j, int anum) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  if (m == nullptr || m->body1() == nullptr) return 0;
  dScalar a[3] = {0, 0, 0};
  amotorAxis(m, clampAxis(anum), a);
  dScalar rate = dot3(a, m->body1()->avel);
  if (const dxBody *b2 = m->body2()) rate -= dot3(a, b2->avel);
  // The difference was taken in stored order. If the caller's bodies 1 and 2 turn at 2 and 5 about
  // the axis, a reversed joint computes 5 - 2 = 3 and returns -3.
  return m->isReversed() ? -rate : rate;
}

extern "C" ZEL_API void dJointAddAMotorTorques(dJointID j, dScalar torque1, dScalar torque2,
                                               dScalar torque3) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  if (m == nullptr || m->num == 0 || m->body1() == nullptr) return;
  dScalar t[3] = {torque1, torque2, torque3};
  if (m->isReversed()) scaleInPlace3(t, -1);
  dScalar e[3][4];
  m->worldAxes(e);
  dScalar tau[3] = {0, 0, 0};
  // Torques act along the axes themselves, not along the row directions of rowDirection. Those for
  // axes from num on are ignored, and body 2 gets the exact opposite of the sum.
  for (int i = 0; i < m->num; ++i) addScaled3(tau, e[i], t[i]);
  addTo3(m->body1()->tacc, tau);
  if (dxBody *b2 = m->body2()) subFrom3(b2->tacc, tau);
}

extern "C" ZEL_API void dJointSetAMotorParam(dJointID j, int parameter, dScalar value) {
  // The code carries the axis above its low byte: 258 is 256 + 2, which selects limot[1] and its
  // parameter 2. Codes from 768 up stay on limot[2].
  if (dxJointAMotor *m = jointAs<dxJointAMotor>(j))
    m->limot[motorParamGroup(parameter)].Set(parameter & 0xff, value);
}

extern "C" ZEL_API dScalar dJointGetAMotorParam(dJointID j, int parameter) {
  dxJointAMotor *m = jointAs<dxJointAMotor>(j);
  return m != nullptr ? m->limot[motorParamGroup(parameter)].Get(parameter & 0xff) : 0;
}
