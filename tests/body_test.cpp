// Bodies: creation defaults, frames, forces, mass, modes, sample arrays and
// destruction under joints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "joints/joint.h"
#include "dynamics/objects.h"

namespace {

// Each test runs in its own freshly initialised library with one empty world. The tests leave
// their bodies and joints in place, since destroying the world takes them along.
class Body : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
  }
  // The order mirrors SetUp: the world goes while the library is still initialised.
  void TearDown() override {
    dWorldDestroy(w);
    dCloseZEL();
  }
  dWorldID w = nullptr;
};

// Rotation by `angle` about the unit axis u (Rodrigues), built independently
// of the library: R = cI + s[u]x + (1 - c) u u^T.
void rodrigues(dMat3 R, const double u[3], double angle) {
  // t is the weight of the outer product u u^T. Everything stays in double until the final store,
  // so each entry is rounded once, to dScalar.
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double m[3][3] = {
      {c + t * u[0] * u[0], t * u[0] * u[1] - s * u[2], t * u[0] * u[2] + s * u[1]},
      {t * u[1] * u[0] + s * u[2], c + t * u[1] * u[1], t * u[1] * u[2] - s * u[0]},
      {t * u[2] * u[0] - s * u[1], t * u[2] * u[1] + s * u[0], c + t * u[2] * u[2]}};
  for (int i = 0; i < 3; ++i) {
    // Rows are four scalars apart, so entry (i, j) sits at 4 * i + j and the fourth slot of each
    // row is padding.
    for (int j = 0; j < 3; ++j) R[4 * i + j] = static_cast<dScalar>(m[i][j]);
    R[4 * i + 3] = 0;
  }
}

// A rotated, moving body with a well-known pose; the tests compare against
// plain double-precision evaluations of the same formulas.
struct Pose {
  // Has no initialiser: a test fills it with rodrigues before applyPose or rotate reads it.
  dMat3 R;
  double pos[3] = {1, -2, 0.5};
  double lvel[3] = {0.3, 0.1, -0.2};
  double avel[3] = {0.7, -1.1, 2.0};
};

void applyPose(dBodyID b, const Pose &p) {
  dBodySetRotation(b, p.R);
  dBodySetPosition(b, p.pos[0], p.pos[1], p.pos[2]);
  dBodySetLinearVel(b, p.lvel[0], p.lvel[1], p.lvel[2]);
  dBodySetAngularVel(b, p.avel[0], p.avel[1], p.avel[2]);
}

// Computes R v, body frame to world, or with transpose R^T v, which is the inverse map because R
// is orthonormal. out must not be the same array as v, as out[i] is written while later rows still
// read v.
void rotate(double out[3], const dMat3 R, const double v[3], bool transpose) {
  for (int i = 0; i < 3; ++i) {
    out[i] = 0;
    for (int j = 0; j < 3; ++j) out[i] += (transpose ? R[4 * j + i] : R[4 * i + j]) * v[j];
  }
}
// out must differ from a and b: out[0] is stored before a[0] and b[0] are read for the other two
// components.
void cross(double out[3], const double a[3], const double b[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A few float roundings of values of order 10.
constexpr double kTol = 1e-5;

// Compares three components only, so the fourth slot of a dVec3 may hold anything. The tolerance
// is absolute, which suits the small magnitudes used here.
void expectVec(const dScalar *got, const double want[3], const char *what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], kTol) << what << " [" << i << "]";
}

