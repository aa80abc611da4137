// Universal and hinge-2 joints at the row level and through their getters:
// Jacobians against the motions each joint allows and forbids, right-hand
// sides against errors the test builds, angles and rates against poses and
// velocities the test sets up, including reversal.
#include "joint_rows_support.h"

#include "joints/hinge2.h"
#include "joints/universal.h"

using namespace jrows;

namespace {

class Universal : public TwoBodies {
 protected:
  // A joint at a random pose with random perpendicular axes u1, u2 through a
  // random anchor.
  dJointID make(bool reversed = false) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateUniversal(w, nullptr);
    if (reversed)
      dJointAttach(j, nullptr, b2);
    else
      dJointAttach(j, b1, b2);
    anchor = randVec(2);
    u1 = randUnit();
    u2 = perp(u1);
    dJointSetUniversalAnchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetUniversalAxis1(j, u1.x, u1.y, u1.z);
    dJointSetUniversalAxis2(j, u2.x, u2.y, u2.z);
    return j;
  }
  V3 anchor{}, u1{}, u2{};
};

TEST_F(Universal, RowsAllowEachBodyToTurnAboutItsOwnAxisOnly) {
  for (int trial = 0; trial < 20; ++trial) {
    dJointID j = make();
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 4);
    ASSERT_EQ(rows.count.unbounded_count, 4);
    ASSERT_TRUE(rows.sane());
    // Body 1 about u1 and body 2 about u2, both through the anchor, on top of
    // a common rigid motion.
    const float a = randVec().x, b = randVec().x;
    Motion m = rigid(randVec(), randVec());
    m.w1 = m.w1 + a * u1;
    m.v1 = m.v1 + cross(a * u1, pos(b1) - anchor);
    m.w2 = m.w2 + b * u2;
    m.v2 = m.v2 + cross(b * u2, pos(b2) - anchor);
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 3e-5f) << r;
    // Body 2 turning about the cross pin's normal is what row 3 forbids.
    const V3 n = cross(u1, u2);
    Motion bend = spin2(n, anchor);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(rows.jv(r, bend), 0, 3e-5f);
    EXPECT_NEAR(std::fabs(rows.jv(3, bend)), 1, 1e-5f);
    dJointDestroy(j);
  }
}

TEST_F(Universal, CrossPinErrorIsCorrected) {
  dJointID j = make();
  // Bend body 2 about the pin normal: the axes are no longer perpendicular.
  const V3 n = unit(cross(u1, u2));
  turn(b2, n, anchor, 0.1f);
  dVec3 x1, x2;
  dJointGetUniversalAxis1(j, x1);
  dJointGetUniversalAxis2(j, x2);
  const float c = dot(v3(x1), v3(x2));
  ASSERT_GT(std::fabs(c), 0.05f);
  Rows rows(j);
  EXPECT_NEAR(rows.rhs(3), -kK * c, 1e-4f);
  // The spin of body 2 about n that meets the row's target turns the axes
  // back towards perpendicular.
  const float spin = rows.rhs(3) / rows.jv(3, spin2(n, anchor));
  const float c_rate = dot(v3(x1), cross(spin * n, v3(x2)));
  EXPECT_LT(c_rate * c, 0);
  EXPECT_NEAR(c_rate, -kK * c, 0.05f * kK * std::fabs(c));
}

