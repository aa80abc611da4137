// Pair dispatch: the class-pair table, reversed cells and their fix-up, the
// refusal rules, overrides, spaces as colliders and user classes.
#include "collision_test_support.h"

using namespace zeltest;

namespace {

// A caller record that holds a contact point followed by data of its own, so
// that the dispatcher must honour the stride.
struct WideContact {
  dContactPoint point;
  int marker;
  char pad[52];
};

int g_calls = 0;
int g_lastFlags = 0;

// Writes min(max, 3) distinguishable contacts for (o1, o2).
int threeContacts(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int stride) {
  ++g_calls;
  g_lastFlags = flags;
  const int n = std::min(flags & 0xFFFF, 3);
  for (int k = 0; k < n; ++k) {
    dContactPoint *c = zel::contactAt(contact, k, stride);
    c->pos[0] = static_cast<dScalar>(k);
    c->pos[1] = 10;
    c->pos[2] = 20;
    c->normal[0] = 0;
    c->normal[1] = 0.6f;
    c->normal[2] = 0.8f;
    c->depth = 0.5f + k;
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = 100 + k;
    c->side2 = 200 + k;
  }
  return n;
}

// One contact when the two boxes overlap.
int boxOverlap(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int stride) {
  dScalar a[6], b[6];
  dGeomGetAABB(o1, a);
  dGeomGetAABB(o2, b);
  for (int k = 0; k < 6; k += 2)
    if (a[k] > b[k + 1] || b[k] > a[k + 1]) return 0;
  contact->g1 = o1;
  contact->g2 = o2;
  contact->side1 = contact->side2 = -1;
  contact->depth = 0;
  return 1;
}

class ColliderTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    g_calls = 0;
  }
};

TEST_F(ColliderTest, ReversedCellExchangesGeomsAndSidesAndNegatesNormals) {
  dSetColliderOverride(dClassSphere, dClassBox, threeContacts);
  TestGeom *sphere = makeCube(nullptr, 1, dClassSphere);
  TestGeom *box = makeCube(nullptr, 1, dClassBox);

  WideContact direct[4], reversed[4];
  for (int k = 0; k < 4; ++k) direct[k].marker = reversed[k].marker = 77;
  ASSERT_EQ(dCollide(sphere, box, 4, &direct[0].point, sizeof(WideContact)), 3);
  ASSERT_EQ(dCollide(box, sphere, 4, &reversed[0].point, sizeof(WideContact)), 3);
  for (int k = 0; k < 3; ++k) {
    const dContactPoint &d = direct[k].point, &r = reversed[k].point;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.pos[i], d.pos[i]);
      EXPECT_EQ(r.normal[i], -d.normal[i]);
    }
    EXPECT_EQ(r.depth, d.depth);
    EXPECT_EQ(d.g1, sphere);
    EXPECT_EQ(r.g1, box);
    EXPECT_EQ(r.g2, sphere);
    EXPECT_EQ(r.side1, d.side2);
    EXPECT_EQ(r.side2, d.side1);
    EXPECT_EQ(direct[k].marker, 77) << "contacts are written at the stride";
    EXPECT_EQ(reversed[k].marker, 77);
  }
  EXPECT_EQ(reversed[0].point.pos[0], 0);
  EXPECT_EQ(reversed[2].point.pos[0], 2);

  // At most the requested number, and the option bits reach the collider.
  EXPECT_EQ(dCollide(box, sphere, 0x30000 | 2, &reversed[0].point, sizeof(WideContact)), 2);
  EXPECT_EQ(g_lastFlags, 0x30002);
  dGeomDestroy(sphere);
  dGeomDestroy(box);
}

