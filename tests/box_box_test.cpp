// Box-box contacts: a double-precision separating-axis search over the 15
// axes is the reference for normals and depths; random poses by the thousand
// check the invariants of every contact set; hand-built poses check touching,
// face-face, edge-edge, the contact-count limits and the reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <minizel/minizel.h>

#include "collision/shapes/box_box.h"

namespace {

using zel::BoxBoxPoint;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kAnyContact = int(0x80000000u);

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

// ------------------------------------------------------------ reference
// Everything in double, straight from the definition: project both boxes on
// each of the 15 candidate axes (world coordinates, unit length).
struct Ref {
  bool apart;          // some axis shows a gap
  double gap;          // the largest gap (positive when apart)
  double penetration;  // least overlap over the axes (when not apart)
  double axis[3];      // the axis of least overlap, from box 1 towards box 2
};

void column(const Box &b, int k, double *c) {
  for (int i = 0; i < 3; ++i) c[i] = b.R[4 * i + k];
}
double dotd(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double radiusAlong(const Box &b, const double *u) {
  double r = 0;
  for (int k = 0; k < 3; ++k) {
    double c[3];
    column(b, k, c);
    r += 0.5 * b.side[k] * std::fabs(dotd(c, u));
  }
  return r;
}
// Overlap of the two projections on the unit axis u (negative: a gap).
double overlapAlong(const Box &b1, const Box &b2, const double *u) {
  double d[3] = {double(b2.p[0]) - b1.p[0], double(b2.p[1]) - b1.p[1], double(b2.p[2]) - b1.p[2]};
  return radiusAlong(b1, u) + radiusAlong(b2, u) - std::fabs(dotd(d, u));
}

Ref reference(const Box &b1, const Box &b2) {
  std::vector<std::array<double, 3>> axes;
  double a[3][3], b[3][3];
  for (int k = 0; k < 3; ++k) {
    column(b1, k, a[k]);
    column(b2, k, b[k]);
    axes.push_back({a[k][0], a[k][1], a[k][2]});
  }
  for (int k = 0; k < 3; ++k) axes.push_back({b[k][0], b[k][1], b[k][2]});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double c[3] = {a[i][1] * b[j][2] - a[i][2] * b[j][1], a[i][2] * b[j][0] - a[i][0] * b[j][2],
                     a[i][0] * b[j][1] - a[i][1] * b[j][0]};
      const double l = std::sqrt(dotd(c, c));
      if (l < 1e-6) continue;  // parallel edges: covered by the face axes
      axes.push_back({c[0] / l, c[1] / l, c[2] / l});
    }
  Ref r;
  r.apart = false;
  r.gap = -std::numeric_limits<double>::infinity();
  r.penetration = std::numeric_limits<double>::infinity();
  double d[3] = {double(b2.p[0]) - b1.p[0], double(b2.p[1]) - b1.p[1], double(b2.p[2]) - b1.p[2]};
  for (auto &u : axes) {
    const double o = overlapAlong(b1, b2, u.data());
    r.gap = std::max(r.gap, -o);
    if (o < r.penetration) {
      r.penetration = o;
      const double s = dotd(d, u.data()) < 0 ? -1 : 1;
      for (int k = 0; k < 3; ++k) r.axis[k] = s * u[k];
    }
  }
  r.apart = r.gap > 0;
  return r;
}

// How far the point lies outside the box (0 inside) and how deep inside
// (distance to the nearest face, 0 outside).
void pointAgainstBox(const Box &b, const double *x, double *outside, double *inside) {
  double q[3];
  for (int k = 0; k < 3; ++k) {
    double c[3];
    column(b, k, c);
    q[k] = c[0] * (x[0] - b.p[0]) + c[1] * (x[1] - b.p[1]) + c[2] * (x[2] - b.p[2]);
  }
  double o2 = 0, in = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k) {
    const double h = 0.5 * b.side[k];
    const double e = std::fabs(q[k]) - h;
    if (e > 0) o2 += e * e;
    in = std::min(in, -e);
  }
  *outside = std::sqrt(o2);
  *inside = std::max(0.0, in);
}

