// The iterative stepper: closed-form SOR on a single row, friction, feedback,
// convergence towards the exact stepper, and the parallel iteration.
//
// This file compiles a second, instrumented copy of the stepper (see the
// probe block below) to watch every row update; the plain tests use
// dWorldQuickStep, the library's own copy.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <minizel/minizel.h>

//------------------------------------ Probe -------------------------------------------------------

namespace quickprobe {

// What the instrumented stepper saw. Rows and bodies are island indices.
struct Probe {
  Probe(unsigned bodies, unsigned rows, int iterations)
      : busy(bodies), updates(rows * static_cast<size_t>(iterations)), m(rows) {}
  std::vector<std::atomic<int>> busy;     // per body: a row of it is being updated
  std::vector<std::atomic<int>> updates;  // per (iteration, row)
  unsigned m;
  std::atomic<int> overlaps{0};     // a row started while another row held one of its bodies
  std::atomic<int> out_of_range{0};
  std::mutex order_lock;  // islands stepped at once reshuffle at once
  std::vector<std::string> order_faults;
  std::set<std::vector<uint32_t>> orders;  // distinct orders seen
  std::vector<std::vector<uint32_t>> sequence;  // every order, as made
};
Probe *g_probe = nullptr;

void hold(int body) {
  if (body < 0) return;
  if (g_probe->busy[body].exchange(1) != 0) g_probe->overlaps.fetch_add(1);
}
void release(int body) {
  if (body >= 0) g_probe->busy[body].store(0);
}

void rowBegin(int iteration, unsigned row, int b1, int b2) {
  if (g_probe == nullptr) return;
  const size_t slot = static_cast<size_t>(iteration) * g_probe->m + row;
  if (row >= g_probe->m || slot >= g_probe->updates.size()) {
    g_probe->out_of_range.fetch_add(1);
    return;
  }
  hold(b1);
  hold(b2);
  g_probe->updates[slot].fetch_add(1);
}
void rowEnd(int, unsigned row, int b1, int b2) {
  if (g_probe == nullptr || row >= g_probe->m) return;
  release(b1);
  release(b2);
}

// Called after every reshuffle of every island.
void onOrder(int iteration, const uint32_t *order, unsigned m, unsigned nf, const int32_t *findex) {
  if (g_probe == nullptr) return;
  std::lock_guard<std::mutex> lock(g_probe->order_lock);
  std::vector<uint32_t> o(order, order + m);
  std::vector<char> seen(m, 0);
  for (unsigned p = 0; p < m; ++p) {
    if (o[p] >= m || seen[o[p]]) {
      g_probe->order_faults.push_back("not a permutation at iteration " +
                                      std::to_string(iteration));
      return;
    }
    seen[o[p]] = 1;
    const bool friction = findex[o[p]] != -1;
    if (friction != (p >= m - nf))
      g_probe->order_faults.push_back("row " + std::to_string(o[p]) + " at position " +
                                      std::to_string(p) + " of " + std::to_string(m) +
                                      " with " + std::to_string(nf) + " friction rows");
  }
  g_probe->orders.insert(o);
  g_probe->sequence.push_back(o);
}

}  // namespace quickprobe

#define ZEL_QUICKSTEP_PROBE
#define ZEL_QUICKSTEP_PROBE_ROW_BEGIN(iteration, row, b1, b2) \
  quickprobe::rowBegin(iteration, row, b1, b2)
#define ZEL_QUICKSTEP_PROBE_ROW_END(iteration, row, b1, b2) \
  quickprobe::rowEnd(iteration, row, b1, b2)
#define ZEL_QUICKSTEP_PROBE_ORDER(iteration, order, m, nf, findex) \
  quickprobe::onOrder(iteration, order, m, nf, findex)
#include "step/quickstep.cpp"

#include "scenes.h"
#include "alloc_counter.h"
#include "share_small_steps.h"

