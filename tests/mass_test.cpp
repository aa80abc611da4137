// Mass records: shape constructors against closed forms and a slice-by-slice
// integration, the parallel-axis theorem, rotation invariants, combination
// and the validity check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <minizel/mass.h>

namespace {

static_assert(sizeof(dMass) == 68, "dMass is 17 scalars");
static_assert(offsetof(dMass, com) == 4, "com follows mass");
static_assert(offsetof(dMass, I) == 20, "I follows com");

constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Float results of a few roundings: a relative bound of some ulps.
constexpr double kRel = 4e-6;

::testing::AssertionResult near(double expected, double actual, double rel = kRel,
                                double scale = 1.0) {
  const double tol = rel * std::max(std::fabs(expected), scale);
  if (std::fabs(expected - actual) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual
                                       << " (tolerance " << tol << ")";
}

void poison(dMass *m) {
  float *p = reinterpret_cast<float *>(m);
  for (size_t i = 0; i < sizeof(dMass) / sizeof(float); ++i) p[i] = kNaN;
}

// Every element that the diagonal-only constructors must leave at zero:
// com, the off-diagonals and all padding.
void expectOnlyMassAndDiagonal(const dMass &m) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.com[i], 0.0f) << "com[" << i << "]";
  for (int i = 0; i < 12; ++i) {
    if (i == 0 || i == 5 || i == 10) continue;
    EXPECT_EQ(m.I[i], 0.0f) << "I[" << i << "]";
  }
}

// Reference for solids of revolution: integrate thin disks along the axis.
// A disk of radius a and mass dm at axial offset z contributes dm a^2/2 about
// the axis and dm (a^2/4 + z^2) about an axis across it through the origin.
// radiusSq(z) gives a^2 on [z0, z1]; composite Simpson in double.
struct RevolutionMoments {
  double mass = 0, axial = 0, across = 0;
};
void integrateSlices(RevolutionMoments &acc, double density, double z0, double z1,
                     const std::function<double(double)> &radiusSq) {
  const int n = 400;  // even
  const double h = (z1 - z0) / n;
  for (int k = 0; k <= n; ++k) {
    const double z = z0 + k * h;
    const double w = (k == 0 || k == n) ? 1 : (k % 2 ? 4 : 2);
    const double a2 = radiusSq(z);
    const double dm = density * kPi * a2 * w * h / 3;
    acc.mass += dm;
    acc.axial += dm * a2 / 2;
    acc.across += dm * (a2 / 4 + z * z);
  }
}
RevolutionMoments capsuleBySlices(double density, double r, double L) {
  RevolutionMoments acc;
  const double h = L / 2;
  integrateSlices(acc, density, -h - r, -h, [&](double z) { return r * r - (z + h) * (z + h); });
  integrateSlices(acc, density, -h, h, [&](double) { return r * r; });
  integrateSlices(acc, density, h, h + r, [&](double z) { return r * r - (z - h) * (z - h); });
  return acc;
}
RevolutionMoments cylinderBySlices(double density, double r, double L) {
  RevolutionMoments acc;
  integrateSlices(acc, density, -L / 2, L / 2, [&](double) { return r * r; });
  return acc;
}

