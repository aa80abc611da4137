// Limits and motors: parameter codes, the limit test, the motor and stop row,
// the direct motor force at a stop, and how the hinge and slider switch their
// limit row on and off.
#include <gtest/gtest.h>

#include <cmath>

#include "joints/hinge.h"
#include "joints/joint_geometry.h"
#include "joints/limits.h"
#include "joints/slider.h"
#include "dynamics/objects.h"

namespace {

constexpr float kRate = 50;

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    dWorldSetERP(w, 0.25f);
    dWorldSetCFM(w, 1e-6f);
    b1 = dBodyCreate(w);
    b2 = dBodyCreate(w);
    lm.Init(w);
  }
  void TearDown() override {
    dWorldDestroy(w);
    dCloseZEL();
  }

  // One row at fixed pointers, preset as a stepper presets it.
  struct Row {
    float j1[6] = {0, 0, 0, 0, 0, 0}, j2[6] = {0, 0, 0, 0, 0, 0};
    float rc[2] = {0, 1e-6f}, lh[2] = {-dInfinity, dInfinity};
    bool made = false;
  };
  Row addRow(dxJoint *j, const float *axis, bool rotational) {
    Row r;
    r.made = lm.AddRow(j, kRate, r.j1, r.j2, r.rc, r.lh, axis, rotational);
    return r;
  }

  dWorldID w = nullptr;
  dBodyID b1 = nullptr, b2 = nullptr;
  dxLimitMotor lm;
};

TEST_F(Limits, DefaultsComeFromTheWorldAtInit) {
  EXPECT_EQ(lm.vel, 0.0f);
  EXPECT_EQ(lm.fmax, 0.0f);
  EXPECT_EQ(lm.low_stop, -dInfinity);
  EXPECT_EQ(lm.high_stop, dInfinity);
  EXPECT_EQ(lm.fudge_factor, 1.0f);
  EXPECT_EQ(lm.normal_cfm, 1e-6f);
  EXPECT_EQ(lm.stop_erp, 0.25f);
  EXPECT_EQ(lm.stop_cfm, 1e-6f);
  EXPECT_EQ(lm.bounce, 0.0f);
  EXPECT_EQ(lm.limit, 0);
}

TEST_F(Limits, ParameterCodes) {
  struct Case {
    int code;
    float value;
    float read;  // what Get returns afterwards
  } cases[] = {
      {dJointParamLowStop, -0.5f, -0.5f},
      {dJointParamHighStop, 0.7f, 0.7f},
      {dJointParamVel, 2, 2},
      {3, 9, 0},  // reserved codes: ignored, read 0
      {4, 9, 0},
      {dJointParamFMax, 3, 3},
      {dJointParamFMax, -1, 3},  // negative budget ignored
      {dJointParamFMax, 0, 0},
      {dJointParamFudgeFactor, 0.5f, 0.5f},
      {dJointParamFudgeFactor, 1.5f, 0.5f},  // outside 0..1 ignored
      {dJointParamFudgeFactor, -0.1f, 0.5f},
      {dJointParamFudgeFactor, 1, 1},
      {dJointParamBounce, 0.3f, 0.3f},
      {dJointParamCFM, 0.01f, 0.01f},
      {dJointParamStopERP, 0.8f, 0.8f},
      {dJointParamStopCFM, 0.02f, 0.02f},
      {dJointParamERP, 9, 0},  // not a limit-motor code
      {14, 9, 0},
      {dJointParamGroup2 + dJointParamLowStop, 9, 0},
  };
  for (const Case &c : cases) {
    lm.Set(c.code, c.value);
    EXPECT_EQ(lm.Get(c.code), c.read) << "code " << c.code << " value " << c.value;
  }
  // Group codes reached the record nowhere.
  EXPECT_EQ(lm.low_stop, -0.5f);
}

TEST_F(Limits, HingeAndSliderPassTheWholeCodeOn) {
  dJointID h = dJointCreateHinge(w, nullptr);
  dJointID s = dJointCreateSlider(w, nullptr);
  dJointSetHingeParam(h, dJointParamGroup2 + dJointParamHighStop, 1);
  dJointSetSliderParam(s, dJointParamGroup3 + dJointParamVel, 1);
  EXPECT_EQ(dJointGetHingeParam(h, dJointParamHighStop), dInfinity);
  EXPECT_EQ(dJointGetSliderParam(s, dJointParamVel), 0.0f);
  dJointSetHingeParam(h, dJointParamHighStop, 1);
  dJointSetSliderParam(s, dJointParamVel, 1);
  EXPECT_EQ(dJointGetHingeParam(h, dJointParamHighStop), 1.0f);
  EXPECT_EQ(dJointGetSliderParam(s, dJointParamVel), 1.0f);
}

