// Vector normalisation, plane space and orthogonalisation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <array>
#include <vector>

#include "core/common.h"
#include "core/zelmath_internal.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A few ulps of 1 in float: the routines do a handful of rounded operations.
constexpr double kUnitTol = 4 * FLT_EPSILON;

// Each product is formed in double, where the product of two floats is exact in the normal range,
// so the tolerance is spent on the routine under test and not on the check.
double dot3d(const dScalar *a, const dScalar *b) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

TEST(ZelMathNormalize3, MatchesDoubleReferenceAcrossMagnitudes) {
  struct Case {
    dScalar x, y, z;
  };
  // Besides ordinary vectors: squares that underflow to 0 (1e-30) or
  // overflow to infinity (1e30) in float, mixed-scale components, and
  // subnormal components, whose reciprocal overflows.
  const Case cases[] = {{3, 4, 0},         {-5, 0, 0},          {1e-30f, 1e-30f, 0},
                        {1e30f, 1e30f, 1e30f}, {0, 0, -1e-38f},  {-2e-45f, 1e-45f, 0},
                        {1, -2, 3},        {3e38f, -3e38f, 1},  {0.1f, 1e-20f, -7},
                        {1e-40f, 0, 0},    {0, -3e-41f, 2e-41f}};
  for (const Case &c : cases) {
    // The 42 is a marker: dVec3 has four slots, and code that treated it as a 4-vector would
    // change the last one or let it affect the length.
    dVec3 a = {c.x, c.y, c.z, 42};
    ASSERT_EQ(dSafeNormalize3(a), 1) << c.x << " " << c.y << " " << c.z;
    // Reference: scale in double first (double has the range for all cases).
    const double len = std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z);
    // Each component is compared with its double quotient; {3, 4, 0} has length 5 and must give
    // 0.6, 0.8 and 0.
    EXPECT_NEAR(a[0], c.x / len, kUnitTol);
    EXPECT_NEAR(a[1], c.y / len, kUnitTol);
    EXPECT_NEAR(a[2], c.z / len, kUnitTol);
    EXPECT_EQ(a[3], 42) << "the fourth slot is not part of a 3-vector";
  }
  // An axis-aligned vector comes out exact, sign kept.
  dVec3 a = {-5, 0, 0, 0};
  dSafeNormalize3(a);
  EXPECT_EQ(a[0], -1);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[2], 0);
}

TEST(ZelMathNormalize3, VectorsWithoutDirectionFailAndStayUnchanged) {
  const dScalar inf = dInfinity;
  // Zero vectors of either sign, a NaN in each slot in turn, and infinite components: none has a
  // usable direction.
  const dScalar cases[][3] = {{0, 0, 0}, {-0.0f, 0, -0.0f}, {kNaN, 1, 0},
                              {1, kNaN, 0}, {0, 2, kNaN}, {inf, -inf, 0}};
  for (const auto &c : cases) {
    dVec3 a = {c[0], c[1], c[2], 7};
    EXPECT_EQ(dSafeNormalize3(a), 0) << c[0] << " " << c[1] << " " << c[2];
    for (int i = 0; i < 3; ++i) {
      // NaN compares unequal even to itself, so an untouched NaN has to be recognised with isnan.
      if (std::isnan(c[i]))
        EXPECT_TRUE(std::isnan(a[i]));
      else
        EXPECT_EQ(a[i], c[i]);
    }
    // Works on the vector the failed call left unchanged. Where dSafeNormalize3 reports 0,
    // dNormalize3 substitutes the x axis, so its callers get a unit vector even for zero or NaN
    // input.
    dNormalize3(a);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 7);
  }
}

