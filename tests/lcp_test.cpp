// The box-bounded LCP solver against independent answers: a projected
// Gauss-Seidel in double precision (for symmetric positive-definite A the
// box-bounded problem is a strictly convex QP with one solution), a direct
// solve for the all-unbounded case, the complementarity conditions of every
// index, hand-checked small problems, the exact arena footprint, the
// breakdown report and the self-test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <minizel/minizel.h>

#include "core/matrix_internal.h"
#include "step/lcp.h"
#include "step/step_arena.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kEps = 5.96e-8;  // float unit roundoff

int pad(int n) { return n > 1 ? ((n - 1) | 3) + 1 : n; }

// A problem in double, with every value representable as a float so that
// the reference and the solver see the same data. For friction rows hi holds
// the coefficient mu and lo is ignored.
struct Problem {
  int n = 0, nub = 0;
  std::vector<double> A;  // full symmetric, n x n
  std::vector<double> b, lo, hi;
  std::vector<int32_t> findex;  // empty: no coupling

  double a(int i, int j) const { return A[size_t(i) * n + j]; }
};

struct Solution {
  std::vector<float> x, w, bslots;
  size_t arenaUsed = 0;
};

// An arena sized to the estimate plus a tail filled with a pattern, so that a
// write past what the solver declared shows up.
class CheckedArena {
 public:
  static constexpr size_t kTail = 256;
  explicit CheckedArena(size_t bytes) {
    arena_ = dxWorldProcessMemArena::Reallocate(nullptr, bytes + kTail,
                                                &g_WorldProcessDefaultMemoryManager, 1.0f, 0);
    arena_->ResetState();
    std::memset(arena_->m_begin, 0xA5, arena_->capacity());
  }
  ~CheckedArena() { dxWorldProcessMemArena::Free(arena_); }
  dxWorldProcessMemArena *get() { return arena_; }
  size_t used() const {
    return size_t(static_cast<char *>(arena_->m_current) - static_cast<char *>(arena_->m_begin));
  }
  bool untouchedFrom(size_t offset) const {
    const unsigned char *p = static_cast<const unsigned char *>(arena_->m_begin);
    for (size_t k = offset; k < arena_->capacity(); ++k)
      if (p[k] != 0xA5) return false;
    return true;
  }

 private:
  dxWorldProcessMemArena *arena_;
};

// Run the solver on the float form of p. The strict upper triangle and the
// row padding hold NaN (the solver may read neither), x and w come in as NaN.
Solution solve(const Problem &p, bool supplyW, bool degenerateSteps = false) {
  const int n = p.n, ns = pad(n);
  std::vector<float> A(size_t(n) * ns, kNaN), bx(2 * n), lohi(2 * n), w(n, kNaN);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) A[size_t(i) * ns + j] = float(p.a(i, j));
    bx[2 * i] = float(p.b[i]);
    bx[2 * i + 1] = kNaN;
    lohi[2 * i] = float(p.lo[i]);
    lohi[2 * i + 1] = float(p.hi[i]);
  }
  std::vector<int32_t> findex = p.findex;
  const size_t estimate = dxEstimateBoxedLCPMemory(unsigned(n), supplyW);
  CheckedArena arena(estimate);
  dxSolveBoxedLCP(arena.get(), unsigned(n), A.data(), bx.data(), supplyW ? w.data() : nullptr,
                  unsigned(p.nub), lohi.data(), findex.empty() ? nullptr : findex.data(),
                  nullptr, degenerateSteps);
  EXPECT_TRUE(arena.untouchedFrom(estimate)) << "solver wrote past its estimate, n=" << n;
  Solution s;
  s.arenaUsed = arena.used();
  for (int i = 0; i < n; ++i) {
    s.x.push_back(bx[2 * i + 1]);
    s.bslots.push_back(bx[2 * i]);
  }
  s.w = w;
  return s;
}

// Projected Gauss-Seidel: coordinate descent on 1/2 x'Ax - b'x over the box,
// which converges for symmetric positive-definite A.
std::vector<double> projectedGaussSeidel(const Problem &p, const std::vector<double> &lo,
                                         const std::vector<double> &hi) {
  const int n = p.n;
  std::vector<double> x(n, 0.0);
  for (int sweep = 0; sweep < 200000; ++sweep) {
    double change = 0, size = 1;
    for (int i = 0; i < n; ++i) {
      double r = p.b[i];
      for (int j = 0; j < n; ++j)
        if (j != i) r -= p.a(i, j) * x[j];
      const double xi = std::min(hi[i], std::max(lo[i], r / p.a(i, i)));
      change = std::max(change, std::fabs(xi - x[i]));
      size = std::max(size, std::fabs(xi));
      x[i] = xi;
    }
    if (change <= 1e-14 * size) return x;
  }
  ADD_FAILURE() << "reference did not converge";
  return x;
}