TEST_F(ColliderTest, RefusedPairsNeverReachTheCollider) {
  dSetColliderOverride(dClassBox, dClassBox, threeContacts);
  dWorldID w = dWorldCreate();
  dBodyID body = dBodyCreate(w);
  TestGeom *a = makeCube(nullptr, 1), *b = makeCube(nullptr, 1);
  dContactPoint c[4];
  EXPECT_EQ(dCollide(a, a, 4, c, sizeof(dContactPoint)), 0);
  EXPECT_EQ(dCollide(a, b, 0x10000, c, sizeof(dContactPoint)), 0);
  dGeomSetBody(a, body);
  dGeomSetBody(b, body);
  EXPECT_EQ(dCollide(a, b, 4, c, sizeof(dContactPoint)), 0);
  EXPECT_EQ(g_calls, 0);

  // Disabled geoms and masks that do not meet are the spaces' business.
  dGeomSetBody(b, nullptr);
  dGeomDisable(a);
  dGeomSetCategoryBits(a, 0);
  dGeomSetCollideBits(a, 0);
  EXPECT_EQ(dCollide(a, b, 4, c, sizeof(dContactPoint)), 3);
  EXPECT_EQ(g_calls, 1);
  dGeomDestroy(a);
  dGeomDestroy(b);
  dWorldDestroy(w);
}

TEST_F(ColliderTest, PairsWithoutAColliderFindNothing) {
  // (class pairs with no collider, pairs with the empty collider)
  const int pairs[][2] = {{dClassCapsule, dClassCylinder}, {dClassCylinder, dClassCylinder},
                          {dClassPlane, dClassPlane},      {dClassRay, dClassRay},
                          {dClassBox, dClassConvex},       {dClassConvex, dClassCapsule},
                          {dClassTriMesh, dClassConvex},   {dClassFirstUser, dClassBox}};
  for (const auto &p : pairs) {
    TestGeom *a = makeCube(nullptr, 1, p[0]), *b = makeCube(nullptr, 1, p[1]);
    dContactPoint c[2];
    c[0].depth = -1;
    EXPECT_EQ(dCollide(a, b, 2, c, sizeof(dContactPoint)), 0) << p[0] << " " << p[1];
    EXPECT_EQ(dCollide(b, a, 2, c, sizeof(dContactPoint)), 0) << p[1] << " " << p[0];
    EXPECT_EQ(c[0].depth, -1) << "nothing written";
    dGeomDestroy(a);
    dGeomDestroy(b);
  }
}

TEST_F(ColliderTest, OverrideOfOneClassWithItselfRunsReversed) {
  dSetColliderOverride(dClassCapsule, dClassCapsule, threeContacts);
  TestGeom *a = makeCube(nullptr, 1, dClassCapsule), *b = makeCube(nullptr, 1, dClassCapsule);
  dContactPoint c[3];
  ASSERT_EQ(dCollide(a, b, 3, c, sizeof(dContactPoint)), 3);
  // The collider saw (b, a); the fix-up turns its contacts back to (a, b).
  EXPECT_EQ(c[0].g1, a);
  EXPECT_EQ(c[0].side1, 200);
  EXPECT_EQ(c[0].normal[2], -0.8f);
  // Out-of-range classes are ignored rather than written past the table.
  dSetColliderOverride(-1, 3, threeContacts);
  dSetColliderOverride(3, dClassCount, threeContacts);
  dGeomDestroy(a);
  dGeomDestroy(b);
}

TEST_F(ColliderTest, RestartingTheLibraryRebuildsTheTable) {
  dSetColliderOverride(dClassPlane, dClassPlane, threeContacts);
  // Planes: a pair without a collider of its own, so that the rebuilt
  // table has nothing to call on these stand-in geoms.
  TestGeom *a = makeCube(nullptr, 1, dClassPlane), *b = makeCube(nullptr, 1, dClassPlane);
  dContactPoint c[3];
  EXPECT_EQ(dCollide(a, b, 3, c, sizeof(dContactPoint)), 3);
  dGeomDestroy(a);
  dGeomDestroy(b);
  dCloseZEL();
  ASSERT_EQ(dInitZEL2(0), 1);
  a = makeCube(nullptr, 1, dClassPlane);
  b = makeCube(nullptr, 1, dClassPlane);
  EXPECT_EQ(dCollide(a, b, 3, c, sizeof(dContactPoint)), 0) << "the override is gone";
  dGeomDestroy(a);
  dGeomDestroy(b);
}