struct Result {
  int n;
  dVec3 normal;
  dScalar depth;
  int code;
  BoxBoxPoint pts[zel::kBoxBoxMaxPoints];
};

Result run(const Box &b1, const Box &b2, int flags) {
  Result r;
  for (int k = 0; k < 4; ++k) r.normal[k] = kNaN;
  r.depth = kNaN;
  r.code = -1;
  for (auto &pt : r.pts) pt.pos[0] = pt.pos[1] = pt.pos[2] = pt.depth = kNaN;
  r.n = zel::boxBoxPoints(b1.p, b1.R, b1.side, b2.p, b2.R, b2.side, r.normal, &r.depth, &r.code,
                          flags, r.pts);
  return r;
}

void randomRotation(std::mt19937 &rng, dMat3 R) {
  std::normal_distribution<float> g(0, 1);
  dQuat q = {g(rng), g(rng), g(rng), g(rng)};
  dNormalize4(q);
  dRfromQ(R, q);
}

// Random pair: sides in [0.1, 2], rotations uniform, and the second centre
// within reach of the first so that about half of the pairs touch. A quarter
// of the pairs share an axis (a stack's typical pose) to reach the parallel
// edge cases.
std::pair<Box, Box> randomPair(std::mt19937 &rng) {
  std::uniform_real_distribution<float> side(0.1f, 2.0f), pos(-1.6f, 1.6f), ang(-3.2f, 3.2f);
  Box b1 = makeBox(pos(rng), pos(rng), pos(rng), side(rng), side(rng), side(rng));
  Box b2 = makeBox(0, 0, 0, side(rng), side(rng), side(rng));
  for (int k = 0; k < 3; ++k) b2.p[k] = b1.p[k] + pos(rng);
  randomRotation(rng, b1.R);
  if (rng() % 4 == 0) {
    // Box 2 turned about box 1's z axis only.
    dMat3 T, Rz;
    dRFromAxisAndAngle(Rz, 0, 0, 1, ang(rng));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float s = 0;
        for (int k = 0; k < 3; ++k) s += b1.R[4 * i + k] * Rz[4 * k + j];
        T[4 * i + j] = s;
      }
    std::memcpy(b2.R, T, sizeof T);
  } else {
    randomRotation(rng, b2.R);
  }
  return {b1, b2};
}

// ------------------------------------------------------------ random poses

// Tolerance of quantities built from a few float roundings of values of
// size about 4 (the largest centre offsets and sides): some ulps of 4.
constexpr double kTol = 2e-5;

