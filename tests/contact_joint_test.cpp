// The contact joint at the row level: which rows exist for which surface,
// their Jacobians against the motions they must and must not see, the
// correction, bounce and surface-motion targets, and the bounds.
#include <gtest/gtest.h>

#include <cmath>

#include <minizel/minizel.h>

#include "dynamics/objects.h"
#include "joints/contact.h"

namespace {

constexpr float kRate = 50;  // 1 / step size
constexpr float kErp = 0.2f;
constexpr float kWorldCfm = 1e-5f;

struct V3 {
  float x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 v3(const dScalar *p) { return {p[0], p[1], p[2]}; }

// Rows preset as a stepper presets them; rows past the count hold NaN.
struct Rows {
  dJointRowCount count{};
  float J1[6 * 6], J2[6 * 6], rc[6 * 2], lh[6 * 2];
  int fi[6];

  explicit Rows(dJointID jid) {
    dxJoint *j = jid;
    j->CountRows(count);
    for (int r = 0; r < 6; ++r) {
      const bool live = r < count.row_count;
      const float fill = live ? 0.0f : NAN;
      for (int c = 0; c < 6; ++c) J1[6 * r + c] = J2[6 * r + c] = fill;
      rc[2 * r] = fill;
      rc[2 * r + 1] = live ? kWorldCfm : NAN;
      lh[2 * r] = live ? -dInfinity : NAN;
      lh[2 * r + 1] = live ? dInfinity : NAN;
      fi[r] = -1;
    }
    j->FillRows(kRate, kErp, 6, J1, J2, 2, rc, lh, fi);
  }
  // Row r applied to the bodies' velocities.
  float jv(int r, V3 v1, V3 w1, V3 v2, V3 w2) const {
    const float *a = J1 + 6 * r, *b = J2 + 6 * r;
    return dot(v3(a), v1) + dot(v3(a + 3), w1) + dot(v3(b), v2) + dot(v3(b + 3), w2);
  }
  float lo(int r) const { return lh[2 * r]; }
  float hi(int r) const { return lh[2 * r + 1]; }
  float rhs(int r) const { return rc[2 * r]; }
  float cfm(int r) const { return rc[2 * r + 1]; }
};

class ContactJoint : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    b1 = dBodyCreate(w);
    b2 = dBodyCreate(w);
    dBodySetPosition(b1, 0.3f, -0.2f, 1.1f);
    dBodySetPosition(b2, -0.4f, 0.5f, -0.6f);
    desc = dContactDesc{};
    set(desc.geom.pos, 0.1f, 0.2f, 0.5f);
    set(desc.geom.normal, 0, 0.6f, 0.8f);
    desc.geom.depth = 0.01f;
  }
  void TearDown() override {
    dWorldDestroy(w);
    dCloseZEL();
  }
  static void set(dScalar *v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = 0;
  }
  dJointID make(dBodyID a, dBodyID b) {
    dJointID j = dJointCreateContact(w, nullptr, &desc);
    dJointAttach(j, a, b);
    return j;
  }
  V3 normal() const { return v3(desc.geom.normal); }
  V3 pos() const { return v3(desc.geom.pos); }
  dWorldID w = nullptr;
  dBodyID b1 = nullptr, b2 = nullptr;
  dContactDesc desc{};
};

