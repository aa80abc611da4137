// Mesh colliders through dCollide: a sphere on a flat square (face, shared
// edge with the three merge modes, vertex, behind the face), the callbacks,
// the coherence cache giving the same contacts, and a plane under a fan
// whose shared centre vertex yields one contact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <minizel/minizel.h>

#include "collision/shapes/cylinder.h"
#include "collision/trimesh/trimesh_geom.h"
#include "collision/trimesh/tri_tests.h"
#include "scenes.h"
#include "terrain.h"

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

TEST_F(MeshCollide, BoxFlatOnSquareMergesDiagonalPoints) {
  dGeomID box = dCreateBox(nullptr, 1, 1, 1);
  dGeomSetPosition(box, 0, 0, 0.49f);
  ASSERT_EQ(collide(box), 4);  // 3 + 3 face points, two of them shared on the diagonal
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c[i].depth, 0.01f, 1e-5f);
    EXPECT_NEAR(c[i].normal[2], -1, 1e-6f);
    EXPECT_NEAR(std::fabs(c[i].pos[0]), 0.5f, 1e-5f);
    EXPECT_NEAR(std::fabs(c[i].pos[1]), 0.5f, 1e-5f);
    EXPECT_EQ(c[i].g2, box);
    EXPECT_EQ(c[i].side2, -1);
  }
  ASSERT_EQ(collide(box, 1, dFlagAnyContact), 1);
  // On an edge (turned 45 degrees about x).
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, static_cast<dScalar>(M_PI / 4));
  dGeomSetRotation(box, R);
  dGeomSetPosition(box, 0.1f, 0.05f, std::sqrt(0.5f) - 0.02f);
  // The ends of the bottom edge, and where it crosses the diagonal (found
  // by both triangles, kept once).
  ASSERT_EQ(collide(box), 3);
  std::vector<float> xs;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c[i].depth, 0.02f, 1e-5f);
    EXPECT_NEAR(c[i].pos[1], 0.05f, 1e-5f);
    xs.push_back(c[i].pos[0]);
  }
  std::sort(xs.begin(), xs.end());
  EXPECT_NEAR(xs[0], -0.4f, 1e-5f);
  EXPECT_NEAR(xs[1], 0.05f, 1e-5f);
  EXPECT_NEAR(xs[2], 0.6f, 1e-5f);
  dGeomSetPosition(box, 0, 0, 2);
  EXPECT_EQ(collide(box), 0);
  dGeomDestroy(box);
}

TEST_F(MeshCollide, CapsuleLyingOnSquare) {
  dGeomID cap = dCreateCapsule(nullptr, 0.2f, 1.0f);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2));  // axis along x
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0, 0.3f, 0.19f);
  // Both triangles hold part of the lower line; where it crosses the
  // diagonal both find the same point, kept once.
  ASSERT_EQ(collide(cap), 3);
  std::vector<float> xs;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c[i].depth, 0.01f, 1e-5f);
    EXPECT_NEAR(c[i].normal[2], -1, 1e-5f);
    EXPECT_NEAR(c[i].pos[1], 0.3f, 1e-5f);
    EXPECT_EQ(c[i].g2, cap);
    xs.push_back(c[i].pos[0]);
  }
  std::sort(xs.begin(), xs.end());
  EXPECT_NEAR(xs[0], -0.5f, 1e-4f);
  EXPECT_NEAR(xs[1], 0.3f, 1e-4f);
  EXPECT_NEAR(xs[2], 0.5f, 1e-4f);
  // Tilted: the lower end is deeper, the upper end's depth drops to zero.
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2 - 0.1));
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0.2f, -0.5f, 0.2f);
  const int n = collide(cap);
  ASSERT_GE(n, 1);
  float deepest = 0;
  for (int i = 0; i < n; ++i) deepest = std::max(deepest, c[i].depth);
  EXPECT_NEAR(deepest, 0.5f * std::sin(0.1f), 1e-3f);
  // Centre behind the face: nothing, however deep.
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2));
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0, 0.3f, -0.05f);
  EXPECT_EQ(collide(cap), 0);
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2 - 0.5));  // one end up through the face
  dGeomSetRotation(cap, R);
  EXPECT_EQ(collide(cap), 0);
  // Out of reach, and filtered away.
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2));
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0, 0.3f, 0.25f);
  EXPECT_EQ(collide(cap), 0);
  dGeomSetPosition(cap, 0, 0.3f, 0.19f);
  dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID, int) { return 0; });
  EXPECT_EQ(collide(cap), 0);
  dGeomDestroy(cap);
}

