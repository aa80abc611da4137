// Mesh geom: bounds under rotation, the accessors and controls, world
// triangles; and the mass of closed meshes against closed forms (cube,
// tetrahedron, an icosphere between its inscribed and circumscribed spheres).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include <minizel/minizel.h>

#include "collision/trimesh/trimesh_geom.h"

namespace {

// Runs each case on a freshly opened library with one mesh data object and one geom built over it.
// The first make() creates the geom; later calls rebuild the same data in place, so a test can
// change shape while its geom keeps the rotation and position already set. The arrays live in the
// fixture because the mesh data is given pointers into them. Teardown runs in reverse order of
// dependence: geom, data, library. The mass tests add a generated sphere mesh and compare results
// in double with closed forms.
class MeshGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    d = dGeomTriMeshDataCreate();
  }
  void TearDown() override {
    // Still null when a test ends before its first make().
    if (g) dGeomDestroy(g);
    dGeomTriMeshDataDestroy(d);
    dCloseZEL();
  }
  void make(std::vector<float> v, std::vector<uint32_t> i) {
    verts = std::move(v);
    idx = std::move(i);
    // Both strides are 12 bytes: three floats for a vertex, three 32-bit indices for a triangle.
    dGeomTriMeshDataBuildSingle(d, verts.data(), 12, static_cast<int>(verts.size() / 3), idx.data(),
                                static_cast<int>(idx.size()), 12);
    if (!g) g = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
  }
  dTriMeshDataID d = nullptr;
  dGeomID g = nullptr;
  std::vector<float> verts;
  std::vector<uint32_t> idx;
};

// Corners 0 to 3 lie at z = 0 and 4 to 7 above them at z = 1. The faces are two triangles a side,
// wound outward: (0, 2, 1) has its normal along -z. The mass tests need this, since the winding
// sets the sign of the volume.
const std::vector<float> kCube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
const std::vector<uint32_t> kCubeFaces = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                          3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

TEST_F(MeshGeom, BoundsFollowRotationOfTheDataBox) {
  // Data box centre (1, 0, 0), extents (1, 2, 3).
  make({0, -2, -3, 2, 2, 3, 0, 2, 3}, {0, 1, 2});
  EXPECT_EQ(dGeomGetClass(g), dClassTriMesh);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, static_cast<dScalar>(M_PI / 2));
  dGeomSetRotation(g, R);
  dScalar box[6];
  dGeomGetAABB(g, box);
  // The quarter turn maps (x, y, z) to (-y, x, z): the centre becomes (0, 1, 0) and the extents
  // (2, 1, 3), so x spans -2 to 2 and y spans 0 to 2.
  const dScalar expected[6] = {-2, 2, 0, 2, -3, 3};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expected[k], 1e-6f) << k;
}