// Float 3x3 rotation about a unit axis (Rodrigues), built in double.
void rotation(dScalar *R, double ax, double ay, double az, double angle) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= n, ay /= n, az /= n;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double M[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                          {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                          {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
  for (int i = 0; i < 12; ++i) R[i] = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[4 * i + j] = static_cast<dScalar>(M[i][j]);
}

double el(const dMass &m, int i, int j) { return m.I[4 * i + j]; }

void expectSymmetric(const dMass &m) {
  EXPECT_EQ(m.I[1], m.I[4]);
  EXPECT_EQ(m.I[2], m.I[8]);
  EXPECT_EQ(m.I[6], m.I[9]);
}

// ---------------------------------------------------------------- shape constructors

struct ShapeCase {
  const char *name;
  std::function<void(dMass *)> build;
  double mass, I00, I11, I22;
};

void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

class MassShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MassShapes, ClosedFormOnAZeroedRecord) {
  const ShapeCase &c = GetParam();
  dMass m;
  poison(&m);
  c.build(&m);
  EXPECT_TRUE(near(c.mass, m.mass));
  EXPECT_TRUE(near(c.I00, m.I[0]));
  EXPECT_TRUE(near(c.I11, m.I[5]));
  EXPECT_TRUE(near(c.I22, m.I[10]));
  expectOnlyMassAndDiagonal(m);
  EXPECT_EQ(dMassCheck(&m), (c.I00 > 0 && c.I11 > 0 && c.I22 > 0) ? 1 : 0);
}

const double kSphereM = 4.0 / 3.0 * kPi * 8 * 0.5;  // density 0.5, radius 2
const double kCylM = kPi * 1 * 2;                    // density 1, radius 1, length 2

INSTANTIATE_TEST_SUITE_P(
    Cases, MassShapes,
    ::testing::Values(
        // 12 kg box of sides 1, 2, 3: (12/12)(4+9), (1+9), (1+4).
        ShapeCase{"BoxTotal", [](dMass *m) { dMassSetBoxTotal(m, 12, 1, 2, 3); }, 12, 13, 10, 5},
        ShapeCase{"BoxDensity", [](dMass *m) { dMassSetBox(m, 2, 1, 2, 3); }, 12, 13, 10, 5},
        ShapeCase{"SphereTotal", [](dMass *m) { dMassSetSphereTotal(m, 1, 1); }, 1, 0.4, 0.4, 0.4},
        ShapeCase{"SphereDensity", [](dMass *m) { dMassSetSphere(m, 0.5f, 2); }, kSphereM,
                  0.4 * kSphereM * 4, 0.4 * kSphereM * 4, 0.4 * kSphereM * 4},
        // A flat disk: M r^2/2 about its axis (x), M r^2/4 across.
        ShapeCase{"CylinderFlatDiskAlongX",
                  [](dMass *m) { dMassSetCylinderTotal(m, 2, 1, 1, 0); }, 2, 1, 0.5, 0.5},
        // Radius 1, length 2 along y: M (1/4 + 4/12) across, M/2 along.
        ShapeCase{"CylinderDensityAlongY",
                  [](dMass *m) { dMassSetCylinder(m, 1, 2, 1, 2); }, kCylM, kCylM * 7 / 12,
                  kCylM / 2, kCylM * 7 / 12},
        // A capsule of zero length is a sphere.
        ShapeCase{"CapsuleOfZeroLengthIsASphere",
                  [](dMass *m) { dMassSetCapsule(m, 0.5f, 3, 2, 0); }, kSphereM,
                  0.4 * kSphereM * 4, 0.4 * kSphereM * 4, 0.4 * kSphereM * 4}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

// Capsules and cylinders along each axis against the disk integration; the
// axial moment sits on the code's diagonal element only.
TEST(MassRevolution, CapsuleAndCylinderMatchSliceIntegrationOnEveryAxis) {
  struct Dims {
    double density, r, L;
  };
  const Dims dims[] = {{1, 1, 2}, {2.5, 0.3, 4}, {0.7, 2, 0.5}};
  for (const Dims &d : dims) {
    const RevolutionMoments cap = capsuleBySlices(d.density, d.r, d.L);
    const RevolutionMoments cyl = cylinderBySlices(d.density, d.r, d.L);
    for (int dir = 1; dir <= 3; ++dir) {
      SCOPED_TRACE("r=" + std::to_string(d.r) + " L=" + std::to_string(d.L) +
                   " dir=" + std::to_string(dir));
      struct Built {
        dMass m;
        RevolutionMoments ref;
      } built[3];
      dMassSetCapsule(&built[0].m, d.density, dir, d.r, d.L);
      built[0].ref = cap;
      dMassSetCappedCylinder(&built[1].m, d.density, dir, d.r, d.L);
      built[1].ref = cap;
      dMassSetCylinder(&built[2].m, d.density, dir, d.r, d.L);
      built[2].ref = cyl;
      for (const Built &b : built) {
        EXPECT_TRUE(near(b.ref.mass, b.m.mass, 1e-5));
        for (int k = 0; k < 3; ++k) {
          const double expected = (k == dir - 1) ? b.ref.axial : b.ref.across;
          EXPECT_TRUE(near(expected, b.m.I[5 * k], 1e-5)) << "diagonal " << k;
        }
        expectOnlyMassAndDiagonal(b.m);
        EXPECT_EQ(dMassCheck(&b.m), 1);
      }
    }
  }
}

TEST(MassRevolution, TotalFormsScaleTheDensityFormsToTheGivenMass) {
  const float M = 5, r = 0.4f, L = 1.5f;
  for (int dir = 1; dir <= 3; ++dir) {
    dMass unit, total, alias;
    dMassSetCapsule(&unit, 1, dir, r, L);
    dMassSetCapsuleTotal(&total, M, dir, r, L);
    dMassSetCappedCylinderTotal(&alias, M, dir, r, L);
    EXPECT_EQ(total.mass, M);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(near(unit.I[5 * k] * M / unit.mass, total.I[5 * k]));
      EXPECT_EQ(alias.I[5 * k], total.I[5 * k]);
    }
    // The cylinder's density form with density M / volume gives the total form.
    dMass byDensity, byTotal;
    dMassSetCylinder(&byDensity, static_cast<float>(M / (kPi * r * r * L)), dir, r, L);
    dMassSetCylinderTotal(&byTotal, M, dir, r, L);
    EXPECT_TRUE(near(M, byDensity.mass));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(byTotal.I[5 * k], byDensity.I[5 * k]));
  }
}

// An axis code outside 1..3 names no diagonal element: the record comes back
// empty (never NaN) and nothing around it is touched.
TEST(MassRevolution, UnknownAxisCodeLeavesAnEmptyRecordAndNoStrayWrites) {
  struct Guarded {
    float before[8];
    dMass m;
    float after[8];
  };
  const std::function<void(dMass *, int)> builders[] = {
      [](dMass *m, int d) { dMassSetCapsule(m, 1, d, 1, 2); },
      [](dMass *m, int d) { dMassSetCapsuleTotal(m, 3, d, 1, 2); },
      [](dMass *m, int d) { dMassSetCappedCylinder(m, 1, d, 1, 2); },
      [](dMass *m, int d) { dMassSetCappedCylinderTotal(m, 3, d, 1, 2); },
      [](dMass *m, int d) { dMassSetCylinder(m, 1, d, 1, 2); },
      [](dMass *m, int d) { dMassSetCylinderTotal(m, 3, d, 1, 2); },
  };
  for (int code : {0, 4, -1, -5, 1000}) {
    for (size_t b = 0; b < std::size(builders); ++b) {
      SCOPED_TRACE("code " + std::to_string(code) + " builder " + std::to_string(b));
      Guarded g;
      for (float &f : g.before) f = 7;
      for (float &f : g.after) f = 7;
      poison(&g.m);
      builders[b](&g.m, code);
      dMass zero;
      std::memset(&zero, 0, sizeof zero);
      EXPECT_EQ(std::memcmp(&g.m, &zero, sizeof zero), 0);
      for (float f : g.before) EXPECT_EQ(f, 7);
      for (float f : g.after) EXPECT_EQ(f, 7);
      EXPECT_EQ(dMassCheck(&g.m), 0);
    }
  }
}

TEST(MassRecord, SetZeroAndSetParametersFillEverySlot) {
  dMass m;
  poison(&m);
  dMassSetZero(&m);
  const float *p = reinterpret_cast<const float *>(&m);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(p[i], 0.0f) << i;

  poison(&m);
  dMassSetParameters(&m, 2, 0.1f, 0.2f, 0.3f, 4, 5, 6, 0.7f, 0.8f, 0.9f);
  const float expectedI[12] = {4, 0.7f, 0.8f, 0, 0.7f, 5, 0.9f, 0, 0.8f, 0.9f, 6, 0};
  EXPECT_EQ(m.mass, 2);
  EXPECT_EQ(m.com[0], 0.1f);
  EXPECT_EQ(m.com[1], 0.2f);
  EXPECT_EQ(m.com[2], 0.3f);
  EXPECT_EQ(m.com[3], 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.I[i], expectedI[i]) << i;
  // Invalid values are stored all the same.
  dMassSetParameters(&m, -1, 0, 0, 0, -1, 1, 1, 0, 0, 0);
  EXPECT_EQ(m.mass, -1);
  EXPECT_EQ(m.I[0], -1);
}

// ---------------------------------------------------------------- operations

TEST(MassAdjust, ScalesInertiaAndKeepsTheCentre) {
  dMass m;
  dMassSetParameters(&m, 2, 0.5f, -1, 0.25f, 4, 5, 6, 0.5f, -0.25f, 0.75f);
  m.I[3] = m.I[7] = m.I[11] = 9;  // padding is not part of the tensor
  dMass before = m;
  dMassAdjust(&m, 3);
  EXPECT_EQ(m.mass, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.com[i], before.com[i]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(near(1.5 * el(before, i, j), el(m, i, j)));
  EXPECT_EQ(m.I[3], 9);
  EXPECT_EQ(m.I[7], 9);
  EXPECT_EQ(m.I[11], 9);
}

TEST(MassAdjust, EmptyRecordIsLeftUnchangedInsteadOfTurningNaN) {
  dMass m;
  dMassSetZero(&m);
  dMassAdjust(&m, 5);
  const float *p = reinterpret_cast<const float *>(&m);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(p[i], 0.0f) << i;
}

// Moving a distribution whose centre is at the origin by t adds
// m (|t|^2 E - t t^T) to the inertia; moving it back restores it.
TEST(MassTranslate, ParallelAxisTheoremAndRoundTrip) {
  dMass box;
  dMassSetBoxTotal(&box, 12, 1, 2, 3);
  const double t[3] = {1, -2, 0.5};
  const double t2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
  const double scale = 12 * t2;  // size of the largest terms
  dMass m = box;
  dMassTranslate(&m, 1, -2, 0.5f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.com[i], static_cast<float>(t[i]));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double expected = el(box, i, j) + 12 * ((i == j ? t2 : 0) - t[i] * t[j]);
      EXPECT_TRUE(near(expected, el(m, i, j), kRel, scale)) << i << "," << j;
    }
  expectSymmetric(m);
  EXPECT_EQ(dMassCheck(&m), 1);  // still the same physical box

  dMassTranslate(&m, -1, 2, -0.5f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.com[i], 0, 1e-6);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(near(el(box, i, j), el(m, i, j), kRel, scale));
}

// The result depends only on where the centre ends up, not on the path.
TEST(MassTranslate, StepsComposeIntoOneMove) {
  dMass a, b;
  dMassSetParameters(&a, 3, 0.2f, 0.1f, -0.3f, 2, 3, 4, 0.1f, 0.2f, -0.1f);
  b = a;
  dMassTranslate(&a, 0.5f, 1, -2);
  dMassTranslate(&a, -1.5f, 0.25f, 1);
  dMassTranslate(&b, -1, 1.25f, -1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.com[i], b.com[i], 1e-6);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(near(b.I[i], a.I[i], kRel, 3 * 9)) << i;
}

// I' = R I R^T keeps the characteristic polynomial: trace, sum of principal
// 2x2 minors and determinant. Rotating back by R^T restores the record.
TEST(MassRotate, PreservesInvariantsAndRoundTrips) {
  dMass m;
  dMassSetParameters(&m, 2, 0.3f, -0.2f, 0.1f, 3, 4, 5, 0.5f, -0.3f, 0.2f);
  const dMass before = m;
  auto invariants = [](const dMass &x, double out[3]) {
    const double a = el(x, 0, 0), b = el(x, 1, 1), c = el(x, 2, 2);
    const double d = el(x, 0, 1), e = el(x, 0, 2), f = el(x, 1, 2);
    out[0] = a + b + c;
    out[1] = a * b + b * c + a * c - d * d - e * e - f * f;
    out[2] = a * b * c + 2 * d * e * f - a * f * f - b * e * e - c * d * d;
  };
  double inv0[3], inv1[3];
  invariants(before, inv0);

  dScalar R[12], Rt[12];
  rotation(R, 1, 2, -0.5, 0.9);
  for (int i = 0; i < 12; ++i) Rt[i] = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Rt[4 * i + j] = R[4 * j + i];

  dMassRotate(&m, R);
  // Against R I R^T in double.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double ref = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) ref += double(R[4 * i + k]) * el(before, k, l) * R[4 * j + l];
      EXPECT_TRUE(near(ref, el(m, i, j), 1e-5, 5)) << i << "," << j;
    }
  invariants(m, inv1);
  EXPECT_TRUE(near(inv0[0], inv1[0], 1e-5));
  EXPECT_TRUE(near(inv0[1], inv1[1], 1e-5));
  EXPECT_TRUE(near(inv0[2], inv1[2], 1e-5));
  expectSymmetric(m);
  EXPECT_EQ(m.mass, before.mass);
  // com follows R; its length does not change.
  for (int i = 0; i < 3; ++i) {
    const double expected = R[4 * i] * before.com[0] + R[4 * i + 1] * before.com[1] +
                            R[4 * i + 2] * before.com[2];
    EXPECT_NEAR(m.com[i], expected, 1e-6);
  }

  dMassRotate(&m, Rt);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.com[i], before.com[i], 1e-6);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(near(el(before, i, j), el(m, i, j), 1e-5, 5));
}

