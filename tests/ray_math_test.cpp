// Ray segments against spheres, boxes, capsules, cylinders and planes,
// checked against an independent reference: the exact signed distance of
// each shape, evaluated in double precision along the ray.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "collision/shapes/ray_math.h"

namespace {

using zel::RayHit;

enum Kind { kSphere, kBox, kCapsule, kCylinder };
const char *const kKindNames[] = {"sphere", "box", "capsule", "cylinder"};

struct Shape {
  Kind kind;
  dVec3 p;
  dMat3 R;
  dScalar size[3];  // sphere: r; box: sides; capsule, cylinder: r, length
};

// Exact signed distance in double (negative inside). It is a convex function
// along any line for these convex shapes, which is what the reference uses.
double sdf(const Shape &s, const double *x) {
  double rel[3] = {x[0] - s.p[0], x[1] - s.p[1], x[2] - s.p[2]};
  double l[3];
  for (int j = 0; j < 3; ++j)
    l[j] = s.R[j] * rel[0] + s.R[4 + j] * rel[1] + s.R[8 + j] * rel[2];
  switch (s.kind) {
    case kSphere:
      return std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]) - s.size[0];
    case kBox: {
      double q[3], out = 0, in = -1e30;
      for (int j = 0; j < 3; ++j) {
        q[j] = std::fabs(l[j]) - 0.5 * s.size[j];
        out += std::max(q[j], 0.0) * std::max(q[j], 0.0);
        in = std::max(in, q[j]);
      }
      return std::sqrt(out) + std::min(in, 0.0);
    }
    case kCapsule: {
      const double H = 0.5 * s.size[1];
      const double z = std::clamp(l[2], -H, H);
      return std::sqrt(l[0] * l[0] + l[1] * l[1] + (l[2] - z) * (l[2] - z)) - s.size[0];
    }
    case kCylinder: {
      const double dr = std::sqrt(l[0] * l[0] + l[1] * l[1]) - s.size[0];
      const double dz = std::fabs(l[2]) - 0.5 * s.size[1];
      const double a = std::max(dr, 0.0), b = std::max(dz, 0.0);
      return std::min(std::max(dr, dz), 0.0) + std::sqrt(a * a + b * b);
    }
  }
  return 0;
}

// True where the surface normal is not defined (box edges, cylinder rims).
bool nearCrease(const Shape &s, const double *x) {
  double rel[3] = {x[0] - s.p[0], x[1] - s.p[1], x[2] - s.p[2]};
  double l[3];
  for (int j = 0; j < 3; ++j)
    l[j] = s.R[j] * rel[0] + s.R[4 + j] * rel[1] + s.R[8 + j] * rel[2];
  const double e = 1e-3;
  if (s.kind == kBox) {
    int faces = 0;
    for (int j = 0; j < 3; ++j) faces += std::fabs(std::fabs(l[j]) - 0.5 * s.size[j]) < e;
    return faces >= 2;
  }
  if (s.kind == kCylinder) {
    return std::fabs(std::sqrt(l[0] * l[0] + l[1] * l[1]) - s.size[0]) < e &&
           std::fabs(std::fabs(l[2]) - 0.5 * s.size[1]) < e;
  }
  return false;
}

void outwardNormal(const Shape &s, const double *x, double *n) {
  const double h = 1e-7;
  double len = 0;
  for (int j = 0; j < 3; ++j) {
    double a[3] = {x[0], x[1], x[2]}, b[3] = {x[0], x[1], x[2]};
    a[j] += h;
    b[j] -= h;
    n[j] = (sdf(s, a) - sdf(s, b)) / (2 * h);
    len += n[j] * n[j];
  }
  len = std::sqrt(len);
  for (int j = 0; j < 3; ++j) n[j] /= len;
}

enum class Expect { kHit, kMiss, kUnclear };

struct Reference {
  Expect expect;
  double t;
  double pos[3];
  double normal[3];
  bool normal_known;
};

