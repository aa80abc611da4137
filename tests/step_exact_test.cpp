// The exact stepper through dWorldStep: free motion against the integrator's
// closed form, rigid-body rotation, joints holding with their feedback, the
// joint sort, the arena estimate, threads and steady-state allocation.
#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <minizel/minizel.h>

#include "joints/joint.h"
#include "dynamics/objects.h"
#include "scenes.h"
#include "step/step.h"
#include "step/step_arena.h"
#include "alloc_counter.h"
#include "share_small_steps.h"
#include "threading_test_support.h"

namespace {

constexpr dScalar kEps = FLT_EPSILON;

//------------------------------------ A joint of the tests' own -----------------------------------

// Rows given as data: Jacobians (3 linear, 3 angular per body), a velocity
// target, bounds and a friction index counted from the joint's first row.
struct Row {
  dScalar j1[6];
  dScalar j2[6];
  dScalar rhs;
  dScalar lo, hi;
  int findex;
};

struct dxTestRowsJoint : dxJoint {
  explicit dxTestRowsJoint(dxWorld *w) : dxJoint(w) {}
  Row rows[6];
  unsigned n = 0, unbounded = 0;

  void CountRows(dJointRowCount &info) override {
    info.row_count = static_cast<uint8_t>(n);
    info.unbounded_count = static_cast<uint8_t>(unbounded);
  }
  void FillRows(dScalar, dScalar, int j_skip, dScalar *j1, dScalar *j2, int pair_skip,
                dScalar *rhs_cfm, dScalar *lo_hi, int *findex) override {
    for (unsigned i = 0; i < n; ++i) {
      for (int k = 0; k < 6; ++k) {
        j1[i * j_skip + k] = rows[i].j1[k];
        if (body2() != nullptr) j2[i * j_skip + k] = rows[i].j2[k];
      }
      rhs_cfm[i * pair_skip] = rows[i].rhs;
      lo_hi[i * pair_skip] = rows[i].lo;
      lo_hi[i * pair_skip + 1] = rows[i].hi;
      findex[i] = rows[i].findex;
    }
  }
  void MaxRows(uint8_t &count) override { count = static_cast<uint8_t>(n); }
  dJointKind Kind() const override { return dJointKindNull; }
  size_t ObjectSize() const override { return sizeof(*this); }
};

dxTestRowsJoint *rowsJoint(dWorldID w, dBodyID a, dBodyID b, std::vector<Row> rows,
                           unsigned unbounded) {
  dxTestRowsJoint *j = zel::jointCreate<dxTestRowsJoint>(w, nullptr);
  j->n = static_cast<unsigned>(rows.size());
  j->unbounded = unbounded;
  std::copy(rows.begin(), rows.end(), j->rows);
  dJointAttach(j, a, b);
  return j;
}

constexpr dScalar kInf = dInfinity;
// Unbounded row fixing one component of body 1's velocity (index 0..5).
Row lockRow(int component) {
  Row r = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, -kInf, kInf, -1};
  r.j1[component] = 1;
  return r;
}
// A floor under body 1 (normal +z) with two friction directions of
// coefficient mu; the normal is the joint's row `normal`.
std::vector<Row> floorRows(dScalar mu) {
  Row n = {{0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, kInf, -1};
  Row fx = {{1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, mu, 0};
  Row fy = {{0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, mu, 0};
  return {n, fx, fy};
}

//------------------------------------ Fixtures ----------------------------------------------------

class StepExact : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    resetWorld();
  }
  // A fresh world whose joints are rigid (no constraint force mixing), so
  // that joint forces balance loads exactly.
  void resetWorld() {
    if (w != nullptr) dWorldDestroy(w);
    w = dWorldCreate();
    dWorldSetCFM(w, 0);
  }
  void TearDown() override {
    if (w != nullptr) dWorldDestroy(w);
    dCloseZEL();
  }
  dBodyID sphere(dScalar mass, dScalar x, dScalar y, dScalar z) {
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, mass, 0.1f);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    return b;
  }
  dWorldID w = nullptr;
};

//------------------------------------ Free motion -------------------------------------------------

struct FallCase {
  const char *name;
  bool no_gravity;
  bool kinematic;
  bool null_joint;  // tie a second body on with a joint that adds no rows
  dScalar force[3];
};

