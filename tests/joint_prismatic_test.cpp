// PR, PU and piston joints at the row level and through their getters: the
// rows vanish on the motions each joint allows and not on the ones it
// forbids; positions, angles and rates follow poses and velocities the test
// sets up, including reversal; limit and motor rows come in their order.
#include "joint_rows_support.h"

#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"

using namespace jrows;

namespace {

class Prismatic : public TwoBodies {
 public:
  // A random pose with a random slide axis s and an axis r across it through
  // a random anchor point.
  void pose() {
    randomPose(b1);
    randomPose(b2);
    for (dBodyID b : {b1, b2}) {
      dBodySetLinearVel(b, 0, 0, 0);
      dBodySetAngularVel(b, 0, 0, 0);
    }
    anchor = randVec(2);
    s = randUnit();
    r = perp(s);
  }
  dJointID makePR(bool reversed = false) {
    pose();
    dJointID j = dJointCreatePR(w, nullptr);
    dJointAttach(j, reversed ? nullptr : b1, b2);
    dJointSetPRAnchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetPRAxis1(j, s.x, s.y, s.z);
    dJointSetPRAxis2(j, r.x, r.y, r.z);
    return j;
  }
  // PU: universal axes u1 = r, u2 = s x r, slide along s.
  dJointID makePU(bool reversed = false) {
    pose();
    dJointID j = dJointCreatePU(w, nullptr);
    dJointAttach(j, reversed ? nullptr : b1, b2);
    const V3 u2 = cross(s, r);
    dJointSetPUAnchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetPUAxis1(j, r.x, r.y, r.z);
    dJointSetPUAxis2(j, u2.x, u2.y, u2.z);
    dJointSetPUAxisP(j, s.x, s.y, s.z);
    return j;
  }
  dJointID makePiston(bool reversed = false) {
    pose();
    dJointID j = dJointCreatePiston(w, nullptr);
    dJointAttach(j, reversed ? nullptr : b1, b2);
    dJointSetPistonAnchor(j, anchor.x, anchor.y, anchor.z);
    dJointSetPistonAxis(j, s.x, s.y, s.z);
    return j;
  }
  // Body 2 moved relative to body 1: slid by v along s and turning at w1 about
  // the world point c, on top of a common rigid motion.
  Motion relative(V3 v, V3 omega, V3 c) {
    Motion m = rigid(randVec(), randVec());
    m.v2 = m.v2 + v + cross(omega, pos(b2) - c);
    m.w2 = m.w2 + omega;
    return m;
  }
  V3 anchor{}, s{}, r{};
};

TEST_F(Prismatic, RowsAllowExactlyTheJointsFreedoms) {
  struct Case {
    const char *name;
    dJointID (Prismatic::*make)(bool);
    int fixed_rows;
  } cases[] = {{"PR", &Prismatic::makePR, 4},
               {"PU", &Prismatic::makePU, 3},
               {"piston", &Prismatic::makePiston, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 10; ++trial) {
      dJointID j = (this->*c.make)(false);
      Rows rows(j);
      ASSERT_EQ(rows.count.row_count, c.fixed_rows);
      ASSERT_EQ(rows.count.unbounded_count, c.fixed_rows);
      ASSERT_TRUE(rows.sane());
      const float a = randVec().x, b = randVec().x;
      // Sliding along s, at the same time turning about the joint's rotation
      // axes through the anchor point.
      Motion m;
      if (c.fixed_rows == 3) {
        // The PU: body 1 about u1, body 2 about u2 (both through the anchor).
        m = relative(a * s, b * cross(s, r), anchor);
        m.w1 = m.w1 + 0.7f * r;
        m.v1 = m.v1 + cross(0.7f * r, pos(b1) - anchor);
      } else {
        const V3 axis = c.make == &Prismatic::makePR ? r : s;
        m = relative(a * s, b * axis, anchor);
      }
      for (int k = 0; k < c.fixed_rows; ++k) EXPECT_NEAR(rows.jv(k, m), 0, 5e-5f) << k;
      // Sliding across the axis is forbidden.
      const Motion across = relative(r, {0, 0, 0}, anchor);
      float total = 0;
      for (int k = 0; k < c.fixed_rows; ++k) total += rows.jv(k, across) * rows.jv(k, across);
      EXPECT_NEAR(total, 1, 1e-4f);
      dJointDestroy(j);
    }
  }
}

TEST_F(Prismatic, RightHandSidesUndoAnAnchorOffsetAcrossTheAxis) {
  struct Case {
    const char *name;
    dJointID (Prismatic::*make)(bool);
    int first;  // first row of the line constraint
  } cases[] = {{"PR", &Prismatic::makePR, 2},
               {"PU", &Prismatic::makePU, 1},
               {"piston", &Prismatic::makePiston, 2}};
  for (bool reversed : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      dJointID j = (this->*c.make)(reversed);
      // Body 2 (or, reversed, the joint's only body) moved across the axis by
      // 0.01 r and along it by 0.3: the rows push back across only.
      dBodyID moved = b2;
      shift(moved, 0.01f * r + 0.3f * s);
      Rows rows(j);
      ASSERT_TRUE(rows.sane());
      V3 err{0, 0, 0};
      for (int k = c.first; k < c.first + 2; ++k) err = err + rows.rhs(k) * rows.lin1(k);
      // The rows' target is body 1's velocity minus body 2's at the anchor:
      // a reversed joint's body is body 1, which must move back.
      const V3 want = reversed ? -kK * 0.01f * r : kK * 0.01f * r;
      EXPECT_NEAR(norm(err - want), 0, 2e-4f) << reversed;
      dJointDestroy(j);
    }
  }
}