TEST_F(Limits, TestLimitFindsTheStopPassed) {
  struct Case {
    float low, high, value;
    bool hit;
    int limit;
    float err;
  } cases[] = {
      {-1, 1, 0, false, 0, 0},   {-1, 1, -1, true, 1, 0},     {-1, 1, -1.5f, true, 1, -0.5f},
      {-1, 1, 1, true, 2, 0},    {-1, 1, 1.25f, true, 2, 0.25f},
      {0.5f, 0.5f, 0.5f, true, 1, 0},  // both stops hold: the low one wins
  };
  for (const Case &c : cases) {
    lm.low_stop = c.low;
    lm.high_stop = c.high;
    lm.limit = 7;
    EXPECT_EQ(lm.TestLimit(c.value), c.hit) << c.value;
    EXPECT_EQ(lm.limit, c.limit) << c.value;
    if (c.hit) {
      EXPECT_EQ(lm.limit_err, c.err) << c.value;
    }
  }
}

TEST_F(Limits, NoRowWhenUnpoweredAndFree) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {0, 0, 1};
  Row r = addRow(j, axis, true);
  EXPECT_FALSE(r.made);
  EXPECT_EQ(r.j1[5], 0.0f);
  EXPECT_EQ(r.rc[0], 0.0f);
}

TEST_F(Limits, FreeMotorRowDrivesTheTargetWithinItsBudget) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  lm.vel = 1.5f;
  lm.fmax = 4;
  lm.normal_cfm = 0.03f;
  const float axis[3] = {0, 1, 0};
  Row r = addRow(j, axis, true);
  ASSERT_TRUE(r.made);
  EXPECT_EQ(r.j1[4], 1.0f);
  EXPECT_EQ(r.j2[4], -1.0f);
  EXPECT_EQ(r.j1[1], 0.0f);  // rotational: no linear part
  EXPECT_EQ(r.rc[0], 1.5f);
  EXPECT_EQ(r.rc[1], 0.03f);
  EXPECT_EQ(r.lh[0], -4.0f);
  EXPECT_EQ(r.lh[1], 4.0f);
}

TEST_F(Limits, StopRowPushesOnlyAwayFromTheStop) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {1, 0, 0};
  lm.low_stop = -0.5f;
  lm.high_stop = 0.5f;
  lm.stop_cfm = 0.04f;
  lm.stop_erp = 0.5f;
  ASSERT_TRUE(lm.TestLimit(-0.6f));
  Row low = addRow(j, axis, true);
  ASSERT_TRUE(low.made);
  EXPECT_FLOAT_EQ(low.rc[0], 0.5f * kRate * 0.1f);  // back toward the range
  EXPECT_EQ(low.rc[1], 0.04f);
  EXPECT_EQ(low.lh[0], 0.0f);
  EXPECT_EQ(low.lh[1], dInfinity);
  ASSERT_TRUE(lm.TestLimit(0.5f));  // exactly at the high stop: only stops further motion
  Row high = addRow(j, axis, true);
  EXPECT_EQ(high.rc[0], 0.0f);
  EXPECT_EQ(high.lh[0], -dInfinity);
  EXPECT_EQ(high.lh[1], 0.0f);
}

TEST_F(Limits, CoincidingStopsLockTheAxisWithoutMotorForce) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {0, 0, 1};
  lm.low_stop = lm.high_stop = 0.2f;
  lm.fmax = 10;
  lm.vel = 1;
  ASSERT_TRUE(lm.TestLimit(0.3f));
  Row r = addRow(j, axis, true);
  EXPECT_EQ(r.lh[0], -dInfinity);
  EXPECT_EQ(r.lh[1], dInfinity);
  EXPECT_EQ(r.rc[1], lm.stop_cfm);
  EXPECT_EQ(dBodyGetTorque(b1)[2], 0.0f);
  EXPECT_EQ(dBodyGetTorque(b2)[2], 0.0f);
}