TEST_F(Universal, AnglesAndRatesFollowTurnsAboutEachAxis) {
  struct Case {
    float a, b;  // body 1 about u1, body 2 about u2
  } cases[] = {{0, 0}, {0.4f, 0}, {0, 0.7f}, {-1.2f, 0.5f}, {2.5f, -2.9f}};
  for (const Case &c : cases) {
    dJointID j = make();
    EXPECT_NEAR(dJointGetUniversalAngle1(j), 0, 1e-5f);
    EXPECT_NEAR(dJointGetUniversalAngle2(j), 0, 1e-5f);
    turn(b1, u1, anchor, c.a);
    turn(b2, u2, anchor, c.b);
    dScalar a1 = 9, a2 = 9;
    dJointGetUniversalAngles(j, &a1, &a2);
    EXPECT_NEAR(a1, c.a, 2e-4f) << c.a << " " << c.b;
    EXPECT_NEAR(a2, -c.b, 2e-4f) << c.a << " " << c.b;
    EXPECT_NEAR(dJointGetUniversalAngle1(j), a1, 1e-6f);
    EXPECT_NEAR(dJointGetUniversalAngle2(j), a2, 1e-6f);
    // Rates: body 1 spinning about its axis at 0.3, body 2 about its at -0.8.
    dVec3 x1, x2;
    dJointGetUniversalAxis1(j, x1);
    dJointGetUniversalAxis2(j, x2);
    const V3 w1 = 0.3f * v3(x1), w2 = -0.8f * v3(x2);
    dBodySetAngularVel(b1, w1.x, w1.y, w1.z);
    dBodySetAngularVel(b2, w2.x, w2.y, w2.z);
    EXPECT_NEAR(dJointGetUniversalAngle1Rate(j), 0.3f, 1e-5f);
    EXPECT_NEAR(dJointGetUniversalAngle2Rate(j), 0.8f, 1e-5f);
    dJointDestroy(j);
  }
}

TEST_F(Universal, OffsetSettersMakeThePresentPoseReadTheOffsets) {
  dJointID j = make();
  dJointSetUniversalAxis1Offset(j, u1.x, u1.y, u1.z, 0.3f, -0.2f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0.3f, 1e-5f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), -0.2f, 1e-5f);
  turn(b1, u1, anchor, 0.25f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0.55f, 2e-4f);
  dJointSetUniversalAxis2Offset(j, u2.x, u2.y, u2.z, -0.6f, 1.1f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), -0.6f, 1e-5f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), 1.1f, 1e-5f);
}

// Attached as (null, b): the caller's axis 1 is the world one, axis 2 turns
// with b; the caller's angle 1 is the internal angle 2 and the caller's angle
// 2 the negated internal angle 1.
TEST_F(Universal, ReversedJointSwapsTheAxes) {
  dJointID j = make(true);
  dVec3 x1, x2;
  dJointGetUniversalAxis1(j, x1);
  dJointGetUniversalAxis2(j, x2);
  EXPECT_NEAR(dot(v3(x1), u1), 1, 1e-5f);
  EXPECT_NEAR(dot(v3(x2), u2), 1, 1e-5f);
  // Turning b about its own axis (caller's axis 2) moves angle 2 only.
  turn(b2, u2, anchor, 0.6f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0, 2e-4f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), -0.6f, 2e-4f);
  dJointGetUniversalAxis1(j, x1);
  EXPECT_NEAR(dot(v3(x1), u1), 1, 1e-5f);  // the world axis stays
  // Turning b about the world axis (caller's axis 1) moves angle 1 only.
  turn(b2, u1, anchor, -0.4f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), -0.4f, 2e-4f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), -0.6f, 2e-4f);
  dJointGetUniversalAxis2(j, x2);
  const V3 w = 0.5f * v3(x1) + 0.7f * v3(x2);
  dBodySetAngularVel(b2, w.x, w.y, w.z);
  EXPECT_NEAR(dJointGetUniversalAngle1Rate(j), 0.5f, 1e-5f);
  EXPECT_NEAR(dJointGetUniversalAngle2Rate(j), 0.7f, 1e-5f);
  // Torques in the caller's order: b, the caller's body 2, gets minus them.
  dJointAddUniversalTorques(j, 1, 2);
  const V3 t = v3(dBodyGetTorque(b2));
  const V3 want = -(1 * v3(x1) + 2 * v3(x2));
  EXPECT_NEAR(norm(t - want), 0, 1e-5f);
}

TEST_F(Universal, TorquesGoToBothBodiesOppositely) {
  dJointID j = make();
  dJointAddUniversalTorques(j, 1.5f, -2);
  const V3 want = 1.5f * u1 - 2 * u2;
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b1)) - want), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b2)) + want), 0, 1e-5f);
}

