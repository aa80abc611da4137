// Ball, hinge, slider and fixed joints at the row level: the Jacobians are
// checked against the motions each joint allows and forbids, the right-hand
// sides against independently built position errors, and the getters against
// independent constructions of the bodies' poses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "joints/ball.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/joint_geometry.h"
#include "joints/slider.h"
#include "dynamics/objects.h"
#include "joint_rows_support.h"

namespace {

using namespace jrows;
// The row checks of the basic kinds run on the shared two-body fixture.
using JointRows = TwoBodies;

//---------------------------------------------------------------- counts

TEST_F(JointRows, CountsMaximaAndKinds) {
  struct Case {
    dJointID (*create)(dWorldID, dJointGroupID);
    dJointKind kind;
    int rows, unbounded, max;
  } cases[] = {
      {dJointCreateBall, dJointKindBall, 3, 3, 3},
      {dJointCreateHinge, dJointKindHinge, 5, 5, 6},
      {dJointCreateSlider, dJointKindSlider, 5, 5, 6},
      {dJointCreateFixed, dJointKindFixed, 6, 6, 6},
  };
  for (const Case &c : cases) {
    dJointID j = c.create(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointRowCount n{};
    uint8_t max = 0;
    j->CountRows(n);
    j->MaxRows(max);
    EXPECT_EQ(dJointGetType(j), c.kind);
    EXPECT_EQ(n.row_count, c.rows) << c.kind;
    EXPECT_EQ(n.unbounded_count, c.unbounded) << c.kind;
    EXPECT_EQ(max, c.max) << c.kind;
  }
}

TEST_F(JointRows, GroupedJointsOfEveryKindAreCreated) {
  dJointGroupID g = dJointGroupCreate();
  dJointID js[] = {dJointCreateBall(w, g), dJointCreateHinge(w, g), dJointCreateSlider(w, g),
                   dJointCreateFixed(w, g)};
  const dJointKind kinds[] = {dJointKindBall, dJointKindHinge, dJointKindSlider,
                              dJointKindFixed};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(js[i], nullptr);
    dJointAttach(js[i], b1, b2);
    EXPECT_EQ(dJointGetType(js[i]), kinds[i]);
    EXPECT_EQ(dJointGetBody(js[i], 0), b1);
    EXPECT_EQ(dJointGetBody(js[i], 1), b2);
  }
  EXPECT_EQ(w->joint_count, 4);
  EXPECT_EQ(dAreConnected(b1, b2), 1);
  // The group owns them: destroying it takes them out of the world and off
  // the bodies.
  dJointGroupDestroy(g);
  EXPECT_EQ(w->joint_count, 0);
  EXPECT_EQ(dAreConnected(b1, b2), 0);
}

//---------------------------------------------------------------- Jacobians

// For random poses and velocities, each joint's rows vanish on the motions it
// allows and not on the ones it forbids.
TEST_F(JointRows, BallRowsAllowRotationAboutTheAnchorOnly) {
  for (int trial = 0; trial < 20; ++trial) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b1, b2);
    V3 anchor = randVec(2);
    dJointSetBallAnchor(j, anchor.x, anchor.y, anchor.z);
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 3);
    // Both bodies turning independently about the shared anchor.
    Motion m;
    m.v1 = randVec();
    m.w1 = randVec();
    m.w2 = randVec();
    V3 pv = m.v1 + cross(m.w1, anchor - pos(b1));
    m.v2 = pv - cross(m.w2, anchor - pos(b2));
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 2e-5f);
    // Pulling the anchor points apart by d shows up as d in the rows.
    V3 d = randVec();
    m.v2 = m.v2 - d;
    EXPECT_NEAR(rows.jv(0, m), d.x, 2e-5f);
    EXPECT_NEAR(rows.jv(1, m), d.y, 2e-5f);
    EXPECT_NEAR(rows.jv(2, m), d.z, 2e-5f);
    dJointDestroy(j);
  }
}

