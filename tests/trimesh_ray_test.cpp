// Rays against meshes through dCollide: a ray down onto a square (both
// argument orders), and random rays against a random triangle soup on a
// turned, moved mesh, checked against a scan of every triangle in double
// precision: all hits, the closest, back faces culled, the first contact,
// the contact limit and the two filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <minizel/minizel.h>

namespace {

// Corners of a 2 by 2 square in the plane z = 0, three floats each, which is why the build call
// below passes a stride of 12 bytes and 4 vertices.
const float kSquare[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
// Both triangles turn counter-clockwise seen from +z, so their normals point up: for the first,
// (2, 0, 0) x (2, 2, 0) = (0, 0, 4). They share the diagonal 0-2. Triangle 0 covers the points
// with y < x, triangle 1 those with y > x.
const uint32_t kSquareFaces[] = {0, 1, 2, 0, 2, 3};

// Scope guard: the library is closed when the test body ends, also when a failed ASSERT returns
// early.
struct Lib {
  Lib() { dInitZEL2(0); }
  ~Lib() { dCloseZEL(); }
};

TEST(MeshRay, DownOntoASquareInBothOrders) {
  Lib lib;
  dTriMeshDataID data = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(data, kSquare, 12, 4, kSquareFaces, 6, 12);
  dGeomID mesh = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
  dGeomSetPosition(mesh, 0, 0, 1);
  dGeomID ray = dCreateRay(nullptr, 10);
  // The mesh sits at z = 1 and the ray starts at z = 5, so the depth is 4. The point (0.5, -0.3)
  // has y < x and is well off the diagonal, so just triangle 0 is hit.
  dGeomRaySet(ray, 0.5f, -0.3f, 5, 0, 0, -1);
  dContactPoint c[4];
  ASSERT_EQ(dCollide(ray, mesh, 4, c, sizeof(dContactPoint)), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 4);
  EXPECT_FLOAT_EQ(c[0].pos[0], 0.5f);
  EXPECT_FLOAT_EQ(c[0].pos[1], -0.3f);
  EXPECT_FLOAT_EQ(c[0].pos[2], 1);
  EXPECT_FLOAT_EQ(c[0].normal[2], 1);  // faces the ray's start
  EXPECT_EQ(c[0].g1, ray);
  EXPECT_EQ(c[0].g2, mesh);
  EXPECT_EQ(c[0].side2, 0);  // the triangle below the diagonal
  // With the arguments swapped, the geoms and sides change places and the normal turns round.
  ASSERT_EQ(dCollide(mesh, ray, 4, c, sizeof(dContactPoint)), 1);
  EXPECT_FLOAT_EQ(c[0].normal[2], -1);
  EXPECT_EQ(c[0].g1, mesh);
  EXPECT_EQ(c[0].side1, 0);
  // Too short to reach, or pointing away: nothing.
  dGeomRaySetLength(ray, 3.9f);
  EXPECT_EQ(dCollide(ray, mesh, 4, c, sizeof(dContactPoint)), 0);
  // The full length is restored first, so that the next miss can only come from the direction.
  dGeomRaySetLength(ray, 10);
  dGeomRaySet(ray, 0.5f, -0.3f, 5, 0, 0, 1);
  EXPECT_EQ(dCollide(ray, mesh, 4, c, sizeof(dContactPoint)), 0);
  // From below the back face is hit unless culled.
  dGeomRaySet(ray, 0.5f, -0.3f, -2, 0, 0, 1);
  // From z = -2 up to the mesh at z = 1 is a depth of 3. The normal stays +z although the ray
  // arrives from below.
  ASSERT_EQ(dCollide(ray, mesh, 4, c, sizeof(dContactPoint)), 1);
  EXPECT_FLOAT_EQ(c[0].depth, 3);
  EXPECT_FLOAT_EQ(c[0].normal[2], 1);  // the triangle's own normal
  dGeomRaySetBackfaceCull(ray, 1);
  EXPECT_EQ(dCollide(ray, mesh, 4, c, sizeof(dContactPoint)), 0);
  dGeomDestroy(ray);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(data);
}

// One triangle the ray crosses, by the scan.
struct ScanHit {
  int triangle;
  // Can be negative or exceed the ray's length, because the scan keeps hits up to 1 beyond either
  // end.
  double t;       // distance along the ray
  // The least of u, v and 1 - u - v; u = 0.5 and v = 0.6 give -0.1, a point outside.
  double margin;  // least barycentric coordinate: below 0 outside
  bool front;     // seen from the side its normal faces
  double n[3];    // its unit normal, (v1 - v0) x (v2 - v0)
};

// Fixture with one fixed soup in one fixed pose and a single ray that is aimed anew for each
// trial. A test calls randomRay, takes the reference from scan, runs dCollide and passes the
// contacts to checkContact. scan and checkContact read the ray back from the geom, so it must not
// be moved between these calls.
class MeshRaySoup : public ::testing::Test {
 protected:
  static constexpr int kTriangles = 400;

  void SetUp() override {
    ASSERT_EQ(dInitZEL2(0), 1);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> box(-5, 5), edge(-1.5f, 1.5f);
    for (int t = 0; t < kTriangles; ++t) {
      // A centre plus an offset of up to 1.5 per axis keeps the corners within 6.5 of the mesh's
      // origin. No two triangles share a vertex, hence the plain index 3 * t + k.
      const float c[3] = {box(rng), box(rng), box(rng)};
      for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) vertices.push_back(c[i] + edge(rng));
        indices.push_back(3 * t + k);
      }
    }
    data = dGeomTriMeshDataCreate();
    // Built only after both vectors are complete, since a later push_back could move their storage
    // away from the addresses passed here.
    dGeomTriMeshDataBuildSingle(data, vertices.data(), 12, 3 * kTriangles, indices.data(),
                                3 * kTriangles, 12);
    mesh = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
    dGeomSetPosition(mesh, 0.7f, -1.2f, 2.1f);
    dMat3 R;
    dRFromAxisAndAngle(R, 1, 2, 0.5f, 0.8f);
    dGeomSetRotation(mesh, R);
    // The length of 1 is only a start value; randomRay sets another before each trial.
    ray = dCreateRay(nullptr, 1);
  }
  void TearDown() override {
    // The geom goes before the mesh data it refers to, and the library is closed last.
    dGeomDestroy(ray);
    dGeomDestroy(mesh);
    dGeomTriMeshDataDestroy(data);
    dCloseZEL();
  }

