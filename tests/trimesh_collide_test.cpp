// Mesh colliders through dCollide: a sphere on a flat square (face, shared
// edge with the three merge modes, vertex, behind the face), the callbacks,
// the coherence cache giving the same contacts, and a plane under a fan
// whose shared centre vertex yields one contact.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <minizel/minizel.h>

#include "collision/trimesh/trimesh_geom.h"

namespace {

// Square [-1, 1]^2 at z = 0 facing +z, split along the diagonal from (-1,-1) to (1,1).
const float kSquare[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
const uint32_t kSquareFaces[] = {0, 1, 2, 0, 2, 3};

class MeshCollide : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    data = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(data, kSquare, 12, 4, kSquareFaces, 6, 12);
    mesh = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
    sphere = dCreateSphere(nullptr, 0.5f);
  }
  void TearDown() override {
    dGeomDestroy(sphere);
    dGeomDestroy(mesh);
    dGeomTriMeshDataDestroy(data);
    dCloseZEL();
  }
  int collide(dGeomID other, int max = 8, int extra = 0) {
    return dCollide(mesh, other, max | extra, c, sizeof(dContactPoint));
  }
  void setMerge(int32_t mode) {
    int size = 4;
    ASSERT_EQ(dGeomLowLevelControl(mesh, dTriMeshControlClass, dTriMeshControlSetMergeMode, &mode, &size), 1);
  }
  dTriMeshDataID data = nullptr;
  dGeomID mesh = nullptr, sphere = nullptr;
  dContactPoint c[16];
};

TEST_F(MeshCollide, SphereOnFaceAndBehindIt) {
  dGeomSetPosition(sphere, 0.5f, -0.3f, 0.4f);  // over triangle 0 (below the diagonal)
  ASSERT_EQ(collide(sphere), 1);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-6f);
  EXPECT_FLOAT_EQ(c[0].normal[2], -1);  // from the sphere towards the mesh
  EXPECT_FLOAT_EQ(c[0].pos[0], 0.5f);
  EXPECT_FLOAT_EQ(c[0].pos[2], 0);
  EXPECT_EQ(c[0].g1, mesh);
  EXPECT_EQ(c[0].g2, sphere);
  EXPECT_EQ(c[0].side1, 0);
  EXPECT_EQ(c[0].side2, -1);
  // Reversed pair through the table: g1 is the sphere, the normal flips.
  ASSERT_EQ(dCollide(sphere, mesh, 4, c, sizeof(dContactPoint)), 1);
  EXPECT_EQ(c[0].g1, sphere);
  EXPECT_FLOAT_EQ(c[0].normal[2], 1);
  EXPECT_EQ(c[0].side2, 0);
  // Centre behind the face: nothing, however deep.
  dGeomSetPosition(sphere, 0.5f, -0.3f, -0.1f);
  EXPECT_EQ(collide(sphere), 0);
  // Out of reach.
  dGeomSetPosition(sphere, 0.5f, -0.3f, 0.51f);
  EXPECT_EQ(collide(sphere), 0);
}

TEST_F(MeshCollide, SphereOnSharedEdgeInEachMergeMode) {
  // Over the diagonal: both triangles touch at the same edge point.
  dGeomSetPosition(sphere, 0.2f, 0.2f, 0.3f);
  ASSERT_EQ(collide(sphere), 2);
  EXPECT_NEAR(c[0].depth, 0.2f, 1e-6f);
  EXPECT_NEAR(c[1].depth, 0.2f, 1e-6f);
  EXPECT_NE(c[0].side1, c[1].side1);

  setMerge(2);
  ASSERT_EQ(collide(sphere), 2);
  EXPECT_FLOAT_EQ(c[0].normal[2], c[1].normal[2]);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-6f);

  setMerge(3);
  ASSERT_EQ(collide(sphere), 1);
  EXPECT_EQ(c[0].side1, -1);  // no merge callback
  EXPECT_NEAR(c[0].depth, 0.2f, 1e-6f);
  dGeomTriMeshSetTriMergeCallback(mesh, [](dGeomID, int a, int b) { return 10 * a + b + 100; });
  ASSERT_EQ(collide(sphere), 1);
  EXPECT_TRUE(c[0].side1 == 101 || c[0].side1 == 110) << c[0].side1;
  // Any contact: the first one alone, its triangle kept.
  ASSERT_EQ(collide(sphere, 1, dFlagAnyContact), 1);
  EXPECT_TRUE(c[0].side1 == 0 || c[0].side1 == 1);
}