TEST_F(JointRows, HingeRowsAllowRotationAboutTheAxisOnly) {
  for (int trial = 0; trial < 20; ++trial) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, b2);
    V3 anchor = randVec(2), axis = unit(randVec());
    dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
    dJointSetHingeParam(j, dJointParamFMax, 1);  // adds the motor row 5
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 6);
    EXPECT_NEAR(rows.rhs(0), 0, 1e-3f);
    EXPECT_NEAR(rows.rhs(3), 0, 1e-3f);

    // Rigid motion plus relative turn s about the axis through the anchor.
    const float s = 0.7f;
    Motion m = rigid(randVec(), randVec());
    m.w2 = m.w2 + s * axis;
    m.v2 = m.v2 + cross(s * axis, pos(b2) - anchor);
    for (int r = 0; r < 5; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 3e-5f) << "row " << r;
    // Row 5 measures the angle's rate, body 1 relative to body 2.
    EXPECT_NEAR(rows.jv(5, m), -s, 3e-5f);

    // A relative turn across the axis is caught by rows 3 and 4.
    Motion bad = rigid(randVec(), randVec());
    V3 across = unit(cross(axis, randVec()));
    bad.w2 = bad.w2 + across;
    bad.v2 = bad.v2 + cross(across, pos(b2) - anchor);
    const float r3 = rows.jv(3, bad), r4 = rows.jv(4, bad);
    EXPECT_NEAR(std::sqrt(r3 * r3 + r4 * r4), 1, 3e-5f);
    dJointDestroy(j);
  }
}

TEST_F(JointRows, SliderRowsAllowTranslationAlongTheAxisOnly) {
  for (int trial = 0; trial < 20; ++trial) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateSlider(w, nullptr);
    dJointAttach(j, b1, b2);
    V3 axis = unit(randVec());
    dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
    dJointSetSliderParam(j, dJointParamFMax, 1);
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 6);
    for (int r = 0; r < 5; ++r) EXPECT_NEAR(rows.rhs(r), 0, 1e-3f);

    const float s = 0.4f;
    Motion m = rigid(randVec(), randVec());
    m.v2 = m.v2 + s * axis;
    for (int r = 0; r < 5; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 3e-5f) << "row " << r;
    EXPECT_NEAR(rows.jv(5, m), -s, 3e-5f);

    // Any relative rotation, or sliding across the axis, is caught.
    Motion turn = rigid(randVec(), randVec());
    turn.w2 = turn.w2 + V3{0.3f, -0.2f, 0.5f};
    EXPECT_NEAR(rows.jv(0, turn), -0.3f, 3e-5f);
    EXPECT_NEAR(rows.jv(1, turn), 0.2f, 3e-5f);
    EXPECT_NEAR(rows.jv(2, turn), -0.5f, 3e-5f);
    Motion across = rigid(randVec(), randVec());
    across.v2 = across.v2 + unit(cross(axis, randVec()));
    const float r3 = rows.jv(3, across), r4 = rows.jv(4, across);
    EXPECT_NEAR(std::sqrt(r3 * r3 + r4 * r4), 1, 3e-5f);
    dJointDestroy(j);
  }
}

TEST_F(JointRows, FixedRowsAllowOnlyRigidMotionOfThePair) {
  for (int trial = 0; trial < 20; ++trial) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateFixed(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetFixed(j);
    Rows rows(j);
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(rows.rhs(r), 0, 1e-3f) << "row " << r;
    Motion m = rigid(randVec(), randVec());
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 3e-5f) << "row " << r;
    Motion slide = m;
    slide.v2 = slide.v2 + V3{1, 2, 3};
    EXPECT_NEAR(rows.jv(0, slide), -1, 3e-5f);
    EXPECT_NEAR(rows.jv(1, slide), -2, 3e-5f);
    EXPECT_NEAR(rows.jv(2, slide), -3, 3e-5f);
    dJointDestroy(j);
  }
}