  // A random ray from around the soup, towards it more often than not.
  void randomRay(std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    double s[3], d[3];
    for (int k = 0; k < 3; ++k) s[k] = 9 * u(rng);
    double len = 0;
    // Draws again when the vector is shorter than 0.1, so the division by len below stays well
    // conditioned.
    do {
      // Leans the direction back towards the origin: for s[k] = 9 the component falls in [-1.4,
      // 0.6], for s[k] = 0 in [-1, 1].
      for (int k = 0; k < 3; ++k) d[k] = u(rng) - 0.4 * s[k] / 9;
      len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    } while (len < 0.1);
    dGeomRaySet(ray, (dScalar)s[0], (dScalar)s[1], (dScalar)s[2], (dScalar)(d[0] / len),
                (dScalar)(d[1] / len), (dScalar)(d[2] / len));
    // Lengths run from 4 (a draw of -1) to 20 (a draw of 1), so some rays end inside the soup.
    dGeomRaySetLength(ray, (dScalar)(4 + 16 * (u(rng) + 1) / 2));
  }

  // Every triangle the current ray's line crosses within [-1, length + 1],
  // whatever the margin, in world coordinates.
  std::vector<ScanHit> scan() const {
    dVec3 start, dir;
    // Read back from the geom, so the scan works from the same rounded values as the library and
    // not from the doubles of randomRay.
    dGeomRayGet(ray, start, dir);
    const double len = dGeomRayGetLength(ray);
    const dScalar *p = dGeomGetPosition(mesh);
    // Rows of four scalars: R[4 * i + k] is row i, column k. Vertices go to world coordinates as R
    // m + p.
    const dScalar *R = dGeomGetRotation(mesh);
    std::vector<ScanHit> out;
    for (int t = 0; t < kTriangles; ++t) {
      double v[3][3];
      for (int k = 0; k < 3; ++k) {
        const float *m = &vertices[3 * indices[3 * t + k]];
        for (int i = 0; i < 3; ++i)
          v[k][i] = R[4 * i] * (double)m[0] + R[4 * i + 1] * (double)m[1] + R[4 * i + 2] * (double)m[2] + p[i];
      }
      // Solves start + t d = v0 + bu e1 + bv e2 by Cramer's rule; the three unknowns share the
      // denominator det.
      double e1[3], e2[3], q[3], w[3], r[3], n[3];
      for (int i = 0; i < 3; ++i) e1[i] = v[1][i] - v[0][i], e2[i] = v[2][i] - v[0][i];
      auto cross = [](double *o, const double *a, const double *b) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
      };
      auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
      const double d[3] = {dir[0], dir[1], dir[2]};
      cross(q, d, e2);
      // Equals -d . (e1 x e2), so it is positive when the ray runs against the triangle's normal.
      // That sign becomes the hit's front flag.
      const double det = dot(e1, q);
      // A ray parallel to the plane, or a triangle without area, has no single crossing point, and
      // dividing by det would blow up.
      if (std::fabs(det) < 1e-12) continue;
      for (int i = 0; i < 3; ++i) w[i] = start[i] - v[0][i];
      const double bu = dot(w, q) / det;
      cross(r, w, e1);
      const double bv = dot(d, r) / det;
      const double t_hit = dot(e2, r) / det;
      // A much wider range than allowed() accepts, so the decision about the ends is left to
      // clear() and allowed().
      if (t_hit < -1 || t_hit > len + 1) continue;
      cross(n, e1, e2);
      // Cannot be zero here: a zero normal would have made det zero and been skipped above.
      const double nl = std::sqrt(dot(n, n));
      ScanHit h{t, t_hit, std::min({bu, bv, 1 - bu - bv}), det > 0, {n[0] / nl, n[1] / nl, n[2] / nl}};
      out.push_back(h);
    }
    return out;
  }

  // Hits the tree must find (clearly inside the triangle and the length) and
  // hits it may report (up to rounding at an edge or an end).
  static bool clear(const ScanHit &h, double len) {
    return h.margin > 1e-4 && h.t > 1e-3 && h.t < len - 1e-3;
  }
  // Its bounds lie as far outside the exact limits as those of clear() lie inside, so every clear
  // hit is also allowed. A hit between the two, such as one with a margin of 0.00005, may be
  // reported or missed without failing a test.
  static bool allowed(const ScanHit &h, double len) {
    return h.margin > -1e-4 && h.t > -1e-3 && h.t < len + 1e-3;
  }

  // The contact is a hit of the scan, consistent with it; returns that hit.
  const ScanHit *checkContact(const dContactPoint &c, const std::vector<ScanHit> &hits) const {
    dVec3 start, dir;
    dGeomRayGet(ray, start, dir);
    const double len = dGeomRayGetLength(ray);
    EXPECT_EQ(c.g1, ray);
    EXPECT_EQ(c.g2, mesh);
    EXPECT_EQ(c.side1, -1);
    // The scan holds at most one entry per triangle, so the number identifies the hit.
    const auto it = std::find_if(hits.begin(), hits.end(), [&](const ScanHit &h) { return h.triangle == c.side2; });
    if (it == hits.end() || !allowed(*it, len)) {
      ADD_FAILURE() << "triangle " << c.side2 << " reported but not crossed";
      return nullptr;
    }
    EXPECT_NEAR(c.depth, it->t, 1e-3);
    for (int i = 0; i < 3; ++i) {
      // Uses the contact's own depth, so this checks that position and depth agree, apart from the
      // looser depth check above.
      EXPECT_NEAR(c.pos[i], start[i] + c.depth * dir[i], 1e-4);
      EXPECT_NEAR(c.normal[i], it->n[i], 1e-4);
    }
    // Points into the caller's vector, which must outlive the use of the result; passing a
    // temporary would leave the pointer dangling.
    return &*it;
  }

  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  dTriMeshDataID data = nullptr;
  dGeomID mesh = nullptr, ray = nullptr;
  // As many as the largest limit a test passes to dCollide.
  dContactPoint c[64];
};