// v_k = v_0 + k h a and x_k = x_{k-1} + h v_k, so
// x_n = x_0 + n h v_0 + h^2 a n (n + 1) / 2.
TEST_F(StepExact, FreeMotionFollowsTheIntegratorClosedForm) {
  const FallCase cases[] = {
      {"gravity", false, false, false, {0, 0, 0}},
      {"gravity and force", false, false, false, {1.5f, 0, -2}},
      {"no-gravity flag", true, false, false, {0, 0, 0}},
      {"kinematic, pushed", false, true, false, {3, 0, 0}},
      {"row-less joint", false, false, true, {0, 0, 0}},
  };
  const dScalar g[3] = {0.5f, 0, -9.81f}, h = 0.01f, mass = 2;
  const double v0[3] = {1, -2, 3}, x0[3] = {0.25, 1, -0.5};
  const int n = 200;
  for (const FallCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetWorld();
    dWorldSetGravity(w, g[0], g[1], g[2]);
    dBodyID b = sphere(mass, dScalar(x0[0]), dScalar(x0[1]), dScalar(x0[2]));
    dBodySetLinearVel(b, dScalar(v0[0]), dScalar(v0[1]), dScalar(v0[2]));
    if (c.no_gravity) dBodySetGravityMode(b, 0);
    if (c.kinematic) dBodySetKinematic(b);
    dJointID null_joint = nullptr;
    dBodyID other = nullptr;
    if (c.null_joint) {
      other = sphere(mass, dScalar(x0[0]), dScalar(x0[1]), dScalar(x0[2]));
      dBodySetLinearVel(other, dScalar(v0[0]), dScalar(v0[1]), dScalar(v0[2]));
      null_joint = dJointCreateNull(w, nullptr);
      dJointAttach(null_joint, b, other);
    }
    for (int k = 0; k < n; ++k) {
      dBodyAddForce(b, c.force[0], c.force[1], c.force[2]);
      ASSERT_EQ(dWorldStep(w, h), 1);
    }
    double a[3];
    for (int i = 0; i < 3; ++i) {
      const double ga = c.no_gravity ? 0 : g[i];
      a[i] = c.kinematic ? 0 : ga + c.force[i] / mass;
    }
    const dScalar *x = dBodyGetPosition(b);
    const dScalar *v = dBodyGetLinearVel(b);
    for (int i = 0; i < 3; ++i) {
      const double ve = v0[i] + n * double(h) * a[i];
      const double xe = x0[i] + n * double(h) * v0[i] + double(h) * h * a[i] * n * (n + 1) / 2;
      // Each step rounds the velocity and the position once.
      EXPECT_NEAR(v[i], ve, 2 * n * kEps * std::max(1.0, std::fabs(ve))) << "axis " << i;
      EXPECT_NEAR(x[i], xe, 2 * n * kEps * std::max(1.0, std::fabs(xe))) << "axis " << i;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dBodyGetForce(b)[i], 0);
      EXPECT_EQ(dBodyGetTorque(b)[i], 0);
      EXPECT_EQ(dBodyGetAngularVel(b)[i], 0);
    }
    if (c.null_joint) {
      EXPECT_EQ(null_joint->tag, -1);
      // The tied body falls on its own.
      const double ze = x0[2] + n * double(h) * v0[2] + double(h) * h * g[2] * n * (n + 1) / 2;
      EXPECT_NEAR(dBodyGetPosition(other)[2], ze, 2 * n * kEps * std::fabs(ze));
    }
  }
}

//------------------------------------ Rotation ----------------------------------------------------

// A box with principal moments Ixx > Iyy > Izz spun about one principal
// axis with a small disturbance: the extreme axes are stable, the
// intermediate one flips over. About a stable axis |L| only drifts by
// rounding (5000 steps of a few ulps); the tumble about the intermediate axis
// is where the implicit gyroscopic step, first order in h |w| (0.01 here),
// dissipates.
// A free sphere has no gyroscopic torque: spun about a skew axis it keeps
// its angular velocity bit for bit in both steppers, while a box or a
// cylinder (two equal moments) spun the same way has its velocity turned by
// the torque.
TEST_F(StepExact, IsotropicBodiesSpinWithoutGyroscopicTorque) {
  for (auto stepper : {dWorldStep, dWorldQuickStep}) {
    for (int shape = 0; shape < 3; ++shape) {
      const bool isotropic = shape == 0;
      resetWorld();
      dBodyID b = dBodyCreate(w);
      dMass m;
      if (shape == 0) dMassSetSphereTotal(&m, 2, 0.3f);
      else if (shape == 1) dMassSetBoxTotal(&m, 2, 1, 2, 3);
      else dMassSetCylinderTotal(&m, 2, 3, 0.5f, 2);
      dBodySetMass(b, &m);
      const dScalar wv[3] = {3.0f, -1.25f, 0.5f};
      dBodySetAngularVel(b, wv[0], wv[1], wv[2]);
      for (int k = 0; k < 50; ++k) ASSERT_EQ(stepper(w, 0.01f), 1);
      const dScalar *av = dBodyGetAngularVel(b);
      const bool same = av[0] == wv[0] && av[1] == wv[1] && av[2] == wv[2];
      EXPECT_EQ(same, isotropic) << (stepper == dWorldStep ? "exact" : "quick") << " shape "
                                 << shape;
    }
  }
}

