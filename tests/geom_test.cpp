// Geom model: pose ownership through attach, detach and offsets, the pose
// pool, lazy marking and the geom-frame transforms.
#include <cstdlib>
#include <map>

#include "collision_test_support.h"
#include "scenes.h"
#include "share_small_steps.h"

using namespace zeltest;

namespace {

// Gives each test a fresh world and one body in it. TearDown has no separate call for the body, so
// a test may destroy `body` itself and set it to null.
class GeomTest : public CollisionTest {
 protected:
  // The base fixture is set up before the world is created and torn down after the world is gone,
  // so the two lifetimes nest.
  void SetUp() override {
    CollisionTest::SetUp();
    world = dWorldCreate();
    body = dBodyCreate(world);
  }
  void TearDown() override {
    dWorldDestroy(world);
    CollisionTest::TearDown();
  }
  dWorldID world = nullptr;
  dBodyID body = nullptr;
};

// A tolerance of 0 demands exact equality; tests pass it where the values are stored or copied and
// no rounding may creep in.
void expectVec(const dScalar *v, dScalar x, dScalar y, dScalar z, dScalar tol = 1e-5f) {
  EXPECT_NEAR(v[0], x, tol);
  EXPECT_NEAR(v[1], y, tol);
  EXPECT_NEAR(v[2], z, tol);
}
// Rows lie four scalars apart, so row 1, column 2 is element 6. The fourth element of each row is
// padding and is not compared, which lets callers leave it unset.
void expectMat(const dScalar *A, const dScalar *B, dScalar tol = 1e-5f) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A[4 * i + j], B[4 * i + j], tol) << i << "," << j;
}

TEST_F(GeomTest, NewGeomsStartAtTheOriginEnabledWithOpenMasksAndAnEmptyBox) {
  TestGeom *g = makeCube(nullptr, 1);
  expectVec(dGeomGetPosition(g), 0, 0, 0, 0);
  dMat3 I;
  dRSetIdentity(I);
  expectMat(dGeomGetRotation(g), I, 0);
  EXPECT_EQ(dGeomGetClass(g), dClassBox);
  // (The test class asks its own overlap question: that bit is its own.)
  EXPECT_EQ(g->flags & ~dGeomFlagOverlapTest, 29u);
  EXPECT_EQ(dGeomIsEnabled(g), 1);
  EXPECT_EQ(dGeomGetCategoryBits(g), 0xFFFFFFFFu);
  EXPECT_EQ(dGeomGetCollideBits(g), 0xFFFFFFFFu);
  // The field is read directly because dGeomGetAABB computes the box. These checks must therefore
  // come before that call, which then fills in -1 to 1 and clears the stale bit.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g->aabb[i], 0) << "box computed before it was asked for";
  dScalar box[6];
  dGeomGetAABB(g, box);
  EXPECT_EQ(box[0], -1);
  EXPECT_EQ(box[5], 1);
  EXPECT_EQ(g->flags & dGeomFlagAABBStale, 0u);
  EXPECT_EQ(dGeomIsOffset(g), 0);
  EXPECT_EQ(dGeomGetBody(g), nullptr);
  EXPECT_EQ(dGeomGetSpace(g), nullptr);
  EXPECT_EQ(dGeomIsSpace(g), 0);
  dGeomDestroy(g);

  TestGeom *plane = makeBox(nullptr, 0, 1, 0, 1, 0, 1, dClassPlane);
  // 21 is 29 without the bit worth 8. The next check shows that this class gets no pose block at
  // all.
  EXPECT_EQ(plane->flags & ~dGeomFlagOverlapTest, 21u);
  EXPECT_EQ(plane->pose, nullptr);
  dGeomDestroy(plane);
  dGeomDestroy(nullptr);
}

