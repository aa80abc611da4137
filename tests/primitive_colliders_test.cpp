// The sphere, box, plane and capsule colliders through dCollide, against
// geometry computed independently here in double precision: the exact
// penetration of each pair (the shortest translation that separates them),
// and the point depths of both shapes. Thousands of random poses check the
// contract every collider keeps; named cases pin the documented contacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cmath>
#include <random>
#include <vector>

#include <minizel/minizel.h>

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

enum Kind { kSphere, kBox, kCapsule, kPlane };
const char *kKindName[] = {"sphere", "box", "capsule", "plane"};

// A shape as the test sees it: everything in world coordinates, double.
struct Shape {
  Kind kind;
  D3 c{0, 0, 0};
  D3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // columns of the rotation
  double r = 0;                                      // sphere / capsule radius
  D3 half{0, 0, 0};                                  // box half sides
  double h = 0;                                      // capsule half length
  D3 n{0, 0, 1};                                     // plane normal
  double d = 0;                                      // plane offset
};

double minimiseConvex(const std::function<double(double)> &f) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 100; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (f(m1) < f(m2)) hi = m2;
    else lo = m1;
  }
  return f((lo + hi) / 2);
}

// Signed distance of a point from a box: positive outside, minus the distance
// to the nearest face inside.
double boxSignedDistance(const Shape &b, D3 p) {
  const D3 d = p - b.c;
  const double hh[3] = {b.half.x, b.half.y, b.half.z};
  double out2 = 0, inside = -1e300;
  for (int i = 0; i < 3; ++i) {
    const double q = std::fabs(dot(d, b.axis[i])) - hh[i];
    if (q > 0) out2 += q * q;
    inside = std::max(inside, q);
  }
  return out2 > 0 ? std::sqrt(out2) : inside;
}

D3 segEnd(const Shape &c, double t) { return c.c + (2 * t - 1) * c.h * c.axis[2]; }  // t in [0, 1]

double pointSegment(D3 p, D3 a, D3 b) {
  const D3 ab = b - a;
  const double l = dot(ab, ab);
  double t = l > 0 ? dot(p - a, ab) / l : 0;
  t = std::fmin(std::fmax(t, 0), 1);
  return norm(p - (a + t * ab));
}

// Depth of a point in a shape (positive inside).
double pointDepth(const Shape &s, D3 p) {
  switch (s.kind) {
    case kSphere: return s.r - norm(p - s.c);
    case kBox: return -boxSignedDistance(s, p);
    case kCapsule: return s.r - pointSegment(p, segEnd(s, 0), segEnd(s, 1));
    case kPlane: return s.d - dot(s.n, p);
  }
  return 0;
}

// Every shape here is a core (a point, a segment, a box, a half-space)
// swept by a ball of its radius (0 for boxes and planes). The signed distance
// of a point from the core of s:
double pointCoreDistance(D3 p, const Shape &s) {
  switch (s.kind) {
    case kSphere: return norm(p - s.c);
    case kCapsule: return pointSegment(p, segEnd(s, 0), segEnd(s, 1));
    case kBox: return boxSignedDistance(s, p);
    case kPlane: return dot(s.n, p) - s.d;
  }
  return 0;
}

// Penetration: the length of the shortest translation that separates a from
// b (negative: the gap between them). Exact for every pair tested here except
// a capsule whose segment enters a box (no exact value needed there).
double penetration(const Shape &a, const Shape &b) {
  const double ra = (a.kind == kSphere || a.kind == kCapsule) ? a.r : 0;
  const double rb = (b.kind == kSphere || b.kind == kCapsule) ? b.r : 0;
  if (a.kind == kBox && b.kind == kPlane) {
    double lowest = 1e300;
    for (int i = 0; i < 8; ++i) {
      const D3 v = a.c + ((i & 1) ? 1 : -1) * a.half.x * a.axis[0] +
                   ((i & 2) ? 1 : -1) * a.half.y * a.axis[1] + ((i & 4) ? 1 : -1) * a.half.z * a.axis[2];
      lowest = std::min(lowest, dot(b.n, v) - b.d);
    }
    return -lowest;
  }
  if (a.kind == kSphere) return ra + rb - pointCoreDistance(a.c, b);
  // A capsule: the smallest core distance along its segment (convex in t).
  return ra + rb - minimiseConvex([&](double t) { return pointCoreDistance(segEnd(a, t), b); });
}

D3 randomUnit(std::mt19937 &rng) {
  std::normal_distribution<double> g;
  D3 v{g(rng), g(rng), g(rng)};
  return (1 / norm(v)) * v;
}

