// Rotation matrices and quaternions, checked against constructions that do
// not share code with the routines: Rodrigues' formula, elementary rotations
// and products of matrices, all in double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "core/common.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Matrix entries are sums of a few products of numbers of magnitude <= 1,
// each product with its own rounding: a few ulps of 1.
constexpr double kTol = 8 * FLT_EPSILON;

struct M3 {
  double a[3][3];
};

M3 mul(const M3 &x, const M3 &y) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.a[i][j] += x.a[i][k] * y.a[k][j];
  return r;
}
M3 transpose(const M3 &x) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = x.a[j][i];
  return r;
}
M3 fromMat3(const dScalar *R) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = R[4 * i + j];
  return r;
}
// Rodrigues: R = cos t E + sin t X(u) + (1 - cos t) u u^T for the unit axis u.
M3 rodrigues(double x, double y, double z, double t) {
  const double l = std::sqrt(x * x + y * y + z * z);
  const double u[3] = {x / l, y / l, z / l};
  const double c = std::cos(t), s = std::sin(t);
  const double X[3][3] = {{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}};
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = (i == j ? c : 0) + s * X[i][j] + (1 - c) * u[i] * u[j];
  return r;
}

void expectMat3Near(const dScalar *R, const M3 &ref, double tol, const char *what) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[4 * i + j], ref.a[i][j], tol) << what << " (" << i << "," << j << ")";
    EXPECT_EQ(R[4 * i + 3], 0) << what << " padding " << i;
  }
}

void randomUnitQuat(std::mt19937 &gen, dQuat q) {
  std::normal_distribution<double> g;
  double v[4], l = 0;
  for (double &x : v) x = g(gen), l += x * x;
  l = std::sqrt(l);
  for (int i = 0; i < 4; ++i) q[i] = dScalar(v[i] / l);
}

void poison(dScalar *R) {
  for (int i = 0; i < 12; ++i) R[i] = dScalar(100 + i);
}

//---------------------------------------------------------------- matrices

TEST(RotationMatrix, AxisAndAngleMatchesRodrigues) {
  struct Case {
    dScalar x, y, z, angle;
  };
  const Case cases[] = {{1, 0, 0, 0.5f},  {0, 1, 0, -1.2f},     {0, 0, 3, dScalar(kPi)},
                        {1, 2, 3, 2.0f},  {-0.1f, 0.2f, 5, 4.0f}, {1e-3f, -2e-3f, 1e-3f, 0.7f},
                        {1, 1, 1, -3.0f}, {0.3f, -4, 0, 6.2f}};
  for (const Case &c : cases) {
    dMat3 R;
    poison(R);
    dRFromAxisAndAngle(R, c.x, c.y, c.z, c.angle);
    expectMat3Near(R, rodrigues(c.x, c.y, c.z, c.angle), kTol, "axis-angle");
  }
  // No axis: identity, whatever the angle.
  dMat3 R;
  poison(R);
  dRFromAxisAndAngle(R, 0, 0, 0, 1.5f);
  dMat3 I;
  dRSetIdentity(I);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(R[i], I[i]);
  EXPECT_EQ(I[3] + I[7] + I[11], 0);
}

TEST(RotationMatrix, EulerAnglesAreTheTransposedZYXProduct) {
  // The rows list the world axes in the body frame of the z-y-x rotation
  // Rz(psi) Ry(theta) Rx(phi); its transpose is what is stored.
  const dScalar angles[][3] = {{0.1f, 0.2f, 0.3f}, {-1, 2.5f, 0.7f}, {3, -0.4f, -2}, {0, 1.5707964f, 0}};
  for (const auto &a : angles) {
    dMat3 R;
    poison(R);
    dRFromEulerAngles(R, a[0], a[1], a[2]);
    const M3 ref = transpose(mul(rodrigues(0, 0, 1, a[2]), mul(rodrigues(0, 1, 0, a[1]), rodrigues(1, 0, 0, a[0]))));
    expectMat3Near(R, ref, kTol, "euler");
  }
}

