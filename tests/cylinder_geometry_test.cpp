// Cylinder contacts on raw poses: the sphere collider against the exact
// signed distance of a point to a solid cylinder, the plane collider against
// the cylinder's lowest point, the box collider on hand-built resting poses
// and random poses checked for the invariants its approximations keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <minizel/minizel.h>

#include "collision/shapes/cylinder_math.h"

namespace {

struct Cyl {
  dVec3 P;
  dMat3 R;
  float r, L;
};

Cyl makeCyl(float x, float y, float z, float r, float L) {
  Cyl c;
  std::memset(&c, 0, sizeof c);
  c.P[0] = x;
  c.P[1] = y;
  c.P[2] = z;
  dRSetIdentity(c.R);
  c.r = r;
  c.L = L;
  return c;
}

void randomRotation(std::mt19937 &rng, dMat3 R) {
  std::normal_distribution<float> g(0, 1);
  dQuat q = {g(rng), g(rng), g(rng), g(rng)};
  dNormalize4(q);
  dRfromQ(R, q);
}

double dotd(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Axial and radial coordinates of x in the cylinder's frame.
void cylCoords(const Cyl &c, const double *x, double *h, double *rho, double radial[3]) {
  const double a[3] = {c.R[2], c.R[6], c.R[10]};
  double d[3] = {x[0] - c.P[0], x[1] - c.P[1], x[2] - c.P[2]};
  *h = dotd(a, d);
  for (int k = 0; k < 3; ++k) radial[k] = d[k] - *h * a[k];
  *rho = std::sqrt(dotd(radial, radial));
}

// Signed distance of x to the solid cylinder (negative inside).
double cylSignedDistance(const Cyl &c, const double *x) {
  double h, rho, radial[3];
  cylCoords(c, x, &h, &rho, radial);
  const double dr = rho - c.r, dh = std::fabs(h) - 0.5 * c.L;
  if (dr <= 0 && dh <= 0) return std::max(dr, dh);
  return std::sqrt(std::pow(std::max(dr, 0.0), 2) + std::pow(std::max(dh, 0.0), 2));
}

std::vector<dContactPoint> poisoned(int n) {
  std::vector<dContactPoint> v(n);
  std::memset(v.data(), 0xff, n * sizeof(dContactPoint));
  return v;
}

void expectUnit(const dScalar *n) {
  EXPECT_NEAR(std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]), 1.0,
              1e-5);
}

// ------------------------------------------------------------ sphere

TEST(CylinderGeometry, SphereDepthIsTheExactPenetration) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-2.5f, 2.5f), size(0.1f, 1.5f);
  int hits = 0, inside = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Cyl c = makeCyl(u(rng), u(rng), u(rng), size(rng), 2 * size(rng));
    randomRotation(rng, c.R);
    const float rs = size(rng);
    dVec3 S = {c.P[0] + u(rng), c.P[1] + u(rng), c.P[2] + u(rng), 0};
    const double Sd[3] = {S[0], S[1], S[2]};
    const double sd = cylSignedDistance(c, Sd);
    const double expected = rs - sd;
    auto out = poisoned(1);
    const int n = zel::cylinderSphereContact(c.P, c.R, c.r, c.L, S, rs, out.data());
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    if (expected < -1e-5) {
      ASSERT_EQ(n, 0);
      continue;
    }
    if (expected < 1e-5) continue;  // touching within rounding: either answer
    ASSERT_EQ(n, 1);
    ++hits;
    if (sd < 0) ++inside;
    const dContactPoint &k = out[0];
    ASSERT_NEAR(k.depth, expected, 2e-5);
    expectUnit(k.normal);
    // Moving the cylinder by depth along the normal separates the pair: the
    // sphere centre then lies rs outside it. For a centre outside the
    // cylinder the normal is the direction from the centre to the closest
    // point.
    if (sd > 1e-3) {
      double moved[3];
      for (int i = 0; i < 3; ++i) moved[i] = Sd[i] - double(k.depth) * k.normal[i];
      EXPECT_NEAR(cylSignedDistance(c, moved), rs, 1e-4);
    }
    // The position lies in the sphere and within the depth of the cylinder
    // (it is the sphere's deepest point, which a sphere sunk deeper than
    // the cylinder is thick carries out through the far side), and no
    // deeper inside either than the depth.
    const double x[3] = {k.pos[0], k.pos[1], k.pos[2]};
    const double ds = std::sqrt(std::pow(x[0] - Sd[0], 2) + std::pow(x[1] - Sd[1], 2) +
                                std::pow(x[2] - Sd[2], 2));
    const double dc = cylSignedDistance(c, x);
    EXPECT_LE(ds, rs + 2e-4);
    EXPECT_LE(dc, k.depth + 2e-5);
    EXPECT_GE(std::max(dc, ds - rs), -k.depth - 2e-4);
  }
  EXPECT_GT(hits, 3000);
  EXPECT_GT(inside, 300);
}

