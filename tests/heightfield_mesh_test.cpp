// Height fields against triangle meshes: grid points poking into a closed
// mesh give contacts as deep as the mesh must rise along the field's normal
// to clear them (checked against the exit distance of the box each mesh is
// made of, a scan of every triangle and the box geom of the same size);
// points by an open mesh give none; a mesh body rests on a bed of nails as
// a box body does.
#include <gtest/gtest.h>
#include <minizel/minizel.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision_test_support.h"

namespace {

class HeightfieldMeshTest : public zeltest::HeightfieldFixture {};

// A box in mesh coordinates: centre, half sizes, turned by `tilt` about
// the mesh's z axis.
struct Block {
  double c[3], h[3];
  double tilt = 0;
  // Block coordinates of mesh point p (from the centre) and back.
  void toBlock(const double *p, double *l, bool direction = false) const {
    const double t[3] = {p[0] - (direction ? 0 : c[0]), p[1] - (direction ? 0 : c[1]),
                         p[2] - (direction ? 0 : c[2])};
    const double co = std::cos(tilt), si = std::sin(tilt);
    l[0] = co * t[0] + si * t[1];
    l[1] = -si * t[0] + co * t[1];
    l[2] = t[2];
  }
  void toMesh(const double *l, double *p) const {
    const double co = std::cos(tilt), si = std::sin(tilt);
    p[0] = c[0] + co * l[0] - si * l[1];
    p[1] = c[1] + si * l[0] + co * l[1];
    p[2] = c[2] + l[2];
  }
};

// A mesh of closed boxes (outward faces counter-clockwise) or of open
// triangles; keeps the arrays the mesh data reads.
struct Mesh {
  std::vector<float> v;
  std::vector<uint32_t> idx;
  std::vector<Block> blocks;

  void addBlock(const Block &b) {
    const uint32_t base = static_cast<uint32_t>(v.size() / 3);
    for (int k = 0; k < 8; ++k) {
      const double l[3] = {k & 1 ? b.h[0] : -b.h[0], k & 2 ? b.h[1] : -b.h[1],
                           k & 4 ? b.h[2] : -b.h[2]};
      double p[3];
      b.toMesh(l, p);
      for (double x : p) v.push_back(float(x));
    }
    static const uint32_t faces[36] = {1, 3, 7, 1, 7, 5, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
                                       0, 1, 5, 0, 5, 4, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};
    for (uint32_t f : faces) idx.push_back(base + f);
    blocks.push_back(b);
  }
  dTriMeshDataID build() const {
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(d, v.data(), 12, int(v.size() / 3), idx.data(), int(idx.size()),
                                12);
    return d;
  }
};

// World position of mesh point l of geom g.
void toWorld(dGeomID g, const double *l, double *w) {
  const dScalar *R = dGeomGetRotation(g), *p = dGeomGetPosition(g);
  for (int i = 0; i < 3; ++i)
    w[i] = p[i] + R[4 * i] * l[0] + R[4 * i + 1] * l[1] + R[4 * i + 2] * l[2];
}
// Mesh coordinates of world point w.
void toMesh(dGeomID g, const double *w, double *l) {
  const dScalar *R = dGeomGetRotation(g), *p = dGeomGetPosition(g);
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = w[i] - p[i];
  for (int j = 0; j < 3; ++j) l[j] = R[j] * t[0] + R[4 + j] * t[1] + R[8 + j] * t[2];
}
void toMeshAxes(dGeomID g, const double *w, double *l) {
  const dScalar *R = dGeomGetRotation(g);
  for (int j = 0; j < 3; ++j) l[j] = R[j] * w[0] + R[4 + j] * w[1] + R[8 + j] * w[2];
}

// The block of the mesh holding world point q strictly inside, or -1.
int blockHolding(const Mesh &m, dGeomID g, const double *q) {
  double p[3];
  toMesh(g, q, p);
  for (size_t b = 0; b < m.blocks.size(); ++b) {
    double l[3];
    m.blocks[b].toBlock(p, l);
    bool in = true;
    for (int k = 0; k < 3; ++k) in = in && std::fabs(l[k]) < m.blocks[b].h[k];
    if (in) return int(b);
  }
  return -1;
}

// Distance from world point q inside block b, along world direction d, to
// where a ray leaves the block: the nearest of the slab exits.
double blockExit(const Mesh &m, dGeomID g, int b, const double *q, const double *d) {
  double p[3], pd[3], l[3], ld[3];
  toMesh(g, q, p);
  toMeshAxes(g, d, pd);
  m.blocks[b].toBlock(p, l);
  m.blocks[b].toBlock(pd, ld, true);
  double t = 1e30;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(ld[k]) < 1e-12) continue;
    const double face = ld[k] > 0 ? m.blocks[b].h[k] : -m.blocks[b].h[k];
    t = std::min(t, (face - l[k]) / ld[k]);
  }
  return t;
}