double maxAbs(const std::vector<double> &v) {
  double m = 0;
  for (double e : v) m = std::max(m, std::fabs(e));
  return m;
}

double infNorm(const Problem &p) {
  double m = 0;
  for (int i = 0; i < p.n; ++i) {
    double s = 0;
    for (int j = 0; j < p.n; ++j) s += std::fabs(p.a(i, j));
    m = std::max(m, s);
  }
  return m;
}

// Float tolerances for a solution of size xs: each of the O(n) pivots adds a
// rounding of the current x and w, so the bounds grow with n times the unit
// roundoff times the magnitudes involved.
struct Tolerance {
  double x, w;
};
Tolerance tolerances(const Problem &p, double xs) {
  const double scale = std::max(1.0, xs);
  return {8.0 * p.n * kEps * scale, 8.0 * p.n * kEps * (infNorm(p) * scale + maxAbs(p.b) + 1)};
}

// Checks A x = b + w and that every index is at lo with w >= 0, at hi with
// w <= 0, or inside with w = 0, all within the tolerances.
void expectComplementary(const Problem &p, const std::vector<double> &lo,
                         const std::vector<double> &hi, const Solution &s, Tolerance tol,
                         const std::string &what) {
  for (int i = 0; i < p.n; ++i) {
    double r = -p.b[i] - s.w[i];
    for (int j = 0; j < p.n; ++j) r += p.a(i, j) * s.x[j];
    EXPECT_LE(std::fabs(r), tol.w) << what << ": residual of row " << i;
    const double x = s.x[i], w = s.w[i];
    const bool atLo = std::fabs(x - lo[i]) <= tol.x && w >= -tol.w;
    const bool atHi = std::fabs(x - hi[i]) <= tol.x && w <= tol.w;
    const bool inside = x >= lo[i] - tol.x && x <= hi[i] + tol.x && std::fabs(w) <= tol.w;
    EXPECT_TRUE(atLo || atHi || inside) << what << ": index " << i << " x=" << x << " w=" << w
                                        << " box [" << lo[i] << ", " << hi[i] << "]";
  }
}

// Random SPD matrix B B' + alpha I; alpha keeps its condition number small
// enough for the reference to converge and bounds it by |A|inf / alpha.
void randomSpd(Problem &p, std::mt19937 &rng, double alpha) {
  const int n = p.n;
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> B(size_t(n) * n);
  for (double &e : B) e = u(rng);
  p.A.assign(size_t(n) * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? alpha : 0;
      for (int k = 0; k < n; ++k) s += B[size_t(i) * n + k] * B[size_t(j) * n + k];
      const double f = double(float(s));
      p.A[size_t(i) * n + j] = p.A[size_t(j) * n + i] = f;
    }
}

enum class Box { Unbounded, LowerOnly, UpperOnly, TwoSided, Positive, ZeroWidth };

// A problem whose rows after nub draw their box kind at random (including
// unbounded ones, which the solver moves to the front itself) and whose b
// comes from a random x0 large enough that many boxes clamp.
Problem randomBoxProblem(int n, int nub, std::mt19937 &rng) {
  Problem p;
  p.n = n;
  p.nub = nub;
  randomSpd(p, rng, 0.25 * n + 0.5);
  std::uniform_real_distribution<double> u(-1, 1), r(0.05, 1.0);
  std::uniform_int_distribution<int> kind(0, 5);
  std::vector<double> x0(n);
  for (double &e : x0) e = 1.5 * u(rng);
  for (int i = 0; i < n; ++i) {
    double s = 0.3 * u(rng);
    for (int j = 0; j < n; ++j) s += p.a(i, j) * x0[j];
    p.b.push_back(double(float(s)));
    double lo = -kInf, hi = kInf;
    if (i >= nub) {
      switch (static_cast<Box>(kind(rng))) {
        case Box::Unbounded: break;
        case Box::LowerOnly: lo = 0; break;
        case Box::UpperOnly: hi = 0; break;
        case Box::TwoSided: lo = -float(r(rng)); hi = float(r(rng)); break;
        case Box::Positive: lo = 0; hi = float(r(rng)); break;
        case Box::ZeroWidth: lo = hi = 0; break;
      }
    }
    p.lo.push_back(lo);
    p.hi.push_back(hi);
  }
  return p;
}

//---------------------------------- Against the reference ------------------------------------