TEST_F(MeshCollide, CylinderStandingAndLyingOnSquare) {
  dGeomID cyl = dCreateCylinder(nullptr, 0.3f, 1.0f);
  dGeomSetPosition(cyl, 0.1f, -0.05f, 0.49f);
  // Standing: the bottom cap, as an octagon cut by the diagonal.
  int n = dCollide(cyl, mesh, 16, c, sizeof(dContactPoint));
  ASSERT_EQ(n, 10);  // eight corners and the two diagonal crossings, each once
  const float outer = 0.3f / std::cos(static_cast<float>(M_PI / 8));
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].depth, 0.01f, 1e-5f);
    EXPECT_NEAR(c[i].normal[2], 1, 1e-5f);  // from the mesh towards the cylinder
    EXPECT_EQ(c[i].g1, cyl);
    EXPECT_EQ(c[i].side1, -1);
    EXPECT_TRUE(c[i].side2 == 0 || c[i].side2 == 1);
    EXPECT_LE(std::hypot(c[i].pos[0] - 0.1f, c[i].pos[1] + 0.05f), outer + 1e-5f);
  }
  // Lying along x: the lowest side line, split by the diagonal.
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2));
  dGeomSetRotation(cyl, R);
  dGeomSetPosition(cyl, 0, 0.3f, 0.29f);
  n = dCollide(mesh, cyl, 16, c, sizeof(dContactPoint));
  ASSERT_EQ(n, 3);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].depth, 0.01f, 1e-5f);
    EXPECT_NEAR(c[i].normal[2], -1, 1e-5f);  // mesh first now
    EXPECT_EQ(c[i].g1, mesh);
    EXPECT_NEAR(c[i].pos[1], 0.3f, 1e-5f);
  }
  dGeomSetPosition(cyl, 0, 0.3f, 0.31f);
  EXPECT_EQ(dCollide(cyl, mesh, 16, c, sizeof(dContactPoint)), 0);
  // Standing tilted by 0.2 rad: still the cap: the triangle inside the
  // octagon round the rim, some points beyond the radius (octagon corners).
  dRFromAxisAndAngle(R, 1, 0, 0, 0.2f);
  dGeomSetRotation(cyl, R);
  dGeomSetPosition(cyl, 0.1f, -0.05f, 0.5f * std::cos(0.2f) + 0.3f * std::sin(0.2f) - 0.01f);
  n = dCollide(cyl, mesh, 16, c, sizeof(dContactPoint));
  ASSERT_GT(n, 0);
  const dScalar *P = dGeomGetPosition(cyl);
  float widest = 0;
  for (int i = 0; i < n; ++i) {
    float d[3], along = 0;
    for (int k = 0; k < 3; ++k) d[k] = c[i].pos[k] - P[k];
    for (int k = 0; k < 3; ++k) along += d[k] * R[4 * k + 2];
    for (int k = 0; k < 3; ++k) d[k] -= along * R[4 * k + 2];
    const float radial = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    widest = std::max(widest, radial);
    EXPECT_LE(radial, outer + 1e-4f);
    EXPECT_NEAR(c[i].pos[2], 0, 1e-5f);
    EXPECT_GT(c[i].depth, 0);
  }
  EXPECT_GT(widest, 0.301f);
  dGeomDestroy(cyl);
}