namespace {

constexpr dScalar kG = dScalar(-9.81);

//------------------------------------ Fixtures ----------------------------------------------------

// A contact-like joint of the tests' own: a body touching the ground at its
// centre, one normal row (lo = 0) and two friction rows bounded by mu times
// the normal impulse.
struct TestContact : dxJoint {
  explicit TestContact(dxWorld *w) : dxJoint(w) {}
  dScalar mu = dScalar(0.5);
  void CountRows(dJointRowCount &info) override {
    info.row_count = 3;
    info.unbounded_count = 0;
  }
  void FillRows(dScalar, dScalar, int j_skip, dScalar *j1, dScalar *, int pair_skip,
                dScalar *, dScalar *lo_hi, int *findex) override {
    j1[2] = 1;  // normal along z
    lo_hi[0] = 0;
    j1[j_skip + 0] = 1;  // friction along x
    j1[2 * j_skip + 1] = 1;  // and along y
    for (int i = 1; i < 3; ++i) {
      lo_hi[i * pair_skip] = -mu;
      lo_hi[i * pair_skip + 1] = mu;
      findex[i] = 0;
    }
  }
  void MaxRows(uint8_t &count) override { count = 3; }
  dJointKind Kind() const override { return dJointKindContact; }
  size_t ObjectSize() const override { return sizeof(TestContact); }
};

dJointID addContact(dWorldID w, dBodyID b, dScalar mu) {
  TestContact *j = zel::jointCreate<TestContact>(w, nullptr);
  j->mu = mu;
  dJointAttach(j, b, nullptr);
  return j;
}

dBodyID addSphere(dWorldID w, dScalar mass, dScalar x, dScalar y, dScalar z) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetSphereTotal(&m, mass, dScalar(0.05));
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  return b;
}

class QuickStep : public ::testing::Test {
 protected:
  void SetUp() override { dInitZEL(); }
  void TearDown() override {
    if (w != nullptr) dWorldDestroy(w);
    dCloseZEL();
  }
  dWorldID w = nullptr;
};

// The scenes' builders, into the fixture's world (which stays the
// fixture's to destroy).
zelscenes::Scene into(dWorldID w) {
  zelscenes::Scene s;
  s.world = w;
  return s;
}
std::vector<dBodyID> takeBodies(zelscenes::Scene &s, std::vector<dJointID> *joints) {
  if (joints != nullptr) joints->insert(joints->end(), s.joints.begin(), s.joints.end());
  s.world = nullptr;
  return s.bodies;
}

// A chain of `links` spheres hanging from a world anchor along -z, released
// from the horizontal (along +x) when `horizontal`.
std::vector<dBodyID> buildChain(dWorldID w, int links, bool horizontal,
                                std::vector<dJointID> *joints = nullptr) {
  zelscenes::Scene s = into(w);
  zelscenes::addChain(s, links, horizontal, 0);
  return takeBodies(s, joints);
}

// An nx-by-ny sheet joined by ball joints to the right and lower
// neighbours, hung from two corners.
std::vector<dBodyID> buildGrid(dWorldID w, int nx, int ny) {
  zelscenes::Scene s = into(w);
  zelscenes::addBallGrid(s, nx, ny);
  return takeBodies(s, nullptr);
}

struct BodyState {
  dScalar pos[3], q[4], lvel[3], avel[3];
};
std::vector<BodyState> saveState(const std::vector<dBodyID> &bodies) {
  std::vector<BodyState> s(bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::memcpy(s[i].pos, dBodyGetPosition(bodies[i]), sizeof s[i].pos);
    std::memcpy(s[i].q, dBodyGetQuaternion(bodies[i]), sizeof s[i].q);
    std::memcpy(s[i].lvel, dBodyGetLinearVel(bodies[i]), sizeof s[i].lvel);
    std::memcpy(s[i].avel, dBodyGetAngularVel(bodies[i]), sizeof s[i].avel);
  }
  return s;
}
void restoreState(const std::vector<dBodyID> &bodies, const std::vector<BodyState> &s) {
  for (size_t i = 0; i < bodies.size(); ++i) {
    dBodySetPosition(bodies[i], s[i].pos[0], s[i].pos[1], s[i].pos[2]);
    dBodySetQuaternion(bodies[i], s[i].q);
    dBodySetLinearVel(bodies[i], s[i].lvel[0], s[i].lvel[1], s[i].lvel[2]);
    dBodySetAngularVel(bodies[i], s[i].avel[0], s[i].avel[1], s[i].avel[2]);
  }
}