TEST_F(Prismatic, PositionsAnglesAndRatesFollowThePose) {
  // Body 2 sliding by +d along the axis reads -d (the position is body 1's
  // anchor minus body 2's), turning by +t reads -t. Attached as (null, b2),
  // b2 is still the caller's body 2 and reads the same.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "two bodies");
    const float d = 0.35f, t = 0.6f;
    dJointID pr = makePR(reversed);
    shift(b2, d * s);
    EXPECT_NEAR(dJointGetPRPosition(pr), -d, 1e-5f);
    turn(b2, r, anchor + d * s, t);
    EXPECT_NEAR(dJointGetPRAngle(pr), -t, 2e-4f);
    dVec3 ax;
    dJointGetPRAxis1(pr, ax);  // turns with b2 when it is the joint's body 1
    dBodySetLinearVel(b2, 0.2f * ax[0], 0.2f * ax[1], 0.2f * ax[2]);
    dBodySetAngularVel(b2, 0.5f * r.x, 0.5f * r.y, 0.5f * r.z);
    float spin_part = 0;
    if (!reversed) {
      // Body 2's velocity is taken at its anchor, which the spin moves.
      dVec3 A2;
      dJointGetPRAnchor(pr, A2);
      spin_part = dot(v3(ax), cross(0.5f * r, v3(A2) - pos(b2)));
    }
    EXPECT_NEAR(dJointGetPRPositionRate(pr), -0.2f - spin_part, 1e-5f);
    EXPECT_NEAR(dJointGetPRAngleRate(pr), -0.5f, 1e-5f);

    dJointID pi = makePiston(reversed);
    shift(b2, d * s);
    turn(b2, s, anchor + d * s, t);
    EXPECT_NEAR(dJointGetPistonPosition(pi), -d, 1e-5f);
    EXPECT_NEAR(dJointGetPistonAngle(pi), -t, 2e-4f);
    dBodySetLinearVel(b2, 0.2f * s.x, 0.2f * s.y, 0.2f * s.z);
    dBodySetAngularVel(b2, 0.5f * s.x, 0.5f * s.y, 0.5f * s.z);
    EXPECT_NEAR(dJointGetPistonPositionRate(pi), -0.2f, 1e-5f);
    EXPECT_NEAR(dJointGetPistonAngleRate(pi), -0.5f, 1e-5f);
    dVec3 a1, a2;
    dJointGetPistonAnchor(pi, a1);
    dJointGetPistonAnchor2(pi, a2);
    // The caller's body 2 carries the second anchor.
    EXPECT_NEAR(norm(v3(a2) - (anchor + d * s)), 0, 1e-5f);
    EXPECT_NEAR(norm(v3(a1) - anchor), 0, 1e-5f);

    dJointID pu = makePU(reversed);
    shift(b2, d * s);
    EXPECT_NEAR(dJointGetPUPosition(pu), -d, 1e-5f);
    dBodySetLinearVel(b2, 0.2f * s.x, 0.2f * s.y, 0.2f * s.z);
    EXPECT_NEAR(dJointGetPUPositionRate(pu), -0.2f, 1e-5f);
  }
}