TEST(ZelMathNormalize4, UnitResultAcrossMagnitudesAndFallback) {
  const dScalar cases[][4] = {{1, 2, 3, 4}, {0, 0, 0, -2}, {1e-25f, -1e-25f, 1e-25f, 1e-25f},
                              {1e30f, 1e30f, -1e30f, 1e30f}, {3e38f, 0, 0, 3e38f}, {0, 1e-41f, 0, -1e-41f}};
  for (const auto &c : cases) {
    dVec4 a = {c[0], c[1], c[2], c[3]};
    ASSERT_EQ(dSafeNormalize4(a), 1) << c[0];
    double len = 0;
    // Summed in double: 1e30 squared is 1e60, far beyond the float range.
    for (int i = 0; i < 4; ++i) len += double(c[i]) * c[i];
    len = std::sqrt(len);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], c[i] / len, kUnitTol) << c[0] << " slot " << i;
  }
  const dScalar bad[][4] = {{0, 0, 0, 0}, {1, kNaN, 0, 0}, {dInfinity, 0, 0, 0}};
  for (const auto &c : bad) {
    dVec4 a = {c[0], c[1], c[2], c[3]};
    EXPECT_EQ(dSafeNormalize4(a), 0);
    // Comparing slot 0 with EXPECT_EQ works because the NaN case holds its NaN in slot 1.
    EXPECT_EQ(a[0], c[0]);
    dNormalize4(a);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 0);
  }
}

TEST(ZelMathPlaneSpace, RightHandedOrthonormalBasisForAnyUnitNormal) {
  // The fixed seed makes the normals repeat from run to run with the same standard library; the
  // output of normal_distribution may differ between libraries.
  std::mt19937 gen(12345);
  std::normal_distribution<float> g;
  // Random directions plus the axes and both sides of the branch at
  // |n.z| = 1/sqrt(2).
  const float edge = 0.70710677f, above = std::nextafter(edge, 1.0f);
  std::vector<std::array<float, 3>> normals = {
      {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {edge, 0, edge}, {0, edge, -edge},
      {std::sqrt(1 - above * above), 0, above}};
  // Independent normal components favour no direction, so the samples spread evenly over the
  // sphere once scaled to unit length.
  for (int i = 0; i < 500; ++i) normals.push_back({g(gen), g(gen), g(gen)});
  for (auto &v : normals) {
    dVec3 n = {v[0], v[1], v[2], 0};
    // The raw samples have arbitrary length, while the checks below expect a basis for a unit
    // normal.
    zel::safeNormalize3(n);
    dVec3 p, q;
    dPlaneSpace(n, p, q);
    EXPECT_NEAR(dot3d(p, p), 1, kUnitTol);
    EXPECT_NEAR(dot3d(q, q), 1, kUnitTol);
    EXPECT_NEAR(dot3d(p, n), 0, kUnitTol);
    EXPECT_NEAR(dot3d(q, n), 0, kUnitTol);
    EXPECT_NEAR(dot3d(p, q), 0, kUnitTol);
    // p x q = n
    EXPECT_NEAR(double(p[1]) * q[2] - double(p[2]) * q[1], n[0], kUnitTol);
    // The dot products would also pass with q negated; the cross product is what pins the
    // handedness.
    EXPECT_NEAR(double(p[2]) * q[0] - double(p[0]) * q[2], n[1], kUnitTol);
    EXPECT_NEAR(double(p[0]) * q[1] - double(p[1]) * q[0], n[2], kUnitTol);
  }
}

TEST(ZelMathPlaneSpace, DegenerateNormalGivesFiniteAxes) {
  const dVec3 n = {0, 0, 0, 0};
  dVec3 p, q;
  dPlaneSpace(n, p, q);
  // A zero normal has no perpendicular plane to find, and dividing by its length would give NaN.
  // The result must be exactly the x and y axes.
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 1);
  EXPECT_EQ(q[2], 0);
}

//---------------------------------------------------------------- orthogonalisation

void expectOrthonormalRows(const dScalar *m, double tol) {
  for (int i = 0; i < 3; ++i) {
    // Rows lie four scalars apart, so row i starts at m + 4 * i and its padding is at index 3, 7
    // or 11.
    EXPECT_NEAR(dot3d(m + 4 * i, m + 4 * i), 1, tol) << "row " << i;
    EXPECT_EQ(m[4 * i + 3], 0) << "padding of row " << i;
    for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(dot3d(m + 4 * i, m + 4 * j), 0, tol);
  }
  // Right-handed: r0 x r1 . r2 = +1.
  const double det = m[0] * (double(m[5]) * m[10] - double(m[6]) * m[9]) -
                     m[1] * (double(m[4]) * m[10] - double(m[6]) * m[8]) +
                     m[2] * (double(m[4]) * m[9] - double(m[5]) * m[8]);
  EXPECT_NEAR(det, 1, tol);
}