TEST(BoxBox, RandomPosesAgreeWithTheSeparatingAxisReference) {
  std::mt19937 rng(12345);
  int touching = 0, edgeCodes = 0, faceCodes = 0, emptyWhileDeep = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    auto [b1, b2] = randomPair(rng);
    const Ref ref = reference(b1, b2);
    const int maxc = 1 + int(rng() % 9);  // 1..9
    const Result r = run(b1, b2, maxc);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " max " << maxc);
    // Any contact will do: face 1 of box 1 is the reference, but the pair
    // must still touch.
    const Result any = run(b1, b2, kAnyContact | maxc);
    if (ref.apart && ref.gap > kTol) {
      // Apart: nothing written at all.
      ASSERT_EQ(r.n, 0);
      ASSERT_TRUE(std::isnan(r.normal[0]) && std::isnan(r.depth)) << "outputs touched";
      ASSERT_EQ(r.code, -1);
      ASSERT_EQ(any.n, 0) << "any-contact search reported apart boxes";
      continue;
    }
    ASSERT_LE(any.n, maxc);
    for (int i = 0; i < any.n; ++i) {
      ASSERT_EQ(any.code, 1);
      ASSERT_GE(any.pts[i].depth, 0.0f);
    }
    if (ref.apart) continue;  // within rounding of touching: either answer
    ASSERT_TRUE(std::isfinite(r.depth)) << "overlapping pair gave no axis";
    // The normal is unit length and points from box 1 towards box 2.
    const double nd[3] = {r.normal[0], r.normal[1], r.normal[2]};
    ASSERT_NEAR(std::sqrt(dotd(nd, nd)), 1.0, 1e-5);
    const double d[3] = {double(b2.p[0]) - b1.p[0], double(b2.p[1]) - b1.p[1],
                         double(b2.p[2]) - b1.p[2]};
    ASSERT_GE(dotd(nd, d), -kTol);
    // The depth is the overlap along the reported normal, and it is never
    // less than the true penetration nor more than 5% above it (face axes
    // win unless an edge axis is 5% better).
    // An edge axis is a normalised cross product: its rounding errors grow
    // as the edges turn parallel.
    double tol = kTol;
    if (r.code > 6) {
      double a[3], b[3];
      column(b1, (r.code - 7) / 3, a);
      column(b2, (r.code - 7) % 3, b);
      const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                           a[0] * b[1] - a[1] * b[0]};
      tol /= std::sqrt(dotd(c, c));
    }
    ASSERT_NEAR(r.depth, overlapAlong(b1, b2, nd), tol);
    ASSERT_GE(r.depth, ref.penetration - tol);
    ASSERT_LE(r.depth, 1.05 * ref.penetration + tol);
    if (r.n == 0) {
      if (ref.penetration > 1e-3) ++emptyWhileDeep;
      continue;
    }
    ++touching;
    ASSERT_LE(r.n, std::min(maxc, 8));
    ASSERT_GE(r.code, 1);
    ASSERT_LE(r.code, 15);
    if (r.code > 6) {
      ++edgeCodes;
      ASSERT_EQ(r.n, 1);
    } else {
      ++faceCodes;
    }
    for (int i = 0; i < r.n; ++i) {
      const BoxBoxPoint &pt = r.pts[i];
      ASSERT_GE(pt.depth, 0.0f);
      ASSERT_LE(pt.depth, r.depth + kTol);
      const double x[3] = {pt.pos[0], pt.pos[1], pt.pos[2]};
      // Where the point may lie: an edge contact sits between the two
      // edges, within the depth of both boxes. A face contact lies on the
      // other box's surface and inside the reference box, unless the depth
      // exceeds that box's thickness (a thin plate pushed through): then it
      // is below the far face by at most the excess.
      double out1, in1, out2, in2;
      pointAgainstBox(b1, x, &out1, &in1);
      pointAgainstBox(b2, x, &out2, &in2);
      if (r.code > 6) {
        ASSERT_LE(out1, r.depth + 1e-4) << "edge contact outside box 1";
        ASSERT_LE(out2, r.depth + 1e-4) << "edge contact outside box 2";
      } else {
        const bool ref1 = r.code <= 3;
        const double thick = ref1 ? b1.side[r.code - 1] : b2.side[r.code - 4];
        const double excess = std::max(0.0, double(pt.depth) - thick);
        ASSERT_LE(ref1 ? out2 : out1, 1e-4) << "contact " << i << " off the incident box";
        ASSERT_LE(ref1 ? out1 : out2, excess + 1e-4) << "contact " << i << " off the reference box";
      }
      // No deeper inside either box than the depth.
      ASSERT_LE(std::min(in1, in2), r.depth + 1e-4) << "contact " << i;
    }
  }
  // The sample reaches both kinds of contact, and an overlap of real depth
  // essentially always gives contacts.
  EXPECT_GT(touching, 3000);
  EXPECT_GT(edgeCodes, 100);
  EXPECT_GT(faceCodes, 1000);
  EXPECT_LE(emptyWhileDeep, touching / 1000);
}