TEST_F(Universal, LimitAndMotorRowsFollowTheFixedRowsInAxisOrder) {
  struct Case {
    bool power1, power2;
    int rows;
    int axis_of_row4;  // 1 or 2, 0 when there is no row 4
  } cases[] = {{false, false, 4, 0}, {true, false, 5, 1}, {false, true, 5, 2}, {true, true, 6, 1}};
  for (const Case &c : cases) {
    dJointID j = make();
    if (c.power1) dJointSetUniversalParam(j, dJointParamFMax, 3);
    if (c.power2) dJointSetUniversalParam(j, dJointParamFMax + dJointParamGroup2, 3);
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, c.rows);
    ASSERT_TRUE(rows.sane());
    if (c.axis_of_row4 != 0) {
      const V3 want = c.axis_of_row4 == 1 ? u1 : u2;
      EXPECT_NEAR(norm(rows.ang1(4) - want), 0, 1e-5f);
      EXPECT_NEAR(norm(rows.ang2(4) + want), 0, 1e-5f);
      EXPECT_EQ(rows.hi(4), 3);
    }
    if (c.rows == 6) {
      EXPECT_NEAR(norm(rows.ang1(5) - u2), 0, 1e-5f);
    }
    dJointDestroy(j);
  }
  // A stop on axis 2 only: a row once angle 2 passes it; stops beyond a half
  // turn on both sides never act.
  dJointID j = make();
  dJointSetUniversalParam(j, dJointParamHighStop + dJointParamGroup2, 0.1f);
  EXPECT_EQ(Rows(j).count.row_count, 4);
  turn(b2, u2, anchor, -0.3f);  // angle 2 = +0.3
  Rows at(j);
  ASSERT_EQ(at.count.row_count, 5);
  EXPECT_NEAR(norm(at.ang1(4) - u2), 0, 1e-5f);
  EXPECT_EQ(at.lo(4), -dInfinity);
  EXPECT_EQ(at.hi(4), 0);
  EXPECT_NEAR(at.rhs(4), -kRate * dWorldGetERP(w) * 0.2f, 1e-3f);  // stop ERP: the world's
  dJointSetUniversalParam(j, dJointParamLowStop + dJointParamGroup2, -4);
  dJointSetUniversalParam(j, dJointParamHighStop + dJointParamGroup2, 4);
  EXPECT_EQ(Rows(j).count.row_count, 4);
}

TEST_F(Universal, ParametersReachTheirAxis) {
  dJointID j = make();
  dJointSetUniversalParam(j, dJointParamVel, 1);
  dJointSetUniversalParam(j, dJointParamVel + dJointParamGroup2, 2);
  dJointSetUniversalParam(j, dJointParamVel + dJointParamGroup3, 3);  // ignored
  EXPECT_EQ(dJointGetUniversalParam(j, dJointParamVel), 1);
  EXPECT_EQ(dJointGetUniversalParam(j, dJointParamVel + dJointParamGroup2), 2);
  EXPECT_EQ(dJointGetUniversalParam(j, dJointParamVel + dJointParamGroup3), 0);
}

TEST_F(Universal, AttachingWithoutSettersGivesZeroAnglesAndDefaultAxes) {
  dJointID j = dJointCreateUniversal(w, nullptr);
  dBodySetPosition(b1, 1, 2, 3);
  dJointAttach(j, b1, b2);
  dVec3 x1, x2, a;
  dJointGetUniversalAxis1(j, x1);
  dJointGetUniversalAxis2(j, x2);
  dJointGetUniversalAnchor(j, a);
  EXPECT_NEAR(norm(v3(x1) - V3{1, 0, 0}), 0, 1e-6f);
  EXPECT_NEAR(norm(v3(x2) - V3{0, 1, 0}), 0, 1e-6f);
  EXPECT_NEAR(norm(v3(a) - V3{1, 2, 3}), 0, 1e-6f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0, 1e-6f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), 0, 1e-6f);
}

//---------------------------------------------------------------- hinge-2

