// Sphere, box, capsule and plane geoms: parameters, point depths, bounding
// boxes (against the extreme points of each shape), the zero-sized rule, and
// the named contacts every collider must produce.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <minizel/minizel.h>

#include "collision/geom.h"

namespace {

class PrimitiveShapes : public ::testing::Test {
 protected:
  void SetUp() override { dInitZEL(); }
  void TearDown() override { dCloseZEL(); }
};

void rotation(dGeomID g, float ax, float ay, float az, float angle) {
  dMat3 R;
  dRFromAxisAndAngle(R, ax, ay, az, angle);
  dGeomSetRotation(g, R);
}

int collide(dGeomID a, dGeomID b, int max, dContactPoint *c) {
  return dCollide(a, b, max, c, sizeof(dContactPoint));
}

TEST_F(PrimitiveShapes, ParametersAndPointDepths) {
  dGeomID s = dCreateSphere(nullptr, 0.5f);
  dGeomSetPosition(s, 1, 2, 3);
  EXPECT_EQ(dGeomGetClass(s), dClassSphere);
  EXPECT_FLOAT_EQ(dGeomSphereGetRadius(s), 0.5f);
  EXPECT_FLOAT_EQ(dGeomSpherePointDepth(s, 1, 2, 3), 0.5f);
  EXPECT_FLOAT_EQ(dGeomSpherePointDepth(s, 1, 2, 5), -1.5f);
  dGeomSphereSetRadius(s, 2);
  EXPECT_FLOAT_EQ(dGeomSpherePointDepth(s, 1, 2, 5), 0);

  dGeomID b = dCreateBox(nullptr, 2, 2, 2);
  EXPECT_EQ(dGeomGetClass(b), dClassBox);
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 0, 0, 0), 1);
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 2, 0, 0), -3);  // farthest face plane beyond
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 0, -2, 0), -3);
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 0, 0.5f, -1.5f), -2.5f);
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 0.5f, -0.2f, 0.1f), 0.5f);
  dGeomBoxSetLengths(b, 1, 2, 3);
  dVec3 l;
  dGeomBoxGetLengths(b, l);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 2);
  EXPECT_EQ(l[2], 3);
  dGeomSetPosition(b, 10, 0, 0);
  rotation(b, 0, 0, 1, 3.14159265f / 2);  // box x along world y
  EXPECT_NEAR(dGeomBoxPointDepth(b, 10, 0.4f, 0), 0.1f, 1e-6f);

  dGeomID c = dCreateCapsule(nullptr, 0.5f, 2);
  EXPECT_EQ(dGeomGetClass(c), dClassCapsule);
  dScalar r = 0, len = 0;
  dGeomCapsuleGetParams(c, &r, &len);
  EXPECT_EQ(r, 0.5f);
  EXPECT_EQ(len, 2);
  EXPECT_FLOAT_EQ(dGeomCapsulePointDepth(c, 0, 0, 1.25f), 0.25f);  // beyond the segment end
  EXPECT_FLOAT_EQ(dGeomCapsulePointDepth(c, 0.2f, 0, 0.9f), 0.3f);
  rotation(c, 0, 1, 0, 3.14159265f / 2);  // axis along world x
  EXPECT_NEAR(dGeomCapsulePointDepth(c, 1.25f, 0, 0), 0.25f, 1e-6f);
  dGeomCapsuleSetParams(c, 1, 0);
  EXPECT_NEAR(dGeomCapsulePointDepth(c, 1.25f, 0, 0), -0.25f, 1e-6f);

  dGeomID p = dCreatePlane(nullptr, 0, 0, 2, 4);
  EXPECT_EQ(dGeomGetClass(p), dClassPlane);
  dVec4 abcd;
  dGeomPlaneGetParams(p, abcd);
  EXPECT_EQ(abcd[2], 1);
  EXPECT_EQ(abcd[3], 2);
  EXPECT_FLOAT_EQ(dGeomPlanePointDepth(p, 5, 5, 0.5f), 1.5f);
  dGeomPlaneSetParams(p, 0, 0, 0, 3);  // no normal at all
  dGeomPlaneGetParams(p, abcd);
  EXPECT_EQ(abcd[0], 1);
  EXPECT_EQ(abcd[1], 0);
  EXPECT_EQ(abcd[2], 0);
  EXPECT_EQ(abcd[3], 0);
  dGeomPlaneSetParams(p, 3, 0, 4, 10);
  dGeomPlaneGetParams(p, abcd);
  EXPECT_FLOAT_EQ(abcd[0], 0.6f);
  EXPECT_FLOAT_EQ(abcd[2], 0.8f);
  EXPECT_FLOAT_EQ(abcd[3], 2);

  // Functions of one shape given another are ignored.
  dGeomSphereSetRadius(b, 7);
  EXPECT_EQ(dGeomSphereGetRadius(b), 0);
  for (dGeomID g : {s, b, c, p}) dGeomDestroy(g);
}

