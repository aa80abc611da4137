// Ray geoms and geom transforms through dCollide and the spaces.
#include <minizel/minizel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "collision/geom.h"
#include "collision/shapes/ray_math.h"

namespace {

class RayGeomTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitZEL2(0), 1); }
  void TearDown() override { dCloseZEL(); }
};

// The worked case through the collider table, both argument orders.
TEST_F(RayGeomTest, RayAgainstSphereInBothOrders) {
  dGeomID ray = dCreateRay(nullptr, 10);
  dGeomID sphere = dCreateSphere(nullptr, 1);
  dGeomRaySet(ray, 0, 0, 5, 0, 0, -3);
  dContactPoint c[2];
  ASSERT_EQ(dCollide(ray, sphere, 2, c, sizeof(dContactPoint)), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 4);
  EXPECT_FLOAT_EQ(c[0].pos[2], 1);
  EXPECT_FLOAT_EQ(c[0].normal[2], 1);
  EXPECT_EQ(c[0].g1, ray);
  EXPECT_EQ(c[0].g2, sphere);
  EXPECT_EQ(c[0].side1, -1);
  EXPECT_EQ(c[0].side2, -1);
  ASSERT_EQ(dCollide(sphere, ray, 2, c, sizeof(dContactPoint)), 1);
  EXPECT_FLOAT_EQ(c[0].normal[2], -1);
  EXPECT_EQ(c[0].g1, sphere);
  dGeomRaySetLength(ray, 3);
  EXPECT_EQ(dCollide(ray, sphere, 2, c, sizeof(dContactPoint)), 0);
  // Two rays never meet.
  dGeomID other = dCreateRay(nullptr, 10);
  EXPECT_EQ(dCollide(ray, other, 1, c, sizeof(dContactPoint)), 0);
  for (dGeomID g : {ray, sphere, other}) dGeomDestroy(g);
}

// Geoms on turned poses give what the ray geometry gives for those poses:
// the colliders read start, direction, centre and axes from the right places.
TEST_F(RayGeomTest, CollidersReadThePosesOfBothGeoms) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> U(-1, 1);
  dGeomID ray = dCreateRay(nullptr, 6);
  dGeomID shapes[5] = {dCreateSphere(nullptr, 0.8f), dCreateBox(nullptr, 1, 1.5f, 0.7f),
                       dCreateCapsule(nullptr, 0.5f, 1.2f), dCreatePlane(nullptr, 0.3f, 0.4f, 1, 0.2f),
                       dCreateCylinder(nullptr, 0.6f, 1.4f)};
  int hits[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 2500; ++i) {
    dGeomID s = shapes[i % 5];
    if (i % 5 != 3) {
      dGeomSetPosition(s, U(rng), U(rng), U(rng));
      dQuat q = {U(rng), U(rng), U(rng), U(rng)};
      dNormalize4(q);
      dGeomSetQuaternion(s, q);
    }
    // Aimed near the shape, so that about half of them hit.
    const float x = 3 * U(rng), y = 3 * U(rng), z = 3 * U(rng);
    dGeomRaySet(ray, x, y, z, U(rng) - x, U(rng) - y, U(rng) - z);
    dVec3 S, u;
    dGeomRayGet(ray, S, u);
    zel::RayHit want;
    bool expect = false;
    const dScalar *p = dGeomGetPosition(s), *R = dGeomGetRotation(s);
    switch (i % 5) {
      case 0: expect = zel::raySphereHit(S, u, 6, p, 0.8f, false, &want); break;
      case 1: {
        const dScalar sides[3] = {1, 1.5f, 0.7f};
        expect = zel::rayBoxHit(S, u, 6, p, R, sides, &want);
        break;
      }
      case 2: {
        const dScalar axis[3] = {R[2], R[6], R[10]};
        expect = zel::rayCapsuleHit(S, u, 6, p, axis, 0.5f, 1.2f, &want);
        break;
      }
      case 3: {
        dVec4 plane;
        dGeomPlaneGetParams(s, plane);
        expect = zel::rayPlaneHit(S, u, 6, plane, &want);
        break;
      }
      case 4: expect = zel::rayCylinderHit(S, u, 6, p, R, 0.6f, 1.4f, &want); break;
    }
    dContactPoint c;
    const int n = dCollide(ray, s, 1, &c, sizeof c);
    ASSERT_EQ(n, expect ? 1 : 0) << i;
    if (!n) continue;
    ++hits[i % 5];
    EXPECT_EQ(c.depth, want.depth);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(c.pos[j], want.pos[j]);
      EXPECT_EQ(c.normal[j], want.normal[j]);
    }
  }
  for (int k = 0; k < 5; ++k) EXPECT_GT(hits[k], 100) << k;
  for (dGeomID g : shapes) dGeomDestroy(g);
  dGeomDestroy(ray);
}

