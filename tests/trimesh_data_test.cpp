// Mesh data: building (box, strides, precision), the table accessors, and
// preprocessing: use flags and face angles on small meshes whose folds are
// known (one triangle, a flat square, a tetrahedron, a concave fold).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include <minizel/minizel.h>

#include "collision/trimesh/face_angles.h"
#include "collision/trimesh/mesh_data.h"

namespace {

constexpr float kPi = 3.14159265358979f;

class MeshData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    d = dGeomTriMeshDataCreate();
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    dGeomTriMeshDataDestroy(d);
    dCloseZEL();
  }
  // The arrays stay the caller's: the fixture keeps them alive.
  void build(const std::vector<float> &v, const std::vector<uint32_t> &i) {
    verts.push_back(v);
    idx.push_back(i);
    dGeomTriMeshDataBuildSingle(d, verts.back().data(), 12, static_cast<int>(v.size() / 3),
                                idx.back().data(), static_cast<int>(i.size()), 12);
  }
  int preprocessAll(int encoding) {
    const intptr_t extra[2] = {0, encoding};
    return dGeomTriMeshDataPreprocess2(d, dPreprocessUseFlags | dPreprocessFaceAngles, extra);
  }
  int kindOf(int tri, int edge, float *angle = nullptr) const {
    float a = -100;
    const int kind = d->face_angle_view->LoadAngle(a, tri, edge);
    if (angle) *angle = a;
    return kind;
  }
  dTriMeshDataID d = nullptr;
  std::deque<std::vector<float>> verts;
  std::deque<std::vector<uint32_t>> idx;
};

TEST_F(MeshData, BuildStoresBoxAndReadsEveryPrecisionAndStride) {
  // Double vertices, 32 bytes apart, triangle stride 16 (a pad index each).
  const double verts[] = {-1, 2, 5, 99, 3, -4, 1, 99, 0, 0, 9, 99};
  const uint32_t idx[] = {0, 1, 2, 777};
  dGeomTriMeshDataBuildDouble(d, verts, 32, 3, idx, 3, 16);
  EXPECT_EQ(d->triangle_count, 1);
  EXPECT_EQ(d->single_precision, 0);
  const float c[3] = {1, -1, 5}, e[3] = {2, 3, 4};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(d->aabb_center[k], c[k]);
    EXPECT_FLOAT_EQ(d->aabb_extents[k], e[k]);
  }
  float tri[3][3];
  d->mesh_interface.triangle(0, tri);
  EXPECT_FLOAT_EQ(tri[1][0], 3);
  EXPECT_FLOAT_EQ(tri[2][2], 9);

  // The simple form: dVec3 vertices (stride 16), packed triangles.
  const dScalar sv[] = {0, 0, 0, 0, 4, 0, 0, 0, 0, 2, 6, 0};
  dGeomTriMeshDataBuildSimple(d, sv, 3, idx, 3);
  EXPECT_EQ(d->vertex_stride, 16);
  EXPECT_EQ(d->triangle_stride, 12);
  EXPECT_FLOAT_EQ(d->aabb_center[2], 3);
  EXPECT_FLOAT_EQ(d->aabb_extents[0], 2);

  // No vertices: an empty box at the origin, not NaN.
  dGeomTriMeshDataBuildSingle(d, sv, 16, 0, idx, 0, 12);
  EXPECT_EQ(d->aabb_center[0], 0);
  EXPECT_EQ(d->aabb_extents[1], 0);
}

TEST_F(MeshData, TableAccessors) {
  build({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2});
  int size = -1;
  EXPECT_EQ(dGeomTriMeshDataGet2(d, dMeshDataUseFlags, &size), nullptr);
  EXPECT_EQ(size, 2);
  ASSERT_EQ(dGeomTriMeshDataPreprocess(d), 1);
  unsigned char *built = nullptr;
  dGeomTriMeshDataGetBuffer(d, &built, &size);
  ASSERT_NE(built, nullptr);

  unsigned char mine[2] = {1, 2};
  dGeomTriMeshDataSetBuffer(d, mine);
  EXPECT_EQ(dGeomTriMeshDataGet2(d, dMeshDataUseFlags, nullptr), mine);
  // Handing back the built table clears the caller's.
  dGeomTriMeshDataSet(d, dMeshDataUseFlags, built);
  EXPECT_EQ(d->external_use_flags, nullptr);
  EXPECT_EQ(dGeomTriMeshDataGet2(d, dMeshDataUseFlags, nullptr), built);

  float normals[6] = {0, 0, 1, 0, 0, 1};
  dGeomTriMeshDataSet(d, dMeshDataFaceNormals, normals);
  EXPECT_EQ(dGeomTriMeshDataGet2(d, dMeshDataFaceNormals, &size), normals);
  EXPECT_EQ(size, 24);
  EXPECT_EQ(dGeomTriMeshDataGet2(d, 7, &size), nullptr);
  EXPECT_EQ(size, 0);
  dGeomTriMeshDataGetBuffer(d, nullptr, nullptr);  // both outputs optional
}