// Rows without a body 2 tie body 1 to the world: J2 is never written and the
// same allowed motions (with body 2 at rest) vanish.
TEST_F(JointRows, OneBodyJointsLeaveJ2AloneAndTieToTheWorld) {
  randomPose(b1);
  V3 anchor = randVec(2), axis = unit(randVec());
  dJointID h = dJointCreateHinge(w, nullptr);
  dJointAttach(h, b1, nullptr);
  dJointSetHingeAnchor(h, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(h, axis.x, axis.y, axis.z);
  Rows rows(h);
  for (int i = 0; i < 5 * 6; ++i) EXPECT_EQ(rows.J2[i], 0.0f);
  Motion m{};
  m.w1 = 0.9f * axis;
  m.v1 = cross(m.w1, pos(b1) - anchor);
  for (int r = 0; r < 5; ++r) EXPECT_NEAR(rows.jv(r, m), 0, 3e-5f);

  // The world side keeps the axis as a direction: set as 5 times the unit
  // axis, a tipped body gets the same correction, not five times as much.
  dJointID h5 = dJointCreateHinge(w, nullptr);
  dJointAttach(h5, b1, nullptr);
  dJointSetHingeAnchor(h5, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(h5, 5 * axis.x, 5 * axis.y, 5 * axis.z);
  turn(b1, unit(cross(axis, randVec())), anchor, 0.1f);
  Rows unit_rows(h), scaled_rows(h5);
  for (int r = 3; r < 5; ++r) {
    EXPECT_NE(unit_rows.rhs(r), 0.0f);
    EXPECT_NEAR(scaled_rows.rhs(r), unit_rows.rhs(r), 1e-5f * kK) << "row " << r;
  }
}

//---------------------------------------------------------------- right-hand sides

TEST_F(JointRows, BallAndHingeRhsIsKTimesTheAnchorGap) {
  for (dJointID (*create)(dWorldID, dJointGroupID) : {dJointCreateBall, dJointCreateHinge}) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = create(w, nullptr);
    dJointAttach(j, b1, b2);
    V3 anchor = randVec(2);
    if (dJointGetType(j) == dJointKindBall) {
      dJointSetBallParam(j, dJointParamERP, kErp);  // the ball uses its own ERP
      dJointSetBallAnchor(j, anchor.x, anchor.y, anchor.z);
    } else {
      dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
    }
    V3 d = randVec(0.1f);
    shift(b2, d);
    Rows rows(j);
    EXPECT_NEAR(rows.rhs(0), kK * d.x, 1e-3f);
    EXPECT_NEAR(rows.rhs(1), kK * d.y, 1e-3f);
    EXPECT_NEAR(rows.rhs(2), kK * d.z, 1e-3f);
    dJointDestroy(j);
  }
}

TEST_F(JointRows, HingeRhsTurnsTheAxesBackTogether) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  V3 anchor = pos(b1), axis = unit(randVec());
  dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  // Body 2 tipped by phi about n, across the axis: the rows ask for
  // w1 - w2 along n at k sin(phi), turning body 2 back.
  V3 n = unit(cross(axis, randVec()));
  const float phi = 0.2f;
  turn(b2, n, anchor, phi);
  Rows rows(j);
  V3 e = rows.along(3, 2, 3);
  V3 want = (kK * std::sin(phi)) * n;
  EXPECT_NEAR(norm(e - want), 0, 1e-3f * kK);
}

TEST_F(JointRows, OrientationRowsTurnBodyTwoBack) {
  for (dJointID (*create)(dWorldID, dJointGroupID) : {dJointCreateSlider, dJointCreateFixed}) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = create(w, nullptr);
    dJointAttach(j, b1, b2);
    const bool slider = dJointGetType(j) == dJointKindSlider;
    if (slider)
      dJointSetSliderAxis(j, 0, 0, 1);
    else
      dJointSetFixed(j);
    V3 n = unit(randVec());
    const float phi = 0.3f;
    turn(b2, n, pos(b2), phi);
    Rows rows(j);
    const int r0 = slider ? 0 : 3;
    V3 e{rows.rhs(r0), rows.rhs(r0 + 1), rows.rhs(r0 + 2)};
    V3 want = (2 * kK * std::sin(phi / 2)) * n;
    EXPECT_NEAR(norm(e - want), 0, 1e-3f * kK) << (slider ? "slider" : "fixed");
    dJointDestroy(j);
  }
}

