// The mesh bounding-box tree against a scan of every triangle with the same
// exact test: spheres, oriented boxes, rays and mesh pairs in random poses
// must list the same triangles (the tree may prune only what cannot touch),
// before and after a refit, for float and double vertices at odd strides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <minizel/minizel.h>

#include "collision/trimesh/aabb_tree.h"
#include "collision/trimesh/mesh_data.h"
#include "collision/trimesh/mesh_query.h"
#include "collision/trimesh/tri_tests.h"
#include "terrain.h"

namespace {

using namespace zel::mesh;

// A soup of random triangles of mixed sizes in a cube of side 10, written
// at a vertex stride of `stride` scalars (float or double).
template <typename Real>
struct Soup {
  std::vector<Real> vertices;
  std::vector<uint32_t> indices;
  // In scalars, not bytes; vertexBytes() gives the byte stride that the build calls take.
  int stride;
  // Number of vertices and also of indices, because each triangle has three vertices of its own.
  int count;

  Soup(int triangles, unsigned seed, int strideScalars) : stride(strideScalars), count(3 * triangles) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-5, 5), off(-1, 1), scale(0.05f, 2.5f);
    // Scalars between the vertices keep the value -99, well outside the range of -7.5 to 7.5 that
    // a coordinate can take.
    vertices.assign(static_cast<size_t>(count) * stride, Real(-99));
    for (int t = 0; t < triangles; ++t) {
      const float c[3] = {pos(rng), pos(rng), pos(rng)};
      const float s = scale(rng);
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a)
          vertices[static_cast<size_t>(3 * t + k) * stride + a] = Real(c[a] + s * off(rng));
        indices.push_back(3 * t + k);
      }
    }
  }
  int vertexBytes() const { return stride * static_cast<int>(sizeof(Real)); }
  // Moves each coordinate by up to 0.7 in place. The array keeps its address, size and indices, so
  // the mesh data needs only an update and no rebuild. Padding scalars stay as they are.
  void jiggle(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.7f, 0.7f);
    for (int v = 0; v < count; ++v)
      for (int a = 0; a < 3; ++a) vertices[static_cast<size_t>(v) * stride + a] += Real(d(rng));
  }
};

struct Pose {
  dMat3 R;
  float p[4];
};

Pose randomPose(std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-1, 1);
  Pose pose;
  // The added 0.01 leaves a usable axis even if all three draws are zero. Angles span -3 to 3
  // radians.
  dRFromAxisAndAngle(pose.R, u(rng), u(rng), u(rng) + 0.01f, 3.0f * u(rng));
  pose.p[0] = 3 * u(rng);
  pose.p[1] = 3 * u(rng);
  pose.p[2] = 3 * u(rng);
  pose.p[3] = 0;
  return pose;
}

// Puts a query's list in the ascending order of the scans, so the two compare with ==. Duplicates
// are kept on purpose: a triangle listed twice by the tree makes the comparison fail.
std::vector<int> sorted(const int *list, int n) {
  std::vector<int> v(list, list + n);
  std::sort(v.begin(), v.end());
  return v;
}

// --- brute-force references, with the exact tests the tree relies on ---

std::vector<int> scanSphere(const dxMeshData *d, const float *R, const float *c, float r) {
  float lc[3];
  // No mesh position is passed, so c is taken relative to the mesh's origin and needs only the
  // rotation.
  toMeshFrame(lc, R, c);
  std::vector<int> out;
  for (int t = 0; t < d->triangle_count; ++t) {
    float v[3][3], box[6];
    d->mesh_interface.triangle(t, v);
    // The reference for spheres is the triangle's bounding box, not the triangle itself, so a
    // triangle that the sphere narrowly misses can still be listed by both sides.
    triangleBox(v, box);
    if (sphereOverlapsBox(lc, r * r, box)) out.push_back(t);
  }
  return out;
}

