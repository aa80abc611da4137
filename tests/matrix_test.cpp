// Dense linear algebra: every routine against plain double-precision loops.
//
// Inputs carry NaN in every element a routine must not read (row padding, the
// strict upper triangle, the implied unit diagonal of an LDL^T factor), so a
// stray read shows up as a NaN result. Arrays have exact sizes so that the
// sanitizer build catches any access past a matrix. Tolerances are multiples
// of n * u, u = 2^-24 the float unit roundoff; the SPD test matrices
// B*B^T + n*I have condition numbers below about 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/matrix_internal.h"

namespace {

const dScalar kNaN = std::numeric_limits<dScalar>::quiet_NaN();
const double kU = std::ldexp(1.0, -24);
const int kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, 64};

// Row-major dScalar storage with a given row stride; unused slots hold NaN.
struct Dense {
  int rows, cols, rs;
  std::vector<dScalar> v;
  Dense(int r, int c, int stride = -1)
      : rows(r), cols(c), rs(stride < 0 ? dPadLength(c) : stride), v((size_t)r * rs, kNaN) {}
  dScalar &operator()(int i, int j) { return v[(size_t)i * rs + j]; }
  dScalar operator()(int i, int j) const { return v[(size_t)i * rs + j]; }
  dScalar *data() { return v.data(); }
};

typedef std::vector<double> Vd;  // n x n, row-major, unpadded

std::mt19937 &rng() {
  static std::mt19937 g(12345);
  return g;
}
double uniform(double lo = -1, double hi = 1) {
  return std::uniform_real_distribution<double>(lo, hi)(rng());
}

Dense randomDense(int r, int c) {
  Dense m(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) m(i, j) = (dScalar)uniform();
  return m;
}

// A well-conditioned SPD matrix B*B^T + n*I, rounded to float so that the
// double references see exactly the routine's input.
Vd randomSPD(int n) {
  Vd B(n * n), A(n * n);
  for (double &x : B) x = uniform();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = (i == j) ? n : 0;
      for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
      A[i * n + j] = A[j * n + i] = (double)(dScalar)s;
    }
  return A;
}

// Lower triangle only; the strict upper triangle stays NaN.
Dense lowerToDense(const Vd &A, int n, int rs = -1) {
  Dense m(n, n, rs);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) m(i, j) = (dScalar)A[i * n + j];
  return m;
}

// Unblocked L*D*L^T in double: L unit lower (n x n), D the pivots.
void refLDLT(const Vd &A, int n, Vd &L, Vd &D) {
  L.assign(n * n, 0);
  D.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      double s = A[i * n + j];
      for (int k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k] * D[k];
      L[i * n + j] = s / D[j];
    }
    double s = A[i * n + i];
    for (int k = 0; k < i; ++k) s -= L[i * n + k] * L[i * n + k] * D[k];
    D[i] = s;
    L[i * n + i] = 1;
  }
}

// Checks the stored factor (L in the strict lower triangle, d = 1/D) of the
// n x n matrix A against the double factor of A.
void expectFactorOf(const Vd &A, int n, const dScalar *L, const dScalar *d, int rs, double tol) {
  Vd Lr, Dr;
  refLDLT(A, n, Lr, Dr);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(1 / d[i], Dr[i], tol * std::fabs(Dr[i])) << "D row " << i << " of " << n;
    for (int j = 0; j < i; ++j)
      EXPECT_NEAR(L[(size_t)i * rs + j], Lr[i * n + j], tol) << "L(" << i << "," << j << ") of " << n;
  }
}

bool sameBits(const std::vector<dScalar> &a, const std::vector<dScalar> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(dScalar)) == 0);
}

//---------------------------------- Layout and vectors -------------------------------------------

TEST(MatrixLayout, PadLength) {
  const int cases[][2] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {17, 20}};
  for (const auto &c : cases) {
    EXPECT_EQ(dPadLength(c[0]), c[1]) << c[0];
    EXPECT_EQ(dPadLength(c[0]), dPAD(c[0])) << c[0];
  }
}

// The documented order: each group of four summed as ((p1 + p0) + p2) + p3
// into the running total, then the n mod 4 remaining products one by one.
TEST(MatrixVector, DotKeepsItsOrderOfAdditions) {
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, 64, 1023}) {
    std::vector<dScalar> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = (dScalar)uniform();
      b[i] = (dScalar)uniform(-100, 100);
    }
    dScalar expect = 0;
    double exact = 0, magnitude = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      dScalar g = a[i + 1] * b[i + 1];
      g += a[i] * b[i];
      g += a[i + 2] * b[i + 2];
      g += a[i + 3] * b[i + 3];
      expect += g;
    }
    for (; i < n; ++i) expect += a[i] * b[i];
    for (int k = 0; k < n; ++k) {
      exact += (double)a[k] * b[k];
      magnitude += std::fabs((double)a[k] * b[k]);
    }
    const dScalar got = dDot(a.data(), b.data(), n);
    EXPECT_EQ(got, expect) << n;
    EXPECT_NEAR(got, exact, (n + 1) * kU * magnitude) << n;
  }
}