TEST_F(GeomTest, AttachedGeomFollowsTheBodyAndDetachedKeepsItsLastPose) {
  TestGeom *g = makeCube(nullptr, 1);
  // Gives the geom a pose of its own that differs from the body's, so that the checks after
  // attaching can tell which of the two survives.
  dGeomSetPosition(g, 7, 7, 7);
  dBodySetPosition(body, 1, 2, 3);
  dGeomSetBody(g, body);
  EXPECT_EQ(dGeomGetBody(g), body);
  // Compares addresses, not coordinates: while attached without an offset, the geom reads the
  // body's own storage, so later body moves need no copying.
  EXPECT_EQ(dGeomGetPosition(g), dBodyGetPosition(body)) << "an attached geom shares the body pose";
  EXPECT_EQ(dGeomGetRotation(g), dBodyGetRotation(body));
  EXPECT_EQ(dBodyGetFirstGeom(body), g);

  dQuat q;
  dQFromAxisAndAngle(q, 0, 0, 1, 0.5f);
  dBodySetQuaternion(body, q);
  dBodySetPosition(body, 4, 5, 6);
  expectVec(dGeomGetPosition(g), 4, 5, 6);
  dQuat gq;
  dGeomGetQuaternion(g, gq);
  // Exact comparison: the geom must hand out the body's quaternion itself, without the rounding of
  // a trip through the matrix.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gq[i], dBodyGetQuaternion(body)[i]);

  // Setting the geom's pose moves the body.
  dGeomSetPosition(g, -1, -2, -3);
  expectVec(dBodyGetPosition(body), -1, -2, -3);

  dGeomSetBody(g, nullptr);
  EXPECT_EQ(dGeomGetBody(g), nullptr);
  EXPECT_EQ(dBodyGetFirstGeom(body), nullptr);
  // The addresses must now differ although the values still agree. Moving the body to 100 below
  // then proves that the geom holds a copy and not a leftover pointer.
  EXPECT_NE(dGeomGetPosition(g), dBodyGetPosition(body));
  expectVec(dGeomGetPosition(g), -1, -2, -3);
  expectMat(dGeomGetRotation(g), dBodyGetRotation(body));
  dBodySetPosition(body, 100, 100, 100);
  expectVec(dGeomGetPosition(g), -1, -2, -3);
  dGeomDestroy(g);
}

TEST_F(GeomTest, BodyListsItsGeomsNewestFirstAndDestroyingItFreesThem) {
  TestGeom *a = makeCube(nullptr, 1), *b = makeCube(nullptr, 1), *c = makeCube(nullptr, 1);
  dGeomSetBody(a, body);
  dGeomSetBody(b, body);
  dGeomSetBody(c, body);
  EXPECT_EQ(dBodyGetFirstGeom(body), c);
  EXPECT_EQ(dBodyGetNextGeom(c), b);
  EXPECT_EQ(dBodyGetNextGeom(b), a);
  EXPECT_EQ(dBodyGetNextGeom(a), nullptr);

  // Detaching the middle one splices it out.
  dGeomSetBody(b, nullptr);
  EXPECT_EQ(dBodyGetNextGeom(c), a);
  // The offset makes a's pose something to be composed from the body's, while c simply shares it,
  // so destroying the body has to handle both cases.
  dGeomSetOffsetPosition(a, 0, 0, 1);
  // Moving the body after the offset is set leaves a's world pose out of date. It must be worked
  // out before the body goes: (2, 0, 0) plus (0, 0, 1) gives the (2, 0, 1) expected below.
  dBodySetPosition(body, 2, 0, 0);

  dBodyDestroy(body);
  body = nullptr;
  EXPECT_EQ(dGeomGetBody(a), nullptr);
  EXPECT_EQ(dGeomGetBody(c), nullptr);
  EXPECT_EQ(dGeomIsOffset(a), 0);
  expectVec(dGeomGetPosition(a), 2, 0, 1);
  expectVec(dGeomGetPosition(c), 2, 0, 0);
  dGeomDestroy(a);
  dGeomDestroy(b);
  dGeomDestroy(c);
}