TEST(RotationMatrix, TwoAxesBuildsFrameFromAAndB) {
  const dScalar cases[][6] = {{1, 0, 0, 0, 1, 0}, {1, 2, 3, -1, 0.5f, 2}, {0, 0, -4, 1, 1, 1},
                              {5, 5, 0, 5, 5.01f, 0}, {1e-3f, 0, 0, 0, 0, 7e3f},
                              // squares that overflow or underflow in float
                              {1e20f, 0, 0, 1e20f, 3e20f, 0}, {1e-25f, 0, 0, 0, 2e-25f, 1e-25f}};
  for (const auto &c : cases) {
    dMat3 R;
    poison(R);
    dRFrom2Axes(R, c[0], c[1], c[2], c[3], c[4], c[5]);
    // Reference frame in double.
    double a[3] = {c[0], c[1], c[2]}, b[3] = {c[3], c[4], c[5]};
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double &x : a) x /= la;
    const double k = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    for (int i = 0; i < 3; ++i) b[i] -= k * a[i];
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    for (double &x : b) x /= lb;
    M3 ref;
    for (int i = 0; i < 3; ++i) {
      ref.a[i][0] = a[i];
      ref.a[i][1] = b[i];
    }
    ref.a[0][2] = a[1] * b[2] - a[2] * b[1];
    ref.a[1][2] = a[2] * b[0] - a[0] * b[2];
    ref.a[2][2] = a[0] * b[1] - a[1] * b[0];
    // The nearly parallel case loses digits in the subtraction b - (a.b) a.
    expectMat3Near(R, ref, c[0] == 5 ? 2e-3 : kTol, "two axes");
  }
}

TEST(RotationMatrix, TwoAxesWithoutAPlaneLeavesRUnchanged) {
  const dScalar cases[][6] = {{0, 0, 0, 1, 0, 0},   // no first axis
                              {0, 0, 3, 0, 0, -1},  // b exactly along a
                              {1, 2, 3, -3, -6, -9},  // b along a up to rounding
                              {0.3f, -0.7f, 0.1f, 0.6f, -1.4f, 0.2f},
                              {1, 2, 3, 0, 0, 0}};  // no second axis
  for (const auto &c : cases) {
    dMat3 R;
    poison(R);
    dRFrom2Axes(R, c[0], c[1], c[2], c[3], c[4], c[5]);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(R[i], dScalar(100 + i)) << c[0] << " " << c[3];
  }
}

TEST(RotationMatrix, ZAxisIsTheThirdColumnOfARotation) {
  const dScalar cases[][3] = {{0, 0, 1}, {0, 0, -2}, {3, -1, 0.5f}, {1e-30f, 2e-30f, 0}, {0, 0, 0}};
  for (const auto &c : cases) {
    dMat3 R;
    poison(R);
    dRFromZAxis(R, c[0], c[1], c[2]);
    const M3 m = fromMat3(R);
    EXPECT_EQ(R[3], 0);
    EXPECT_EQ(R[7], 0);
    EXPECT_EQ(R[11], 0);
    const M3 mtm = mul(transpose(m), m);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(mtm.a[i][j], i == j ? 1 : 0, kTol);
    const double det = m.a[0][0] * (m.a[1][1] * m.a[2][2] - m.a[1][2] * m.a[2][1]) -
                       m.a[0][1] * (m.a[1][0] * m.a[2][2] - m.a[1][2] * m.a[2][0]) +
                       m.a[0][2] * (m.a[1][0] * m.a[2][1] - m.a[1][1] * m.a[2][0]);
    EXPECT_NEAR(det, 1, kTol);
    double n[3] = {c[0], c[1], c[2]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (l > 0) {
      for (double &x : n) x /= l;
    } else {
      n[0] = 1;  // no direction: the x axis
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.a[i][2], n[i], kTol);
  }
}

//---------------------------------------------------------------- quaternions

TEST(RotationQuat, AxisAndAngleCases) {
  dQuat q;
  for (dScalar angle : {0.0f, 1.0f, -3.0f, 100.0f}) {
    dQFromAxisAndAngle(q, 0, 0, 0, angle);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 0);
  }
  // The axis need not be unit length.
  dQFromAxisAndAngle(q, 0, 0, 2, dScalar(kPi));
  EXPECT_NEAR(q[0], std::cos(kPi / 2), FLT_EPSILON);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 0);
  EXPECT_NEAR(q[3], 1, FLT_EPSILON);
  // Axes so short or long that their squared length leaves the float range
  // still describe the same rotation.
  dQuat ref;
  dQFromAxisAndAngle(ref, 1, -2, 2, 0.8f);
  for (dScalar scale : {1e-25f, 1e-40f, 1e25f}) {
    dQFromAxisAndAngle(q, scale, -2 * scale, 2 * scale, 0.8f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], ref[i], 2 * FLT_EPSILON) << scale;
  }
}