TEST_F(Body, NewBodyHasTheDocumentedDefaults) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dBodyGetMass(b, &m);
  EXPECT_EQ(m.mass, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.com[i], 0);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(m.I[4 * i + j], i == j ? 1 : 0);
      EXPECT_EQ(b->inv_inertia[4 * i + j], i == j ? 1 : 0);
      EXPECT_EQ(dBodyGetRotation(b)[4 * i + j], i == j ? 1 : 0);
    }
  }
  EXPECT_EQ(b->inv_mass, 1);
  EXPECT_EQ(dBodyGetQuaternion(b)[0], 1);
  // On is reported as 256, not 1, so callers must test this mode for nonzero.
  EXPECT_EQ(dBodyGetGyroscopicMode(b), 256);
  EXPECT_EQ(dBodyGetAutoDisableFlag(b), 0);
  EXPECT_EQ(dBodyGetGravityMode(b), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  EXPECT_EQ(dBodyIsKinematic(b), 0);
  EXPECT_EQ(dBodyGetNumJoints(b), 0);
  EXPECT_EQ(dBodyGetFirstGeom(b), nullptr);
  EXPECT_EQ(dBodyGetWorld(b), w);
  // Equality, not a mask test: this also proves that every other flag starts clear.
  EXPECT_EQ(b->flags, uint32_t(dBodyFlagGyroscopic));
  // The default window is one sample rather than none, so both sample arrays exist from the start.
  EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 1u);
  EXPECT_NE(b->lvel_samples, nullptr);
  EXPECT_NE(b->avel_samples, nullptr);
  EXPECT_EQ(b->steps_left, 10);
  EXPECT_EQ(dBodyGetMaxAngularSpeed(b), dInfinity);
}

TEST_F(Body, NewBodyInheritsTheWorldsDefaults) {
  dWorldSetAutoDisableFlag(w, 1);
  dWorldSetLinearDamping(w, 0.1f);
  dWorldSetAngularDampingThreshold(w, 0.5f);
  dWorldSetMaxAngularSpeed(w, 40);
  dWorldSetAutoDisableSteps(w, 3);
  dWorldSetAutoDisableAverageSamplesCount(w, 4);
  // Created after the world's setters, because the values are taken over at creation.
  dBodyID b = dBodyCreate(w);
  EXPECT_EQ(dBodyGetAutoDisableFlag(b), 1);
  EXPECT_EQ(dBodyGetLinearDamping(b), 0.1f);
  EXPECT_NE(b->flags & dBodyFlagLinearDamping, 0u);
  // Only the threshold was set for angular damping. The flag follows the damping scale, so it
  // stays clear.
  EXPECT_EQ(b->flags & dBodyFlagAngularDamping, 0u);
  EXPECT_EQ(dBodyGetAngularDampingThreshold(b), 0.5f);
  EXPECT_EQ(dBodyGetMaxAngularSpeed(b), 40);
  EXPECT_NE(b->flags & dBodyFlagMaxAngularSpeed, 0u);
  EXPECT_EQ(b->steps_left, 3);
  EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 4u);
}

TEST_F(Body, WorldListsBodiesNewestFirstAndUnlinksAnyOfThem) {
  dBodyID b[4];
  for (dBodyID &x : b) x = dBodyCreate(w);
  EXPECT_EQ(w->body_count, 4);
  dBodyDestroy(b[1]);  // from the middle
  const dBodyID expected[] = {b[3], b[2], b[0]};
  // Walks the addresses of the links rather than the bodies: first the world's head pointer, then
  // each body's next. Each prev_link must hold the address of the very pointer that leads to its
  // body, which lets a body be unlinked from the middle without a search and without a special
  // case for the head.
  dObject **link = reinterpret_cast<dObject **>(&w->first_body);
  for (dBodyID e : expected) {
    ASSERT_EQ(*link, e);
    EXPECT_EQ(e->prev_link, link);
    link = &e->next;
  }
  EXPECT_EQ(*link, nullptr);
  EXPECT_EQ(w->body_count, 3);
}

TEST_F(Body, FrameConversionsAgreeWithTheRotationMatrix) {
  dBodyID b = dBodyCreate(w);
  Pose pose;
  // A unit vector, as rodrigues requires: 0.2304 + 0.36 + 0.4096 = 1.
  const double axis[3] = {0.48, -0.6, 0.64};
  rodrigues(pose.R, axis, 2.1);
  applyPose(b, pose);

  const double p[3] = {0.4, 1.5, -0.8};
  double rp[3], wp[3], d[3], vel[3];
  rotate(rp, pose.R, p, false);
  dVec3 out;

  dBodyGetRelPointPos(b, p[0], p[1], p[2], out);
  for (int i = 0; i < 3; ++i) wp[i] = pose.pos[i] + rp[i];
  expectVec(out, wp, "rel point pos");

  dBodyGetPosRelPoint(b, wp[0], wp[1], wp[2], out);  // the inverse map
  expectVec(out, p, "pos rel point");

  // The velocity of a point is lvel + avel x r, where r is the offset in world axes. Using p
  // itself, still in body axes, would give a wrong moment arm.
  cross(vel, pose.avel, rp);
  for (int i = 0; i < 3; ++i) vel[i] += pose.lvel[i];
  dBodyGetRelPointVel(b, p[0], p[1], p[2], out);
  expectVec(out, vel, "rel point vel");
  dBodyGetPointVel(b, wp[0], wp[1], wp[2], out);  // the same material point
  expectVec(out, vel, "point vel");

  dBodyVectorToWorld(b, p[0], p[1], p[2], out);
  expectVec(out, rp, "vector to world");
  // World to body is the transpose. The same numbers p are now read as a world vector, so the
  // result differs from rp.
  rotate(d, pose.R, p, true);
  dBodyVectorFromWorld(b, p[0], p[1], p[2], out);
  expectVec(out, d, "vector from world");
}