//------------------------------------ Single rows, closed form ------------------------------------

// A body held at its centre by a ball joint to the world: three decoupled
// rows J = e_k with A = 1/m + cfm/h and, for z, rhs = -g. Each SOR sweep from
// lambda = 0 multiplies the error by (1 - W):
//   lambda_k = lambda* (1 - (1 - W)^k),  lambda* = -g / A,  v = h (g + lambda_k / m)
// Zero sweeps leave lambda = 0: free fall. The settings change between steps
// of one world: each step reads them.
TEST_F(QuickStep, SorSweepsOnOneRowMatchTheClosedForm) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  const dScalar mass = 2, h = dScalar(0.01);
  dBodyID b = addSphere(w, mass, 0, 0, 1);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor(j, 0, 0, 1);
  dJointForces fb;
  std::memset(&fb, 0, sizeof fb);
  fb.f2[0] = fb.t2[0] = 123;  // a body-to-world joint never writes the second body's part
  dJointSetFeedback(j, &fb);

  struct Case {
    int iterations;
    dScalar w;
  } cases[] = {{0, 1.3f}, {1, 1.0f}, {1, 1.3f}, {2, 1.3f}, {3, 0.7f}, {4, 1.9f}};
  const double a = 1.0 / mass + double(dWorldGetCFM(w)) / h;
  const double lambda_exact = -double(kG) / a;
  for (const Case &c : cases) {
    SCOPED_TRACE("iterations " + std::to_string(c.iterations) + ", W " + std::to_string(c.w));
    dBodySetPosition(b, 0, 0, 1);
    dBodySetLinearVel(b, 0, 0, 0);
    dBodySetAngularVel(b, 0, 0, 0);
    dWorldSetQuickStepNumIterations(w, c.iterations);
    dWorldSetQuickStepW(w, c.w);
    ASSERT_EQ(dWorldQuickStep(w, h), 1);

    // Each sweep does e <- (1 - W) e on the row's error.
    const double lam = lambda_exact * (1 - std::pow(1 - double(c.w), c.iterations));
    const double vz = h * (double(kG) + lam / mass);
    const dScalar *v = dBodyGetLinearVel(b);
    EXPECT_NEAR(v[2], vz, 1e-6 * h * 9.81 * 10);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_NEAR(fb.f1[2], lam, 1e-5 * lambda_exact);
    EXPECT_EQ(fb.f1[0], 0);
    EXPECT_EQ(fb.t1[0], 0);
    EXPECT_EQ(fb.f2[0], 123);
    EXPECT_EQ(fb.t2[0], 123);
  }
}

// Bodies without rows still get gravity and forces, and move.
TEST_F(QuickStep, IslandWithoutRowsIntegrates) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  const dScalar h = dScalar(0.01);
  dBodyID free_body = addSphere(w, 1, 0, 0, 0);
  dBodyID tied = addSphere(w, 2, 1, 0, 0);
  dJointAttach(dJointCreateNull(w, nullptr), tied, nullptr);  // in the island, no rows
  dBodyAddForce(tied, 4, 0, 0);
  ASSERT_EQ(dWorldQuickStep(w, h), 1);
  const dScalar *v = dBodyGetLinearVel(free_body);
  EXPECT_FLOAT_EQ(v[2], h * kG);
  EXPECT_FLOAT_EQ(dBodyGetPosition(free_body)[2], h * h * kG);
  const dScalar *vt = dBodyGetLinearVel(tied);
  EXPECT_FLOAT_EQ(vt[0], h * 4 / 2);
  EXPECT_FLOAT_EQ(vt[2], h * kG);
  EXPECT_FLOAT_EQ(dBodyGetPosition(tied)[0], 1 + h * h * 2);
  // The forces were consumed.
  EXPECT_EQ(dBodyGetForce(tied)[0], 0);
}

//------------------------------------ Friction ----------------------------------------------------