TEST_F(MeshData, SingleTriangleOwnsEverything) {
  build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ASSERT_EQ(preprocessAll(dFaceAngles8BitSigned), 1);
  EXPECT_EQ(d->use_flags[0], 63);
  for (int e = 0; e < 3; ++e) {
    float a;
    EXPECT_EQ(kindOf(0, e, &a), dFaceAngleFlat);
    EXPECT_EQ(a, 0);
  }
}

TEST_F(MeshData, FlatSquareGivesSharedEdgeAndVerticesToOneTriangle) {
  // Diagonal 0-3 shared: triangle 0 edge 2 (3->0), triangle 1 edge 0 (0->3).
  build({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 3, 0, 3, 2});
  ASSERT_EQ(preprocessAll(dFaceAngles16BitSigned), 1);
  const uint8_t f0 = d->use_flags[0], f1 = d->use_flags[1];
  EXPECT_EQ(((f0 & dTriEdge2Used) ? 1 : 0) + ((f1 & dTriEdge0Used) ? 1 : 0), 1);
  // Vertex 0 is corner 0 of both; vertex 3 is corner 2 of t0 and corner 1 of t1.
  EXPECT_EQ(((f0 & dTriVert0Used) ? 1 : 0) + ((f1 & dTriVert0Used) ? 1 : 0), 1);
  EXPECT_EQ(((f0 & dTriVert2Used) ? 1 : 0) + ((f1 & dTriVert1Used) ? 1 : 0), 1);
  // The unshared corners and edges are each triangle's own.
  EXPECT_TRUE(f0 & dTriVert1Used);
  EXPECT_TRUE(f1 & dTriVert2Used);
  EXPECT_EQ(f0 & (dTriEdge0Used | dTriEdge1Used), dTriEdge0Used | dTriEdge1Used);
  EXPECT_EQ(f1 & (dTriEdge1Used | dTriEdge2Used), dTriEdge1Used | dTriEdge2Used);
  float a;
  EXPECT_EQ(kindOf(0, 2, &a), dFaceAngleFlat);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(kindOf(1, 0, &a), dFaceAngleFlat);
}

TEST_F(MeshData, TetrahedronEdgesAreConvexWithTheExteriorAngle) {
  // Regular tetrahedron, outward counter-clockwise faces. Where two faces
  // meet, the second leaves the first's plane at pi minus the dihedral angle.
  const float s = 1.0f;
  build({s, s, s, s, -s, -s, -s, s, -s, -s, -s, s}, {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2});
  const float expected = kPi - std::acos(1.0f / 3.0f);
  struct Case {
    int encoding;
    float step;
  } cases[] = {{dFaceAngles8BitSigned, kPi / 127},
               {dFaceAngles8BitPositive, kPi / 254},
               {dFaceAngles16BitSigned, kPi / 32767}};
  for (const Case &c : cases) {
    dTriMeshDataID fresh = dGeomTriMeshDataCreate();
    std::swap(fresh, d);
    build({s, s, s, s, -s, -s, -s, s, -s, -s, -s, s}, {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2});
    ASSERT_EQ(preprocessAll(c.encoding), 1);
    for (int t = 0; t < 4; ++t)
      for (int e = 0; e < 3; ++e) {
        float a;
        EXPECT_EQ(kindOf(t, e, &a), dFaceAngleConvex) << c.encoding;
        EXPECT_LE(a, expected + 1e-5f);
        EXPECT_GE(a, expected - c.step - 1e-5f) << c.encoding << " " << t << " " << e;
      }
    // Each edge and each vertex is used by exactly one triangle.
    int edges = 0, verts = 0;
    for (int t = 0; t < 4; ++t) {
      for (int b = 0; b < 3; ++b) edges += (d->use_flags[t] >> b) & 1;
      for (int b = 3; b < 6; ++b) verts += (d->use_flags[t] >> b) & 1;
    }
    EXPECT_EQ(edges, 6);
    EXPECT_EQ(verts, 4);
    std::swap(fresh, d);
    dGeomTriMeshDataDestroy(fresh);
  }
}