TEST_F(Body, ForcesAtPointsAddTheMomentAboutThePosition) {
  Pose pose;
  const double axis[3] = {0, 0.6, 0.8};
  rodrigues(pose.R, axis, -0.9);
  const double f[3] = {2, -1, 3}, p[3] = {0.5, 4, -1};

  // Each variant: whether f and p are given in the body frame.
  struct Case {
    void (*fn)(dBodyID, dScalar, dScalar, dScalar, dScalar, dScalar, dScalar);
    bool rel_force, rel_pos;
  };
  const Case cases[] = {{dBodyAddForceAtPos, false, false},
                        {dBodyAddForceAtRelPos, false, true},
                        {dBodyAddRelForceAtPos, true, false},
                        {dBodyAddRelForceAtRelPos, true, true}};
  // A new body for each case keeps one case's force and torque out of the next one's sums.
  for (const Case &c : cases) {
    dBodyID b = dBodyCreate(w);
    applyPose(b, pose);
    // Acts at the body's position, so it adds to the force but gives no torque.
    dBodyAddForce(b, 1, 1, 1);  // accumulates onto what is there
    c.fn(b, f[0], f[1], f[2], p[0], p[1], p[2]);

    double fw[3], r[3], torque[3];
    if (c.rel_force)
      rotate(fw, pose.R, f, false);
    else
      for (int i = 0; i < 3; ++i) fw[i] = f[i];
    // A relative point is an offset from the position and only needs turning into world axes. A
    // world point needs the position subtracted and no rotation.
    if (c.rel_pos)
      rotate(r, pose.R, p, false);
    else
      for (int i = 0; i < 3; ++i) r[i] = p[i] - pose.pos[i];
    cross(torque, r, fw);
    // Added after the torque is computed, since the earlier (1, 1, 1) push has no moment arm.
    for (int i = 0; i < 3; ++i) fw[i] += 1;
    SCOPED_TRACE(testing::Message() << "rel_force " << c.rel_force << " rel_pos " << c.rel_pos);
    expectVec(dBodyGetForce(b), fw, "force");
    expectVec(dBodyGetTorque(b), torque, "torque");
  }

  // A push along z at one unit along x turns the body about -y.
  dBodyID b = dBodyCreate(w);
  dBodySetPosition(b, 3, 3, 3);
  dBodyAddForceAtPos(b, 0, 0, 1, 4, 3, 3);
  // The arm is (4, 3, 3) - (3, 3, 3) = (1, 0, 0), and (1, 0, 0) x (0, 0, 1) = (0, -1, 0). These
  // small integers are exact, hence plain equality.
  EXPECT_EQ(dBodyGetTorque(b)[0], 0);
  EXPECT_EQ(dBodyGetTorque(b)[1], -1);
  EXPECT_EQ(dBodyGetTorque(b)[2], 0);
  dBodySetTorque(b, 0, 0, 0);
  // The setters overwrite instead of accumulating, and each touches its own vector only: the
  // torque cleared just before stays zero.
  dBodySetForce(b, 5, 6, 7);
  EXPECT_EQ(dBodyGetForce(b)[1], 6);
  EXPECT_EQ(dBodyGetTorque(b)[1], 0);
}

