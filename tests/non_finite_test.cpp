// Non-finite input: a NaN or infinite position, velocity, force or size given
// to one body or geom must not crash or hang a step or a space query, and
// must stay inside its own island. The library does not repair such values:
// the island that holds them goes non-finite, and nothing else does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <minizel/minizel.h>

namespace {

struct World {
  dWorldID w = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  std::vector<dBodyID> bodies;
  std::vector<dGeomID> geoms;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  World *s = static_cast<World *>(data);
  dBodyID b1 = dGeomGetBody(a), b2 = dGeomGetBody(b);
  if (b1 == b2) return;
  dContactDesc c[4];
  std::memset(c, 0, sizeof c);
  for (dContactDesc &d : c) d.surface.mu = 0.5f;
  const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) dJointAttach(dJointCreateContact(s->w, s->contacts, &c[i]), b1, b2);
}

// Four boxes resting on a plane far apart: four islands of one body each,
// plus a pendulum pair on a ball joint as a fifth.
void build(World &s, bool hash) {
  s.w = dWorldCreate();
  dWorldSetGravity(s.w, 0, 0, -9.81f);
  s.space = hash ? dHashSpaceCreate(nullptr) : dSimpleSpaceCreate(nullptr);
  s.contacts = dJointGroupCreate();
  dCreatePlane(s.space, 0, 0, 1, 0);
  for (int i = 0; i < 6; ++i) {
    dBodyID b = dBodyCreate(s.w);
    dBodySetPosition(b, 5.0f * i, 0, i < 4 ? 0.249f : 2.0f);
    dGeomID g = dCreateBox(s.space, 0.5f, 0.5f, 0.5f);
    dGeomSetBody(g, b);
    s.bodies.push_back(b);
    s.geoms.push_back(g);
  }
  dJointID j = dJointCreateBall(s.w, nullptr);
  dJointAttach(j, s.bodies[4], s.bodies[5]);
  dJointSetBallAnchor(j, 22.5f, 0, 2.0f);
}

bool finiteBody(dBodyID b) {
  const dScalar *p = dBodyGetPosition(b), *q = dBodyGetQuaternion(b);
  const dScalar *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b);
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(p[k]) || !std::isfinite(v[k]) || !std::isfinite(w[k])) return false;
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(q[k])) return false;
  return true;
}

struct Poison {
  const char *what;
  void (*apply)(World &s, dScalar bad);
};

const Poison kPoisons[] = {
    {"position", [](World &s, dScalar bad) { dBodySetPosition(s.bodies[1], bad, 0, 0.25f); }},
    {"linear velocity", [](World &s, dScalar bad) { dBodySetLinearVel(s.bodies[1], 0, bad, 0); }},
    {"angular velocity", [](World &s, dScalar bad) { dBodySetAngularVel(s.bodies[1], bad, 0, 0); }},
    {"force", [](World &s, dScalar bad) { dBodyAddForce(s.bodies[1], 0, 0, bad); }},
    {"box size", [](World &s, dScalar bad) { dGeomBoxSetLengths(s.geoms[1], 0.5f, 0.5f, bad); }},
    {"joint body velocity", [](World &s, dScalar bad) { dBodySetLinearVel(s.bodies[4], bad, 0, 0); }},
};

TEST(NonFiniteInput, StaysInItsIslandUnderEveryStepperAndSpace) {
  dInitZEL();
  const dScalar bads[] = {std::nanf(""), INFINITY, -INFINITY};
  for (const Poison &poison : kPoisons)
    for (dScalar bad : bads)
      for (int hash = 0; hash < 2; ++hash)
        for (int quick = 0; quick < 2; ++quick) {
          SCOPED_TRACE(::testing::Message() << poison.what << " = " << bad << (hash ? ", hash" : ", simple")
                                            << " space, " << (quick ? "iterative" : "exact"));
          World s;
          build(s, hash != 0);
          for (int step = 0; step < 30; ++step) {
            if (step == 5) poison.apply(s, bad);
            dSpaceCollide(s.space, &s, nearCallback);
            EXPECT_EQ(quick ? dWorldQuickStep(s.w, 0.01f) : dWorldStep(s.w, 0.01f), 1);
            dJointGroupEmpty(s.contacts);
          }
          // The bodies that never touched the poisoned one are untouched by it.
          const bool joint_case = std::strcmp(poison.what, "joint body velocity") == 0;
          for (size_t i = 0; i < s.bodies.size(); ++i) {
            const bool poisoned_island = joint_case ? (i == 4 || i == 5) : i == 1;
            if (!poisoned_island) {
              EXPECT_TRUE(finiteBody(s.bodies[i])) << "body " << i;
            }
          }
          // A resting neighbour still rests.
          EXPECT_NEAR(dBodyGetPosition(s.bodies[0])[2], 0.25f, 0.01f);
          dJointGroupDestroy(s.contacts);
          dSpaceDestroy(s.space);
          dWorldDestroy(s.w);
        }
  dCloseZEL();
}

}  // namespace