TEST_F(MeshRaySoup, AllHitsAreTheScansHits) {
  std::mt19937 rng(7);
  int total = 0;
  for (int r = 0; r < 300; ++r) {
    randomRay(rng);
    const double len = dGeomRayGetLength(ray);
    const std::vector<ScanHit> hits = scan();
    const int n = dCollide(ray, mesh, 64, c, sizeof(dContactPoint));
    // A full buffer could mean a list cut short, and the check for missed triangles would then
    // prove nothing.
    ASSERT_LT(n, 64) << "a ray with more hits than room";
    std::vector<int> found;
    for (int i = 0; i < n; ++i) {
      checkContact(c[i], hits);
      found.push_back(c[i].side2);
    }
    // Both adjacent_find and binary_search below need the sorted order.
    std::sort(found.begin(), found.end());
    EXPECT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end()) << "a triangle twice";
    for (const ScanHit &h : hits)
      if (clear(h, len)) {
        EXPECT_TRUE(std::binary_search(found.begin(), found.end(), h.triangle)) << "ray " << r << " missed triangle " << h.triangle;
      }
    total += n;
  }
  EXPECT_GT(total, 100);  // the rays do meet the soup
}

TEST_F(MeshRaySoup, ClosestHitWithAndWithoutBackFaces) {
  std::mt19937 rng(11);
  for (int cull = 0; cull < 2; ++cull) {
    // Set once per pass; the test relies on both flags surviving the dGeomRaySet calls in
    // randomRay.
    dGeomRaySetClosestHit(ray, 1);
    dGeomRaySetBackfaceCull(ray, cull);
    int hit_rays = 0;
    for (int r = 0; r < 300; ++r) {
      randomRay(rng);
      const double len = dGeomRayGetLength(ray);
      // 1e30 stands for no hit. As clear hits are also allowed, nearest_allowed never exceeds
      // nearest_clear.
      double nearest_clear = 1e30, nearest_allowed = 1e30;
      for (const ScanHit &h : scan()) {
        if (cull && !h.front) continue;
        if (clear(h, len)) nearest_clear = std::min(nearest_clear, h.t);
        if (allowed(h, len)) nearest_allowed = std::min(nearest_allowed, h.t);
      }
      const std::vector<ScanHit> hits = scan();
      // Room for many: the closest hit alone is reported.
      const int n = dCollide(ray, mesh, 8, c, sizeof(dContactPoint));
      if (nearest_clear < 1e30) {
        EXPECT_EQ(n, 1) << "ray " << r;
      }
      if (nearest_allowed == 1e30) {
        EXPECT_EQ(n, 0) << "ray " << r;
      }
      ASSERT_LE(n, 1);
      if (n == 0) continue;
      ++hit_rays;
      const ScanHit *h = checkContact(c[0], hits);
      if (h != nullptr && cull) {
        EXPECT_TRUE(h->front) << "a back face reported";
      }
      // The depth must fall between the two bounds: with an edge hit at 2 and a clear one at 5,
      // anything from 1.999 to 5.001 passes, since the edge hit may or may not count.
      EXPECT_GE(c[0].depth, nearest_allowed - 1e-3);
      EXPECT_LE(c[0].depth, nearest_clear + 1e-3);
    }
    EXPECT_GT(hit_rays, 50);
  }
}

