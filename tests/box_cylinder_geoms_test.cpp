// Box-box and cylinder pairs through geoms and dCollide: the box-box
// collider against the raw routine, the cylinder's class, parameters and
// bounds, every cylinder pair in both argument orders, and bodies resting on
// each other through these contacts under both steppers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include <minizel/minizel.h>

#include "collision/geom.h"

namespace {

class Geoms : public ::testing::Test {
 protected:
  void SetUp() override { dInitZEL(); }
  void TearDown() override {
    for (dGeomID g : made) dGeomDestroy(g);
    dCloseZEL();
  }
  dGeomID keep(dGeomID g) {
    made.push_back(g);
    return g;
  }
  std::vector<dGeomID> made;
};

void placeTurned(dGeomID g, float x, float y, float z, float ax, float ay, float az,
                 float angle) {
  dGeomSetPosition(g, x, y, z);
  dMat3 R;
  dRFromAxisAndAngle(R, ax, ay, az, angle);
  dGeomSetRotation(g, R);
}

TEST_F(Geoms, BoxBoxColliderTurnsTheRoutinesNormalAndNamesTheGeoms) {
  dGeomID a = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomID b = keep(dCreateBox(nullptr, 1, 2, 0.5f));
  placeTurned(a, 0.1f, 0.2f, 0.3f, 1, 2, 3, 0.4f);
  placeTurned(b, 0.7f, 0.1f, 0.9f, -1, 0, 2, 1.1f);
  dContactPoint c[8];
  std::memset(c, 0x5a, sizeof c);
  const int n = dCollide(a, b, 8, c, sizeof(dContactPoint));
  ASSERT_GE(n, 1);
  dVec3 la, lb, normal;
  dGeomBoxGetLengths(a, la);
  dGeomBoxGetLengths(b, lb);
  dScalar depth;
  int code;
  dContactPoint raw[8];
  ASSERT_EQ(dBoxBox(dGeomGetPosition(a), dGeomGetRotation(a), la, dGeomGetPosition(b),
                    dGeomGetRotation(b), lb, normal, &depth, &code, 8, raw, sizeof(dContactPoint)),
            n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(std::memcmp(c[i].pos, raw[i].pos, 3 * sizeof(dScalar)), 0);
    EXPECT_EQ(c[i].depth, raw[i].depth);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c[i].normal[k], -normal[k]);
    EXPECT_EQ(c[i].g1, a);
    EXPECT_EQ(c[i].g2, b);
    EXPECT_EQ(c[i].side1, -1);
    EXPECT_EQ(c[i].side2, -1);
  }
  // The other way round (a pair of one class is not reversed: the routine
  // runs with the boxes exchanged): the same axis, pointing the other way.
  dContactPoint r[8];
  ASSERT_EQ(dCollide(b, a, 8, r, sizeof(dContactPoint)), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(r[i].g1, b);
    EXPECT_EQ(r[i].g2, a);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[i].normal[k], normal[k], 1e-5);
  }
}

TEST_F(Geoms, BoxBoxThroughDispatchHonoursTheFlags) {
  dGeomID a = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomSetPosition(b, 0.9f, 0.1f, 0);
  dContactPoint c[8];
  ASSERT_EQ(dCollide(a, b, 8, c, sizeof(dContactPoint)), 4);
  EXPECT_FLOAT_EQ(c[0].normal[0], -1);  // from b towards a
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-6);
  EXPECT_EQ(dCollide(a, b, 2, c, sizeof(dContactPoint)), 2);
  EXPECT_EQ(dCollide(a, b, dFlagAnyContact | 3, c, sizeof(dContactPoint)), 3);
  EXPECT_EQ(dCollide(a, b, dFlagAnyContact, c, sizeof(dContactPoint)), 0);
  dGeomSetPosition(b, 1.001f, 0, 0);
  EXPECT_EQ(dCollide(a, b, 8, c, sizeof(dContactPoint)), 0);
}