// A bounding box holds the shape and touches it: checked against the
// shape's support points along the six world directions.
TEST_F(PrimitiveShapes, BoundingBoxesAreTight) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g;
  for (int trial = 0; trial < 200; ++trial) {
    dGeomID geoms[3] = {dCreateSphere(nullptr, 0.7f), dCreateBox(nullptr, 0.3f, 1.1f, 2),
                        dCreateCapsule(nullptr, 0.4f, 1.5f)};
    for (dGeomID geom : geoms) {
      dQuat q = {g(rng), g(rng), g(rng), g(rng)};
      dNormalize4(q);
      dGeomSetQuaternion(geom, q);
      dGeomSetPosition(geom, g(rng), g(rng), g(rng));
      dScalar box[6];
      dGeomGetAABB(geom, box);
      const dScalar *p = dGeomGetPosition(geom), *R = dGeomGetRotation(geom);
      for (int axis = 0; axis < 3; ++axis) {
        // Support half-width along world axis `axis`.
        float e = 0;
        if (geom == geoms[0]) e = 0.7f;
        if (geom == geoms[1])
          e = 0.5f * (std::fabs(R[4 * axis]) * 0.3f + std::fabs(R[4 * axis + 1]) * 1.1f +
                      std::fabs(R[4 * axis + 2]) * 2);
        if (geom == geoms[2]) e = 0.75f * std::fabs(R[4 * axis + 2]) + 0.4f;
        EXPECT_NEAR(box[2 * axis], p[axis] - e, 1e-5f);
        EXPECT_NEAR(box[2 * axis + 1], p[axis] + e, 1e-5f);
      }
    }
    for (dGeomID geom : geoms) dGeomDestroy(geom);
  }
  // A plane's box is unbounded except across an axis-aligned plane.
  struct Case {
    float a, b, c, d;
    dScalar box[6];
  } cases[] = {
      {0, 0, 2, 4, {-dInfinity, dInfinity, -dInfinity, dInfinity, -dInfinity, 2}},
      {-1, 0, 0, 3, {-3, dInfinity, -dInfinity, dInfinity, -dInfinity, dInfinity}},
      {0, 5, 0, -1, {-dInfinity, dInfinity, -dInfinity, -0.2f, -dInfinity, dInfinity}},
      {1, 1, 0, 1, {-dInfinity, dInfinity, -dInfinity, dInfinity, -dInfinity, dInfinity}},
  };
  for (const Case &c : cases) {
    dGeomID p = dCreatePlane(nullptr, c.a, c.b, c.c, c.d);
    dScalar box[6];
    dGeomGetAABB(p, box);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box[i], c.box[i]) << i;
    dGeomDestroy(p);
  }
  // Changing a shape's dimensions refreshes its box.
  dGeomID sphere = dCreateSphere(nullptr, 1), box = dCreateBox(nullptr, 1, 1, 1),
          capsule = dCreateCapsule(nullptr, 1, 1), plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  dScalar before[6], after[6];
  for (dGeomID geom : {sphere, box, capsule, plane}) dGeomGetAABB(geom, before);
  dGeomSphereSetRadius(sphere, 2);
  dGeomGetAABB(sphere, after);
  EXPECT_EQ(after[1], 2);
  dGeomBoxSetLengths(box, 4, 1, 1);
  dGeomGetAABB(box, after);
  EXPECT_EQ(after[1], 2);
  dGeomCapsuleSetParams(capsule, 1, 4);
  dGeomGetAABB(capsule, after);
  EXPECT_EQ(after[5], 3);
  dGeomPlaneSetParams(plane, 0, 0, 1, 5);
  dGeomGetAABB(plane, after);
  EXPECT_EQ(after[5], 5);
  for (dGeomID geom : {sphere, box, capsule, plane}) dGeomDestroy(geom);

  dScalar inf[6];
  dInfiniteAABB(nullptr, inf);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(inf[i], i % 2 ? dInfinity : -dInfinity);
}