// Where the segment meets the shape, from the interval [t_in, t_out] on which
// the line is inside: the minimum of the convex distance by ternary search,
// the two crossings by bisection. Cases within `margin` of a tangent, of the
// surface at the start or of the segment's end are left unclear.
Reference reference(const Shape &s, const dScalar *S, const dScalar *u, dScalar len) {
  const double margin = 1e-3;
  auto f = [&](double t) {
    const double x[3] = {S[0] + t * u[0], S[1] + t * u[1], S[2] + t * u[2]};
    return sdf(s, x);
  };
  Reference r{};
  double lo = -100, hi = 100;
  for (int it = 0; it < 200; ++it) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (f(m1) < f(m2)) hi = m2; else lo = m1;
  }
  const double tmin = 0.5 * (lo + hi), fmin = f(tmin);
  const double f0 = f(0);
  if (std::fabs(fmin) < margin || std::fabs(f0) < margin) {
    r.expect = Expect::kUnclear;
    return r;
  }
  if (fmin > 0) {
    r.expect = Expect::kMiss;
    return r;
  }
  auto crossing = [&](double a, double b) {  // f(a) and f(b) of opposite signs
    const bool a_out = f(a) > 0;
    for (int it = 0; it < 200; ++it) {
      const double m = 0.5 * (a + b);
      if ((f(m) > 0) == a_out) a = m; else b = m;
    }
    return 0.5 * (a + b);
  };
  const double t_in = crossing(-100, tmin), t_out = crossing(tmin, 100);
  const bool inside = f0 < 0;
  const double t = inside ? t_out : t_in;
  if (t < 0) {
    r.expect = Expect::kMiss;
    return r;
  }
  if (std::fabs(t - len) < margin) {
    r.expect = Expect::kUnclear;
    return r;
  }
  if (t > len) {
    r.expect = Expect::kMiss;
    return r;
  }
  r.expect = Expect::kHit;
  r.t = t;
  for (int j = 0; j < 3; ++j) r.pos[j] = S[j] + t * u[j];
  r.normal_known = !nearCrease(s, r.pos);
  outwardNormal(s, r.pos, r.normal);
  if (inside)
    for (double &c : r.normal) c = -c;
  return r;
}

bool cast(const Shape &s, const dScalar *S, const dScalar *u, dScalar len, RayHit *hit) {
  const dScalar axis[3] = {s.R[2], s.R[6], s.R[10]};
  switch (s.kind) {
    case kSphere: return zel::raySphereHit(S, u, len, s.p, s.size[0], false, hit);
    case kBox: return zel::rayBoxHit(S, u, len, s.p, s.R, s.size, hit);
    case kCapsule: return zel::rayCapsuleHit(S, u, len, s.p, axis, s.size[0], s.size[1], hit);
    case kCylinder:
      return zel::rayCylinderHit(S, u, len, s.p, s.R, s.size[0], s.size[1], hit);
  }
  return false;
}

void randomRotation(std::mt19937 &rng, dScalar *R) {
  std::normal_distribution<double> g;
  double q[4], n = 0;
  for (double &c : q) {
    c = g(rng);
    n += c * c;
  }
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                       2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R[4 * i + j] = dScalar(m[3 * i + j]);
    R[4 * i + 3] = 0;
  }
}

void randomUnit(std::mt19937 &rng, dScalar *u) {
  std::normal_distribution<double> g;
  double v[3], n = 0;
  for (double &c : v) {
    c = g(rng);
    n += c * c;
  }
  n = std::sqrt(n);
  for (int j = 0; j < 3; ++j) u[j] = dScalar(v[j] / n);
  u[3] = 0;
}

