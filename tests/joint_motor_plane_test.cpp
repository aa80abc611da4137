// Angular and linear motors and the plane-2D joint at the row level and
// through their getters: axis storage and clamping, parameter groups, Euler
// angles against rotations the test composes, the rows' directions, and the
// rows each motor adds.
#include "joint_rows_support.h"

#include "joints/amotor.h"

using namespace jrows;

namespace {

// Rotation matrix of q applied to v.
V3 rotate(const dQuat q, V3 v) {
  dMat3 R;
  dRfromQ(R, q);
  return {R[0] * v.x + R[1] * v.y + R[2] * v.z, R[4] * v.x + R[5] * v.y + R[6] * v.z,
          R[8] * v.x + R[9] * v.y + R[10] * v.z};
}

// Body b set to the rotation rot(x, a) rot(y, b) rot(z, c) about its own axes.
void setXYZ(dBodyID body, float a, float b, float c) {
  dQuat qa, qb, qc, t, q;
  dQFromAxisAndAngle(qa, 1, 0, 0, a);
  dQFromAxisAndAngle(qb, 0, 1, 0, b);
  dQFromAxisAndAngle(qc, 0, 0, 1, c);
  dQMultiply0(t, qa, qb);
  dQMultiply0(q, t, qc);
  dBodySetQuaternion(body, q);
}

// Count the joint's rows, which is when an Euler-mode motor finds its angles.
void countRows(dJointID j) {
  dJointRowCount c;
  j->CountRows(c);
}

class Motors : public TwoBodies {
 protected:
  // An Euler-mode angular motor: axis 1 along x in body 1, axis 3 along z in
  // body 2, set while both bodies are unrotated.
  dJointID euler() {
    dJointID j = dJointCreateAMotor(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetAMotorMode(j, dAMotorModeEuler);
    dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
    dJointSetAMotorAxis(j, 2, 2, 0, 0, 1);
    return j;
  }
};

TEST_F(Motors, AxisCountsAreClamped) {
  dJointID j = dJointCreateAMotor(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetAMotorNumAxes(j, 5);
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
  dJointSetAMotorNumAxes(j, -1);
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 0);
  uint8_t max = 9;
  j->MaxRows(max);
  EXPECT_EQ(max, 0);
  dJointSetAMotorMode(j, dAMotorModeEuler);
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
  dJointSetAMotorNumAxes(j, 1);
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
  j->MaxRows(max);
  EXPECT_EQ(max, 3);
  dJointID l = dJointCreateLMotor(w, nullptr);
  dJointSetLMotorNumAxes(l, 7);
  EXPECT_EQ(dJointGetLMotorNumAxes(l), 3);
  dJointSetLMotorNumAxes(l, -2);
  EXPECT_EQ(dJointGetLMotorNumAxes(l), 0);
}

TEST_F(Motors, AxesAreStoredInTheirFrames) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateAMotor(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetAMotorNumAxes(j, 3);
  // A zero direction becomes (1, 0, 0) in body 1's frame.
  dJointSetAMotorAxis(j, 1, 1, 0, 0, 0);
  EXPECT_NEAR(norm(v3(static_cast<dxJointAMotor *>(j)->axis[1]) - V3{1, 0, 0}), 0, 1e-6f);
  // An index out of range is clamped.
  const V3 d = randUnit();
  dJointSetAMotorAxis(j, 7, 2, 3 * d.x, 3 * d.y, 3 * d.z);
  EXPECT_EQ(dJointGetAMotorAxisRel(j, 2), 2);
  dVec3 out;
  dJointGetAMotorAxis(j, 9, out);
  EXPECT_NEAR(norm(v3(out) - d), 0, 1e-5f);
  // Stored in body 2's frame, the axis turns with body 2.
  turn(b2, perp(d), pos(b2), 0.5f);
  dJointGetAMotorAxis(j, 2, out);
  EXPECT_NEAR(dot(v3(out), d), std::cos(0.5f), 1e-5f);
  // Reversed: rel 1 and 2 are swapped in storage and swapped back on reading.
  dJointID r = dJointCreateAMotor(w, nullptr);
  dJointAttach(r, nullptr, b2);
  dJointSetAMotorAxis(r, 0, 1, 0, 1, 0);
  EXPECT_EQ(static_cast<dxJointAMotor *>(r)->rel[0], 2);
  EXPECT_EQ(dJointGetAMotorAxisRel(r, 0), 1);
  // The linear motor: rel 2 without a body 2 becomes body 1; the getter
  // returns the axis in its own frame.
  dJointID l = dJointCreateLMotor(w, nullptr);
  dJointAttach(l, b1, nullptr);
  dJointSetLMotorAxis(l, 0, 2, d.x, d.y, d.z);
  dJointGetLMotorAxis(l, 0, out);
  EXPECT_NEAR(norm(toWorld(b1, v3(out)) - d), 0, 1e-5f);
}

TEST_F(Motors, ParameterGroupsPickTheAxis) {
  dJointID j = dJointCreateAMotor(w, nullptr);
  const dxJointAMotor *m = static_cast<dxJointAMotor *>(j);
  dJointSetAMotorParam(j, 0x300, 0.7f);  // group 3 clamps to the third axis, code 0
  EXPECT_EQ(m->limot[2].low_stop, 0.7f);
  dJointSetAMotorParam(j, -5, 0.9f);  // first axis, code 0xfb: ignored
  EXPECT_EQ(m->limot[0].low_stop, -dInfinity);
  dJointSetAMotorParam(j, dJointParamVel + dJointParamGroup2, 1.5f);
  EXPECT_EQ(dJointGetAMotorParam(j, dJointParamVel + dJointParamGroup2), 1.5f);
  EXPECT_EQ(dJointGetAMotorParam(j, dJointParamVel), 0);
  dJointID l = dJointCreateLMotor(w, nullptr);
  dJointSetLMotorParam(l, dJointParamFMax + dJointParamGroup3, 4);
  EXPECT_EQ(dJointGetLMotorParam(l, dJointParamFMax + dJointParamGroup3), 4);
  EXPECT_EQ(dJointGetLMotorParam(l, dJointParamFMax), 0);
}

TEST_F(Motors, EulerAnglesReadTheRotationOfBody2) {
  dJointID j = euler();
  countRows(j);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dJointGetAMotorAngle(j, i), 0, 1e-6f);
  struct Case {
    float a, b, c;
  } cases[] = {{0.3f, 0, 0}, {0, -0.4f, 0}, {0, 0, 1.2f}, {0.5f, 0.6f, -0.7f}, {-2.0f, 1.1f, 2.5f}};
  for (const Case &c : cases) {
    setXYZ(b2, c.a, c.b, c.c);
    countRows(j);
    EXPECT_NEAR(dJointGetAMotorAngle(j, 0), -c.a, 2e-4f) << c.a << c.b << c.c;
    EXPECT_NEAR(dJointGetAMotorAngle(j, 1), -c.b, 2e-4f) << c.a << c.b << c.c;
    EXPECT_NEAR(dJointGetAMotorAngle(j, 2), -c.c, 2e-4f) << c.a << c.b << c.c;
  }
  // In Euler mode the angles cannot be set.
  const float last = dJointGetAMotorAngle(j, 0);
  dJointSetAMotorAngle(j, 0, 3);
  EXPECT_EQ(dJointGetAMotorAngle(j, 0), last);
}

// Attached as (null, b), with axis 1 given in the caller's body 1 (the world)
// and axis 3 in b: b's rotation reads as it would for a joint between an
// unrotated body and b.
TEST_F(Motors, ReversedEulerAnglesReadAsTheCallersOrder) {
  dJointID j = dJointCreateAMotor(w, nullptr);
  dJointAttach(j, nullptr, b2);
  dJointSetAMotorMode(j, dAMotorModeEuler);
  dJointSetAMotorAxis(j, 0, 1, 1, 0, 0);
  dJointSetAMotorAxis(j, 2, 2, 0, 0, 1);
  EXPECT_EQ(dJointGetAMotorAxisRel(j, 0), 1);
  EXPECT_EQ(dJointGetAMotorAxisRel(j, 2), 2);
  dJointID ref = euler();  // between b1 (unrotated) and b2
  setXYZ(b2, 0.5f, 0.6f, -0.7f);
  countRows(j);
  countRows(ref);
  EXPECT_NEAR(dJointGetAMotorAngle(ref, 0), -0.5f, 2e-4f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(dJointGetAMotorAngle(j, i)));
    EXPECT_NEAR(dJointGetAMotorAngle(j, i), dJointGetAMotorAngle(ref, i), 2e-4f) << i;
  }
}