TEST_F(Prismatic, PUAnglesAndTheirReversal) {
  dJointID j = makePU();
  const V3 u2 = cross(s, r);
  turn(b1, r, anchor, 0.4f);
  turn(b2, u2, anchor, 0.3f);
  dScalar a1, a2;
  dJointGetPUAngles(j, &a1, &a2);
  EXPECT_NEAR(a1, 0.4f, 2e-4f);
  EXPECT_NEAR(a2, -0.3f, 2e-4f);
  EXPECT_NEAR(dJointGetPUAngle1(j), a1, 1e-6f);
  EXPECT_NEAR(dJointGetPUAngle2(j), a2, 1e-6f);
  dBodySetAngularVel(b1, 0.5f * r.x, 0.5f * r.y, 0.5f * r.z);
  EXPECT_NEAR(dJointGetPUAngle1Rate(j), 0.5f, 1e-5f);
  // Reversed: the internal angles change places without a sign change.
  dJointID rj = makePU(true);
  turn(b2, cross(s, r), anchor, 0.3f);  // b is the joint's body 1; its axis 1 is u2 here
  const dxJointPU *p = static_cast<dxJointPU *>(rj);
  dScalar i1, i2;
  p->angles(i1, i2);
  EXPECT_NEAR(dJointGetPUAngle1(rj), i2, 1e-6f);
  EXPECT_NEAR(dJointGetPUAngle2(rj), i1, 1e-6f);
  EXPECT_NEAR(std::fabs(i1) + std::fabs(i2), 0.3f, 2e-4f);
}

TEST_F(Prismatic, PUPositionRateIsTheAnchorsRelativeVelocity) {
  dJointID j = makePU();
  EXPECT_EQ(dJointGetPUPositionRate(j), 0);
  // Body 2 spinning about the line through its centre and its anchor: its
  // anchor point does not move, so only the linear velocities count.
  const V3 axis = unit(anchor - pos(b2));
  dBodySetAngularVel(b2, 3 * axis.x, 3 * axis.y, 3 * axis.z);
  dBodySetLinearVel(b1, 0.1f, 0.2f, 0.3f);
  dBodySetLinearVel(b2, -0.4f, 0.1f, 0.5f);
  EXPECT_NEAR(dJointGetPUPositionRate(j), dot(s, V3{0.1f, 0.2f, 0.3f} - V3{-0.4f, 0.1f, 0.5f}),
              1e-5f);
}

TEST_F(Prismatic, LimitAndMotorRowsComeInOrder) {
  // PU with all three powered: 3 fixed rows, then axis 1, axis 2, the slide.
  dJointID pu = makePU();
  dJointSetPUParam(pu, dJointParamFMax, 1);
  dJointSetPUParam(pu, dJointParamFMax + dJointParamGroup2, 2);
  dJointSetPUParam(pu, dJointParamFMax + dJointParamGroup3, 3);
  Rows rows(pu);
  ASSERT_EQ(rows.count.row_count, 6);
  ASSERT_TRUE(rows.sane());
  EXPECT_NEAR(norm(rows.ang1(3) - r), 0, 1e-5f);
  EXPECT_NEAR(norm(rows.ang1(4) - cross(s, r)), 0, 1e-5f);
  EXPECT_NEAR(norm(rows.lin1(5) - s), 0, 1e-5f);
  EXPECT_EQ(rows.hi(3), 1);
  EXPECT_EQ(rows.hi(4), 2);
  EXPECT_EQ(rows.hi(5), 3);
  // The slide's force acts at the anchor points: no motion of the anchors
  // along s, whatever the bodies do about them, shows in the row.
  Motion m = rigid({0, 0, 0}, randVec());
  m.v2 = m.v2 + 0.3f * r;
  EXPECT_NEAR(rows.jv(5, m), 0, 1e-5f);

  // PR and piston: slide then rotation.
  for (bool piston : {false, true}) {
    SCOPED_TRACE(piston ? "piston" : "PR");
    dJointID j = piston ? makePiston() : makePR();
    auto set = piston ? dJointSetPistonParam : dJointSetPRParam;
    set(j, dJointParamFMax, 4);
    set(j, dJointParamFMax + dJointParamGroup2, 5);
    Rows both(j);
    ASSERT_EQ(both.count.row_count, 6);
    EXPECT_NEAR(norm(both.lin1(4) - s), 0, 1e-5f);
    EXPECT_NEAR(norm(both.ang1(5) - (piston ? s : r)), 0, 1e-5f);
    EXPECT_EQ(both.hi(4), 4);
    EXPECT_EQ(both.hi(5), 5);
    set(j, dJointParamFMax, 0);
    set(j, dJointParamFMax + dJointParamGroup2, 0);
    // Stops at -4 and 4 about the axis: the PR treats them as no stops, the
    // piston honours any finite stops; an angle of 0.5 passes a high stop of
    // 0.3 on both.
    set(j, dJointParamLowStop + dJointParamGroup2, -4);
    set(j, dJointParamHighStop + dJointParamGroup2, 0.3f);
    turn(b1, piston ? s : r, anchor, 0.5f);
    Rows stop(j);
    ASSERT_EQ(stop.count.row_count, 5);
    EXPECT_EQ(stop.hi(4), 0);
    EXPECT_EQ(stop.lo(4), -dInfinity);
    set(j, dJointParamHighStop + dJointParamGroup2, 4);
    turn(b1, piston ? s : r, anchor, -0.2f);
    EXPECT_EQ(Rows(j).count.row_count, 4);
  }
}