std::vector<int> scanBox(const dxMeshData *d, const float *R, const float *c, const float *half,
                         const float *boxR) {
  // Rl holds the box's axes as columns, expressed in the mesh's frame.
  float lc[3], Rl[3][3];
  toMeshFrame(lc, R, c);
  for (int j = 0; j < 3; ++j) {
    // Matrices are stored in rows of four, so column j is found at j, 4 + j and 8 + j.
    const float col[3] = {boxR[j], boxR[4 + j], boxR[8 + j]};
    float l[3];
    toMeshFrame(l, R, col);
    for (int i = 0; i < 3; ++i) Rl[i][j] = l[i];
  }
  std::vector<int> out;
  for (int t = 0; t < d->triangle_count; ++t) {
    float v[3][3], w[3][3];
    d->mesh_interface.triangle(t, v);
    for (int p = 0; p < 3; ++p) {
      const float dd[3] = {v[p][0] - lc[0], v[p][1] - lc[1], v[p][2] - lc[2]};
      // Multiplies by the transpose of Rl, which takes the vertex into the box's own frame. There
      // the box is centred at zero and aligned with the axes, so its half sizes alone describe it
      // to the overlap test.
      for (int j = 0; j < 3; ++j) w[p][j] = Rl[0][j] * dd[0] + Rl[1][j] * dd[1] + Rl[2][j] * dd[2];
    }
    if (triangleOverlapsBox(half, w[0], w[1], w[2])) out.push_back(t);
  }
  return out;
}

std::vector<RayHit> scanRay(const dxMeshData *d, const float *R, const RayQuery &q) {
  float o[3], dir[3];
  toMeshFrame(o, R, q.origin);
  // A rotation keeps lengths, so distances measured in the mesh's frame are also world distances.
  toMeshFrame(dir, R, q.direction);
  std::vector<RayHit> out;
  for (int t = 0; t < d->triangle_count; ++t) {
    float v[3][3], dist, u, w;
    d->mesh_interface.triangle(t, v);
    // The triangle test is not given the ray's length, so the range is applied here, with both
    // ends included.
    if (rayHitsTriangle(o, dir, v[0], v[1], v[2], q.backface_cull, dist, u, w) && dist >= 0 &&
        dist <= q.max_distance)
      out.push_back(RayHit{t, dist, u, w});
  }
  return out;
}

std::vector<std::pair<int, int>> scanPairs(const dxMeshData *a, const float *Ra, const dxMeshData *b,
                                           const float *Rb, const float *offset) {
  // M and t take a point from b's frame to a's: M is the transpose of Ra times Rb, and t is the
  // offset turned into a's frame. The offset is b's origin minus a's, along world axes.
  float M[3][3], t[3];
  for (int j = 0; j < 3; ++j) {
    const float col[3] = {Rb[j], Rb[4 + j], Rb[8 + j]};
    float l[3];
    toMeshFrame(l, Ra, col);
    for (int i = 0; i < 3; ++i) M[i][j] = l[i];
  }
  toMeshFrame(t, Ra, offset);
  std::vector<std::pair<int, int>> out;
  // Tests every combination, 50,000 of them for meshes of 250 and 200 triangles. The nested loops
  // also leave the pairs ordered by i and then j, so the caller has to sort only the tree's list.
  for (int i = 0; i < a->triangle_count; ++i) {
    float va[3][3];
    a->mesh_interface.triangle(i, va);
    for (int j = 0; j < b->triangle_count; ++j) {
      float vb[3][3], wb[3][3];
      b->mesh_interface.triangle(j, vb);
      for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k)
          wb[p][k] = M[k][0] * vb[p][0] + M[k][1] * vb[p][1] + M[k][2] * vb[p][2] + t[k];
      if (trianglesOverlap(va, wb)) out.push_back({i, j});
    }
  }
  return out;
}

// Opens and closes the library around each test. The tests destroy their mesh data at the end of
// their bodies, before TearDown runs.
class MeshTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitZEL2(0), 1); }
  void TearDown() override { dCloseZEL(); }
};