TEST_F(RayGeomTest, SetGetBoundsAndOptionBits) {
  dGeomID ray = dCreateRay(nullptr, 2);
  EXPECT_EQ(dGeomGetClass(ray), dClassRay);
  dVec3 S, u;
  dGeomRayGet(ray, S, u);
  EXPECT_EQ(u[2], 1);  // along +z at first
  dGeomRaySet(ray, 1, 2, 3, 0, 0, 0);
  dGeomRayGet(ray, S, u);
  EXPECT_EQ(S[0], 1);
  EXPECT_EQ(S[2], 3);
  EXPECT_EQ(u[0], 1);  // a zero direction becomes +x
  EXPECT_EQ(u[1], 0);
  EXPECT_EQ(u[2], 0);
  dGeomRaySet(ray, 1, 2, 3, 0, -4, 0);
  dScalar box[6];
  dGeomGetAABB(ray, box);
  const dScalar want[6] = {1, 1, 0, 2, 3, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;
  EXPECT_FLOAT_EQ(dGeomRayGetLength(ray), 2);

  int fc = -1, bc = -1;
  dGeomRaySetParams(ray, 1, 0);
  dGeomRayGetParams(ray, &fc, &bc);
  EXPECT_EQ(fc, 1);
  EXPECT_EQ(bc, 0);
  dGeomRaySetBackfaceCull(ray, 7);
  dGeomRaySetClosestHit(ray, 1);
  dGeomRaySetFirstContact(ray, 0);
  EXPECT_EQ(dGeomRayGetBackfaceCull(ray), 1);
  EXPECT_EQ(dGeomRayGetClosestHit(ray), 1);
  EXPECT_EQ(dGeomRayGetFirstContact(ray), 0);
  EXPECT_EQ(ray->flags & 0x70000u, 0x60000u);  // the bits live in the flag word
  dGeomRaySetClosestHit(ray, 0);
  EXPECT_EQ(dGeomRayGetClosestHit(ray), 0);
  dGeomDestroy(ray);
}

TEST_F(RayGeomTest, SettingARayOnABodyMovesTheBody) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dGeomID ray = dCreateRay(nullptr, 1);
  dGeomSetBody(ray, b);
  dGeomRaySet(ray, 4, 5, 6, 0, 1, 0);
  const dScalar *p = dBodyGetPosition(b), *R = dBodyGetRotation(b);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[2], 6);
  EXPECT_EQ(R[6], 1);  // third column is the new direction
  EXPECT_EQ(R[0], 1);  // the other columns stay
  dGeomDestroy(ray);
  dWorldDestroy(w);
}

//------------------------------------ Transforms --------------------------------------------------

class TransformTest : public RayGeomTest {};