TEST(LcpSolver, MatchesProjectedGaussSeidelOnRandomBoxes) {
  struct Size {
    int n, nub;
  };
  const Size sizes[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0},   {4, 2},   {5, 0},  {7, 3},
                        {8, 0}, {13, 5}, {21, 0}, {34, 10}, {50, 25}, {64, 0}};
  std::mt19937 rng(12345);
  for (const Size &sz : sizes) {
    for (int rep = 0; rep < 12; ++rep) {
      const Problem p = randomBoxProblem(sz.n, sz.nub, rng);
      const std::string what = "n=" + std::to_string(sz.n) + " nub=" + std::to_string(sz.nub) +
                               " rep=" + std::to_string(rep);
      const std::vector<double> ref = projectedGaussSeidel(p, p.lo, p.hi);
      const Solution s = solve(p, true);

      // Forward error: cond(A) <= |A|inf / alpha times the backward error.
      const double cond = infNorm(p) / (0.25 * sz.n + 0.5);
      const Tolerance tol = tolerances(p, maxAbs(ref));
      for (int i = 0; i < p.n; ++i)
        EXPECT_NEAR(s.x[i], ref[i], cond * tol.x) << what << ": x[" << i << "]";
      expectComplementary(p, p.lo, p.hi, s, tol, what);

      // Keeping w internally changes nothing in the arithmetic.
      const Solution s2 = solve(p, false);
      for (int i = 0; i < p.n; ++i)
        ASSERT_EQ(std::memcmp(&s.x[i], &s2.x[i], sizeof(float)), 0) << what << ": x[" << i << "]";
    }
  }
}

// The problem of the self-test: an ill-conditioned A = B B' (no shift), 50
// unbounded rows and 50 finite boxes. Only the invariants are checked: the
// reference would not converge in reasonable time at this conditioning.
TEST(LcpSolver, LargeIllConditionedProblemsAreComplementary) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> u(-1, 1), r(0, 1);
  for (int rep = 0; rep < 10; ++rep) {
    Problem p;
    p.n = 100;
    p.nub = 50;
    randomSpd(p, rng, 0.0);
    for (int i = 0; i < p.n; ++i) {
      double s = 0.1 * u(rng);
      for (int j = 0; j < p.n; ++j) s += p.a(i, j) * u(rng);
      p.b.push_back(double(float(s)));
      p.lo.push_back(i < p.nub ? -kInf : -double(float(r(rng) + 0.01)));
      p.hi.push_back(i < p.nub ? kInf : double(float(r(rng) + 0.01)));
    }
    const Solution s = solve(p, true);
    double xs = 0;
    for (float e : s.x) xs = std::max(xs, double(std::fabs(e)));
    expectComplementary(p, p.lo, p.hi, s, tolerances(p, xs), "rep=" + std::to_string(rep));
  }
}

//---------------------------------- All unbounded --------------------------------------------

// nub = n is the linear system: x = A^-1 b, the b slots receive the
// reciprocal LDL' pivots 1/D_i, w and the arena position are untouched.
TEST(LcpSolver, AllUnboundedIsADirectSolve) {
  std::mt19937 rng(99);
  for (int n : {1, 2, 3, 4, 7, 16, 33}) {
    Problem p;
    p.n = p.nub = n;
    randomSpd(p, rng, 0.25 * n + 0.5);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int i = 0; i < n; ++i) {
      p.b.push_back(double(float(u(rng))));
      p.lo.push_back(-kInf);
      p.hi.push_back(kInf);
    }
    // Reference: LDL' in double, which also gives the pivots.
    std::vector<double> L(size_t(n) * n, 0), D(n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < i; ++j) {
        double s = p.a(i, j);
        for (int k = 0; k < j; ++k) s -= L[size_t(i) * n + k] * L[size_t(j) * n + k] * D[k];
        L[size_t(i) * n + j] = s / D[j];
      }
      double s = p.a(i, i);
      for (int k = 0; k < i; ++k) s -= L[size_t(i) * n + k] * L[size_t(i) * n + k] * D[k];
      D[i] = s;
    }
    std::vector<double> x = p.b;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < i; ++k) x[i] -= L[size_t(i) * n + k] * x[k];
    for (int i = 0; i < n; ++i) x[i] /= D[i];
    for (int i = n - 1; i >= 0; --i)
      for (int k = i + 1; k < n; ++k) x[i] -= L[size_t(k) * n + i] * x[k];

    const Solution s = solve(p, true);
    const double cond = infNorm(p) / (0.25 * n + 0.5);
    const Tolerance tol = tolerances(p, maxAbs(x));
    EXPECT_EQ(s.arenaUsed, 0u) << "n=" << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(s.x[i], x[i], cond * tol.x) << "n=" << n << " x[" << i << "]";
      EXPECT_NEAR(s.bslots[i], 1 / D[i], 8.0 * n * kEps * cond / D[i]) << "n=" << n;
      EXPECT_TRUE(std::isnan(s.w[i])) << "w must not be written";
    }
  }
}

