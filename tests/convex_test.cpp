// Convex hulls: a hull built as a box must meet planes, spheres, rays and
// other hulls as the box does; contacts of two hulls lie in both.
#include <gtest/gtest.h>
#include <minizel/minizel.h>

#include <cmath>
#include <vector>

#include "collision/shapes/convex.h"

namespace {

// A box of half extents (hx, hy, hz) as planes, points and polygons.
struct BoxHull {
  std::vector<dScalar> planes, points;
  std::vector<unsigned> polygons;
  BoxHull(dScalar hx, dScalar hy, dScalar hz) {
    for (int j = 0; j < 8; ++j) {
      points.push_back(j & 1 ? hx : -hx);
      points.push_back(j & 2 ? hy : -hy);
      points.push_back(j & 4 ? hz : -hz);
    }
    // Counter-clockwise seen from outside.
    const unsigned faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                  {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    const dScalar normals[6][4] = {{1, 0, 0, hx},  {-1, 0, 0, hx}, {0, 1, 0, hy},
                                   {0, -1, 0, hy}, {0, 0, 1, hz},  {0, 0, -1, hz}};
    for (int f = 0; f < 6; ++f) {
      planes.insert(planes.end(), normals[f], normals[f] + 4);
      polygons.push_back(4);
      polygons.insert(polygons.end(), faces[f], faces[f] + 4);
    }
  }
  dGeomID create(dSpaceID space = nullptr) const {
    return dCreateConvex(space, planes.data(), 6, points.data(), 8, polygons.data());
  }
};

class ConvexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitZEL2(0), 1); }
  void TearDown() override {
    for (dGeomID g : geoms) dGeomDestroy(g);
    dCloseZEL();
  }
  dGeomID keep(dGeomID g) {
    geoms.push_back(g);
    return g;
  }
  std::vector<dGeomID> geoms;
};

void expectNear3(const dScalar *a, const dScalar *b, dScalar tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

void setPose(dGeomID g, dScalar x, dScalar y, dScalar z, dScalar ax = 0, dScalar ay = 0,
             dScalar az = 1, dScalar angle = 0) {
  dGeomSetPosition(g, x, y, z);
  dMat3 R;
  dRFromAxisAndAngle(R, ax, ay, az, angle);
  dGeomSetRotation(g, R);
}

TEST_F(ConvexTest, CubeOnPlaneGivesItsBottomCornersLikeTheBox) {
  BoxHull hull(0.5f, 0.5f, 0.5f);
  dGeomID cube = keep(hull.create());
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  setPose(cube, 0.2f, -0.3f, 0.4f);
  dContactPoint c[8];
  ASSERT_EQ(dCollide(cube, plane, 8, c, sizeof c[0]), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(c[k].depth, 0.1f, 1e-6f);
    const dScalar up[3] = {0, 0, 1};
    expectNear3(c[k].normal, up, 0);
    EXPECT_NEAR(c[k].pos[2], -0.1f, 1e-6f);
    EXPECT_NEAR(std::fabs(c[k].pos[0] - 0.2f), 0.5f, 1e-6f);
    EXPECT_NEAR(std::fabs(c[k].pos[1] + 0.3f), 0.5f, 1e-6f);
    EXPECT_EQ(c[k].g1, cube);
    EXPECT_EQ(c[k].g2, plane);
  }
  // The box of the same size agrees on count and depth.
  dGeomID box = keep(dCreateBox(nullptr, 1, 1, 1));
  setPose(box, 0.2f, -0.3f, 0.4f);
  dContactPoint b[8];
  ASSERT_EQ(dCollide(box, plane, 8, b, sizeof b[0]), 4);
  EXPECT_NEAR(b[0].depth, c[0].depth, 1e-6f);
  // Tilted about a bottom edge: only that edge's two corners touch.
  setPose(cube, 0, 0, 0.45f, 1, 0, 0, 0.05f);
  const int n = dCollide(cube, plane, 8, c, sizeof c[0]);
  setPose(box, 0, 0, 0.45f, 1, 0, 0, 0.05f);
  EXPECT_EQ(n, dCollide(box, plane, 8, b, sizeof b[0]));
  // Resting exactly on the plane: the bottom corners touch at depth 0.
  setPose(cube, 0, 0, 0.5f);
  ASSERT_EQ(dCollide(cube, plane, 8, c, sizeof c[0]), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k].depth, 0);
  // A limit of one contact still reports one.
  EXPECT_EQ(dCollide(cube, plane, 1, c, sizeof c[0]), 1);
  // Wholly below the plane and wholly above: nothing.
  setPose(cube, 0, 0, -2);
  EXPECT_EQ(dCollide(cube, plane, 8, c, sizeof c[0]), 0);
  setPose(cube, 0, 0, 2);
  EXPECT_EQ(dCollide(cube, plane, 8, c, sizeof c[0]), 0);
}