TEST_F(ColliderTest, GeomAgainstASpaceCollidesEveryTouchingMember) {
  dSetColliderOverride(dClassBox, dClassSphere, boxOverlap);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  TestGeom *near1 = makeBox(space, 0, 1, 0, 1, 0, 1);
  TestGeom *far = makeBox(space, 5, 6, 0, 1, 0, 1);
  TestGeom *near2 = makeBox(space, 1, 2, 0, 1, 0, 1);
  TestGeom *probe = makeBox(nullptr, 0.5f, 1.5f, 0, 1, 0, 1, dClassSphere);

  dContactPoint c[4];
  ASSERT_EQ(dCollide(probe, space, 4, c, sizeof(dContactPoint)), 2);
  // Members in list order (newest first); the probe is always g1.
  EXPECT_EQ(c[0].g1, probe);
  EXPECT_EQ(c[0].g2, near2);
  EXPECT_EQ(c[1].g2, near1);
  ASSERT_EQ(dCollide(space, probe, 4, c, sizeof(dContactPoint)), 2);
  EXPECT_EQ(c[0].g1, near2);
  EXPECT_EQ(c[0].g2, probe);
  EXPECT_EQ(dCollide(probe, space, 1, c, sizeof(dContactPoint)), 1) << "the maximum holds in total";
  EXPECT_EQ(dCollide(probe, space, 0x10000, c, sizeof(dContactPoint)), 0);
  (void)far;
  dGeomDestroy(probe);
  dSpaceDestroy(space);
}

//------------------------------------ User classes ------------------------------------------------

int g_userAabbCalls = 0, g_userDtorCalls = 0;
dCollideFn *noColliders(int) { return nullptr; }
dCollideFn *collidesWithFirstUser(int other) {
  return other == dClassFirstUser ? threeContacts : nullptr;
}
dCollideFn *collidesWithBoxes(int other) { return other == dClassBox ? threeContacts : nullptr; }
void unitBox(dGeomID g, dScalar aabb[6]) {
  ++g_userAabbCalls;
  for (int i = 0; i < 6; ++i) aabb[i] = (i % 2) ? 1.0f : -1.0f;
}
int rejectAll(dGeomID, dGeomID, dScalar *) { return 0; }
void countDtor(dGeomID g) {
  ++g_userDtorCalls;
  EXPECT_EQ(static_cast<int *>(dGeomGetClassData(g))[0], 42) << "the data outlives the hook";
}