TEST(CylinderGeometry, SphereOnACapOrTheSide) {
  const Cyl c = makeCyl(0, 0, 0, 1, 2);  // caps at z = -1 and +1
  auto out = poisoned(1);
  // Resting on the top cap, centre within the radius: normal -a, the
  // sphere's lowest point, depth rs + L - t.
  dVec3 S = {0.3f, -0.2f, 1.4f, 0};
  ASSERT_EQ(zel::cylinderSphereContact(c.P, c.R, c.r, c.L, S, 0.5f, out.data()), 1);
  EXPECT_FLOAT_EQ(out[0].normal[2], -1);
  EXPECT_NEAR(out[0].depth, 0.1f, 1e-6);
  EXPECT_NEAR(out[0].pos[2], 0.9f, 1e-6);
  EXPECT_FLOAT_EQ(out[0].pos[0], 0.3f);
  // Touching the curved side: normal v / dist, depth rs + r - dist.
  dVec3 T = {1.2f, 0, 0.5f, 0};
  ASSERT_EQ(zel::cylinderSphereContact(c.P, c.R, c.r, c.L, T, 0.25f, out.data()), 1);
  EXPECT_FLOAT_EQ(out[0].normal[0], -1);
  EXPECT_NEAR(out[0].depth, 0.05f, 1e-6);
  // A centre on the axis halfway up a long cylinder: the side is nearest,
  // but there is no direction towards it; the contact still has a unit
  // normal across the axis and the full depth.
  const Cyl tall = makeCyl(0, 0, 0, 0.5f, 4);
  dVec3 O = {0, 0, 0.2f, 0};
  ASSERT_EQ(zel::cylinderSphereContact(tall.P, tall.R, tall.r, tall.L, O, 0.1f, out.data()), 1);
  expectUnit(out[0].normal);
  EXPECT_NEAR(out[0].normal[2], 0, 1e-6);
  EXPECT_NEAR(out[0].depth, 0.6f, 1e-6);
}

// ------------------------------------------------------------ plane

TEST(CylinderGeometry, PlaneContactsReachTheLowestPoint) {
  std::mt19937 rng(32);
  std::uniform_real_distribution<float> u(-1, 1), size(0.1f, 1.5f);
  int hits = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Cyl c = makeCyl(u(rng), u(rng), u(rng), size(rng), 2 * size(rng));
    randomRotation(rng, c.R);
    dVec4 pl = {u(rng), u(rng), u(rng), u(rng)};
    dSafeNormalize3(pl);
    const int maxc = 1 + int(rng() % 4);
    const double a[3] = {c.R[2], c.R[6], c.R[10]}, nn[3] = {pl[0], pl[1], pl[2]};
    const double ca = dotd(a, nn);
    const double P[3] = {c.P[0], c.P[1], c.P[2]};
    const double deepest = pl[3] - dotd(nn, P) + std::fabs(ca) * 0.5 * c.L +
                           c.r * std::sqrt(std::max(0.0, 1 - ca * ca));
    auto out = poisoned(4);
    const int n = zel::cylinderPlaneContacts(c.P, c.R, c.r, c.L, pl, maxc, out.data(),
                                             int(sizeof(dContactPoint)));
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ASSERT_LE(n, std::min(maxc, 2));  // random axes are never parallel to the normal
    if (deepest < -1e-5) {
      ASSERT_EQ(n, 0);
      continue;
    }
    if (deepest < 1e-5) continue;
    ASSERT_GE(n, 1);
    ++hits;
    // With room for two, one of them is the lowest rim point; each is a rim
    // point at its own plane depth with the plane's normal.
    double maxDepth = 0;
    for (int i = 0; i < n; ++i) maxDepth = std::max(maxDepth, double(out[i].depth));
    if (maxc >= 2)
      EXPECT_NEAR(maxDepth, deepest, 2e-5);
    else
      EXPECT_LE(maxDepth, deepest + 2e-5);
    for (int i = 0; i < n; ++i) {
      const double x[3] = {out[i].pos[0], out[i].pos[1], out[i].pos[2]};
      double h, rho, radial[3];
      cylCoords(c, x, &h, &rho, radial);
      EXPECT_NEAR(rho, c.r, 4e-5);
      EXPECT_NEAR(std::fabs(h), 0.5 * c.L, 4e-5);
      EXPECT_NEAR(out[i].depth, pl[3] - dotd(nn, x), 4e-5);
      EXPECT_GE(out[i].depth, 0);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out[i].normal[k], pl[k]);
    }
  }
  EXPECT_GT(hits, 3000);
}