TEST_F(ConvexTest, SphereMeetsTheCubeAsTheBox) {
  BoxHull hull(0.5f, 0.5f, 0.5f);
  dGeomID cube = keep(hull.create());
  dGeomID box = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomID sphere = keep(dCreateSphere(nullptr, 1));
  const dScalar turn = 0.3f;
  setPose(cube, 1, 2, 3, 0, 0, 1, turn);
  setPose(box, 1, 2, 3, 0, 0, 1, turn);
  struct Case {
    dScalar x, y, z;    // sphere centre in the cube's frame
    dScalar depth;      // expected, analytic
  };
  const dScalar edge = 0.5f + 0.6f / std::sqrt(2.0f);  // 0.6 from the +x+z edge
  const Case cases[] = {
      {0, 0, 1.0f, 0.5f},             // 0.5 above the middle of the top face
      {0.3f, -0.2f, 0.9f, 0.6f},      // above the face, off centre
      {edge, 0, edge, 0.4f},          // beside an edge
      {0.8f, 0.8f, 0.8f, 1 - std::sqrt(3 * 0.09f)},  // beside a corner
      {0.1f, 0, 0.2f, 1 + 0.3f},      // centre inside, nearest face +z at 0.3
  };
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, turn);
  for (const Case &k : cases) {
    const dScalar local[3] = {k.x, k.y, k.z};
    dVec3 w;
    for (int i = 0; i < 3; ++i)
      w[i] = R[4 * i] * local[0] + R[4 * i + 1] * local[1] + R[4 * i + 2] * local[2];
    dGeomSetPosition(sphere, 1 + w[0], 2 + w[1], 3 + w[2]);
    dContactPoint c, b;
    ASSERT_EQ(dCollide(sphere, cube, 1, &c, sizeof c), 1) << k.x << " " << k.z;
    ASSERT_EQ(dCollide(sphere, box, 1, &b, sizeof b), 1);
    EXPECT_NEAR(c.depth, k.depth, 2e-6f) << k.x << " " << k.z;
    expectNear3(c.normal, b.normal, 2e-6f);
    EXPECT_NEAR(c.depth, b.depth, 2e-6f);
    EXPECT_NEAR(std::sqrt(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] +
                          c.normal[2] * c.normal[2]),
                1, 1e-6f);
    EXPECT_EQ(c.g1, sphere);
    EXPECT_EQ(c.g2, cube);
  }
  // Centre on a face plane counts as inside: the contact sits at the centre.
  {
    const dScalar local[3] = {0.2f, 0.1f, 0.5f};
    dVec3 w;
    for (int i = 0; i < 3; ++i)
      w[i] = R[4 * i] * local[0] + R[4 * i + 1] * local[1] + R[4 * i + 2] * local[2];
    dGeomSetPosition(sphere, 1 + w[0], 2 + w[1], 3 + w[2]);
    dContactPoint c;
    ASSERT_EQ(dCollide(sphere, cube, 1, &c, sizeof c), 1);
    EXPECT_NEAR(c.depth, 1, 1e-6f);
    expectNear3(c.pos, dGeomGetPosition(sphere), 0);
    EXPECT_NEAR(c.normal[2], 1, 1e-6f);
  }
  // Apart, just beyond an edge: nothing.
  dGeomSetPosition(sphere, 1 + (0.5f + 0.75f) * R[0], 2 + (0.5f + 0.75f) * R[4], 3 + 1.25f);
  dContactPoint c;
  EXPECT_EQ(dCollide(sphere, cube, 1, &c, sizeof c), 0);
}