TEST_F(MeshCollide, SphereAtVertexGetsDepthScaledByCosine) {
  // Beyond corner (1, -1, 0) of triangle 0 only, centre up and out.
  const float off = 0.2f, h = 0.3f;
  dGeomSetPosition(sphere, 1 + off, -1 - off, h);
  ASSERT_EQ(collide(sphere), 1);
  const float dist = std::sqrt(2 * off * off + h * h);
  EXPECT_NEAR(c[0].depth, (0.5f - dist) * (h / dist), 1e-6f);
  EXPECT_FLOAT_EQ(c[0].pos[0], 1);
  EXPECT_FLOAT_EQ(c[0].pos[1], -1);
}

TEST_F(MeshCollide, CallbacksFilterAndObserve) {
  static int arrayCalls, arrayCount;
  arrayCalls = arrayCount = 0;
  dGeomTriMeshSetArrayCallback(mesh, [](dGeomID, dGeomID, const int *, int n) {
    ++arrayCalls;
    arrayCount = n;
  });
  dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID, int t) { return t == 1 ? 1 : 0; });
  dGeomSetPosition(sphere, 0.2f, 0.2f, 0.3f);
  ASSERT_EQ(collide(sphere), 1);
  EXPECT_EQ(c[0].side1, 1);
  EXPECT_EQ(arrayCalls, 1);
  EXPECT_EQ(arrayCount, 2);
}

TEST_F(MeshCollide, CoherentQueriesGiveTheSameContacts) {
  dGeomID other = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
  dGeomTriMeshEnableTC(mesh, dClassSphere, 1);
  for (int step = 0; step < 60; ++step) {
    const float x = -1.2f + 0.04f * step;
    dGeomSetPosition(sphere, x, 0.3f * std::sin(0.3f * step), 0.3f);
    dContactPoint a[8], b[8];
    const int na = dCollide(mesh, sphere, 8, a, sizeof(dContactPoint));
    const int nb = dCollide(other, sphere, 8, b, sizeof(dContactPoint));
    ASSERT_EQ(na, nb) << step;
    for (int i = 0; i < na; ++i) {
      EXPECT_EQ(a[i].depth, b[i].depth);
      EXPECT_EQ(a[i].side1, b[i].side1);
    }
  }
  EXPECT_EQ(static_cast<dxTriMesh *>(mesh)->sphere_caches.size(), 1);
  dGeomTriMeshClearTCCache(mesh);
  EXPECT_EQ(static_cast<dxTriMesh *>(mesh)->sphere_caches.size(), 0);
  dGeomDestroy(other);
}

TEST(MeshPlane, SharedVertexGivesOneContact) {
  ASSERT_EQ(dInitZEL2(0), 1);
  // A fan of six triangles around a centre vertex just below z = 0.
  std::vector<float> v = {0, 0, -0.1f};
  std::vector<uint32_t> idx;
  for (int k = 0; k < 6; ++k) {
    const float a = static_cast<float>(k * M_PI / 3);
    v.insert(v.end(), {std::cos(a), std::sin(a), 1});
    idx.insert(idx.end(), {0u, 1u + k, 1u + (k + 1) % 6});
  }
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, v.data(), 12, 7, idx.data(), 18, 12);
  dGeomID mesh = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  dContactPoint c[8];
  ASSERT_EQ(dCollide(mesh, plane, 8, c, sizeof(dContactPoint)), 1);
  EXPECT_NEAR(c[0].depth, 0.1f, 1e-6f);
  EXPECT_EQ(c[0].side1, 0);
  EXPECT_FLOAT_EQ(c[0].normal[2], 1);
  // Lowered: every vertex is under the plane, each once, up to the maximum.
  dGeomSetPosition(mesh, 0, 0, -2);
  EXPECT_EQ(dCollide(mesh, plane, 16, c, sizeof(dContactPoint)), 7);
  EXPECT_EQ(dCollide(mesh, plane, 3, c, sizeof(dContactPoint)), 3);
  dGeomDestroy(plane);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(d);
  dCloseZEL();
}

}  // namespace