// Sphere, box and ray queries on one mesh, many random poses and shapes.
template <typename Real>
void checkSingleQueries(dTriMeshDataID d, unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1), rad(0.01f, 3.0f);
  dArray<int> got;
  for (int round = 0; round < rounds; ++round) {
    const Pose mesh = randomPose(rng);
    // One point serves as sphere centre, box centre and ray origin. It is relative to the mesh's
    // origin, and reaches 7 on each axis, so some shapes lie near the rim of a soup.
    const float c[3] = {7 * u(rng), 7 * u(rng), 7 * u(rng)};

    const float r = rad(rng);
    got.clear();
    d->model.querySphere(d->mesh_interface, mesh.R, c, r, got);
    // Full equality, stricter than finding everything: a triangle listed in excess fails too.
    ASSERT_EQ(sorted(got.data(), got.size()), scanSphere(d, mesh.R, c, r)) << "sphere " << round;

    dMat3 boxR;
    dRFromAxisAndAngle(boxR, u(rng), u(rng), u(rng) + 0.01f, 3.0f * u(rng));
    const float half[3] = {rad(rng), 0.5f * rad(rng), rad(rng)};
    got.clear();
    d->model.queryBox(d->mesh_interface, mesh.R, c, half, boxR, got);
    ASSERT_EQ(sorted(got.data(), got.size()), scanBox(d, mesh.R, c, half, boxR)) << "box " << round;

    RayQuery q;
    float dir[4] = {u(rng), u(rng), u(rng), 0};
    // With a unit direction, max_distance and the hit distances are plain lengths.
    dSafeNormalize3(dir);
    for (int k = 0; k < 3; ++k) {
      q.origin[k] = c[k];
      q.direction[k] = dir[k];
    }
    // From 0.2 to 60, so some rays stop short of the mesh and others run right through it.
    q.max_distance = 20 * rad(rng);
    q.first_contact = false;
    q.closest_hit = false;
    // Odd rounds cull back faces, even rounds do not; the closest and first contact queries below
    // keep the same setting.
    q.backface_cull = (round & 1) != 0;
    dArray<RayHit> hits;
    d->model.queryRay(d->mesh_interface, mesh.R, q, hits);
    const std::vector<RayHit> all = scanRay(d, mesh.R, q);
    std::vector<int> hitTris, scanTris;
    for (int i = 0; i < hits.size(); ++i) hitTris.push_back(hits[i].triangle);
    for (const RayHit &h : all) scanTris.push_back(h.triangle);
    std::sort(hitTris.begin(), hitTris.end());
    ASSERT_EQ(hitTris, scanTris) << "ray " << round;

    // Closest hit: the nearest distance of the scan; first contact: one of the hits.
    q.closest_hit = true;
    hits.clear();
    d->model.queryRay(d->mesh_interface, mesh.R, q, hits);
    // The scan still describes the full set of hits, so it also decides whether a single hit must
    // exist at all.
    ASSERT_EQ(hits.size(), all.empty() ? 0 : 1);
    if (!all.empty()) {
      float best = all[0].distance;
      for (const RayHit &h : all) best = std::min(best, h.distance);
      // Compared without a tolerance, because the reference distances come from the same triangle
      // test. Only the distance is checked, not the triangle, since two triangles can be hit at
      // the same distance.
      EXPECT_EQ(hits[0].distance, best);
    }
    // The two modes are tried one at a time, so closest_hit goes off before first_contact goes on.
    q.closest_hit = false;
    q.first_contact = true;
    hits.clear();
    d->model.queryRay(d->mesh_interface, mesh.R, q, hits);
    ASSERT_EQ(hits.size(), all.empty() ? 0 : 1);
    if (!all.empty()) {
      // Whichever hit the tree meets first is acceptable, as long as the scan has it. scanTris was
      // sorted above, as binary_search requires.
      EXPECT_TRUE(std::binary_search(scanTris.begin(), scanTris.end(), hits[0].triangle));
    }
  }
}