TEST(CylinderGeometry, UprightCylinderStandsOnFourRimPoints) {
  const dVec4 ground = {0, 0, 1, 0};
  for (float lift : {-0.01f, 0.01f}) {
    Cyl c = makeCyl(0.5f, -0.25f, 1.0f - lift, 0.4f, 2);  // lower cap at z = lift... below 0
    auto out = poisoned(4);
    const int n = zel::cylinderPlaneContacts(c.P, c.R, c.r, c.L, ground, 4, out.data(),
                                             int(sizeof(dContactPoint)));
    if (lift > 0) {
      EXPECT_EQ(n, 4);
      double sx = 0, sy = 0;
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i].depth, lift, 1e-6);
        EXPECT_NEAR(std::hypot(out[i].pos[0] - 0.5f, out[i].pos[1] + 0.25f), 0.4f, 1e-6);
        sx += out[i].pos[0];
        sy += out[i].pos[1];
      }
      // Right angles around the rim: the four points balance at the axis,
      // neighbours r sqrt 2 apart at least.
      EXPECT_NEAR(sx / 4, 0.5f, 1e-6);
      EXPECT_NEAR(sy / 4, -0.25f, 1e-6);
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
          EXPECT_GE(std::hypot(out[i].pos[0] - out[j].pos[0], out[i].pos[1] - out[j].pos[1]),
                    0.4f * std::sqrt(2.0f) - 1e-5f);
      // Fewer wanted: the first ones.
      EXPECT_EQ(zel::cylinderPlaneContacts(c.P, c.R, c.r, c.L, ground, 3, out.data(),
                                           int(sizeof(dContactPoint))),
                3);
    } else {
      EXPECT_EQ(n, 0) << "hovering";
    }
  }
  // Lying on its side: one point under each cap's rim.
  Cyl lying = makeCyl(0, 0, 0.49f, 0.5f, 3);
  dRFromAxisAndAngle(lying.R, 0, 1, 0, float(M_PI / 2));
  auto out = poisoned(4);
  ASSERT_EQ(zel::cylinderPlaneContacts(lying.P, lying.R, lying.r, lying.L, ground, 4, out.data(),
                                       int(sizeof(dContactPoint))),
            2);
  EXPECT_NEAR(std::fabs(out[0].pos[0]), 1.5f, 1e-5);
  EXPECT_NEAR(out[0].pos[0], -out[1].pos[0], 1e-5);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(out[i].depth, 0.01f, 1e-5);
}

// ------------------------------------------------------------ box

struct Box {
  dVec3 p;
  dMat3 R;
  dVec3 side;
};