// A shape with nothing to touch with is skipped by spaces but still collides
// through dCollide.
TEST_F(PrimitiveShapes, ZeroSizedShapes) {
  auto zeroSized = [](dGeomID g) { return (g->flags & dGeomFlagZeroSized) != 0; };
  dGeomID s = dCreateSphere(nullptr, 0), b = dCreateBox(nullptr, 1, 0, 1),
          c = dCreateCapsule(nullptr, 0, 3), c2 = dCreateCapsule(nullptr, 1, 0);
  EXPECT_TRUE(zeroSized(s));
  EXPECT_TRUE(zeroSized(b));
  EXPECT_TRUE(zeroSized(c));
  EXPECT_FALSE(zeroSized(c2));
  dGeomSphereSetRadius(s, 1);
  dGeomBoxSetLengths(b, 1, 1, 1);
  dGeomCapsuleSetParams(c2, 0, 1);
  EXPECT_FALSE(zeroSized(s));
  EXPECT_FALSE(zeroSized(b));
  EXPECT_TRUE(zeroSized(c2));
  dGeomID ground = dCreatePlane(nullptr, 0, 0, 1, 0);
  dGeomSetPosition(c, 0, 0, 1);
  dContactPoint contact[2];
  EXPECT_EQ(collide(c, ground, 2, contact), 1);  // the lower end touches
  EXPECT_FLOAT_EQ(contact[0].depth, 0.5f);
  for (dGeomID g : {s, b, c, c2, ground}) dGeomDestroy(g);
}