TEST_F(StepExact, SpinAboutPrincipalAxes) {
  struct SpinCase {
    const char *name;
    int axis;
    bool flips;
    double momentum_tol;  // relative
  };
  const SpinCase cases[] = {
      {"largest", 0, false, 1e-3}, {"intermediate", 1, true, 0.03}, {"smallest", 2, false, 1e-3}};
  const dScalar h = 0.002f, rate = 5;
  const int steps = 5000;  // 10 s; the intermediate axis diverges at about 2.4 / s
  for (const SpinCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetWorld();
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, 1, 1, 2, 3);
    dBodySetMass(b, &m);
    dVec3 wv = {0.01f, 0.01f, 0.01f, 0};
    wv[c.axis] = rate;
    dBodySetAngularVel(b, wv[0], wv[1], wv[2]);

    auto momentum = [&] {
      const dScalar *R = dBodyGetRotation(b);
      const dScalar *av = dBodyGetAngularVel(b);
      // L = R I R^T w
      double wb[3], L[3], Lb[3];
      for (int i = 0; i < 3; ++i) wb[i] = R[i] * av[0] + R[4 + i] * av[1] + R[8 + i] * av[2];
      for (int i = 0; i < 3; ++i) Lb[i] = m.I[4 * i] * wb[0] + m.I[4 * i + 1] * wb[1] + m.I[4 * i + 2] * wb[2];
      for (int i = 0; i < 3; ++i) L[i] = R[4 * i] * Lb[0] + R[4 * i + 1] * Lb[1] + R[4 * i + 2] * Lb[2];
      return std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    };
    auto bodyAxisShare = [&] {
      const dScalar *R = dBodyGetRotation(b);
      const dScalar *av = dBodyGetAngularVel(b);
      const int k = c.axis;
      const double wk = R[k] * av[0] + R[4 + k] * av[1] + R[8 + k] * av[2];
      return wk / std::sqrt(double(av[0]) * av[0] + double(av[1]) * av[1] + double(av[2]) * av[2]);
    };
    const double L0 = momentum();
    double min_share = 1, max_dev = 0;
    for (int k = 0; k < steps; ++k) {
      ASSERT_EQ(dWorldStep(w, h), 1);
      min_share = std::min(min_share, bodyAxisShare());
      max_dev = std::max(max_dev, std::fabs(momentum() - L0) / L0);
      const dScalar *q = dBodyGetQuaternion(b);
      ASSERT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 8 * kEps);
    }
    if (c.flips)
      EXPECT_LT(min_share, -0.9);
    else
      EXPECT_GT(min_share, 0.999);
    EXPECT_LT(max_dev, c.momentum_tol);
  }
}

//------------------------------------ Joints holding ----------------------------------------------

// Four bodies of different masses hang in a vertical ball-joint chain from
// a world anchor. At rest each joint carries the weight below it; with every
// anchor straight above its body's centre no torque is needed.
TEST_F(StepExact, HangingChainCarriesTheWeightBelowEachJoint) {
  const dScalar g = 9.81f, h = 0.01f;
  dWorldSetGravity(w, 0, 0, -g);
  const int n = 4;
  std::vector<dBodyID> bodies;
  std::vector<dJointID> joints;
  std::vector<dJointForces> fb(n);
  for (int k = 0; k < n; ++k) {
    dBodyID b = sphere(dScalar(1 + k), 0, 0, dScalar(-(k + 1)));
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, k == 0 ? nullptr : bodies.back());
    dJointSetBallAnchor(j, 0, 0, dScalar(-k));
    dJointSetFeedback(j, &fb[k]);
    bodies.push_back(b);
    joints.push_back(j);
  }
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(dWorldStep(w, h), 1);
    double below = 0;
    for (int k = n - 1; k >= 0; --k) {
      below += 1 + k;
      const double weight = below * g;
      // An LDL^T solve of this well-conditioned system keeps a relative
      // error of a few float epsilons (3e-7 measured); a CFM-sized term
      // (1e-5 / h on the diagonal) would move the forces far more.
      const double tol = 2e-6 * weight;
      EXPECT_NEAR(fb[k].f1[2], weight, tol) << "joint " << k;
      EXPECT_NEAR(fb[k].f1[0], 0, tol);
      EXPECT_NEAR(fb[k].f1[1], 0, tol);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(fb[k].t1[i], 0, tol);
      if (k > 0) {
        EXPECT_NEAR(fb[k].f2[2], -weight, tol);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fb[k].t2[i], 0, tol);
      }
    }
    for (dBodyID b : bodies)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(dBodyGetLinearVel(b)[i], 0, 1e-4 * g * h);
  }
}