TEST_F(TransformTest, BoxIsTheWrappedGeomsBoxAtTheFinalPose) {
  dGeomID t = dCreateGeomTransform(nullptr);
  dGeomID s = dCreateSphere(nullptr, 1);
  dGeomSetPosition(s, 1, 0, 0);
  dGeomTransformSetGeom(t, s);
  dGeomSetPosition(t, 0, 0, 1);
  dScalar box[6];
  dGeomGetAABB(t, box);
  const dScalar want[6] = {0, 2, -1, 1, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;
  // The wrapped geom keeps its own pose between calls.
  EXPECT_EQ(dGeomGetPosition(s)[0], 1);
  EXPECT_EQ(dGeomGetPosition(s)[2], 0);
  // Moving the wrapped geom does not move the transform.
  dGeomSetPosition(s, 5, 0, 0);
  dGeomGetAABB(t, box);
  EXPECT_EQ(box[1], 2);
  dGeomSetPosition(t, 0, 0, 1);  // now the transform moves and sees it
  dGeomGetAABB(t, box);
  EXPECT_EQ(box[1], 6);
  // Empty transform: a box of zeros and no contacts.
  dGeomTransformSetGeom(t, nullptr);
  zel::markGeomMoved(t);
  dGeomGetAABB(t, box);
  for (dScalar v : box) EXPECT_EQ(v, 0);
  dGeomID other = dCreateSphere(nullptr, 10);
  dContactPoint c;
  EXPECT_EQ(dCollide(t, other, 1, &c, sizeof c), 0);
  // A wrapped plane has no pose to place: it stays where it is in the world.
  dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  dGeomTransformSetGeom(t, plane);
  zel::markGeomMoved(t);
  dGeomGetAABB(t, box);
  EXPECT_EQ(box[5], 0);
  dGeomSetPosition(other, 0, 0, 9.5f);
  EXPECT_EQ(dCollide(t, other, 1, &c, sizeof c), 1);
  EXPECT_FLOAT_EQ(c.depth, 0.5f);
  dGeomTransformSetGeom(t, nullptr);
  dGeomDestroy(plane);
  dGeomDestroy(t);
  dGeomDestroy(s);
  dGeomDestroy(other);
}

// Contacts through a transform are those of the wrapped geom placed
// directly at the final pose, for wrapped shapes of every kind.
TEST_F(TransformTest, ContactsEqualThoseAtTheFinalPose) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> U(-1, 1);
  auto randomPose = [&](dGeomID g, float spread) {
    dGeomSetPosition(g, spread * U(rng), spread * U(rng), spread * U(rng));
    dQuat q = {U(rng), U(rng), U(rng), U(rng)};
    dNormalize4(q);
    dGeomSetQuaternion(g, q);
  };
  dGeomID others[3] = {dCreateBox(nullptr, 1, 2, 1.5f), dCreateSphere(nullptr, 0.9f),
                       dCreatePlane(nullptr, 0, 0.3f, 1, 0.1f)};
  int contacts = 0;
  for (int i = 0; i < 600; ++i) {
    dGeomID wrapped, direct;
    switch (i % 3) {
      case 0: wrapped = dCreateBox(nullptr, 1, 0.5f, 2); direct = dCreateBox(nullptr, 1, 0.5f, 2); break;
      case 1: wrapped = dCreateCapsule(nullptr, 0.4f, 1); direct = dCreateCapsule(nullptr, 0.4f, 1); break;
      default: wrapped = dCreateSphere(nullptr, 0.7f); direct = dCreateSphere(nullptr, 0.7f); break;
    }
    dGeomID t = dCreateGeomTransform(nullptr);
    dGeomTransformSetGeom(t, wrapped);
    dGeomTransformSetCleanup(t, 1);
    dGeomTransformSetInfo(t, i & 1);
    randomPose(wrapped, 0.8f);
    randomPose(t, 0.8f);
    // The final pose, worked out here: T * E.
    const dScalar *Tp = dGeomGetPosition(t), *TR = dGeomGetRotation(t);
    const dScalar *Ep = dGeomGetPosition(wrapped), *ER = dGeomGetRotation(wrapped);
    dVec3 p;
    dMat3 R = {0};
    for (int r = 0; r < 3; ++r) {
      p[r] = Tp[r] + TR[4 * r] * Ep[0] + TR[4 * r + 1] * Ep[1] + TR[4 * r + 2] * Ep[2];
      for (int c = 0; c < 3; ++c)
        R[4 * r + c] = TR[4 * r] * ER[c] + TR[4 * r + 1] * ER[4 + c] + TR[4 * r + 2] * ER[8 + c];
    }
    dGeomSetPosition(direct, p[0], p[1], p[2]);
    dGeomSetRotation(direct, R);
    dScalar tbox[6], dbox[6];
    dGeomGetAABB(t, tbox);
    dGeomGetAABB(direct, dbox);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(tbox[k], dbox[k], 1e-6f);
    dGeomID o = others[(i / 3) % 3];
    for (bool transform_first : {true, false}) {
      dContactPoint a[8], b[8];
      const int na = transform_first ? dCollide(t, o, 8, a, sizeof(dContactPoint))
                                     : dCollide(o, t, 8, a, sizeof(dContactPoint));
      const int nb = transform_first ? dCollide(direct, o, 8, b, sizeof(dContactPoint))
                                     : dCollide(o, direct, 8, b, sizeof(dContactPoint));
      ASSERT_EQ(na, nb) << i;
      contacts += na;
      dGeomID named = (i & 1) ? t : wrapped;
      for (int k = 0; k < na; ++k) {
        // The test's product of the two poses rounds in its own order.
        EXPECT_NEAR(a[k].depth, b[k].depth, 1e-5f);
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR(a[k].pos[j], b[k].pos[j], 1e-5f);
          EXPECT_NEAR(a[k].normal[j], b[k].normal[j], 1e-5f);
        }
        EXPECT_EQ(transform_first ? a[k].g1 : a[k].g2, named);
        EXPECT_EQ(transform_first ? a[k].g2 : a[k].g1, o);
      }
    }
    // Between calls the wrapped geom has its own pose and no body again.
    EXPECT_EQ(dGeomGetPosition(wrapped), Ep);
    EXPECT_EQ(dGeomGetBody(wrapped), nullptr);
    dGeomDestroy(t);  // cleanup 1: takes the wrapped geom along
    dGeomDestroy(direct);
  }
  EXPECT_GT(contacts, 300);
  for (dGeomID g : others) dGeomDestroy(g);
}