TEST_F(PrimitiveShapes, SphereContacts) {
  dGeomID a = dCreateSphere(nullptr, 1), b = dCreateSphere(nullptr, 1);
  dContactPoint c[1];
  dGeomSetPosition(a, 1.5f, 0, 0);
  ASSERT_EQ(collide(a, b, 1, c), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 0.5f);
  EXPECT_FLOAT_EQ(c[0].normal[0], 1);
  EXPECT_FLOAT_EQ(c[0].pos[0], 0.75f);  // midway between the surface points 0.5 and 1
  dGeomSetPosition(a, 0, 2, 0);  // touching exactly
  ASSERT_EQ(collide(a, b, 1, c), 1);
  EXPECT_EQ(c[0].depth, 0);
  EXPECT_FLOAT_EQ(c[0].normal[1], 1);
  dGeomSetPosition(a, 0, 2.001f, 0);
  EXPECT_EQ(collide(a, b, 1, c), 0);
  dGeomSetPosition(a, 0, 0, 0);  // same centre
  ASSERT_EQ(collide(a, b, 1, c), 1);
  EXPECT_EQ(c[0].normal[0], 1);
  EXPECT_EQ(c[0].depth, 2);

  // Sphere against box: on the face, inside, off an edge.
  dGeomID box = dCreateBox(nullptr, 2, 4, 6);
  dGeomSetPosition(a, 1, 0.5f, 0.5f);  // centre on the +x face
  ASSERT_EQ(collide(a, box, 1, c), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 1);
  EXPECT_FLOAT_EQ(c[0].normal[0], 1);
  dGeomSetPosition(a, -1, 0.5f, 0.5f);  // on the -x face
  ASSERT_EQ(collide(a, box, 1, c), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 1);
  EXPECT_FLOAT_EQ(c[0].normal[0], -1);
  dGeomSetPosition(a, 0.2f, -1.7f, 0);  // inside, nearest the -y face
  ASSERT_EQ(collide(a, box, 1, c), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 1.3f);
  EXPECT_FLOAT_EQ(c[0].normal[1], -1);
  EXPECT_FLOAT_EQ(c[0].pos[1], -1.7f);
  dGeomSetPosition(a, 1.5f, 2.5f, 0);  // off the (+x, +y) edge by sqrt(0.5)
  ASSERT_EQ(collide(a, box, 1, c), 1);
  EXPECT_NEAR(c[0].depth, 1 - std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(c[0].normal[0], std::sqrt(0.5f), 1e-6f);
  EXPECT_FLOAT_EQ(c[0].pos[0], 1);
  EXPECT_FLOAT_EQ(c[0].pos[1], 2);

  // Sphere against plane, touching exactly and just apart.
  dGeomID ground = dCreatePlane(nullptr, 0, 0, 1, 1);
  dGeomSetPosition(a, 3, 4, 2);
  ASSERT_EQ(collide(a, ground, 1, c), 1);
  EXPECT_EQ(c[0].depth, 0);
  EXPECT_EQ(c[0].pos[2], 1);
  dGeomSetPosition(a, 3, 4, 2.01f);
  EXPECT_EQ(collide(a, ground, 1, c), 0);
  for (dGeomID g : {a, b, box, ground}) dGeomDestroy(g);
}

TEST_F(PrimitiveShapes, BoxOnAPlane) {
  dGeomID box = dCreateBox(nullptr, 1, 1, 1), ground = dCreatePlane(nullptr, 0, 0, 1, 0);
  dContactPoint c[8];
  // Flat, 0.1 deep: the four lower corners, deepest first; fewer when asked.
  dGeomSetPosition(box, 0.3f, 0.2f, 0.4f);
  for (int max : {1, 2, 3, 4, 8}) {
    const int n = collide(box, ground, max, c);
    EXPECT_EQ(n, std::min(max, 4));
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(c[i].depth, 0.1f, 1e-6f);
      EXPECT_NEAR(c[i].pos[2], -0.1f, 1e-6f);
      EXPECT_NEAR(std::fabs(c[i].pos[0] - 0.3f), 0.5f, 1e-6f);
      EXPECT_NEAR(std::fabs(c[i].pos[1] - 0.2f), 0.5f, 1e-6f);
      EXPECT_EQ(c[i].normal[2], 1);
    }
  }
  // On an edge (45 degrees about x): two contacts, at both ends of the edge.
  rotation(box, 1, 0, 0, 3.14159265f / 4);
  dGeomSetPosition(box, 0, 0, std::sqrt(0.5f) - 0.05f);
  ASSERT_EQ(collide(box, ground, 4, c), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c[i].depth, 0.05f, 1e-5f);
    EXPECT_NEAR(c[i].pos[1], 0, 1e-5f);
    EXPECT_NEAR(std::fabs(c[i].pos[0]), 0.5f, 1e-5f);
  }
  EXPECT_NEAR(c[0].pos[0], -c[1].pos[0], 1e-5f);
  // On a corner: one contact.
  // The body diagonal (1, 1, 1) turned to world +z.
  dMat3 R;
  dRFromAxisAndAngle(R, 1, -1, 0, std::acos(1 / std::sqrt(3.0f)));
  dGeomSetRotation(box, R);
  // Lowest corner at -sqrt(3)/2 below the centre.
  dGeomSetPosition(box, 0, 0, std::sqrt(3.0f) / 2 - 0.02f);
  const int n = collide(box, ground, 4, c);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(c[0].depth, 0.02f, 1e-4f);
  for (int i = 1; i < n; ++i) EXPECT_LT(c[i].depth, 1e-4f);
  // Just above the plane: nothing.
  dGeomSetPosition(box, 0, 0, std::sqrt(3.0f) / 2 + 0.01f);
  EXPECT_EQ(collide(box, ground, 4, c), 0);
  dGeomDestroy(box);
  dGeomDestroy(ground);
}