// A single body held to the world while a force F and a torque T act on it:
// each joint answers with what it constrains and leaves the rest free.
TEST_F(StepExact, BodyToWorldJointsAnswerTheAppliedLoad) {
  const dScalar g = 9.81f, h = 0.01f, mass = 2;
  const dScalar F[3] = {1, 2, 3}, T[3] = {0.3f, -0.2f, 0.1f};
  enum Kind { kFixed, kHinge, kSlider };
  struct HoldCase {
    const char *name;
    Kind kind;
    bool free_rotation_x;  // the joint leaves rotation about x free
    bool free_translation_z;
  };
  const HoldCase cases[] = {
      {"fixed", kFixed, false, false},
      {"hinge about x", kHinge, true, false},
      // Gravity pushes the slider onto its low stop: the stop row holds it.
      {"slider along z on its stop", kSlider, false, false},
  };
  for (const HoldCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetWorld();
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = sphere(mass, 0.5f, 0.25f, 1);
    dJointID j = nullptr;
    switch (c.kind) {
      case kFixed:
        j = dJointCreateFixed(w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetFixed(j);
        break;
      case kHinge:
        j = dJointCreateHinge(w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0.5f, 0.25f, 1);
        dJointSetHingeAxis(j, 1, 0, 0);
        break;
      case kSlider:
        j = dJointCreateSlider(w, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetSliderAxis(j, 0, 0, 1);
        dJointSetSliderParam(j, dJointParamLowStop, 0);
        break;
    }
    dJointForces fb;
    for (int i = 0; i < 4; ++i) fb.f2[i] = fb.t2[i] = 42;
    dJointSetFeedback(j, &fb);
    // The slider case takes no vertical force, so that it is gravity alone
    // that presses on the stop.
    const dScalar Fz = c.kind == kSlider ? 0 : F[2];
    dBodyAddForce(b, F[0], F[1], Fz);
    dBodyAddTorque(b, T[0], T[1], T[2]);
    ASSERT_EQ(dWorldStep(w, h), 1);

    const double load[3] = {F[0], F[1], Fz - mass * g};
    const double tol = 1e-4 * mass * g;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(fb.f1[i], -load[i], tol) << "force " << i;
    for (int i = 0; i < 3; ++i) {
      const double expected = (i == 0 && c.free_rotation_x) ? 0 : -T[i];
      EXPECT_NEAR(fb.t1[i], expected, tol) << "torque " << i;
    }
    // Nothing is written for the missing second body.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fb.f2[i], 42);
      EXPECT_EQ(fb.t2[i], 42);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dBodyGetLinearVel(b)[i], 0, 1e-4 * g * h);
    // The free rotation picks up h T / I.
    dMass m;
    dBodyGetMass(b, &m);
    const double wx = c.free_rotation_x ? h * T[0] / m.I[0] : 0;
    EXPECT_NEAR(dBodyGetAngularVel(b)[0], wx, 1e-4 * std::fabs(h * T[0] / m.I[0]));
  }
}

// A body on a floor of the tests' own joint, with friction rows coupled to
// the normal. Two more joints sort ahead of it (one fully unbounded, one
// partly), so its friction indices must be moved to its place in the
// island, and a joint without rows must stay out of the system.
TEST_F(StepExact, FrictionRowsFollowTheirNormalAnywhereInTheIsland) {
  const dScalar g = 10, h = 0.01f, mass = 2, mu = 0.5f;
  struct PushCase {
    const char *name;
    dScalar push;  // in units of the friction limit mu m g
  };
  const PushCase cases[] = {{"sticks", 0.5f}, {"slides", 2}};
  for (const PushCase &c : cases) {
    SCOPED_TRACE(c.name);
    resetWorld();
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = sphere(mass, 0, 0, 0);
    // Created first, listed last: the floor is visited after the others.
    dxTestRowsJoint *floor = rowsJoint(w, b, nullptr, floorRows(mu), 0);
    Row loose = lockRow(4);
    loose.lo = -1e6f;
    loose.hi = 1e6f;
    rowsJoint(w, b, nullptr, {lockRow(3), loose}, 1);
    rowsJoint(w, b, nullptr, {lockRow(5)}, 1);
    dxTestRowsJoint *empty = rowsJoint(w, b, nullptr, {}, 0);
    dJointForces fb;
    dJointSetFeedback(floor, &fb);

    const dScalar F = c.push * mu * mass * g;
    dBodyAddForce(b, F, 0, 0);
    ASSERT_EQ(dWorldStep(w, h), 1);
    const double limit = double(mu) * mass * g;
    const double friction = std::min(double(F), limit);
    const double tol = 1e-4 * mass * g;
    EXPECT_NEAR(fb.f1[2], mass * g, tol);
    EXPECT_NEAR(fb.f1[0], -friction, tol);
    EXPECT_NEAR(fb.f1[1], 0, tol);
    EXPECT_NEAR(dBodyGetLinearVel(b)[0], h * (F - friction) / mass, 1e-4 * h * g);
    EXPECT_NEAR(dBodyGetLinearVel(b)[2], 0, 1e-4 * h * g);
    EXPECT_EQ(empty->tag, -1);
    EXPECT_GE(floor->tag, 2);  // behind the two joints with unbounded rows
  }
}

// With constraint force mixing c the vertical row of a body hanging at rest
// from a ball joint straight above it solves (1/m + c/h) lambda = g: the
// joint carries m g / (1 + m c / h) and the body sinks at h (lambda/m - g).
TEST_F(StepExact, ConstraintForceMixingSoftensTheJointAsItsRowSays) {
  const dScalar g = 9.81f, h = 0.01f, m = 2;
  for (dScalar cfm : {0.0f, 0.001f, 0.01f}) {
    SCOPED_TRACE(cfm);
    resetWorld();
    dWorldSetCFM(w, cfm);
    dWorldSetGravity(w, 0, 0, -g);
    dBodyID b = sphere(m, 0, 0, -1);
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetBallAnchor(j, 0, 0, 0);
    dJointForces fb;
    dJointSetFeedback(j, &fb);
    ASSERT_EQ(dWorldStep(w, h), 1);
    const double lambda = m * g / (1 + m * cfm / h);
    // A 1 x 1 system per axis: a few float roundings.
    EXPECT_NEAR(fb.f1[2], lambda, 4e-7 * m * g);
    EXPECT_NEAR(dBodyGetLinearVel(b)[2], h * (lambda / m - g), 4e-7 * g * h);
  }
}

// Without gravity or error, a body moving and spinning at random on a ball
// joint to the world leaves the step with its anchor point at rest: the rows
// remove J v / h, the linear and the angular part of the anchor's velocity.
TEST_F(StepExact, TheStepCancelsTheAnchorVelocityOfLinearAndAngularMotion) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int trial = 0; trial < 10; ++trial) {
    resetWorld();
    dBodyID b = sphere(1.5f, u(rng), u(rng), u(rng));
    dQuat q = {u(rng), u(rng), u(rng), u(rng)};
    dBodySetQuaternion(b, q);
    dBodySetLinearVel(b, u(rng), u(rng), u(rng));
    dBodySetAngularVel(b, 3 * u(rng), 3 * u(rng), 3 * u(rng));
    const dScalar anchor[3] = {u(rng), u(rng), u(rng)};
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetBallAnchor(j, anchor[0], anchor[1], anchor[2]);
    // The arm from the centre to the anchor, as it is at the start of the step.
    const dScalar *p = dBodyGetPosition(b);
    const double r[3] = {anchor[0] - p[0], anchor[1] - p[1], anchor[2] - p[2]};
    const dScalar *v0 = dBodyGetLinearVel(b), *w0 = dBodyGetAngularVel(b);
    const double speed = std::sqrt(double(v0[0]) * v0[0] + v0[1] * v0[1] + v0[2] * v0[2]) +
                         std::sqrt(double(w0[0]) * w0[0] + w0[1] * w0[1] + w0[2] * w0[2]) *
                             std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    ASSERT_EQ(dWorldStep(w, 0.01f), 1);
    const dScalar *v = dBodyGetLinearVel(b);
    const dScalar *om = dBodyGetAngularVel(b);
    const double va[3] = {v[0] + om[1] * r[2] - om[2] * r[1], v[1] + om[2] * r[0] - om[0] * r[2],
                          v[2] + om[0] * r[1] - om[1] * r[0]};
    // What is left is the rounding of v' = v + h M^-1 J^T lambda, a sum of
    // terms as large as the speeds it cancels: some tens of float epsilons
    // of them (3e-6 measured). Dropping either part would leave it whole.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(va[i], 0, 1e-5 * speed) << "trial " << trial << ", axis " << i;
  }
}