TEST_F(ContactJoint, RowCountsFollowTheCoefficients) {
  const float inf = dInfinity;
  struct Case {
    uint32_t mode;
    float mu, mu2, rho, rho2, rhoN;
    int rows, unbounded, max_rows;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 1, 0, 3},
      {0, -1, 0, 0, 0, 0, 1, 0, 3},
      {0, 0.5f, 7, 0, 0, 0, 3, 0, 3},
      {0, inf, 0, 0, 0, 0, 3, 2, 3},
      {dSurfaceMu2, 0, 0.5f, 0, 0, 0, 2, 0, 3},
      {dSurfaceMu2, inf, -2, 0, 0, 0, 2, 1, 3},
      {dSurfaceMu2, 0.5f, inf, 0, 0, 0, 3, 1, 3},
      {dSurfaceRolling, 0.5f, 0, 0, 0, 0, 3, 0, 6},
      {dSurfaceRolling, 0.5f, 0, 0.1f, 0, 0, 6, 0, 6},
      {dSurfaceRolling, 0, 0, inf, 0, 0, 4, 3, 6},
      {dSurfaceRolling | dSurfaceMu2, 0.5f, 0, 0.1f, -1, inf, 4, 1, 6},
      {dSurfaceRolling | dSurfaceMu2, 0, 0, 0, 0, 0, 1, 0, 6},
  };
  for (const Case &c : cases) {
    desc.surface = dSurfaceParams{};
    desc.surface.mode = c.mode;
    desc.surface.mu = c.mu;
    desc.surface.mu2 = c.mu2;
    desc.surface.rho = c.rho;
    desc.surface.rho2 = c.rho2;
    desc.surface.rhoN = c.rhoN;
    dJointID j = make(b1, b2);
    Rows rows(j);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " mu " << c.mu << " mu2 " << c.mu2
                                    << " rho " << c.rho);
    EXPECT_EQ(rows.count.row_count, c.rows);
    EXPECT_EQ(rows.count.unbounded_count, c.unbounded);
    uint8_t max_rows = 0;
    j->MaxRows(max_rows);
    EXPECT_EQ(max_rows, c.max_rows);
    EXPECT_EQ(dJointGetType(j), dJointKindContact);
    // Negative coefficients are stored as 0.
    const dxJointContact *cj = static_cast<dxJointContact *>(j);
    EXPECT_GE(cj->contact.surface.mu, 0);
    if (c.mode & dSurfaceMu2) { EXPECT_GE(cj->contact.surface.mu2, 0); }
    if (c.mode & dSurfaceRolling) { EXPECT_GE(cj->contact.surface.rho, 0); }
    // Every counted row is written, nothing past them.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(std::isnan(rows.J1[6 * r]), r >= c.rows) << r;
    dJointDestroy(j);
  }
}

// The normal row measures the approach speed at the contact point along the
// normal; the friction rows the sliding speed in the contact plane; rolling
// rows only relative rotation. Each is checked against motions built here.
TEST_F(ContactJoint, RowsMeasureTheRightMotions) {
  desc.surface.mode = dSurfaceRolling;
  desc.surface.mu = 0.7f;
  desc.surface.rho = 0.05f;
  dJointID j = make(b1, b2);
  Rows r(j);
  ASSERT_EQ(r.count.row_count, 6);
  const V3 n = normal(), zero{0, 0, 0};
  const V3 c1 = pos() - v3(dBodyGetPosition(b1)), c2 = pos() - v3(dBodyGetPosition(b2));
  const V3 vels[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3f, -0.7f, 0.2f}};
  for (V3 v : vels) {
    for (V3 om : vels) {
      // Velocity of the contact point as carried by each body.
      const V3 p1 = {v.x + cross(om, c1).x, v.y + cross(om, c1).y, v.z + cross(om, c1).z};
      const V3 p2 = {v.x + cross(om, c2).x, v.y + cross(om, c2).y, v.z + cross(om, c2).z};
      EXPECT_NEAR(r.jv(0, v, om, zero, zero), dot(n, p1), 1e-5f);
      EXPECT_NEAR(r.jv(0, zero, zero, v, om), -dot(n, p2), 1e-5f);
      // Friction directions: unit, orthogonal to n and each other, and the
      // rows read the point's velocity along them.
      for (int k = 1; k <= 2; ++k) {
        const V3 t = v3(r.J1 + 6 * k);
        EXPECT_NEAR(dot(t, t), 1, 1e-5f);
        EXPECT_NEAR(dot(t, n), 0, 1e-6f);
        EXPECT_NEAR(r.jv(k, v, om, zero, zero), dot(t, p1), 1e-5f);
        EXPECT_NEAR(r.jv(k, zero, zero, v, om), -dot(t, p2), 1e-5f);
      }
      // Rolling rows see only rotation, and no common rotation.
      for (int k = 3; k < 6; ++k) {
        EXPECT_NEAR(r.jv(k, v, zero, v, zero), 0, 1e-6f);
        EXPECT_NEAR(r.jv(k, v, om, v, om), 0, 1e-6f);
      }
    }
  }
  EXPECT_NEAR(dot(v3(r.J1 + 6), v3(r.J1 + 12)), 0, 1e-6f);
  // Rolling axes are t1, t2, n in that order.
  for (int k = 0; k < 3; ++k) {
    const V3 axis = k < 2 ? v3(r.J1 + 6 * (k + 1)) : n;
    EXPECT_NEAR(dot(v3(r.J1 + 6 * (k + 3) + 3), axis), 1, 1e-5f);
    EXPECT_FLOAT_EQ(r.lo(k + 3), -0.05f);
    EXPECT_FLOAT_EQ(r.hi(k + 3), 0.05f);
  }
  EXPECT_EQ(r.lo(0), 0);
  EXPECT_EQ(r.hi(0), dInfinity);
  EXPECT_FLOAT_EQ(r.lo(1), -0.7f);
  EXPECT_FLOAT_EQ(r.hi(2), 0.7f);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r.fi[k], -1);
  EXPECT_EQ(r.cfm(0), kWorldCfm);
}