// Sliding: the friction impulse saturates at mu times the normal impulse
// (here m g / (1 + m cfm / h)). Separating: the normal impulse is clamped to
// 0, so friction is clamped to [0, 0] and the sliding velocity is untouched.
TEST_F(QuickStep, FrictionIsBoundedByTheCurrentNormalImpulse) {
  const dScalar h = dScalar(0.01), mass = 1, mu = dScalar(0.5);
  struct Case {
    const char *name;
    dScalar gravity, vz;
    double expected_vx, expected_vz;
  } cases[] = {
      // The normal row gives way by the cfm's share eps = m cfm / h.
      {"sliding", kG, 0, 2 - double(h) * mu * 9.81 / (1 + 1e-3), double(h) * kG * 1e-3 / (1 + 1e-3)},
      {"separating", 0, 1, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, c.gravity);
    dWorldSetQuickStepNumIterations(w, 200);
    dBodyID b = addSphere(w, mass, 0, 0, 0);
    dBodySetLinearVel(b, 2, 0, c.vz);
    addContact(w, b, mu);
    ASSERT_EQ(dWorldQuickStep(w, h), 1);
    const dScalar *v = dBodyGetLinearVel(b);
    EXPECT_NEAR(v[0], c.expected_vx, 2e-6 * 2);
    EXPECT_NEAR(v[1], 0, 1e-7);
    EXPECT_NEAR(v[2], c.expected_vz, 1e-7);
    dWorldDestroy(w);
    w = nullptr;
  }
}

// Ball joints and contacts in one island: their rows interleave in the row
// numbering, yet every reshuffle keeps all friction rows behind all others.
TEST_F(QuickStep, FrictionRowsAlwaysComeLast) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  std::vector<dBodyID> chain = buildChain(w, 6, true);
  for (dBodyID b : chain) addContact(w, b, dScalar(0.3));
  const unsigned m = 6 * 3 + 6 * 3;
  const int iterations = 20;  // reshuffled at 0, 8 and 16
  dWorldSetQuickStepNumIterations(w, iterations);
  for (int step = 0; step < 3; ++step) {
    quickprobe::Probe probe(6, m, iterations);
    quickprobe::g_probe = &probe;
    ASSERT_EQ(zel::worldStep(w, dScalar(0.01), zel::g_QuickStepper), 1);
    quickprobe::g_probe = nullptr;
    EXPECT_TRUE(probe.order_faults.empty()) << probe.order_faults.front();
    EXPECT_EQ(probe.orders.size(), 3u);  // three different orders
    for (size_t i = 0; i < probe.updates.size(); ++i) ASSERT_EQ(probe.updates[i].load(), 1) << i;
  }
}

// A reshuffle is a Fisher-Yates pass of the current order with m - 1 draws,
// the numbers dRandInt(2), dRandInt(3), ... would give; the reshuffles of a
// step take consecutive runs of the world's generator, the first one from
// the seed it had before the step.
TEST_F(QuickStep, EachReshuffleTakesTheNextRunOfTheGeneratorsDraws) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  buildChain(w, 4, true);
  const unsigned m = 12;
  dWorldSetQuickStepNumIterations(w, 20);  // reshuffled at 0, 8 and 16
  dWorldSetRandomSeed(w, 2024);
  quickprobe::Probe probe(4, m, 20);
  quickprobe::g_probe = &probe;
  ASSERT_EQ(zel::worldStep(w, dScalar(0.01), zel::g_QuickStepper), 1);
  quickprobe::g_probe = nullptr;
  ASSERT_EQ(probe.sequence.size(), 3u);

  std::vector<uint32_t> order(m);
  for (unsigned i = 0; i < m; ++i) order[i] = i;  // rows in order before the first
  dRandSetSeed(2024);
  for (const std::vector<uint32_t> &seen : probe.sequence) {
    for (unsigned i = 1; i < m; ++i) std::swap(order[i], order[dRandInt(int(i) + 1)]);
    EXPECT_EQ(seen, order);
  }
  EXPECT_EQ(dWorldGetRandomSeed(w), dRandGetSeed());
}