//------------------------------------ Joint sort --------------------------------------------------

TEST_F(StepExact, JointSortGroupsByUnboundedRows) {
  dBodyID b = sphere(1, 0, 0, 0);
  // (rows, unbounded rows) per joint, in island order.
  const unsigned shapes[][2] = {{3, 3}, {0, 0}, {2, 1}, {1, 0}, {6, 6}, {4, 2}, {2, 0}, {5, 5}, {3, 1}};
  std::vector<dxJoint *> joints;
  for (const auto &s : shapes) joints.push_back(rowsJoint(w, b, nullptr, std::vector<Row>(s[0], lockRow(0)), s[1]));
  const unsigned nj = static_cast<unsigned>(joints.size());
  std::vector<zel::dxStepJointEntry> entries(2 * nj);
  zel::dxStepJointSort sort;
  zel::stepSortJoints(entries.data(), joints.data(), nj, &sort);

  ASSERT_LE(sort.start, nj);
  ASSERT_LE(sort.end, 2 * nj);
  EXPECT_EQ(sort.end - sort.start, 8u);
  EXPECT_EQ(sort.row_count, 26u);
  EXPECT_EQ(sort.unbounded_joints, 3u);
  EXPECT_EQ(sort.unbounded_rows, 14u);
  EXPECT_EQ(joints[1]->tag, -1);
  // Groups in order: all rows unbounded (0), some (1), none (2).
  int last_group = 0;
  std::vector<dxJoint *> seen;
  for (unsigned k = sort.start; k < sort.end; ++k) {
    const dJointRowCount info = entries[k].info;
    const int group = info.unbounded_count == info.row_count ? 0 : info.unbounded_count ? 1 : 2;
    EXPECT_GE(group, last_group) << "entry " << k;
    last_group = group;
    EXPECT_EQ(entries[k].joint->tag, static_cast<int>(k - sort.start));
    seen.push_back(entries[k].joint);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  for (unsigned i = 0; i < nj; ++i)
    if (i != 1) {
      EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), joints[i]));
    }
}