TEST_F(Body, RotationSettersKeepMatrixAndQuaternionConsistent) {
  dBodyID b = dBodyCreate(w);
  Pose pose;
  const double axis[3] = {0.6, 0, 0.8};
  rodrigues(pose.R, axis, 1.0);
  // The entry is about -0.673, so the first row's squared length drops to about 0.987, far outside
  // kTol. The checks below pass only if the setter orthonormalises its input.
  pose.R[1] += 0.01f;  // not quite orthogonal
  dBodySetRotation(b, pose.R);
  // Points into the body's own storage: the later reads through R see the matrix that
  // dBodySetQuaternion rebuilds, without asking for it again.
  const dScalar *R = dBodyGetRotation(b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += R[4 * i + k] * R[4 * j + k];
      EXPECT_NEAR(dot, i == j ? 1 : 0, kTol) << i << j;
    }
  const dScalar *q = dBodyGetQuaternion(b);
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, kTol);

  // A quaternion (normalised on the way in) and the matrix built from it.
  const dQuat q2 = {2, 0, 0, 2};  // 90 degrees about z
  dBodySetQuaternion(b, q2);
  // The length is sqrt(8), so the first component becomes 2 / 2.828 = 0.7071.
  EXPECT_NEAR(dBodyGetQuaternion(b)[0], std::sqrt(0.5), kTol);
  EXPECT_NEAR(R[1], -1, kTol);  // x of the body's y axis
  EXPECT_NEAR(R[4], 1, kTol);
  const dQuat zero = {0, 0, 0, 0};
  // A zero quaternion has no direction to normalise; the body gets the identity rotation instead
  // of a division by zero.
  dBodySetQuaternion(b, zero);
  EXPECT_EQ(dBodyGetQuaternion(b)[0], 1);
  EXPECT_EQ(R[0], 1);
}

TEST_F(Body, MassGivesInversesOrFallsBackToIdentity) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetParameters(&m, 4, 0, 0, 0, 2, 3, 5, 0.5f, -0.25f, 0.1f);
  dBodySetMass(b, &m);
  EXPECT_EQ(b->inv_mass, 0.25f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      // Multiplies the inertia by the stored inverse and expects the identity, which checks the
      // inverse without a second inversion routine. The off-diagonal terms make a mere reciprocal
      // of the diagonal fail.
      for (int k = 0; k < 3; ++k) s += m.I[4 * i + k] * b->inv_inertia[4 * k + j];
      EXPECT_NEAR(s, i == j ? 1 : 0, kTol) << i << j;
    }

  dBodySetKinematic(b);
  EXPECT_EQ(dBodyIsKinematic(b), 1);
  // All twelve slots, padding included, must be zero.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b->inv_inertia[i], 0);
  // The inverses come back from the mass the body still holds, with no new dBodySetMass.
  dBodySetDynamic(b);
  EXPECT_EQ(dBodyIsKinematic(b), 0);
  EXPECT_EQ(b->inv_mass, 0.25f);

  dMassSetParameters(&m, 0, 0, 0, 0, 1, -1, 1, 0, 0, 0);  // not invertible as PD
  dBodySetMass(b, &m);
  EXPECT_EQ(b->inv_mass, dInfinity);
  // 5 * i picks the diagonal slots 0, 5 and 10 of the padded matrix.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->inv_inertia[5 * i], 1);
}

TEST_F(Body, FiniteRotationAxisAndMode) {
  dBodyID b = dBodyCreate(w);
  dBodySetFiniteRotationMode(b, 1);
  EXPECT_EQ(dBodyGetFiniteRotationMode(b), 1);
  EXPECT_EQ(b->flags & dBodyFlagFiniteAxis, 0u);  // no axis yet

  // Given with length 2 and read back with length 1: the axis is normalised when stored.
  dBodySetFiniteRotationAxis(b, 0, 0, 2);
  dVec3 a;
  dBodyGetFiniteRotationAxis(b, a);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[2], 1);
  EXPECT_NE(b->flags & dBodyFlagFiniteAxis, 0u);

  // Clears both flags but not the axis itself, so turning the mode on again needs no new axis.
  dBodySetFiniteRotationMode(b, 0);
  EXPECT_EQ(b->flags & (dBodyFlagFiniteAxis | dBodyFlagFiniteRotation), 0u);
  dBodySetFiniteRotationMode(b, 1);  // the stored axis sets the axis flag again
  EXPECT_NE(b->flags & dBodyFlagFiniteAxis, 0u);

  // A zero axis means none: its flag goes while the mode stays on.
  dBodySetFiniteRotationAxis(b, 0, 0, 0);
  EXPECT_EQ(b->flags & dBodyFlagFiniteAxis, 0u);
  EXPECT_EQ(dBodyGetFiniteRotationMode(b), 1);

  // In single precision 1e-30 squared underflows to zero, so a length taken as a plain sum of
  // squares would mistake this for no axis.
  dBodySetFiniteRotationAxis(b, 1e-30f, 0, 0);  // tiny but nonzero: still an axis
  dBodyGetFiniteRotationAxis(b, a);
  EXPECT_NEAR(a[0], 1, kTol);
  EXPECT_NE(b->flags & dBodyFlagFiniteAxis, 0u);
}