// Shapes of size 0.3 to 2 within 1 of the origin, rays starting within 4 of
// it, up to 8 long. Float rounding on such values stays near 1e-6; the
// reference's margin keeps the conditioning of the roots bounded, so hits
// agree to 1e-4 in distance and position and 1e-3 in the normal.
TEST(RayMath, RandomRaysMatchTheSignedDistanceReference) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> U(-1, 1);
  for (Kind kind : {kSphere, kBox, kCapsule, kCylinder}) {
    int hits = 0, inside_hits = 0, misses = 0, unclear = 0;
    const int rays = 6000;
    for (int i = 0; i < rays; ++i) {
      Shape s{kind, {dScalar(U(rng)), dScalar(U(rng)), dScalar(U(rng)), 0}, {}, {}};
      randomRotation(rng, s.R);
      for (dScalar &c : s.size) c = dScalar(1.15 + 0.85 * U(rng));
      dVec3 S, u;
      const int mode = i % 3;
      if (mode == 2) {
        // Start near the centre: inside or just around the shape.
        for (int j = 0; j < 3; ++j) S[j] = s.p[j] + dScalar(0.8 * U(rng));
      } else {
        for (int j = 0; j < 3; ++j) S[j] = dScalar(4 * U(rng));
      }
      S[3] = 0;
      if (mode == 1) {
        // Aim near the shape so that most of these hit.
        dVec3 target;
        for (int j = 0; j < 3; ++j) target[j] = s.p[j] + dScalar(1.2 * U(rng)) - S[j];
        target[3] = 0;
        const double n = std::sqrt(double(target[0]) * target[0] + double(target[1]) * target[1] +
                                   double(target[2]) * target[2]);
        for (int j = 0; j < 3; ++j) u[j] = dScalar(target[j] / n);
        u[3] = 0;
      } else {
        randomUnit(rng, u);
      }
      const dScalar len = dScalar(4.1 + 3.9 * U(rng));
      const Reference ref = reference(s, S, u, len);
      RayHit hit;
      const bool got = cast(s, S, u, len, &hit);
      if (ref.expect == Expect::kUnclear) {
        ++unclear;
        continue;
      }
      SCOPED_TRACE(::testing::Message() << kKindNames[kind] << " ray " << i << " S=(" << S[0]
                                        << "," << S[1] << "," << S[2] << ") u=(" << u[0] << ","
                                        << u[1] << "," << u[2] << ") len=" << len);
      if (ref.expect == Expect::kMiss) {
        ++misses;
        ASSERT_FALSE(got) << "depth " << hit.depth;
        continue;
      }
      ++hits;
      if (sdf(s, std::array<double, 3>{double(S[0]), double(S[1]), double(S[2])}.data()) < 0)
        ++inside_hits;
      ASSERT_TRUE(got) << "expected a hit at " << ref.t;
      EXPECT_NEAR(hit.depth, ref.t, 1e-4);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(hit.pos[j], ref.pos[j], 1e-4);
      if (ref.normal_known) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(hit.normal[j], ref.normal[j], 1e-3);
      }
      const double nl = std::sqrt(double(hit.normal[0]) * hit.normal[0] +
                                  double(hit.normal[1]) * hit.normal[1] +
                                  double(hit.normal[2]) * hit.normal[2]);
      EXPECT_NEAR(nl, 1, 1e-5);
    }
    // Every outcome must be well represented, and the unclear ones rare.
    EXPECT_GT(hits, rays / 5) << kKindNames[kind];
    EXPECT_GT(inside_hits, rays / 20) << kKindNames[kind];
    EXPECT_GT(misses, rays / 10) << kKindNames[kind];
    EXPECT_LT(unclear, rays / 50) << kKindNames[kind];
  }
}