// A sphere on a ridge touches both faces at the ridge: two normals, or one
// shared normal (their depth-weighted mean) when normals are merged.
TEST(MeshSphere, MergedNormalsOnARidge) {
  ASSERT_EQ(dInitZEL2(0), 1);
  const float v[] = {0, -1, 0, 0, 1, 0, 1, 1, -0.5f, 1, -1, -0.5f, -1, 1, -0.5f, -1, -1, -0.5f};
  const uint32_t idx[] = {0, 3, 2, 0, 2, 1, 0, 1, 4, 0, 4, 5};
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, v, 12, 6, idx, 12, 12);
  dGeomID mesh = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dGeomID sphere = dCreateSphere(nullptr, 0.3f);
  dGeomSetPosition(sphere, 0, 0.5f, 0.25f);  // over the ridge, away from the diagonals
  dContactPoint c[8];
  int n = dCollide(mesh, sphere, 8, c, sizeof(dContactPoint));
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(c[0].normal[0], -c[1].normal[0], 1e-6f);
  EXPECT_GT(std::fabs(c[0].normal[0]), 0.4f);
  int32_t mode = 2;
  int size = 4;
  ASSERT_EQ(dGeomLowLevelControl(mesh, dTriMeshControlClass, dTriMeshControlSetMergeMode, &mode, &size), 1);
  n = dCollide(mesh, sphere, 8, c, sizeof(dContactPoint));
  ASSERT_EQ(n, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c[i].normal[0], 0, 1e-6f);
    EXPECT_NEAR(c[i].normal[2], -1, 1e-6f);
  }
  dGeomDestroy(sphere);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(d);
  dCloseZEL();
}

// A capsule lying across a ridge touches it at the edge: with the edge in
// use the edge axis wins (an upward normal); with a use-flag table that
// gives the triangles no edges, only the face normals are tried.
TEST(MeshCapsule, UseFlagsDecideWhichAxesCount) {
  ASSERT_EQ(dInitZEL2(0), 1);
  // Roof: ridge along y at z = 0, faces falling off towards +x and -x.
  const float v[] = {0, -1, 0, 0, 1, 0, 1, 1, -0.5f, 1, -1, -0.5f, -1, 1, -0.5f, -1, -1, -0.5f};
  const uint32_t idx[] = {0, 3, 2, 0, 2, 1, 0, 1, 4, 0, 4, 5};
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, v, 12, 6, idx, 12, 12);
  dGeomID mesh = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dGeomID cap = dCreateCapsule(nullptr, 0.2f, 1.0f);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, static_cast<dScalar>(M_PI / 2));  // across the ridge
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0, 0.1f, 0.19f);
  dContactPoint c[8];
  int n = dCollide(mesh, cap, 8, c, sizeof(dContactPoint));
  ASSERT_GT(n, 0);
  bool upward = false;
  for (int i = 0; i < n; ++i) upward |= std::fabs(c[i].normal[2] + 1) < 1e-4f;
  EXPECT_TRUE(upward);
  unsigned char none[4] = {0, 0, 0, 0};
  dGeomTriMeshDataSetBuffer(d, none);
  n = dCollide(mesh, cap, 8, c, sizeof(dContactPoint));
  const float s = 1 / std::sqrt(1.25f);  // face normals (+-0.5, 0, 1) / |.|
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(std::fabs(c[i].normal[0]), 0.5f * s, 1e-4f);
    EXPECT_NEAR(c[i].normal[2], -s, 1e-4f);
  }
  dGeomDestroy(cap);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(d);
  dCloseZEL();
}