//---------------------------------- Sparse islands -------------------------------------------

// A = J M^-1 J' + alpha I of a random island: nb bodies along a chain, joint
// k between bodies k and k + 1 (or the world for the first), a few extra
// joints closing short loops, 1 to 3 rows per joint with random Jacobian
// entries on the 6 velocities of each body. Rows follow the joints, so the
// envelope stays a few joints wide (up to `far` bodies along the chain for
// a loop: a sheet's rows reach a whole side of it back).
Problem randomIsland(int nb, int loops, std::mt19937 &rng, int far = 3) {
  std::uniform_real_distribution<double> u(-1, 1), m(0.2, 2.0);
  std::uniform_int_distribution<int> rowsOf(1, 3), body(0, nb - 1), reach(1, far);
  std::vector<double> invMass(6 * size_t(nb));
  for (double &e : invMass) e = m(rng);
  struct Row {
    int b0, b1;  // b0 may be -1: the world
    double j0[6], j1[6];
  };
  std::vector<Row> rows;
  auto addJoint = [&](int b0, int b1) {
    for (int r = rowsOf(rng); r > 0; --r) {
      Row row{b0, b1, {}, {}};
      for (int k = 0; k < 6; ++k) {
        row.j0[k] = u(rng);
        row.j1[k] = u(rng);
      }
      rows.push_back(row);
    }
  };
  std::vector<std::pair<int, int>> extra;
  for (int l = 0; l < loops; ++l) {
    const int a = body(rng);
    extra.push_back({a, std::min(nb - 1, a + reach(rng))});
  }
  std::sort(extra.begin(), extra.end());
  size_t next_extra = 0;
  for (int k = 0; k < nb; ++k) {
    addJoint(k - 1, k);
    // A loop joint follows the chain joint that reaches its far body.
    for (; next_extra < extra.size() && extra[next_extra].second <= k; ++next_extra)
      if (extra[next_extra].first != extra[next_extra].second)
        addJoint(extra[next_extra].first, extra[next_extra].second);
  }
  Problem p;
  p.n = p.nub = int(rows.size());
  const double alpha = 0.05;
  p.A.assign(size_t(p.n) * p.n, 0);
  auto couple = [&](int b, const double *ja, int c, const double *jb) {
    if (b < 0 || b != c) return 0.0;
    double s = 0;
    for (int k = 0; k < 6; ++k) s += ja[k] * invMass[6 * size_t(b) + k] * jb[k];
    return s;
  };
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j <= i; ++j) {
      const Row &a = rows[i], &b = rows[j];
      double s = i == j ? alpha : 0;
      s += couple(a.b0, a.j0, b.b0, b.j0) + couple(a.b0, a.j0, b.b1, b.j1) +
           couple(a.b1, a.j1, b.b0, b.j0) + couple(a.b1, a.j1, b.b1, b.j1);
      p.A[size_t(i) * p.n + j] = p.A[size_t(j) * p.n + i] = double(float(s));
    }
  for (int i = 0; i < p.n; ++i) {
    p.b.push_back(double(float(u(rng))));
    p.lo.push_back(-kInf);
    p.hi.push_back(kInf);
  }
  return p;
}