// At a stop the motor becomes a direct torque: the whole budget into the
// stop, or fudge_factor of it when pulling away.
TEST_F(Limits, MotorAtAStopAppliesADirectTorque) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {0, 0, 1};
  lm.low_stop = -1;
  lm.high_stop = 1;
  lm.fmax = 2;
  lm.fudge_factor = 0.5f;
  struct Case {
    float value, vel;
    float torque1;  // along the axis on body 1 (body 2 gets the opposite)
  } cases[] = {
      {-1.2f, 1, 1},    // low stop, driving up: away from the stop, fudged
      {-1.2f, -1, -2},  // low stop, driving down into it: full budget
      {1.2f, -1, -1},   // high stop, driving down: away, fudged
      {1.2f, 1, 2},     // high stop, driving up into it
      {1.2f, 0, 2},     // no target speed: into the stop reached
      {-1.2f, 0, -2},
  };
  for (const Case &c : cases) {
    dBodySetTorque(b1, 0, 0, 0);
    dBodySetTorque(b2, 0, 0, 0);
    lm.vel = c.vel;
    ASSERT_TRUE(lm.TestLimit(c.value));
    Row r = addRow(j, axis, true);
    EXPECT_FLOAT_EQ(dBodyGetTorque(b1)[2], c.torque1) << c.value << " " << c.vel;
    EXPECT_FLOAT_EQ(dBodyGetTorque(b2)[2], -c.torque1) << c.value << " " << c.vel;
    EXPECT_EQ(r.rc[1], lm.stop_cfm);  // the row itself is the stop row
  }
}

// A linear row with two bodies and its direct force conserve momentum: a
// common rotation of the pair leaves the row at zero, and the force pair has
// no net force or torque.
TEST_F(Limits, LinearRowActsAtTheMidpoint) {
  dBodySetPosition(b1, 1, 2, 0);
  dBodySetPosition(b2, -1, 0.5f, 3);
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {0.6f, 0, 0.8f};
  lm.fmax = 3;
  lm.vel = 1;
  lm.fudge_factor = 0.5f;
  lm.low_stop = 0;
  lm.high_stop = 1;
  ASSERT_TRUE(lm.TestLimit(-0.1f));
  Row r = addRow(j, axis, false);
  // Rigid rotation w about the origin: v_i = w x p_i.
  const float om[3] = {0.3f, -0.7f, 0.2f};
  float v1[3], v2[3];
  zel::cross3(v1, om, dBodyGetPosition(b1));
  zel::cross3(v2, om, dBodyGetPosition(b2));
  const float jv = zel::dot3(r.j1, v1) + zel::dot3(r.j1 + 3, om) + zel::dot3(r.j2, v2) +
                   zel::dot3(r.j2 + 3, om);
  EXPECT_NEAR(jv, 0, 1e-6f);

  const float *f1 = dBodyGetForce(b1), *f2 = dBodyGetForce(b2);
  float t[3], m1[3], m2[3];
  zel::cross3(m1, dBodyGetPosition(b1), f1);
  zel::cross3(m2, dBodyGetPosition(b2), f2);
  for (int i = 0; i < 3; ++i) t[i] = dBodyGetTorque(b1)[i] + dBodyGetTorque(b2)[i] + m1[i] + m2[i];
  EXPECT_NEAR(zel::length3(t), 0, 1e-5f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f1[i] + f2[i], 0, 1e-6f);
    EXPECT_NEAR(f1[i], 1.5f * axis[i], 1e-6f);  // half the budget, away from the low stop
  }
}

TEST_F(Limits, TwoPointRowMeasuresThePointsRelativeVelocity) {
  dBodySetPosition(b1, 1, 0, 0);
  dBodySetPosition(b2, 0, 1, 0);
  dBodySetLinearVel(b1, 0.1f, -0.2f, 0.3f);
  dBodySetAngularVel(b1, -1, 0.5f, 2);
  dBodySetLinearVel(b2, -0.3f, 0, 0.4f);
  dBodySetAngularVel(b2, 0.2f, 1, -0.5f);
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {0, 0.6f, 0.8f}, p1[3] = {0.2f, -0.1f, 0.3f}, p2[3] = {-0.4f, 0, 0.1f};
  lm.fmax = 1;
  lm.low_stop = 0;
  lm.high_stop = 1;
  lm.bounce = 1;  // with bounce 1 the target is minus the approach speed
  lm.stop_erp = 0;
  ASSERT_TRUE(lm.TestLimit(0));
  Row r;
  ASSERT_TRUE(lm.AddTwoPointRow(j, kRate, r.j1, r.j2, r.rc, r.lh, axis, p1, p2));
  // Velocities of the two points, by v + w x r.
  float u1[3], u2[3];
  zel::cross3(u1, dBodyGetAngularVel(b1), p1);
  zel::cross3(u2, dBodyGetAngularVel(b2), p2);
  zel::addTo3(u1, dBodyGetLinearVel(b1));
  zel::addTo3(u2, dBodyGetLinearVel(b2));
  const float rel = zel::dot3(axis, u1) - zel::dot3(axis, u2);
  ASSERT_LT(rel, 0);  // approaching the low stop
  EXPECT_NEAR(r.rc[0], -rel, 1e-6f);
  EXPECT_EQ(r.lh[0], 0.0f);
}