// Random poses over a bumpy terrain: contacts only from triangles that
// touch the shape (or the capsule's box), depths within the shape, unit
// normals, at most the maximum.
TEST(MeshBoxCapsule, RandomPosesKeepInvariants) {
  ASSERT_EQ(dInitZEL2(0), 1);
  zelscenes::GridTerrain terrain(12, 0.5f, 0.6f);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                              terrain.indices.data(), terrain.indexCount(), 12);
  dGeomID mesh = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dGeomID box = dCreateBox(nullptr, 0.7f, 0.4f, 0.5f);
  dGeomID cap = dCreateCapsule(nullptr, 0.2f, 0.6f);  // fits in a 0.4 x 0.4 x 1.0 box
  dGeomID cyl = dCreateCylinder(nullptr, 0.2f, 1.0f);  // so does this
  dRandSetSeed(3);
  int touching = 0;
  for (int round = 0; round < 300; ++round) {
    dMat3 R;
    dRFromAxisAndAngle(R, dRandReal() - 0.5f, dRandReal() - 0.5f, dRandReal(), 6 * dRandReal());
    dGeomSetRotation(box, R);
    dGeomSetPosition(box, 4 * dRandReal() - 2, 4 * dRandReal() - 2, 1.2f * dRandReal() - 0.6f);
    const dScalar *p = dGeomGetPosition(box);
    dGeomSetRotation(cap, R);
    dGeomSetPosition(cap, p[0], p[1], p[2]);
    dGeomSetRotation(cyl, R);
    dGeomSetPosition(cyl, p[0], p[1], p[2]);
    // Which triangles touch the capsule's box: a capsule contact needs one.
    const float capHalf[3] = {0.2f, 0.2f, 0.5f};
    std::vector<int> nearCap;
    for (int t = 0; t < dGeomTriMeshGetTriangleCount(mesh); ++t) {
      dVec3 v[3];
      dGeomTriMeshGetTriangle(mesh, t, &v[0], &v[1], &v[2]);
      float w[3][3];
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
          w[k][j] = R[j] * (v[k][0] - p[0]) + R[4 + j] * (v[k][1] - p[1]) + R[8 + j] * (v[k][2] - p[2]);
      if (zel::mesh::triangleOverlapsBox(capHalf, w[0], w[1], w[2])) nearCap.push_back(t);
    }
    {
      dContactPoint cc[6];
      const int nc = dCollide(mesh, cap, 6, cc, sizeof(dContactPoint));
      ASSERT_LE(nc, 6);
      for (int i = 0; i < nc; ++i) {
        EXPECT_TRUE(std::find(nearCap.begin(), nearCap.end(), cc[i].side1) != nearCap.end());
        EXPECT_GE(cc[i].depth, 0);
        EXPECT_LE(cc[i].depth, 0.4f + 1e-5f);
        EXPECT_NEAR(cc[i].normal[0] * cc[i].normal[0] + cc[i].normal[1] * cc[i].normal[1] +
                        cc[i].normal[2] * cc[i].normal[2], 1, 1e-5f);
      }
    }
    {
      dContactPoint cc[6];
      const int nc = dCollide(cyl, mesh, 6, cc, sizeof(dContactPoint));
      ASSERT_LE(nc, 6);
      for (int i = 0; i < nc; ++i) {
        EXPECT_TRUE(std::find(nearCap.begin(), nearCap.end(), cc[i].side2) != nearCap.end());
        EXPECT_GE(cc[i].depth, 0);
        EXPECT_LE(cc[i].depth, 1.0f + 1e-5f);
        EXPECT_NEAR(cc[i].normal[0] * cc[i].normal[0] + cc[i].normal[1] * cc[i].normal[1] +
                        cc[i].normal[2] * cc[i].normal[2], 1, 1e-5f);
      }
    }
    // Which triangles touch the box (in the box frame).
    const float half[3] = {0.35f, 0.2f, 0.25f};
    std::vector<int> overlapping;
    for (int t = 0; t < dGeomTriMeshGetTriangleCount(mesh); ++t) {
      dVec3 v[3];
      dGeomTriMeshGetTriangle(mesh, t, &v[0], &v[1], &v[2]);
      float w[3][3];
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
          w[k][j] = R[j] * (v[k][0] - p[0]) + R[4 + j] * (v[k][1] - p[1]) + R[8 + j] * (v[k][2] - p[2]);
      if (zel::mesh::triangleOverlapsBox(half, w[0], w[1], w[2])) overlapping.push_back(t);
    }
    dContactPoint c[6];
    const int n = dCollide(mesh, box, 6, c, sizeof(dContactPoint));
    ASSERT_LE(n, 6);
    if (overlapping.empty()) {
      EXPECT_EQ(n, 0) << round;
    }
    touching += n > 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(std::find(overlapping.begin(), overlapping.end(), c[i].side1) != overlapping.end());
      EXPECT_GE(c[i].depth, 0);
      EXPECT_LE(c[i].depth, 0.95f);
      EXPECT_NEAR(c[i].normal[0] * c[i].normal[0] + c[i].normal[1] * c[i].normal[1] +
                      c[i].normal[2] * c[i].normal[2], 1, 1e-5f);
    }
  }
  EXPECT_GT(touching, 50);
  dGeomDestroy(cyl);
  dGeomDestroy(cap);
  dGeomDestroy(box);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(d);
  dCloseZEL();
}