TEST_F(ColliderTest, UserClassesResolveTheirPairsOnFirstUse) {
  g_userDtorCalls = 0;
  const dUserClassDesc plain = {16, noColliders, unitBox, nullptr, countDtor};
  const dUserClassDesc second = {0, collidesWithFirstUser, unitBox, rejectAll, nullptr};
  const dUserClassDesc boxes = {8, collidesWithBoxes, unitBox, nullptr, nullptr};
  const int c1 = dCreateGeomClass(&plain);
  const int c2 = dCreateGeomClass(&second);
  const int c3 = dCreateGeomClass(&boxes);
  EXPECT_EQ(c1, dClassFirstUser);
  EXPECT_EQ(c2, dClassFirstUser + 1);
  EXPECT_EQ(c3, dClassFirstUser + 2);
  EXPECT_EQ(dCreateGeom(dClassFirstUser + 3), nullptr) << "not registered";

  dGeomID u1 = dCreateGeom(c1), u2 = dCreateGeom(c2), u3 = dCreateGeom(c3);
  ASSERT_NE(u1, nullptr);
  EXPECT_EQ(dGeomGetClass(u1), c1);
  int *data = static_cast<int *>(dGeomGetClassData(u1));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], 0);
  data[0] = 42;
  EXPECT_EQ(dGeomGetClassData(u2), nullptr) << "a class with no bytes has no block";
  TestGeom *box = makeCube(nullptr, 1);
  EXPECT_EQ(dGeomGetClassData(box), nullptr);

  // The box comes from the class.
  dScalar aabb[6];
  dGeomGetAABB(u1, aabb);
  EXPECT_EQ(aabb[1], 1);
  EXPECT_EQ(g_userAabbCalls, 1);
  EXPECT_EQ(u2->acceptsOverlap(u1, aabb), 0);
  EXPECT_EQ(u1->acceptsOverlap(u2, aabb), 1);
  // In a space the class's test speaks for its geoms: u2 refuses each pair.
  for (dSpaceID s : {dSimpleSpaceCreate(nullptr), dHashSpaceCreate(nullptr)}) {
    dSpaceSetCleanup(s, 0);
    dSpaceAdd(s, u1);
    dSpaceAdd(s, u2);
    dSpaceAdd(s, u3);
    PairList got;
    dSpaceCollide(s, &got, recordPair);
    EXPECT_EQ(unordered(got), unordered({{u1, u3}}));
    dSpaceDestroy(s);
  }

  dContactPoint c[3];
  // Only the second class knows the first: its collider runs reversed.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(dCollide(u1, u2, 3, c, sizeof(dContactPoint)), 3) << round;
    EXPECT_EQ(c[0].g1, u1);
    EXPECT_EQ(c[0].g2, u2);
    EXPECT_EQ(c[0].side1, 200);
    EXPECT_EQ(c[0].normal[1], -0.6f);
    ASSERT_EQ(dCollide(u2, u1, 3, c, sizeof(dContactPoint)), 3) << round;
    EXPECT_EQ(c[0].g1, u2);
    EXPECT_EQ(c[0].side1, 100);
  }
  // A class answering none for the plain classes never collides with them.
  EXPECT_EQ(dCollide(u1, box, 3, c, sizeof(dContactPoint)), 0);
  EXPECT_EQ(dCollide(box, u1, 3, c, sizeof(dContactPoint)), 0);
  // A class with a collider for boxes, asked from the box's side first.
  ASSERT_EQ(dCollide(box, u3, 3, c, sizeof(dContactPoint)), 3);
  EXPECT_EQ(c[0].g1, box);
  EXPECT_EQ(c[0].side2, 100);
  EXPECT_EQ(dCollide(u3, box, 3, c, sizeof(dContactPoint)), 3);
  EXPECT_EQ(c[0].g1, u3);

  dGeomDestroy(u1);
  EXPECT_EQ(g_userDtorCalls, 1);
  dGeomDestroy(u2);
  dGeomDestroy(u3);
  dGeomDestroy(box);
}

TEST_F(ColliderTest, ClassesAreForgottenAtTheLastClose) {
  const dUserClassDesc desc = {0, noColliders, unitBox, nullptr, nullptr};
  EXPECT_EQ(dCreateGeomClass(&desc), dClassFirstUser);
  EXPECT_EQ(dCreateGeomClass(&desc), dClassFirstUser + 1);
  dCloseZEL();
  ASSERT_EQ(dInitZEL2(0), 1);
  EXPECT_EQ(dCreateGeomClass(&desc), dClassFirstUser);
}

TEST_F(ColliderTest, AFifthUserClassIsAnInternalError) {
  const dUserClassDesc desc = {0, noColliders, unitBox, nullptr, nullptr};
  for (int i = 0; i < dMaxUserClasses; ++i) dCreateGeomClass(&desc);
  EXPECT_DEATH(dCreateGeomClass(&desc),
               "too many user classes, you must increase the limit and recompile ZEL");
}

}  // namespace
