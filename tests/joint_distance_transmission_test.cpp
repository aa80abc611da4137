// Double-ball, double-hinge and transmission joints at the row level: the
// distance and its setters, the rows against the motions they allow and
// forbid, the transmission's contact geometry, its ratio update, backlash
// and degenerate geometry that must keep the rows finite.
#include "joint_rows_support.h"

#include "joints/dball.h"
#include "joints/transmission.h"

using namespace jrows;

namespace {

class Distance : public TwoBodies {};

TEST_F(Distance, AnchorSettersSetTheDistance) {
  randomPose(b1);
  randomPose(b2);
  dJointID j = dJointCreateDBall(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetDBallAnchor1(j, 1, 2, 3);
  dJointSetDBallAnchor2(j, 1, 2, 5);
  EXPECT_NEAR(dJointGetDBallDistance(j), 2, 1e-5f);
  dVec3 a1, a2;
  dJointGetDBallAnchor1(j, a1);
  dJointGetDBallAnchor2(j, a2);
  EXPECT_NEAR(norm(v3(a1) - V3{1, 2, 3}), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(a2) - V3{1, 2, 5}), 0, 1e-5f);
  // The anchors move with their bodies; the distance stays until set.
  shift(b2, {0, 0, 1});
  dJointGetDBallAnchor2(j, a2);
  EXPECT_NEAR(norm(v3(a2) - V3{1, 2, 6}), 0, 1e-5f);
  EXPECT_NEAR(dJointGetDBallDistance(j), 2, 1e-5f);
  dJointSetDBallDistance(j, 0.5f);
  EXPECT_EQ(dJointGetDBallDistance(j), 0.5f);
  // Reversed: the caller's anchor 1 is the world point.
  dJointID r = dJointCreateDBall(w, nullptr);
  dJointAttach(r, nullptr, b2);
  dJointSetDBallAnchor1(r, 0, 0, 0);
  dJointSetDBallAnchor2(r, 3, 4, 0);
  EXPECT_NEAR(dJointGetDBallDistance(r), 5, 1e-5f);
  shift(b2, {1, 0, 0});
  dJointGetDBallAnchor1(r, a1);
  dJointGetDBallAnchor2(r, a2);
  EXPECT_NEAR(norm(v3(a1)), 0, 1e-6f);
  EXPECT_NEAR(norm(v3(a2) - V3{4, 4, 0}), 0, 1e-5f);
  // Own ERP and CFM.
  dJointSetDBallParam(j, dJointParamERP, 0.3f);
  dJointSetDBallParam(j, dJointParamCFM, 0.01f);
  dJointSetDBallParam(j, dJointParamVel, 9);
  EXPECT_EQ(dJointGetDBallParam(j, dJointParamERP), 0.3f);
  EXPECT_EQ(dJointGetDBallParam(j, dJointParamCFM), 0.01f);
  EXPECT_EQ(dJointGetDBallParam(j, dJointParamVel), 0);
}

TEST_F(Distance, DBallRowHoldsTheDistance) {
  for (int trial = 0; trial < 20; ++trial) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateDBall(w, nullptr);
    dJointAttach(j, b1, b2);
    const V3 A1 = randVec(2), A2 = randVec(2);
    dJointSetDBallAnchor1(j, A1.x, A1.y, A1.z);
    dJointSetDBallAnchor2(j, A2.x, A2.y, A2.z);
    dJointSetDBallParam(j, dJointParamERP, 0.4f);
    dJointSetDBallParam(j, dJointParamCFM, 0.02f);
    dJointSetDBallDistance(j, norm(A1 - A2) + 0.1f);
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 1);
    ASSERT_TRUE(rows.sane());
    const V3 n = unit(A1 - A2);
    // Body 2 swinging about body 1's anchor keeps the distance; moving its
    // anchor along the rod changes it at that speed.
    EXPECT_NEAR(rows.jv(0, spin2(randVec(), A1)), 0, 2e-5f);
    EXPECT_NEAR(rows.jv(0, rigid(randVec(), randVec())), 0, 2e-5f);
    EXPECT_NEAR(rows.jv(0, {{0, 0, 0}, {0, 0, 0}, -1 * n, {0, 0, 0}}), 1, 1e-5f);
    EXPECT_NEAR(rows.rhs(0), kRate * 0.4f * 0.1f, 1e-4f);
    EXPECT_EQ(rows.cfm(0), 0.02f);
    dJointDestroy(j);
  }
}