TEST_F(MeshGeom, AccessorsAndControls) {
  make(kCube, kCubeFaces);
  EXPECT_EQ(dGeomTriMeshGetTriangleCount(g), 12);
  EXPECT_EQ(dGeomTriMeshGetData(g), d);
  EXPECT_EQ(dGeomTriMeshGetTriMeshDataID(g), d);

  // Coherence switches: classes 0 to 2 only.
  dGeomTriMeshEnableTC(g, dClassRay, 1);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dClassRay), 0);
  // A non-zero value such as 7 reads back as 1, and the box switch stays off although its
  // neighbours are set.
  dGeomTriMeshEnableTC(g, dClassSphere, 7);
  dGeomTriMeshEnableTC(g, dClassCapsule, 1);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dClassSphere), 1);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dClassBox), 0);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dClassCapsule), 1);

  // Merge modes: 0 and 1 both read back as 1; 4 is refused; a wrong size too.
  auto set = [&](int32_t mode, int size = 4) {
    return dGeomLowLevelControl(g, dTriMeshControlClass, dTriMeshControlSetMergeMode, &mode, &size);
  };
  auto get = [&]() {
    int32_t mode = -1;
    int size = 4;
    EXPECT_EQ(dGeomLowLevelControl(g, dTriMeshControlClass, dTriMeshControlGetMergeMode, &mode, &size), 1);
    return mode;
  };
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(set(3), 1);
  EXPECT_EQ(get(), 3);
  EXPECT_EQ(set(0), 1);
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(set(2), 1);
  // The refused 4 must leave the earlier 2 in place, which the next read confirms.
  EXPECT_EQ(set(4), 0);
  EXPECT_EQ(get(), 2);
  int32_t mode = 3;
  // A wrong size fails the call, but the needed size, 4, is written back and the stored mode is
  // untouched.
  int size = 2;
  EXPECT_EQ(dGeomLowLevelControl(g, dTriMeshControlClass, dTriMeshControlSetMergeMode, &mode, &size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(get(), 2);
  size = 9;
  EXPECT_EQ(dGeomLowLevelControl(g, dTriMeshControlClass, dTriMeshControlProbe, nullptr, &size), 1);
  EXPECT_EQ(size, 0);
  size = 9;
  EXPECT_EQ(dGeomLowLevelControl(g, 2, 0, nullptr, &size), 0);  // other classes: the base answer
  EXPECT_EQ(size, 0);

  dMat4 T;
  for (int i = 0; i < 16; ++i) T[i] = static_cast<dScalar>(i);
  dGeomTriMeshSetLastTransform(g, T);
  EXPECT_EQ(dGeomTriMeshGetLastTransform(g)[15], 15);

  // New data: moved and box stale.
  g->flags &= ~(dGeomFlagMoved | dGeomFlagAABBStale);
  dGeomTriMeshSetData(g, d);
  EXPECT_EQ(g->flags & (dGeomFlagMoved | dGeomFlagAABBStale), dGeomFlagMoved | dGeomFlagAABBStale);
}

TEST_F(MeshGeom, WorldTrianglesAndPoints) {
  make(kCube, kCubeFaces);
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, static_cast<dScalar>(M_PI / 2));  // y -> z, z -> -y
  dGeomSetRotation(g, R);
  dGeomSetPosition(g, 10, 20, 30);
  // The -7 fill shows which outputs get written: b has its fourth element cleared to 0 as well.
  dVec3 a = {-7, -7, -7, -7}, b = {-7, -7, -7, -7}, c = {-7, -7, -7, -7};
  dGeomTriMeshGetTriangle(g, 2, nullptr, &b, nullptr);  // triangle (4, 5, 6): b = vertex 5 (1, 0, 1)
  EXPECT_EQ(a[0], -7);
  EXPECT_EQ(c[2], -7);
  // Vertex (1, 0, 1) turns to (1, -1, 0), and adding the position gives (11, 19, 30).
  EXPECT_NEAR(b[0], 11, 1e-5f);
  EXPECT_NEAR(b[1], 19, 1e-5f);
  EXPECT_NEAR(b[2], 30, 1e-5f);
  EXPECT_EQ(b[3], 0);
  dGeomTriMeshGetTriangle(g, 2, &a, &b, &c);
  dVec3 p;
  dGeomTriMeshGetPoint(g, 2, 0.25f, 0.5f, p);
  // The weights are 1 - u - v for a, u for b and v for c; here 0.25, 0.25 and 0.5.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], 0.25f * a[k] + 0.25f * b[k] + 0.5f * c[k], 1e-5f);
}