TEST(RotationQuat, MatrixRotatesVectorsAsTheQuaternion) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int n = 0; n < 200; ++n) {
    dQuat q;
    randomUnitQuat(gen, q);
    dMat3 R;
    poison(R);
    dRfromQ(R, q);
    // v' = v + 2 w (u x v) + 2 u x (u x v), u the vector part of q.
    const double w = q[0], uq[3] = {q[1], q[2], q[3]}, v[3] = {u(gen), u(gen), u(gen)};
    const double uxv[3] = {uq[1] * v[2] - uq[2] * v[1], uq[2] * v[0] - uq[0] * v[2],
                           uq[0] * v[1] - uq[1] * v[0]};
    const double uxuxv[3] = {uq[1] * uxv[2] - uq[2] * uxv[1], uq[2] * uxv[0] - uq[0] * uxv[2],
                             uq[0] * uxv[1] - uq[1] * uxv[0]};
    for (int i = 0; i < 3; ++i) {
      const double expected = v[i] + 2 * w * uxv[i] + 2 * uxuxv[i];
      const double got = R[4 * i] * v[0] + R[4 * i + 1] * v[1] + R[4 * i + 2] * v[2];
      EXPECT_NEAR(got, expected, 3 * 2 * kTol);
    }
    EXPECT_EQ(R[3], 0);
    EXPECT_EQ(R[7], 0);
    EXPECT_EQ(R[11], 0);
  }
}