// Fewer wanted contacts are a subset of the full set that keeps its deepest
// point; the full set never exceeds 8.
TEST(BoxBox, ReductionKeepsTheDeepestPointAndASubset) {
  std::mt19937 rng(777);
  int reduced = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    auto [b1, b2] = randomPair(rng);
    const Result full = run(b1, b2, 0xffff);
    if (full.n < 2) continue;
    ASSERT_LE(full.n, 8);
    double deepest = 0;
    for (int i = 0; i < full.n; ++i) deepest = std::max(deepest, double(full.pts[i].depth));
    for (int m : {1, 2, 4}) {
      if (m >= full.n) continue;
      ++reduced;
      const Result r = run(b1, b2, m);
      ASSERT_EQ(r.n, m);
      EXPECT_EQ(r.pts[0].depth, deepest) << "the first point is the deepest";
      std::vector<int> used;
      for (int i = 0; i < m; ++i) {
        int match = -1;
        for (int j = 0; j < full.n; ++j)
          if (std::memcmp(r.pts[i].pos, full.pts[j].pos, sizeof r.pts[i].pos) == 0) match = j;
        ASSERT_GE(match, 0) << "point " << i << " is not one of the full set";
        ASSERT_EQ(std::count(used.begin(), used.end(), match), 0) << "point chosen twice";
        used.push_back(match);
      }
    }
  }
  EXPECT_GT(reduced, 1000);
}

// ------------------------------------------------------------ hand-built poses

TEST(BoxBox, CubesOverlappingAlongXGiveTheFaceCorners) {
  const Box b1 = makeBox(0, 0, 0, 1, 1, 1);
  const Box b2 = makeBox(0.9f, 0, 0, 1, 1, 1);
  const Result r = run(b1, b2, 4);
  ASSERT_EQ(r.n, 4);
  EXPECT_EQ(r.code, 1);
  EXPECT_FLOAT_EQ(r.normal[0], 1);
  EXPECT_FLOAT_EQ(r.normal[1], 0);
  EXPECT_FLOAT_EQ(r.normal[2], 0);
  EXPECT_NEAR(r.depth, 0.1f, 1e-6);
  // The corners of box 2's face at x = 0.4, each of them once.
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r.pts[i].pos[0], 0.4f, 1e-6);
    EXPECT_NEAR(std::fabs(r.pts[i].pos[1]), 0.5f, 1e-6);
    EXPECT_NEAR(std::fabs(r.pts[i].pos[2]), 0.5f, 1e-6);
    EXPECT_NEAR(r.pts[i].depth, 0.1f, 1e-6);
    seen |= 1 << ((r.pts[i].pos[1] > 0) * 2 + (r.pts[i].pos[2] > 0));
  }
  EXPECT_EQ(seen, 15);

  // One wanted: the deepest (the first on ties). Two: then the one opposite
  // in angle around the centroid, the diagonal corner.
  const Result one = run(b1, b2, 1);
  ASSERT_EQ(one.n, 1);
  EXPECT_EQ(std::memcmp(one.pts[0].pos, r.pts[0].pos, sizeof one.pts[0].pos), 0);
  const Result two = run(b1, b2, 2);
  ASSERT_EQ(two.n, 2);
  EXPECT_NEAR(two.pts[1].pos[1], -two.pts[0].pos[1], 1e-6);
  EXPECT_NEAR(two.pts[1].pos[2], -two.pts[0].pos[2], 1e-6);
}

TEST(BoxBox, ExactTouchingGivesContactsOfDepthZero) {
  // Along each axis, a face of box 2 lying exactly on a face of box 1, with
  // box 2 smaller, equal or larger across.
  for (int axis = 0; axis < 3; ++axis)
    for (float across : {0.5f, 1.0f, 3.0f}) {
      SCOPED_TRACE(::testing::Message() << "axis " << axis << " across " << across);
      Box b1 = makeBox(0, 0, 0, 1, 2, 4);
      Box b2 = makeBox(0, 0, 0, across, across, across);
      b2.side[axis] = 2;
      b2.p[axis] = 0.5f * b1.side[axis] + 1;
      const Result r = run(b1, b2, 8);
      ASSERT_EQ(r.n, 4);
      EXPECT_EQ(r.depth, 0.0f);
      EXPECT_EQ(r.normal[axis], 1.0f);
      for (int i = 0; i < r.n; ++i) EXPECT_EQ(r.pts[i].depth, 0.0f);
    }
}