//------------------------------------ Arena estimate ----------------------------------------------

// Runs StepIsland alone in an arena filled with a pattern and checks that
// nothing past the estimate was touched, for islands that take each path:
// no rows, all rows unbounded (direct solve) and bounded rows (full LCP).
TEST_F(StepExact, ArenaUseStaysWithinTheEstimate) {
  dWorldSetGravity(w, 0, 0, -9.81f);
  struct Island {
    const char *name;
    int chain;     // ball-jointed bodies
    bool bounded;  // add a slider on its stop and a floor with friction
  };
  const Island cases[] = {{"free bodies", 0, false}, {"chain", 6, false}, {"mixed", 6, true}};
  for (const Island &c : cases) {
    SCOPED_TRACE(c.name);
    resetWorld();
    std::vector<dBodyID> bodies;
    std::vector<dxJoint *> joints;
    for (int k = 0; k < std::max(c.chain, 3); ++k) {
      bodies.push_back(sphere(1, 0, 0, dScalar(-k - 1)));
      if (c.chain == 0) continue;
      dJointID j = dJointCreateBall(w, nullptr);
      dJointAttach(j, bodies[k], k == 0 ? nullptr : bodies[k - 1]);
      dJointSetBallAnchor(j, 0, 0, dScalar(-k));
      joints.push_back(j);
    }
    if (c.bounded) {
      dJointID s = dJointCreateSlider(w, nullptr);
      dJointAttach(s, bodies[2], bodies[1]);
      dJointSetSliderAxis(s, 0, 0, 1);
      dJointSetSliderParam(s, dJointParamLowStop, 0);
      joints.push_back(s);
      joints.push_back(rowsJoint(w, bodies.back(), nullptr, floorRows(0.5f), 0));
    }
    joints.push_back(dJointCreateNull(w, nullptr));
    dJointAttach(joints.back(), bodies[0], nullptr);

    const unsigned nb = unsigned(bodies.size()), nj = unsigned(joints.size());
    std::vector<dxBody *> bp(bodies.begin(), bodies.end());
    const size_t estimate = zel::StepIslandMemoryEstimate(bp.data(), nb, joints.data(), nj);
    const size_t slack = 4096;
    dxWorldProcessMemArena *arena = dxWorldProcessMemArena::Reallocate(
        nullptr, estimate + slack, &g_WorldProcessDefaultMemoryManager, 1.0f, 0);
    ASSERT_NE(arena, nullptr);
    arena->ResetState();
    unsigned char *begin = static_cast<unsigned char *>(arena->m_begin);
    std::memset(begin, 0xA7, arena->capacity());

    dxIslandStepContext ctx = {w, 0.01f, arena, nullptr, bp.data(), joints.data(), nb, nj, 1, 0};
    zel::StepIsland(&ctx);
    size_t used = arena->capacity();
    while (used > 0 && begin[used - 1] == 0xA7) --used;
    EXPECT_LE(used, estimate);
    EXPECT_GT(used, 0u);
    dxWorldProcessMemArena::Free(arena);
  }
}

//------------------------------------ Threads -----------------------------------------------------

// Several islands of different kinds, enough work for every thread.
struct Scene {
  std::vector<dBodyID> bodies;
  std::vector<dJointID> joints;
  std::vector<dJointForces> feedback;
};

