// The iterative stepper's row kernels: each kernel's update of one row
// against an independent double-precision reference, the serial sweep
// against the row update applied in order, and whole steps of a grid and a
// chain under every kernel the processor runs: within rounding of each
// other, and bit for bit the same on one thread and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <minizel/minizel.h>

#include "scenes.h"
#include "share_small_steps.h"
#include "step/quickstep_sweep.h"

namespace {

using zel::dxQuickBody;
using zel::dxQuickPacked;
using zel::dxQuickSweepKernel;
using zel::dxQuickSweepLevel;

constexpr double kEps = 1.0 / (1 << 23);  // float's relative spacing

std::vector<dxQuickSweepLevel> supportedLevels() {
  std::vector<dxQuickSweepLevel> levels;
  for (int l = 0; l < zel::kQuickSweepLevels; ++l)
    if (zel::quickSweepSupported(static_cast<dxQuickSweepLevel>(l)))
      levels.push_back(static_cast<dxQuickSweepLevel>(l));
  return levels;
}

const dxQuickSweepKernel *kernelOf(dxQuickSweepLevel level) {
  EXPECT_TRUE(zel::quickSweepSelect(level));
  const dxQuickSweepKernel *k = zel::quickSweepKernel();
  EXPECT_EQ(k->level, level);
  return k;
}

class QuickSweep : public ::testing::Test {
 protected:
  void TearDown() override { zel::quickSweepSelectBest(); }
};

//------------------------------------ One row -----------------------------------------------------

// A few bodies and rows of random values: two-body and one-body rows, plain
// and friction rows, free and clamped ones. Rows are in slot order; the
// friction rows name an earlier slot as their normal row.
struct Rows {
  std::vector<dxQuickBody> bodies;
  std::vector<dxQuickPacked> pack;  // with the spare records a sweep reads ahead
  std::vector<dScalar> lambda;
  unsigned m = 0;

  Rows(unsigned nb, unsigned rows, uint32_t seed) : bodies(nb), m(rows) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(nb) - 1);
    for (dxQuickBody &b : bodies) {
      for (int k = 0; k < 8; ++k) b.fc[k] = k < 6 ? u(gen) : 0;
      b.done.store(0);
    }
    pack.resize(rows + zel::kQuickSweepAhead);
    lambda.resize(rows);
    for (unsigned s = 0; s < rows; ++s) {
      dxQuickPacked &d = pack[s];
      std::memset(&d, 0, sizeof d);
      d.b1 = pick(gen);
      // About a third of the rows have one body, in runs of varied length.
      d.b2 = (s % 7 < 2 || s % 11 == 3) ? -1 : pick(gen);
      if (d.b2 == d.b1) d.b2 = (d.b1 + 1) % static_cast<int>(nb);
      for (int k = 0; k < 6; ++k) {
        d.j1[k] = u(gen);
        d.imj1[k] = u(gen);
        d.j2[k] = d.b2 >= 0 ? u(gen) : 0;
        d.imj2[k] = d.b2 >= 0 ? u(gen) : 0;
      }
      d.neg_rhs = -2 * u(gen);
      d.cfm = std::fabs(u(gen)) * dScalar(0.1);
      // Bounds that clamp some rows from below, some from above, none at all.
      switch (s % 4) {
        case 0: d.lo = 0; d.hi = dInfinity; break;
        case 1: d.lo = -dInfinity; d.hi = dInfinity; break;
        case 2: d.lo = dScalar(-0.05); d.hi = dScalar(0.05); break;
        default: d.lo = -dInfinity; d.hi = dScalar(0.02); break;
      }
      d.f = -1;
      if (s >= 4 && s % 5 == 0) {  // friction: bounded by mu times an earlier row's impulse
        d.f = static_cast<int32_t>(s - 1 - s % 3);
        d.lo = -dScalar(0.6);
        d.hi = dScalar(0.6);
      }
      d.kind = zel::quickRowKind(d.b2, d.f);
      lambda[s] = s % 3 == 0 ? 0 : u(gen) * dScalar(0.1);
    }
    for (unsigned s = rows; s < pack.size(); ++s) {
      std::memset(&pack[s], 0, sizeof pack[s]);
      pack[s].b1 = pack[s].b2 = 0;
    }
  }
  // The bodies' counts are atomics: copied by hand.
  Rows(const Rows &o) : bodies(o.bodies.size()), pack(o.pack), lambda(o.lambda), m(o.m) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      std::memcpy(bodies[i].fc, o.bodies[i].fc, sizeof bodies[i].fc);
      bodies[i].done.store(0);
    }
  }
};