// Bodies resting on a flat mesh floor of many triangles settle at their rest
// height and stay there (no sinking through internal edges).
TEST(MeshPhysics, ShapesRestOnMeshFloor) {
  dInitZEL();
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dWorldSetERP(w, 0.2f);
  dWorldSetCFM(w, 1e-5f);
  dJointGroupID group = dJointGroupCreate();
  zelscenes::GridTerrain floor(9, 1.0f, 0);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, floor.vertices.data(), 12, floor.vertexCount(),
                              floor.indices.data(), floor.indexCount(), 12);
  dGeomID mesh = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  struct Thing {
    dBodyID body;
    dGeomID geom;
    float rest;
  };
  std::vector<Thing> things;
  for (int k = 0; k < 3; ++k) {
    Thing b{dBodyCreate(w), dCreateBox(nullptr, 0.5f, 0.5f, 0.5f), 0.25f};
    dMass m;
    dMassSetBoxTotal(&m, 1, 0.5f, 0.5f, 0.5f);
    dBodySetMass(b.body, &m);
    dBodySetPosition(b.body, -2.0f + 1.37f * k, 0.5f * k - 0.3f, 0.3f);  // across cell edges
    dGeomSetBody(b.geom, b.body);
    things.push_back(b);
    Thing s{dBodyCreate(w), dCreateSphere(nullptr, 0.3f), 0.3f};
    dMassSetSphereTotal(&m, 1, 0.3f);
    dBodySetMass(s.body, &m);
    dBodySetPosition(s.body, 1.0f * k - 1.0f, 2.0f, 0.35f);  // on a vertex, an edge, a face
    dGeomSetBody(s.geom, s.body);
    things.push_back(s);
  }
  {
    // A capsule lying across cell edges and a cylinder standing on a vertex.
    dMass m;
    Thing cap{dBodyCreate(w), dCreateCapsule(nullptr, 0.2f, 0.8f), 0.2f};
    dMassSetCapsuleTotal(&m, 1, 3, 0.2f, 0.8f);
    dBodySetMass(cap.body, &m);
    dMat3 R;
    dRFromAxisAndAngle(R, 1, 1, 0, static_cast<dScalar>(M_PI / 2));
    dBodySetRotation(cap.body, R);
    dBodySetPosition(cap.body, 2.1f, -1.9f, 0.25f);
    dGeomSetBody(cap.geom, cap.body);
    things.push_back(cap);
    Thing cyl{dBodyCreate(w), dCreateCylinder(nullptr, 0.3f, 0.6f), 0.3f};
    dMassSetCylinderTotal(&m, 1, 3, 0.3f, 0.6f);
    dBodySetMass(cyl.body, &m);
    dBodySetPosition(cyl.body, 0, -2, 0.32f);
    dGeomSetBody(cyl.geom, cyl.body);
    things.push_back(cyl);
  }
  dSurfaceParams surface{};
  surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  surface.mu = 0.5f;
  std::vector<float> lowest(things.size(), 1.0f);
  for (int step = 0; step < 400; ++step) {
    dJointGroupEmpty(group);
    for (const Thing &t : things) {
      dContactDesc desc[8];
      const int n = dCollide(t.geom, mesh, 8, &desc[0].geom, sizeof(dContactDesc));
      for (int i = 0; i < n; ++i) {
        desc[i].surface = surface;
        dJointAttach(dJointCreateContact(w, group, &desc[i]), t.body, nullptr);
      }
    }
    ASSERT_EQ(dWorldQuickStep(w, 0.01f), 1);
    if (step > 100)
      for (size_t k = 0; k < things.size(); ++k)
        lowest[k] = std::min(lowest[k], static_cast<float>(dBodyGetPosition(things[k].body)[2]));
  }
  // At rest the contact correction leaves a sag of about g h^2 / ERP = 5 mm.
  for (size_t k = 0; k < things.size(); ++k) {
    EXPECT_GT(lowest[k], things[k].rest - 0.006f) << k;
    EXPECT_LT(dBodyGetPosition(things[k].body)[2], things[k].rest + 0.002f) << k;
  }
  for (const Thing &t : things) dGeomDestroy(t.geom);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(d);
  dJointGroupDestroy(group);
  dWorldDestroy(w);
  dCloseZEL();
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