TEST_F(GeomTest, OffsetPlacesTheGeomInTheBodyFrame) {
  TestGeom *g = makeCube(nullptr, 1);
  dGeomSetBody(g, body);
  dMat3 Rz;
  dRFromAxisAndAngle(Rz, 0, 0, 1, dPI / 2);
  dBodySetRotation(body, Rz);
  // The body is turned a quarter about z, which takes its x axis to world y, so the offset (1, 0,
  // 0) puts the geom at (0, 1, 0).
  dGeomSetOffsetPosition(g, 1, 0, 0);
  EXPECT_EQ(dGeomIsOffset(g), 1);
  expectVec(dGeomGetPosition(g), 0, 1, 0);
  expectMat(dGeomGetRotation(g), Rz);

  // The setter moves the body, not the offset. The turned offset is (0, 1, 0), so the body must
  // land at (5, 5, 5) - (0, 1, 0) = (5, 4, 5).
  dGeomSetPosition(g, 5, 5, 5);
  expectVec(dBodyGetPosition(body), 5, 4, 5);
  expectVec(dGeomGetPosition(g), 5, 5, 5);

  // The box follows the offset pose.
  dScalar box[6];
  dGeomGetAABB(g, box);
  // Boxes are stored as min and max per axis, so index 0 is the lowest x, 5 - 1 = 4, and index 3
  // the highest y, 5 + 1 = 6. A quarter turn leaves a cube's extents alone.
  EXPECT_NEAR(box[0], 4, 1e-5f);
  EXPECT_NEAR(box[3], 6, 1e-5f);

  // The geom's world rotation is what was asked for; the body turns so that
  // the geom stays where it was.
  dQuat q;
  dQFromAxisAndAngle(q, 1, 1, 0, 0.7f);
  dGeomSetQuaternion(g, q);
  dMat3 R;
  dRfromQ(R, q);
  expectMat(dGeomGetRotation(g), R);
  expectVec(dGeomGetPosition(g), 5, 5, 5);
  dQuat back;
  dGeomGetQuaternion(g, back);
  // q and -q describe the same rotation, so the quaternion read back is flipped to the sign of q
  // before its components are compared.
  const dScalar sign = back[0] * q[0] < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * back[i], q[i], 1e-5f);

  dMat3 R2;
  dRFromAxisAndAngle(R2, 0, 1, 0, -0.4f);
  dGeomSetRotation(g, R2);
  expectMat(dGeomGetRotation(g), R2);
  expectVec(dGeomGetPosition(g), 5, 5, 5);

  // With a turned offset too, the geom gets the rotation asked for.
  dMat3 Ro;
  dRFromAxisAndAngle(Ro, 0, 0, 1, 0.9f);
  // This turns the geom in place, since the offset position is unchanged. For the next call to
  // give R2, the body has to take R2 times the inverse of Ro.
  dGeomSetOffsetRotation(g, Ro);
  dGeomSetRotation(g, R2);
  expectMat(dGeomGetRotation(g), R2);
  expectVec(dGeomGetPosition(g), 5, 5, 5);

  // Clearing snaps back to the body pose, box included.
  dGeomGetAABB(g, box);
  dGeomClearOffset(g);
  dGeomGetAABB(g, box);
  EXPECT_NEAR(box[0], dBodyGetPosition(body)[0] - 1, 1e-5f);
  EXPECT_NEAR(box[3], dBodyGetPosition(body)[1] + 1, 1e-5f);
  EXPECT_EQ(dGeomIsOffset(g), 0);
  EXPECT_EQ(dGeomGetPosition(g), dBodyGetPosition(body));
  // Clearing a geom that has no offset must change nothing; it goes on sharing the body's pose.
  dGeomClearOffset(g);
  EXPECT_EQ(dGeomGetPosition(g), dBodyGetPosition(body));
  dGeomDestroy(g);
}

TEST_F(GeomTest, WorldOffsetSettersKeepWhatTheyDoNotSet) {
  TestGeom *g = makeCube(nullptr, 1);
  dGeomSetBody(g, body);
  dBodySetPosition(body, 1, 0, 0);
  dMat3 Rb;
  dRFromAxisAndAngle(Rb, 0, 0, 1, dPI / 2);
  dBodySetRotation(body, Rb);

  // The world difference is (1, 3, 0) - (1, 0, 0) = (0, 3, 0), which lies along the body's x axis
  // after its quarter turn, hence the offset (3, 0, 0).
  dGeomSetOffsetWorldPosition(g, 1, 3, 0);
  expectVec(dGeomGetOffsetPosition(g), 3, 0, 0);  // Rb^T (p - body pos)
  expectVec(dGeomGetPosition(g), 1, 3, 0);
  expectMat(dGeomGetRotation(g), Rb);

  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, 0.3f);
  // Only the offset may absorb this rotation: the geom's world position and the body's position
  // are both checked to be unchanged.
  dGeomSetOffsetWorldRotation(g, R);
  expectMat(dGeomGetRotation(g), R);
  expectVec(dGeomGetPosition(g), 1, 3, 0);
  expectVec(dBodyGetPosition(body), 1, 0, 0);

  dQuat q;
  dQFromAxisAndAngle(q, 0, 1, 0, 1.1f);
  dGeomSetOffsetWorldQuaternion(g, q);
  // R now holds the matrix of q. The product further down relies on that, so R must not be
  // overwritten in between.
  dRfromQ(R, q);
  expectMat(dGeomGetRotation(g), R);
  expectVec(dGeomGetPosition(g), 1, 3, 0);

  // Offset rotation in the body frame, and its quaternion.
  dGeomSetOffsetQuaternion(g, q);
  dQuat oq;
  dGeomGetOffsetQuaternion(g, oq);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(oq[i], q[i], 1e-5f);
  dMat3 expect;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      expect[4 * i + j] = Rb[4 * i] * R[j] + Rb[4 * i + 1] * R[4 + j] + Rb[4 * i + 2] * R[8 + j];
  expectMat(dGeomGetRotation(g), expect);
  dGeomSetOffsetRotation(g, Rb);
  dMat3 copy;
  // The filler value shows which elements the copy writes: rotation entries must be replaced,
  // while element 3, the padding of the first row, must still be 9.
  for (int i = 0; i < 12; ++i) copy[i] = 9;
  dGeomCopyOffsetRotation(g, copy);
  expectMat(copy, Rb);
  EXPECT_EQ(copy[3], 9) << "the padding of each row is left alone";
  dGeomDestroy(g);
}