TEST_F(PrimitiveShapes, CapsuleContacts) {
  // Two parallel capsules along x, overlapping over [0.5, 1] of capsule 1's
  // segment, 0.1 deep.
  dGeomID a = dCreateCapsule(nullptr, 0.5f, 2), b = dCreateCapsule(nullptr, 0.5f, 2);
  rotation(a, 0, 1, 0, 3.14159265f / 2);
  rotation(b, 0, -1, 0, 3.14159265f / 2);  // antiparallel axis
  dGeomSetPosition(b, 1.5f, 0, 0.9f);
  dContactPoint c[2];
  ASSERT_EQ(collide(a, b, 2, c), 2);
  const float ends[2] = {0.5f, 1};
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c[i].depth, 0.1f, 1e-5f);
    EXPECT_NEAR(c[i].normal[2], -1, 1e-5f);
    EXPECT_NEAR(c[i].pos[0], ends[i], 1e-5f);
    EXPECT_NEAR(c[i].pos[2], 0.45f, 1e-5f);
  }
  ASSERT_EQ(collide(a, b, 1, c), 1);
  EXPECT_NEAR(c[0].pos[0], 0.75f, 1e-5f);
  // Crossed: one contact between the closest points of the segments.
  rotation(b, 1, 0, 0, 3.14159265f / 2);
  dGeomSetPosition(b, 0.3f, 0, 0.8f);
  ASSERT_EQ(collide(a, b, 2, c), 1);
  EXPECT_NEAR(c[0].depth, 0.2f, 1e-5f);
  EXPECT_NEAR(c[0].pos[0], 0.3f, 1e-5f);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-5f);

  // Against a plane: both ends when lying down, the lower one when tilted.
  dGeomID ground = dCreatePlane(nullptr, 0, 0, 1, 0);
  dGeomSetPosition(a, 0, 0, 0.4f);
  ASSERT_EQ(collide(a, ground, 2, c), 2);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-6f);
  EXPECT_NEAR(c[1].depth, 0.1f, 1e-6f);
  EXPECT_NEAR(std::fabs(c[0].pos[0]), 1, 1e-6f);
  EXPECT_NEAR(c[0].pos[0], -c[1].pos[0], 1e-6f);
  EXPECT_EQ(collide(a, ground, 1, c), 1);
  rotation(a, 0, 0, 1, 0);  // upright, touching exactly
  dGeomSetPosition(a, 0, 0, 1.5f);
  ASSERT_EQ(collide(a, ground, 2, c), 1);
  EXPECT_EQ(c[0].depth, 0);
  EXPECT_EQ(c[0].pos[2], 0);
  rotation(a, 0, 1, 0, 3.14159265f / 4);
  dGeomSetPosition(a, 0, 0, std::sqrt(0.5f) + 0.4f);
  ASSERT_EQ(collide(a, ground, 2, c), 1);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-5f);
  EXPECT_NEAR(c[0].pos[2], -0.1f, 1e-5f);

  // Against a sphere beyond the end of the segment.
  dGeomID s = dCreateSphere(nullptr, 0.25f);
  rotation(a, 0, 0, 1, 0);
  dGeomSetPosition(a, 0, 0, 0);
  dGeomSetPosition(s, 0, 0, 1.6f);
  ASSERT_EQ(collide(a, s, 1, c), 1);
  EXPECT_NEAR(c[0].depth, 0.15f, 1e-6f);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-6f);

  // Against a box, off its face: as the sphere at the closest segment point.
  dGeomID box = dCreateBox(nullptr, 1, 1, 1);
  dGeomSetPosition(a, 0.2f, 0, 2.4f);  // lower end 0.9 above the box top at 0.5
  EXPECT_EQ(collide(a, box, 4, c), 0);
  dGeomSetPosition(a, 0.2f, 0, 1.9f);
  ASSERT_EQ(collide(a, box, 4, c), 1);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-5f);
  EXPECT_NEAR(c[0].normal[2], 1, 1e-5f);
  EXPECT_NEAR(c[0].pos[2], 0.45f, 1e-5f);
  // Sunk into the box: the contacts of the box around the capsule, with the
  // normal from the box towards the capsule.
  rotation(a, 1, 1, 0, 0.3f);
  dGeomSetPosition(a, 0.1f, 0.2f, 0.6f);
  dContactPoint deep[8], ref[8];
  const int n = collide(a, box, 8, deep);
  dVec3 normal, hull = {1, 1, 3, 0}, side = {1, 1, 1, 0};
  dScalar depth;
  int code;
  ASSERT_EQ(dBoxBox(dGeomGetPosition(box), dGeomGetRotation(box), side, dGeomGetPosition(a),
                    dGeomGetRotation(a), hull, normal, &depth, &code, 8, ref,
                    sizeof(dContactPoint)),
            n);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(deep[i].depth, ref[i].depth);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(deep[i].pos[k], ref[i].pos[k]);
      EXPECT_EQ(deep[i].normal[k], normal[k]);
    }
    EXPECT_EQ(deep[i].g1, a);
    EXPECT_EQ(deep[i].g2, box);
  }
  for (dGeomID g : {a, b, ground, s, box}) dGeomDestroy(g);
}

}  // namespace

