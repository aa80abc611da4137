// Every joint kind beyond the basic four: its code, its sure maximum and its
// rows right after attachment, in a group and on its own, and its functions
// ignoring joints of other kinds.
#include "joint_rows_support.h"

using namespace jrows;

namespace {

class Kinds : public TwoBodies {};

struct KindCase {
  const char *name;
  dJointID (*create)(dWorldID, dJointGroupID);
  dJointKind kind;
  int rows, unbounded, max;
  bool needs_both;
};

const KindCase kKinds[] = {
    {"universal", dJointCreateUniversal, dJointKindUniversal, 4, 4, 6, false},
    {"hinge-2", dJointCreateHinge2, dJointKindHinge2, 4, 4, 6, true},
    {"PR", dJointCreatePR, dJointKindPR, 4, 4, 6, false},
    {"PU", dJointCreatePU, dJointKindPU, 3, 3, 6, false},
    {"piston", dJointCreatePiston, dJointKindPiston, 4, 4, 6, false},
    {"angular motor", dJointCreateAMotor, dJointKindAMotor, 0, 0, 0, false},
    {"linear motor", dJointCreateLMotor, dJointKindLMotor, 0, 0, 0, false},
    {"plane-2D", dJointCreatePlane2D, dJointKindPlane2D, 3, 3, 6, false},
    {"double ball", dJointCreateDBall, dJointKindDBall, 1, 1, 1, false},
    {"double hinge", dJointCreateDHinge, dJointKindDHinge, 4, 4, 4, false},
    {"transmission", dJointCreateTransmission, dJointKindTransmission, 1, 1, 1, true},
};

TEST_F(Kinds, CodesMaximaAndRowsAfterAttachment) {
  randomPose(b1);
  randomPose(b2);
  dJointGroupID g = dJointGroupCreate();
  for (const KindCase &c : kKinds) {
    SCOPED_TRACE(c.name);
    for (dJointGroupID group : {static_cast<dJointGroupID>(nullptr), g}) {
      dJointID j = c.create(w, group);
      ASSERT_NE(j, nullptr);
      EXPECT_EQ(dJointGetType(j), c.kind);
      dJointAttach(j, b1, b2);
      uint8_t max = 99;
      j->MaxRows(max);
      EXPECT_EQ(max, c.max);
      Rows rows(j);
      EXPECT_EQ(rows.count.row_count, c.rows);
      EXPECT_EQ(rows.count.unbounded_count, c.unbounded);
      EXPECT_TRUE(rows.sane());
      EXPECT_TRUE(j->IsActiveForStep());
      dJointAttach(j, b1, nullptr);
      EXPECT_EQ(j->IsActiveForStep(), !c.needs_both);
      dJointDestroy(j);
    }
  }
  dJointGroupDestroy(g);
}

// A kind's functions leave other kinds alone.
TEST_F(Kinds, FunctionsIgnoreOtherKinds) {
  dJointID hinge = dJointCreateHinge(w, nullptr);
  dJointAttach(hinge, b1, b2);
  dJointSetUniversalAxis1(hinge, 0, 1, 0);
  dJointSetPRAxis1(hinge, 0, 1, 0);
  dJointSetPistonAxis(hinge, 0, 1, 0);
  dJointSetTransmissionAxis(hinge, 0, 1, 0);
  dJointSetDHingeAxis(hinge, 0, 1, 0);
  dVec3 a;
  dJointGetHingeAxis(hinge, a);
  EXPECT_EQ(norm(v3(a) - V3{1, 0, 0}), 0);
  EXPECT_EQ(dJointGetPUPosition(hinge), 0);
  EXPECT_EQ(dJointGetAMotorNumAxes(hinge), 0);
  // The double hinge shares the double ball's layout but not its functions.
  dJointID dh = dJointCreateDHinge(w, nullptr);
  dJointAttach(dh, b1, b2);
  dJointSetDHingeAnchor1(dh, 0, 0, 1);
  dJointSetDBallAnchor2(dh, 0, 0, 5);
  EXPECT_NEAR(dJointGetDHingeDistance(dh), 1, 1e-6f);
  EXPECT_EQ(dJointGetDBallDistance(dh), 0);
  // A PU is no universal joint to the universal functions.
  dJointID pu = dJointCreatePU(w, nullptr);
  dJointAttach(pu, b1, b2);
  dJointSetUniversalAxis1(pu, 0, 0, 1);
  dJointGetPUAxis1(pu, a);
  EXPECT_NEAR(norm(v3(a) - V3{0, 1, 0}), 0, 1e-6f);
}

}  // namespace