TEST_F(GeomTest, GeomsWithoutOffsetReadZeroAndIdentity) {
  TestGeom *g = makeCube(nullptr, 1);
  expectVec(dGeomGetOffsetPosition(g), 0, 0, 0, 0);
  dMat3 I, R;
  dRSetIdentity(I);
  expectMat(dGeomGetOffsetRotation(g), I, 0);
  dGeomCopyOffsetRotation(g, R);
  expectMat(R, I, 0);
  // Starts from non-zero values so that the zeros checked below must have been written by the
  // call.
  dVec3 p = {7, 7, 7, 7};
  dGeomCopyOffsetPosition(g, p);
  expectVec(p, 0, 0, 0, 0);
  dQuat q;
  dGeomGetOffsetQuaternion(g, q);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 0);
  // Offsets need a body: a free geom ignores the setters.
  dGeomSetOffsetPosition(g, 1, 2, 3);
  EXPECT_EQ(dGeomIsOffset(g), 0);
  dGeomDestroy(g);
}

TEST_F(GeomTest, AttachingToAnotherBodyDropsTheOffset) {
  dBodyID other = dBodyCreate(world);
  dBodySetPosition(other, 0, 0, 9);
  TestGeom *g = makeCube(nullptr, 1);
  dGeomSetBody(g, body);
  dGeomSetOffsetPosition(g, 1, 1, 1);
  dGeomSetBody(g, body);  // same body: the offset stays
  EXPECT_EQ(dGeomIsOffset(g), 1);
  dGeomSetBody(g, other);
  EXPECT_EQ(dGeomIsOffset(g), 0);
  // Address equality shows that the geom shares the new body's pose directly, with no composed
  // pose of its own left over from the offset. There is then nothing to recompute, so the stale
  // bit is clear too.
  EXPECT_EQ(dGeomGetPosition(g), dBodyGetPosition(other));
  EXPECT_EQ(dBodyGetFirstGeom(body), nullptr);
  EXPECT_EQ(dBodyGetFirstGeom(other), g);
  EXPECT_EQ(g->flags & dGeomFlagPoseStale, 0u);
  dGeomDestroy(g);
  EXPECT_EQ(dBodyGetFirstGeom(other), nullptr) << "a destroyed geom leaves its body";
}