// Gram-Schmidt reference in double.
void referenceRows(const dScalar *m, double scale, double r0[3], double r1[3]) {
  double a[3], b[3];
  for (int i = 0; i < 3; ++i) a[i] = m[i] * scale, b[i] = m[4 + i] * scale;
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (int i = 0; i < 3; ++i) r0[i] = a[i] / la;
  const double k = r0[0] * b[0] + r0[1] * b[1] + r0[2] * b[2];
  // Removes the part of b along r0. For a = (2, 0.5, -1) and b = (1, 3, 0.25) the dot product is
  // 3.25 and a has squared length 5.25, so b loses about 0.619 a and becomes roughly (-0.238,
  // 2.690, 0.869) before scaling.
  for (int i = 0; i < 3; ++i) b[i] -= k * r0[i];
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  for (int i = 0; i < 3; ++i) r1[i] = b[i] / lb;
}

TEST(ZelMathOrthogonalizeR, ShearedAndScaledMatricesBecomeRotations) {
  // A sheared, stretched frame with junk in the third row and the padding;
  // then the same rows at scales whose squares underflow or overflow.
  const dScalar base[12] = {2, 0.5f, -1, 9, 1, 3, 0.25f, 9, 5, 5, 5, 9};
  for (double scale : {1.0, 1e-25, 1e-30, 1e22}) {
    dMat3 m;
    // The padding stays at 9 for each scale, so finding 0 there afterwards shows that the routine
    // clears it.
    for (int i = 0; i < 12; ++i) m[i] = dScalar(base[i] * ((i % 4 == 3) ? 1 : scale));
    ASSERT_EQ(dOrthogonalizeR(m), 1) << "scale " << scale;
    expectOrthonormalRows(m, 8 * FLT_EPSILON);
    double r0[3], r1[3];
    // Uniform scaling does not change the directions, so the unscaled rows serve as the reference
    // for each scale.
    referenceRows(base, 1.0, r0, r1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(m[i], r0[i], 8 * FLT_EPSILON) << "scale " << scale;
      EXPECT_NEAR(m[4 + i], r1[i], 8 * FLT_EPSILON) << "scale " << scale;
    }
  }
}

TEST(ZelMathOrthogonalizeR, RotationStaysPut) {
  const dScalar c = std::cos(0.3f), s = std::sin(0.3f);
  dMat3 m = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0};
  dMat3 before;
  for (int i = 0; i < 12; ++i) before[i] = m[i];
  ASSERT_EQ(dOrthogonalizeR(m), 1);
  // A small tolerance is needed because the rounded sine and cosine do not give rows of exactly
  // unit length.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(m[i], before[i], 2 * FLT_EPSILON) << i;
}

TEST(ZelMathOrthogonalizeR, DegenerateRowsFailWithMatrixUnchanged) {
  const dScalar cases[][12] = {
      {0, 0, 0, 1, 1, 2, 3, 1, 4, 5, 6, 1},  // zero first row
      {1, 2, 3, 1, 2, 4, 6, 1, 4, 5, 6, 1},  // second row = 2 x first row exactly
      {1, 2, 3, 1, 0, 0, 0, 1, 4, 5, 6, 1},  // zero second row
  };
  for (const auto &c : cases) {
    dMat3 m;
    for (int i = 0; i < 12; ++i) m[i] = c[i];
    // The second row (2, 4, 6) has nothing left once its part along (1, 2, 3) is removed, so no
    // direction remains and the call must return 0.
    EXPECT_EQ(dOrthogonalizeR(m), 0);
    // Covers the padding and third row too: a successful call would have set the padding to 0, so
    // the 1s show that nothing was written before the failure.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m[i], c[i]) << i;
  }
}

TEST(ZelMathOrthogonalizeRDeathTest, NaNSecondRowIsAnInternalError) {
  // Only the second row is bad. Unlike a zero second row, which makes the call return 0, a NaN
  // there ends in an internal error.
  dMat3 m = {1, 0, 0, 0, kNaN, 1, 0, 0, 0, 0, 1, 0};
  // The pattern includes the assertion's expression and the location printed with it, so a change
  // to either in the library must be repeated here.
  EXPECT_DEATH(dOrthogonalizeR(m),
               "ZEL INTERNAL ERROR 1.*assertion \"!row1_norm_fault\" failed in src/zelmath:296");
}

}  // namespace