// A box turned a quarter turn about z swaps its x and y moments.
TEST(MassRotate, QuarterTurnSwapsPrincipalMoments) {
  dMass m;
  dMassSetBoxTotal(&m, 12, 1, 2, 3);
  dScalar R[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  dMassRotate(&m, R);
  EXPECT_EQ(m.I[0], 10);
  EXPECT_EQ(m.I[5], 13);
  EXPECT_EQ(m.I[10], 5);
  for (int i : {1, 2, 4, 6, 8, 9}) EXPECT_EQ(m.I[i], 0) << i;
}

// Two unit point masses at (+-1, 0, 0): each has m (|c|^2 E - c c^T) =
// diag(0, 1, 1) about the origin.
TEST(MassAdd, PointMassesCombineAboutTheSharedOrigin) {
  dMass a, b;
  dMassSetParameters(&a, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0);
  dMassSetParameters(&b, 1, -1, 0, 0, 0, 1, 1, 0, 0, 0);
  dMassAdd(&a, &b);
  EXPECT_EQ(a.mass, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.com[i], 0);
  const float expected[12] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.I[i], expected[i]) << i;
}

// A composite built by translating two cubes and adding them matches the
// parallel-axis sum written out by hand, and its centre is the weighted mean.
TEST(MassAdd, TranslatedPartsMatchTheParallelAxisSum) {
  dMass body, part;
  dMassSetZero(&body);  // accumulate from an empty record
  dMassSetBoxTotal(&part, 2, 1, 1, 1);
  dMassTranslate(&part, 0, 0, 2);
  dMassAdd(&body, &part);
  dMassSetBoxTotal(&part, 6, 1, 1, 1);
  dMassTranslate(&part, 0, 0, -1);
  dMassAdd(&body, &part);
  EXPECT_EQ(body.mass, 8);
  EXPECT_NEAR(body.com[0], 0, 1e-6);
  EXPECT_NEAR(body.com[1], 0, 1e-6);
  EXPECT_NEAR(body.com[2], (2 * 2 + 6 * -1) / 8.0, 1e-6);
  // Cube moments M/6 on every axis; offsets d along z add M d^2 across.
  const double along = 2.0 / 6 + 6.0 / 6;
  EXPECT_TRUE(near(2.0 / 6 + 2 * 4 + 6.0 / 6 + 6 * 1, body.I[0]));
  EXPECT_TRUE(near(2.0 / 6 + 2 * 4 + 6.0 / 6 + 6 * 1, body.I[5]));
  EXPECT_TRUE(near(along, body.I[10]));
  // Centred on the origin, the record holds the inertia about the centre of
  // mass, the cubes now 2.25 and 0.75 away.
  dMassTranslate(&body, 0, 0, 0.25f);
  EXPECT_NEAR(body.com[2], 0, 1e-6);
  const double acrossAboutCentre = 2.0 / 6 + 2 * 2.25 * 2.25 + 6.0 / 6 + 6 * 0.75 * 0.75;
  EXPECT_TRUE(near(acrossAboutCentre, body.I[0]));
  EXPECT_TRUE(near(acrossAboutCentre, body.I[5]));
  EXPECT_TRUE(near(along, body.I[10]));
  EXPECT_EQ(dMassCheck(&body), 1);
}