// QuickStepIsland alone in an arena filled with a pattern: nothing past the
// estimate is touched, with feedback records on some joints (their rows get
// a copy of the Jacobian) and friction rows.
TEST_F(QuickStep, ArenaUseStaysWithinTheEstimate) {
  for (int with_feedback : {0, 1, 2}) {  // none, every other joint, all
    SCOPED_TRACE(with_feedback);
    if (w != nullptr) dWorldDestroy(w);
    w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, kG);
    std::vector<dJointID> joint_ids;
    std::vector<dBodyID> bodies = buildChain(w, 6, true, &joint_ids);
    joint_ids.push_back(addContact(w, bodies.back(), dScalar(0.3)));
    std::vector<dJointForces> fb(joint_ids.size());
    for (size_t i = 0; i < joint_ids.size(); ++i)
      if (with_feedback == 2 || (with_feedback == 1 && i % 2 == 0))
        dJointSetFeedback(joint_ids[i], &fb[i]);
    std::vector<dxBody *> bp(bodies.begin(), bodies.end());
    std::vector<dxJoint *> jp(joint_ids.begin(), joint_ids.end());
    const unsigned nb = unsigned(bp.size()), nj = unsigned(jp.size());
    const size_t estimate = zel::QuickStepIslandMemoryEstimate(bp.data(), nb, jp.data(), nj);
    dxWorldProcessMemArena *arena = dxWorldProcessMemArena::Reallocate(
        nullptr, estimate + 4096, &g_WorldProcessDefaultMemoryManager, 1.0f, 0);
    ASSERT_NE(arena, nullptr);
    arena->ResetState();
    unsigned char *begin = static_cast<unsigned char *>(arena->m_begin);
    std::memset(begin, 0xA7, arena->capacity());
    dxIslandStepContext ctx = {w, 0.01f, arena, nullptr, bp.data(), jp.data(), nb, nj, 1, 0};
    zel::QuickStepIsland(&ctx);
    size_t used = arena->capacity();
    while (used > 0 && begin[used - 1] == 0xA7) --used;
    EXPECT_LE(used, estimate);
    EXPECT_GT(used, 0u);
    dxWorldProcessMemArena::Free(arena);
  }
}

//------------------------------------ Feedback ----------------------------------------------------

// What each body's velocity change says the joints did to it, m dv/h - m g
// and I dw/h, must be the sum of the feedback forces and torques on it. A
// feedback scaled by Ad (about 0.1 here) would be off by a factor.
TEST_F(QuickStep, FeedbackIsLambdaTimesTheUnscaledJacobian) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  std::vector<dJointID> joints;
  std::vector<dBodyID> bodies = buildChain(w, 5, true, &joints);
  const dScalar h = dScalar(0.01);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(dWorldQuickStep(w, h), 1);  // swing a little

  std::vector<dJointForces> fb(joints.size());
  for (size_t i = 0; i < joints.size(); ++i) dJointSetFeedback(joints[i], &fb[i]);
  std::vector<BodyState> before = saveState(bodies);
  ASSERT_EQ(dWorldQuickStep(w, h), 1);
  std::vector<BodyState> after = saveState(bodies);

  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE("body " + std::to_string(i));
    dMass mass;
    dBodyGetMass(bodies[i], &mass);
    // Joint i holds body i as body 1; joint i + 1 holds it as body 2.
    double f[3], t[3];
    for (int k = 0; k < 3; ++k) {
      f[k] = fb[i].f1[k] + (i + 1 < joints.size() ? fb[i + 1].f2[k] : 0);
      t[k] = fb[i].t1[k] + (i + 1 < joints.size() ? fb[i + 1].t2[k] : 0);
    }
    const double g[3] = {0, 0, kG};
    double scale = 0;
    for (int k = 0; k < 3; ++k) scale = std::fmax(scale, std::fabs(f[k]));
    for (int k = 0; k < 3; ++k) {
      const double dv = double(after[i].lvel[k]) - before[i].lvel[k];
      // Float rounding of v + h a, magnified by m / h.
      const double tol = 4e-7 * (std::fabs(before[i].lvel[k]) + 1) * mass.mass / h + 1e-5 * scale;
      EXPECT_NEAR(mass.mass * (dv / h - g[k]), f[k], tol) << "axis " << k;
      const double dw = double(after[i].avel[k]) - before[i].avel[k];
      // A solid sphere: I = I_xx identity in any orientation.
      const double ttol = 4e-7 * (std::fabs(before[i].avel[k]) + 1) * mass.I[0] / h + 1e-5 * scale * 0.05;
      EXPECT_NEAR(mass.I[0] * dw / h, t[k], ttol) << "axis " << k;
    }
  }
}