// q and -q are the same orientation, so they give the same rows: the
// relative rotation is taken the short way round whatever the signs.
TEST_F(JointRows, OrientationRowsIgnoreTheSignOfAQuaternion) {
  for (dJointID (*create)(dWorldID, dJointGroupID) : {dJointCreateSlider, dJointCreateFixed})
    for (bool two_bodies : {true, false}) {
      randomPose(b1);
      randomPose(b2);
      dJointID j = create(w, nullptr);
      dJointAttach(j, b1, two_bodies ? b2 : nullptr);
      const bool slider = dJointGetType(j) == dJointKindSlider;
      SCOPED_TRACE(std::string(slider ? "slider" : "fixed") +
                   (two_bodies ? ", two bodies" : ", one body"));
      if (slider)
        dJointSetSliderAxis(j, 0, 0, 1);
      else
        dJointSetFixed(j);
      dBodyID turned = two_bodies ? b2 : b1;
      turn(turned, unit(randVec()), pos(turned), 0.3f);
      const int r0 = slider ? 0 : 3;
      // Both signs set the same way, so that both are normalised alike.
      const dScalar *q = dBodyGetQuaternion(turned);
      const dQuat same = {q[0], q[1], q[2], q[3]};
      const dQuat negated = {-q[0], -q[1], -q[2], -q[3]};
      dBodySetQuaternion(turned, same);
      Rows before(j);
      ASSERT_GT(norm(V3{before.rhs(r0), before.rhs(r0 + 1), before.rhs(r0 + 2)}), 0.1f * kK);
      dBodySetQuaternion(turned, negated);
      Rows after(j);
      for (int r = r0; r < r0 + 3; ++r) EXPECT_EQ(after.rhs(r), before.rhs(r)) << "row " << r;
      dJointDestroy(j);
    }
}

TEST_F(JointRows, SliderAndFixedRhsIsKTimesTheDisplacement) {
  for (dJointID (*create)(dWorldID, dJointGroupID) : {dJointCreateSlider, dJointCreateFixed}) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = create(w, nullptr);
    dJointAttach(j, b1, b2);
    V3 axis = unit(randVec());
    const bool slider = dJointGetType(j) == dJointKindSlider;
    if (slider) {
      dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
    } else {
      dJointSetFixedParam(j, dJointParamERP, kErp);
      dJointSetFixed(j);
    }
    V3 d = randVec(0.1f);
    shift(b2, d);
    Rows rows(j);
    if (slider) {
      // Only the part across the axis is an error.
      V3 across = d - dot(d, axis) * axis;
      EXPECT_NEAR(norm(rows.along(3, 2, 0) - kK * across), 0, 1e-3f * kK);
      EXPECT_NEAR(dJointGetSliderPosition(j), -dot(d, axis), 1e-5f);
    } else {
      EXPECT_NEAR(rows.rhs(0), kK * d.x, 1e-3f);
      EXPECT_NEAR(rows.rhs(1), kK * d.y, 1e-3f);
      EXPECT_NEAR(rows.rhs(2), kK * d.z, 1e-3f);
    }
    dJointDestroy(j);
  }
}

// The pose a fixed joint keeps is a relative one: carrying both bodies
// through a rigid motion leaves no error, whatever their orientations.
TEST_F(JointRows, FixedJointErrorIgnoresRigidMotionOfThePair) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateFixed(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetFixed(j);
  V3 axis = unit(randVec()), c = randVec(3);
  turn(b1, axis, c, 1.1f);
  turn(b2, axis, c, 1.1f);
  shift(b1, {0.5f, -1, 2});
  shift(b2, {0.5f, -1, 2});
  Rows rows(j);
  for (int r = 0; r < 6; ++r) EXPECT_NEAR(rows.rhs(r), 0, 2e-3f) << "row " << r;
}