TEST(MassAdd, CentreIsTheMeanWeightedByEachPartsOwnMass) {
  // 1 kg at (1, 0, 0) and 3 kg at (0, 2, -4): the centre lies three times
  // nearer the heavier part, (0.25, 1.5, -3), whichever is added to which.
  // Swapping the weights would give (0.75, 0.5, -1).
  for (bool heavy_first : {false, true}) {
    SCOPED_TRACE(heavy_first ? "heavy first" : "light first");
    dMass light, heavy;
    dMassSetParameters(&light, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0);
    dMassSetParameters(&heavy, 3, 0, 2, -4, 1, 1, 1, 0, 0, 0);
    dMass &sum = heavy_first ? heavy : light;
    dMassAdd(&sum, heavy_first ? &light : &heavy);
    EXPECT_EQ(sum.mass, 4);
    EXPECT_FLOAT_EQ(sum.com[0], 0.25f);
    EXPECT_FLOAT_EQ(sum.com[1], 1.5f);
    EXPECT_FLOAT_EQ(sum.com[2], -3.0f);
  }
}

TEST(MassAdd, TwoEmptyRecordsStayEmptyAndFinite) {
  dMass a, b;
  dMassSetZero(&a);
  dMassSetZero(&b);
  a.com[0] = 3;  // a centre without mass has no weight
  dMassAdd(&a, &b);
  EXPECT_EQ(a.mass, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.com[i], 0);
}