Box makeBox(float x, float y, float z, float lx, float ly, float lz) {
  Box b;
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

int cylBox(const Cyl &c, const Box &b, int maxc, std::vector<dContactPoint> &out) {
  out = poisoned(16);
  return zel::cylinderBoxContacts(c.P, c.R, c.r, c.L, b.p, b.R, b.side, maxc, out.data(),
                                  int(sizeof(dContactPoint)));
}

// Distance from a point to a box (0 inside).
double boxDistance(const Box &b, const double *x) {
  double o2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double q = b.R[k] * (x[0] - b.p[0]) + b.R[4 + k] * (x[1] - b.p[1]) +
                     b.R[8 + k] * (x[2] - b.p[2]);
    const double e = std::fabs(q) - 0.5 * b.side[k];
    if (e > 0) o2 += e * e;
  }
  return std::sqrt(o2);
}

TEST(CylinderGeometry, BoxFlatOnACap) {
  const Cyl c = makeCyl(0, 0, 0, 1, 2);
  std::vector<dContactPoint> out;
  // A small box on the top cap: its four lower corners, normal from the box
  // towards the cylinder.
  const Box small = makeBox(0.1f, 0, 1.24f, 1, 1, 0.5f);
  ASSERT_EQ(cylBox(c, small, 8, out), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[i].depth, 0.01f, 1e-5);
    EXPECT_NEAR(out[i].normal[2], -1, 1e-6);
    EXPECT_NEAR(out[i].pos[2], 0.99f, 1e-6);
    EXPECT_NEAR(std::fabs(out[i].pos[0] - 0.1f), 0.5f, 1e-5);
    EXPECT_NEAR(std::fabs(out[i].pos[1]), 0.5f, 1e-5);
  }
  EXPECT_EQ(cylBox(c, small, 2, out), 2);
  // A box wider than the cap, under the lower cap: its face is cut by the
  // octagon around the cap circle.
  const Box wide = makeBox(0, 0, -1.49f, 3, 3, 1);
  ASSERT_EQ(cylBox(c, wide, 16, out), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(out[i].depth, 0.01f, 1e-5);
    EXPECT_NEAR(out[i].normal[2], 1, 1e-6);
    EXPECT_NEAR(std::hypot(out[i].pos[0], out[i].pos[1]), 1 / std::cos(M_PI / 8), 1e-5);
  }
  // Fewer wanted: spread around the cap (the first four in clip order
  // would all lie on one side, and the cylinder would tip over the other).
  ASSERT_EQ(cylBox(c, wide, 4, out), 4);
  double cx = 0, cy = 0;
  for (int i = 0; i < 4; ++i) {
    cx += out[i].pos[0] / 4;
    cy += out[i].pos[1] / 4;
  }
  EXPECT_NEAR(cx, 0, 1e-5);
  EXPECT_NEAR(cy, 0, 1e-5);
  // Lifted off the cap: nothing.
  const Box above = makeBox(0.1f, 0, 1.26f, 1, 1, 0.5f);
  EXPECT_EQ(cylBox(c, above, 8, out), 0);
}

TEST(CylinderGeometry, TurnedBoxOnATurnedCapHasItsTrueDepth) {
  // Cylinder and box share a turned frame: the box rests on the cap 1 mm
  // deep. The axis test along the cylinder's axis must not add to the
  // cylinder's extent the rounding of a cosine near 1 (which would read
  // some 0.3 mm of extra depth here).
  Cyl c = makeCyl(0.3f, -0.2f, 0.1f, 0.8f, 1.5f);
  dRFromAxisAndAngle(c.R, 1, 2, 3, 0.7f);
  for (float sink : {0.001f, -0.00005f}) {
    Box b = makeBox(0, 0, 0, 0.6f, 0.4f, 0.5f);
    std::memcpy(b.R, c.R, sizeof b.R);
    const float up = 0.5f * c.L + 0.25f - sink;
    for (int k = 0; k < 3; ++k) b.p[k] = c.P[k] + up * c.R[4 * k + 2];
    std::vector<dContactPoint> out;
    const int n = cylBox(c, b, 8, out);
    if (sink < 0) {
      EXPECT_EQ(n, 0) << "5e-5 above the cap";
      continue;
    }
    ASSERT_EQ(n, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i].depth, sink, 2e-5);
  }
}