namespace {

// A thousand boxes dropped on hilly terrain: after four seconds every one
// rests on the surface (its centre above the ground under it minus half a
// side) and has come to rest.
TEST(MeshPhysics, NoneOfAThousandBoxesFallsThroughTerrain) {
  dInitZEL();
  {
    zelscenes::Scene scene = zelscenes::buildTerrainDrop(128, 1000, 0, 0.5f);
    ASSERT_EQ(scene.bodies.size(), 1000u);
    for (int step = 0; step < 400; ++step) {
      zelscenes::collide(scene);
      ASSERT_EQ(dWorldQuickStep(scene.world, 0.01f), 1);
    }
    int below = 0, moving = 0;
    for (dBodyID b : scene.bodies) {
      const dScalar *p = dBodyGetPosition(b);
      if (p[2] < zelscenes::terrainHeight(p[0], p[1]) - 0.25f) ++below;
      const dScalar *v = dBodyGetLinearVel(b);
      if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 0.25f) ++moving;
    }
    EXPECT_EQ(below, 0);
    EXPECT_LT(moving, 20);  // a few may still roll down a slope
  }
  dCloseZEL();
}

}  // namespace

namespace {

// Mesh against mesh: a closed unit cube sunk into a square floor, over one
// of its two triangles.
const float kBigSquare[] = {-3, -3, 0, 3, -3, 0, 3, 3, 0, -3, 3, 0};
class MeshMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    floorData = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(floorData, kBigSquare, 12, 4, kSquareFaces, 6, 12);
    cubeData = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(cubeData, kCube, 12, 8, kCubeFaces, 36, 12);
    floor = dCreateTriMesh(nullptr, floorData, nullptr, nullptr, nullptr);
    cube = dCreateTriMesh(nullptr, cubeData, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    dGeomDestroy(floor);
    dGeomDestroy(cube);
    dGeomTriMeshDataDestroy(floorData);
    dGeomTriMeshDataDestroy(cubeData);
    dCloseZEL();
  }
  static constexpr float kCube[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                      0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  static constexpr uint32_t kCubeFaces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                              3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  dTriMeshDataID floorData = nullptr, cubeData = nullptr;
  dGeomID floor = nullptr, cube = nullptr;
  dContactPoint c[16];
};
constexpr float MeshMesh::kCube[24];
constexpr uint32_t MeshMesh::kCubeFaces[36];

TEST_F(MeshMesh, SunkCubeGivesItsFourBottomCornersOnce) {
  dGeomSetPosition(cube, 0.5f, -2, -0.05f);
  const int n = dCollide(floor, cube, 16, c, sizeof(dContactPoint));
  ASSERT_EQ(n, 4);
  int corners = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].depth, 0.05f, 1e-5f);
    EXPECT_NEAR(c[i].normal[2], -1, 1e-5f);  // from the cube into the floor below it
    EXPECT_NEAR(c[i].pos[2], -0.05f, 1e-5f);
    const bool cx = std::fabs(c[i].pos[0] - 0.5f) < 1e-5f || std::fabs(c[i].pos[0] - 1.5f) < 1e-5f;
    const bool cy = std::fabs(c[i].pos[1] + 2) < 1e-5f || std::fabs(c[i].pos[1] + 1) < 1e-5f;
    corners += cx && cy;
    EXPECT_EQ(c[i].g1, floor);
    EXPECT_EQ(c[i].g2, cube);
  }
  EXPECT_EQ(corners, 4);
  // A corner reached from several triangle pairs: merged triangle numbers.
  bool merged = false;
  for (int i = 0; i < n; ++i) merged |= c[i].side1 == -1;
  EXPECT_TRUE(merged);
  dGeomTriMeshSetTriMergeCallback(floor, [](dGeomID, int a, int) { return 1000 + a % 1000; });
  ASSERT_EQ(dCollide(floor, cube, 16, c, sizeof(dContactPoint)), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(c[i].side1 == 0 || c[i].side1 == 1000) << c[i].side1;

  // Two records: later points still merge into them, the rest are dropped.
  ASSERT_EQ(dCollide(floor, cube, 2, c, sizeof(dContactPoint)), 2);
  EXPECT_NEAR(c[0].depth, 0.05f, 1e-5f);
  EXPECT_NEAR(c[1].depth, 0.05f, 1e-5f);
  ASSERT_EQ(dCollide(floor, cube, 1 | dFlagAnyContact, c, sizeof(dContactPoint)), 1);

  // Apart: nothing.
  dGeomSetPosition(cube, 0.5f, -2, 0.5f);
  EXPECT_EQ(dCollide(floor, cube, 16, c, sizeof(dContactPoint)), 0);
  dGeomSetPosition(cube, 5, 0, -0.05f);
  EXPECT_EQ(dCollide(floor, cube, 16, c, sizeof(dContactPoint)), 0);
}