// Hand-made cases: rays along axes and faces, where the random rays rarely
// go, with answers worked out by hand.
TEST(RayMath, AxisAlignedAndParallelCases) {
  const dMat3 I = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const dScalar cube[3] = {2, 2, 2};
  struct Case {
    const char *what;
    Kind kind;
    dScalar size[2];
    dVec3 S, u;
    dScalar len;
    bool hit;
    dScalar depth;
    dVec3 pos, normal;
  };
  const Case cases[] = {
      {"sphere from above", kSphere, {1}, {0, 0, 5}, {0, 0, -1}, 10, true, 4, {0, 0, 1}, {0, 0, 1}},
      {"sphere, too short", kSphere, {1}, {0, 0, 5}, {0, 0, -1}, 3, false, 0, {}, {}},
      {"sphere from inside", kSphere, {1}, {0, 0, 0.5f}, {0, 0, -1}, 10, true, 1.5f, {0, 0, -1}, {0, 0, 1}},
      {"sphere behind", kSphere, {1}, {0, 0, 5}, {0, 0, 1}, 10, false, 0, {}, {}},
      {"box from inside, -x", kBox, {}, {0.5f, 0.2f, 0}, {-1, 0, 0}, 10, true, 1.5f, {-1, 0.2f, 0}, {1, 0, 0}},
      {"box face-parallel outside", kBox, {}, {-5, 1.5f, 0}, {1, 0, 0}, 10, false, 0, {}, {}},
      {"box face-parallel outside, below", kBox, {}, {-5, -1.5f, 0}, {1, 0, 0}, 10, false, 0, {}, {}},
      {"box face-parallel inside the slab", kBox, {}, {-5, 0.5f, 0.5f}, {1, 0, 0}, 10, true, 4, {-1, 0.5f, 0.5f}, {-1, 0, 0}},
      {"box, ends short of it", kBox, {}, {-5, 0, 0}, {1, 0, 0}, 3.9f, false, 0, {}, {}},
      {"capsule along its axis", kCapsule, {0.5f, 2}, {0, 0, 5}, {0, 0, -1}, 10, true, 3.5f, {0, 0, 1.5f}, {0, 0, 1}},
      {"capsule axis from inside", kCapsule, {0.5f, 2}, {0, 0, 0}, {0, 0, 1}, 10, true, 1.5f, {0, 0, 1.5f}, {0, 0, -1}},
      {"capsule parallel outside", kCapsule, {0.5f, 2}, {0.6f, 0, 5}, {0, 0, -1}, 10, false, 0, {}, {}},
      {"capsule side from inside", kCapsule, {0.5f, 2}, {0, 0, 0.5f}, {1, 0, 0}, 10, true, 0.5f, {0.5f, 0, 0.5f}, {-1, 0, 0}},
      {"cylinder cap from above", kCylinder, {1, 2}, {0.5f, 0, 5}, {0, 0, -1}, 10, true, 4, {0.5f, 0, 1}, {0, 0, 1}},
      {"cylinder bottom cap from inside", kCylinder, {1, 2}, {0.5f, 0, 0}, {0, 0, -1}, 10, true, 1, {0.5f, 0, -1}, {0, 0, 1}},
      {"cylinder parallel outside", kCylinder, {1, 2}, {1.5f, 0, 5}, {0, 0, -1}, 10, false, 0, {}, {}},
      {"cylinder side from outside", kCylinder, {1, 2}, {-3, 0, 0.5f}, {1, 0, 0}, 10, true, 2, {-1, 0, 0.5f}, {-1, 0, 0}},
      {"cylinder side from inside", kCylinder, {1, 2}, {0, 0, 0.5f}, {0, 1, 0}, 10, true, 1, {0, 1, 0.5f}, {0, -1, 0}},
      {"cylinder touched at the start", kCylinder, {1, 2}, {1, 0, 0}, {1, 0, 0}, 10, false, 0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Shape s{c.kind, {0, 0, 0, 0}, {}, {c.size[0], c.size[1], 0}};
    std::copy(I, I + 12, s.R);
    if (c.kind == kBox) std::copy(cube, cube + 3, s.size);
    RayHit hit;
    const bool got = cast(s, c.S, c.u, c.len, &hit);
    ASSERT_EQ(got, c.hit);
    if (!got) continue;
    EXPECT_FLOAT_EQ(hit.depth, c.depth);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(hit.pos[j], c.pos[j], 1e-6);
      EXPECT_NEAR(hit.normal[j], c.normal[j], 1e-6);
    }
  }
}

// Planes: the crossing of the line n . x = d, checked in double.
TEST(RayMath, PlanesMatchTheLineCrossing) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> U(-1, 1);
  int hits = 0, misses = 0;
  for (int i = 0; i < 4000; ++i) {
    dVec3 n, S, u;
    randomUnit(rng, n);
    randomUnit(rng, u);
    for (int j = 0; j < 3; ++j) S[j] = dScalar(4 * U(rng));
    S[3] = 0;
    const dScalar plane[4] = {n[0], n[1], n[2], dScalar(2 * U(rng))};
    const dScalar len = dScalar(4 + 3.9 * U(rng));
    const double k = plane[3] - (double(n[0]) * S[0] + double(n[1]) * S[1] + double(n[2]) * S[2]);
    const double w = double(n[0]) * u[0] + double(n[1]) * u[1] + double(n[2]) * u[2];
    const double t = k / w;
    if (std::fabs(w) < 1e-3 || std::fabs(t) < 1e-3 || std::fabs(t - len) < 1e-3) continue;
    RayHit hit;
    const bool got = zel::rayPlaneHit(S, u, len, plane, &hit);
    SCOPED_TRACE(i);
    if (t < 0 || t > len) {
      ++misses;
      EXPECT_FALSE(got);
      continue;
    }
    ++hits;
    ASSERT_TRUE(got);
    // The relative error of k / w grows as 1 / |w|: 1e-6 / 1e-3.
    EXPECT_NEAR(hit.depth, t, 1e-3 * std::max(1.0, t));
    const double s = k > 0 ? -1 : 1;  // inward when starting on the solid side
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(hit.normal[j], dScalar(s * n[j]));
  }
  EXPECT_GT(hits, 700);
  EXPECT_GT(misses, 1000);
  // Parallel rays never hit, even lying in the plane.
  const dScalar plane[4] = {0, 0, 1, 0};
  const dVec3 in_plane = {0, 0, 0, 0}, along = {1, 0, 0, 0};
  RayHit hit;
  EXPECT_FALSE(zel::rayPlaneHit(in_plane, along, 10, plane, &hit));
}

}  // namespace