TEST(BoxBox, GapsAlongEveryAxisWriteNothing) {
  // For every one of the 15 axes: find poses (random, reproducible) where
  // that axis alone separates the boxes; nothing may be written.
  std::mt19937 rng(99);
  int found[16] = {0};
  for (int trial = 0; trial < 200000; ++trial) {
    auto [b1, b2] = randomPair(rng);
    const Ref ref = reference(b1, b2);
    if (!ref.apart || ref.gap < 1e-3) continue;
    // Which of the library's axes show a gap (in its own float arithmetic
    // the boxes are apart too): count only poses with exactly one.
    int which = 0, count = 0;
    for (int code = 1; code <= 15; ++code) {
      double u[3];
      if (code <= 6) {
        column(code <= 3 ? b1 : b2, (code - 1) % 3, u);
      } else {
        double a[3], b[3];
        column(b1, (code - 7) / 3, a);
        column(b2, (code - 7) % 3, b);
        u[0] = a[1] * b[2] - a[2] * b[1];
        u[1] = a[2] * b[0] - a[0] * b[2];
        u[2] = a[0] * b[1] - a[1] * b[0];
        const double l = std::sqrt(dotd(u, u));
        if (l < 1e-6) continue;
        for (double &c : u) c /= l;
      }
      if (overlapAlong(b1, b2, u) < 0) {
        which = code;
        ++count;
      }
    }
    if (count != 1 || found[which] >= 3) continue;
    ++found[which];
    for (int flags : {1, 4, 0xffff}) {
      const Result r = run(b1, b2, flags);
      ASSERT_EQ(r.n, 0) << "axis " << which;
      EXPECT_TRUE(std::isnan(r.normal[0]) && std::isnan(r.depth) && r.code == -1) << "axis " << which;
    }
  }
  for (int code = 1; code <= 15; ++code) EXPECT_GT(found[code], 0) << "no pose for axis " << code;
}

TEST(BoxBox, CrossedEdgesGiveOneContactWhateverTheMaximum) {
  // Box 2 turned 45 degrees about x and then about y sits on box 1's upper
  // x-parallel edge... both boxes turned so that two edges cross.
  Box b1 = makeBox(0, 0, 0, 1, 1, 1);
  Box b2 = makeBox(0, 0, 0, 1, 1, 1);
  dRFromAxisAndAngle(b1.R, 1, 0, 0, float(M_PI / 4));  // an edge of box 1 along x points up
  dRFromAxisAndAngle(b2.R, 0, 1, 0, float(M_PI / 4));  // an edge of box 2 along y points down
  const float reach = float(std::sqrt(2.0) / 2);        // centre to edge of each
  b2.p[2] = 2 * reach - 0.02f;
  for (int maxc : {1, 2, 4, 8, 100}) {
    const Result r = run(b1, b2, maxc);
    ASSERT_EQ(r.n, 1) << maxc;
    EXPECT_GE(r.code, 7);
    EXPECT_LE(r.code, 15);
    // The edges meet above the origin: the contact is midway, depth 0.02.
    EXPECT_NEAR(r.depth, 0.02f, 1e-5);
    EXPECT_NEAR(r.normal[2], 1.0f, 1e-5);
    EXPECT_NEAR(r.pts[0].pos[0], 0, 1e-5);
    EXPECT_NEAR(r.pts[0].pos[1], 0, 1e-5);
    EXPECT_NEAR(r.pts[0].pos[2], reach - 0.01f, 1e-5);
    EXPECT_NEAR(r.pts[0].depth, 0.02f, 1e-5);
  }
}