class Hinge2 : public TwoBodies {
 protected:
  dJointID make() {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateHinge2(w, nullptr);
    dJointAttach(j, b1, b2);
    anchor = randVec(2);
    a1 = randUnit();
    a2 = perp(a1);
    dJointSetHinge2Anchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetHinge2Axis1(j, a1.x, a1.y, a1.z);
    dJointSetHinge2Axis2(j, a2.x, a2.y, a2.z);
    return j;
  }
  V3 anchor{}, a1{}, a2{};
};

TEST_F(Hinge2, RowsAllowSteeringAndSpinOnly) {
  for (int trial = 0; trial < 20; ++trial) {
    dJointID j = make();
    dJointSetHinge2Param(j, dJointParamSuspensionCFM, 0.25f);
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 4);
    ASSERT_EQ(rows.count.unbounded_count, 4);
    ASSERT_TRUE(rows.sane());
    Motion m = rigid(randVec(), randVec());
    const float s = randVec().x, t = randVec().x;
    m.w2 = m.w2 + s * a1 + t * a2;
    m.v2 = m.v2 + cross(s * a1 + t * a2, pos(b2) - anchor);
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 3e-5f) << r;
    // Row 0 is the suspension along the steering axis, with its own CFM.
    EXPECT_NEAR(norm(rows.lin1(0) - a1), 0, 1e-6f);
    EXPECT_EQ(rows.cfm(0), 0.25f);
    EXPECT_EQ(rows.cfm(1), 1e-5f);
    // Bending the wheel about the axes' normal is what row 3 forbids.
    EXPECT_NEAR(std::fabs(rows.jv(3, spin2(unit(cross(a1, a2)), anchor))), 1, 1e-5f);
    dJointDestroy(j);
  }
}

TEST_F(Hinge2, ErrorsAreCorrectedAlongTheirRows) {
  dJointID j = make();
  const float susp_erp = 0.3f;
  dJointSetHinge2Param(j, dJointParamSuspensionERP, susp_erp);
  // The wheel pushed 0.02 along the steering axis and 0.01 across it.
  const V3 t = perp(a1);
  shift(b2, 0.02f * a1 + 0.01f * t);
  Rows rows(j);
  EXPECT_NEAR(rows.rhs(0), kRate * susp_erp * 0.02f, 1e-4f);
  EXPECT_NEAR(rows.rhs(1) * dot(rows.lin1(1), t) + rows.rhs(2) * dot(rows.lin1(2), t), kK * 0.01f,
              1e-4f);
  // The wheel tilted by 0.1 about the axes' normal: the angle between the
  // axes grew by 0.1, and the row's target, -d(phi)/dt per its Jacobian,
  // brings it back.
  dJointDestroy(j);
  j = make();
  const V3 n = unit(cross(a1, a2));
  turn(b2, n, anchor, 0.1f);
  Rows bent(j);
  EXPECT_NEAR(bent.rhs(3), kK * std::sin(0.1f), 1e-4f);
  EXPECT_NEAR(bent.jv(3, spin2(n, anchor)), -1, 1e-5f);
}

TEST_F(Hinge2, AnglesAndRates) {
  for (float t : {0.0f, 0.3f, -1.1f, 2.8f}) {
    dJointID j = make();
    // Steering the wheel by t about axis 1 reads -t; spinning it by t about
    // its own axis reads +t.
    turn(b2, a1, anchor, t);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), -t, 2e-4f) << t;
    EXPECT_NEAR(dJointGetHinge2Angle2(j), 0, 2e-4f) << t;
    dJointDestroy(j);
    j = make();
    turn(b2, a2, anchor, t);
    EXPECT_NEAR(dJointGetHinge2Angle1(j), 0, 2e-4f) << t;
    EXPECT_NEAR(dJointGetHinge2Angle2(j), t, 2e-4f) << t;
    dVec3 x1, x2;
    dJointGetHinge2Axis1(j, x1);
    dJointGetHinge2Axis2(j, x2);
    EXPECT_NEAR(norm(v3(x1) - a1), 0, 1e-5f);
    const V3 w2 = 0.4f * v3(x1) - 0.9f * v3(x2);
    dBodySetAngularVel(b2, w2.x, w2.y, w2.z);
    dBodySetAngularVel(b1, 0.1f * a1.x, 0.1f * a1.y, 0.1f * a1.z);
    EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), 0.1f - 0.4f, 1e-5f);
    EXPECT_NEAR(dJointGetHinge2Angle2Rate(j), dot(v3(x2), 0.1f * a1) + 0.9f, 1e-5f);
    dJointDestroy(j);
  }
}