TEST_F(MeshTree, SingleQueriesMatchScanForFloatAndDoubleSoups) {
  Soup<float> fs(600, 1, 5);  // 20-byte stride
  dTriMeshDataID f = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(f, fs.vertices.data(), fs.vertexBytes(), fs.count / 3 * 3,
                              fs.indices.data(), fs.count, 12);
  // A binary tree with one triangle to a leaf has one inner node fewer than it has triangles: 599
  // for 600.
  EXPECT_EQ(f->model.nodeCount(), 599);
  checkSingleQueries<float>(f, 11, 300);

  // Moved vertices: the refitted tree still lists everything that touches.
  fs.jiggle(5);
  // Must come between moving the vertices and the next query; otherwise the boxes would still
  // enclose the old positions and prune triangles that now touch.
  dGeomTriMeshDataUpdate(f);
  checkSingleQueries<float>(f, 12, 150);

  // Four doubles per vertex, a stride of 32 bytes with one padding scalar.
  Soup<double> ds(400, 2, 4);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildDouble(d, ds.vertices.data(), ds.vertexBytes(), ds.count, ds.indices.data(),
                              ds.count, 12);
  checkSingleQueries<double>(d, 13, 200);
  dGeomTriMeshDataDestroy(f);
  dGeomTriMeshDataDestroy(d);
}

TEST_F(MeshTree, TerrainRaysAndTinyMeshes) {
  zelscenes::GridTerrain terrain(24, 0.5f, 0.8f);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                              terrain.indices.data(), terrain.indexCount(), 12);
  checkSingleQueries<float>(d, 21, 300);

  // One triangle and two triangles: the root-leaf and single-node shapes.
  const float tri[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5f};
  // The two triangles share the edge 1-2. An index count of 3 uses the first alone, 6 uses both.
  const uint32_t idx[] = {0, 1, 2, 1, 3, 2};
  for (int count : {3, 6}) {
    // Builds again on the same handle, so this also exercises replacing the previous mesh.
    dGeomTriMeshDataBuildSingle(d, tri, 12, 4, idx, count, 12);
    checkSingleQueries<float>(d, 22 + count, 200);
  }
  // No triangles: every query lists nothing.
  dGeomTriMeshDataBuildSingle(d, tri, 12, 4, idx, 0, 12);
  // The scans loop zero times and return empty lists, so the tree must return empty ones too, in
  // the closest and first contact modes as well.
  checkSingleQueries<float>(d, 30, 20);
  dGeomTriMeshDataDestroy(d);
}

TEST_F(MeshTree, PairQueryMatchesScan) {
  Soup<float> sa(250, 3, 3), sb(200, 4, 4);
  dTriMeshDataID a = dGeomTriMeshDataCreate(), b = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(a, sa.vertices.data(), sa.vertexBytes(), sa.count, sa.indices.data(),
                              sa.count, 12);
  dGeomTriMeshDataBuildSingle(b, sb.vertices.data(), sb.vertexBytes(), sb.count, sb.indices.data(),
                              sb.count, 12);
  std::mt19937 rng(7);
  int nonEmpty = 0;
  for (int round = 0; round < 40; ++round) {
    const Pose pa = randomPose(rng), pb = randomPose(rng);
    float offset[3];
    // Positions differ by up to 6 per axis and the doubling makes it 12, so the rounds range from
    // deeply mixed soups to soups far apart.
    for (int k = 0; k < 3; ++k) offset[k] = 2.0f * (pb.p[k] - pa.p[k]);
    // A reference to a list the query keeps, so the pairs are copied out before the next round
    // asks again.
    const dArray<TrianglePair> &got = trianglePairs(a, pa.R, b, pb.R, offset);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < got.size(); ++i) pairs.push_back({got[i].first, got[i].second});
    // Pairs sort by first and then by second, which is the order scanPairs produces.
    std::sort(pairs.begin(), pairs.end());
    ASSERT_EQ(pairs, scanPairs(a, pa.R, b, pb.R, offset)) << "round " << round;
    nonEmpty += pairs.empty() ? 0 : 1;
  }
  EXPECT_GT(nonEmpty, 20);  // the poses do bring the soups together
  dGeomTriMeshDataDestroy(a);
  dGeomTriMeshDataDestroy(b);
}