// The one-call and the row-by-row forms of the envelope factor and solve
// (the exact stepper's) run the operations of lcpFactorEnvelope and
// lcpSolveEnvelope in the same order: factor, pivots and solution must equal
// theirs bit for bit. a0 holds A's lower envelope (NaN left of it, which
// none of them may read).
void expectFusedFactorsMatch(const std::vector<float> &a0, const std::vector<unsigned> &first,
                             const std::vector<double> &b, int n, int ns,
                             const std::string &what) {
  std::vector<float> twoL = a0, twoD(n), twoX(b.begin(), b.end());
  zel::lcpFactorEnvelope(twoL.data(), twoD.data(), unsigned(n), unsigned(ns), first.data());
  zel::lcpSolveEnvelope(twoL.data(), twoD.data(), twoX.data(), unsigned(n), unsigned(ns),
                        first.data());

  std::vector<float> oneL = a0, oneD(n), oneX(b.begin(), b.end());
  zel::lcpFactorSolveEnvelope(oneL.data(), oneD.data(), oneX.data(), unsigned(n), unsigned(ns),
                              first.data());
  std::vector<float> rowL = a0, rowD(n, kNaN), rowY(b.begin(), b.end()), pairs(2 * size_t(n), kNaN);
  // In runs of one to three rows, as a stepper hands over its joints' rows.
  for (int i = 0, run = 1; i < n; i += run, run = run % 3 + 1)
    zel::lcpFactorEnvelopeRows(rowL.data(), rowD.data(), rowY.data(), unsigned(i),
                               unsigned(std::min(n, i + run)), unsigned(ns), first.data());
  zel::lcpFinishEnvelopeSolve(rowL.data(), rowD.data(), rowY.data(), pairs.data(), unsigned(n),
                              unsigned(ns), first.data());

  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  for (int i = 0; i < n; ++i) {
    ASSERT_FALSE(std::isnan(twoX[i])) << what;
    EXPECT_EQ(bits(oneD[i]), bits(twoD[i])) << what << " one call, d[" << i << "]";
    EXPECT_EQ(bits(oneX[i]), bits(twoX[i])) << what << " one call, x[" << i << "]";
    EXPECT_EQ(bits(pairs[2 * size_t(i)]), bits(twoD[i])) << what << " by rows, d[" << i << "]";
    EXPECT_EQ(bits(pairs[2 * size_t(i) + 1]), bits(twoX[i])) << what << " by rows, x[" << i << "]";
    for (int j = int(first[i]); j < i; ++j) {
      const size_t e = size_t(i) * ns + j;
      EXPECT_EQ(bits(oneL[e]), bits(twoL[e])) << what << " one call, L[" << i << "][" << j << "]";
      EXPECT_EQ(bits(rowL[e]), bits(twoL[e])) << what << " by rows, L[" << i << "][" << j << "]";
    }
  }
}

// The envelope factor is the dense one up to the order of its sums, and the
// solver built on it still solves: all rows unbounded (the linear system)
// and with the joint rows followed by boxed ones (the unbounded block).
TEST(LcpSolver, SparseIslandsFactorWithinTheirEnvelope) {
  std::mt19937 rng(2718);
  struct Case {
    int nb, loops, far;
  };
  std::vector<Case> cases;
  for (int nb : {2, 5, 12, 30})
    for (int loops : {0, nb / 3}) cases.push_back({nb, loops, 3});
  // Rows reaching 16 and more columns back: the long dot products.
  cases.push_back({40, 20, 12});
  for (const Case &c : cases) {
    {
      const int nb = c.nb, loops = c.loops;
      const Problem p = randomIsland(nb, loops, rng, c.far);
      const int n = p.n, ns = pad(n);
      const std::string what = "nb=" + std::to_string(nb) + " loops=" + std::to_string(loops) +
                               " far=" + std::to_string(c.far);
      std::vector<float> dense(size_t(n) * ns, 0), env;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) dense[size_t(i) * ns + j] = float(p.a(i, j));
      env = dense;
      std::vector<const dScalar *> rows;
      for (int i = 0; i < n; ++i) rows.push_back(env.data() + size_t(i) * ns);
      std::vector<unsigned> first(n);
      const bool narrow = zel::lcpFindEnvelope(rows.data(), unsigned(n), first.data());
      if (nb >= 12 && c.far == 3) {
        EXPECT_TRUE(narrow) << what;
      }
      if (c.far > 3) {
        unsigned widest = 0;
        for (int i = 0; i < n; ++i) widest = std::max(widest, unsigned(i) - first[i]);
        EXPECT_GE(widest, 24u) << what;
      }
      for (int i = 0; i < n; ++i) {
        ASSERT_LE(first[i], unsigned(i));
        if (first[i] > 0) {
          EXPECT_EQ(env[size_t(i) * ns + first[i] - 1], 0.f);
        }
        EXPECT_TRUE(first[i] == unsigned(i) || env[size_t(i) * ns + first[i]] != 0.f);
      }
      // The envelope factor must not read left of a row's envelope: there
      // the stepper leaves A uncleared.
      for (int i = 0; i < n; ++i)
        for (unsigned j = 0; j < first[i]; ++j) env[size_t(i) * ns + j] = kNaN;
      expectFusedFactorsMatch(env, first, p.b, n, ns, what);
      std::vector<float> dd(n), de(n);
      dxFactorLDLT(dense.data(), dd.data(), n, ns);
      zel::lcpFactorEnvelope(env.data(), de.data(), unsigned(n), unsigned(ns), first.data());
      const double cond = infNorm(p) / 0.05;
      const double tol = 8.0 * n * kEps * cond;
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(de[i], dd[i], tol * std::fabs(dd[i])) << what << " d[" << i << "]";
        for (int j = int(first[i]); j < i; ++j) {
          const float l = dense[size_t(i) * ns + j];
          EXPECT_NEAR(env[size_t(i) * ns + j], l, tol * std::max(1.f, std::fabs(l)))
              << what << " L[" << i << "][" << j << "]";
        }
      }
      std::vector<float> xd(p.b.begin(), p.b.end()), xe = xd;
      dxSolveLDLT(dense.data(), dd.data(), xd.data(), n, ns);
      zel::lcpSolveEnvelope(env.data(), de.data(), xe.data(), unsigned(n), unsigned(ns),
                            first.data());
      double xs = 0;
      for (float e : xd) xs = std::max(xs, double(std::fabs(e)));
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(xe[i], xd[i], tol * std::max(1.0, xs)) << what << " x[" << i << "]";

      // Through the solver: all unbounded, then the last third boxed.
      Solution s = solve(p, true);
      const Tolerance all = tolerances(p, xs);
      for (int i = 0; i < n; ++i) s.w[i] = 0;
      expectComplementary(p, p.lo, p.hi, s, {cond * all.x, cond * all.w}, what);
      Problem boxed = p;
      boxed.nub = n - std::max(1, n / 3);
      std::uniform_real_distribution<double> r(0.05, 0.5);
      for (int i = boxed.nub; i < n; ++i) {
        boxed.lo[i] = -double(float(r(rng)));
        boxed.hi[i] = double(float(r(rng)));
      }
      const std::vector<double> ref = projectedGaussSeidel(boxed, boxed.lo, boxed.hi);
      const Solution sb = solve(boxed, true);
      const Tolerance bt = tolerances(boxed, maxAbs(ref));
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(sb.x[i], ref[i], cond * bt.x) << what << " boxed x[" << i << "]";
      expectComplementary(boxed, boxed.lo, boxed.hi, sb, {cond * bt.x, cond * bt.w},
                          what + " boxed");
    }
  }
}