TEST_F(Geoms, CylinderClassParametersAndZeroSize) {
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dGeomID c = dCreateCylinder(space, 0.5f, 2);
  EXPECT_EQ(dGeomGetClass(c), dClassCylinder);
  EXPECT_EQ(dGeomGetSpace(reinterpret_cast<dGeomID>(c)), space);
  auto zeroSized = [](dGeomID g) { return (g->flags & dGeomFlagZeroSized) != 0; };
  struct Case {
    float r, l;
    bool zero;
  } cases[] = {{0.5f, 2, false}, {0, 2, true}, {0.5f, 0, true}, {0, 0, true}, {1, 3, false}};
  for (const Case &k : cases) {
    dGeomCylinderSetParams(c, k.r, k.l);
    dScalar r = -1, l = -1;
    dGeomCylinderGetParams(c, &r, &l);
    EXPECT_EQ(r, k.r);
    EXPECT_EQ(l, k.l);
    EXPECT_EQ(zeroSized(c), k.zero) << k.r << " " << k.l;
  }
  EXPECT_TRUE(zeroSized(keep(dCreateCylinder(nullptr, 1, 0))));
  EXPECT_TRUE(zeroSized(keep(dCreateCylinder(nullptr, 0, 1))));
  // The parameter setter refreshes the bounds: a new length shows at once.
  dGeomSetPosition(c, 0, 0, 0);
  dAABB box;
  dGeomGetAABB(c, box);
  EXPECT_FLOAT_EQ(box[5], 1.5f);
  dGeomCylinderSetParams(c, 1, 5);
  dGeomGetAABB(c, box);
  EXPECT_FLOAT_EQ(box[5], 2.5f);
  dSpaceDestroy(space);
}

TEST_F(Geoms, CylinderBoundsHoldTheRimAndTouchIt) {
  // Against the extreme points of densely sampled rims.
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0, 1);
  dGeomID c = keep(dCreateCylinder(nullptr, 0.7f, 1.9f));
  for (int trial = 0; trial < 200; ++trial) {
    dQuat q = {g(rng), g(rng), g(rng), g(rng)};
    if (trial == 0) {
      q[0] = 1;
      q[1] = q[2] = q[3] = 0;  // axis along z exactly
    }
    dNormalize4(q);
    dGeomSetQuaternion(c, q);
    dGeomSetPosition(c, g(rng), g(rng), g(rng));
    dAABB box;
    dGeomGetAABB(c, box);
    const dScalar *P = dGeomGetPosition(c), *R = dGeomGetRotation(c);
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int cap = -1; cap <= 1; cap += 2)
      for (int k = 0; k < 3600; ++k) {
        const double t = 2 * M_PI * k / 3600, cs = 0.7 * std::cos(t), sn = 0.7 * std::sin(t);
        for (int i = 0; i < 3; ++i) {
          const double x = P[i] + R[4 * i] * cs + R[4 * i + 1] * sn + R[4 * i + 2] * cap * 0.95;
          lo[i] = std::min(lo[i], x);
          hi[i] = std::max(hi[i], x);
        }
      }
    for (int i = 0; i < 3; ++i) {
      // Held (up to float rounding) and tight (the sampling's chord error is
      // 0.7 (1 - cos(pi / 3600)) < 1e-6; an axis cosine near 1 costs up to
      // r sqrt(2e-7)).
      EXPECT_LE(box[2 * i], lo[i] + 2e-6) << trial;
      EXPECT_GE(box[2 * i + 1], hi[i] - 2e-6) << trial;
      EXPECT_NEAR(box[2 * i], lo[i], 5e-4) << trial;
      EXPECT_NEAR(box[2 * i + 1], hi[i], 5e-4) << trial;
    }
  }
}