// A contact with the environment attached as (null, b) pushes b along the
// negated normal: the same rows as (b, null) with everything reversed.
TEST_F(ContactJoint, ReversedAttachmentNegatesTheNormal) {
  dJointID j = make(nullptr, b1);
  Rows r(j);
  const V3 n = normal();
  EXPECT_NEAR(dot(v3(r.J1), n), -1, 1e-6f);
  EXPECT_NEAR(r.rhs(0), kRate * kErp * desc.geom.depth, 1e-5f);
}

TEST_F(ContactJoint, NormalRowTargets) {
  struct Case {
    const char *name;
    uint32_t mode;
    float depth, layer, max_vel, approach, bounce, bounce_vel, motionN;
    float expected;
  } cases[] = {
      {"plain correction", 0, 0.01f, 0, dInfinity, 0, 0, 0, 0, kRate * kErp * 0.01f},
      {"within the surface layer", 0, 0.01f, 0.02f, dInfinity, 0, 0, 0, 0, 0},
      {"beyond the surface layer", 0, 0.05f, 0.02f, dInfinity, 0, 0, 0, 0, kRate * kErp * 0.03f},
      {"capped correction", 0, 1, 0, 0.25f, 0, 0, 0, 0, 0.25f},
      {"surface motion", dSurfaceMotionN, 0, 0, dInfinity, 0, 0, 0, 0.4f, 0.4f},
      {"too slow to bounce", dSurfaceBounce, 0, 0, dInfinity, 0.5f, 0.5f, 1, 0, 0},
      {"bounce", dSurfaceBounce, 0, 0, dInfinity, 0.5f, 0.5f, 0.1f, 0, 0.25f},
      {"bounce beats the cap", dSurfaceBounce, 1, 0, 0.1f, 3, 0.5f, 0.1f, 0, 1.5f},
      {"correction beats a weak bounce", dSurfaceBounce, 0.1f, 0, dInfinity, 0.5f, 0.1f, 0, 0,
       kRate * kErp * 0.1f},
      {"negative bounce speed never bounces", dSurfaceBounce, 0, 0, dInfinity, 3, 1, -1, 0, 0},
      {"bounce off a moving surface", dSurfaceBounce | dSurfaceMotionN, 0, 0, dInfinity, 1, 0.5f,
       0, 0.2f, 0.2f + 0.5f * 1.2f},
      {"soft ERP", dSurfaceSoftERP, 0.01f, 0, dInfinity, 0, 0, 0, 0, kRate * 0.9f * 0.01f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dWorldSetContactSurfaceLayer(w, c.layer);
    dWorldSetContactMaxCorrectingVel(w, c.max_vel);
    desc.surface = dSurfaceParams{};
    desc.surface.mode = c.mode;
    desc.surface.bounce = c.bounce;
    desc.surface.bounce_vel = c.bounce_vel;
    desc.surface.motionN = c.motionN;
    desc.surface.soft_erp = 0.9f;
    desc.geom.depth = c.depth;
    // Body 1 approaches the static environment along -n.
    const V3 n = normal();
    dBodySetLinearVel(b1, -c.approach * n.x, -c.approach * n.y, -c.approach * n.z);
    dBodySetAngularVel(b1, 0, 0, 0);
    dJointID j = make(b1, nullptr);
    Rows r(j);
    EXPECT_NEAR(r.rhs(0), c.expected, 1e-5f);
    EXPECT_EQ(r.cfm(0), kWorldCfm);
    dJointDestroy(j);
  }
}

TEST_F(ContactJoint, FrictionOptions) {
  // Second direction only: one friction row, along n x t1 of the plane space.
  desc.surface.mode = dSurfaceMu2 | dSurfaceFDir1 | dSurfaceMotion2 | dSurfaceSlip2 |
                      dSurfaceSoftCFM | dSurfaceFrictionApprox2;
  desc.surface.mu = 0;
  desc.surface.mu2 = 0.5f;
  desc.surface.motion2 = 0.3f;
  desc.surface.slip2 = 0.01f;
  desc.surface.soft_cfm = 0.02f;
  set(desc.fdir1, 1, 0, 0);
  Rows r(make(b1, b2));
  ASSERT_EQ(r.count.row_count, 2);
  const V3 t2 = cross(normal(), V3{1, 0, 0});
  EXPECT_NEAR(dot(v3(r.J1 + 6), t2), 1, 1e-6f);
  EXPECT_FLOAT_EQ(r.lo(1), -0.5f);
  EXPECT_FLOAT_EQ(r.hi(1), 0.5f);
  EXPECT_FLOAT_EQ(r.rhs(1), 0.3f);
  EXPECT_FLOAT_EQ(r.cfm(1), 0.01f);
  EXPECT_FLOAT_EQ(r.cfm(0), 0.02f);
  EXPECT_EQ(r.fi[0], -1);
  EXPECT_EQ(r.fi[1], 0);

  // Direction 1 with its own target and slip; the approximation bits of
  // direction 1 and of the normal scale the rolling rows about them too.
  desc.surface = dSurfaceParams{};
  desc.surface.mode = dSurfaceMotion1 | dSurfaceSlip1 | dSurfaceFrictionApprox1 |
                      dSurfaceRolling | dSurfaceMu2 | dSurfaceFrictionApproxN;
  desc.surface.mu = 0.4f;
  desc.surface.motion1 = -0.2f;
  desc.surface.slip1 = 0.03f;
  desc.surface.rho = 0.1f;
  desc.surface.rhoN = 0.2f;
  Rows q(make(b1, b2));
  ASSERT_EQ(q.count.row_count, 4);
  EXPECT_FLOAT_EQ(q.rhs(1), -0.2f);
  EXPECT_FLOAT_EQ(q.cfm(1), 0.03f);
  EXPECT_EQ(q.fi[1], 0);
  EXPECT_EQ(q.fi[2], 0);
  EXPECT_NEAR(dot(v3(q.J1 + 12 + 3), v3(q.J1 + 6)), 1, 1e-6f);
  EXPECT_EQ(q.fi[3], 0);
  EXPECT_FLOAT_EQ(q.hi(3), 0.2f);
  EXPECT_NEAR(dot(v3(q.J1 + 18 + 3), normal()), 1, 1e-6f);
}

// An infinite coefficient stays an unbounded row even with the approximation
// bit: scaling infinity by a zero normal force would make NaN bounds.
TEST_F(ContactJoint, InfiniteFrictionIsNotScaled) {
  desc.surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  desc.surface.mu = dInfinity;
  Rows r(make(b1, b2));
  ASSERT_EQ(r.count.unbounded_count, 2);
  EXPECT_EQ(r.fi[1], -1);
  EXPECT_EQ(r.fi[2], -1);
  EXPECT_EQ(r.hi(1), dInfinity);
}

TEST_F(ContactJoint, GroupedContactsCopyTheirDescription) {
  dJointGroupID g = dJointGroupCreate();
  desc.surface.mu = 0.25f;
  dJointID j = dJointCreateContact(w, g, &desc);
  desc.surface.mu = 9;  // the joint keeps its own copy
  dJointAttach(j, b1, b2);
  Rows r(j);
  EXPECT_FLOAT_EQ(r.hi(1), 0.25f);
  dJointGroupDestroy(g);
}

}  // namespace