TEST_F(JointRows, FixedJointWithoutSetFixedLocksRotationAndPullsToTheOrigin) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateFixed(w, nullptr);
  dJointAttach(j, b1, b2);
  Rows two(j);
  // A zero reference rotation gives a zero error: rotation is stopped, not
  // corrected.
  for (int r = 3; r < 6; ++r) EXPECT_EQ(two.rhs(r), 0.0f);
  Motion m = rigid({0, 0, 0}, {0, 0, 0});
  m.w2 = {1, 0, 0};
  EXPECT_NEAR(two.jv(3, m), -1, 1e-6f);

  dJointAttach(j, b1, nullptr);
  dJointSetFixedParam(j, dJointParamERP, kErp);
  Rows one(j);
  V3 p = pos(b1);
  EXPECT_NEAR(one.rhs(0), -kK * p.x, 1e-3f);
  EXPECT_NEAR(one.rhs(1), -kK * p.y, 1e-3f);
  EXPECT_NEAR(one.rhs(2), -kK * p.z, 1e-3f);
}

TEST_F(JointRows, OwnErpAndCfmOfBallAndFixed) {
  dWorldSetERP(w, 0.3f);
  dWorldSetCFM(w, 1e-4f);
  dJointID ball = dJointCreateBall(w, nullptr);
  dJointID fixed = dJointCreateFixed(w, nullptr);
  dWorldSetERP(w, 0.9f);  // later world changes do not reach the joints
  EXPECT_FLOAT_EQ(dJointGetBallParam(ball, dJointParamERP), 0.3f);
  EXPECT_FLOAT_EQ(dJointGetFixedParam(fixed, dJointParamCFM), 1e-4f);
  dJointSetBallParam(ball, dJointParamCFM, 0.25f);
  dJointSetFixedParam(fixed, dJointParamCFM, 0.5f);
  dJointSetBallParam(ball, dJointParamLowStop, 1);  // not handled: ignored
  EXPECT_EQ(dJointGetBallParam(ball, dJointParamLowStop), 0.0f);
  dJointAttach(ball, b1, b2);
  dJointAttach(fixed, b1, b2);
  Rows rb(ball), rf(fixed);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(rb.rc[2 * r + 1], 0.25f);
    EXPECT_EQ(rf.rc[2 * r + 1], 0.5f);
    EXPECT_EQ(rf.rc[2 * (r + 3) + 1], 1e-5f);  // orientation rows keep the preset
  }
}

//---------------------------------------------------------------- getters and setters

TEST_F(JointRows, HingeAngleIsMinusTheTurnOfBodyTwo) {
  const float turns[] = {0.5f, -1.2f, 2.5f, 3.1f, -3.1f};
  for (float t : turns) {
    randomPose(b1);
    dBodySetQuaternion(b2, dBodyGetQuaternion(b1));
    dBodySetPosition(b2, 1, 2, 3);
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, b2);
    V3 axis = unit(randVec());
    dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
    turn(b2, axis, {0, 0, 0}, t);
    EXPECT_NEAR(dJointGetHingeAngle(j), -t, 2e-5f) << t;
    // Reversed, body 2 is the joint's first body; the caller still sees the
    // angle of its body 1 (the world) relative to its body 2.
    dJointAttach(j, nullptr, b2);
    dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
    turn(b2, axis, {0, 0, 0}, t);
    EXPECT_NEAR(dJointGetHingeAngle(j), -t, 2e-5f) << "reversed " << t;
    dJointDestroy(j);
  }
}

TEST_F(JointRows, HingeAngleRateMatchesTheAngleDerivative) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  V3 axis = unit(randVec());
  dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  // A common turn plus a relative one about the axis (an off-axis relative
  // turn would read as a magnitude, not a signed rate).
  V3 w1 = randVec(), w2 = w1 + 0.8f * axis;
  dBodySetAngularVel(b1, w1.x, w1.y, w1.z);
  dBodySetAngularVel(b2, w2.x, w2.y, w2.z);
  // Central difference of the angle over a small turn of each body.
  const float h = 1e-3f;
  auto angleAfter = [&](float dt) {
    dQuat q1, q2;
    dBodyCopyQuaternion(b1, q1);
    dBodyCopyQuaternion(b2, q2);
    turn(b1, unit(w1), pos(b1), norm(w1) * dt);
    turn(b2, unit(w2), pos(b2), norm(w2) * dt);
    float a = dJointGetHingeAngle(j);
    dBodySetQuaternion(b1, q1);
    dBodySetQuaternion(b2, q2);
    return a;
  };
  const float fd = (angleAfter(h) - angleAfter(-h)) / (2 * h);
  EXPECT_NEAR(fd, -0.8f, 5e-3f);
  EXPECT_NEAR(dJointGetHingeAngleRate(j), fd, 5e-3f);
  dJointAttach(j, nullptr, b2);
  dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  EXPECT_NEAR(dJointGetHingeAngleRate(j), -dot(axis, w2), 1e-5f);
}