// A geom made from a shape, and the shape as the library stores it (float).
struct Geom {
  dGeomID g = nullptr;
  Shape s;
  Geom(const Geom &) = delete;
  explicit Geom(const Shape &in) : s(in) {
    switch (s.kind) {
      case kSphere: g = dCreateSphere(nullptr, dScalar(s.r)); break;
      case kBox: g = dCreateBox(nullptr, dScalar(2 * s.half.x), dScalar(2 * s.half.y), dScalar(2 * s.half.z)); break;
      case kCapsule: g = dCreateCapsule(nullptr, dScalar(s.r), dScalar(2 * s.h)); break;
      case kPlane: g = dCreatePlane(nullptr, dScalar(s.n.x), dScalar(s.n.y), dScalar(s.n.z), dScalar(s.d)); break;
    }
    if (s.kind != kPlane) {
      dMat3 R = {};
      for (int i = 0; i < 3; ++i) {
        R[4 * i + 0] = dScalar(i == 0 ? s.axis[0].x : i == 1 ? s.axis[0].y : s.axis[0].z);
        R[4 * i + 1] = dScalar(i == 0 ? s.axis[1].x : i == 1 ? s.axis[1].y : s.axis[1].z);
        R[4 * i + 2] = dScalar(i == 0 ? s.axis[2].x : i == 1 ? s.axis[2].y : s.axis[2].z);
      }
      dGeomSetRotation(g, R);
      dGeomSetPosition(g, dScalar(s.c.x), dScalar(s.c.y), dScalar(s.c.z));
      // Read the pose back so that the reference sees the float pose.
      const dScalar *p = dGeomGetPosition(g);
      const dScalar *Q = dGeomGetRotation(g);
      s.c = d3(p);
      for (int k = 0; k < 3; ++k) s.axis[k] = {Q[k], Q[4 + k], Q[8 + k]};
    } else {
      dVec4 abcd;
      dGeomPlaneGetParams(g, abcd);
      s.n = d3(abcd);
      s.d = abcd[3];
    }
  }
  ~Geom() { dGeomDestroy(g); }
};

Shape randomShape(std::mt19937 &rng, Kind kind) {
  std::uniform_real_distribution<double> u(-1, 1), size(0.2, 1.5);
  Shape s{kind};
  if (kind == kPlane) {
    s.n = randomUnit(rng);
    s.d = 0.5 * u(rng);
    return s;
  }
  s.c = {u(rng), u(rng), u(rng)};
  // Random rotation: Gram-Schmidt of two random directions.
  const D3 x = randomUnit(rng);
  D3 y = randomUnit(rng);
  y = y - dot(x, y) * x;
  y = (1 / norm(y)) * y;
  const D3 z = {x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x};
  s.axis[0] = x;
  s.axis[1] = y;
  s.axis[2] = z;
  s.r = 0.5 * size(rng);
  s.half = {0.5 * size(rng), 0.5 * size(rng), 0.5 * size(rng)};
  s.h = 0.5 * size(rng);
  return s;
}

class PrimitiveColliders : public ::testing::Test {
 protected:
  void SetUp() override { dInitZEL(); }
  void TearDown() override { dCloseZEL(); }
};

struct Pair {
  Kind a, b;
};
// Every pair of these shapes, with the class the collider takes first.
const Pair kPairs[] = {{kSphere, kSphere},   {kSphere, kBox},      {kCapsule, kSphere},
                       {kSphere, kPlane},    {kBox, kPlane},       {kCapsule, kCapsule},
                       {kCapsule, kBox},     {kCapsule, kPlane}};

// The contract on random poses: at most the requested contacts, every
// record filled, normals unit, depths between 0 and the true penetration,
// moving the first shape by the deepest contact separates the pair, every
// position within depth of the inside of both shapes; and contact exactly
// when the shapes overlap (beyond rounding).
TEST_F(PrimitiveColliders, RandomPosesKeepTheContract) {
  std::mt19937 rng(2024);
  const float tol = 2e-4f;  // float rounding of poses and sizes near 1
  for (const Pair &pair : kPairs) {
    int touching = 0, deep_capsule_box = 0;
    for (int trial = 0; trial < 2000; ++trial) {
      Geom A(randomShape(rng, pair.a)), B(randomShape(rng, pair.b));
      const int max = 1 + trial % 5;
      dContactPoint c[8];
      for (dContactPoint &x : c) x.depth = -1;
      const int n = dCollide(A.g, B.g, max, c, sizeof(dContactPoint));
      SCOPED_TRACE(testing::Message() << kKindName[pair.a] << "-" << kKindName[pair.b] << " trial " << trial);
      ASSERT_LE(n, max);
      // A capsule whose segment enters a box is collided as the box around
      // it, whose penetration is not the capsule's: skip that bound.
      const bool segment_in_box =
          pair.a == kCapsule && pair.b == kBox &&
          minimiseConvex([&](double t) { return boxSignedDistance(B.s, segEnd(A.s, t)); }) < 1e-6;
      deep_capsule_box += segment_in_box;
      const double pen = penetration(A.s, B.s);
      if (pen > tol) {
        EXPECT_GT(n, 0) << "overlap " << pen;
      }
      if (pen < -tol) {
        EXPECT_EQ(n, 0) << "gap " << -pen;
      }
      if (n == 0) continue;
      ++touching;
      int deepest = 0;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(c[i].g1, A.g);
        EXPECT_EQ(c[i].g2, B.g);
        EXPECT_EQ(c[i].side1, -1);
        EXPECT_EQ(c[i].side2, -1);
        EXPECT_NEAR(norm(d3(c[i].normal)), 1, 1e-5);
        EXPECT_GE(c[i].depth, 0);
        if (!segment_in_box) {
          EXPECT_LE(c[i].depth, pen + tol);
        }
        const D3 p = d3(c[i].pos);
        // (A sunk capsule is collided as the box around it.)
        Shape hull = A.s;
        if (segment_in_box) {
          hull.kind = kBox;
          hull.half = {A.s.r, A.s.r, A.s.h + A.s.r};
        }
        EXPECT_GE(pointDepth(hull, p), -c[i].depth - tol) << i;
        EXPECT_GE(pointDepth(B.s, p), -c[i].depth - tol) << i;
        if (c[i].depth > c[deepest].depth) deepest = i;
      }
      // Moving the first shape by depth along the normal separates the pair.
      if (!segment_in_box) {
        Shape moved = A.s;
        moved.c = moved.c + double(c[deepest].depth) * d3(c[deepest].normal);
        EXPECT_LT(penetration(moved, B.s), tol);
      }
    }
    // The poses exercise both outcomes.
    EXPECT_GT(touching, 200) << kKindName[pair.a] << "-" << kKindName[pair.b];
    EXPECT_LT(touching, 1900) << kKindName[pair.a] << "-" << kKindName[pair.b];
  }
}