TEST_F(MeshMesh, CoplanarFacingTrianglesTouchAtDepthZero) {
  // A second square turned over (facing down) lying on the first.
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, static_cast<dScalar>(M_PI));
  dGeomTriMeshSetData(cube, floorData);
  dGeomSetRotation(cube, R);
  dGeomSetPosition(cube, 0.3f, 0.2f, 0);
  const int n = dCollide(floor, cube, 16, c, sizeof(dContactPoint));
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].depth, 0, 1e-6f);
    EXPECT_NEAR(std::fabs(c[i].normal[2]), 1, 1e-6f);
  }
}

}  // namespace

namespace {

// Degenerate triangles (a point, a sliver along a line) beside a good one:
// every collider skips them and writes only finite contacts.
TEST(MeshDegenerate, CollidersSkipTrianglesWithoutArea) {
  ASSERT_EQ(dInitZEL2(0), 1);
  const float v[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0};
  const uint32_t idx[] = {0, 0, 0, 0, 1, 2, 0, 1, 3};  // point, line, real
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, v, 12, 4, idx, 9, 12);
  ASSERT_EQ(dGeomTriMeshDataPreprocess2(d, dPreprocessUseFlags | dPreprocessFaceAngles, nullptr), 1);
  dGeomID mesh = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dGeomID other = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, static_cast<dScalar>(M_PI));
  dGeomSetRotation(other, R);
  dGeomSetPosition(other, 0.1f, 0.6f, 0);  // coplanar, facing the first
  dGeomID shapes[] = {dCreateSphere(nullptr, 0.3f), dCreateBox(nullptr, 0.5f, 0.5f, 0.5f),
                      dCreateCapsule(nullptr, 0.2f, 0.5f), dCreateCylinder(nullptr, 0.25f, 0.5f),
                      other};
  const float z[] = {0.25f, 0.2f, 0.15f, 0.2f, 0.001f};
  for (int s = 0; s < 5; ++s) {
    if (s < 4) dGeomSetPosition(shapes[s], 0.2f, 0.2f, z[s]);
    dContactPoint c[16];
    const int n = dCollide(mesh, shapes[s], 16, c, sizeof(dContactPoint));
    EXPECT_GT(n, 0) << s;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isfinite(c[i].depth) && std::isfinite(c[i].normal[0]) &&
                  std::isfinite(c[i].normal[2]) && std::isfinite(c[i].pos[1]))
          << s;
      const int t = c[i].g1 == mesh ? c[i].side1 : c[i].side2;
      EXPECT_TRUE(t == 2 || t == -1) << s << " " << t;
    }
  }
  for (dGeomID g : shapes) dGeomDestroy(g);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(d);
  dCloseZEL();
}

}  // namespace