TEST_F(GeomTest, FreeGeomPoseSettersAndFrameTransforms) {
  TestGeom *g = makeCube(nullptr, 1);
  dGeomSetPosition(g, 1, 2, 3);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, dPI / 2);  // x -> y, y -> -x
  dGeomSetRotation(g, R);
  dVec3 out;
  // The point is turned first and then shifted: (1, 0, 0) becomes (0, 1, 0), and adding (1, 2, 3)
  // gives (1, 3, 3). dGeomGetPosRelPoint undoes the two steps in reverse.
  dGeomGetRelPointPos(g, 1, 0, 0, out);
  expectVec(out, 1, 3, 3);
  dGeomGetPosRelPoint(g, 1, 3, 3, out);
  expectVec(out, 1, 0, 0);
  // Vectors are turned but not shifted, so the position (1, 2, 3) plays no part here.
  dGeomVectorToWorld(g, 1, 0, 0, out);
  expectVec(out, 0, 1, 0);
  dGeomVectorFromWorld(g, 0, 1, 0, out);
  expectVec(out, 1, 0, 0);
  dGeomCopyPosition(g, out);
  expectVec(out, 1, 2, 3, 0);

  dQuat q;
  dQFromAxisAndAngle(q, 1, 0, 0, dPI / 2);
  dGeomSetQuaternion(g, q);
  // Under the earlier turn about z this vector would have gone to -x; z shows that the new
  // quaternion has taken effect.
  dGeomVectorToWorld(g, 0, 1, 0, out);
  expectVec(out, 0, 0, 1);

  // No pose: points and vectors come back unchanged.
  TestGeom *plane = makeBox(nullptr, 0, 1, 0, 1, 0, 1, dClassPlane);
  dGeomGetRelPointPos(plane, 4, 5, 6, out);
  expectVec(out, 4, 5, 6, 0);
  dGeomGetPosRelPoint(plane, 4, 5, 6, out);
  expectVec(out, 4, 5, 6, 0);
  dGeomVectorToWorld(plane, 4, 5, 6, out);
  expectVec(out, 4, 5, 6, 0);
  dGeomVectorFromWorld(plane, 4, 5, 6, out);
  expectVec(out, 4, 5, 6, 0);
  dGeomSetPosition(plane, 1, 1, 1);  // ignored
  dGeomDestroy(plane);
  dGeomDestroy(g);
}

TEST_F(GeomTest, DataMasksSwitchesAndControlRequests) {
  TestGeom *g = makeCube(nullptr, 1);
  int cookie;
  dGeomSetData(g, &cookie);
  EXPECT_EQ(dGeomGetData(g), &cookie);
  dGeomSetCategoryBits(g, 0x5);
  // The top bit is set, so the mask must come through as an unsigned 32-bit value.
  dGeomSetCollideBits(g, 0xA0000000u);
  EXPECT_EQ(dGeomGetCategoryBits(g), 0x5u);
  EXPECT_EQ(dGeomGetCollideBits(g), 0xA0000000u);

  dScalar before[6], after[6];
  dGeomGetAABB(g, before);
  // The bit is set directly on the geom to check that neither enabling nor reading the box takes
  // notice of it.
  g->flags |= dGeomFlagZeroSized;
  dGeomDisable(g);
  EXPECT_EQ(dGeomIsEnabled(g), 0);
  dGeomEnable(g);
  EXPECT_EQ(dGeomIsEnabled(g), 1) << "the zero-sized bit is not consulted";
  dGeomGetAABB(g, after);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(before[i], after[i]);

  int size = 17;
  char buf[4];
  // A null size pointer must be accepted. With a real one the call reports 0 bytes, and the
  // starting value 17 proves that it writes the result.
  EXPECT_EQ(dGeomLowLevelControl(g, 1, 2, buf, nullptr), 0);
  EXPECT_EQ(dGeomLowLevelControl(g, 1, 2, buf, &size), 0);
  EXPECT_EQ(size, 0);
  dGeomDestroy(g);
}

TEST_F(GeomTest, MarkingClimbsTheSpacesAndMovesToTheFrontOncePerRefresh) {
  dSpaceID outer = dSimpleSpaceCreate(nullptr);
  dSpaceID inner = dSimpleSpaceCreate(outer);
  TestGeom *a = makeCube(inner, 1), *b = makeCube(inner, 1);
  // New members go to the front, so `other` sits ahead of `inner`. That makes the later move of
  // `inner` to the front visible.
  TestGeom *other = makeCube(outer, 1);
  // Clears the marks left by creation, in the nested space too. Without this the geoms would
  // already count as marked and the calls below would not reorder the lists.
  dSpaceClean(outer);
  EXPECT_EQ(a->flags & dGeomFlagMoved, 0u);
  EXPECT_EQ(inner->flags & dGeomFlagMoved, 0u);
  EXPECT_EQ(dSpaceGetGeom(inner, 0), b);
  EXPECT_EQ(dSpaceGetGeom(outer, 0), other);

  dGeomSetPosition(a, 1, 0, 0);
  EXPECT_NE(a->flags & dGeomFlagMoved, 0u);
  EXPECT_NE(inner->flags & (dGeomFlagMoved | dGeomFlagAABBStale), 0u);
  EXPECT_NE(outer->flags & dGeomFlagAABBStale, 0u);
  EXPECT_EQ(dSpaceGetGeom(inner, 0), a);
  EXPECT_EQ(dSpaceGetGeom(outer, 0), inner) << "the inner space moved to the front of its parent";

  // Marking b puts it in front; marking a again before a refresh leaves the
  // order alone.
  dGeomSetPosition(b, 2, 0, 0);
  EXPECT_EQ(dSpaceGetGeom(inner, 0), b);
  dGeomSetPosition(a, 3, 0, 0);
  EXPECT_EQ(dSpaceGetGeom(inner, 0), b) << "a was already marked: it is not moved again";

  // The refresh recomputes exactly the moved members.
  const int aUpdates = a->bound_updates, otherUpdates = other->bound_updates;
  dSpaceClean(outer);
  EXPECT_EQ(a->bound_updates, aUpdates + 1);
  EXPECT_EQ(other->bound_updates, otherUpdates);
  EXPECT_NEAR(a->aabb[0], 2, 0);
  // Destroying the outer space takes the inner one and the members of both with it, hence three
  // cubes destroyed: a, b and `other`.
  dSpaceDestroy(outer);
  EXPECT_EQ(TestGeom::destroyed, 3);
}