TEST_F(Body, FlagSettersAndSquaredThresholds) {
  dBodyID b = dBodyCreate(w);
  dBodySetGravityMode(b, 0);
  EXPECT_EQ(dBodyGetGravityMode(b), 0);
  EXPECT_NE(b->flags & dBodyFlagNoGravity, 0u);
  // Any nonzero argument counts as on and is reported as 1.
  dBodySetGravityMode(b, 5);
  EXPECT_EQ(dBodyGetGravityMode(b), 1);
  dBodySetGyroscopicMode(b, 0);
  EXPECT_EQ(dBodyGetGyroscopicMode(b), 0);

  // NaN compares unequal to zero, so it counts as a damping scale that is switched on.
  dBodySetDamping(b, 0.3f, NAN);
  EXPECT_NE(b->flags & dBodyFlagLinearDamping, 0u);
  EXPECT_NE(b->flags & dBodyFlagAngularDamping, 0u);
  dBodySetLinearDamping(b, 0);
  EXPECT_EQ(b->flags & dBodyFlagLinearDamping, 0u);
  dBodySetMaxAngularSpeed(b, 2);
  EXPECT_NE(b->flags & dBodyFlagMaxAngularSpeed, 0u);
  // An infinite limit is no limit, so the flag goes off.
  dBodySetMaxAngularSpeed(b, dInfinity);
  EXPECT_EQ(b->flags & dBodyFlagMaxAngularSpeed, 0u);

  // Ties a setter and getter to the field behind them, so that the stored form can be checked as
  // well as the round trip.
  struct Pair {
    void (*set)(dBodyID, dScalar);
    dScalar (*get)(dBodyID);
    dScalar *stored;
  };
  const Pair pairs[] = {
      {dBodySetAutoDisableLinearThreshold, dBodyGetAutoDisableLinearThreshold,
       &b->auto_disable.linear_threshold},
      {dBodySetAutoDisableAngularThreshold, dBodyGetAutoDisableAngularThreshold,
       &b->auto_disable.angular_threshold},
      {dBodySetLinearDampingThreshold, dBodyGetLinearDampingThreshold,
       &b->linear_damping_threshold},
      {dBodySetAngularDampingThreshold, dBodyGetAngularDampingThreshold,
       &b->angular_damping_threshold},
  };
  for (const Pair &p : pairs) {
    // Thresholds are stored squared and read back as a root: -0.25 is kept as 0.0625 and returned
    // as 0.25, so the sign is lost.
    p.set(b, -0.25f);
    EXPECT_EQ(*p.stored, 0.0625f);
    EXPECT_EQ(p.get(b), 0.25f);
  }

  // Defaults again from the world, flags included.
  dWorldSetAngularDamping(w, 0.2f);
  // The world's linear damping is still zero, so that flag stays clear, while the world's 0.2
  // replaces the NaN set above.
  dBodySetDampingDefaults(b);
  EXPECT_EQ(b->flags & dBodyFlagLinearDamping, 0u);
  EXPECT_NE(b->flags & dBodyFlagAngularDamping, 0u);
  EXPECT_EQ(dBodyGetAngularDamping(b), 0.2f);
  // Compared with a few roundings of slack, as the value has been squared and rooted on the way.
  EXPECT_FLOAT_EQ(dBodyGetLinearDampingThreshold(b), 0.01f);
}