namespace {

// Degenerate inputs take the documented fallbacks and never produce a
// non-unit normal or a NaN.
TEST_F(PrimitiveShapes, DegenerateShapesAndDirections) {
  dContactPoint c[4];
  auto sane = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const float len = std::sqrt(c[i].normal[0] * c[i].normal[0] + c[i].normal[1] * c[i].normal[1] +
                                  c[i].normal[2] * c[i].normal[2]);
      EXPECT_NEAR(len, 1, 1e-6f) << i;
      EXPECT_TRUE(std::isfinite(c[i].depth) && c[i].depth >= 0) << i;
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(c[i].pos[k])) << i;
    }
  };
  // Capsules of length 0 are spheres.
  dGeomID a = dCreateCapsule(nullptr, 0.5f, 0), b = dCreateCapsule(nullptr, 0.5f, 0);
  dGeomSetPosition(a, 0, 0.8f, 0);
  ASSERT_EQ(collide(a, b, 4, c), 1);
  sane(1);
  EXPECT_NEAR(c[0].depth, 0.2f, 1e-6f);
  EXPECT_NEAR(c[0].normal[1], 1, 1e-6f);
  // Two identical capsules: both ends of the overlap, pushed apart along x.
  dGeomCapsuleSetParams(a, 0.5f, 2);
  dGeomCapsuleSetParams(b, 0.5f, 2);
  dGeomSetPosition(a, 0, 0, 0);
  ASSERT_EQ(collide(a, b, 4, c), 2);
  sane(2);
  EXPECT_EQ(c[0].normal[0], 1);
  EXPECT_EQ(c[0].depth, 1);
  // A capsule of length 0 against a box is a sphere against it.
  dGeomID box = dCreateBox(nullptr, 1, 1, 1);
  dGeomCapsuleSetParams(a, 0.5f, 0);
  dGeomSetPosition(a, 0, 0, 0.9f);
  ASSERT_EQ(collide(a, box, 4, c), 1);
  sane(1);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-6f);
  EXPECT_NEAR(c[0].normal[2], 1, 1e-6f);
  // A point-like sphere inside a box leaves through the nearest face.
  dGeomID s = dCreateSphere(nullptr, 0);
  dGeomSetPosition(s, 0.1f, 0.3f, -0.05f);
  ASSERT_EQ(collide(s, box, 1, c), 1);
  sane(1);
  EXPECT_NEAR(c[0].depth, 0.2f, 1e-6f);
  EXPECT_NEAR(c[0].normal[1], 1, 1e-6f);
  // A flat box (no height) on a plane: its four corners at the same depth.
  dGeomID ground = dCreatePlane(nullptr, 0, 0, 1, 0);
  dGeomBoxSetLengths(box, 1, 1, 0);
  dGeomSetPosition(box, 0, 0, -0.1f);
  ASSERT_EQ(collide(box, ground, 4, c), 4);
  sane(4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i].depth, 0.1f, 1e-6f);
  for (dGeomID g : {a, b, box, s, ground}) dGeomDestroy(g);
}

}  // namespace