TEST_F(GeomTest, BodyMotionMarksItsGeomsAndTheirSpaces) {
  dSpaceID space = dHashSpaceCreate(nullptr);
  TestGeom *a = makeCube(space, 1), *b = makeCube(space, 1);
  dGeomSetBody(a, body);
  dGeomSetOffsetPosition(a, 0, 0, 2);
  dSpaceClean(space);
  EXPECT_EQ(dSpaceGetGeom(space, 0), b);
  // No geom is touched here: the body passes the mark on to a, which goes to the front of its
  // space. The offset pose is recomputed on demand, giving a lowest x of 5 - 1 = 4 and a lowest z
  // of 2 - 1 = 1.
  dBodySetPosition(body, 5, 0, 0);
  EXPECT_EQ(dSpaceGetGeom(space, 0), a);
  EXPECT_NE(a->flags & dGeomFlagPoseStale, 0u);
  dScalar box[6];
  dGeomGetAABB(a, box);
  EXPECT_NEAR(box[0], 4, 1e-6f);
  EXPECT_NEAR(box[4], 1, 1e-6f);

  // A step moves the body and marks its geoms for the next pass.
  dSpaceClean(space);
  dBodySetLinearVel(body, 1, 0, 0);
  dWorldSetGravity(world, 0, 0, 0);
  // At speed 1 for 0.5 the body goes from x = 5 to 5.5, so the box starts at 4.5. Gravity is off
  // to keep the other axes still.
  dWorldStep(world, 0.5f);
  EXPECT_NE(a->flags & dGeomFlagMoved, 0u);
  dGeomGetAABB(a, box);
  EXPECT_NEAR(box[0], 4.5f, 1e-5f);
  dSpaceDestroy(space);
}

// Allocation ledger of 64-byte blocks (pose blocks).
int g_poseAllocs = 0, g_poseFrees = 0;
// Blocks are told apart by size alone, so any other allocation of sizeof(dPose) bytes would be
// counted as well. The free handler is given the size too, so no header is needed.
void *countingAlloc(uint32_t size) {
  if (size == sizeof(dPose)) ++g_poseAllocs;
  return std::malloc(size);
}
void countingFree(void *p, uint32_t size) {
  if (size == sizeof(dPose)) ++g_poseFrees;
  std::free(p);
}