TEST_F(TransformTest, CleanupSameBodyAndSpaces) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dGeomID t = dCreateGeomTransform(space);
  dGeomID s = dCreateSphere(nullptr, 1);
  dGeomTransformSetGeom(t, s);
  dGeomSetBody(t, b);
  dGeomID mate = dCreateSphere(space, 1);
  dGeomSetBody(mate, b);
  dContactPoint c;
  EXPECT_EQ(dCollide(t, mate, 1, &c, sizeof c), 0) << "same body through the transform";
  dGeomSetBody(mate, nullptr);
  EXPECT_EQ(dCollide(t, mate, 1, &c, sizeof c), 1);

  // Replacing the wrapped geom: kept with cleanup 0, destroyed with 1.
  EXPECT_EQ(dGeomTransformGetCleanup(t), 0);
  EXPECT_EQ(dGeomTransformGetInfo(t), 0);
  dGeomID s2 = dCreateSphere(nullptr, 2);
  dGeomTransformSetGeom(t, s2);
  EXPECT_EQ(dGeomSphereGetRadius(s), 1) << "still alive";
  dGeomDestroy(s);
  dGeomTransformSetCleanup(t, 5);
  EXPECT_EQ(dGeomTransformGetCleanup(t), 5);
  dGeomTransformSetGeom(t, nullptr);  // destroys s2 (the sanitizer build would see a leak otherwise)
  EXPECT_EQ(dGeomTransformGetGeom(t), nullptr);

  // Without cleanup the wrapped geom outlives the transform.
  {
    dGeomID keep = dCreateGeomTransform(nullptr);
    dGeomID kept = dCreateSphere(nullptr, 3);
    dGeomTransformSetGeom(keep, kept);
    dGeomDestroy(keep);
    EXPECT_EQ(dGeomSphereGetRadius(kept), 3);
    dGeomDestroy(kept);
  }

  // The body is lent for the call only; the final pose follows a move even
  // when nothing asked for the box in between.
  {
    dGeomID moving = dCreateGeomTransform(nullptr);
    dGeomID ball = dCreateSphere(nullptr, 0.5f);
    dGeomTransformSetGeom(moving, ball);
    dGeomTransformSetCleanup(moving, 1);
    dGeomSetBody(moving, b);
    dBodySetPosition(b, 20, 0, 0);
    dGeomID probe = dCreateSphere(nullptr, 1);
    dGeomSetPosition(probe, 21, 0, 0);
    EXPECT_EQ(dCollide(moving, probe, 1, &c, sizeof c), 1);
    EXPECT_EQ(dGeomGetBody(ball), nullptr);
    dBodySetPosition(b, 0, 0, 0);
    EXPECT_EQ(dCollide(moving, probe, 1, &c, sizeof c), 0);
    dGeomDestroy(probe);
    dGeomDestroy(moving);
  }

  // A transform of a transform, through a space.
  dGeomID inner = dCreateGeomTransform(nullptr);
  dGeomID ball = dCreateSphere(nullptr, 0.5f);
  dGeomTransformSetGeom(inner, ball);
  dGeomTransformSetCleanup(inner, 1);
  dGeomSetPosition(inner, 0, 0, 3);
  dGeomTransformSetGeom(t, inner);
  dGeomSetBody(t, nullptr);
  dGeomSetPosition(t, 0, 0, 0);
  dGeomSetPosition(mate, 0, 0, 4);
  int pairs = 0;
  dSpaceCollide(space, &pairs, [](void *data, dGeomID a, dGeomID bb) {
    dContactPoint cc;
    *static_cast<int *>(data) += dCollide(a, bb, 1, &cc, sizeof cc);
  });
  EXPECT_EQ(pairs, 1);
  dSpaceDestroy(space);  // destroys t, which destroys inner, which destroys ball
  dWorldDestroy(w);
}

}  // namespace