// A reversed joint's slide row acts along minus the axis, so that its motor
// target is the rate of the position the caller reads.
TEST_F(Prismatic, ReversedSlideRowsDriveTheCallersPosition) {
  struct Case {
    const char *name;
    dJointID (Prismatic::*make)(bool);
    void (*set)(dJointID, int, dScalar);
    int group, row;
  } cases[] = {{"PR", &Prismatic::makePR, dJointSetPRParam, 0, 4},
               {"PU", &Prismatic::makePU, dJointSetPUParam, dJointParamGroup3, 3},
               {"piston", &Prismatic::makePiston, dJointSetPistonParam, 0, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool reversed : {false, true}) {
      dJointID j = (this->*c.make)(reversed);
      c.set(j, dJointParamFMax + c.group, 1);
      Rows rows(j);
      ASSERT_EQ(rows.count.row_count, c.row + 1);
      // The caller's body 2 sliding along +s lowers the position: the row
      // reads -1 for it either way.
      const Motion slide{{0, 0, 0}, {0, 0, 0}, s, {0, 0, 0}};
      const Motion slide_reversed{s, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
      EXPECT_NEAR(rows.jv(c.row, reversed ? slide_reversed : slide), -1, 1e-5f) << reversed;
      dJointDestroy(j);
    }
  }
}

TEST_F(Prismatic, ParameterGroups) {
  dJointID pr = makePR();
  dJointSetPRParam(pr, dJointParamLowStop + dJointParamGroup3, -1);  // ignored
  EXPECT_EQ(dJointGetPRParam(pr, dJointParamLowStop), -dInfinity);
  EXPECT_EQ(dJointGetPRParam(pr, dJointParamLowStop + dJointParamGroup2), -dInfinity);
  dJointSetPRParam(pr, dJointParamLowStop + dJointParamGroup2, -1);
  EXPECT_EQ(static_cast<dxJointPR *>(pr)->limotR.low_stop, -1);
  EXPECT_EQ(dJointGetPRParam(pr, dJointParamLowStop), -dInfinity);
  dJointID pu = makePU();
  dJointSetPUParam(pu, dJointParamVel, 1);
  dJointSetPUParam(pu, dJointParamVel + dJointParamGroup2, 2);
  dJointSetPUParam(pu, dJointParamVel + dJointParamGroup3, 3);
  dJointSetPUParam(pu, dJointParamVel + 0x300, 4);  // no such group
  const dxJointPU *p = static_cast<dxJointPU *>(pu);
  EXPECT_EQ(p->limot1.vel, 1);
  EXPECT_EQ(p->limot2.vel, 2);
  EXPECT_EQ(p->limotP.vel, 3);
  EXPECT_EQ(dJointGetPUParam(pu, dJointParamVel + 0x300), 0);
  dJointID pi = makePiston();
  dJointSetPistonParam(pi, dJointParamVel + dJointParamGroup2, 6);
  EXPECT_EQ(static_cast<dxJointPiston *>(pi)->limotR.vel, 6);
  EXPECT_EQ(dJointGetPistonParam(pi, dJointParamVel), 0);
}

TEST_F(Prismatic, PistonForceActsAlongTheAxisAtTheAnchors) {
  // Reversed (null, b): a force of 2 pushes b with -2 along the axis.
  dJointID rj = makePiston(true);
  dJointAddPistonForce(rj, 2);
  EXPECT_NEAR(norm(v3(dBodyGetForce(b2)) + 2 * s), 0, 1e-5f);
  dBodySetForce(b2, 0, 0, 0);
  // Two bodies: +F on body 1 and -F on body 2, each at its anchor point, so
  // the pair has no net force and no net moment.
  dJointID j = makePiston();
  dBodySetForce(b1, 0, 0, 0);
  dBodySetTorque(b1, 0, 0, 0);
  dJointAddPistonForce(j, 1.5f);
  const V3 f1 = v3(dBodyGetForce(b1)), f2 = v3(dBodyGetForce(b2));
  EXPECT_NEAR(norm(f1 - 1.5f * s), 0, 1e-5f);
  EXPECT_NEAR(norm(f1 + f2), 0, 1e-6f);
  const V3 moment = v3(dBodyGetTorque(b1)) + v3(dBodyGetTorque(b2)) + cross(pos(b1), f1) +
                    cross(pos(b2), f2);
  EXPECT_NEAR(norm(moment), 0, 2e-5f);
  // Torque about the PR's rotoide axis.
  dJointID pr = makePR();
  dBodySetTorque(b1, 0, 0, 0);
  dBodySetTorque(b2, 0, 0, 0);
  dJointAddPRTorque(pr, 0.5f);
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b1)) - 0.5f * r), 0, 1e-5f);
  EXPECT_NEAR(norm(v3(dBodyGetTorque(b2)) + 0.5f * r), 0, 1e-5f);
}