void buildScene(dWorldID w, Scene &s) {
  dWorldSetGravity(w, 0, 0, -9.81f);
  dWorldSetCFM(w, 1e-5f);  // before the joints, which copy it
  dMass m;
  // A chain released from the horizontal.
  dBodyID prev = nullptr;
  for (int k = 0; k < 12; ++k) {
    dBodyID b = dBodyCreate(w);
    dMassSetSphereTotal(&m, 1 + 0.1f * k, 0.05f);
    dBodySetMass(b, &m);
    dBodySetPosition(b, 0.1f * (k + 1), 0, 0);
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, prev);
    dJointSetBallAnchor(j, 0.1f * k, 0, 0);
    s.bodies.push_back(b);
    s.joints.push_back(j);
    prev = b;
  }
  // A hinge pendulum, a slider on its stop and a box on a friction floor.
  dBodyID p = dBodyCreate(w);
  dMassSetBoxTotal(&m, 1, 0.2f, 0.3f, 0.4f);
  dBodySetMass(p, &m);
  dBodySetPosition(p, 5, 0.5f, 0);
  dJointID hj = dJointCreateHinge(w, nullptr);
  dJointAttach(hj, p, nullptr);
  dJointSetHingeAnchor(hj, 5, 0, 0);
  dJointSetHingeAxis(hj, 1, 0, 0);
  dBodyID q = dBodyCreate(w);
  dBodySetMass(q, &m);
  dBodySetPosition(q, 5, 1, 0);
  dJointID sj = dJointCreateSlider(w, nullptr);
  dJointAttach(sj, q, p);
  dJointSetSliderAxis(sj, 0, 1, 0);
  dJointSetSliderParam(sj, dJointParamLowStop, -0.05f);
  dBodyID box = dBodyCreate(w);
  dBodySetMass(box, &m);
  dBodySetPosition(box, -5, 0, 0);
  dBodySetAngularVel(box, 0.1f, 0.2f, 3);
  s.joints.push_back(hj);
  s.joints.push_back(sj);
  s.joints.push_back(rowsJoint(w, box, nullptr, floorRows(0.3f), 0));
  s.bodies.push_back(p);
  s.bodies.push_back(q);
  s.bodies.push_back(box);
  // Free spinning bodies, each an island.
  for (int k = 0; k < 6; ++k) {
    dBodyID b = dBodyCreate(w);
    dMassSetBoxTotal(&m, 1, 1, 2, 3);
    dBodySetMass(b, &m);
    dBodySetPosition(b, 0, 10 + k, 0);
    dBodySetAngularVel(b, 0.2f * k, 4, 0.1f);
    s.bodies.push_back(b);
  }
  s.feedback.resize(s.joints.size());
  for (size_t i = 0; i < s.joints.size(); ++i) dJointSetFeedback(s.joints[i], &s.feedback[i]);
}

void pushScene(const Scene &s, int step) {
  // Vary the loads so that every step solves a different system.
  dBodyAddForce(s.bodies[14], 0, 0, 3.0f * ((step % 3) - 1));
  dBodyAddForce(s.bodies.back(), 0.5f, 0, 0);
}

// Everything the bodies and joints of a scene end up with.
std::vector<double> snapshot(const Scene &s) {
  std::vector<double> out;
  for (dBodyID b : s.bodies) {
    const dScalar *arrays[] = {dBodyGetPosition(b), dBodyGetQuaternion(b), dBodyGetLinearVel(b),
                               dBodyGetAngularVel(b)};
    for (const dScalar *a : arrays) out.insert(out.end(), a, a + 4);
  }
  for (const dJointForces &f : s.feedback) {
    out.insert(out.end(), f.f1, f.f1 + 3);
    out.insert(out.end(), f.t1, f.t1 + 3);
  }
  return out;
}

class StepExactThreaded : public StepExact, public ::testing::WithParamInterface<unsigned> {
 protected:
  void StartPool(unsigned count) {
    threads = std::make_unique<zelscenes::ServedThreads>(count);
    ASSERT_TRUE(threads->ok());
    impl = threads->impl();
  }
  void TearDown() override {
    if (w != nullptr) dWorldDestroy(w);
    w = nullptr;
    threads.reset();
    StepExact::TearDown();
  }
  std::unique_ptr<zelscenes::ServedThreads> threads;
  dThreadingImplementationID impl = nullptr;
  zeltest::ShareSmallSteps share;
};

TEST_P(StepExactThreaded, MatchesSingleThreadedUpToSumOrder) {
  const int steps = 20;
  Scene single;
  buildScene(w, single);
  for (int k = 0; k < steps; ++k) {
    pushScene(single, k);
    ASSERT_EQ(dWorldStep(w, 0.01f), 1);
  }
  const std::vector<double> expected = snapshot(single);

  StartPool(GetParam());
  dWorldID tw = dWorldCreate();
  dWorldSetStepThreadingImplementation(tw, dThreadingImplementationGetFunctions(impl), impl);
  Scene threaded;
  buildScene(tw, threaded);
  for (int k = 0; k < steps; ++k) {
    pushScene(threaded, k);
    ASSERT_EQ(dWorldStep(tw, 0.01f), 1);
  }
  const std::vector<double> got = snapshot(threaded);
  dWorldDestroy(tw);

  ASSERT_EQ(got.size(), expected.size());
  // Only the order of the sums over shared bodies differs (the link lists
  // are pushed in thread order): an ulp or so in A and the forces, which the
  // solve amplifies by A's condition number and 20 steps compound. 1e-4
  // relative leaves room for that; a missed or doubled coupling moves the
  // bodies by orders of magnitude more.
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], expected[i], 1e-4 * std::max(1.0, std::fabs(expected[i]))) << "value " << i;
}