// Nearest crossing of the ray (o, d), both world, with the mesh: a scan of
// every triangle in double precision.
struct Crossing {
  bool hit = false;
  double t = 0;
  bool leaving = false;  // the triangle's outward side faces along d
};
Crossing firstCrossing(const Mesh &m, dGeomID g, const double *o, const double *d) {
  Crossing best;
  for (size_t f = 0; f + 2 < m.idx.size(); f += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const double l[3] = {m.v[3 * m.idx[f + k]], m.v[3 * m.idx[f + k] + 1],
                           m.v[3 * m.idx[f + k] + 2]};
      toWorld(g, l, p[k]);
    }
    double e1[3], e2[3], n[3];
    for (int i = 0; i < 3; ++i) {
      e1[i] = p[1][i] - p[0][i];
      e2[i] = p[2][i] - p[0][i];
    }
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (std::fabs(nd) < 1e-12) continue;
    const double t =
        (n[0] * (p[0][0] - o[0]) + n[1] * (p[0][1] - o[1]) + n[2] * (p[0][2] - o[2])) / nd;
    if (t < 0) continue;
    double x[3];
    for (int i = 0; i < 3; ++i) x[i] = o[i] + t * d[i];
    // Inside when x lies on the inner side of all three edges.
    bool in = true;
    for (int k = 0; k < 3 && in; ++k) {
      const double *a = p[k], *b = p[(k + 1) % 3];
      const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double ax[3] = {x[0] - a[0], x[1] - a[1], x[2] - a[2]};
      const double c[3] = {ab[1] * ax[2] - ab[2] * ax[1], ab[2] * ax[0] - ab[0] * ax[2],
                           ab[0] * ax[1] - ab[1] * ax[0]};
      in = c[0] * n[0] + c[1] * n[1] + c[2] * n[2] >= 0;
    }
    if (!in) continue;
    if (!best.hit || t < best.t) {
      best.hit = true;
      best.t = t;
      best.leaving = nd > 0;
    }
  }
  return best;
}

// Contacts of grid points (the plane pass names a triangle of the mesh).
std::vector<dContactPoint> vertexContacts(const dContactPoint *c, int n) {
  std::vector<dContactPoint> out;
  for (int k = 0; k < n; ++k)
    if (c[k].side1 == -1 && c[k].side2 == -1) out.push_back(c[k]);
  return out;
}

// Field of 13 x 13 samples 0.5 m apart (x and z from -3 to 3), flat at 0
// but for single grid points raised to the given heights. Spikes at least
// two samples apart share no triangle.
struct Spike {
  int i, j;
  float height;
};
std::vector<float> spikeField(const std::vector<Spike> &spikes) {
  std::vector<float> h(13 * 13, 0.0f);
  for (const Spike &s : spikes) h[size_t(s.j) * 13 + s.i] = s.height;
  return h;
}
double gridX(int i) { return -3 + 0.5 * i; }