TEST_F(Distance, CoincidentAnchorsTakeADirection) {
  dJointID j = dJointCreateDBall(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetDBallAnchor1(j, 0, 0, 0);
  dJointSetDBallAnchor2(j, 0, 0, 0);
  Rows still(j);
  ASSERT_TRUE(still.sane());
  EXPECT_NEAR(norm(still.lin1(0) - V3{1, 0, 0}), 0, 0);
  // Moving apart, the anchors' relative velocity gives the direction.
  dBodySetLinearVel(b2, 0, -3, 0);
  Rows moving(j);
  EXPECT_NEAR(norm(moving.lin1(0) - V3{0, 1, 0}), 0, 1e-6f);
}

TEST_F(Distance, DHingeAllowsTurningAboutTheCommonAxis) {
  for (int trial = 0; trial < 20; ++trial) {
    randomPose(b1);
    randomPose(b2);
    dJointID j = dJointCreateDHinge(w, nullptr);
    dJointAttach(j, b1, b2);
    const V3 P = randVec(2), h = randUnit(), t = perp(h);
    dJointSetDHingeAxis(j, h.x, h.y, h.z);
    dJointSetDHingeAnchor1(j, P.x, P.y, P.z);
    const V3 A2 = P + 0.7f * t;
    dJointSetDHingeAnchor2(j, A2.x, A2.y, A2.z);
    EXPECT_NEAR(dJointGetDHingeDistance(j), 0.7f, 1e-5f);
    dVec3 ax;
    dJointGetDHingeAxis(j, ax);
    EXPECT_NEAR(norm(v3(ax) - h), 0, 1e-5f);
    Rows rows(j);
    ASSERT_EQ(rows.count.row_count, 4);
    ASSERT_TRUE(rows.sane());
    // Body 2 turning about h through its own anchor or through body 1's.
    for (V3 c : {P, A2})
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(rows.jv(r, spin2(h, c)), 0, 3e-5f) << r;
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(rows.jv(r, rigid(randVec(), randVec())), 0, 3e-5f);
    // Tilting the axis, or sliding along it, is forbidden.
    const float tilt = rows.jv(1, spin2(t, A2)) * rows.jv(1, spin2(t, A2)) +
                       rows.jv(2, spin2(t, A2)) * rows.jv(2, spin2(t, A2));
    EXPECT_NEAR(tilt, 1, 1e-4f);
    EXPECT_NEAR(rows.jv(3, {{0, 0, 0}, {0, 0, 0}, h, {0, 0, 0}}), -1, 1e-5f);
    // Only the distance row takes the joint's own CFM.
    EXPECT_EQ(rows.cfm(1), 1e-5f);
    // Body 2's anchor moved 0.01 along h: row 3 takes it back, at the
    // joint's own ERP.
    shift(b2, 0.01f * h);
    Rows moved(j);
    EXPECT_NEAR(moved.rhs(3), kRate * dWorldGetERP(w) * 0.01f, 1e-4f);
    EXPECT_NEAR(moved.jv(3, {{0, 0, 0}, {0, 0, 0}, h, {0, 0, 0}}), -1, 1e-5f);
    dJointDestroy(j);
  }
}

//---------------------------------------------------------------- transmission

class Transmission : public TwoBodies {
 protected:
  // Wheels at (0,0,0) and (3,0,0) turning about z; parallel gears of ratio 2.
  dJointID gears(float ratio = 2) {
    dBodySetPosition(b2, 3, 0, 0);
    dJointID j = dJointCreateTransmission(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetTransmissionMode(j, dTransmissionModeParallel);
    dJointSetTransmissionAxis(j, 0, 0, 1);
    dJointSetTransmissionAnchor1(j, 0, 0, 0);
    dJointSetTransmissionAnchor2(j, 3, 0, 0);
    dJointSetTransmissionRatio(j, ratio);
    return j;
  }
  static dxJointTransmission *as(dJointID j) { return static_cast<dxJointTransmission *>(j); }
};

TEST_F(Transmission, FirstStepFindsTheRadiiFromTheRatio) {
  dJointID j = gears();
  EXPECT_TRUE(j->IsActiveForStep());
  Rows rows(j);
  ASSERT_EQ(rows.count.row_count, 1);
  ASSERT_EQ(rows.count.unbounded_count, 1);
  ASSERT_TRUE(rows.sane());
  EXPECT_NEAR(dJointGetTransmissionRadius1(j), 2, 1e-5f);
  EXPECT_NEAR(dJointGetTransmissionRadius2(j), 1, 1e-5f);
  EXPECT_NEAR(dJointGetTransmissionRatio(j), 2, 1e-5f);
  dVec3 c1, c2;
  dJointGetTransmissionContactPoint1(j, c1);
  dJointGetTransmissionContactPoint2(j, c2);
  EXPECT_NEAR(norm(v3(c1) - V3{2, 0, 0}), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(c2) - V3{2, 0, 0}), 0, 1e-5f);
  // The wheels may turn oppositely at the ratio: the rims move together at
  // the contact; turning the first alone moves its rim by its radius.
  const Motion meshing{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, -2}};
  EXPECT_NEAR(rows.jv(0, meshing), 0, 1e-5f);
  EXPECT_NEAR(std::fabs(rows.jv(0, {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}})), 2, 1e-5f);
  EXPECT_EQ(rows.cfm(0), dWorldGetCFM(w));
  // Ratio and radii do not ask for a new update; axes and anchors do.
  dJointSetTransmissionRatio(j, 3);
  dJointSetTransmissionRadius1(j, 5);
  EXPECT_EQ(as(j)->needs_update, 0);
  dJointSetTransmissionAnchor2(j, 3, 0, 0);
  EXPECT_EQ(as(j)->needs_update, 1);
  fill(j);
  dJointSetTransmissionAxis2(j, 0, 0, 1);
  EXPECT_EQ(as(j)->needs_update, 1);
  dJointID missing = dJointCreateTransmission(w, nullptr);
  dJointAttach(missing, b1, nullptr);
  EXPECT_FALSE(missing->IsActiveForStep());
}