//------------------------------------ Convergence -------------------------------------------------

// From one moving state of a hanging chain: more sweeps bring the velocities
// of one step closer to the exact solver's, and keep the joints tighter over
// a stretch of steps.
TEST_F(QuickStep, ConvergesTowardsTheExactStepper) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  std::vector<dJointID> joints;
  std::vector<dBodyID> bodies = buildChain(w, 8, true, &joints);
  const dScalar h = dScalar(0.005);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(dWorldStep(w, h), 1);
  const std::vector<BodyState> start = saveState(bodies);

  ASSERT_EQ(dWorldStep(w, h), 1);
  const std::vector<BodyState> exact = saveState(bodies);
  double vmax = 0;
  for (const BodyState &s : exact)
    for (int k = 0; k < 3; ++k) vmax = std::fmax(vmax, std::fabs(s.lvel[k]));

  const int counts[] = {2, 8, 32, 128, 1024};
  std::vector<double> vel_error, joint_error;
  for (int n : counts) {
    restoreState(bodies, start);
    dWorldSetQuickStepNumIterations(w, n);
    dRandSetSeed(7);
    ASSERT_EQ(dWorldQuickStep(w, h), 1);
    double e = 0;
    const std::vector<BodyState> s = saveState(bodies);
    for (size_t i = 0; i < s.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        e = std::fmax(e, std::fabs(double(s[i].lvel[k]) - exact[i].lvel[k]));
        e = std::fmax(e, std::fabs(double(s[i].avel[k]) - exact[i].avel[k]) * 0.1);
      }
    vel_error.push_back(e);

    restoreState(bodies, start);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(dWorldQuickStep(w, h), 1);
    joint_error.push_back(zelscenes::ballJointError(joints));
  }
  for (size_t i = 1; i < vel_error.size(); ++i) {
    EXPECT_LT(vel_error[i], vel_error[i - 1]) << counts[i] << " sweeps";
    EXPECT_LT(joint_error[i], joint_error[i - 1]) << counts[i] << " sweeps";
  }
  // The exact solution is the fixed point: float rounding of the sweeps is all
  // that is left after many of them, a few float epsilons of the largest
  // speed (9e-7 of it measured).
  EXPECT_LT(vel_error.back(), 1e-5 * vmax);
}

//------------------------------------ Memory ------------------------------------------------------


TEST_F(QuickStep, SteadyStateAllocatesNothing) {
  w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, kG);
  buildChain(w, 10, true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dWorldQuickStep(w, dScalar(0.01)), 1);
  zeltest::AllocCounter counter;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(dWorldQuickStep(w, dScalar(0.01)), 1);
  EXPECT_EQ(counter.Requests(), 0);
}

//------------------------------------ Threads -----------------------------------------------------

class QuickStepThreaded : public QuickStep, public ::testing::WithParamInterface<unsigned> {
 protected:
  void StartPool(dWorldID world, unsigned threads) {
    served = std::make_unique<zelscenes::ServedThreads>(threads);
    ASSERT_TRUE(served->ok());
    served->attach(world);
  }
  void TearDown() override {
    // The world frees its sync objects through the implementation: first.
    if (w != nullptr) dWorldDestroy(w);
    w = nullptr;
    served.reset();
    QuickStep::TearDown();
  }
  // A 12 x 12 sheet (798 ball rows) with contacts on a diagonal (friction
  // rows too): enough rows for every thread to take part.
  std::vector<dBodyID> buildScene(dWorldID world) {
    dWorldSetGravity(world, 0, 0, kG);
    std::vector<dBodyID> g = buildGrid(world, 12, 12);
    for (int i = 0; i < 12; ++i) addContact(world, g[i * 12 + i], dScalar(0.4));
    dBodySetLinearVel(g[5], 0, 0, 3);
    return g;
  }
  static constexpr unsigned kRows = (2 * 12 * 11 + 2) * 3 + 12 * 3;