// ---------------------------------------------------------------- validity

struct CheckCase {
  const char *name;
  float mass, cx, cy, cz, I11, I22, I33, I12, I13, I23;
  int expected;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class MassCheckCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MassCheckCases, Verdict) {
  const CheckCase &c = GetParam();
  dMass m;
  dMassSetParameters(&m, c.mass, c.cx, c.cy, c.cz, c.I11, c.I22, c.I33, c.I12, c.I13, c.I23);
  EXPECT_EQ(dMassCheck(&m), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MassCheckCases,
    ::testing::Values(
        CheckCase{"UnitRecord", 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1},
        CheckCase{"ZeroMass", 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
        CheckCase{"NegativeMass", -1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
        CheckCase{"NaNMass", kNaN, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
        CheckCase{"NegativeMoment", 1, 0, 0, 0, 1, -1, 1, 0, 0, 0, 0},
        // Positive diagonal, but the product term makes it indefinite.
        CheckCase{"IndefiniteWithPositiveDiagonal", 1, 0, 0, 0, 1, 1, 1, 2, 0, 0, 0},
        // Positive definite about the origin, impossible about the centre:
        // J = I - m (|c|^2 E - c c^T) = diag(1, -9999, -9999).
        CheckCase{"FarCentreSmallInertia", 1, 100, 0, 0, 1, 1, 1, 0, 0, 0, 0},
        // A unit point mass at (0, 2, 0) with a little spread of its own.
        CheckCase{"OffsetButConsistent", 1, 0, 2, 0, 4.1f, 0.1f, 4.1f, 0, 0, 0, 1}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

}  // namespace