//---------------------------------- Friction coupling ----------------------------------------

// Contact-like problems: normals (lo = 0) with two friction rows each,
// interleaved in the caller's order, some normals pushed apart. The friction
// boxes come from the normal forces at the moment the friction rows are
// reached, which is the solution of the normal rows alone (every normal row is
// handled first, with the friction forces still 0). So the reference solves
// that subproblem, fixes the boxes at +-mu |x_n| and solves the whole problem.
TEST(LcpSolver, FrictionBoxesFollowTheNormalForces) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(-1, 1), mu(0.1, 1.5);
  for (int contacts : {1, 2, 3, 5, 9}) {
    for (int rep = 0; rep < 8; ++rep) {
      Problem p;
      p.n = 3 * contacts + 1;
      p.nub = 1;  // a joint row first
      randomSpd(p, rng, 0.25 * p.n + 0.5);
      p.findex.assign(p.n, -1);
      p.lo.assign(p.n, -kInf);
      p.hi.assign(p.n, kInf);
      for (int c = 0; c < contacts; ++c) {
        const int nrow = 1 + 3 * c;
        // Alternate whether the friction rows come before or after their normal.
        const int normal = (c % 2 == 0) ? nrow : nrow + 2;
        for (int k = nrow; k < nrow + 3; ++k) {
          if (k == normal) {
            p.lo[k] = 0;
          } else {
            p.findex[k] = normal;
            p.hi[k] = double(float(mu(rng)));
            p.lo[k] = -p.hi[k];
          }
        }
      }
      for (int i = 0; i < p.n; ++i) {
        // Every third contact separates: a negative b on its normal.
        const bool normalRow = p.findex[i] < 0 && i > 0;
        double bi = 2 * u(rng);
        if (normalRow) bi = ((i / 3) % 3 == 2) ? -1 - std::fabs(bi) : 1 + std::fabs(bi);
        p.b.push_back(double(float(bi)));
      }
      const std::string what =
          "contacts=" + std::to_string(contacts) + " rep=" + std::to_string(rep);

      // Normal subproblem: friction rows held at zero.
      std::vector<double> lo = p.lo, hi = p.hi;
      for (int i = 0; i < p.n; ++i)
        if (p.findex[i] >= 0) lo[i] = hi[i] = 0;
      const std::vector<double> normal = projectedGaussSeidel(p, lo, hi);
      for (int i = 0; i < p.n; ++i)
        if (p.findex[i] >= 0) {
          hi[i] = std::fabs(p.hi[i] * normal[p.findex[i]]);
          lo[i] = -hi[i];
        }
      const std::vector<double> ref = projectedGaussSeidel(p, lo, hi);

      const Solution s = solve(p, true);
      const double cond = infNorm(p) / (0.25 * p.n + 0.5);
      const Tolerance tol = tolerances(p, maxAbs(ref));
      for (int i = 0; i < p.n; ++i) {
        EXPECT_NEAR(s.x[i], ref[i], cond * tol.x) << what << ": x[" << i << "]";
        if (p.findex[i] >= 0) {
          const int nrm = p.findex[i];
          EXPECT_LE(std::fabs(s.x[i]), p.hi[i] * std::fabs(normal[nrm]) + cond * tol.x)
              << what << ": friction " << i;
          if (normal[nrm] == 0) {
            EXPECT_EQ(s.x[i], 0.0f) << what << ": friction " << i;
          }
        }
      }
      // The coupled boxes are known only to the float error of the normal
      // forces they come from.
      expectComplementary(p, lo, hi, s, {cond * tol.x, tol.w}, what);
    }
  }
}

