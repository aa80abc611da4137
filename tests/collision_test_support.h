// Test-only geoms for the collision framework: boxes the test sets directly,
// a library fixture and helpers that record near-callback pairs.
#ifndef MINIZEL_TESTS_COLLISION_TEST_SUPPORT_H
#define MINIZEL_TESTS_COLLISION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <minizel/minizel.h>

#include "collision/collider.h"
#include "collision/geom.h"
#include "collision/space.h"

namespace zeltest {

// A box as the colliders on raw poses take it: centre, rotation, full sides.
struct RawBox {
  dVec3 p;
  dMat3 R;
  dVec3 side;
};

// An axis-aligned box centred at (x, y, z).
inline RawBox makeBox(float x, float y, float z, float lx, float ly, float lz) {
  RawBox b;
  std::memset(&b, 0, sizeof b);
  b.p[0] = x;
  b.p[1] = y;
  b.p[2] = z;
  dRSetIdentity(b.R);
  b.side[0] = lx;
  b.side[1] = ly;
  b.side[2] = lz;
  return b;
}

// A geom whose box is `box` shifted by its position (placeable) or `box` as
// it is (non-placeable). Counts box refreshes and records overlap questions.
struct TestGeom : dxGeom {
  TestGeom(dxSpace *space, const dScalar b[6], bool placeable = true, int cls = dClassBox)
      : dxGeom(space, placeable) {
    type = cls;
    flags |= dGeomFlagOverlapTest;
    for (int i = 0; i < 6; ++i) box[i] = b[i];
  }
  ~TestGeom() override { ++destroyed; }
  void updateBounds() override {
    ++bound_updates;
    for (int i = 0; i < 6; ++i) aabb[i] = box[i] + (pose != nullptr ? pose->pos[i / 2] : 0);
  }
  int acceptsOverlap(dxGeom *other, const dScalar *) override {
    if (log != nullptr) log->push_back({this, other});
    return accept;
  }

  dAABB box;
  int bound_updates = 0;
  int accept = 1;
  std::vector<std::pair<dxGeom *, dxGeom *>> *log = nullptr;
  static int destroyed;
};
inline int TestGeom::destroyed = 0;

inline TestGeom *makeBox(dSpaceID space, dScalar x0, dScalar x1, dScalar y0, dScalar y1,
                         dScalar z0, dScalar z1, int cls = dClassBox) {
  const dScalar b[6] = {x0, x1, y0, y1, z0, z1};
  return zel::geomNew<TestGeom>(space, b, false, cls);
}
// A placeable cube of half side h at the origin of its own pose.
inline TestGeom *makeCube(dSpaceID space, dScalar h, int cls = dClassBox) {
  const dScalar b[6] = {-h, h, -h, h, -h, h};
  return zel::geomNew<TestGeom>(space, b, true, cls);
}

// Each test starts and stops the library.
class CollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    TestGeom::destroyed = 0;
  }
  void TearDown() override { dCloseZEL(); }
};

// Each test starts the library with a height field's data; the geoms and
// mesh data it keeps are freed before the data and the library.
class HeightfieldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    data = dGeomHeightfieldDataCreate();
  }
  void TearDown() override {
    for (dGeomID g : geoms) dGeomDestroy(g);
    for (dTriMeshDataID m : meshes) dGeomTriMeshDataDestroy(m);
    dGeomHeightfieldDataDestroy(data);
    dCloseZEL();
  }
  dGeomID keep(dGeomID g) {
    geoms.push_back(g);
    return g;
  }
  dHeightfieldDataID data = nullptr;
  std::vector<dGeomID> geoms;
  std::vector<dTriMeshDataID> meshes;
};

typedef std::vector<std::pair<dGeomID, dGeomID>> PairList;

inline void recordPair(void *data, dGeomID a, dGeomID b) {
  static_cast<PairList *>(data)->push_back({a, b});
}

// The pairs as unordered pairs, sorted, so that two enumerations compare as sets.
inline PairList unordered(PairList p) {
  for (auto &q : p)
    if (q.second < q.first) std::swap(q.first, q.second);
  std::sort(p.begin(), p.end());
  return p;
}

}  // namespace zeltest

#endif  // MINIZEL_TESTS_COLLISION_TEST_SUPPORT_H