// The row update in double precision, from the definition: with
// delta = rhs - lambda cfm - J fc, lambda' = clamp(lambda + delta) and
// fc += (lambda' - lambda) iMJ. Also returns the size of the terms, which
// bounds the float kernels' rounding.
struct Reference {
  double lambda, fc1[6], fc2[6], scale;
};
Reference reference(const Rows &r, unsigned s) {
  const dxQuickPacked &d = r.pack[s];
  const dScalar *f1 = r.bodies[d.b1].fc, *f2 = d.b2 >= 0 ? r.bodies[d.b2].fc : nullptr;
  const double old = r.lambda[s];
  double jfc = 0, size = std::fabs(d.neg_rhs) + std::fabs(old * d.cfm);
  for (int k = 0; k < 6; ++k) {
    jfc += double(d.j1[k]) * f1[k];
    size += std::fabs(double(d.j1[k]) * f1[k]);
    if (f2 != nullptr) {
      jfc += double(d.j2[k]) * f2[k];
      size += std::fabs(double(d.j2[k]) * f2[k]);
    }
  }
  double lo = d.lo, hi = d.hi;
  if (d.f >= 0) {
    hi = std::fabs(double(d.hi) * r.lambda[d.f]);
    lo = -hi;
  }
  const double next = old + (-double(d.neg_rhs) - old * d.cfm - jfc);
  Reference ref;
  ref.lambda = next < lo ? lo : next > hi ? hi : next;
  const double delta = ref.lambda - old;
  for (int k = 0; k < 6; ++k) {
    ref.fc1[k] = f1[k] + delta * d.imj1[k];
    ref.fc2[k] = f2 != nullptr ? f2[k] + delta * d.imj2[k] : 0;
  }
  ref.scale = size + std::fabs(old);
  return ref;
}

// Each kernel's update of each row from the same state: lambda and both
// bodies' fc within rounding of the exact update. J fc sums 12 products:
// rounded separately or fused, the error stays below 16 eps times the
// terms' size; clamping does not add to it, and fc's update adds a rounding
// of its own sum.
TEST_F(QuickSweep, EachKernelUpdatesARowWithinRoundingOfTheExactUpdate) {
  for (dxQuickSweepLevel level : supportedLevels()) {
    const dxQuickSweepKernel *k = kernelOf(level);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      Rows base(6, 40, seed);
      for (unsigned s = 0; s < base.m; ++s) {
        Rows r = base;
        const Reference ref = reference(r, s);
        const dxQuickPacked &d = r.pack[s];
        dxQuickBody *b1 = &r.bodies[d.b1], *b2 = d.b2 >= 0 ? &r.bodies[d.b2] : nullptr;
        k->row(r.lambda.data(), d, s, b1, b2);
        const double tol = 16 * kEps * ref.scale;
        ASSERT_NEAR(r.lambda[s], ref.lambda, tol) << k->name << " seed " << seed << " row " << s;
        // Within its bounds exactly, whatever the rounding of the rest: a
        // friction row's impulse never exceeds mu times its normal row's.
        dScalar lo = d.lo, hi = d.hi;
        if (d.f >= 0) {
          hi = std::fabs(d.hi * base.lambda[d.f]);
          lo = -hi;
        }
        EXPECT_GE(r.lambda[s], lo) << k->name << " seed " << seed << " row " << s;
        EXPECT_LE(r.lambda[s], hi) << k->name << " seed " << seed << " row " << s;
        double imj = 0;
        for (int q = 0; q < 6; ++q) imj = std::fmax(imj, std::fabs(d.imj1[q]) + std::fabs(d.imj2[q]));
        for (int q = 0; q < 6; ++q) {
          const double tol_fc = tol * imj + 4 * kEps * (std::fabs(ref.fc1[q]) + std::fabs(ref.fc2[q]) + 1);
          EXPECT_NEAR(b1->fc[q], ref.fc1[q], tol_fc) << k->name << " row " << s << " lane " << q;
          if (b2 != nullptr) {
            EXPECT_NEAR(b2->fc[q], ref.fc2[q], tol_fc) << k->name << " row " << s << " lane " << q;
          }
        }
        // The spare lanes stay zero, and a one-body row leaves every other body alone.
        for (dxQuickBody *b : {b1, b2})
          if (b != nullptr) {
            EXPECT_EQ(b->fc[6], 0) << k->name << " row " << s;
            EXPECT_EQ(b->fc[7], 0) << k->name << " row " << s;
          }
        for (unsigned o = 0; o < r.bodies.size(); ++o) {
          if (&r.bodies[o] == b1 || &r.bodies[o] == b2) continue;
          EXPECT_EQ(std::memcmp(r.bodies[o].fc, base.bodies[o].fc, sizeof base.bodies[o].fc), 0)
              << k->name << " row " << s << " touched body " << o;
        }
      }
    }
  }
}