//---------------------------------- Hand-checked cases ---------------------------------------

struct HandCase {
  const char *name;
  int n, nub;
  std::vector<double> A, b, lo, hi;
  std::vector<int32_t> findex;
  std::vector<float> x, w;  // exact expected results
};

TEST(LcpSolver, HandCheckedCases) {
  const double inf = kInf;
  const HandCase cases[] = {
      // A row with lo = 0 and w >= 0 at its turn stays at 0.
      {"held at lo", 1, 0, {2}, {-1}, {0}, {inf}, {}, {0}, {1}},
      {"held at hi", 1, 0, {2}, {1}, {-inf}, {0}, {}, {0}, {-1}},
      {"zero-width box", 2, 0, {4, 1, 1, 4}, {3, 5}, {-1, 0}, {1, 0}, {}, {0.75f, 0}, {0, -4.25f}},
      {"clamped at hi", 2, 1, {1, 0, 0, 1}, {2, 3}, {-inf, -1}, {inf, 1}, {}, {2, 1}, {0, -2}},
      // Singular A: once x0 is free, moving x1 does not change w1 at all, so
      // only the bound of x1 can stop the drive.
      {"zero rate of w", 2, 0, {1, 1, 1, 1}, {1, 0}, {-2, -1}, {2, 1}, {}, {2, -1}, {0, 1}},
      // Friction listed before its normal; box +-0.5 * 1.
      {"friction first", 2, 0, {1, 0, 0, 1}, {5, 1}, {0, 0}, {0.5, inf}, {1, -1}, {0.5f, 1}, {-4.5f, 0}},
      // Friction with an infinite box is not an unbounded row: its normal
      // separates, so the box is zero and it stays at 0.
      {"infinite friction, no normal", 2, 0, {2, 0.5, 0.5, 1}, {-1, 1}, {0, -inf}, {inf, inf}, {-1, 0},
       {0, 0}, {1, -1}},
  };
  for (const HandCase &c : cases) {
    Problem p;
    p.n = c.n;
    p.nub = c.nub;
    p.A = c.A;
    p.b = c.b;
    p.lo = c.lo;
    p.hi = c.hi;
    p.findex = c.findex;
    const Solution s = solve(p, true);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_EQ(s.x[i], c.x[i]) << c.name << ": x[" << i << "]";
      EXPECT_EQ(s.w[i], c.w[i]) << c.name << ": w[" << i << "]";
    }
  }
}

//---------------------------------- Breakdown ------------------------------------------------

std::vector<std::pair<int, std::string>> g_messages;
void recordMessage(int num, const char *fmt, va_list ap) {
  char buf[256];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_messages.emplace_back(num, buf);
}

// Row 0 reaches w = 0 and its upper bound at the same step and becomes free
// at the bound; driving row 1 then pushes x0 outward.
Problem stalledProblem() {
  Problem p;
  p.n = 2;
  p.A = {1, -0.5, -0.5, 1};
  p.b = {1, 1};
  p.lo = {-1, -10};
  p.hi = {1, 10};
  return p;
}

// Without degenerate steps no step is possible there: the solver reports it
// and leaves the rows not yet finished at zero.
TEST(LcpSolver, StalledStepIsReportedAndRestIsZero) {
  const Problem p = stalledProblem();
  dSetMessageHandler(recordMessage);
  const Solution s = solve(p, true);
  dSetMessageHandler(nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, 3);
  EXPECT_EQ(g_messages[0].second, "LCP internal error, s <= 0 (s=0.0000e+00)");
  EXPECT_EQ(s.x[0], 1.0f);
  EXPECT_EQ(s.w[0], 0.0f);
  EXPECT_EQ(s.x[1], 0.0f);
  EXPECT_EQ(s.w[1], 0.0f);
}