// Does not use the fixture, because the handlers must be in place before the library is opened and
// the test has to control the number of opens and closes.
TEST(GeomPosePool, OneSpareBlockIsReusedAndFreedAtTheLastClose) {
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(countingFree);
  // Opened twice so that the first close can be shown to keep the spare block and the second to
  // free it.
  dInitZEL();
  dInitZEL();
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  const int allocsBefore = g_poseAllocs;

  TestGeom *g = makeCube(nullptr, 1);  // takes a block
  EXPECT_EQ(g_poseAllocs, allocsBefore + 1);
  dGeomSetBody(g, b);                  // gives it to the slot
  dGeomSetBody(g, nullptr);            // takes it back
  dGeomSetBody(g, b);
  dGeomDestroy(g);                     // attached: nothing to give
  // Takes the block that the first geom left in the slot when it was attached, so the slot is
  // empty again and no allocation is made.
  g = makeCube(nullptr, 1);
  EXPECT_EQ(g_poseAllocs, allocsBefore + 1) << "the spare block serves the next geom";
  dGeomSetBody(g, b);
  dGeomSetOffsetPosition(g, 1, 0, 0);  // needs two blocks: one spare, one new
  EXPECT_EQ(g_poseAllocs, allocsBefore + 2);
  EXPECT_EQ(g_poseFrees, 0);
  dGeomClearOffset(g);  // two back: one to the slot, one freed
  EXPECT_EQ(g_poseFrees, 1);
  dGeomDestroy(g);
  dWorldDestroy(w);

  dCloseZEL();
  EXPECT_EQ(g_poseFrees, 1) << "still open";
  dCloseZEL();
  EXPECT_EQ(g_poseFrees, 2) << "the last close frees the spare";
  // With the earlier count of allocsBefore + 2, this also shows that nothing else took a block of
  // this size.
  EXPECT_EQ(g_poseAllocs, g_poseFrees);
  // The default handlers come back only after the last close, since the spare block has to be
  // released through the counting pair it came from.
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

// Islands stepped on several threads mark their geoms, which share one
// space, under the world's lock: the space's list must come out whole.
TEST(GeomThreaded, ParallelIslandsMarkGeomsOfOneSpace) {
  ASSERT_EQ(dInitZEL2(0), 1);
  {
    // The inner scope ends the thread helpers' lifetimes before dCloseZEL is called.
    zeltest::ShareSmallSteps share;
    zelscenes::ServedThreads threads(4);
    ASSERT_TRUE(threads.ok());
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, 0);
    dWorldSetStepThreadingImplementation(w, dThreadingImplementationGetFunctions(threads.impl()),
                                         threads.impl());
    dSpaceID space = dHashSpaceCreate(nullptr);
    std::vector<dBodyID> bodies;
    std::vector<TestGeom *> geoms;
    // No joints link the bodies, so each is an island of its own. They stand on a grid 20 wide:
    // body 47 is at (7, 2).
    for (int i = 0; i < 300; ++i) {
      dBodyID b = dBodyCreate(w);
      dBodySetPosition(b, static_cast<dScalar>(i % 20), static_cast<dScalar>(i / 20), 0);
      dBodySetLinearVel(b, 0, 0, 1);
      TestGeom *g = makeCube(space, 0.25f);
      dGeomSetBody(g, b);
      // Every third geom gets an offset, so the parallel marking meets both shared and composed
      // poses.
      if (i % 3 == 0) dGeomSetOffsetPosition(g, 0, 0, 1);
      bodies.push_back(b);
      geoms.push_back(g);
    }
    for (int step = 0; step < 4; ++step) {
      // Clears the marks so that each step has to mark all 300 geoms, and relink them in the list,
      // afresh.
      dSpaceClean(space);
      ASSERT_EQ(dWorldQuickStep(w, 0.25f), 1);
      // Every geom is marked and the list holds each member once, linked
      // both ways.
      int listed = 0;
      // `link` is the address of the pointer that led to the current geom, which is what its
      // space_link must hold. A list that looped back would fail this check at the repeated geom,
      // so the walk cannot run forever.
      dxGeom **link = &space->first;
      for (dxGeom *g = space->first; g != nullptr; g = g->space_next, ++listed) {
        ASSERT_EQ(g->space_link, link);
        ASSERT_NE(g->flags & dGeomFlagMoved, 0u);
        link = &g->space_next;
      }
      ASSERT_EQ(listed, 300);
    }
    for (size_t i = 0; i < geoms.size(); ++i) {
      dScalar box[6];
      dGeomGetAABB(geoms[i], box);
      // Four steps of 0.25 at speed 1 raise each body to z = 1, and an offset adds 1 more. The
      // lowest z is therefore 0.75 for geom 1 and 1.75 for geom 3.
      const dScalar z = 1 + (i % 3 == 0 ? 1.0f : 0.0f);
      EXPECT_NEAR(box[4], z - 0.25f, 1e-5f) << i;
    }
    // The world must let go of the threading implementation while `threads`, which owns it, is
    // still alive.
    dWorldSetStepThreadingImplementation(w, nullptr, nullptr);
    dSpaceDestroy(space);
    dWorldDestroy(w);
  }
  dCloseZEL();
}

}  // namespace
