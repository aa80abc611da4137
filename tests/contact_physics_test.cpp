// Bodies touching through contact joints, under both steppers, against
// analytic mechanics: a sphere settling on a plane, a box sliding to rest at
// the deceleration mu g, static friction holding on a slope shallower than
// atan(mu) and failing steeper, a ball rolling down a slope at 5/7 g sin,
// a bounce returning to e^2 of its height, and stacks of boxes standing.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include <minizel/minizel.h>

#include "scenes.h"
#include "share_small_steps.h"

namespace {

constexpr float kG = 9.81f;
constexpr float kPi = 3.14159265f;

struct Stepper {
  const char *name;
  int (*step)(dWorldID, dScalar);
};
void PrintTo(const Stepper &s, std::ostream *os) { *os << s.name; }

// A body with a sphere or box geom centred on it.
struct Thing {
  dBodyID body;
  dGeomID geom;
};

class ContactPhysics : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -kG);
    dWorldSetERP(w, 0.2f);
    dWorldSetCFM(w, 1e-5f);
    group = dJointGroupCreate();
    ground = dCreatePlane(nullptr, 0, 0, 1, 0);
    surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
    surface.mu = 0.5f;
  }
  void TearDown() override {
    for (const Thing &t : things) dGeomDestroy(t.geom);
    dGeomDestroy(ground);
    dJointGroupDestroy(group);
    dWorldDestroy(w);
    dCloseZEL();
  }
  Thing sphere(float r, float mass, float x, float y, float z) {
    Thing t{dBodyCreate(w), dCreateSphere(nullptr, r)};
    dMass m;
    dMassSetSphereTotal(&m, mass, r);
    dBodySetMass(t.body, &m);
    dBodySetPosition(t.body, x, y, z);
    dGeomSetBody(t.geom, t.body);
    things.push_back(t);
    return t;
  }
  Thing box(float lx, float ly, float lz, float mass, float x, float y, float z) {
    Thing t{dBodyCreate(w), dCreateBox(nullptr, lx, ly, lz)};
    dMass m;
    dMassSetBoxTotal(&m, mass, lx, ly, lz);
    dBodySetMass(t.body, &m);
    dBodySetPosition(t.body, x, y, z);
    dGeomSetBody(t.geom, t.body);
    things.push_back(t);
    return t;
  }
  // Contacts of every thing with the plane become joints for one step.
  int collide() {
    dJointGroupEmpty(group);
    int total = 0;
    for (const Thing &t : things) {
      dContactDesc desc[4];
      const int n = dCollide(t.geom, ground, 4, &desc[0].geom, sizeof(dContactDesc));
      for (int i = 0; i < n; ++i) {
        desc[i].surface = surface;
        dJointAttach(dJointCreateContact(w, group, &desc[i]), t.body, nullptr);
      }
      total += n;
    }
    return total;
  }
  void step(float h) {
    collide();
    ASSERT_EQ(GetParam().step(w, h), 1);
  }
  void run(float seconds, float h) {
    const int n = int(std::lround(seconds / h));
    for (int i = 0; i < n; ++i) step(h);
  }

  dWorldID w = nullptr;
  dJointGroupID group = nullptr;
  dSurfaceParams surface{};
  dGeomID ground = nullptr;
  std::vector<Thing> things;
};