TEST_F(JointRows, HingeAttachedWithoutSettersStartsAtBodyOne) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  dVec3 a1, a2, ax;
  dJointGetHingeAnchor(j, a1);
  dJointGetHingeAnchor2(j, a2);
  dJointGetHingeAxis(j, ax);
  const dScalar *R = dBodyGetRotation(b1);
  V3 xcol{R[0], R[4], R[8]};  // body 1's x axis in the world
  EXPECT_NEAR(norm(v3(a1) - pos(b1)), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(a2) - pos(b1)), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(ax) - xcol), 0, 1e-5f);
  EXPECT_EQ(dJointGetHingeAngle(j), 0.0f);
  Rows rows(j);
  for (int r = 0; r < 5; ++r) EXPECT_NEAR(rows.rhs(r), 0, 1e-3f);
}

TEST_F(JointRows, ReversedHingeNegatesTorqueAndAnchorsFollowTheCaller) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, nullptr, b2);
  dJointSetHingeAxis(j, 0, 0, 1);
  dJointAddHingeTorque(j, 1);
  EXPECT_FLOAT_EQ(dBodyGetTorque(b2)[2], -1);

  dJointAttach(j, b1, b2);
  dBodySetTorque(b1, 0, 0, 0);
  dBodySetTorque(b2, 0, 0, 0);
  dJointAddHingeTorque(j, 2);
  EXPECT_FLOAT_EQ(dBodyGetTorque(b1)[2], 2);
  EXPECT_FLOAT_EQ(dBodyGetTorque(b2)[2], -2);

  // The ball's first anchor is the caller's first body, reversed or not.
  dJointID ball = dJointCreateBall(w, nullptr);
  dBodySetPosition(b2, 1, 2, 3);
  dJointAttach(ball, nullptr, b2);
  dJointSetBallAnchor(ball, 1, 2, 3);
  dJointSetBallAnchor2(ball, 7, 8, 9);  // the joint's second side: the world
  dVec3 a = {0, 0, 0, 0};
  dJointGetBallAnchor(ball, a);
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[2], 9);
  dJointGetBallAnchor2(ball, a);
  EXPECT_FLOAT_EQ(a[0], 1);
  EXPECT_FLOAT_EQ(a[2], 3);
}

TEST_F(JointRows, SettersStoreNothingBeforeAttachment) {
  dJointID h = dJointCreateHinge(w, nullptr);
  dJointSetHingeAnchor(h, 1, 2, 3);
  dJointSetHingeAxis(h, 0, 1, 0);
  dVec3 out = {-7, -7, -7, 0};
  dJointGetHingeAnchor(h, out);
  dJointGetHingeAxis(h, out);
  EXPECT_EQ(out[0], -7);
  EXPECT_EQ(dJointGetHingeAngle(h), 0.0f);
  EXPECT_EQ(dJointGetHingeAngleRate(h), 0.0f);
  EXPECT_EQ(dJointGetSliderPosition(dJointCreateSlider(w, nullptr)), 0.0f);
  // A joint of another kind is left alone by a kind's functions.
  dJointID ball = dJointCreateBall(w, nullptr);
  dJointSetHingeParam(ball, dJointParamLowStop, 1);
  EXPECT_EQ(dJointGetHingeParam(ball, dJointParamLowStop), 0.0f);
}