TEST_F(Geoms, CylinderPairsInBothOrders) {
  dGeomID cyl = keep(dCreateCylinder(nullptr, 0.5f, 2));
  dGeomID sphere = keep(dCreateSphere(nullptr, 0.3f));
  dGeomID box = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, -0.99f));
  dGeomID capsule = keep(dCreateCapsule(nullptr, 0.3f, 1));
  dGeomID other = keep(dCreateCylinder(nullptr, 0.5f, 2));
  placeTurned(cyl, 0, 0, 0, 1, 1, 0, 0.2f);
  dGeomSetPosition(sphere, 0.75f, 0, 0.2f);   // against the side
  dGeomSetPosition(box, 0, 0.1f, 1.5f);       // on the top cap's high side
  struct Pair {
    dGeomID other;
    int expected;
  } pairs[] = {{sphere, 1}, {box, 6}, {plane, 1}};
  for (const Pair &p : pairs) {
    dContactPoint a[8], b[8];
    std::memset(a, 0x5a, sizeof a);  // sides read as neither 0 nor -1
    const int n = dCollide(cyl, p.other, 8, a, sizeof(dContactPoint));
    EXPECT_EQ(n, p.expected) << dGeomGetClass(p.other);
    ASSERT_EQ(dCollide(p.other, cyl, 8, b, sizeof(dContactPoint)), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(a[i].g1, cyl);
      EXPECT_EQ(a[i].g2, p.other);
      EXPECT_EQ(a[i].side1, -1);
      EXPECT_EQ(a[i].side2, -1);
      EXPECT_GT(a[i].depth, 0);
      EXPECT_EQ(b[i].g1, p.other);
      EXPECT_EQ(b[i].depth, a[i].depth);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b[i].pos[k], a[i].pos[k]);
        EXPECT_EQ(b[i].normal[k], -a[i].normal[k]);
      }
      // From the other geom towards the cylinder.
      const dScalar *po = p.other == plane ? a[i].pos : dGeomGetPosition(p.other);
      const dScalar *pc = dGeomGetPosition(cyl);
      if (p.other != plane) {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += (pc[k] - po[k]) * a[i].normal[k];
        EXPECT_GT(d, 0);
      } else {
        EXPECT_NEAR(a[i].normal[2], 1, 1e-6);
      }
    }
  }
  // No collider for these pairs.
  dGeomSetPosition(capsule, 0, 0, 0);
  dGeomSetPosition(other, 0.2f, 0, 0);
  dContactPoint c[4];
  EXPECT_EQ(dCollide(cyl, capsule, 4, c, sizeof(dContactPoint)), 0);
  EXPECT_EQ(dCollide(cyl, other, 4, c, sizeof(dContactPoint)), 0);
}

// Every cylinder collider writes its records at the caller's stride and
// nothing between them.
TEST_F(Geoms, CylinderCollidersWriteAtTheStride) {
  struct Wide {
    float head[3];
    dContactPoint c;
    float tail[5];
  };
  dGeomID cyl = keep(dCreateCylinder(nullptr, 0.5f, 2));
  dGeomID box = keep(dCreateBox(nullptr, 3, 3, 1));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, -0.99f));
  dGeomID sphere = keep(dCreateSphere(nullptr, 0.3f));
  dGeomSetPosition(box, 0, 0, 1.49f);  // the upper cap sunk 1 cm into its face
  dGeomSetPosition(sphere, 0, 0, -1.29f);
  for (dGeomID other : {box, plane, sphere}) {
    Wide w[6];
    std::memset(w, 0x5a, sizeof w);
    const int n = dCollide(cyl, other, 4, &w[0].c, int(sizeof(Wide)));
    ASSERT_GE(n, 1);
    for (int i = 0; i < 6; ++i) {
      const unsigned char *h = reinterpret_cast<const unsigned char *>(w[i].head);
      const unsigned char *t = reinterpret_cast<const unsigned char *>(w[i].tail);
      for (size_t k = 0; k < sizeof w[i].head; ++k) ASSERT_EQ(h[k], 0x5a) << "before record " << i;
      for (size_t k = 0; k < sizeof w[i].tail; ++k) ASSERT_EQ(t[k], 0x5a) << "after record " << i;
      if (i < n) {
        EXPECT_NEAR(w[i].c.depth, 0.01f, 1e-5);
        EXPECT_EQ(w[i].c.g1, cyl);
        EXPECT_EQ(w[i].c.g2, other);
      } else {
        EXPECT_EQ(w[i].c.g1, w[5].c.g1) << "record " << i << " written";
      }
    }
  }
}

// ------------------------------------------------------------ resting bodies

struct Stepper {
  const char *name;
  int (*step)(dWorldID, dScalar);
};
void PrintTo(const Stepper &s, std::ostream *os) { *os << s.name; }