TEST(MatrixVector, FillAndScaleTouchExactlyN) {
  std::vector<dScalar> a(6, 7), d = {2, 3, 4, 5, 6, 7};
  dSetZero(a.data(), 5);
  EXPECT_EQ(a, (std::vector<dScalar>{0, 0, 0, 0, 0, 7}));
  dSetValue(a.data(), 4, 1.5f);
  EXPECT_EQ(a, (std::vector<dScalar>{1.5f, 1.5f, 1.5f, 1.5f, 0, 7}));
  dVectorScale(a.data(), d.data(), 3);
  EXPECT_EQ(a, (std::vector<dScalar>{3, 4.5f, 6, 1.5f, 0, 7}));
}

//---------------------------------- Products -----------------------------------------------------

// All three products over every combination of sizes: bit-identical to a
// plain float loop (one running sum per element from k = 0), and within the
// summation bound q*u*sum|b*c| of the double product.
TEST(MatrixProduct, MatchesPlainLoops) {
  struct Variant {
    const char *name;
    void (*fn)(dScalar *, const dScalar *, const dScalar *, int, int, int);
    bool bt, ct;  // B stored transposed (q x p), C stored transposed (r x q)
  };
  const Variant variants[] = {
      {"dMultiply0", dMultiply0, false, false},
      {"dMultiply1", dMultiply1, true, false},
      {"dMultiply2", dMultiply2, false, true},
  };
  std::vector<int> dims(std::begin(kSizes), std::end(kSizes) - 1);  // up to 17
  for (const Variant &var : variants) {
    auto run = [&](int p, int q, int r) {
      Dense B = var.bt ? randomDense(q, p) : randomDense(p, q);
      Dense C = var.ct ? randomDense(r, q) : randomDense(q, r);
      auto b = [&](int i, int k) { return var.bt ? B(k, i) : B(i, k); };
      auto c = [&](int k, int j) { return var.ct ? C(j, k) : C(k, j); };
      Dense A(p, r);
      var.fn(A.data(), B.data(), C.data(), p, q, r);
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < r; ++j) {
          dScalar plain = 0;
          double exact = 0, magnitude = 0;
          for (int k = 0; k < q; ++k) {
            plain += b(i, k) * c(k, j);
            exact += (double)b(i, k) * c(k, j);
            magnitude += std::fabs((double)b(i, k) * c(k, j));
          }
          ASSERT_EQ(A(i, j), plain) << var.name << " " << p << "x" << q << "x" << r << " at "
                                    << i << "," << j;
          ASSERT_NEAR(A(i, j), exact, q * kU * magnitude);
        }
      // Padding of the result is not written.
      for (int i = 0; i < p; ++i)
        for (int j = r; j < A.rs; ++j) ASSERT_TRUE(std::isnan(A(i, j)));
    };
    for (int p : dims)
      for (int q : dims)
        for (int r : dims) run(p, q, r);
    run(64, 64, 64);
    run(33, 70, 21);
  }
}

//---------------------------------- Cholesky -----------------------------------------------------

// Sizes include 100, whose copies exceed the stack scratch and take the heap.
TEST(MatrixCholesky, FactorSolveInvertAgainstReference) {
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back(100);
  for (int n : sizes) {
    const Vd A = randomSPD(n);
    const Dense Af = lowerToDense(A, n);
    const double tol = 4 * (n + 1) * kU;

    ASSERT_EQ(dIsPositiveDefinite(Af.v.data(), n), 1) << n;

    Dense inv(n, n);
    ASSERT_EQ(dInvertPDMatrix(Af.v.data(), inv.data(), n), 1) << n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += A[i * n + k] * inv(k, j);
        ASSERT_NEAR(s, i == j ? 1.0 : 0.0, tol) << n << ": (A*Ainv)(" << i << "," << j << ")";
      }

    Dense L = Af;
    ASSERT_EQ(dFactorCholesky(L.data(), n), 1) << n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (j > i) {
          ASSERT_TRUE(std::isnan(L(i, j))) << "upper triangle overwritten";
          continue;
        }
        double s = 0;
        for (int k = 0; k <= j; ++k) s += (double)L(i, k) * L(j, k);
        ASSERT_NEAR(s, A[i * n + j], tol * n) << n << ": (L*L^T)(" << i << "," << j << ")";
      }

    // The residual of A * x = b stays within the backward-error bound.
    std::vector<dScalar> b(n);
    for (dScalar &x : b) x = (dScalar)uniform(-n, n);
    std::vector<dScalar> x = b;
    dSolveCholesky(L.v.data(), x.data(), n);
    for (int i = 0; i < n; ++i) {
      double r = -b[i], magnitude = std::fabs(b[i]);
      for (int k = 0; k < n; ++k) {
        r += A[i * n + k] * x[k];
        magnitude += std::fabs(A[i * n + k] * x[k]);
      }
      ASSERT_NEAR(r, 0, tol * magnitude) << n << ": residual row " << i;
    }

    // The tests that copy the matrix leave it alone.
    EXPECT_TRUE(sameBits(Af.v, lowerToDense(A, n).v));
  }
}