TEST_F(MeshRaySoup, FirstContactAndTheContactLimit) {
  std::mt19937 rng(13);
  for (int r = 0; r < 300; ++r) {
    randomRay(rng);
    const double len = dGeomRayGetLength(ray);
    const std::vector<ScanHit> hits = scan();
    int clear_hits = 0, allowed_hits = 0;
    for (const ScanHit &h : hits) clear_hits += clear(h, len), allowed_hits += allowed(h, len);
    dGeomRaySetFirstContact(ray, 1);
    int n = dCollide(ray, mesh, 8, c, sizeof(dContactPoint));
    // One clear hit makes a contact compulsory. Without one, n is compared with itself and only
    // the checks below constrain it.
    EXPECT_EQ(n, clear_hits > 0 ? 1 : n);
    EXPECT_LE(n, 1);
    if (allowed_hits == 0) {
      EXPECT_EQ(n, 0);
    }
    if (n == 1) checkContact(c[0], hits);
    dGeomRaySetFirstContact(ray, 0);
    n = dCollide(ray, mesh, 2, c, sizeof(dContactPoint));
    EXPECT_LE(n, 2);
    // With five clear hits this and the line above force exactly 2; with one clear hit, 1 or 2 may
    // be reported.
    EXPECT_GE(n, std::min(2, clear_hits));
    for (int i = 0; i < n; ++i) checkContact(c[i], hits);
  }
}

// A nonzero return keeps the hit, so even triangles pass.
int rejectOddHit(dGeomID, dGeomID, int triangle, dScalar, dScalar) { return triangle % 2 == 0; }
// Keeps the triangles whose number is not a multiple of 3. With both filters set, 2, 4, 8 and 10
// survive, while 6 passes the first and fails this one.
int rejectThirds(dGeomID, dGeomID, int triangle) { return triangle % 3 != 0; }

TEST_F(MeshRaySoup, FiltersSkipHits) {
  dGeomTriMeshSetRayCallback(mesh, &rejectOddHit);
  dGeomTriMeshSetCallback(mesh, &rejectThirds);
  std::mt19937 rng(17);
  for (int r = 0; r < 300; ++r) {
    randomRay(rng);
    const double len = dGeomRayGetLength(ray);
    const std::vector<ScanHit> hits = scan();
    const int n = dCollide(ray, mesh, 64, c, sizeof(dContactPoint));
    std::vector<int> found;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(c[i].side2 % 2 == 0 && c[i].side2 % 3 != 0) << "filtered triangle " << c[i].side2;
      checkContact(c[i], hits);
      found.push_back(c[i].side2);
    }
    for (const ScanHit &h : hits)
      if (clear(h, len) && h.triangle % 2 == 0 && h.triangle % 3 != 0) {
        EXPECT_NE(std::find(found.begin(), found.end(), h.triangle), found.end());
      }
  }
}

}  // namespace