TEST_F(ConvexTest, RaysMeetTheCubeAsTheBox) {
  BoxHull hull(0.5f, 0.75f, 1.0f);
  dGeomID cube = keep(hull.create());
  dGeomID box = keep(dCreateBox(nullptr, 1, 1.5f, 2));
  dGeomID ray = keep(dCreateRay(nullptr, 5));
  setPose(cube, 0.5f, 0, 0, 1, 1, 0, 0.4f);
  setPose(box, 0.5f, 0, 0, 1, 1, 0, 0.4f);
  struct Case {
    dScalar px, py, pz, dx, dy, dz, len;
    int hits;
  };
  const Case cases[] = {
      {-3, 0.1f, 0.2f, 1, 0, 0, 5, 1},      // from outside, across
      {-3, 0.1f, 0.2f, 1, 0, 0, 2, 0},      // too short to reach
      {0.5f, 0, 0, 0, 0, 1, 5, 1},          // from inside: where it leaves
      {0.5f, 0, -4, 0.1f, 0.2f, 1, 5, 1},   // slanted, from below
      {0.5f, 3, -4, 0, 0, 1, 9, 0},         // passes beside
      {-3, 0.1f, 0.2f, -1, 0, 0, 5, 0},     // points away
  };
  for (const Case &k : cases) {
    dGeomRaySetLength(ray, k.len);
    dGeomRaySet(ray, k.px, k.py, k.pz, k.dx, k.dy, k.dz);
    dContactPoint c, b;
    const int n = dCollide(ray, cube, 1, &c, sizeof c);
    ASSERT_EQ(n, k.hits) << k.px << " " << k.pz << " " << k.len;
    ASSERT_EQ(dCollide(ray, box, 1, &b, sizeof b), k.hits);
    if (n == 0) continue;
    expectNear3(c.pos, b.pos, 2e-5f);
    expectNear3(c.normal, b.normal, 2e-6f);
    EXPECT_NEAR(c.depth, b.depth, 2e-5f);
    EXPECT_EQ(c.g1, ray);
    EXPECT_EQ(c.g2, cube);
  }
}

// Every contact of two hulls lies in (or on) both, within float rounding.
void expectInBoth(const dContactPoint *c, int n, dGeomID a, dGeomID b) {
  for (int k = 0; k < n; ++k) {
    EXPECT_TRUE(zel::convexContainsPoint(static_cast<dxConvex *>(a), c[k].pos, 1e-5f)) << k;
    EXPECT_TRUE(zel::convexContainsPoint(static_cast<dxConvex *>(b), c[k].pos, 1e-5f)) << k;
  }
}