TEST_F(Limits, BounceReversesTheApproachSpeed) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, b1, b2);
  const float axis[3] = {0, 0, 1};
  lm.low_stop = -1;
  lm.high_stop = 1;
  lm.bounce = 0.5f;
  struct Case {
    float value, w1z, w2z;
    float rhs;
  } cases[] = {
      {-1.01f, -2, 0, 1.0f},       // approaching the low stop at -2: 0.5 * 2
      {-1.01f, 0, 3, 1.5f},        // the same through body 2
      {-1.01f, 0.1f, 0, 0.125f},   // leaving: the error correction only
      {1.01f, 4, 0, -2.0f},        // approaching the high stop
  };
  for (const Case &c : cases) {
    dBodySetAngularVel(b1, 0, 0, c.w1z);
    dBodySetAngularVel(b2, 0, 0, c.w2z);
    ASSERT_TRUE(lm.TestLimit(c.value));
    Row r = addRow(j, axis, true);
    EXPECT_NEAR(r.rc[0], c.rhs, 1e-5f) << c.value << " " << c.w1z << " " << c.w2z;
  }
}

TEST_F(Limits, AngleFromRelativeAndHingeAngle) {
  const float id[4] = {1, 0, 0, 0}, x[3] = {1, 0, 0};
  EXPECT_EQ(zel::angleFromRelative(id, x), 0.0f);
  dQuat q;
  dQFromAxisAndAngle(q, 1, 0, 0, 0.5f);
  dBodySetQuaternion(b2, q);
  EXPECT_NEAR(zel::hingeAngle(b1, b2, x, id), -0.5f, 1e-6f);
  // q and -q are one rotation and read the same, on either side of the axis.
  for (float t : {2.0f, -2.5f}) {
    dQFromAxisAndAngle(q, 1, 0, 0, t);
    const float mq[4] = {-q[0], -q[1], -q[2], -q[3]};
    EXPECT_NEAR(zel::angleFromRelative(q, x), -t, 1e-6f);
    EXPECT_NEAR(zel::angleFromRelative(mq, x), -t, 1e-6f);
  }
}

//---------------------------------------------------------------- hinge and slider switching

class HingeLimit : public Limits {
 protected:
  // A hinge about z whose body 2 has turned by `turn` (angle -turn).
  dJointID hinge(float turn) {
    const dQuat id = {1, 0, 0, 0};
    dBodySetQuaternion(b2, id);
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetHingeAxis(j, 0, 0, 1);
    dQuat q;
    dQFromAxisAndAngle(q, 0, 0, 1, turn);
    dBodySetQuaternion(b2, q);
    return j;
  }
  static int rows(dJointID j) {
    dJointRowCount n{};
    j->CountRows(n);
    return n.row_count;
  }
};

TEST_F(HingeLimit, StopsSwitchTheLimitRow) {
  struct Case {
    float low, high, turn;
    int rows;
  } cases[] = {
      {-0.2f, 0.2f, 0.5f, 6},   // angle -0.5 past the low stop
      {-0.2f, 0.2f, 0.1f, 5},   // inside
      {-4, 4, 3.0f, 5},         // both stops beyond a half turn: no limit at all
      {-4, 0.1f, -0.5f, 6},     // one stop in range is enough
      {1, 0.5f, 0.0f, 5},       // inverted stops: no limit test
      {1, 0.5f, -0.7f, 5},
  };
  for (const Case &c : cases) {
    dJointID j = hinge(c.turn);
    dJointSetHingeParam(j, dJointParamLowStop, c.low);
    dJointSetHingeParam(j, dJointParamHighStop, c.high);
    EXPECT_EQ(rows(j), c.rows) << c.low << " " << c.high << " " << c.turn;
    dJointDestroy(j);
  }
}