TEST_F(MeshData, ConcaveFoldLosesEdgeAndVertices) {
  // Two triangles on the shared edge 0-1 along x, both rising away from it: a valley.
  build({0, 0, 0, 1, 0, 0, 0.5f, 1, 0.5f, 0.5f, -1, 0.5f}, {0, 1, 2, 1, 0, 3});
  ASSERT_EQ(preprocessAll(dFaceAngles8BitPositive), 1);
  // Edge 0 of both; vertices 0 and 1 are corners 0, 1 of t0 and 1, 0 of t1.
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(d->use_flags[t] & (dTriEdge0Used | dTriVert0Used | dTriVert1Used), 0) << t;
    EXPECT_EQ(d->use_flags[t] & (dTriEdge1Used | dTriEdge2Used | dTriVert2Used),
              dTriEdge1Used | dTriEdge2Used | dTriVert2Used);
    float a = -1;
    EXPECT_EQ(kindOf(t, 0, &a), dFaceAngleConcave);
    EXPECT_EQ(a, 0);  // the positive-only encoding keeps no angle
  }
  // A signed encoding keeps the (negative) angle: here 90 degrees.
  dTriMeshDataID other = dGeomTriMeshDataCreate();
  std::swap(other, d);
  build({0, 0, 0, 1, 0, 0, 0.5f, 1, 0.5f, 0.5f, -1, 0.5f}, {0, 1, 2, 1, 0, 3});
  ASSERT_EQ(preprocessAll(dFaceAngles16BitSigned), 1);
  float a;
  EXPECT_EQ(kindOf(0, 0, &a), dFaceAngleConcave);
  const float expected = -(kPi - 2 * std::atan(2.0f));  // the faces meet at 2 atan(2)
  EXPECT_NEAR(a, expected, kPi / 32767 + 1e-5f);
  std::swap(other, d);
  dGeomTriMeshDataDestroy(other);
}

TEST_F(MeshData, PreprocessKeepsWhatExistsAndToleratesEmptyMeshes) {
  // No triangles: success, nothing built.
  build({0, 0, 0}, {});
  EXPECT_EQ(preprocessAll(dFaceAngles8BitSigned), 1);
  EXPECT_EQ(d->use_flags, nullptr);
  EXPECT_EQ(d->face_angles, nullptr);

  build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ASSERT_EQ(preprocessAll(dFaceAngles8BitSigned), 1);
  zel::mesh::IFaceAngleStorageControl *first = d->face_angles;
  EXPECT_TRUE(first->StoresNegativeAngles());
  EXPECT_EQ(preprocessAll(dFaceAngles8BitPositive), 1);  // kept, not rebuilt
  EXPECT_EQ(d->face_angles, first);
  // An encoding out of range means the positive one.
  dTriMeshDataID other = dGeomTriMeshDataCreate();
  const float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32_t i[] = {0, 1, 2};
  dGeomTriMeshDataBuildSingle(other, v, 12, 3, i, 3, 12);
  const intptr_t extra[2] = {0, 9};
  ASSERT_EQ(dGeomTriMeshDataPreprocess2(other, dPreprocessFaceAngles, extra), 1);
  EXPECT_FALSE(other->face_angles->StoresNegativeAngles());
  EXPECT_EQ(other->use_flags, nullptr);
  dGeomTriMeshDataDestroy(other);

  // A rebuild with another triangle count drops tables sized for the old one.
  build({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2});
  EXPECT_EQ(d->face_angles, nullptr);
  EXPECT_EQ(dGeomTriMeshDataPreprocess(d), 1);
  EXPECT_EQ(d->use_flags_count, 2);
}

TEST(MeshFaceAngleCodecs, EncodeAndDecode) {
  using zel::mesh::FaceAngleStorageCodec;
  typedef FaceAngleStorageCodec<unsigned char, 0> S8;
  typedef FaceAngleStorageCodec<unsigned char, 1> U8;
  typedef FaceAngleStorageCodec<unsigned short, 0> S16;
  float a;
  EXPECT_EQ(static_cast<int8_t>(S8::encode(1.0f)), 40);
  EXPECT_EQ(static_cast<int8_t>(S8::encode(-10.0f)), -127);
  EXPECT_EQ(S8::decode(S8::encode(-1.0f), a), dFaceAngleConcave);
  EXPECT_NEAR(a, -1.0f, kPi / 127);
  EXPECT_EQ(U8::encode(-0.5f), 0);
  EXPECT_EQ(U8::encode(NAN), 0);
  EXPECT_EQ(U8::encode(0.0f), 1);
  EXPECT_EQ(U8::encode(kPi), 255);
  EXPECT_EQ(U8::decode(1, a), dFaceAngleFlat);
  EXPECT_EQ(U8::decode(U8::encode(2.0f), a), dFaceAngleConvex);
  EXPECT_NEAR(a, 2.0f, kPi / 254);
  EXPECT_EQ(static_cast<int16_t>(S16::encode(-kPi)), -32767);
  EXPECT_EQ(S16::decode(S16::encode(0.3f), a), dFaceAngleConvex);
  EXPECT_NEAR(a, 0.3f, kPi / 32767);
}

}  // namespace