TEST_F(ConvexTest, StackedCubesTouchOverTheFaceLikeBoxes) {
  BoxHull hull(0.5f, 0.5f, 0.5f);
  dGeomID a = keep(hull.create());
  dGeomID b = keep(hull.create());
  setPose(b, 0, 0, 0.9f);
  dContactPoint c[8];
  const int n = dCollide(a, b, 8, c, sizeof c[0]);
  ASSERT_EQ(n, 4);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(c[k].depth, 0.1f, 1e-6f);
    const dScalar down[3] = {0, 0, -1};
    expectNear3(c[k].normal, down, 0);
    for (int m = 0; m < k; ++m)
      EXPECT_FALSE(c[k].pos[0] == c[m].pos[0] && c[k].pos[1] == c[m].pos[1] &&
                   c[k].pos[2] == c[m].pos[2]);
  }
  expectInBoth(c, n, a, b);
  // The boxes of the same size agree on the normal and the depth.
  dGeomID ba = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomID bb = keep(dCreateBox(nullptr, 1, 1, 1));
  setPose(bb, 0, 0, 0.9f);
  dContactPoint d[8];
  ASSERT_GT(dCollide(ba, bb, 8, d, sizeof d[0]), 0);
  expectNear3(d[0].normal, c[0].normal, 1e-6f);
  EXPECT_NEAR(d[0].depth, 0.1f, 1e-5f);
  // Turned 45 degrees about the vertical, the top cube's corners overhang:
  // the contacts are the clipped outline, all in both and 0.1 deep.
  setPose(b, 0, 0, 0.9f, 0, 0, 1, dPI / 4);
  const int m = dCollide(a, b, 8, c, sizeof c[0]);
  EXPECT_EQ(m, 8);
  expectInBoth(c, m, a, b);
  for (int k = 0; k < m; ++k) EXPECT_NEAR(c[k].depth, 0.1f, 1e-5f);
  // A wider cube on top: its bottom face is the incident face, and the
  // contacts are the lower cube's top corners carried onto it.
  BoxHull wide(1, 1, 1);
  dGeomID big = keep(wide.create());
  setPose(big, 0, 0, 1.4f);
  ASSERT_EQ(dCollide(a, big, 8, c, sizeof c[0]), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(c[k].pos[2], 0.4f, 1e-6f);
    EXPECT_NEAR(std::fabs(c[k].pos[0]), 0.5f, 1e-6f);
    EXPECT_NEAR(std::fabs(c[k].pos[1]), 0.5f, 1e-6f);
    EXPECT_NEAR(c[k].depth, 0.1f, 1e-6f);
  }
  // Apart by a gap, or offset sideways past each other: nothing.
  setPose(b, 0, 0, 1.01f);
  EXPECT_EQ(dCollide(a, b, 8, c, sizeof c[0]), 0);
  setPose(b, 1.2f, 0.3f, 0.5f, 1, 2, 3, 0.7f);
  dGeomID bx = keep(dCreateBox(nullptr, 1, 1, 1));
  setPose(bx, 1.2f, 0.3f, 0.5f, 1, 2, 3, 0.7f);
  EXPECT_EQ(dCollide(a, b, 8, c, sizeof c[0]) > 0, dCollide(ba, bx, 8, d, sizeof d[0]) > 0);
}

TEST_F(ConvexTest, EdgeAcrossEdgeGivesOneContactBetweenTheEdges) {
  BoxHull hull(0.5f, 0.5f, 0.5f);
  dGeomID a = keep(hull.create());
  dGeomID b = keep(hull.create());
  // A turned 45 degrees about x shows an edge along x on top; B turned 45
  // degrees about y, an edge along y underneath, 0.05 into A's.
  const dScalar h = 0.5f * std::sqrt(2.0f);
  setPose(a, 0, 0, 0, 1, 0, 0, dPI / 4);
  setPose(b, 0, 0, 2 * h - 0.05f, 0, 1, 0, dPI / 4);
  dContactPoint c[8];
  ASSERT_EQ(dCollide(a, b, 8, c, sizeof c[0]), 1);
  EXPECT_NEAR(c[0].depth, 0.05f, 1e-5f);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-5f);  // from the upper hull down to the lower
  EXPECT_NEAR(c[0].pos[0], 0, 1e-5f);
  EXPECT_NEAR(c[0].pos[1], 0, 1e-5f);
}

TEST_F(ConvexTest, SetConvexRebuildsEdgesAndBox) {
  BoxHull hull(0.5f, 0.5f, 0.5f);
  dGeomID g = keep(hull.create());
  dxConvex *c = static_cast<dxConvex *>(g);
  EXPECT_EQ(c->edge_count, 12u);
  for (unsigned e = 0; e < c->edge_count; ++e) EXPECT_LT(c->edges[2 * e], c->edges[2 * e + 1]);
  // A tetrahedron: six edges.
  const dScalar pts[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const dScalar s = 1 / std::sqrt(3.0f);
  const dScalar pl[] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, s, s, s, s};
  const unsigned poly[] = {3, 0, 2, 1, 3, 0, 1, 3, 3, 0, 3, 2, 3, 1, 2, 3};
  dGeomSetConvex(g, pl, 4, pts, 4, poly);
  EXPECT_EQ(c->edge_count, 6u);
  dGeomSetPosition(g, 1, 2, 3);
  dScalar box[6];
  dGeomGetAABB(g, box);
  const dScalar want[6] = {1, 2, 2, 3, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]);
}

}  // namespace