TEST_F(HeightfieldMeshTest, SpikesInsideClosedMeshesGiveContactsAsDeepAsTheExit) {
  // One block turned about y, and two stacked blocks with a gap between
  // them (a probe from the upper block crosses the lower one too, so only
  // its nearest crossing tells where it leaves).
  Mesh single, stacked, tilted;
  single.addBlock({{0, 0, 0}, {2, 0.5, 1.6}});
  stacked.addBlock({{0, -0.4, 0}, {1.8, 0.1, 1.8}});
  stacked.addBlock({{0, 0.15, 0}, {1.8, 0.15, 1.8}});
  // Two parallel slabs rising along x: the box of each face spans most
  // of the height of the pair, so the crossing found first is often not
  // the nearest.
  tilted.addBlock({{0, 0.15, 0}, {1.8, 0.15, 1.6}, 0.3});
  tilted.addBlock({{0, -0.35, 0}, {1.8, 0.1, 1.6}, 0.3});
  struct Case {
    const Mesh *mesh;
    double pos[3];
    double yaw;
    std::vector<Spike> spikes;
  };
  // clang-format off
  const Case cases[] = {
      // Bottom at 0.8; the spike at (2, -1.5) lies in the box of the turned
      // block but outside the block.
      {&single, {0.1, 1.3, -0.05}, 0.3,
       {{4, 6, 0.9f}, {7, 6, 1.0f}, {9, 4, 0.85f}, {4, 9, 1.1f}, {6, 9, 0.7f}, {10, 2, 1.0f}, {7, 3, 1.05f}}},
      // Lower block 0.8 to 1.0, gap to 1.3, upper block to 1.6.
      {&stacked, {0.05, 1.3, 0.02}, 0,
       {{4, 6, 0.9f}, {7, 6, 1.15f}, {9, 4, 1.45f}, {4, 9, 1.25f}, {7, 9, 1.7f}, {9, 8, 0.95f}, {5, 3, 1.55f}}},
      // Upper slab about 1.13 to 1.28 at x = -1, lower one 1.29 to 1.5 at x = 1.5.
      {&tilted, {0.05, 1.3, 0.02}, 0,
       {{4, 6, 1.2f}, {7, 6, 1.1f}, {9, 4, 1.8f}, {5, 9, 1.0f}, {9, 8, 1.35f}, {5, 3, 1.4f}, {7, 9, 1.3f}}},
  };
  // clang-format on

  // Placed, the field is turned and moved, and the mesh with it.
  dMat3 Rf;
  dRFromAxisAndAngle(Rf, 0.3f, 0.2f, 1, 0.6f);
  const double Pf[3] = {1, -2, 0.5};
  for (int placed = 0; placed < 2; ++placed)
    for (const Case &k : cases) {
      SCOPED_TRACE(k.mesh == &single    ? "single block"
                   : k.mesh == &stacked ? "stacked blocks"
                                        : "tilted slabs");
      SCOPED_TRACE(placed ? "placed" : "not placed");
      // Field coordinates to world ones (a direction when `dir`).
      auto world = [&](const double *l, double *w, bool dir) {
        for (int i = 0; i < 3; ++i)
          w[i] = placed ? Rf[4 * i] * l[0] + Rf[4 * i + 1] * l[1] + Rf[4 * i + 2] * l[2] +
                              (dir ? 0 : Pf[i])
                        : l[i];
      };
      const std::vector<float> h = spikeField(k.spikes);
      dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 6, 6, 13, 13, 1, 0, 1, 0);
      dGeomID field = dCreateHeightfield(nullptr, data, placed);
      if (placed) {
        dGeomSetRotation(field, Rf);
        dGeomSetPosition(field, dScalar(Pf[0]), dScalar(Pf[1]), dScalar(Pf[2]));
      }
      meshes.push_back(k.mesh->build());
      dGeomID mesh = dCreateTriMesh(nullptr, meshes.back(), nullptr, nullptr, nullptr);
      double pos[3];
      world(k.pos, pos, false);
      dGeomSetPosition(mesh, dScalar(pos[0]), dScalar(pos[1]), dScalar(pos[2]));
      dMat3 Ry, R;
      dRFromAxisAndAngle(Ry, 0, 1, 0, dScalar(k.yaw));
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
          double col[3] = {Ry[j], Ry[4 + j], Ry[8 + j]}, wc[3];
          world(col, wc, true);
          R[4 * i + j] = j < 3 ? dScalar(wc[i]) : 0;
        }
      dGeomSetRotation(mesh, R);

      dContactPoint c[64];
      const int n = dCollide(field, mesh, 64, c, sizeof c[0]);
      const std::vector<dContactPoint> vc = vertexContacts(c, n);
      int expected = 0;
      for (const Spike &s : k.spikes) {
        const double local[3] = {gridX(s.i), s.height, gridX(s.j)};
        double tip[3];
        world(local, tip, false);
        const int b = blockHolding(*k.mesh, mesh, tip);
        expected += b >= 0;
        const dContactPoint *hit = nullptr;
        for (const dContactPoint &p : vc)
          if (std::fabs(p.pos[0] - tip[0]) < 1e-5 && std::fabs(p.pos[1] - tip[1]) < 1e-5 &&
              std::fabs(p.pos[2] - tip[2]) < 1e-5)
            hit = &p;
        SCOPED_TRACE(testing::Message() << "spike " << s.i << " " << s.j << " block " << b);
        ASSERT_EQ(hit != nullptr, b >= 0);
        if (hit == nullptr) {
          // Straight down from a point outside, the nearest crossing (if
          // any) enters the mesh.
          const double ldown[3] = {0, -1, 0};
          double down[3];
          world(ldown, down, true);
          EXPECT_FALSE(firstCrossing(*k.mesh, mesh, tip, down).leaving);
          continue;
        }
        // The field's normal on that spike points up and out of its tip.
        const double d[3] = {hit->normal[0], hit->normal[1], hit->normal[2]};
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1, 1e-5);
        const dScalar *up = hit->normal;
        double fieldUp[3];
        const double ly[3] = {0, 1, 0};
        world(ly, fieldUp, true);
        EXPECT_LT(up[0] * fieldUp[0] + up[1] * fieldUp[1] + up[2] * fieldUp[2], -0.1);
        EXPECT_NEAR(hit->depth, blockExit(*k.mesh, mesh, b, tip, d), 2e-5);
        const Crossing x = firstCrossing(*k.mesh, mesh, tip, d);
        EXPECT_TRUE(x.hit && x.leaving);
        EXPECT_NEAR(hit->depth, x.t, 2e-5);
        EXPECT_EQ(hit->g1, field);
        EXPECT_EQ(hit->g2, mesh);
      }
      EXPECT_GE(expected, 3);
      EXPECT_EQ(int(vc.size()), expected);
      // The mesh's triangle callback sees the probe ray: with every triangle
      // refused, no probe crosses any.
      dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID other, int) {
        EXPECT_EQ(dGeomGetClass(other), dClassRay);
        return 0;
      });
      const int refused = dCollide(field, mesh, 64, c, sizeof c[0]);
      EXPECT_TRUE(vertexContacts(c, refused).empty());
      dGeomDestroy(mesh);
      dGeomDestroy(field);
    }
}