class Resting : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetERP(w, 0.2f);
    dWorldSetCFM(w, 1e-5f);
    // The iterative solver needs this many sweeps for a two-high stack to
    // settle within a millimetre a second; fewer leave it creeping.
    dWorldSetQuickStepNumIterations(w, 100);
    group = dJointGroupCreate();
    geoms.push_back(dCreatePlane(nullptr, 0, 0, 1, 0));
    bodies.push_back(nullptr);
  }
  void TearDown() override {
    for (dGeomID g : geoms) dGeomDestroy(g);
    dJointGroupDestroy(group);
    dWorldDestroy(w);
    dCloseZEL();
  }
  dBodyID add(dGeomID g, const dMass &m, float x, float y, float z) {
    dBodyID b = dBodyCreate(w);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    dGeomSetBody(g, b);
    geoms.push_back(g);
    bodies.push_back(b);
    return b;
  }
  // Every pair, every step: a brute-force broad phase is enough here.
  void step(float dt) {
    dJointGroupEmpty(group);
    for (size_t i = 0; i < geoms.size(); ++i)
      for (size_t j = i + 1; j < geoms.size(); ++j) {
        dContactDesc desc[8];
        const int n = dCollide(geoms[i], geoms[j], 4, &desc[0].geom, sizeof(dContactDesc));
        for (int k = 0; k < n; ++k) {
          std::memset(&desc[k].surface, 0, sizeof desc[k].surface);
          desc[k].surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
          desc[k].surface.mu = 0.6f;
          dJointAttach(dJointCreateContact(w, group, &desc[k]), bodies[i], bodies[j]);
        }
      }
    GetParam().step(w, dt);
  }
  dWorldID w;
  dJointGroupID group;
  std::vector<dGeomID> geoms;
  std::vector<dBodyID> bodies;
};

TEST_P(Resting, BoxOnBoxAndCylinderOnBoxStayPut) {
  // Two boxes stacked, the upper one turned about the vertical; a cylinder
  // standing on a third box. 5 s at 60 Hz.
  dMass m;
  dMassSetBoxTotal(&m, 1, 1, 1, 1);
  dBodyID low = add(dCreateBox(nullptr, 1, 1, 1), m, 0, 0, 0.5f);
  dMassSetBoxTotal(&m, 1, 0.8f, 0.8f, 0.8f);
  dBodyID high = add(dCreateBox(nullptr, 0.8f, 0.8f, 0.8f), m, 0.05f, 0, 1.4f);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, 0.3f);
  dBodySetRotation(high, R);
  dMassSetBoxTotal(&m, 1, 1, 1, 1);
  dBodyID base = add(dCreateBox(nullptr, 1, 1, 1), m, 3, 0, 0.5f);
  dMassSetCylinderTotal(&m, 1, 3, 0.3f, 1);
  dBodyID cyl = add(dCreateCylinder(nullptr, 0.3f, 1), m, 3, 0, 1.5f);
  // Mean positions over the fourth and the fifth second: the iterative
  // solver leaves resting bodies trembling by a fraction of a millimetre,
  // the means must not drift by a millimetre.
  const dBodyID all[4] = {low, high, base, cyl};
  double mean[2][4][3] = {};
  for (int i = 0; i < 300; ++i) {
    step(1.0f / 60);
    if (i < 180) continue;
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 3; ++c) mean[i >= 240][k][c] += dBodyGetPosition(all[k])[c] / 60.0;
  }
  for (int k = 0; k < 4; ++k)
    EXPECT_LT(std::hypot(mean[1][k][0] - mean[0][k][0], mean[1][k][1] - mean[0][k][1],
                         mean[1][k][2] - mean[0][k][2]),
              1e-3)
        << "body " << k;
  struct Expect {
    dBodyID b;
    float x, z;
  } ex[] = {{low, 0, 0.5f}, {high, 0.05f, 1.4f}, {base, 3, 0.5f}, {cyl, 3, 1.5f}};
  for (const Expect &e : ex) {
    const dScalar *p = dBodyGetPosition(e.b);
    EXPECT_NEAR(p[0], e.x, 0.01f);
    EXPECT_NEAR(p[1], 0, 0.01f);
    // Resting a little into what carries it (the contacts' softness).
    EXPECT_NEAR(p[2], e.z, 0.02f);
    // Upright: the body's z axis stays vertical.
    EXPECT_GT(dBodyGetRotation(e.b)[10], 0.999f);
  }
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, Resting,
                         ::testing::Values(Stepper{"exact", dWorldStep},
                                           Stepper{"quick", dWorldQuickStep}),
                         [](const ::testing::TestParamInfo<Stepper> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