TEST(RotationQuat, ProductsComposeLikeMatrixProducts) {
  std::mt19937 gen(99);
  for (int n = 0; n < 100; ++n) {
    dQuat qb, qc, qa;
    randomUnitQuat(gen, qb);
    randomUnitQuat(gen, qc);
    dMat3 Rb, Rc, Ra;
    dRfromQ(Rb, qb);
    dRfromQ(Rc, qc);
    const M3 B = fromMat3(Rb), C = fromMat3(Rc);

    dQMultiply0(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectMat3Near(Ra, mul(B, C), kTol, "qb qc");
    dQMultiply1(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectMat3Near(Ra, mul(transpose(B), C), kTol, "conj(qb) qc");
    dQMultiply2(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectMat3Near(Ra, mul(B, transpose(C)), kTol, "qb conj(qc)");
    dQMultiply3(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectMat3Near(Ra, mul(transpose(B), transpose(C)), kTol, "conj(qb) conj(qc)");

    // The sign of the product is fixed too (a matrix cannot see it): the
    // Hamilton product in scalar-vector form (b0 c0 - b.c, b0 c + c0 b + b x c).
    dQMultiply0(qa, qb, qc);
    const double b0 = qb[0], c0 = qc[0];
    const double b[3] = {qb[1], qb[2], qb[3]}, c[3] = {qc[1], qc[2], qc[3]};
    const double bxc[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
    EXPECT_NEAR(qa[0], b0 * c0 - (b[0] * c[0] + b[1] * c[1] + b[2] * c[2]), kTol);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(qa[1 + i], b0 * c[i] + c0 * b[i] + bxc[i], kTol);
  }
}

TEST(RotationQuat, FromMatrixRoundTripsThroughEveryBranch) {
  // Exact half turns about the axes: trace -1, one positive diagonal element.
  struct HalfTurn {
    dMat3 R;
    dScalar q[4];
  };
  const HalfTurn turns[] = {
      {{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0}, {0, 1, 0, 0}},
      {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}, {0, 0, 1, 0}},
      {{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 1}},
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0}},
  };
  for (const HalfTurn &t : turns) {
    dQuat q;
    dQfromR(q, t.R);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], t.q[i]) << "slot " << i;
  }

  // Random rotations: angles near pi give a negative trace, so each diagonal
  // element in turn is the largest; the pivot component comes out positive.
  std::mt19937 gen(3);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> angle(0.0, kPi);
  int pivots[4] = {0, 0, 0, 0};
  for (int n = 0; n < 400; ++n) {
    const double ax = g(gen), ay = g(gen), az = g(gen), t = angle(gen);
    const M3 ref = rodrigues(ax, ay, az, t);
    dMat3 R;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) R[4 * i + j] = dScalar(ref.a[i][j]);
      R[4 * i + 3] = std::numeric_limits<float>::quiet_NaN();  // never read
    }
    dQuat q;
    dQfromR(q, R);
    double len = 0;
    for (dScalar x : q) len += double(x) * x;
    EXPECT_NEAR(len, 1, 4 * kTol);
    dMat3 back;
    dRfromQ(back, q);
    expectMat3Near(back, ref, 4 * kTol, "round trip");

    const double tr = ref.a[0][0] + ref.a[1][1] + ref.a[2][2];
    int pivot = 0;
    if (tr < 0) {
      pivot = 1;
      if (ref.a[1][1] > ref.a[0][0]) pivot = 2;
      if (ref.a[2][2] > ref.a[pivot - 1][pivot - 1]) pivot = 3;
    }
    EXPECT_GT(q[pivot], 0) << "pivot " << pivot;
    ++pivots[pivot];
  }
  for (int p = 0; p < 4; ++p) EXPECT_GT(pivots[p], 10) << "branch " << p << " barely exercised";
}

TEST(RotationQuat, DerivativeMatchesTheExactMotion) {
  // Under a constant world angular velocity w, q(t) = (cos(|w| t / 2),
  // sin(|w| t / 2) w / |w|) q(0); compare dq with a central difference.
  std::mt19937 gen(11);
  std::normal_distribution<double> g;
  for (int n = 0; n < 50; ++n) {
    dQuat q;
    randomUnitQuat(gen, q);
    const dVec3 w = {dScalar(g(gen)), dScalar(g(gen)), dScalar(g(gen)), 0};
    dVec4 dq;
    dDQfromW(dq, w, q);

    const double wl = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
    auto at = [&](double t, double out[4]) {
      const double r0 = std::cos(wl * t / 2), s = std::sin(wl * t / 2) / wl;
      const double r[3] = {w[0] * s, w[1] * s, w[2] * s};
      out[0] = r0 * q[0] - r[0] * q[1] - r[1] * q[2] - r[2] * q[3];
      out[1] = r0 * q[1] + q[0] * r[0] + (r[1] * q[3] - r[2] * q[2]);
      out[2] = r0 * q[2] + q[0] * r[1] + (r[2] * q[1] - r[0] * q[3]);
      out[3] = r0 * q[3] + q[0] * r[2] + (r[0] * q[2] - r[1] * q[1]);
    };
    const double h = 1e-5;
    double qp[4], qm[4];
    at(h, qp);
    at(-h, qm);
    double along = 0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(dq[i], (qp[i] - qm[i]) / (2 * h), 1e-5 * (1 + wl));
      along += double(dq[i]) * q[i];
    }
    // A unit quaternion stays unit: dq is perpendicular to q.
    EXPECT_NEAR(along, 0, 1e-6 * (1 + wl));
  }
}

}  // namespace