// The baseline kernel rounds every product and every sum on its own, in a
// fixed tree: lane k of three 4-lane products (J1 0-3 with fc1 0-3; J1 4-5,
// J2 0-1 with fc1 4-5, fc2 0-1; J2 2-5 with fc2 2-5) as a + (b + c), then
// (lane 0 + lane 2) + (lane 1 + lane 3). Its results are that tree's bit
// for bit: the stepper's results on processors without the fused kernel.
TEST_F(QuickSweep, TheBaselineKernelIsBitForBitItsRoundingTree) {
  const dxQuickSweepKernel *k = kernelOf(zel::kQuickSweepBaseline);
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    Rows base(6, 40, seed);
    for (unsigned s = 0; s < base.m; ++s) {
      Rows r = base, t = base;
      const dxQuickPacked &d = r.pack[s];
      dxQuickBody *b1 = &r.bodies[d.b1], *b2 = d.b2 >= 0 ? &r.bodies[d.b2] : nullptr;
      k->row(r.lambda.data(), d, s, b1, b2);

      // The tree, in plain float arithmetic.
      const dScalar zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      dScalar *f1 = t.bodies[d.b1].fc, *f2 = d.b2 >= 0 ? t.bodies[d.b2].fc : nullptr;
      const dScalar *g2 = f2 != nullptr ? f2 : zero;
      const dScalar ja[4] = {d.j1[0], d.j1[1], d.j1[2], d.j1[3]};
      const dScalar jb[4] = {d.j1[4], d.j1[5], d.j2[0], d.j2[1]};
      const dScalar jc[4] = {d.j2[2], d.j2[3], d.j2[4], d.j2[5]};
      const dScalar fa[4] = {f1[0], f1[1], f1[2], f1[3]};
      const dScalar fb[4] = {f1[4], f1[5], g2[0], g2[1]};
      const dScalar fcv[4] = {g2[2], g2[3], g2[4], g2[5]};
      dScalar lane[4];
      for (int q = 0; q < 4; ++q) lane[q] = ja[q] * fa[q] + (jb[q] * fb[q] + jc[q] * fcv[q]);
      const dScalar jfc = (lane[0] + lane[2]) + (lane[1] + lane[3]);
      const dScalar old = t.lambda[s];
      dScalar delta = (-d.neg_rhs - old * d.cfm) - jfc;
      dScalar lo = d.lo, hi = d.hi;
      if (d.f >= 0) {
        hi = std::fabs(d.hi * t.lambda[d.f]);
        lo = -hi;
      }
      const dScalar next = old + delta;
      const dScalar clamped = next < lo ? lo : next > hi ? hi : next;
      if (clamped != next) delta = clamped - old;
      t.lambda[s] = clamped;
      for (int q = 0; q < 6; ++q) {
        f1[q] += delta * d.imj1[q];
        if (f2 != nullptr) f2[q] += delta * d.imj2[q];
      }

      ASSERT_EQ(std::memcmp(&r.lambda[s], &t.lambda[s], sizeof(dScalar)), 0)
          << "seed " << seed << " row " << s;
      EXPECT_EQ(std::memcmp(b1->fc, f1, 6 * sizeof(dScalar)), 0) << "row " << s;
      if (b2 != nullptr) {
        EXPECT_EQ(std::memcmp(b2->fc, f2, 6 * sizeof(dScalar)), 0) << "row " << s;
      }
    }
  }
}