TEST_F(Motors, EulerRowsDriveEachAngleAlone) {
  dJointID j = euler();
  for (int i = 0; i < 3; ++i) dJointSetAMotorParam(j, dJointParamFMax + 256 * i, 1);
  setXYZ(b2, 0.4f, -0.9f, 0.3f);
  Rows rows(j);
  ASSERT_EQ(rows.count.row_count, 3);
  ASSERT_EQ(rows.count.unbounded_count, 0);
  ASSERT_TRUE(rows.sane());
  const dQuat &q2 = *reinterpret_cast<const dQuat *>(dBodyGetQuaternion(b2));
  const V3 e1{1, 0, 0}, e3 = rotate(q2, {0, 0, 1}), e2 = unit(cross(e3, e1));
  const V3 e[3] = {e1, e2, e3};
  // Turning body 2 by a small d about e_i changes angle i by -d and leaves
  // the other angles alone; only row i sees that turn. The rows act along the
  // dual directions without normalising them, so rows 0 and 2 read their
  // angle's rate scaled by det = e1 . (e2 x e3), the cosine of the tilt
  // between axes 1 and 3, and row 1 (along the unit e2) unscaled.
  const float det = dot(e1, cross(e2, e3));
  ASSERT_LT(det, 0.9f);
  const float scale[3] = {det, 1, det};
  const dQuat saved = {q2[0], q2[1], q2[2], q2[3]};
  const float d = 1e-3f;
  for (int i = 0; i < 3; ++i) {
    float before[3], after[3];
    dBodySetQuaternion(b2, saved);
    countRows(j);
    for (int k = 0; k < 3; ++k) before[k] = dJointGetAMotorAngle(j, k);
    for (int k = 0; k < 3; ++k) {
      const float jv = rows.jv(k, spin2(e[i], pos(b2)));
      EXPECT_NEAR(jv, k == i ? -scale[i] : 0, 1e-5f) << i << k;
    }
    turn(b2, e[i], pos(b2), d);
    countRows(j);
    for (int k = 0; k < 3; ++k) after[k] = dJointGetAMotorAngle(j, k);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after[k] - before[k], k == i ? -d : 0, 2e-5f) << i << k;
  }
  dBodySetQuaternion(b2, saved);
  // The rate getter reads along the same directions.
  const V3 wrel = 0.2f * e1 + 0.5f * e2 - 0.3f * e3;
  dBodySetAngularVel(b1, wrel.x, wrel.y, wrel.z);
  dBodySetAngularVel(b2, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    dVec3 a;
    dJointGetAMotorAxis(j, i, a);
    EXPECT_NEAR(norm(v3(a) - rows.ang1(i)), 0, 1e-5f);
    EXPECT_NEAR(dJointGetAMotorAngleRate(j, i), dot(v3(a), wrel), 1e-5f);
  }
}