// Call names posted through an implementation, recorded by a wrapping table.
std::mutex g_names_mutex;
std::map<std::string, int> g_names;
const dThreadingFunctionTable *g_inner = nullptr;
dThreadingFunctionTable g_recording;

void recordingPost(dThreadingImplementationID impl, int *fault_out, dCallRecord *record_out,
                   uint32_t dependencies, dCallRecord dependent, dCallWaiter waiter, dCallFn *fn,
                   void *context, uint32_t index, const char *name) {
  {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    ++g_names[name != nullptr ? name : "?"];
  }
  g_inner->call_post(impl, fault_out, record_out, dependencies, dependent, waiter, fn, context,
                     index, name);
}

TEST_P(StepExactThreaded, StagesArePostedOnlyWhenThreadsAreAllowed) {
  const unsigned threads = GetParam();
  StartPool(threads);
  g_inner = dThreadingImplementationGetFunctions(impl);
  g_recording = *g_inner;
  g_recording.call_post = recordingPost;
  dWorldSetStepThreadingImplementation(w, &g_recording, impl);
  // One island with rows.
  dWorldSetGravity(w, 0, 0, -9.81f);
  dBodyID a = sphere(1, 0, 0, -1), b = sphere(1, 0, 0, -2);
  dJointID j1 = dJointCreateBall(w, nullptr), j2 = dJointCreateBall(w, nullptr);
  dJointAttach(j1, a, nullptr);
  dJointSetBallAnchor(j1, 0, 0, 0);
  dJointAttach(j2, b, a);
  dJointSetBallAnchor(j2, 0, 0, -1);

  dWorldSetStepIslandsProcessingMaxThreadCount(w, 1);
  g_names.clear();
  ASSERT_EQ(dWorldStep(w, 0.01f), 1);
  for (const auto &e : g_names) EXPECT_EQ(e.first.find("StepIsland"), std::string::npos) << e.first;

  g_names.clear();
  dWorldSetStepIslandsProcessingMaxThreadCount(w, 0);
  ASSERT_EQ(dWorldStep(w, 0.01f), 1);
  const int n = static_cast<int>(threads);
  const std::map<std::string, int> expected = {
      {"StepIsland Stage0-Bodies", n}, {"StepIsland Stage1", 1},
      {"StepIsland Stage2a", n - 1},   {"StepIsland Stage2a Sync", 1},
      {"StepIsland Stage2b", n - 1},   {"StepIsland Stage2b Sync", 1},
      {"StepIsland Stage2c", n - 1},   {"StepIsland Stage3", 1},
      {"StepIsland Stage4", n - 1}};
  for (const auto &e : expected) {
    const auto it = g_names.find(e.first);
    const int count = it == g_names.end() ? 0 : it->second;
    EXPECT_EQ(count, e.second) << e.first;
  }
  // The joints still hold: the chain keeps its length.
  const dScalar *pa = dBodyGetPosition(a), *pb = dBodyGetPosition(b);
  EXPECT_NEAR(pa[2] - pb[2], 1, 1e-4);
  dWorldDestroy(w);
  w = nullptr;
}

// Runs `steps` steps of the scene under hooks that count allocations,
// reallocations and releases and returns how many happened after the first
// three. The library is restarted inside so that every block it holds went
// through the counting hooks.
template <typename Setup>
int allocationsAfterWarmUp(Setup setup) {
  zeltest::AllocCounter tracker;
  dInitZEL();
  dWorldID w = dWorldCreate();
  setup(w);
  Scene s;
  buildScene(w, s);
  int before = 0;
  for (int k = 0; k < 30; ++k) {
    if (k == 3) before = tracker.Requests();
    pushScene(s, k);
    EXPECT_EQ(dWorldStep(w, 0.01f), 1);
  }
  const int during = tracker.Requests() - before;
  dWorldDestroy(w);
  dCloseZEL();
  EXPECT_EQ(tracker.SizeMismatches(), 0);
  return during;
}

TEST_P(StepExactThreaded, NoAllocationInSteadyState) {
  dWorldDestroy(w);
  w = nullptr;
  dCloseZEL();
  StartPool(GetParam());
  EXPECT_EQ(allocationsAfterWarmUp([this](dWorldID world) {
              dWorldSetStepThreadingImplementation(world, dThreadingImplementationGetFunctions(impl),
                                                   impl);
            }),
            0);
  dInitZEL();  // balanced by the fixture
}

INSTANTIATE_TEST_SUITE_P(Pool, StepExactThreaded, ::testing::Values(2u, 4u, 8u));

TEST_F(StepExact, NoAllocationInSteadyStateSingleThreaded) {
  dWorldDestroy(w);
  w = nullptr;
  dCloseZEL();
  EXPECT_EQ(allocationsAfterWarmUp([](dWorldID) {}), 0);
  dInitZEL();  // balanced by the fixture
}

}  // namespace