// A box geom and a mesh of the same box on a rough field find the same
// grid points inside them.
TEST_F(HeightfieldMeshTest, MeshOfABoxMeetsARoughFieldAsTheBoxDoes) {
  // Rough only well inside the box's footprint however it turns, so that
  // no corner of the box lies over a rough triangle: what the plane
  // colliders of the two classes find (each picks corners its own way)
  // cannot differ.
  const dScalar cx = 0.03f, cz = -0.04f;
  std::vector<float> h;
  dRandSetSeed(5);
  for (int z = 0; z < 21; ++z)
    for (int x = 0; x < 21; ++x) {
      const dScalar dx = -2.5f + 0.25f * x - cx, dz = -2.5f + 0.25f * z - cz;
      h.push_back(dx * dx + dz * dz < 0.7f * 0.7f ? 0.12f * dRandReal() : 0.0f);
    }
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 5, 5, 21, 21, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  Mesh m;
  m.addBlock({{0, 0, 0}, {1, 0.25, 0.8}});
  meshes.push_back(m.build());
  dGeomID mesh = keep(dCreateTriMesh(nullptr, meshes.back(), nullptr, nullptr, nullptr));
  dGeomID box = keep(dCreateBox(nullptr, 2, 0.5f, 1.6f));
  int seen = 0, deepBelow = 0;
  for (int pose = 0; pose < 6; ++pose) {
    const dScalar yaw = 0.37f * pose;
    dMat3 R;
    dRFromAxisAndAngle(R, 0, 1, 0, yaw);
    for (dGeomID g : {mesh, box}) {
      dGeomSetRotation(g, R);
      dGeomSetPosition(g, cx, 0.07f + 0.25f, cz);  // bottom at 0.07
    }
    dContactPoint cm[64], cb[64];
    const int nm = dCollide(field, mesh, 64, cm, sizeof cm[0]);
    const int nb = dCollide(field, box, 64, cb, sizeof cb[0]);
    SCOPED_TRACE(testing::Message() << "pose " << pose);
    ASSERT_EQ(nm, nb);
    ASSERT_LT(nm, 64);
    auto twinIn = [](const dContactPoint &c, const dContactPoint *set, int n) {
      const dContactPoint *twin = nullptr;
      for (int j = 0; j < n; ++j)
        if (std::fabs(c.pos[0] - set[j].pos[0]) < 1e-5f &&
            std::fabs(c.pos[1] - set[j].pos[1]) < 1e-5f &&
            std::fabs(c.pos[2] - set[j].pos[2]) < 1e-5f)
          twin = &set[j];
      return twin;
    };
    for (int i = 0; i < nm; ++i) {
      // Only grid points: they lie on the 0.25 m lattice.
      const double gx = cm[i].pos[0] * 4, gz = cm[i].pos[2] * 4;
      EXPECT_NEAR(gx, std::round(gx), 1e-4);
      EXPECT_NEAR(gz, std::round(gz), 1e-4);
      const dContactPoint *twin = twinIn(cm[i], cb, nb);
      ASSERT_NE(twin, nullptr) << "mesh contact " << i;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(cm[i].normal[k], twin->normal[k], 1e-6f);
      const double q[3] = {cm[i].pos[0], cm[i].pos[1], cm[i].pos[2]};
      const double d[3] = {cm[i].normal[0], cm[i].normal[1], cm[i].normal[2]};
      ASSERT_EQ(blockHolding(m, mesh, q), 0);
      EXPECT_NEAR(cm[i].depth, blockExit(m, mesh, 0, q, d), 1e-5);
      // The box geom measures the straight way out; near the bottom that is
      // the same exit, along the vertical.
      double l[3];
      toMesh(mesh, q, l);
      const double bottom = l[1] + 0.25;
      if (bottom < 1 - std::fabs(l[0]) && bottom < 0.8 - std::fabs(l[2])) {
        EXPECT_NEAR(cm[i].depth * -d[1], twin->depth, 1e-5);
        ++deepBelow;
      }
    }
    seen += nm;
  }
  EXPECT_GE(seen, 30);
  EXPECT_GE(deepBelow, 20);
}