TEST(CylinderGeometry, BoxAgainstTheCurvedSide) {
  // A cylinder lying along x on a box: its lowest side line, clipped to the
  // box, gives two points.
  Cyl c = makeCyl(0, 0, 0, 0.5f, 2);
  dRFromAxisAndAngle(c.R, 0, 1, 0, float(M_PI / 2));
  std::vector<dContactPoint> out;
  const Box under = makeBox(0, 0, -0.99f, 3, 3, 1);
  ASSERT_EQ(cylBox(c, under, 4, out), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(out[i].depth, 0.01f, 1e-5);
    EXPECT_NEAR(out[i].normal[2], 1, 1e-5);
    EXPECT_NEAR(out[i].pos[2], -0.5f, 1e-5);
    EXPECT_NEAR(std::fabs(out[i].pos[0]), 1, 1e-5);
  }
  EXPECT_EQ(cylBox(c, under, 1, out), 1);
  // A box narrower than the cylinder: the line is cut at the box's sides.
  const Box narrow = makeBox(0.2f, 0, -0.99f, 0.6f, 3, 1);
  ASSERT_EQ(cylBox(c, narrow, 4, out), 2);
  EXPECT_NEAR(std::min(out[0].pos[0], out[1].pos[0]), -0.1f, 1e-5);
  EXPECT_NEAR(std::max(out[0].pos[0], out[1].pos[0]), 0.5f, 1e-5);
  // Beside it with a gap: nothing.
  const Box apart = makeBox(0, 0, -1.01f, 3, 3, 1);
  EXPECT_EQ(cylBox(c, apart, 4, out), 0);
}

// Support of the cylinder along the unit u (its half extent).
double cylExtent(const Cyl &c, const double *u) {
  const double a[3] = {c.R[2], c.R[6], c.R[10]};
  const double x[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2],
                       a[0] * u[1] - a[1] * u[0]};
  return c.r * std::sqrt(dotd(x, x)) + std::fabs(dotd(a, u)) * 0.5 * c.L;
}
double boxExtent(const Box &b, const double *u) {
  double e = 0;
  for (int k = 0; k < 3; ++k) {
    const double col[3] = {b.R[k], b.R[4 + k], b.R[8 + k]};
    e += 0.5 * b.side[k] * std::fabs(dotd(col, u));
  }
  return e;
}
// Overlap of the two projections on u (negative: a gap).
double overlapAlong(const Cyl &c, const Box &b, const double *u) {
  const double d[3] = {double(c.P[0]) - b.p[0], double(c.P[1]) - b.p[1], double(c.P[2]) - b.p[2]};
  return cylExtent(c, u) + boxExtent(b, u) - std::fabs(dotd(d, u));
}