TEST_F(HingeLimit, WidenedStopsLeaveNoStaleRow) {
  dJointID j = hinge(0.5f);
  dJointSetHingeParam(j, dJointParamLowStop, -0.1f);
  dJointSetHingeParam(j, dJointParamHighStop, 0.1f);
  ASSERT_EQ(rows(j), 6);
  dJointSetHingeParam(j, dJointParamLowStop, -dInfinity);
  dJointSetHingeParam(j, dJointParamHighStop, dInfinity);
  EXPECT_EQ(rows(j), 5);
  EXPECT_EQ(static_cast<dxJointHinge *>(j)->limot.limit, 0);
  // FillRows then leaves a sixth row alone.
  float J1[36], J2[36], rc[12], lh[12];
  int fi[6];
  for (int i = 0; i < 36; ++i) J1[i] = J2[i] = (i >= 30) ? NAN : 0;
  for (int i = 0; i < 12; ++i) rc[i] = lh[i] = (i >= 10) ? NAN : 0;
  j->FillRows(kRate, 0.2f, 6, J1, J2, 2, rc, lh, fi);
  for (int i = 30; i < 36; ++i) EXPECT_TRUE(std::isnan(J1[i]) && std::isnan(J2[i]));
  EXPECT_TRUE(std::isnan(rc[10]) && std::isnan(lh[10]));
  dJointSetHingeParam(j, dJointParamFMax, 1);
  EXPECT_EQ(rows(j), 6);
}

// Reversed, the getter reports the negated angle while the stops act on the
// joint's own one.
TEST_F(HingeLimit, ReversedStopsActOnTheUnnegatedAngle) {
  dJointID j = dJointCreateHinge(w, nullptr);
  dJointAttach(j, nullptr, b2);
  dJointSetHingeAxis(j, 0, 0, 1);
  dQuat q;
  dQFromAxisAndAngle(q, 0, 0, 1, 0.3f);
  dBodySetQuaternion(b2, q);
  // b2 is the joint's body 1: its own angle is +0.3, the caller's -0.3.
  ASSERT_NEAR(dJointGetHingeAngle(j), -0.3f, 1e-6f);
  dJointSetHingeParam(j, dJointParamLowStop, -0.2f);
  EXPECT_EQ(rows(j), 5);
  dJointSetHingeParam(j, dJointParamHighStop, 0.2f);
  EXPECT_EQ(rows(j), 6);
  EXPECT_EQ(static_cast<dxJointHinge *>(j)->limot.limit, 2);
}

TEST_F(HingeLimit, SliderLimitSwitchesOnAtTheStop) {
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetSliderAxis(j, 1, 0, 0);
  EXPECT_EQ(rows(j), 5);  // no stops: no test
  dJointSetSliderParam(j, dJointParamHighStop, 0.2f);
  dBodySetPosition(b1, 0.19f, 0, 0);
  EXPECT_EQ(rows(j), 5);
  dBodySetPosition(b1, 0.2f, 0, 0);
  EXPECT_EQ(rows(j), 6);
  dJointSetSliderParam(j, dJointParamLowStop, 0.5f);  // inverted: off again
  EXPECT_EQ(rows(j), 5);
}

TEST_F(HingeLimit, ReversedSliderLimitRowFollowsTheReportedPosition) {
  dJointID j = dJointCreateSlider(w, nullptr);
  dJointAttach(j, nullptr, b2);
  dJointSetSliderAxis(j, 1, 0, 0);
  dBodySetPosition(b2, 0.3f, 0, 0);
  ASSERT_NEAR(dJointGetSliderPosition(j), -0.3f, 1e-6f);
  dJointSetSliderParam(j, dJointParamLowStop, -0.25f);
  ASSERT_EQ(rows(j), 6);
  float J1[36] = {}, J2[36] = {}, rc[12] = {}, lh[12] = {};
  int fi[6];
  j->FillRows(kRate, 0.2f, 6, J1, J2, 2, rc, lh, fi);
  // The row's rate is the reported position's rate: -(x velocity of b2).
  EXPECT_EQ(J1[30], -1.0f);
  EXPECT_EQ(lh[10], 0.0f);
  EXPECT_GT(rc[10], 0.0f);  // drives the reported position up, b2 back in -x
}

}  // namespace