TEST_F(Body, EnablingRestartsTheIdleCountdownButSettersDoNot) {
  dBodyID b = dBodyCreate(w);
  // Values unlike both the old and the new settings, so any restart of the countdown would show.
  b->steps_left = 1;
  b->time_left = 0.5f;
  dBodySetAutoDisableSteps(b, 7);
  dBodySetAutoDisableTime(b, 2);
  EXPECT_EQ(b->steps_left, 1);
  EXPECT_EQ(b->time_left, 0.5f);
  dBodyDisable(b);
  EXPECT_EQ(dBodyIsEnabled(b), 0);
  dBodyEnable(b);
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  EXPECT_EQ(b->steps_left, 7);
  EXPECT_EQ(b->time_left, 2);

  // Switching auto-disable off wakes the body and takes the world's window,
  // leaving the running countdown alone.
  dBodySetAutoDisableFlag(b, 1);
  dBodySetAutoDisableAverageSamplesCount(b, 6);
  dBodyDisable(b);
  b->steps_left = 1;
  dBodySetAutoDisableFlag(b, 0);
  EXPECT_EQ(dBodyGetAutoDisableFlag(b), 0);
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  EXPECT_EQ(dBodyGetAutoDisableSteps(b), 10);
  EXPECT_EQ(dBodyGetAutoDisableTime(b), 0);
  EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 1u);
  // Still 1, not 10: the body was woken without the countdown restart that dBodyEnable performs.
  EXPECT_EQ(b->steps_left, 1);

  // The world's flag on: defaults set the flag and leave the body's state.
  dWorldSetAutoDisableFlag(w, 1);
  dBodyDisable(b);
  dBodySetAutoDisableDefaults(b);
  EXPECT_EQ(dBodyGetAutoDisableFlag(b), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 0);
}

//------------------------------------------------------------------ sample arrays

struct Ledger {
  // Size of each outstanding block by address, so a free can be checked against what was asked
  // for.
  std::map<void *, uint32_t> live;
  int allocations = 0, frees = 0;
  int mismatches = 0;
  bool fail_big = false;  // refuse blocks above 1 MiB
};
// The hooks take no user pointer, so they reach the ledger through this global. It must be set
// before they are installed.
Ledger *g_ledger = nullptr;
void *ledgerAlloc(uint32_t size) {
  if (g_ledger->fail_big && size > (1u << 20)) return nullptr;
  // malloc(0) may return null, which a caller would take for a refusal, so at least one byte is
  // requested.
  void *p = std::malloc(size ? size : 1);
  g_ledger->live[p] = size;
  ++g_ledger->allocations;
  return p;
}
void ledgerFree(void *p, uint32_t size) {
  auto it = g_ledger->live.find(p);
  // A pointer never handed out and a wrong size both count as mismatches. The block is released
  // either way, so the test can go on to report them.
  if (it == g_ledger->live.end() || it->second != size) ++g_ledger->mismatches;
  if (it != g_ledger->live.end()) g_ledger->live.erase(it);
  ++g_ledger->frees;
  std::free(p);
}