TEST_F(Hinge2, MotorsLimitsAndParameters) {
  dJointID j = make();
  // Stops on axis 2 never give a row: the wheel spins freely.
  dJointSetHinge2Param(j, dJointParamLowStop + dJointParamGroup2, 0.1f);
  dJointSetHinge2Param(j, dJointParamHighStop + dJointParamGroup2, 0.1f);
  turn(b2, a2, anchor, 1);
  EXPECT_EQ(Rows(j).count.row_count, 4);
  // Steering stop reached: row 4 about a1; spin motor: the row after it.
  dJointSetHinge2Param(j, dJointParamHighStop, -0.2f);
  dJointSetHinge2Param(j, dJointParamFMax + dJointParamGroup2, 5);
  dJointSetHinge2Param(j, dJointParamVel + dJointParamGroup2, 2);
  Rows rows(j);
  ASSERT_EQ(rows.count.row_count, 6);
  ASSERT_TRUE(rows.sane());
  EXPECT_NEAR(norm(rows.ang1(4) - a1), 0, 1e-5f);
  EXPECT_EQ(rows.hi(4), 0);
  dVec3 x2;
  dJointGetHinge2Axis2(j, x2);
  EXPECT_NEAR(norm(rows.ang1(5) - v3(x2)), 0, 1e-5f);
  EXPECT_EQ(rows.rhs(5), 2);
  EXPECT_EQ(rows.hi(5), 5);
  dJointSetHinge2Param(j, dJointParamSuspensionERP, 0.7f);
  dJointSetHinge2Param(j, dJointParamSuspensionCFM, 0.01f);
  EXPECT_EQ(dJointGetHinge2Param(j, dJointParamSuspensionERP), 0.7f);
  EXPECT_EQ(dJointGetHinge2Param(j, dJointParamSuspensionCFM), 0.01f);
  EXPECT_EQ(dJointGetHinge2Param(j, dJointParamHighStop), -0.2f);
  EXPECT_EQ(dJointGetHinge2Param(j, dJointParamVel + dJointParamGroup2), 2);
}

TEST_F(Hinge2, ParallelAxesKeepTheRowsFinite) {
  dJointID j = dJointCreateHinge2(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetHinge2Axis1(j, 0, 0, 1);
  dJointSetHinge2Axis2(j, 0, 0, 1);
  Rows rows(j);
  ASSERT_TRUE(rows.sane());
  EXPECT_NEAR(norm(rows.ang1(3) - V3{1, 0, 0}), 0, 1e-6f);
  EXPECT_EQ(rows.rhs(3), 0);  // s = 0 now and at the reference
  EXPECT_TRUE(std::isfinite(dJointGetHinge2Angle1(j)));
  EXPECT_TRUE(std::isfinite(dJointGetHinge2Angle2(j)));
}

TEST_F(Hinge2, NeedsBothBodiesAndGivesTorquesToBoth) {
  dJointID j = make();
  dJointAddHinge2Torques(j, 2, 3);
  const V3 want = 2 * a1 + 3 * toWorld(b2, v3(static_cast<dxJointHinge2 *>(j)->axis2));
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b1)) - want), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b2)) + want), 0, 1e-5f);
  dJointAttach(j, b1, nullptr);
  EXPECT_FALSE(j->IsActiveForStep());
  dVec3 x2 = {7, 7, 7, 0};
  dJointGetHinge2Axis2(j, x2);
  EXPECT_EQ(norm(v3(x2)), 0);
  EXPECT_EQ(dJointGetHinge2Angle2Rate(j), 0);
}

}  // namespace