// The exact tests on hand-checked cases.
TEST(MeshTriangleTests, PublishedTestsOnKnownCases) {
  const float half[3] = {1, 1, 1};
  const float a[3] = {-3, 0, 0}, b[3] = {3, 0, 0}, c[3] = {0, 3, 0};
  EXPECT_TRUE(triangleOverlapsBox(half, a, b, c));  // cuts through the box
  const float a2[3] = {1.5f, 1.5f, -5}, b2[3] = {1.5f, 1.5f, 5}, c2[3] = {5, 5, 0};
  EXPECT_FALSE(triangleOverlapsBox(half, a2, b2, c2));  // only an edge axis separates
  const float a3[3] = {1, -5, -5}, b3[3] = {1, 5, -5}, c3[3] = {1, 0, 5};
  EXPECT_TRUE(triangleOverlapsBox(half, a3, b3, c3));  // touching a face counts

  const float o[3] = {0.25f, 0.25f, 2}, down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
  const float v0[3] = {0, 0, 0}, v1[3] = {1, 0, 0}, v2[3] = {0, 1, 0};
  float t, u, v;
  // The triangle's normal is +z and the ray comes down on it, so culling leaves the hit. It lies
  // at v0 + 0.25 (v1 - v0) + 0.25 (v2 - v0), 2 below the start.
  ASSERT_TRUE(rayHitsTriangle(o, down, v0, v1, v2, true, t, u, v));
  EXPECT_FLOAT_EQ(t, 2);
  EXPECT_FLOAT_EQ(u, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.25f);
  const float below[3] = {0.25f, 0.25f, -2};
  EXPECT_FALSE(rayHitsTriangle(below, up, v0, v1, v2, true, t, u, v));  // back face culled
  // The same ray as in the line above with culling off, which shows that only the culling rejected
  // it.
  EXPECT_TRUE(rayHitsTriangle(below, up, v0, v1, v2, false, t, u, v));

  const float p[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  // The corner (1, 1) lies exactly on the long edge x + y = 2 of p and is the only common point,
  // so mere contact within one plane counts as overlap.
  const float coplanar[3][3] = {{1, 1, 0}, {3, 1, 0}, {1, 3, 0}};  // shares a point region
  // Here the nearest corner has x + y = 2.2, just beyond that edge.
  const float apart[3][3] = {{1.1f, 1.1f, 0}, {3, 1.1f, 0}, {1.1f, 3, 0}};
  // The edge from z = -1 to z = 1 passes through the inside of p at (0.5, 0.5).
  const float piercing[3][3] = {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {5, 5, 0}};
  EXPECT_TRUE(trianglesOverlap(p, coplanar));
  EXPECT_FALSE(trianglesOverlap(p, apart));
  EXPECT_TRUE(trianglesOverlap(p, piercing));
}

// Temporal coherence: a cached list is a superset of the exact one while the
// shape stays inside the fat shape, and is remade when it leaves or the tree
// changes.
TEST_F(MeshTree, CachesHoldSupersetsAndFollowRefits) {
  Soup<float> s(500, 9, 3);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, s.vertices.data(), s.vertexBytes(), s.count, s.indices.data(),
                              s.count, 12);
  // The caches belong to the caller and are handed to every call, so each carries its list from
  // one step to the next.
  SphereCache sc;
  BoxCache bc;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  const Pose mesh = randomPose(rng);
  // Over 200 steps the drift of 0.03 adds up to 6, which carries x from -3 to about 3, through the
  // middle of the soup.
  float c[3] = {-3.0f, -0.2f, 1.0f};
  const float half[3] = {1.0f, 0.6f, 0.8f};
  dMat3 boxR;
  dRFromAxisAndAngle(boxR, 0.3f, 1, 0.2f, 0.7f);
  for (int step = 0; step < 200; ++step) {
    // Drift along x with some jitter: the shapes leave their fat copies.
    c[0] += 0.03f;
    for (float &x : c) x += 0.02f * u(rng);
    // Halfway through, the mesh changes while both caches still hold lists from the old tree.
    // Reusing those could miss triangles that have moved in, which the checks below would show.
    if (step == 100) {
      s.jiggle(77);
      dGeomTriMeshDataUpdate(d);
    }
    const Candidates cs = sphereCandidates(d, mesh.R, c, 1.2f, &sc);
    // Only one direction is checked: each triangle of the scan must be in the cached list, while
    // extra ones are permitted.
    const std::vector<int> cached = sorted(cs.triangles, cs.count);
    for (int t : scanSphere(d, mesh.R, c, 1.2f))
      ASSERT_TRUE(std::binary_search(cached.begin(), cached.end(), t)) << step;
    const Candidates cb = boxCandidates(d, mesh.R, c, half, boxR, &bc);
    const std::vector<int> cachedBox = sorted(cb.triangles, cb.count);
    for (int t : scanBox(d, mesh.R, c, half, boxR))
      ASSERT_TRUE(std::binary_search(cachedBox.begin(), cachedBox.end(), t)) << step;
  }
  // Without a cache the list is the exact one.
  const Candidates exact = sphereCandidates(d, mesh.R, c, 1.2f, nullptr);
  // Without a cache there is no enlarged shape, so equality can be demanded again.
  EXPECT_EQ(sorted(exact.triangles, exact.count), scanSphere(d, mesh.R, c, 1.2f));
  dGeomTriMeshDataDestroy(d);
}

}  // namespace

