// Closest-point routines of the primitive colliders against brute force in
// double precision: the squared distance from a convex set along a segment is
// convex in the segment parameter, so a ternary search finds its minimum.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include <minizel/minizel.h>

#include "collision/shapes/primitive_math.h"

namespace {

struct D3 {
  double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(D3 a) { return std::sqrt(dot(a, a)); }
D3 d3(const dScalar *p) { return {p[0], p[1], p[2]}; }
void put(dScalar *out, D3 a) {
  out[0] = float(a.x);
  out[1] = float(a.y);
  out[2] = float(a.z);
  out[3] = 0;
}

// Minimum over t in [0, 1] of a convex function.
double minimiseConvex(const std::function<double(double)> &f, double *at = nullptr) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (f(m1) < f(m2)) hi = m2;
    else lo = m1;
  }
  if (at != nullptr) *at = (lo + hi) / 2;
  return f((lo + hi) / 2);
}

// Distance from a point to the segment ab.
double pointSegment(D3 p, D3 a, D3 b) {
  const D3 ab = b - a;
  const double l = dot(ab, ab);
  double t = l > 0 ? dot(p - a, ab) / l : 0;
  t = std::fmin(std::fmax(t, 0), 1);
  return norm(p - (a + t * ab));
}

// Distance from segment ab to segment cd.
double segmentSegment(D3 a, D3 b, D3 c, D3 d) {
  return minimiseConvex([&](double t) { return pointSegment(a + t * (b - a), c, d); });
}

// Distance of a point from an oriented box (columns of R are its axes).
double pointBox(D3 p, D3 c, const dScalar *R, D3 h) {
  const D3 d = p - c;
  const D3 col[3] = {{R[0], R[4], R[8]}, {R[1], R[5], R[9]}, {R[2], R[6], R[10]}};
  const double hh[3] = {h.x, h.y, h.z};
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double q = dot(d, col[i]);
    const double out = std::fabs(q) - hh[i];
    if (out > 0) s += out * out;
  }
  return std::sqrt(s);
}

// Random rotation from a random unit quaternion.
void randomRotation(std::mt19937 &rng, dMat3 R) {
  std::normal_distribution<float> g;
  dQuat q = {g(rng), g(rng), g(rng), g(rng)};
  dNormalize4(q);
  dRfromQ(R, q);
}

D3 randomPoint(std::mt19937 &rng, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  return {u(rng), u(rng), u(rng)};
}

TEST(ClosestSegmentPoints, RandomSegmentsMeetBruteForce) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 3000; ++trial) {
    const D3 a1 = randomPoint(rng, 2), a2 = randomPoint(rng, 2);
    D3 b1 = randomPoint(rng, 2), b2 = randomPoint(rng, 2);
    if (trial % 5 == 0) b2 = b1 + 0.7 * (a2 - a1);  // parallel
    if (trial % 7 == 0) b2 = b1;                    // a point
    dVec3 fa1, fa2, fb1, fb2, pa, pb;
    put(fa1, a1);
    put(fa2, a2);
    put(fb1, b1);
    put(fb2, b2);
    dClosestLineSegmentPoints(fa1, fa2, fb1, fb2, pa, pb);
    SCOPED_TRACE(trial);
    // Both answers lie on their segments, and they are as close as any pair.
    EXPECT_LT(pointSegment(d3(pa), d3(fa1), d3(fa2)), 1e-5);
    EXPECT_LT(pointSegment(d3(pb), d3(fb1), d3(fb2)), 1e-5);
    const double best = segmentSegment(d3(fa1), d3(fa2), d3(fb1), d3(fb2));
    EXPECT_LT(norm(d3(pa) - d3(pb)), best + 2e-5);
  }
}

TEST(ClosestSegmentPoints, NamedCases) {
  struct Case {
    const char *name;
    D3 a1, a2, b1, b2, pa, pb;
  } cases[] = {
      {"crossing interiors", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1}},
      {"end to end", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 0, 0}, {2, 0, 0}},
      {"end to interior", {0, 0, 0}, {0, 0, 1}, {-1, 0, 2}, {1, 0, 2}, {0, 0, 1}, {0, 0, 2}},
      {"parallel overlap", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}, {1, 0, 0}, {1, 1, 0}},
      {"two points", {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}},
      {"point over a segment", {0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dVec3 a1, a2, b1, b2, pa, pb;
    put(a1, c.a1);
    put(a2, c.a2);
    put(b1, c.b1);
    put(b2, c.b2);
    dClosestLineSegmentPoints(a1, a2, b1, b2, pa, pb);
    EXPECT_LT(norm(d3(pa) - c.pa), 1e-6);
    EXPECT_LT(norm(d3(pb) - c.pb), 1e-6);
  }
}

TEST(ClosestSegmentBoxPoints, RandomSegmentsMeetBruteForce) {
  std::mt19937 rng(34);
  std::uniform_real_distribution<float> side(0.1f, 3);
  for (int trial = 0; trial < 3000; ++trial) {
    dMat3 R;
    randomRotation(rng, R);
    if (trial % 4 == 0) dRSetIdentity(R);  // axis-aligned: exact zero components
    const dVec3 sides = {side(rng), side(rng), side(rng), 0};
    dVec3 c, s1, s2, ps, pb;
    put(c, randomPoint(rng, 1));
    put(s1, randomPoint(rng, 4));
    put(s2, randomPoint(rng, 4));
    if (trial % 9 == 0) s2[1] = s1[1];  // parallel to a face in the unrotated case
    zel::closestSegmentBoxPoints(s1, s2, c, R, sides, ps, pb);
    SCOPED_TRACE(trial);
    const D3 h = {sides[0] / 2.0, sides[1] / 2.0, sides[2] / 2.0};
    EXPECT_LT(pointSegment(d3(ps), d3(s1), d3(s2)), 1e-5);
    EXPECT_LT(pointBox(d3(pb), d3(c), R, h), 1e-5);
    const double best = minimiseConvex(
        [&](double t) { return pointBox(d3(s1) + t * (d3(s2) - d3(s1)), d3(c), R, h); });
    const double got = norm(d3(ps) - d3(pb));
    EXPECT_LT(got, best + 1e-4);
    // The box point is the one closest to the segment point.
    EXPECT_NEAR(got, pointBox(d3(ps), d3(c), R, h), 1e-4);
  }
}

}  // namespace