TEST_F(Transmission, AnglesFollowTheWheelsThroughFullTurns) {
  dJointID j = gears();
  fill(j);
  // Turn wheel 1 forward in steps of 0.5 rad, telling the joint its spin as
  // a step of 0.01 s would: the angle follows past a half turn and on.
  float total = 0;
  for (int i = 0; i < 16; ++i) {
    turn(b1, {0, 0, 1}, {0, 0, 0}, 0.5f);
    total += 0.5f;
    dBodySetAngularVel(b1, 0, 0, 50);
    fill(j);
    EXPECT_NEAR(std::fabs(dJointGetTransmissionAngle1(j)), total, 1e-4f * (1 + total)) << i;
  }
  EXPECT_GT(total, 2 * kPi);
  EXPECT_NEAR(dJointGetTransmissionAngle2(j), 0, 1e-5f);
}

TEST_F(Transmission, BacklashLeavesPlayAndThenPushesOneWay) {
  dJointID j = gears();
  dJointSetTransmissionBacklash(j, 0.1f);
  {
    Rows first(j);
    EXPECT_EQ(first.count.unbounded_count, 0);
  }
  // Error e = r1 angle1 + r2 angle2. Turn wheel 1 until |e| = 0.05, then 0.15.
  struct Case {
    float e;
    bool row;
  } cases[] = {{0.05f, false}, {0.15f, true}, {-0.15f, true}};
  for (const Case &c : cases) {
    dJointSetTransmissionAnchor1(j, 0, 0, 0);  // start the angles afresh
    dQuat id = {1, 0, 0, 0};
    dBodySetQuaternion(b1, id);
    fill(j);
    // Wheel 1's angle reads minus its turn, so turn it by -e / r1.
    turn(b1, {0, 0, 1}, {0, 0, 0}, -c.e / 2);
    Rows rows(j);
    const float e = 2 * dJointGetTransmissionAngle1(j) + dJointGetTransmissionAngle2(j);
    ASSERT_NEAR(e, c.e, 1e-5f);
    ASSERT_TRUE(rows.sane());
    if (!c.row) {
      for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(rows.J1[k], 0);
        EXPECT_EQ(rows.J2[k], 0);
      }
      EXPECT_EQ(rows.rhs(0), 0);
      EXPECT_EQ(rows.lo(0), 0);
      EXPECT_EQ(rows.hi(0), 0);
    } else if (c.e > 0) {
      EXPECT_EQ(rows.lo(0), -dInfinity);
      EXPECT_EQ(rows.hi(0), 0);
      EXPECT_NEAR(rows.rhs(0), -kRate * dWorldGetERP(w) * (c.e - 0.1f), 1e-4f);
    } else {
      EXPECT_EQ(rows.lo(0), 0);
      EXPECT_EQ(rows.hi(0), dInfinity);
      EXPECT_NEAR(rows.rhs(0), -kRate * dWorldGetERP(w) * (c.e + 0.1f), 1e-4f);
    }
  }
}