TEST(MatrixCholesky, RejectsMatricesThatAreNotPositiveDefinite) {
  struct Case {
    const char *what;
    int n;
    dScalar a[9];  // unpadded, row-major
  };
  const Case cases[] = {
      {"zero leading element", 2, {0, 0, 0, 0, 1}},
      {"negative leading element", 2, {-1, 0, 0, 0, 1}},
      {"indefinite", 2, {1, 2, 2, 1}},
      {"singular", 2, {1, 1, 1, 1}},
      {"last pivot negative", 3, {4, 2, 0, 2, 4, 3, 0, 3, 2}},
      {"NaN element", 2, {1, kNaN, kNaN, 1}},
  };
  for (const Case &c : cases) {
    Dense A(c.n, c.n);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) A(i, j) = c.a[i * c.n + j];
    Dense inv(c.n, c.n), work = A;
    EXPECT_EQ(dIsPositiveDefinite(A.data(), c.n), 0) << c.what;
    EXPECT_EQ(dInvertPDMatrix(A.data(), inv.data(), c.n), 0) << c.what;
    EXPECT_EQ(dFactorCholesky(work.data(), c.n), 0) << c.what;
  }

  // The identity is its own factor.
  Dense I(5, 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) I(i, j) = (i == j) ? 1.0f : 0.0f;
  Dense F = I;
  EXPECT_EQ(dFactorCholesky(F.data(), 5), 1);
  EXPECT_TRUE(sameBits(F.v, I.v));
}

//---------------------------------- LDL^T --------------------------------------------------------

// Odd and even sizes, the padded stride and an unaligned wider one: the blocked
// factor agrees with the unblocked double factor and reads only the lower
// triangle.
TEST(MatrixLDLT, FactorMatchesUnblockedReference) {
  for (int n : kSizes) {
    for (int rs : {dPadLength(n), n + 5}) {
      const Vd A = randomSPD(n);
      Dense L = lowerToDense(A, n, rs);
      std::vector<dScalar> d(n, kNaN);
      dFactorLDLT(L.data(), d.data(), n, rs);
      expectFactorOf(A, n, L.data(), d.data(), rs, 2 * (n + 1) * kU);
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < rs; ++j) ASSERT_TRUE(std::isnan(L(i, j))) << "wrote (" << i << "," << j << ")";
    }
  }
  Dense one(1, 1);
  one(0, 0) = 3;
  dScalar d0 = 0;
  dFactorLDLT(one.data(), &d0, 1, 1);
  EXPECT_EQ(d0, 1 / 3.0f);
}