TEST_F(Motors, UserModeRowsTorquesAndAngles) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateAMotor(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetAMotorNumAxes(j, 2);
  const V3 x = randUnit(), y = perp(x);
  dJointSetAMotorAxis(j, 0, 0, x.x, x.y, x.z);
  dJointSetAMotorAxis(j, 1, 1, y.x, y.y, y.z);
  EXPECT_EQ(Rows(j).count.row_count, 0);
  // Axis 2 powered, axis 1 past its stop as the user reports its angle.
  dJointSetAMotorParam(j, dJointParamFMax + dJointParamGroup2, 2);
  dJointSetAMotorParam(j, dJointParamHighStop, 0.1f);
  dJointSetAMotorAngle(j, 0, 0.3f);
  EXPECT_EQ(dJointGetAMotorAngle(j, 0), 0.3f);
  Rows rows(j);
  ASSERT_EQ(rows.count.row_count, 2);
  EXPECT_NEAR(norm(rows.ang1(0) - x), 0, 1e-5f);
  EXPECT_EQ(rows.hi(0), 0);
  EXPECT_NEAR(norm(rows.ang1(1) - y), 0, 1e-5f);
  EXPECT_EQ(rows.hi(1), 2);
  dJointAddAMotorTorques(j, 1, 2, 5);  // the third torque has no axis
  const V3 want = x + 2 * y;
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b1)) - want), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b2)) + want), 0, 1e-5f);
}