float speed(dBodyID b) {
  const dScalar *v = dBodyGetLinearVel(b);
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Dropped from just above the plane, a sphere comes to rest on it and stays
// there: no creep along the plane, no sinking, no jitter.
TEST_P(ContactPhysics, SphereSettlesAndStays) {
  const float r = 0.5f, h = 0.01f;
  Thing s = sphere(r, 1, 0.3f, -0.2f, r + 0.05f);
  run(1, h);
  const float x0 = dBodyGetPosition(s.body)[0], y0 = dBodyGetPosition(s.body)[1];
  float worst_speed = 0, lowest = 1e9f, highest = -1e9f;
  for (int i = 0; i < 1000; ++i) {
    step(h);
    worst_speed = std::fmax(worst_speed, speed(s.body));
    lowest = std::fmin(lowest, dBodyGetPosition(s.body)[2]);
    highest = std::fmax(highest, dBodyGetPosition(s.body)[2]);
  }
  // At rest the correction balances gravity: the sphere sinks by the depth
  // at which ERP * depth / h makes up g h, about g h^2 / ERP = 5 mm at most.
  EXPECT_GT(lowest, r - 0.006f);
  EXPECT_LT(highest, r + 1e-4f);
  EXPECT_LT(highest - lowest, 1e-4f);
  EXPECT_LT(worst_speed, 0.01f);
  EXPECT_NEAR(dBodyGetPosition(s.body)[0], x0, 1e-4f);
  EXPECT_NEAR(dBodyGetPosition(s.body)[1], y0, 1e-4f);
}

// A box sliding on its face loses speed at mu g; friction along x is the
// friction row of one direction, each contact's bound mu times its normal
// force, and the normal forces sum to m g.
TEST_P(ContactPhysics, SlidingBoxDeceleratesAtMuG) {
  const float mu = 0.4f, h = 0.005f, v0 = 4;
  surface.mu = mu;
  Thing b = box(1, 1, 0.5f, 2, 0, 0, 0.25f);
  run(0.2f, h);  // settle
  dBodySetLinearVel(b.body, v0, 0, 0);
  const float t = 0.5f;
  run(t, h);
  const float v = dBodyGetLinearVel(b.body)[0];
  const float decel = (v0 - v) / t;
  EXPECT_NEAR(decel / (mu * kG), 1, 0.05f);
  // It stops at v0^2 / (2 mu g) from where it started, and stays stopped.
  run(2, h);
  EXPECT_NEAR(dBodyGetPosition(b.body)[0] / (v0 * v0 / (2 * mu * kG)), 1, 0.05f);
  EXPECT_LT(speed(b.body), 0.01f);
}

// On a slope of angle theta, friction holds a resting box when
// tan(theta) < mu; steeper, the box slides at g (sin - mu cos).
TEST_P(ContactPhysics, StaticFrictionOnASlope) {
  const float mu = 0.5f, h = 0.005f, critical = std::atan(mu);  // 26.6 degrees
  for (float theta : {critical - 0.1f, critical + 0.1f}) {
    SCOPED_TRACE(theta);
    for (const Thing &t : things) {
      dGeomDestroy(t.geom);
      dBodyDestroy(t.body);
    }
    things.clear();
    surface.mu = mu;
    // The plane tilts about y: its normal leans towards -x, downhill is
    // (-cos, 0, -sin).
    dGeomPlaneSetParams(ground, -std::sin(theta), 0, std::cos(theta), 0);
    Thing b = box(1, 1, 0.5f, 1, 0, 0, 0);
    dMat3 R;
    dRFromAxisAndAngle(R, 0, 1, 0, -theta);
    dBodySetRotation(b.body, R);
    dBodySetPosition(b.body, -0.25f * std::sin(theta), 0, 0.25f * std::cos(theta));
    run(0.1f, h);
    const dScalar *p = dBodyGetPosition(b.body), *v = dBodyGetLinearVel(b.body);
    auto downhill = [&](const dScalar *x) { return -x[0] * std::cos(theta) - x[2] * std::sin(theta); };
    const float s0 = downhill(p), v0 = downhill(v);
    const float t = 1;
    run(t, h);
    if (theta < critical) {
      EXPECT_LT(std::fabs(downhill(p) - s0), 1e-3f);
      EXPECT_LT(speed(b.body), 1e-3f);
    } else {
      const float a = kG * (std::sin(theta) - mu * std::cos(theta));
      EXPECT_NEAR((downhill(v) - v0) / (a * t), 1, 0.05f);
    }
  }
}

// A ball on a slope with enough friction rolls without slipping: its centre
// accelerates at 5/7 g sin(theta) (a solid sphere, I = 2/5 m r^2), and it
// spins at v / r.
TEST_P(ContactPhysics, BallRollsDownASlope) {
  const float theta = 0.3f, r = 0.25f, h = 0.005f;
  surface.mu = 1;  // tan(theta) / 3.5 would do
  dGeomPlaneSetParams(ground, -std::sin(theta), 0, std::cos(theta), 0);
  Thing s = sphere(r, 2, -r * std::sin(theta), 0, r * std::cos(theta));
  run(0.05f, h);
  const dScalar *v = dBodyGetLinearVel(s.body), *w = dBodyGetAngularVel(s.body);
  auto downhill = [&](const dScalar *x) { return -x[0] * std::cos(theta) - x[2] * std::sin(theta); };
  const float v0 = downhill(v), t = 1;
  run(t, h);
  const float a = (downhill(v) - v0) / t;
  EXPECT_NEAR(a / (5.0f / 7 * kG * std::sin(theta)), 1, 0.02f);
  // The contact point stays still: omega = n x v / r, which is about -y for
  // this slope.
  EXPECT_NEAR(w[1] * r / downhill(v), -1, 0.02f);
  EXPECT_NEAR(w[0], 0, 1e-3f);
  EXPECT_NEAR(w[2], 0, 1e-3f);
}

// A ball dropped from height H rebounds at e times its impact speed and
// rises to e^2 H.
TEST_P(ContactPhysics, BounceRestoresTheExpectedHeight) {
  const float r = 0.1f, H = 1, e = 0.6f, h = 0.001f;
  surface.mode |= dSurfaceBounce;
  surface.bounce = e;
  surface.bounce_vel = 0.1f;
  // The impact impulse m v / h is large at this step size, and the normal
  // row yields by CFM times that force: 1e-5 would cost 3 % of the rebound.
  dWorldSetCFM(w, 1e-8f);
  Thing s = sphere(r, 1, 0, 0, r + H);
  bool rebounded = false;
  float apex = 0;
  for (int i = 0; i < 2000; ++i) {
    step(h);
    const float vz = dBodyGetLinearVel(s.body)[2];
    if (vz > 0) rebounded = true;
    if (rebounded) {
      apex = std::fmax(apex, dBodyGetPosition(s.body)[2] - r);
      if (vz < 0) break;
    }
  }
  ASSERT_TRUE(rebounded);
  EXPECT_NEAR(apex / (e * e * H), 1, 0.05f);
}

// A column of 10 boxes and a pyramid of 20 rows (210 boxes) stand for 10 s
// under the iterative stepper at its default 20 sweeps: no box drifts
// sideways or sinks by more than a tenth of its size, and nothing is still
// moving at the end beyond the solver's jitter.
TEST(ContactStacks, BoxStackAndPyramidStand) {
  dInitZEL();
  struct Case {
    const char *name;
    zelscenes::Scene (*build)();
  } cases[] = {{"stack of 10", [] { return zelscenes::buildBoxStack(10); }},
               {"pyramid of 20 rows", [] { return zelscenes::buildBoxPyramid(20); }}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zelscenes::Scene scene = c.build();
    std::vector<float> start;
    for (dBodyID b : scene.bodies) {
      const dScalar *p = dBodyGetPosition(b);
      start.insert(start.end(), {p[0], p[1], p[2]});
    }
    for (int i = 0; i < 600; ++i) {
      zelscenes::collide(scene);
      ASSERT_EQ(dWorldQuickStep(scene.world, 1.0f / 60), 1);
    }
    EXPECT_GT(scene.contacts.count, 0);
    for (size_t i = 0; i < scene.bodies.size(); ++i) {
      const dScalar *p = dBodyGetPosition(scene.bodies[i]);
      EXPECT_LT(std::hypot(p[0] - start[3 * i], p[1] - start[3 * i + 1]), 0.1f) << i;
      EXPECT_LT(std::fabs(p[2] - start[3 * i + 2]), 0.1f) << i;
      EXPECT_LT(speed(scene.bodies[i]), 0.1f) << i;
    }
  }
  dCloseZEL();
}

// The exact stepper holds the column of 10 boxes at every plain step size:
// the four contacts of each face repeat one another's rows, and its solver
// takes the zero steps they lead to as degenerate pivots (giving up at the
// first, with the rest of the rows at zero, let the column fall at 1/60 s and
// blow up at 1/480 s). Two simulated seconds each.
TEST(ContactStacks, ExactStepperHoldsTheColumnAtEveryStepSize) {
  dInitZEL();
  for (const int hz : {30, 60, 240, 480}) {
    SCOPED_TRACE(::testing::Message() << "1/" << hz << " s");
    zelscenes::Scene scene = zelscenes::buildBoxStack(10);
    for (int i = 0; i < 2 * hz; ++i) {
      zelscenes::collide(scene);
      ASSERT_EQ(dWorldStep(scene.world, 1.0f / static_cast<float>(hz)), 1);
    }
    for (size_t i = 0; i < scene.bodies.size(); ++i) {
      const dScalar *p = dBodyGetPosition(scene.bodies[i]);
      // The surface layer of 1 mm and a millimetre more per contact.
      EXPECT_LT(std::hypot(p[0], p[1]), 0.001f) << i;
      EXPECT_GT(p[2], 0.5f + i - 0.002f * (i + 1)) << i;
      EXPECT_LT(speed(scene.bodies[i]), 0.01f) << i;
    }
  }
  dCloseZEL();
}

// Contact joints filled on several threads at once: a pile of spheres in a
// bin stepped on a pool of four threads stays inside the bin, on the ground
// and without deep overlaps, as on one thread (the threading tests run this
// under the thread sanitizer).
TEST(ContactPhysicsThreaded, SpherePileStaysInItsBin) {
  dInitZEL();
  {
    zeltest::ShareSmallSteps share;
    zelscenes::ServedThreads threads(4);
    ASSERT_TRUE(threads.ok());
    zelscenes::Scene scene = zelscenes::buildSpherePile(32, 4);
    threads.attach(scene.world);
    for (int i = 0; i < 150; ++i) {
      zelscenes::collide(scene);
      ASSERT_EQ(dWorldQuickStep(scene.world, 1.0f / 60), 1);
    }
    for (dBodyID b : scene.bodies) {
      const dScalar *p = dBodyGetPosition(b);
      EXPECT_LT(std::fabs(p[0]), 2);
      EXPECT_LT(std::fabs(p[1]), 2);
      EXPECT_GT(p[2], 0.45f);
    }
    EXPECT_LT(scene.contacts.deepest, 0.05);
    dWorldSetStepThreadingImplementation(scene.world, nullptr, nullptr);
  }
  dCloseZEL();
}

const Stepper kSteppers[] = {{"exact", dWorldStep}, {"quick", dWorldQuickStep}};
INSTANTIATE_TEST_SUITE_P(BothSteppers, ContactPhysics, ::testing::ValuesIn(kSteppers),
                         [](const ::testing::TestParamInfo<Stepper> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