TEST_F(JointRows, HingeAnchorDeltaDisplacesTheWorldSide) {
  dBodySetPosition(b1, 1, 0, 0);
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, nullptr);
  dJointSetHingeAnchorDelta(j, 0, 0, 0, 0.1f, 0, 0);
  Rows rows(j);
  EXPECT_NEAR(rows.rhs(0), kK * 0.1f, 1e-4f);  // body 1 pulled toward the moved point
  dJointAttach(j, b1, b2);
  dJointSetHingeAnchorDelta(j, 0, 0, 0, 0.1f, 0, 0);  // with body 2 the delta is not used
  Rows two(j);
  EXPECT_NEAR(two.rhs(0), 0, 1e-5f);
}

// The offset makes the current pose read -angle, whatever the poses, and
// the angle still follows turns about the axis one for one.
TEST_F(JointRows, HingeAxisOffsetShiftsTheZero) {
  for (int reversed = 0; reversed < 2; ++reversed) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateHinge(w, nullptr);
    if (reversed)
      dJointAttach(j, nullptr, b2);
    else
      dJointAttach(j, b1, b2);
    V3 axis = unit(randVec());
    dJointSetHingeAxisOffset(j, axis.x, axis.y, axis.z, 0.4f);
    EXPECT_NEAR(dJointGetHingeAngle(j), -0.4f, 2e-5f) << reversed;
    turn(b2, axis, pos(b2), 0.3f);
    EXPECT_NEAR(dJointGetHingeAngle(j), -0.7f, 2e-5f) << reversed;
    dJointDestroy(j);
  }
}

TEST_F(JointRows, SliderPositionRateAndForce) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, b1, b2);
  V3 axis = unit(randVec());
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  dVec3 ax;
  dJointGetSliderAxis(j, ax);
  EXPECT_NEAR(norm(v3(ax) - axis), 0, 1e-6f);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0, 1e-5f);
  shift(b1, 0.25f * axis);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0.25f, 1e-5f);
  dBodySetLinearVel(b1, 1, 2, 3);
  dBodySetLinearVel(b2, -1, 0, 1);
  EXPECT_NEAR(dJointGetSliderPositionRate(j), dot(axis, {2, 2, 2}), 1e-5f);

  // The force pair has no net force and no net torque about any point.
  dJointAddSliderForce(j, 3);
  V3 f1 = v3(dBodyGetForce(b1)), f2 = v3(dBodyGetForce(b2));
  V3 t = v3(dBodyGetTorque(b1)) + v3(dBodyGetTorque(b2)) + cross(pos(b1), f1) +
         cross(pos(b2), f2);
  EXPECT_NEAR(norm(f1 - 3 * axis), 0, 1e-5f);
  EXPECT_NEAR(norm(f1 + f2), 0, 1e-6f);
  EXPECT_NEAR(norm(t), 0, 1e-4f);

  // Reversed: position, rate and force along the axis are negated.
  dJointAttach(j, nullptr, b2);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  shift(b2, 0.5f * axis);
  EXPECT_NEAR(dJointGetSliderPosition(j), -0.5f, 1e-5f);
  EXPECT_NEAR(dJointGetSliderPositionRate(j), -dot(axis, {-1, 0, 1}), 1e-5f);
  dBodySetForce(b2, 0, 0, 0);
  dJointAddSliderForce(j, 1);
  EXPECT_NEAR(norm(v3(dBodyGetForce(b2)) + axis), 0, 1e-6f);
}

TEST_F(JointRows, SliderAxisDeltaOnlyWithoutBodyTwo) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetSliderAxisDelta(j, 0, 0, 1, 0.3f, 0.2f, 0.1f);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0, 1e-5f);
  Rows two(j);
  for (int r = 0; r < 5; ++r) EXPECT_NEAR(two.rhs(r), 0, 1e-3f);

  dJointAttach(j, b1, nullptr);
  dJointSetSliderAxisDelta(j, 0, 0, 1, 0.3f, 0.2f, 0.1f);
  EXPECT_NEAR(dJointGetSliderPosition(j), -0.1f, 1e-5f);
  Rows one(j);
  EXPECT_NEAR(norm(one.along(3, 2, 0) - kK * V3{0.3f, 0.2f, 0}), 0, 1e-3f);
}

}  // namespace