TEST_F(Motors, LinearMotorRowsOnlyForPoweredAxes) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateLMotor(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetLMotorNumAxes(j, 2);
  const V3 x = randUnit(), y = perp(x);
  dJointSetLMotorAxis(j, 0, 0, x.x, x.y, x.z);
  dJointSetLMotorAxis(j, 1, 2, y.x, y.y, y.z);
  dJointSetLMotorParam(j, dJointParamFMax + dJointParamGroup2, 3);
  dJointSetLMotorParam(j, dJointParamVel + dJointParamGroup2, 0.5f);
  // Stops never act on a linear motor.
  dJointSetLMotorParam(j, dJointParamHighStop, -1);
  Rows rows(j);
  ASSERT_EQ(rows.count.row_count, 1);
  ASSERT_TRUE(rows.sane());
  EXPECT_NEAR(norm(rows.lin1(0) - y), 0, 1e-5f);
  EXPECT_NEAR(norm(rows.lin2(0) + y), 0, 1e-5f);
  EXPECT_EQ(rows.rhs(0), 0.5f);
  EXPECT_EQ(rows.lo(0), -3);
  EXPECT_EQ(rows.hi(0), 3);
  uint8_t max = 0;
  j->MaxRows(max);
  EXPECT_EQ(max, 2);
}

TEST_F(Motors, Plane2DRowsAndMotors) {
  dBodySetPosition(b1, 0.5f, -0.2f, 0.03f);
  dJointID j = dJointCreatePlane2D(w, nullptr);
  dJointAttach(j, b1, nullptr);
  Rows fixed(j);
  ASSERT_EQ(fixed.count.row_count, 3);
  EXPECT_EQ(fixed.count.unbounded_count, 3);
  EXPECT_NEAR(norm(fixed.lin1(0) - V3{0, 0, 1}), 0, 0);
  EXPECT_NEAR(fixed.rhs(0), -kK * 0.03f, 1e-5f);
  EXPECT_NEAR(norm(fixed.ang1(1) - V3{1, 0, 0}), 0, 0);
  EXPECT_NEAR(norm(fixed.ang1(2) - V3{0, 1, 0}), 0, 0);
  // Only the angle motor powered: it takes row 3.
  dJointSetPlane2DAngleParam(j, dJointParamFMax, 1);
  dJointSetPlane2DAngleParam(j, dJointParamVel, 2);
  Rows one(j);
  ASSERT_EQ(one.count.row_count, 4);
  EXPECT_NEAR(norm(one.ang1(3) - V3{0, 0, 1}), 0, 0);
  EXPECT_EQ(one.rhs(3), 2);
  // All three: x, y, angle in that order.
  dJointSetPlane2DXParam(j, dJointParamFMax, 1);
  dJointSetPlane2DYParam(j, dJointParamFMax, 1);
  Rows all(j);
  ASSERT_EQ(all.count.row_count, 6);
  ASSERT_TRUE(all.sane());
  EXPECT_NEAR(norm(all.lin1(3) - V3{1, 0, 0}), 0, 0);
  EXPECT_NEAR(norm(all.lin1(4) - V3{0, 1, 0}), 0, 0);
  EXPECT_NEAR(norm(all.ang1(5) - V3{0, 0, 1}), 0, 0);
}

}  // namespace