TEST(BoxBox, TurnedSquareOnAFaceGivesEightPointsAtMost) {
  // A flat square turned 45 degrees on the face of an equal square: the
  // overlap is an octagon.
  Box b1 = makeBox(0, 0, 0, 2, 2, 1);
  Box b2 = makeBox(0, 0, 0.95f, 2, 2, 1);
  dRFromAxisAndAngle(b2.R, 0, 0, 1, float(M_PI / 4));
  for (int maxc : {8, 9, 0xffff}) {
    const Result r = run(b1, b2, maxc);
    ASSERT_EQ(r.n, 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(r.pts[i].depth, 0.05f, 1e-5);
      const double rr = std::hypot(r.pts[i].pos[0], r.pts[i].pos[1]);
      // Octagon corners: where the turned square's edges cross the square.
      EXPECT_NEAR(rr, std::sqrt(1 + std::pow(std::sqrt(2.0) - 1, 2)), 1e-5);
    }
  }
  // Fewer wanted: spread evenly (four of the eight, every other one).
  const Result four = run(b1, b2, 4);
  ASSERT_EQ(four.n, 4);
  double cx = 0, cy = 0;
  for (int i = 0; i < 4; ++i) {
    cx += four.pts[i].pos[0];
    cy += four.pts[i].pos[1];
  }
  EXPECT_NEAR(cx, 0, 1e-5);
  EXPECT_NEAR(cy, 0, 1e-5);
}

TEST(BoxBox, AnyContactFlagStopsAtTheMaximumInClipOrder) {
  const Box b1 = makeBox(0, 0, 0, 1, 1, 1);
  const Box b2 = makeBox(0.9f, 0.1f, 0, 1, 1, 1);
  const Result all = run(b1, b2, 8);
  ASSERT_EQ(all.n, 4);
  for (int m : {1, 2, 3}) {
    const Result r = run(b1, b2, kAnyContact | m);
    ASSERT_EQ(r.n, m);
    for (int i = 0; i < m; ++i)
      EXPECT_EQ(std::memcmp(r.pts[i].pos, all.pts[i].pos, sizeof r.pts[i].pos), 0) << i;
  }
}

TEST(BoxBox, NoContactIsWrittenWhenNoneIsWanted) {
  const Box b1 = makeBox(0, 0, 0, 1, 1, 1);
  const Box b2 = makeBox(0.9f, 0, 0, 1, 1, 1);
  Result r = run(b1, b2, 0);
  EXPECT_EQ(r.n, 0);
  EXPECT_TRUE(std::isnan(r.pts[0].depth));
  // The axis is still reported.
  EXPECT_NEAR(r.depth, 0.1f, 1e-6);
  EXPECT_FLOAT_EQ(r.normal[0], 1);
}

TEST(BoxBox, FlatContactPolygonStillReducesToDistinctPoints) {
  // A box of zero thickness standing on edge on a face: every kept point lies
  // on one line, the polygon has no area. The reduction must still pick
  // distinct points with finite positions.
  Box b1 = makeBox(0, 0, 0, 4, 4, 1);
  Box b2 = makeBox(0.3f, 0, 0.5f + 0.5f - 0.05f, 0, 1, 1);  // a sheet in the y-z plane
  dMat3 T;
  dRFromAxisAndAngle(T, 0, 0, 1, 0.2f);
  std::memcpy(b2.R, T, sizeof T);
  const Result all = run(b1, b2, 8);
  ASSERT_GE(all.n, 3);
  for (int m = 1; m < all.n; ++m) {
    const Result r = run(b1, b2, m);
    ASSERT_EQ(r.n, m);
    for (int i = 0; i < m; ++i) {
      ASSERT_TRUE(std::isfinite(r.pts[i].pos[0]) && std::isfinite(r.pts[i].depth));
      EXPECT_NEAR(r.pts[i].depth, 0.05f, 1e-5);
    }
  }
}