TEST_F(Prismatic, AnchorDeltasAndOffsetsStartTheSlideDisplaced) {
  const V3 d{0.1f, -0.2f, 0.3f};
  // Reversed, the offset is still the caller's: the same position results.
  dJointID rpu = makePU(true);
  dJointSetPUAnchorOffset(rpu, anchor.x, anchor.y, anchor.z, d.x, d.y, d.z);
  EXPECT_NEAR(dJointGetPUPosition(rpu), dot(s, d), 1e-5f);
  dJointID rpi = makePiston(true);
  dJointSetPistonAnchorOffset(rpi, anchor.x, anchor.y, anchor.z, d.x, d.y, d.z);
  EXPECT_NEAR(dJointGetPistonPosition(rpi), dot(s, d), 1e-5f);
  dJointID pu = makePU();
  dJointSetPUAnchorOffset(pu, anchor.x, anchor.y, anchor.z, d.x, d.y, d.z);
  EXPECT_NEAR(dJointGetPUPosition(pu), dot(s, d), 1e-5f);
  dJointSetPUAnchorDelta(pu, anchor.x, anchor.y, anchor.z, d.x, d.y, d.z);
  EXPECT_NEAR(dJointGetPUPosition(pu), -dot(s, d), 1e-5f);
  dVec3 A2;
  dJointGetPUAnchor(pu, A2);
  EXPECT_NEAR(norm(v3(A2) - anchor), 0, 1e-5f);
  dJointID pi = makePiston();
  dJointSetPistonAnchorOffset(pi, anchor.x, anchor.y, anchor.z, d.x, d.y, d.z);
  EXPECT_NEAR(dJointGetPistonPosition(pi), dot(s, d), 1e-5f);
  // Axis delta: body 1's anchor put at p1 - p2 - d in body 1's frame.
  dJointSetPistonAxisDelta(pi, s.x, s.y, s.z, d.x, d.y, d.z);
  const dxJointPiston *p = static_cast<dxJointPiston *>(pi);
  const V3 want = pos(b1) - pos(b2) - d;
  EXPECT_NEAR(norm(toWorld(b1, v3(p->anchor1)) - want), 0, 1e-5f);
}

// Attached without any setter, each joint takes its default axes in body
// 1's frame and its anchor at a body's position, and reads 0 there.
TEST_F(Prismatic, AttachingWithoutSettersReadsZero) {
  pose();
  dMat3 R;
  dRfromQ(R, dBodyGetQuaternion(b1));
  const V3 y1{R[1], R[5], R[9]}, x1{R[0], R[4], R[8]};
  dVec3 ax;
  dJointID pr = dJointCreatePR(w, nullptr);
  dJointAttach(pr, b1, b2);
  dJointGetPRAxis1(pr, ax);
  EXPECT_NEAR(norm(v3(ax) - y1), 0, 1e-5f);
  dJointGetPRAxis2(pr, ax);
  EXPECT_NEAR(norm(v3(ax) - x1), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPRPosition(pr), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPRAngle(pr), 0, 1e-6f);
  EXPECT_TRUE(Rows(pr).sane());
  dJointID pi = dJointCreatePiston(w, nullptr);
  dJointAttach(pi, b1, b2);
  dJointGetPistonAxis(pi, ax);
  EXPECT_NEAR(norm(v3(ax) - x1), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPistonPosition(pi), 0, 1e-5f);
  EXPECT_TRUE(Rows(pi).sane());
  dJointID pu = dJointCreatePU(w, nullptr);
  dJointAttach(pu, b1, b2);
  dJointGetPUAxisP(pu, ax);
  EXPECT_NEAR(norm(v3(ax) - x1), 0, 1e-5f);
  dJointGetPUAxis1(pu, ax);
  EXPECT_NEAR(norm(v3(ax) - y1), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPUPosition(pu), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPUAngle1(pu), 0, 1e-6f);
  EXPECT_TRUE(Rows(pu).sane());
}

}  // namespace