// dCollide with the classes exchanged gives the same contacts with the
// normals negated and the geoms exchanged.
TEST_F(PrimitiveColliders, ExchangedArgumentsMirrorTheContacts) {
  std::mt19937 rng(7);
  for (const Pair &pair : kPairs) {
    if (pair.a == pair.b) continue;
    int seen = 0;
    for (int trial = 0; trial < 200; ++trial) {
      Geom A(randomShape(rng, pair.a)), B(randomShape(rng, pair.b));
      dContactPoint c[4], r[4];
      const int n = dCollide(A.g, B.g, 4, c, sizeof(dContactPoint));
      ASSERT_EQ(dCollide(B.g, A.g, 4, r, sizeof(dContactPoint)), n);
      for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(r[i].pos[k], c[i].pos[k]);
          EXPECT_EQ(r[i].normal[k], -c[i].normal[k]);
        }
        EXPECT_EQ(r[i].depth, c[i].depth);
        EXPECT_EQ(r[i].g1, B.g);
        EXPECT_EQ(r[i].g2, A.g);
      }
      seen += n;
    }
    EXPECT_GT(seen, 0);
  }
}

// Contacts land at the caller's stride, and nothing past the count is written.
TEST_F(PrimitiveColliders, ContactsFollowTheStride) {
  Geom box(Shape{kBox, {0, 0, 0.45}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, {0.5, 0.5, 0.5}});
  Geom ground(Shape{kPlane});
  dContactDesc desc[6];
  std::memset(desc, 0x5a, sizeof desc);
  const int n = dCollide(box.g, ground.g, 6, &desc[0].geom, sizeof(dContactDesc));
  ASSERT_EQ(n, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(desc[i].geom.depth, 0.05f, 1e-6f);
    EXPECT_NEAR(desc[i].geom.pos[2], -0.05f, 1e-6f);
    EXPECT_NEAR(std::fabs(desc[i].geom.pos[0]), 0.5f, 1e-6f);
    EXPECT_NEAR(std::fabs(desc[i].geom.pos[1]), 0.5f, 1e-6f);
  }
  // The four corners are distinct.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      EXPECT_GT(norm(d3(desc[i].geom.pos) - d3(desc[j].geom.pos)), 0.5);
  const unsigned char *tail = reinterpret_cast<const unsigned char *>(&desc[4]);
  for (size_t i = 0; i < 2 * sizeof(dContactDesc); ++i) ASSERT_EQ(tail[i], 0x5a);

  // Every pair writes the same contacts packed and spread out.
  std::mt19937 rng(99);
  for (const Pair &pair : kPairs) {
    int seen = 0;
    for (int trial = 0; trial < 100; ++trial) {
      Geom A(randomShape(rng, pair.a)), B(randomShape(rng, pair.b));
      dContactPoint packed[6];
      const int n = dCollide(A.g, B.g, 6, packed, sizeof(dContactPoint));
      ASSERT_EQ(dCollide(A.g, B.g, 6, &desc[0].geom, sizeof(dContactDesc)), n);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(desc[i].geom.depth, packed[i].depth);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(desc[i].geom.pos[k], packed[i].pos[k]);
        EXPECT_EQ(desc[i].geom.g2, B.g);
      }
      seen += n;
    }
    EXPECT_GT(seen, 0);
  }
}

}  // namespace