// Geometry the modes cannot build on: the rows stay finite.
TEST_F(Transmission, DegenerateGeometryKeepsTheRowsFinite) {
  struct Case {
    const char *name;
    int mode;
    float x2;                 // second wheel centre (x2, 0, 0)
    float axis2[3];           // second axis
    float r1, r2, ratio;
  } cases[] = {
      {"intersecting, parallel axes", dTransmissionModeIntersecting, 3, {0, 0, 1}, 0, 0, 1},
      {"intersecting, antiparallel axes", dTransmissionModeIntersecting, 3, {0, 0, -1}, 0, 0, 1},
      {"chain, coincident centres", dTransmissionModeChain, 0, {0, 0, 1}, 1, 2, 1},
      {"chain, coincident centres, equal radii", dTransmissionModeChain, 0, {0, 0, 1}, 1, 1, 1},
      {"chain, zero radii", dTransmissionModeChain, 3, {0, 0, 1}, 0, 0, 1},
      {"gears, coincident centres", dTransmissionModeParallel, 0, {0, 0, 1}, 0, 0, 2},
      {"gears, ratio -1", dTransmissionModeParallel, 3, {0, 0, 1}, 0, 0, -1},
      {"gears, axis along the centres", dTransmissionModeParallel, 3, {1, 0, 0}, 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dBodySetPosition(b2, c.x2, 0, 0);
    dJointID j = dJointCreateTransmission(w, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetTransmissionMode(j, c.mode);
    dJointSetTransmissionAxis1(j, c.axis2[0] == 1 ? 1 : 0, 0, c.axis2[0] == 1 ? 0 : 1);
    dJointSetTransmissionAxis2(j, c.axis2[0], c.axis2[1], c.axis2[2]);
    dJointSetTransmissionAnchor1(j, 0, 0, 0);
    dJointSetTransmissionAnchor2(j, c.x2, 0, 0);
    dJointSetTransmissionRadius1(j, c.r1);
    dJointSetTransmissionRadius2(j, c.r2);
    dJointSetTransmissionRatio(j, c.ratio);
    for (int step = 0; step < 3; ++step) {
      dBodySetAngularVel(b1, 0, 0, 1);
      Rows rows(j);
      EXPECT_TRUE(rows.sane()) << step;
    }
    EXPECT_TRUE(std::isfinite(dJointGetTransmissionRatio(j)));
    EXPECT_TRUE(std::isfinite(dJointGetTransmissionAngle1(j)));
    EXPECT_TRUE(std::isfinite(dJointGetTransmissionAngle2(j)));
    dVec3 cp;
    dJointGetTransmissionContactPoint1(j, cp);
    EXPECT_TRUE(std::isfinite(cp[0] + cp[1] + cp[2]));
    dJointDestroy(j);
  }
}

// A chain between wheels of radii 1 and 0.5 whose centres are 3 apart, for
// wheel axes square to the line of centres, the whole set-up turned out of
// the world's axes: the tangent points lie on the rims in the wheels' planes,
// the strand between them is tangent to both, and both wheels turn the same
// way, their rates inversely as their radii.
TEST_F(Transmission, ChainRunsOnTheWheelsCommonTangent) {
  for (float turn_by : {0.0f, 0.7f, 2.0f}) {
    for (V3 axis0 : {V3{0, 0, 1}, V3{0, 0.6f, 0.8f}}) {
      SCOPED_TRACE(turn_by);
      dQuat q;
      dQFromAxisAndAngle(q, 1, 2, 3, turn_by);
      dMat3 R;
      dRfromQ(R, q);
      auto rot = [&R](V3 v) {
        return V3{R[0] * v.x + R[1] * v.y + R[2] * v.z, R[4] * v.x + R[5] * v.y + R[6] * v.z,
                  R[8] * v.x + R[9] * v.y + R[10] * v.z};
      };
      const V3 axis = rot(axis0), A2 = rot({3, 0, 0});
      dBodySetPosition(b2, A2.x, A2.y, A2.z);
      dJointID j = dJointCreateTransmission(w, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetTransmissionMode(j, dTransmissionModeChain);
      dJointSetTransmissionAxis(j, axis.x, axis.y, axis.z);
      dJointSetTransmissionAnchor1(j, 0, 0, 0);
      dJointSetTransmissionAnchor2(j, A2.x, A2.y, A2.z);
      dJointSetTransmissionRadius1(j, 1);
      dJointSetTransmissionRadius2(j, 0.5f);
      Rows rows(j);
      ASSERT_TRUE(rows.sane());
      dVec3 c1, c2;
      dJointGetTransmissionContactPoint1(j, c1);
      dJointGetTransmissionContactPoint2(j, c2);
      const V3 o1 = v3(c1), o2 = v3(c2) - A2;
      EXPECT_NEAR(norm(o1), 1, 1e-5f);
      EXPECT_NEAR(norm(o2), 0.5f, 1e-5f);
      EXPECT_NEAR(dot(o1, axis), 0, 1e-5f);
      EXPECT_NEAR(dot(o2, axis), 0, 1e-5f);
      const V3 strand = v3(c2) - v3(c1);
      EXPECT_NEAR(dot(strand, o1), 0, 1e-4f);
      EXPECT_NEAR(dot(strand, o2), 0, 1e-4f);
      EXPECT_NEAR(rows.jv(0, {{0, 0, 0}, axis, {0, 0, 0}, 2 * axis}), 0, 1e-5f);
      EXPECT_GT(std::fabs(rows.jv(0, {{0, 0, 0}, axis, {0, 0, 0}, -2 * axis})), 1);
      dJointDestroy(j);
    }
  }
}

// A chain pulled the other way runs on its other strand: the tangent points
// mirror across the plane of the axis and the line of centres, wherever the
// wheels are.
TEST_F(Transmission, CrossedChainUsesTheOtherStrand) {
  const V3 off{5, -2, 7};
  dBodySetPosition(b1, off.x, off.y, off.z);
  dBodySetPosition(b2, off.x + 3, off.y, off.z);
  dJointID j = dJointCreateTransmission(w, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetTransmissionMode(j, dTransmissionModeChain);
  dJointSetTransmissionAxis(j, 0, 0, 1);
  dJointSetTransmissionAnchor1(j, off.x, off.y, off.z);
  dJointSetTransmissionAnchor2(j, off.x + 3, off.y, off.z);
  dJointSetTransmissionRadius1(j, 1);
  dJointSetTransmissionRadius2(j, 1);
  fill(j);
  dVec3 first;
  dJointGetTransmissionContactPoint1(j, first);
  // Turn wheel 1 a little one way, then the other: the error changes sign.
  float side[2];
  for (int k = 0; k < 2; ++k) {
    dJointSetTransmissionAnchor1(j, off.x, off.y, off.z);  // start afresh
    dQuat id = {1, 0, 0, 0};
    dBodySetQuaternion(b1, id);
    fill(j);
    turn(b1, {0, 0, 1}, off, k == 0 ? 0.1f : -0.1f);
    fill(j);
    dVec3 c1;
    dJointGetTransmissionContactPoint1(j, c1);
    EXPECT_NEAR(norm(v3(c1) - off), 1, 1e-5f);  // on the rim, off the origin
    side[k] = c1[1] - off.y;
  }
  EXPECT_NEAR(side[0], -side[1], 1e-5f);
  EXPECT_NEAR(std::fabs(side[0]), 1, 1e-5f);
}

}  // namespace