// Substitutions with the rounded double factor of an SPD matrix, its diagonal
// and upper triangle NaN: each result is compared with double substitution on
// the same float factor.
TEST(MatrixLDLT, SolversMatchSubstitution) {
  for (int n : kSizes) {
    for (int rs : {dPadLength(n), n + 3}) {
      Vd Lr, Dr;
      refLDLT(randomSPD(n), n, Lr, Dr);
      Dense L(n, n, rs);
      std::vector<dScalar> d(n);
      for (int i = 0; i < n; ++i) {
        d[i] = (dScalar)(1 / Dr[i]);
        for (int j = 0; j < i; ++j) L(i, j) = (dScalar)Lr[i * n + j];
      }
      auto l = [&](int i, int j) { return (double)L(i, j); };
      std::vector<dScalar> b(n);
      for (dScalar &x : b) x = (dScalar)uniform(-10, 10);

      Vd fwd(b.begin(), b.end()), bwd(b.begin(), b.end());
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < i; ++k) fwd[i] -= l(i, k) * fwd[k];
      for (int i = n - 1; i >= 0; --i)
        for (int k = i + 1; k < n; ++k) bwd[i] -= l(k, i) * bwd[k];
      Vd ldlt = fwd;
      for (int i = 0; i < n; ++i) ldlt[i] *= d[i];
      for (int i = n - 1; i >= 0; --i)
        for (int k = i + 1; k < n; ++k) ldlt[i] -= l(k, i) * ldlt[k];

      auto check = [&](const char *what, const std::vector<dScalar> &got, const Vd &want) {
        double scale = 1;
        for (double w : want) scale = std::max(scale, std::fabs(w));
        for (int i = 0; i < n; ++i)
          ASSERT_NEAR(got[i], want[i], 2 * (n + 1) * kU * scale) << what << " n=" << n << " row " << i;
      };
      std::vector<dScalar> x = b;
      dSolveL1(L.data(), x.data(), n, rs);
      check("dSolveL1", x, fwd);
      x = b;
      dSolveL1T(L.data(), x.data(), n, rs);
      check("dSolveL1T", x, bwd);
      x = b;
      dSolveLDLT(L.data(), d.data(), x.data(), n, rs);
      check("dSolveLDLT", x, ldlt);
    }
  }
  // n = 0 leaves b alone.
  dScalar b = 42, L = kNaN, d = kNaN;
  dSolveL1(&L, &b, 0, 0);
  dSolveL1T(&L, &b, 0, 0);
  dSolveLDLT(&L, &d, &b, 0, 0);
  EXPECT_EQ(b, 42);
}

//---------------------------------- Factor updates -----------------------------------------------

// A symmetric change of row and column 0 (corner once) applied to the factor
// gives the factor of the changed matrix, column 0 and d[0] included.
TEST(MatrixLDLTUpdate, AddTLMatchesRefactoring) {
  for (int n : kSizes) {
    if (n == 0) continue;
    Vd A = randomSPD(n);
    Dense L = lowerToDense(A, n);
    std::vector<dScalar> d(n);
    dFactorLDLT(L.data(), d.data(), n, L.rs);
    std::vector<dScalar> a(n);
    // Off-diagonal changes of the size of the matrix's own, the corner moved by
    // up to half the diagonal: the changed matrix stays well conditioned.
    for (dScalar &x : a) x = (dScalar)uniform();
    a[0] = (dScalar)uniform(-0.5 * n, 0.5 * n);

    if (n == 1) {
      const std::vector<dScalar> L0 = L.v, d0 = d;
      dLDLTAddTL(L.data(), d.data(), a.data(), n, L.rs);
      EXPECT_TRUE(sameBits(L.v, L0) && sameBits(d, d0)) << "n = 1 changes nothing";
      continue;
    }
    dLDLTAddTL(L.data(), d.data(), a.data(), n, L.rs);
    for (int j = 1; j < n; ++j) {
      A[j] += a[j];
      A[j * n] += a[j];
    }
    A[0] += a[0];
    expectFactorOf(A, n, L.data(), d.data(), L.rs, 4 * (n + 1) * kU);
  }
}

// The factor of a permuted leading block loses row r: r = 0, an interior row
// and the last row. The internal form with an exactly sized caller buffer
// gives the same bits as the stack version.
TEST(MatrixLDLTUpdate, RemoveMatchesRefactoring) {
  for (int nfact : {2, 3, 4, 5, 7, 8, 9, 17, 64}) {
    const int nfull = nfact + 3;
    const Vd full = randomSPD(nfull);
    Dense Afull = lowerToDense(full, nfull);
    std::vector<dScalar *> rows(nfull);
    for (int i = 0; i < nfull; ++i) rows[i] = &Afull(i, 0);
    std::vector<int> p(nfull);
    for (int i = 0; i < nfull; ++i) p[i] = i;
    std::shuffle(p.begin(), p.end(), rng());

    // M(i, j) = A(p_i, p_j) on the leading nfact indices.
    Vd M(nfact * nfact);
    for (int i = 0; i < nfact; ++i)
      for (int j = 0; j < nfact; ++j) M[i * nfact + j] = full[p[i] * nfull + p[j]];
    const int rs = dPadLength(nfull);

    for (int r : {0, nfact / 2, nfact - 1}) {
      Dense L = lowerToDense(M, nfact, rs);
      std::vector<dScalar> d(nfact);
      dFactorLDLT(L.data(), d.data(), nfact, rs);
      const std::vector<dScalar> L0 = L.v, d0 = d;

      dLDLTRemove(rows.data(), p.data(), L.data(), d.data(), nfull, nfact, r, rs);
      if (r == nfact - 1) {
        EXPECT_TRUE(sameBits(L.v, L0) && sameBits(d, d0)) << "removing the last row changes nothing";
        continue;
      }
      Vd R;
      for (int i = 0; i < nfact; ++i)
        for (int j = 0; j < nfact; ++j)
          if (i != r && j != r) R.push_back(M[i * nfact + j]);
      SCOPED_TRACE(testing::Message() << "nfact " << nfact << " r " << r);
      expectFactorOf(R, nfact - 1, L.data(), d.data(), rs, 8 * (nfact + 1) * kU);

      Dense L2(nfact, nfact, rs);
      L2.v = L0;
      std::vector<dScalar> d2 = d0;
      std::vector<dScalar> scratch(dxLDLTRemoveScratchBytes(nfact, rs) / sizeof(dScalar));
      dxLDLTRemove(rows.data(), p.data(), L2.data(), d2.data(), nfull, nfact, r, rs, scratch.data());
      EXPECT_TRUE(sameBits(L2.v, L.v) && sameBits(d2, d));
    }
  }
}