  // The sheet and a hub above it, ball-jointed to kSpokes bodies spread over
  // the whole sheet as their body 2: the hub's many rows lie in every region
  // and each waits for rows of other workers.
  static constexpr int kSpokes = 24;
  static constexpr unsigned kHubRows = kRows + 3 * kSpokes;
  std::vector<dBodyID> buildHubScene(dWorldID world) {
    std::vector<dBodyID> g = buildScene(world);
    dBodyID hub = addSphere(world, 1, dScalar(0.55), dScalar(0.55), dScalar(0.5));
    for (int i = 0; i < kSpokes; ++i) {
      dBodyID spoke = g[(static_cast<size_t>(i) * 37 + 5) % g.size()];
      dJointID j = dJointCreateBall(world, nullptr);
      dJointAttach(j, spoke, hub);  // the hub as body 2: its rows follow the spokes' regions
      const dScalar *p = dBodyGetPosition(spoke);
      dJointSetBallAnchor(j, p[0], p[1], p[2]);
    }
    g.push_back(hub);
    return g;
  }

  std::unique_ptr<zelscenes::ServedThreads> served;
  zeltest::ShareSmallSteps share;
};

// The instrumented copy: each row once per iteration, never two rows of one
// body at a time, friction rows last; on the sheet, and with a hub whose
// rows reach into every region.
TEST_P(QuickStepThreaded, EveryRowOncePerIterationNeverTwoOfOneBody) {
  for (bool hub : {false, true}) {
  SCOPED_TRACE(hub ? "hub" : "sheet");
  if (w != nullptr) dWorldDestroy(w);
  served.reset();
  w = dWorldCreate();
  std::vector<dBodyID> g = hub ? buildHubScene(w) : buildScene(w);
  const unsigned rows = hub ? kHubRows : kRows;
  StartPool(w, GetParam());
  const int iterations = 20;
  for (int step = 0; step < 3; ++step) {
    quickprobe::Probe probe(static_cast<unsigned>(g.size()), rows, iterations);
    quickprobe::g_probe = &probe;
    ASSERT_EQ(zel::worldStep(w, dScalar(0.01), zel::g_QuickStepper), 1);
    quickprobe::g_probe = nullptr;
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.out_of_range.load(), 0);
    EXPECT_TRUE(probe.order_faults.empty()) << probe.order_faults.front();
    int wrong = 0;
    for (const std::atomic<int> &u : probe.updates) wrong += u.load() != 1;
    EXPECT_EQ(wrong, 0);
  }
  }
}