namespace {

// Library-wide query lists keep their storage between queries (no
// allocation once grown) and give it all back at the last close; every
// mesh allocation is returned with the size it was made with.
int64_t g_live = 0;
// Counts requests, including reallocations, where g_live counts bytes; a steady g_live alone would
// not show an allocation that was freed again.
int64_t g_allocs = 0;
void *countAlloc(uint32_t n) {
  g_live += n;
  ++g_allocs;
  return std::malloc(n);
}
void *countRealloc(void *p, uint32_t o, uint32_t n) {
  // Widened to signed 64 bits before subtracting, because shrinking from 100 to 40 must add -60,
  // and 32-bit unsigned arithmetic would wrap to 4294967236.
  g_live += static_cast<int64_t>(n) - o;
  ++g_allocs;
  return std::realloc(p, n);
}
// Trusts the size given by the library: a block returned with another size than it was made with
// leaves g_live off balance in the final comparison.
void countFree(void *p, uint32_t n) {
  g_live -= n;
  std::free(p);
}

TEST(MeshQueryState, StorageIsKeptThenReleasedAtClose) {
  // Installed before the library opens, so that each block is counted both when it is made and
  // when it is returned.
  dSetAllocHandler(countAlloc);
  dSetReallocHandler(countRealloc);
  dSetFreeHandler(countFree);
  const int64_t before = g_live;
  ASSERT_EQ(dInitZEL2(0), 1);
  {
    zelscenes::GridTerrain terrain(20, 0.5f, 0.5f);
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                                terrain.indices.data(), terrain.indexCount(), 12);
    ASSERT_EQ(dGeomTriMeshDataPreprocess2(d, dPreprocessUseFlags | dPreprocessFaceAngles, nullptr), 1);
    // The identity in rows of four; it serves as the rotation of the mesh and also of the box.
    const float R[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float c[3] = {0, 0, 0}, half[3] = {2, 2, 2};
    RayQuery q = {{0, 0, 5}, {0, 0, -1}, 10, false, false, false};
    // Each query must find something, since an empty result would not make its list grow and the
    // allocation check would say little.
    auto queries = [&] {
      EXPECT_GT(sphereCandidates(d, R, c, 2, nullptr).count, 0);
      EXPECT_GT(boxCandidates(d, R, c, half, R, nullptr).count, 0);
      EXPECT_GT(rayHits(d, R, q).size(), 0);
      // The mesh against itself at zero offset: each triangle at least coincides with itself.
      EXPECT_GT(trianglePairs(d, R, d, R, c).size(), 0);
    };
    // The first run lets the lists grow to the size these queries need. The second, identical run
    // must then manage with that storage.
    queries();
    const int64_t allocs = g_allocs;
    queries();
    EXPECT_EQ(g_allocs, allocs);  // steady state: nothing allocated
    dGeomTriMeshDataDestroy(d);
  }
  dCloseZEL();
  // Compared only after the close, since the query lists outlive the mesh data and are released
  // there.
  EXPECT_EQ(g_live, before);
  // Takes the counters out again, so that other tests in the same process do not run through them.
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

}  // namespace