::testing::AssertionResult close(double expected, double actual, double tol) {
  // A NaN fails this comparison, so a non-finite result is reported as a mismatch.
  if (std::fabs(expected - actual) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

TEST_F(MeshGeom, MassOfCubeAndTetrahedronMatchesClosedForms) {
  make(kCube, kCubeFaces);
  dMass m;
  dMassSetTrimesh(&m, 3, g);
  EXPECT_TRUE(close(3, m.mass, 1e-5));
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(close(0.5, m.com[k], 1e-6));
  // About the origin: integral of y^2 + z^2 = 2/3, of xy = 1/4.
  EXPECT_TRUE(close(3 * 2.0 / 3, m.I[0], 1e-5));
  EXPECT_TRUE(close(3 * 2.0 / 3, m.I[5], 1e-5));
  EXPECT_TRUE(close(-3 * 0.25, m.I[1], 1e-5));
  EXPECT_TRUE(close(-3 * 0.25, m.I[6], 1e-5));
  EXPECT_EQ(m.I[4], m.I[1]);
  EXPECT_EQ(dMassCheck(&m), 1);

  // Moved and turned: the same solid about its own centroid.
  dMat3 R;
  dRFromAxisAndAngle(R, 0.3f, -1, 0.5f, 1.1f);
  dGeomSetRotation(g, R);
  dGeomSetPosition(g, 2, -1, 4);
  dMassSetTrimeshTotal(&m, 6, g);
  EXPECT_TRUE(close(6, m.mass, 1e-5));
  // Shifting by -com gives the inertia about the centroid. For a unit cube that is m / 6 = 1 on
  // the diagonal and 0 elsewhere in any orientation, so the rotation must not show.
  dMassTranslate(&m, -m.com[0], -m.com[1], -m.com[2]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(close(i == j ? 1.0 : 0.0, m.I[4 * i + j], 2e-4)) << i << j;

  // Tetrahedron (0, x, y, z): volume 1/6, centroid 1/4, integral x^2 = 1/60, xy = 1/120.
  make({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
  // The geom survives make(), so the pose from the cube case has to be reset before values about
  // the origin can be compared.
  dGeomSetRotation(g, std::vector<dScalar>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}.data());
  dGeomSetPosition(g, 0, 0, 0);
  dMassSetTrimesh(&m, 1, g);
  EXPECT_TRUE(close(1.0 / 6, m.mass, 1e-6));
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(close(0.25, m.com[k], 1e-6));
  EXPECT_TRUE(close(2.0 / 60, m.I[10], 1e-6));
  EXPECT_TRUE(close(-1.0 / 120, m.I[2], 1e-6));

  // Inside-out winding turns the volume negative; nothing enclosed: com not finite.
  make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  // A lone triangle in a plane through the origin has zero volume, which leaves the centroid
  // without a finite value.
  dMassSetTrimesh(&m, 1, g);
  EXPECT_FALSE(std::isfinite(m.com[0]));
}

// Icosahedron subdivided `levels` times onto the unit sphere, as a soup.
std::vector<float> icosphere(int levels) {
  // The golden ratio: corners at (±1, ±t, 0) and its cyclic shifts form a regular icosahedron.
  const float t = (1 + std::sqrt(5.0f)) / 2;
  std::vector<std::array<float, 3>> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                         {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                         {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                        {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                        {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                        {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  auto unit = [](std::array<float, 3> a) {
    const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return std::array<float, 3>{a[0] / l, a[1] / l, a[2] / l};
  };
  std::vector<std::array<std::array<float, 3>, 3>> tris;
  for (auto &face : f) tris.push_back({unit(v[face[0]]), unit(v[face[1]]), unit(v[face[2]])});
  for (int l = 0; l < levels; ++l) {
    std::vector<std::array<std::array<float, 3>, 3>> next;
    for (auto &tr : tris) {
      std::array<float, 3> m[3];
      for (int k = 0; k < 3; ++k) {
        const auto &p = tr[k], &q = tr[(k + 1) % 3];
        // No halving is needed, since unit() rescales the sum. Neighbours compute a shared
        // midpoint separately, but p + q equals q + p exactly in floating point, so the surface
        // stays closed.
        m[k] = unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]});
      }
      // Three corner triangles and the middle one replace each parent, so three levels turn 20
      // faces into 1280.
      next.push_back({tr[0], m[0], m[2]});
      next.push_back({m[0], tr[1], m[1]});
      next.push_back({m[2], m[1], tr[2]});
      next.push_back({m[0], m[1], m[2]});
    }
    tris.swap(next);
  }
  std::vector<float> out;
  for (auto &tr : tris) {
    // Outward winding: the normal points away from the centre.
    const float e1[3] = {tr[1][0] - tr[0][0], tr[1][1] - tr[0][1], tr[1][2] - tr[0][2]};
    const float e2[3] = {tr[2][0] - tr[0][0], tr[2][1] - tr[0][1], tr[2][2] - tr[0][2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    // The solid surrounds the origin, so a negative dot product with a corner means an inward
    // normal; swapping two corners reverses it.
    if (n[0] * tr[0][0] + n[1] * tr[0][1] + n[2] * tr[0][2] < 0) std::swap(tr[1], tr[2]);
    for (auto &p : tr) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST_F(MeshGeom, IcosphereMassLiesBetweenInscribedAndCircumscribedSpheres) {
  std::vector<float> v = icosphere(3);
  std::vector<uint32_t> i(v.size() / 3);
  // The soup shares no vertices, so the indices simply count up.
  for (size_t k = 0; k < i.size(); ++k) i[k] = static_cast<uint32_t>(k);
  // Inscribed radius: the nearest face plane.
  double rin = 1;
  for (size_t t = 0; t + 8 < v.size(); t += 9) {
    const float *a = &v[t], *b = &v[t + 3], *c = &v[t + 6];
    double e1[3], e2[3], n[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = b[k] - a[k];
      e2[k] = c[k] - a[k];
    }
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // n·a / |n| is the distance from the origin to the face plane, positive because of the outward
    // winding.
    rin = std::min(rin, (n[0] * a[0] + n[1] * a[1] + n[2] * a[2]) / len);
  }
  make(v, i);
  dGeomSetPosition(g, 1, 2, 3);  // the centre moves; the moments about it do not
  dMass m;
  dMassSetTrimesh(&m, 2, g);
  const double kPi = 3.141592653589793;
  // Mass of a ball is density 2 times 4/3 pi r^3, with r = rin inside and r = 1 outside, as the
  // vertices lie on the unit sphere.
  const double mIn = 2 * 4.0 / 3 * kPi * rin * rin * rin, mOut = 2 * 4.0 / 3 * kPi;
  EXPECT_GT(m.mass, mIn);
  EXPECT_LT(m.mass, mOut);
  EXPECT_LT(mOut - m.mass, 0.01 * mOut);  // level 3: within one per cent
  EXPECT_TRUE(close(1, m.com[0], 1e-5));
  EXPECT_TRUE(close(3, m.com[2], 1e-5));
  dMassTranslate(&m, -m.com[0], -m.com[1], -m.com[2]);
  for (int k = 0; k < 3; ++k) {
    // A solid ball has moment 2/5 m r^2 about its centre. The mesh lies between the two balls, so
    // its moments do too.
    EXPECT_GT(m.I[5 * k], 0.4 * mIn * rin * rin);
    EXPECT_LT(m.I[5 * k], 0.4 * mOut);
  }
  EXPECT_TRUE(close(0, m.I[1], 1e-4));
}

}  // namespace