TEST(BoxBox, TouchTestMatchesTheReference) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 20000; ++trial) {
    auto [b1, b2] = randomPair(rng);
    const Ref ref = reference(b1, b2);
    if (std::fabs(ref.gap) < kTol) continue;
    ASSERT_EQ(zel::boxesTouch(b1.p, b1.R, b1.side, b2.p, b2.R, b2.side), ref.apart ? 0 : 1)
        << trial;
  }
  // Touching exactly counts as touching (the tests are strict).
  const Box a = makeBox(0, 0, 0, 1, 1, 1), b = makeBox(1, 0, 0, 1, 1, 1);
  EXPECT_EQ(zel::boxesTouch(a.p, a.R, a.side, b.p, b.R, b.side), 1);
}

}  // namespace

namespace {

// The exported routine writes position and depth of each contact into
// records spaced by the caller's stride, and nothing else of them.
TEST(BoxBox, ExportedRoutineWritesPositionAndDepthAtTheStride) {
  struct Wide {
    dContactPoint c;
    float tail[5];
  };
  Wide w[6];
  std::memset(w, 0xab, sizeof w);
  Box b1 = makeBox(0, 0, 0, 1, 1, 1);
  Box b2 = makeBox(0.05f, -0.02f, 0.95f, 1, 1, 1);
  dVec3 normal;
  dScalar depth;
  int code = -1;
  const int n = dBoxBox(b1.p, b1.R, b1.side, b2.p, b2.R, b2.side, normal, &depth, &code, 5,
                        &w[0].c, int(sizeof(Wide)));
  ASSERT_EQ(n, 4);
  EXPECT_EQ(code, 3);
  EXPECT_FLOAT_EQ(normal[2], 1);
  EXPECT_NEAR(depth, 0.05f, 1e-6);
  const Result ref = run(b1, b2, 5);
  unsigned char pattern[sizeof(Wide)];
  std::memset(pattern, 0xab, sizeof pattern);
  for (int i = 0; i < 6; ++i) {
    if (i < n) {
      EXPECT_EQ(std::memcmp(w[i].c.pos, ref.pts[i].pos, 3 * sizeof(dScalar)), 0);
      EXPECT_EQ(w[i].c.depth, ref.pts[i].depth);
      EXPECT_EQ(std::memcmp(w[i].c.normal, pattern, sizeof w[i].c.normal), 0) << "normal written";
      EXPECT_EQ(std::memcmp(&w[i].c.g1, pattern, sizeof w[i].c.g1), 0) << "g1 written";
      EXPECT_EQ(std::memcmp(w[i].tail, pattern, sizeof w[i].tail), 0);
    } else {
      EXPECT_EQ(std::memcmp(&w[i], pattern, sizeof w[i]), 0) << "record " << i << " written";
    }
  }
  EXPECT_EQ(dBoxTouchesBox(b1.p, b1.R, b1.side, b2.p, b2.R, b2.side), 1);
  b2.p[2] = 1.01f;
  EXPECT_EQ(dBoxTouchesBox(b1.p, b1.R, b1.side, b2.p, b2.R, b2.side), 0);
}

// The reduction measures angles around the polygon's centroid and wraps
// them across +-pi: a target just below pi is nearest a point just past -pi.
TEST(BoxBox, SpreadPointsWrapAroundTheHalfTurn) {
  // Points on the unit circle, in order, in opposite pairs (centroid at the
  // origin): 2, 50, 150, 182, 230, 330 degrees.
  const double deg[6] = {2, 50, 150, 182, 230, 330};
  dScalar xy[12];
  for (int i = 0; i < 6; ++i) {
    xy[2 * i] = dScalar(std::cos(deg[i] * M_PI / 180));
    xy[2 * i + 1] = dScalar(std::sin(deg[i] * M_PI / 180));
  }
  // From 50 degrees, thirds of a turn: 170 (nearest 182, 12 away, not 150,
  // 20 away) and 290 (nearest 330).
  int pick[3];
  zel::selectSpreadPoints(6, xy, 3, 1, pick);
  EXPECT_EQ(pick[0], 1);
  EXPECT_EQ(pick[1], 3);
  EXPECT_EQ(pick[2], 5);
}

}  // namespace