TEST(CylinderGeometry, BoxRandomPosesKeepTheInvariants) {
  std::mt19937 rng(33);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f), size(0.2f, 2.0f);
  int hits = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    float v[10];
    for (int i = 0; i < 3; ++i) v[i] = u(rng);
    for (int i = 3; i < 5; ++i) v[i] = size(rng);
    for (int i = 5; i < 8; ++i) v[i] = u(rng);
    Cyl c = makeCyl(v[0], v[1], v[2], 0.5f * v[3], v[4]);
    randomRotation(rng, c.R);
    for (int i = 0; i < 3; ++i) v[i] = size(rng);
    Box b = makeBox(c.P[0] + v[5], c.P[1] + v[6], c.P[2] + v[7], v[0], v[1], v[2]);
    randomRotation(rng, b.R);
    const int maxc = 1 + int(rng() % 8);
    std::vector<dContactPoint> out;
    const int n = cylBox(c, b, maxc, out);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    // A gap along a box face axis or the cylinder axis means apart.
    double gap = -1;
    for (int k = 0; k < 4; ++k) {
      const double ax[3] = {k < 3 ? b.R[k] : c.R[2], k < 3 ? b.R[4 + k] : c.R[6],
                            k < 3 ? b.R[8 + k] : c.R[10]};
      gap = std::max(gap, -overlapAlong(c, b, ax));
    }
    if (gap > 1e-5) {
      ASSERT_EQ(n, 0);
      continue;
    }
    ASSERT_LE(n, maxc);
    if (n > 0) ++hits;
    for (int i = 0; i < n; ++i) {
      const dContactPoint &k = out[i];
      expectUnit(k.normal);
      ASSERT_GE(k.depth, 0);
      // All contacts share one normal, and none is deeper than the overlap
      // of the shapes' projections on it.
      for (int j = 0; j < 3; ++j) EXPECT_EQ(k.normal[j], out[0].normal[j]);
      const double nd[3] = {k.normal[0], k.normal[1], k.normal[2]};
      EXPECT_LE(k.depth, overlapAlong(c, b, nd) + 1e-4);
      // Each point lies in the box, and within the depth of the cylinder's
      // octagonal prism (the box's face may reach past the far cap when it
      // is sunk deeper than the cylinder is long).
      const double x[3] = {k.pos[0], k.pos[1], k.pos[2]};
      double q[3];
      for (int j = 0; j < 3; ++j)
        q[j] = b.R[j] * (x[0] - b.p[0]) + b.R[4 + j] * (x[1] - b.p[1]) + b.R[8 + j] * (x[2] - b.p[2]);
      for (int j = 0; j < 3; ++j) EXPECT_LE(std::fabs(q[j]), 0.5 * b.side[j] + 1e-4) << "axis " << j;
      double h, rho, radial[3];
      cylCoords(c, x, &h, &rho, radial);
      const double radialOut = std::max(0.0, rho - c.r / std::cos(M_PI / 8));
      const double axialOut = std::max(0.0, std::fabs(h) - 0.5 * c.L);
      EXPECT_LE(std::hypot(radialOut, axialOut), k.depth + 1e-4);
      if (k.depth < 0.01) {
        EXPECT_LE(radialOut, 1e-4);
        EXPECT_LE(axialOut, 1e-4);
      }
    }
  }
  EXPECT_GT(hits, 3000);
}

// Boxes near the top rim or the curved side of an upright cylinder, turned
// at random: where a direction shows a gap between the shapes' projections
// (a proof that they are apart; directions are tried on a dense spiral over
// the sphere) no contact may come out. The directions from the rim to the
// box's edges and from the axis to its corners are what tell many of these
// apart; they are found here without being looked for.
TEST(CylinderGeometry, BoxNearTheRimOrTheSideApartGivesNothing) {
  constexpr int kDirections = 3000;
  std::vector<std::array<double, 3>> dirs(kDirections);
  for (int i = 0; i < kDirections; ++i) {
    const double z = 1 - (2 * i + 1.0) / kDirections, rr = std::sqrt(1 - z * z);
    const double phi = i * M_PI * (3 - std::sqrt(5.0));
    dirs[i] = {rr * std::cos(phi), rr * std::sin(phi), z};
  }
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1, 1), size(0.3f, 1.5f);
  const Cyl c = makeCyl(0, 0, 0, 1, 2);
  int apart[2] = {0, 0};
  for (int trial = 0; trial < 30000; ++trial) {
    const int family = trial % 2;  // 0: by the top rim, 1: beside the side
    float v[6];
    for (float &x : v) x = u(rng);
    const float ang = float(M_PI) * (v[0] + 1);
    const float z = family == 0 ? 1.3f + 0.3f * v[3] : 0.5f * v[3];
    const float reach = family == 0 ? 1.3f : 1.5f;
    Box b = makeBox(std::cos(ang) * (reach + 0.3f * v[1]), std::sin(ang) * (reach + 0.3f * v[2]),
                    z, 0, 0, 0);
    for (int k = 0; k < 3; ++k) b.side[k] = size(rng);
    randomRotation(rng, b.R);
    double gap = -1;
    for (const auto &d : dirs) gap = std::max(gap, -overlapAlong(c, b, d.data()));
    if (gap < 1e-4) continue;
    ++apart[family];
    std::vector<dContactPoint> out;
    ASSERT_EQ(cylBox(c, b, 8, out), 0) << "trial " << trial << ", " << gap << " apart";
  }
  EXPECT_GT(apart[0], 2000);
  EXPECT_GT(apart[1], 2000);
}

}  // namespace