// Hooks go in before the world is made and come out after it is destroyed. A block allocated
// outside the ledger but freed through it would count as a mismatch.
TEST(BodySamples, ArraysFollowTheCountThroughTheHooksAndSwitchOffWhenUnavailable) {
  Ledger ledger;
  g_ledger = &ledger;
  dSetAllocHandler(ledgerAlloc);
  dSetFreeHandler(ledgerFree);
  dWorldID w = dWorldCreate();
  // A new body costs its record and its two sample arrays, each made once.
  const int allocations = ledger.allocations, frees = ledger.frees;
  dBodyID b = dBodyCreate(w);
  EXPECT_EQ(ledger.allocations - allocations, 3);
  EXPECT_EQ(ledger.frees - frees, 0);

  // Looks up the body's current arrays among the live blocks and checks their sizes. A result of 2
  // means both are live and distinct; null arrays match nothing.
  auto sampleBlocks = [&] {
    int n = 0;
    for (auto &e : ledger.live)
      if (e.first == b->lvel_samples || e.first == b->avel_samples) {
        EXPECT_EQ(e.second, b->auto_disable.average_samples * sizeof(dVec3));
        ++n;
      }
    return n;
  };
  EXPECT_EQ(sampleBlocks(), 2);

  dBodySetAutoDisableAverageSamplesCount(b, 37);
  EXPECT_EQ(sampleBlocks(), 2);
  // Nonzero on purpose, so that the reset to the start of an empty window is visible below.
  b->sample_index = 3;
  b->samples_full = 1;
  dBodySetAutoDisableAverageSamplesCount(b, 0);
  EXPECT_EQ(b->lvel_samples, nullptr);
  EXPECT_EQ(b->avel_samples, nullptr);
  EXPECT_EQ(b->sample_index, 0u);
  EXPECT_EQ(b->samples_full, 0);

  // Too many samples for memory, or for a 32-bit byte count: sampling off.
  ledger.fail_big = true;
  // With a 16-byte dVec3, 1 << 20 samples need 16 MiB, which the ledger refuses. 1 << 28 samples
  // need 2^32 bytes, which would wrap to 0 in 32 bits and be granted as a tiny block; 0xFFFFFFFF
  // would wrap to 0xFFFFFFF0.
  for (unsigned n : {1u << 20, 1u << 28, 0xFFFFFFFFu}) {
    dBodySetAutoDisableAverageSamplesCount(b, n);
    EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(b), 0u) << n;
    EXPECT_EQ(b->lvel_samples, nullptr);
    EXPECT_EQ(b->avel_samples, nullptr);
  }
  // Switching off is not permanent: a later count that fits brings both arrays back, even with
  // large blocks still refused.
  dBodySetAutoDisableAverageSamplesCount(b, 2);
  EXPECT_EQ(sampleBlocks(), 2);

  // Must come before the ledger checks: the body, its arrays and the world are all given back
  // here.
  dWorldDestroy(w);
  EXPECT_EQ(ledger.mismatches, 0);
  EXPECT_TRUE(ledger.live.empty());
  // The ledger lives on this function's stack, so the hooks must be gone before it returns.
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

//------------------------------------------------------------------ destruction under joints

TEST_F(Body, DestroyedBodyLeavesItsJointsAliveAndDetached) {
  dBodyID a = dBodyCreate(w);
  dBodyID b = dBodyCreate(w);
  dBodyID c = dBodyCreate(w);
  dJointID ab = dJointCreateNull(w, nullptr);
  dJointID ba = dJointCreateNull(w, nullptr);
  dJointID a_env = dJointCreateNull(w, nullptr);
  dJointID bc = dJointCreateNull(w, nullptr);
  dJointAttach(ab, a, b);
  dJointAttach(ba, b, a);  // a in slot 1 this time
  dJointAttach(a_env, nullptr, a);
  // The same body in both slots is not refused; both of its links sit in a's
  // list, ahead of the older joints that must still be reached.
  dJointID aa = dJointCreateNull(w, nullptr);
  dJointAttach(aa, a, a);
  dJointAttach(bc, b, c);
  // b is in ab, ba and bc. a is in ab, ba and a_env, plus twice in aa, which makes five.
  ASSERT_EQ(dBodyGetNumJoints(b), 3);
  ASSERT_EQ(dBodyGetNumJoints(a), 5);

  dBodyDestroy(a);
  // ab and ba lose their surviving end b as well: a joint that loses one body is detached from
  // both.
  for (dJointID j : {ab, ba, a_env, aa}) {
    EXPECT_EQ(dJointGetNumBodies(j), 0);
    EXPECT_EQ(dJointGetBody(j, 0), nullptr);
    EXPECT_EQ(dJointGetBody(j, 1), nullptr);
  }
  // The links of ab and ba must have left b's list too, leaving bc untouched.
  EXPECT_EQ(dBodyGetNumJoints(b), 1);
  EXPECT_EQ(dBodyGetJoint(b, 0), bc);
  EXPECT_EQ(dJointGetBody(bc, 1), c);
  EXPECT_EQ(w->joint_count, 5);  // still in the world
  EXPECT_EQ(w->body_count, 2);
  dJointDestroy(ab);  // and destroyable on their own
  EXPECT_EQ(w->joint_count, 4);
}

}  // namespace