// Deleting each row and column of a 5x5 matrix with distinct elements: the
// leading 4x4 block is the reduced matrix, the last row and column stay.
TEST(MatrixRemoveRowCol, DeletesRowAndColumn) {
  const int n = 5, rs = 8;
  for (int r = 0; r < n; ++r) {
    Dense A(n, n, rs);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) A(i, j) = (dScalar)(10 * i + j);
    const Dense before = A;
    dRemoveRowCol(A.data(), n, rs, r);
    if (r == n - 1) {
      EXPECT_TRUE(sameBits(A.v, before.v)) << "r = n - 1 moves nothing";
      continue;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < rs; ++j) {
        dScalar want = before(i, j);
        if (i < n - 1 && j < n - 1) want = before(i + (i >= r), j + (j >= r));
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(A(i, j)));
        else
          EXPECT_EQ(A(i, j), want) << "r " << r << " at " << i << "," << j;
      }
  }
}

// The scratch sizes the internal forms state are enough: exact-size caller
// buffers (the sanitizer build checks the bounds) give the stack results.
TEST(MatrixScratch, InternalFormsStayInTheirBuffers) {
  for (int n : {1, 5, 17}) {
    const Vd A = randomSPD(n);
    const Dense Af = lowerToDense(A, n);
    auto buffer = [](size_t bytes) { return std::vector<dScalar>(bytes / sizeof(dScalar)); };

    std::vector<dScalar> s1 = buffer(dxIsPositiveDefiniteScratchBytes(n));
    EXPECT_EQ(dxIsPositiveDefinite(Af.v.data(), n, s1.data()), 1);

    Dense inv1(n, n), inv2(n, n);
    std::vector<dScalar> s2 = buffer(dxInvertPDMatrixScratchBytes(n));
    ASSERT_EQ(dxInvertPDMatrix(Af.v.data(), inv1.data(), n, s2.data()), 1);
    ASSERT_EQ(dInvertPDMatrix(Af.v.data(), inv2.data(), n), 1);
    EXPECT_TRUE(sameBits(inv1.v, inv2.v));

    Dense L1 = Af, L2 = Af;
    std::vector<dScalar> s3 = buffer(dxFactorCholeskyScratchBytes(n));
    ASSERT_EQ(dxFactorCholesky(L1.data(), n, s3.data()), 1);
    ASSERT_EQ(dFactorCholesky(L2.data(), n), 1);
    std::vector<dScalar> b1(n, 1), b2(n, 1);
    std::vector<dScalar> s4 = buffer(dxSolveCholeskyScratchBytes(n));
    dxSolveCholesky(L1.v.data(), b1.data(), n, s4.data());
    dSolveCholesky(L2.v.data(), b2.data(), n);
    EXPECT_TRUE(sameBits(L1.v, L2.v) && sameBits(b1, b2));

    Dense F1 = Af;
    std::vector<dScalar> d1(n), d2, a(n, 0.25f);
    dFactorLDLT(F1.data(), d1.data(), n, F1.rs);
    Dense F2 = F1;
    d2 = d1;
    std::vector<dScalar> s5 = buffer(dxLDLTAddTLScratchBytes(F1.rs));
    dxLDLTAddTL(F1.data(), d1.data(), a.data(), n, F1.rs, s5.data());
    dLDLTAddTL(F2.data(), d2.data(), a.data(), n, F2.rs);
    EXPECT_TRUE(sameBits(F1.v, F2.v) && sameBits(d1, d2));
  }
}

}  // namespace