// A point outside an open mesh gets no contact, whether the probe from it
// meets the mesh's front (a point above it) or nothing (a point under it).
TEST_F(HeightfieldMeshTest, OpenMeshesGetNoGridPointContacts) {
  std::vector<float> h;
  for (int z = 0; z < 17; ++z)
    for (int x = 0; x < 17; ++x)
      h.push_back(0.8f + 0.6f * std::sin(1.1f * x + 0.3f) * std::cos(0.9f * z - 0.2f));
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 4, 4, 17, 17, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));

  // A tilted quad facing up, rising from 0.6 to 1.2 along x.
  Mesh quad;
  quad.v = {-1.5f, 0.6f, -1.5f, 1.5f, 1.2f, -1.5f, 1.5f, 1.2f, 1.5f, -1.5f, 0.6f, 1.5f};
  quad.idx = {0, 2, 1, 0, 3, 2};
  // A wavy sheet facing up.
  Mesh sheet;
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) {
      const float x = -1.6f + 0.4f * i, z = -1.6f + 0.4f * j;
      sheet.v.insert(sheet.v.end(), {x, 0.9f + 0.25f * std::sin(2 * x) * std::cos(1.5f * z), z});
    }
  for (uint32_t j = 0; j < 8; ++j)
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t a = 9 * j + i;
      sheet.idx.insert(sheet.idx.end(), {a, a + 9, a + 1, a + 1, a + 9, a + 10});
    }
  for (const Mesh *m : {&quad, &sheet}) {
    SCOPED_TRACE(m == &quad ? "quad" : "sheet");
    meshes.push_back(m->build());
    dGeomID mesh = dCreateTriMesh(nullptr, meshes.back(), nullptr, nullptr, nullptr);
    int above = 0, under = 0;
    for (int pose = 0; pose < 5; ++pose) {
      dGeomSetPosition(mesh, 0.13f * pose - 0.2f, 0.05f * pose - 0.1f, 0.1f - 0.09f * pose);
      dMat3 R;
      dRFromAxisAndAngle(R, 0, 1, 0, 0.4f * pose);
      dGeomSetRotation(mesh, R);
      // The setting really has grid points above and under the mesh.
      dScalar b[6];
      dGeomGetAABB(mesh, b);
      for (int z = 0; z < 17; ++z)
        for (int x = 0; x < 17; ++x) {
          const double q[3] = {-2 + 0.25 * x, h[size_t(z) * 17 + x], -2 + 0.25 * z};
          if (q[0] < b[0] || q[0] > b[1] || q[2] < b[4] || q[2] > b[5] || q[1] < b[2]) continue;
          const double down[3] = {0, -1, 0}, up[3] = {0, 1, 0};
          const Crossing cd = firstCrossing(*m, mesh, q, down);
          above += cd.hit && !cd.leaving;
          under += firstCrossing(*m, mesh, q, up).hit;
        }
      dContactPoint c[64];
      const int n = dCollide(field, mesh, 64, c, sizeof c[0]);
      SCOPED_TRACE(testing::Message() << "pose " << pose);
      EXPECT_TRUE(vertexContacts(c, n).empty());
    }
    EXPECT_GE(above, 10);
    EXPECT_GE(under, 10);
    dGeomDestroy(mesh);
  }
}