// Rows that share no body commute, and those that do keep their order: the
// threads reproduce the single-threaded result bit for bit, with a hub body
// too, over one period, several, and a short last one.
TEST_P(QuickStepThreaded, MatchesTheSingleThreadedResult) {
  const int steps = 5;
  struct Case {
    bool hub;
    int iterations;
    bool feedback;  // records on every third joint, and on a joint without rows
  };
  for (const Case &k : {Case{false, 20, false}, Case{false, 5, false}, Case{false, 17, false},
                        Case{true, 20, false}, Case{true, 9, false}, Case{false, 20, true}}) {
    SCOPED_TRACE(std::string(k.hub ? "hub, " : "sheet, ") + std::to_string(k.iterations) +
                 " iterations" + (k.feedback ? ", feedback" : ""));
    // The null joint has no rows: its record keeps what it was given.
    dJointForces untouched;
    std::memset(&untouched, 0x7f, sizeof untouched);
    std::vector<dJointForces> feedback;
    auto run = [&](bool threaded) {
      dWorldID world = dWorldCreate();
      std::vector<dBodyID> g = k.hub ? buildHubScene(world) : buildScene(world);
      feedback.assign(kRows, dJointForces());
      if (k.feedback) {
        unsigned n = 0;
        for (dxJoint *j = world->first_joint; j != nullptr; j = static_cast<dxJoint *>(j->next))
          if (n++ % 3 == 0) dJointSetFeedback(j, &feedback[n]);
        dJointID none = dJointCreateNull(world, nullptr);
        dJointAttach(none, g[0], g[1]);
        feedback[0] = untouched;
        dJointSetFeedback(none, &feedback[0]);
      }
      dWorldSetQuickStepNumIterations(world, k.iterations);
      if (threaded) StartPool(world, GetParam());
      dRandSetSeed(12345);
      for (int i = 0; i < steps; ++i) EXPECT_EQ(dWorldQuickStep(world, dScalar(0.01)), 1);
      std::vector<BodyState> s = saveState(g);
      w = world;  // TearDown destroys it before the pool
      return s;
    };
    const std::vector<BodyState> single = run(false);
    const std::vector<dJointForces> single_feedback = feedback;
    dWorldDestroy(w);
    w = nullptr;
    const std::vector<BodyState> threaded = run(true);
    dWorldDestroy(w);
    w = nullptr;
    served.reset();
    ASSERT_EQ(single.size(), threaded.size());
    for (size_t i = 0; i < single.size(); ++i) {
      ASSERT_EQ(std::memcmp(&single[i], &threaded[i], sizeof(BodyState)), 0) << "body " << i;
    }
    if (!k.feedback) continue;
    EXPECT_EQ(std::memcmp(&single_feedback[0], &untouched, sizeof untouched), 0);
    EXPECT_EQ(std::memcmp(&feedback[0], &untouched, sizeof untouched), 0);
    for (size_t i = 1; i < feedback.size(); ++i)
      ASSERT_EQ(std::memcmp(&single_feedback[i], &feedback[i], sizeof(dJointForces)), 0)
          << "joint record " << i;
    bool written = false;  // the forces were written at all
    for (size_t i = 1; i < feedback.size(); ++i) written = written || feedback[i].f1[2] != 0;
    EXPECT_TRUE(written);
  }
}

// Two islands at once on the pool: each posts as many workers as the pool
// has threads, so some of its workers start late or only after the other
// island's are done, and a waiting worker must take over the regions nobody
// claimed. Both islands still finish, every row once per iteration. (The two
// islands share row and body numbers: a row's count is 2, and the per-body
// overlap check does not apply.)
TEST_P(QuickStepThreaded, IslandsSharingThePoolFinishEveryRow) {
  w = dWorldCreate();
  std::vector<dBodyID> a = buildScene(w);
  std::vector<dBodyID> b = buildScene(w);
  StartPool(w, GetParam());
  const int iterations = 20;
  for (int step = 0; step < 3; ++step) {
    quickprobe::Probe probe(static_cast<unsigned>(a.size()), kRows, iterations);
    quickprobe::g_probe = &probe;
    ASSERT_EQ(zel::worldStep(w, dScalar(0.01), zel::g_QuickStepper), 1);
    quickprobe::g_probe = nullptr;
    EXPECT_EQ(probe.out_of_range.load(), 0);
    EXPECT_TRUE(probe.order_faults.empty()) << probe.order_faults.front();
    int wrong = 0;
    for (const std::atomic<int> &u : probe.updates) wrong += u.load() != 2;
    EXPECT_EQ(wrong, 0);
  }
  for (const std::vector<dBodyID> *g : {&a, &b})
    for (dBodyID body : *g)
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(dBodyGetPosition(body)[k]));
}

TEST_P(QuickStepThreaded, SteadyStateAllocatesNothing) {
  w = dWorldCreate();
  buildScene(w);
  StartPool(w, GetParam());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dWorldQuickStep(w, dScalar(0.01)), 1);
  zeltest::AllocCounter counter;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(dWorldQuickStep(w, dScalar(0.01)), 1);
  EXPECT_EQ(counter.Requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pool, QuickStepThreaded, ::testing::Values(2u, 4u, 8u));

}  // namespace