// The same problem with degenerate steps taken: the zero step moves row 0
// from C to N at its upper bound, and row 1 is then driven to the solution
// by hand: x0 = 1 (w0 = 1 - 0.75 - 1 = -0.75 <= 0 at hi), x1 = 1 + 0.5 x0.
TEST(LcpSolver, DegenerateStepsSolveTheStalledProblem) {
  const Problem p = stalledProblem();
  g_messages.clear();
  dSetMessageHandler(recordMessage);
  const Solution s = solve(p, true, true);
  dSetMessageHandler(nullptr);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(s.x[0], 1.0f);
  EXPECT_NEAR(s.x[1], 1.5f, 1e-6);
  EXPECT_NEAR(s.w[0], -0.75f, 1e-6);
  EXPECT_NEAR(s.w[1], 0.0f, 1e-6);
}

// Two events at exactly the same step: the one that finishes the driven row
// comes first. Taking the other would end the drive with nowhere left to go
// (a step of 0) and report a breakdown on a problem with a plain solution.
TEST(LcpSolver, AnExactTieOfTwoEventsFinishesTheDrivenRow) {
  const double inf = kInf;
  struct TieCase {
    const char *name;
    std::vector<double> A, b, lo, hi;
    std::vector<float> x;  // w is 0 in both
  } cases[] = {
      // Row 0 waits at lo (w0 = 1); driving x1 to 1 brings w1 and w0 to 0 at
      // once. Row 1 has bounds (far away) so that it is driven after row 0.
      {"w of a bound row turns", {2, -1, -1, 1}, {-1, 1}, {0, -10}, {inf, 10}, {0, 1}},
      // Row 0 is free at 0.5; driving x1 to 0.5 brings w1 to 0 as x0 reaches lo.
      {"free row meets its bound", {1, 1, 1, 2}, {0.5, 1}, {0, -10}, {1, 10}, {0, 0.5f}},
  };
  for (const TieCase &c : cases) {
    Problem p;
    p.n = 2;
    p.A = c.A;
    p.b = c.b;
    p.lo = c.lo;
    p.hi = c.hi;
    g_messages.clear();
    dSetMessageHandler(recordMessage);
    const Solution s = solve(p, true);
    dSetMessageHandler(nullptr);
    EXPECT_TRUE(g_messages.empty()) << c.name << ": " << g_messages[0].second;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s.x[i], c.x[i]) << c.name << ": x[" << i << "]";
      EXPECT_EQ(s.w[i], 0.0f) << c.name << ": w[" << i << "]";
    }
  }
}

//---------------------------------- Memory ---------------------------------------------------

// The arena advances by exactly the estimate (and the canary tail in solve()
// proves nothing is written beyond it), for sizes around the padding steps
// and with w kept inside or supplied.
TEST(LcpSolver, ArenaUseEqualsEstimate) {
  std::mt19937 rng(5);
  for (int n : {1, 2, 3, 4, 5, 9, 17, 100}) {
    for (bool supplyW : {true, false}) {
      const Problem p = randomBoxProblem(n, n / 2, rng);
      const Solution s = solve(p, supplyW);
      EXPECT_EQ(s.arenaUsed, dxEstimateBoxedLCPMemory(unsigned(n), supplyW))
          << "n=" << n << " w supplied=" << supplyW;
    }
  }
  // 44,560 bytes with 4-byte row pointers at n = 100; wider pointers add
  // their extra bytes for the 100 row pointers.
  EXPECT_EQ(dxEstimateBoxedLCPMemory(100, true), 44560u + 100 * (sizeof(void *) - 4));
  EXPECT_EQ(dxEstimateBoxedLCPMemory(100, false), dxEstimateBoxedLCPMemory(100, true) + 400);
}

//---------------------------------- Self-test ------------------------------------------------

TEST(LcpSelfTest, PassesAndPrintsItsReport) {
  testing::internal::CaptureStdout();
  const int result = dTestSolveLCP();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  std::istringstream lines(out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "dTestSolveLCP()");
  int count = 0, nl, nh, nc;
  double ms, avg;
  while (std::getline(lines, line)) {
    ASSERT_EQ(std::sscanf(line.c_str(), "passed: NL=%3d NH=%3d C=%3d   time=%lf ms  avg=%lf", &nl,
                          &nh, &nc, &ms, &avg),
              5)
        << line;
    EXPECT_EQ(nl + nh + nc, 100) << line;
    ++count;
  }
  EXPECT_EQ(count, 1000);
}

}  // namespace