// A box body and a body carrying a mesh of the same box dropped on a bed
// of nails: only the nails' tips hold them up, and both come to rest on
// the tips.
TEST_F(HeightfieldMeshTest, MeshBodyRestsOnABedOfNailsAsABoxBodyDoes) {
  const dScalar kNail = 0.06f;
  const int nx = 33, nz = 17;
  std::vector<float> h(size_t(nx) * nz, 0.0f);
  for (int z = 2; z < nz - 2; z += 2)
    for (int x = 2; x < nx - 2; x += 2) h[size_t(z) * nx + x] = kNail;
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 8, 4, nx, nz, 1, 0, 1, 0);
  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, -9.81f, 0);
  dWorldSetERP(world, 0.2f);
  dWorldSetCFM(world, 1e-5f);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dJointGroupID group = dJointGroupCreate();
  dCreateHeightfield(space, data, 0);
  Mesh m;
  m.addBlock({{0, 0, 0}, {0.75f, 0.2f, 0.6f}});
  meshes.push_back(m.build());
  dGeomID geoms2[2] = {dCreateBox(space, 1.5f, 0.4f, 1.2f),
                       dCreateTriMesh(space, meshes.back(), nullptr, nullptr, nullptr)};
  dBodyID bodies[2];
  for (int k = 0; k < 2; ++k) {
    bodies[k] = dBodyCreate(world);
    dMass mass;
    dMassSetBoxTotal(&mass, 2, 1.5f, 0.4f, 1.2f);
    dBodySetMass(bodies[k], &mass);
    dBodySetPosition(bodies[k], k == 0 ? -1.9f : 2.1f, kNail + 0.3f, 0.07f);
    dMat3 R;
    dRFromAxisAndAngle(R, 0, 1, 0, 0.2f);
    dBodySetRotation(bodies[k], R);
    dGeomSetBody(geoms2[k], bodies[k]);
  }
  struct Ctx {
    dWorldID world;
    dJointGroupID group;
    double deepest;
  } ctx{world, group, 0};
  auto near = [](void *p, dGeomID a, dGeomID b) {
    Ctx &c = *static_cast<Ctx *>(p);
    dContactDesc d[16];
    const int n = dCollide(a, b, 16, &d[0].geom, sizeof(dContactDesc));
    for (int k = 0; k < n; ++k) {
      std::memset(&d[k].surface, 0, sizeof d[k].surface);
      d[k].surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
      d[k].surface.mu = 0.5f;
      c.deepest = std::max(c.deepest, double(d[k].geom.depth));
      dJointAttach(dJointCreateContact(c.world, c.group, &d[k]), dGeomGetBody(a), dGeomGetBody(b));
    }
  };
  for (int step = 0; step < 300; ++step) {
    dJointGroupEmpty(group);
    ctx.deepest = 0;
    dSpaceCollide(space, &ctx, near);
    dWorldQuickStep(world, 0.01f);
  }
  // Resting on the tips: the centre 0.2 above them, still.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "box" : "mesh");
    EXPECT_NEAR(dBodyGetPosition(bodies[k])[1], kNail + 0.2f, 0.01f);
    const dScalar *v = dBodyGetLinearVel(bodies[k]);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.05f);
  }
  EXPECT_NEAR(dBodyGetPosition(bodies[1])[1], dBodyGetPosition(bodies[0])[1], 0.01f);
  EXPECT_LT(ctx.deepest, 0.02);
  dJointGroupDestroy(group);
  dSpaceDestroy(space);
  dWorldDestroy(world);
}

}  // namespace