// The serial sweep is the row update applied slot after slot, bit for bit,
// across runs of rows of every kind and whatever the range's ends; a
// record of no known kind runs as its bodies and bounds say.
TEST_F(QuickSweep, SweepIsTheRowUpdateInSlotOrder) {
  for (dxQuickSweepLevel level : supportedLevels()) {
    const dxQuickSweepKernel *k = kernelOf(level);
    const struct { unsigned begin, end; } ranges[] = {{0, 97}, {0, 1}, {3, 4}, {5, 60}, {40, 40}};
    for (const auto &range : ranges) {
      Rows a(9, 97, 77), b(9, 97, 77);
      for (unsigned s = 30; s < 34; ++s) a.pack[s].kind = b.pack[s].kind = -1;
      for (int sweep = 0; sweep < 3; ++sweep) {
        k->range(a.pack.data(), a.lambda.data(), a.bodies.data(), range.begin, range.end);
        for (unsigned s = range.begin; s < range.end; ++s) {
          const dxQuickPacked &d = b.pack[s];
          k->row(b.lambda.data(), d, s, &b.bodies[d.b1], d.b2 >= 0 ? &b.bodies[d.b2] : nullptr);
        }
      }
      EXPECT_EQ(std::memcmp(a.lambda.data(), b.lambda.data(), sizeof(dScalar) * a.m), 0)
          << k->name << " [" << range.begin << ", " << range.end << ")";
      for (unsigned i = 0; i < a.bodies.size(); ++i)
        EXPECT_EQ(std::memcmp(a.bodies[i].fc, b.bodies[i].fc, sizeof a.bodies[i].fc), 0)
            << k->name << " body " << i;
    }
  }
}

// Steps take the best kernel the processor runs, asked of the processor
// here independently; a test may force another and go back.
TEST_F(QuickSweep, StepsTakeTheBestKernelAndATestMayForceTheBaseline) {
  EXPECT_TRUE(zel::quickSweepSupported(zel::kQuickSweepBaseline));
  const dxQuickSweepKernel *best = zel::quickSweepKernel();
  ASSERT_NE(best, nullptr);
#if defined(__x86_64__) && defined(__GNUC__)
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  EXPECT_EQ(best->level,
            v4 ? zel::kQuickSweepV4 : v3 ? zel::kQuickSweepV3 : zel::kQuickSweepBaseline);
#endif
  for (int l = best->level + 1; l < zel::kQuickSweepLevels; ++l)
    EXPECT_FALSE(zel::quickSweepSupported(static_cast<dxQuickSweepLevel>(l)));
  ASSERT_TRUE(zel::quickSweepSelect(zel::kQuickSweepBaseline));
  EXPECT_EQ(zel::quickSweepKernel()->level, zel::kQuickSweepBaseline);
  zel::quickSweepSelectBest();
  EXPECT_EQ(zel::quickSweepKernel(), best);
}

//------------------------------------ Whole steps -------------------------------------------------

struct Motion {
  std::vector<dScalar> values;  // per body: position, linear and angular velocity
  std::vector<dScalar> velocities;  // per body: linear and angular velocity
};

// Steps the scene under `level`, on `threads` pool threads (1: the calling
// thread alone), from the same generator seed.
Motion run(zelscenes::Scene (*build)(), dxQuickSweepLevel level, unsigned threads, int steps) {
  EXPECT_TRUE(zel::quickSweepSelect(level));
  zelscenes::Scene scene = build();
  std::unique_ptr<zelscenes::ServedThreads> served;
  if (threads > 1) {
    served = std::make_unique<zelscenes::ServedThreads>(threads);
    EXPECT_TRUE(served->ok());
    served->attach(scene.world);
  }
  dRandSetSeed(4242);
  for (int i = 0; i < steps; ++i) EXPECT_EQ(dWorldQuickStep(scene.world, dScalar(0.005)), 1);
  Motion m;
  for (dBodyID b : scene.bodies)
    for (const dScalar *v : {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b)})
      m.values.insert(m.values.end(), v, v + 3);
  for (dBodyID b : scene.bodies)
    for (const dScalar *v : {dBodyGetLinearVel(b), dBodyGetAngularVel(b)})
      m.velocities.insert(m.velocities.end(), v, v + 3);
  if (served) dWorldSetStepThreadingImplementation(scene.world, nullptr, nullptr);
  return m;
}

zelscenes::Scene grid() { return zelscenes::buildBallGrid(16, 16); }
zelscenes::Scene chain() { return zelscenes::buildChain(200, false); }

// Grid and chain, one step from rest: the kernels differ only in how they
// round. A row update rounds at a few eps of its terms; the sweeps contract
// (projected SOR with W < 2 on a positive definite system), so over 20
// iterations of rows coupled to a handful of neighbours the velocities
// differ by at most a few hundred eps of their scale. A fault in a kernel
// (a lane, a body, a bound) moves bodies by far more.
TEST_F(QuickSweep, KernelsAgreeWithinRoundingOnAGridAndAChain) {
  const std::vector<dxQuickSweepLevel> levels = supportedLevels();
  if (levels.size() < 2) GTEST_SKIP() << "the processor runs the baseline kernel only";
  dInitZEL();
  for (zelscenes::Scene (*build)() : {grid, chain}) {
    const Motion base = run(build, zel::kQuickSweepBaseline, 1, 1);
    double scale = 0;
    for (dScalar v : base.velocities) scale = std::fmax(scale, std::fabs(v));
    for (size_t l = 1; l < levels.size(); ++l) {
      const Motion other = run(build, levels[l], 1, 1);
      ASSERT_EQ(other.velocities.size(), base.velocities.size());
      double worst = 0;
      for (size_t i = 0; i < base.velocities.size(); ++i)
        worst = std::fmax(worst, std::fabs(double(other.velocities[i]) - base.velocities[i]));
      EXPECT_LE(worst, 256 * kEps * scale) << zel::quickSweepKernel()->name;
      // And they do differ: the fused kernel really is the one that ran.
      EXPECT_GT(worst, 0) << zel::quickSweepKernel()->name;
    }
  }
  dCloseZEL();
}

// Under each kernel, a step on four pool threads is the single-threaded
// step bit for bit: every thread updates rows with the step's one kernel.
TEST_F(QuickSweep, ThreadedStepsMatchTheSingleThreadedOnesUnderEachKernel) {
  zeltest::ShareSmallSteps share;
  dInitZEL();
  for (dxQuickSweepLevel level : supportedLevels())
    for (zelscenes::Scene (*build)() : {grid, chain}) {
      const Motion one = run(build, level, 1, 3);
      const Motion four = run(build, level, 4, 3);
      ASSERT_EQ(one.values.size(), four.values.size());
      EXPECT_EQ(std::memcmp(one.values.data(), four.values.data(),
                            sizeof(dScalar) * one.values.size()), 0)
          << zel::quickSweepKernel()->name;
    }
  dCloseZEL();
}

}  // namespace
