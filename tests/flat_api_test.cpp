// The flat host interface: a whole simulation driven through ZEL_ calls alone,
// checked against the same scene built with the full interface, and the
// points a host relies on (blocks, surface combination, modes, joints).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <minizel/minizel.h>

#include "dynamics/objects.h"

namespace {

// The blocks are the host's memory: their layout is the contract.
static_assert(sizeof(ZEL_GlobalParameters) == 76, "global parameter block");
// The size alone would not catch two equal-sized fields trading places, so some offsets are pinned
// too. The last two words close the block: solver at 68 and max_contacts at 72, and 72 + 4 gives
// the 76 bytes.
static_assert(offsetof(ZEL_GlobalParameters, max_angular_speed) == 52, "global parameter block");
static_assert(offsetof(ZEL_GlobalParameters, solver) == 68, "global parameter block");
static_assert(offsetof(ZEL_GlobalParameters, max_contacts) == 72, "global parameter block");
static_assert(sizeof(ZEL_SurfaceBlock) == 24, "surface block");
static_assert(sizeof(ZEL_AutoDisableBlock) == 20 && sizeof(ZEL_DampingBlock) == 20, "blocks");
static_assert(sizeof(ZEL_RotationOutput) == 24, "rotation output");

// TEST_F cases run between one create and one free of the simulation. The plain TEST cases stay
// off this fixture because they make and free their own.
class Flat : public ::testing::Test {
 protected:
  void SetUp() override { ZEL_CreateSimulation_(); }
  void TearDown() override { ZEL_FreeSimulation_(); }
};

// The block is zeroed first, so whatever is not assigned below, the two damping factors among
// them, reads as 0. runFullScene relies on that when it sets its damping to 0 by hand.
ZEL_GlobalParameters defaultParameters(int solver, int max_contacts) {
  ZEL_GlobalParameters p;
  std::memset(&p, 0, sizeof p);
  p.erp = 0.2f;
  p.cfm = 1e-5f;
  p.auto_disable = 0;
  p.auto_disable_linear_threshold = 0.01f;
  p.auto_disable_angular_threshold = 0.01f;
  p.auto_disable_steps = 10;
  p.auto_disable_time = 0;
  p.quick_iterations = 20;
  p.quick_w = 1.3f;
  p.max_angular_speed = dInfinity;
  p.contact_max_correcting_vel = dInfinity;
  p.contact_surface_layer = 0.001f;
  p.solver = solver;
  p.max_contacts = max_contacts;
  return p;
}

// A flat square of two triangles, 4 m on a side, at z = 0.
const dScalar kSquareVertices[] = {-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0};
// The two triangles share the diagonal 0-2 and both wind counter-clockwise seen from above, so
// their normals point to +z. Callers pass the number of indices, 6, not the number of triangles.
const uint32_t kSquareIndices[] = {0, 1, 2, 0, 2, 3};

// ------------------------------------------------------------------ a whole host scene

struct Positions {
  std::vector<dScalar> v;
  // Adds seven values per body, three of position and then the four of the quaternion, so body k
  // starts at 7 * k and its height is at 7 * k + 2.
  void add(dBodyID b) {
    const dScalar *p = dBodyGetPosition(b);
    const dScalar *q = dBodyGetQuaternion(b);
    v.insert(v.end(), p, p + 3);
    v.insert(v.end(), q, q + 4);
  }
};

// The scene a host script would make: a kinematic ground box, a mesh floor on
// a kinematic body, a body of every shape dropped on them, and a ball, a hinge
// and a slider joint.
Positions runHostScene(int solver, int steps) {
  // Static, because geoms carry the address of a block and the contact pass reads through it
  // during stepping. A dropped body on the ground combines to mu (0.8 + 0.5) / 2 = 0.65 and bounce
  // (0 + 0.3) / 2 = 0.15.
  static ZEL_SurfaceBlock ground_surface = {0, 0.8f, 0, 0, 0, 0};
  static ZEL_SurfaceBlock bouncy = {dSurfaceBounce, 0.5f, 0.3f, 0.1f, 0, 0};
  ZEL_CreateSimulation_();
  dRandSetSeed(1);  // the iterative stepper's reorderings draw from it
  ZEL_SetGravity(0, 0, -9.81f);
  // The limit of 8 contacts has to match the array size in fullNear, or the two scenes could feed
  // the solver different contacts.
  ZEL_GlobalParameters p = defaultParameters(solver, 8);
  ZEL_SetGlobalParameters(&p);

  // The box is 1 thick and centred at z = -0.5, which puts its top face at z = 0. It ends at x =
  // 5, while the mesh, centred on x = 6, spans 4 to 8 at z = 0.2, so the body dropped at x = 6 has
  // only the mesh beneath it.
  dBodyID ground = ZEL_CreateBody_(&ground_surface);
  ZEL_SetMode(ground, ZEL_ModeKinematic);
  ZEL_AddBox_(ground, 10, 10, 1);
  ZEL_SetPosition(ground, 0, 0, -0.5f);
  dBodyID floor = ZEL_CreateBody_(&ground_surface);
  ZEL_SetMode(floor, ZEL_ModeKinematic);
  ZEL_AddTrimesh_(floor, kSquareVertices, 4, kSquareIndices, 6, nullptr);
  ZEL_SetPosition(floor, 6, 0, 0.2f);

  std::vector<dBodyID> bodies;
  // The order of the drop calls fixes the order of the output. The five loose shapes come first
  // and the three jointed bodies after them, and runFullScene must drop in the same order for the
  // values to line up.
  auto drop = [&](dScalar x, dScalar z) {
    dBodyID b = ZEL_CreateBody_(&bouncy);
    ZEL_SetPosition(b, x, 0, z);
    ZEL_SetRotation(b, 10, 20, 30);
    bodies.push_back(b);
    return b;
  };
  ZEL_AddSphere_(drop(-3, 1), 0.3f);
  ZEL_AddBox_(drop(-1.5f, 1), 0.4f, 0.5f, 0.6f);
  ZEL_AddCapsule_(drop(0, 1), 0.2f, 0.6f);
  ZEL_AddCylinder_(drop(1.5f, 1), 0.25f, 0.5f);
  // This one geom sits off its body's centre, which brings the offset position and offset rotation
  // into the comparison.
  dGeomID offset_sphere = ZEL_AddSphere_(drop(6, 1.5f), 0.2f);
  dGeomSetOffsetPosition(offset_sphere, 0.1f, 0, 0);
  ZEL_RotateGeom(offset_sphere, 0, 45, 0);

  dBodyID a = drop(-3, 3), b = drop(-2.5f, 3), c = drop(0, 3);
  ZEL_AddSphere_(a, 0.1f);
  ZEL_AddSphere_(b, 0.1f);
  ZEL_AddBox_(c, 0.2f, 0.2f, 0.2f);
  // The ball joint sits midway between a and b, at x = (-3 - 2.5) / 2 = -2.75. The hinge then ties
  // b to the world, 0.2 above its centre, so a and b swing as a chain.
  dJointID ball = ZEL_CreateJoint_(dJointKindBall, a, b);
  ZEL_PositionJoint(ball, -2.75f, 0, 3);
  dJointID hinge = ZEL_CreateJoint_(dJointKindHinge, b, nullptr);
  ZEL_PositionJoint(hinge, -2.5f, 0, 3.2f);
  ZEL_SetJointAxis(hinge, 0, 1, 0);
  // The upper limit comes first and the lower one second; runFullScene sets the same values as
  // high stop and low stop.
  ZEL_LimitJoint(hinge, 0.5f, -0.5f);
  dJointID slider = ZEL_CreateJoint_(dJointKindSlider, c, nullptr);
  ZEL_SetJointAxis(slider, 0, 0, 1);  // not a hinge: ignored, the slider keeps its default axis
  ZEL_LimitJoint(slider, 0.2f, -0.2f);

  // A run of 90 steps covers 1.5 seconds. The poses have to be read before the simulation that
  // owns the bodies is freed.
  for (int i = 0; i < steps; ++i) ZEL_UpdatePhysics(1.0f / 60);
  Positions out;
  for (dBodyID body : bodies) out.add(body);
  ZEL_FreeSimulation_();
  return out;
}

// The same scene through the full interface, with the contact pass written
// out as a host would otherwise write it.
struct FullScene {
  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  int solver = 0;
};
// The near callback gets nullptr as its user data, so this pointer is how it finds the world and
// the contact group. It refers to a local of runFullScene and is valid only while that function
// runs.
FullScene *full_scene = nullptr;

// Expects both geoms to carry a surface block, which holds because attach copies one from the body
// to the geom. Pairs on one body are dropped before the blocks are read.
void fullNear(void *, dGeomID o1, dGeomID o2) {
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  if (b1 == b2) return;
  const ZEL_SurfaceBlock *s1 = static_cast<const ZEL_SurfaceBlock *>(dGeomGetData(o1));
  const ZEL_SurfaceBlock *s2 = static_cast<const ZEL_SurfaceBlock *>(dGeomGetData(o2));
  dContactDesc c[8];
  std::memset(c, 0, sizeof c);
  // The surfaces are filled in for all eight records before the count is known, since dCollide is
  // handed only the geom parts.
  for (dContactDesc &d : c) {
    d.surface.mode = s2->mode | s1->mode;
    d.surface.mu = (s2->mu + s1->mu) * 0.5f;
    d.surface.bounce = (s2->bounce + s1->bounce) * 0.5f;
    d.surface.bounce_vel = (s2->bounce_vel + s1->bounce_vel) * 0.5f;
  }
  // The stride is that of the whole record, so successive contact points land in the geom member
  // of successive descriptors and leave the surfaces beside them intact.
  const int n = dCollide(o1, o2, 8, &c[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i)
    dJointAttach(dJointCreateContact(full_scene->world, full_scene->contacts, &c[i]), b1, b2);
}

// Bodies, geoms and joints are made in the same order as in runHostScene. Results are compared for
// exact equality, and a different order could change the order of floating-point sums or of the
// random draws.
Positions runFullScene(int solver, int steps) {
  static ZEL_SurfaceBlock ground_surface = {0, 0.8f, 0, 0, 0, 0};
  static ZEL_SurfaceBlock bouncy = {dSurfaceBounce, 0.5f, 0.3f, 0.1f, 0, 0};
  dInitZEL();
  dRandSetSeed(1);
  FullScene s;
  full_scene = &s;
  s.world = dWorldCreate();
  s.space = dHashSpaceCreate(nullptr);
  s.contacts = dJointGroupCreate();
  dWorldSetGravity(s.world, 0, 0, -9.81f);
  // The values come from the same helper as the host's block, and are then handed to the world one
  // setter at a time.
  ZEL_GlobalParameters p = defaultParameters(solver, 8);
  dWorldSetERP(s.world, p.erp);
  dWorldSetCFM(s.world, p.cfm);
  dWorldSetAutoDisableFlag(s.world, 0);
  dWorldSetAutoDisableLinearThreshold(s.world, p.auto_disable_linear_threshold);
  dWorldSetAutoDisableAngularThreshold(s.world, p.auto_disable_angular_threshold);
  dWorldSetAutoDisableSteps(s.world, p.auto_disable_steps);
  dWorldSetAutoDisableTime(s.world, p.auto_disable_time);
  dWorldSetQuickStepNumIterations(s.world, p.quick_iterations);
  dWorldSetQuickStepW(s.world, p.quick_w);
  dWorldSetLinearDamping(s.world, 0);
  dWorldSetAngularDamping(s.world, 0);
  dWorldSetMaxAngularSpeed(s.world, dInfinity);
  dWorldSetContactMaxCorrectingVel(s.world, dInfinity);
  dWorldSetContactSurfaceLayer(s.world, p.contact_surface_layer);

  auto body = [&](ZEL_SurfaceBlock *blk) {
    dBodyID b = dBodyCreate(s.world);
    dBodySetData(b, blk);
    return b;
  };
  // Copies the body's block pointer to the geom, where fullNear looks for it, so the body's data
  // must be set before its geom is attached.
  auto attach = [&](dGeomID g, dBodyID b) {
    dGeomSetBody(g, b);
    dGeomSetData(g, dBodyGetData(b));
    return g;
  };
  dMat3 R;
  dBodyID ground = body(&ground_surface);
  dBodySetKinematic(ground);
  attach(dCreateBox(s.space, 10, 10, 1), ground);
  dBodySetPosition(ground, 0, 0, -0.5f);
  dBodyID floor = body(&ground_surface);
  dBodySetKinematic(floor);
  dTriMeshDataID mesh = dGeomTriMeshDataCreate();
  // Both strides are in bytes: 12 for a vertex of three floats and 12 for a triangle of three
  // 32-bit indices.
  dGeomTriMeshDataBuildSingle1(mesh, kSquareVertices, 12, 4, kSquareIndices, 6, 12, nullptr);
  attach(dCreateTriMesh(s.space, mesh, nullptr, nullptr, nullptr), floor);
  dBodySetPosition(floor, 6, 0, 0.2f);

  // Degrees per radian, rounded to float first and then widened. The divisions run in double and
  // narrow at the end; another constant or precision could change the last bit and break the exact
  // comparison.
  const double K = static_cast<double>(57.29578f);
  std::vector<dBodyID> bodies;
  auto drop = [&](dScalar x, dScalar z) {
    dBodyID b = body(&bouncy);
    dBodySetPosition(b, x, 0, z);
    // Matches ZEL_SetRotation(b, 10, 20, 30): the x and z angles change sign and the y angle does
    // not.
    dRFromEulerAngles(R, (dScalar)(-10 / K), (dScalar)(20 / K), (dScalar)(-30 / K));
    dBodySetRotation(b, R);
    bodies.push_back(b);
    return b;
  };
  attach(dCreateSphere(s.space, 0.3f), drop(-3, 1));
  attach(dCreateBox(s.space, 0.4f, 0.5f, 0.6f), drop(-1.5f, 1));
  attach(dCreateCapsule(s.space, 0.2f, 0.6f), drop(0, 1));
  attach(dCreateCylinder(s.space, 0.25f, 0.5f), drop(1.5f, 1));
  dGeomID offset_sphere = attach(dCreateSphere(s.space, 0.2f), drop(6, 1.5f));
  dGeomSetOffsetPosition(offset_sphere, 0.1f, 0, 0);
  // Only y is turned, so no sign changes here; 45 degrees becomes about 0.785 radians.
  dRFromEulerAngles(R, 0, (dScalar)(45 / K), 0);
  dGeomSetOffsetRotation(offset_sphere, R);

  dBodyID a = drop(-3, 3), b = drop(-2.5f, 3), c = drop(0, 3);
  attach(dCreateSphere(s.space, 0.1f), a);
  attach(dCreateSphere(s.space, 0.1f), b);
  attach(dCreateBox(s.space, 0.2f, 0.2f, 0.2f), c);
  dJointID ball = dJointCreateBall(s.world, nullptr);
  dJointAttach(ball, a, b);
  dJointSetBallAnchor(ball, -2.75f, 0, 3);
  dJointID hinge = dJointCreateHinge(s.world, nullptr);
  dJointAttach(hinge, b, nullptr);
  dJointSetHingeAnchor(hinge, -2.5f, 0, 3.2f);
  dJointSetHingeAxis(hinge, 0, 1, 0);
  dJointSetHingeParam(hinge, dJointParamHighStop, 0.5f);
  dJointSetHingeParam(hinge, dJointParamLowStop, -0.5f);
  // No axis is set, because the host scene's ZEL_SetJointAxis call on its slider has no effect.
  // Setting one here would make the scenes differ.
  dJointID slider = dJointCreateSlider(s.world, nullptr);
  dJointAttach(slider, c, nullptr);
  dJointSetSliderParam(slider, dJointParamHighStop, 0.2f);
  dJointSetSliderParam(slider, dJointParamLowStop, -0.2f);

  // The order matters: contacts are found for the current poses, used by one step and then
  // emptied. Without the emptying, old contact joints would pile up and act in later steps.
  for (int i = 0; i < steps; ++i) {
    dSpaceCollide(s.space, nullptr, fullNear);
    if (solver == 1)
      dWorldQuickStep(s.world, 1.0f / 60);
    else
      dWorldStep(s.world, 1.0f / 60);
    dJointGroupEmpty(s.contacts);
  }
  Positions out;
  for (dBodyID body_id : bodies) out.add(body_id);
  // The mesh data is destroyed after the space, because the mesh geom in that space refers to it.
  dSpaceDestroy(s.space);
  dJointGroupDestroy(s.contacts);
  dWorldDestroy(s.world);
  dGeomTriMeshDataDestroy(mesh);
  dCloseZEL();
  full_scene = nullptr;
  return out;
}

// Both steppers are run, as each takes its own path through the contacts and joints. Eight bodies
// of seven values give 56 numbers per run.
TEST(FlatHost, WholeSceneEqualsTheFullInterfaceBitForBit) {
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver == 1 ? "iterative" : "exact");
    const Positions host = runHostScene(solver, 90);
    const Positions full = runFullScene(solver, 90);
    // Fatal on a mismatch, since the loop indexes both vectors by the length of the first.
    ASSERT_EQ(host.v.size(), full.v.size());
    for (size_t i = 0; i < host.v.size(); ++i) {
      // Equality alone is not enough, because two infinities compare equal and would let two
      // blown-up scenes pass.
      ASSERT_TRUE(std::isfinite(host.v[i]));
      EXPECT_EQ(host.v[i], full.v[i]) << "value " << i;
    }
    // The dropped bodies landed instead of falling through.
    for (size_t k = 0; k < 5; ++k) EXPECT_GT(host.v[7 * k + 2], 0.0f) << "body " << k;
  }
}

// ------------------------------------------------------------------ the contact pass

// A sphere-sphere collider that records what the contact callback prepared:
// the surface of the first record and how many contacts were asked for.
struct Seen {
  int calls = 0;
  int asked = 0;
  dSurfaceParams surface;
};
Seen seen;

// Returns 0, so no contact joints come of it and the bodies are not pushed. The contact count is
// taken from the low 16 bits of the flags. The pointer given is to the geom member, so stepping
// back by its offset reaches the record's start, where the surface is read.
int recordingCollider(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int skip) {
  ++seen.calls;
  seen.asked = flags & 0xffff;
  const char *desc = reinterpret_cast<const char *>(contact) - offsetof(dContactDesc, geom);
  std::memcpy(&seen.surface, desc, sizeof seen.surface);
  return 0;
}

TEST_F(Flat, WithoutGlobalParametersThereAreNoContacts) {
  // The solver and the contact count outlive simulations: a process whose
  // earlier tests set them no longer has a host that never did.
  ZEL_GlobalParameters before;
  // Reading the settings first tells whether this process still has the untouched state that the
  // test needs.
  ZEL_GetGlobalParameters(&before);
  if (before.solver != 0 || before.max_contacts != 0)
    GTEST_SKIP() << "an earlier test of this process set the global parameters";
  static ZEL_SurfaceBlock s = {0, 1, 0, 0, 0, 0};
  ZEL_SetGravity(0, 0, -9.81f);
  dBodyID ground = ZEL_CreateBody_(&s);
  ZEL_SetMode(ground, ZEL_ModeKinematic);
  ZEL_AddBox_(ground, 10, 10, 1);
  ZEL_SetPosition(ground, 0, 0, -0.5f);
  // The ball starts just touching the ground, with its centre at 0.5 and a radius of 0.5. One
  // second of free fall is about 5 m, which takes it to roughly -4.5, well past the -3 checked
  // below.
  dBodyID ball = ZEL_CreateBody_(&s);
  ZEL_AddSphere_(ball, 0.5f);
  ZEL_SetPosition(ball, 0, 0, 0.5f);
  for (int i = 0; i < 60; ++i) ZEL_UpdatePhysics(1.0f / 60);
  // Free fall through the ground under the exact stepper: no contact held it.
  EXPECT_LT(ZEL_GetZ(ball), -3.0f);
  ZEL_GlobalParameters p;
  ZEL_GetGlobalParameters(&p);
  EXPECT_EQ(p.solver, 0);
  EXPECT_EQ(p.max_contacts, 0);
}

TEST_F(Flat, ContactSurfacesCombineAndPairsWithoutBlocksAreSkipped) {
  // Sphere pairs now go to the recorder, so what the contact pass prepared can be read without any
  // contact being made.
  dSetColliderOverride(dClassSphere, dClassSphere, recordingCollider);
  static ZEL_SurfaceBlock s1 = {0x4, 1.0f, 0.2f, 0.4f, 0.6f, 0.8f};
  static ZEL_SurfaceBlock s2 = {0x10, 0.0f, 0.4f, 0.0f, 0.2f, 0.0f};
  ZEL_GlobalParameters p = defaultParameters(0, 1000);
  ZEL_SetGlobalParameters(&p);
  // Unit spheres half a unit apart overlap, giving the one pair expected. Modes are or-ed, 0x4 |
  // 0x10 = 0x14, and the other five values are averaged, such as bounce (0.2 + 0.4) / 2 = 0.3.
  dBodyID a = ZEL_CreateBody_(&s1), b = ZEL_CreateBody_(&s2);
  ZEL_AddSphere_(a, 1);
  ZEL_AddSphere_(b, 1);
  ZEL_SetPosition(b, 0.5f, 0, 0);
  ZEL_UpdatePhysics(0.01f);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.asked, 256) << "a maximum above the buffer is clamped to it";
  EXPECT_EQ(seen.surface.mode, 0x14u);
  EXPECT_FLOAT_EQ(seen.surface.mu, 0.5f);
  EXPECT_FLOAT_EQ(seen.surface.bounce, 0.3f);
  EXPECT_FLOAT_EQ(seen.surface.bounce_vel, 0.2f);
  EXPECT_FLOAT_EQ(seen.surface.soft_erp, 0.4f);
  EXPECT_FLOAT_EQ(seen.surface.soft_cfm, 0.4f);
  // Surface fields with no counterpart in the block must arrive as zero, not as leftovers from the
  // buffer.
  EXPECT_EQ(seen.surface.mu2, 0.0f);
  EXPECT_EQ(seen.surface.slip1, 0.0f);

  // Two geoms of one body, a static geom (no body, no block) and a body made
  // without a block never reach the collider.
  seen = Seen();
  dBodyID c = ZEL_CreateBody_(&s1);
  ZEL_SetPosition(c, 20, 0, 0);
  ZEL_AddSphere_(c, 1);
  ZEL_AddSphere_(c, 1);
  // The spheres at 40, 40.5 and 41 all overlap one another. Only d has a block, so its two pairs
  // show that one missing block is enough to skip a pair.
  dGeomID loose = ZEL_AddSphere_(nullptr, 1);
  dGeomSetPosition(loose, 40, 0, 0);
  dBodyID blockless = ZEL_CreateBody_(nullptr);
  ZEL_AddSphere_(blockless, 1);
  ZEL_SetPosition(blockless, 40.5f, 0, 0);
  dBodyID d = ZEL_CreateBody_(&s2);
  ZEL_AddSphere_(d, 1);
  ZEL_SetPosition(d, 41, 0, 0);
  // Moved away from each other and from the rest, so that this valid pair cannot add a call to the
  // count.
  ZEL_SetPosition(a, -20, 0, 0);
  ZEL_SetPosition(b, -30, 0, 0);
  ZEL_UpdatePhysics(0.01f);
  EXPECT_EQ(seen.calls, 0);
  // The recorder is a global, so it is cleared for whatever runs next.
  seen = Seen();
}

// ------------------------------------------------------------------ settings

TEST_F(Flat, GlobalParametersRoundTripAndLeaveTheUnusedWordsAlone) {
  ZEL_GlobalParameters in = defaultParameters(1, 12);
  in.auto_disable = 1;
  in.auto_disable_linear_threshold = -0.5f;  // kept squared: reads back positive
  in.linear_damping = 0.25f;
  in.angular_damping = 0.125f;
  in.max_angular_speed = 30;
  ZEL_SetGlobalParameters(&in);
  ZEL_GlobalParameters out;
  // Filled with a pattern so that a word the getter does not write can be told from one it sets to
  // zero.
  std::memset(&out, 0xAB, sizeof out);
  ZEL_GetGlobalParameters(&out);
  // The flag goes in as 1 and reads back as 16, so a host should test it against zero and not
  // against 1.
  EXPECT_EQ(out.auto_disable, 16);
  EXPECT_FLOAT_EQ(out.auto_disable_linear_threshold, 0.5f);
  EXPECT_FLOAT_EQ(out.erp, in.erp);
  EXPECT_FLOAT_EQ(out.cfm, in.cfm);
  EXPECT_EQ(out.auto_disable_steps, in.auto_disable_steps);
  EXPECT_EQ(out.quick_iterations, 20);
  EXPECT_FLOAT_EQ(out.quick_w, 1.3f);
  EXPECT_FLOAT_EQ(out.linear_damping, 0.25f);
  EXPECT_FLOAT_EQ(out.angular_damping, 0.125f);
  EXPECT_FLOAT_EQ(out.max_angular_speed, 30);
  EXPECT_FLOAT_EQ(out.contact_surface_layer, in.contact_surface_layer);
  EXPECT_EQ(out.solver, 1);
  EXPECT_EQ(out.max_contacts, 12);
  for (uint32_t word : {out.unused44, out.unused48, out.unused64}) EXPECT_EQ(word, 0xABABABABu);
}

TEST_F(Flat, BodyBlocksModesMassAndRotation) {
  dBodyID b = ZEL_CreateBody_(nullptr);
  EXPECT_EQ(ZEL_GetMode(b), ZEL_ModeDynamic);
  ZEL_SetMode(b, ZEL_ModeKinematic);
  EXPECT_EQ(ZEL_GetMode(b), ZEL_ModeKinematic);
  // Kinematic wins over disabled when the mode is read. Only after the switch to dynamic, which
  // clears both states, does the same call read back as disabled.
  ZEL_SetMode(b, ZEL_ModeDisabled);
  EXPECT_EQ(ZEL_GetMode(b), ZEL_ModeKinematic) << "a disabled kinematic body reads kinematic";
  ZEL_SetMode(b, ZEL_ModeDynamic);
  EXPECT_EQ(ZEL_GetMode(b), ZEL_ModeDynamic);
  ZEL_SetMode(b, ZEL_ModeDisabled);
  EXPECT_EQ(ZEL_GetMode(b), ZEL_ModeDisabled);
  // A value that is no known mode leaves the body as it was.
  ZEL_SetMode(b, 7);
  EXPECT_EQ(ZEL_GetMode(b), ZEL_ModeDisabled);

  ZEL_SetMass(b, 5);
  EXPECT_EQ(ZEL_GetMass(b), 5.0f);
  // The inverse mass is looked at directly in the body, which is why the test includes the
  // internal objects header.
  EXPECT_EQ(b->inv_mass, 1.0f) << "only the mass field changes";

  ZEL_AutoDisableBlock ad = {1, 0.3f, 0.4f, 7, 0.5f}, ad_out;
  ZEL_SetAutoDisable(b, &ad);
  ZEL_GetAutoDisable(b, &ad_out);
  EXPECT_EQ(ad_out.flag, 1);
  EXPECT_FLOAT_EQ(ad_out.linear_threshold, 0.3f);
  EXPECT_FLOAT_EQ(ad_out.angular_threshold, 0.4f);
  EXPECT_EQ(ad_out.steps, 7);
  EXPECT_FLOAT_EQ(ad_out.time, 0.5f);
  ZEL_DampingBlock dmp = {0.1f, 0.2f, 0.3f, 0.4f, 9}, dmp_out;
  ZEL_SetDamping(b, &dmp);
  ZEL_GetDamping(b, &dmp_out);
  EXPECT_FLOAT_EQ(dmp_out.linear, 0.1f);
  EXPECT_FLOAT_EQ(dmp_out.angular, 0.2f);
  EXPECT_FLOAT_EQ(dmp_out.linear_threshold, 0.3f);
  EXPECT_FLOAT_EQ(dmp_out.angular_threshold, 0.4f);
  EXPECT_FLOAT_EQ(dmp_out.max_angular_speed, 9);

  // 90 degrees about x turns the other way round than dRFromEulerAngles' first angle.
  ZEL_SetRotation(b, 90, 0, 0);
  dMat3 R;
  dRFromEulerAngles(R, -dPI / 2, 0, 0);
  ZEL_RotationOutput r;
  ZEL_GetRotation_(b, ZEL_RotationOfBody, &r);
  // A dMat3 row takes four slots, so R[4 * i] walks down the first column, the x axis, and R[4 * i
  // + 1] down the second.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.x_axis[i], R[4 * i], 1e-6f);
    EXPECT_NEAR(r.y_axis[i], R[4 * i + 1], 1e-6f);
  }
  // Any other source reads the object as a matrix.
  ZEL_GetRotation_(R, 0, &r);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.y_axis[i], R[4 * i + 1]);

  // The twelve components are the distinct numbers 1 to 12, so a getter that returns the wrong
  // axis or the wrong vector shows up.
  dBodyAddForce(b, 1, 2, 3);
  dBodyAddTorque(b, 4, 5, 6);
  dBodySetLinearVel(b, 7, 8, 9);
  dBodySetAngularVel(b, 10, 11, 12);
  const dScalar got[] = {ZEL_GetForceX(b),     ZEL_GetForceY(b),     ZEL_GetForceZ(b),
                         ZEL_GetTorqueX(b),    ZEL_GetTorqueY(b),    ZEL_GetTorqueZ(b),
                         ZEL_GetLinearVelX(b), ZEL_GetLinearVelY(b), ZEL_GetLinearVelZ(b),
                         ZEL_GetAngularVelX(b), ZEL_GetAngularVelY(b), ZEL_GetAngularVelZ(b)};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], dScalar(i + 1));
}

TEST_F(Flat, GeomOffsetsAndFreeing) {
  static ZEL_SurfaceBlock s = {0, 1, 0, 0, 0, 0};
  dBodyID b = ZEL_CreateBody_(&s);
  dGeomID g = ZEL_AddBox_(b, 1, 1, 1);
  // The geom takes over the address of its body's block, which is what the contact pass reads.
  EXPECT_EQ(dGeomGetData(g), &s);
  EXPECT_EQ(ZEL_GeomX(g), 0.0f);
  ZEL_RotationOutput r;
  ZEL_GetRotation_(g, ZEL_RotationOfGeomOffset, &r);
  EXPECT_EQ(r.x_axis[0], 1.0f) << "no offset reads the identity";
  dGeomSetOffsetPosition(g, 1, 2, 3);
  EXPECT_EQ(ZEL_GeomX(g), 1.0f);
  EXPECT_EQ(ZEL_GeomY(g), 2.0f);
  EXPECT_EQ(ZEL_GeomZ(g), 3.0f);
  ZEL_RotateGeom(g, 0, 0, 90);
  ZEL_GetRotation_(g, ZEL_RotationOfGeomOffset, &r);
  dMat3 R;
  dRFromEulerAngles(R, 0, 0, -dPI / 2);  // the z angle turns the other way round
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.x_axis[i], R[4 * i], 1e-6f);
    EXPECT_NEAR(r.y_axis[i], R[4 * i + 1], 1e-6f);
  }
  // A quarter turn about z carries the x axis onto the y axis. This shows that the rotation really
  // took place, whichever its sign.
  EXPECT_NEAR(std::fabs(r.x_axis[1]), 1.0f, 1e-6f);
  // Freeing a geom hands back the body it was attached to.
  EXPECT_EQ(ZEL_FreeGeom_(ZEL_AddSphere_(b, 1)), b);
}

// A mesh geom's data goes with it: what the allocator handed out comes back.
long live_bytes = 0;
// The handlers in place before the swap. Either may be null, in which case the counting versions
// fall back to malloc and free.
dAllocFn *base_alloc = nullptr;
dFreeFn *base_free = nullptr;
void *countingAlloc(uint32_t size) {
  live_bytes += size;
  return base_alloc != nullptr ? base_alloc(size) : std::malloc(size);
}
// Subtracts the size the caller states, so the count returns to its start only if blocks are
// released with the size they were requested with.
void countingFree(void *p, uint32_t size) {
  live_bytes -= size;
  if (base_free != nullptr)
    base_free(p, size);
  else
    std::free(p);
}

TEST_F(Flat, FreeingAMeshGeomReleasesItsData) {
  static ZEL_SurfaceBlock s = {0, 1, 0, 0, 0, 0};
  dBodyID b = ZEL_CreateBody_(&s);
  // Warm the pose pool so that its one spare block does not count.
  ZEL_FreeGeom_(ZEL_AddSphere_(b, 1));
  base_alloc = dGetAllocHandler();
  base_free = dGetFreeHandler();
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(countingFree);
  // Compared against a baseline and not against zero, because the simulation itself was allocated
  // before counting began.
  const long before = live_bytes;
  dGeomID mesh = ZEL_AddTrimesh_(b, kSquareVertices, 4, kSquareIndices, 6, nullptr);
  EXPECT_GT(live_bytes, before);
  EXPECT_EQ(ZEL_FreeGeom_(mesh), b);
  EXPECT_EQ(live_bytes, before);
  // Put back before TearDown, so the fixture's own memory is released through the handlers it came
  // from.
  dSetAllocHandler(base_alloc);
  dSetFreeHandler(base_free);
}

// ------------------------------------------------------------------ joints

TEST_F(Flat, JointsByKind) {
  dBodyID a = ZEL_CreateBody_(nullptr), b = ZEL_CreateBody_(nullptr);
  // Contact joints and unknown kinds are refused with a null result, and the refused calls leave
  // the two bodies unconnected.
  EXPECT_EQ(ZEL_CreateJoint_(dJointKindContact, a, b), nullptr);
  EXPECT_EQ(ZEL_CreateJoint_(0, a, b), nullptr);
  EXPECT_EQ(ZEL_Connected(a, b), 0);

  dJointID ball = ZEL_CreateJoint_(dJointKindBall, a, b);
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ZEL_Connected(a, b), 1);
  ZEL_PositionJoint(ball, 1, 2, 3);
  EXPECT_EQ(ZEL_JointX(ball), 1.0f);
  EXPECT_EQ(ZEL_JointZ(ball), 3.0f);
  // A ball joint has no stops and no axis, so the limits are ignored and the getters read 0.
  ZEL_LimitJoint(ball, 1, -1);
  EXPECT_EQ(ZEL_JointMax(ball), 0.0f);
  EXPECT_EQ(ZEL_JointAxisX(ball), 0.0f);

  dJointID hinge = ZEL_CreateJoint_(dJointKindHinge, a, nullptr);
  ZEL_PositionJoint(hinge, 0, 0, 1);
  ZEL_SetJointAxis(hinge, 0, 1, 0);
  // The limits differ in size, 0.5 and -0.25, so swapped stops would be noticed.
  ZEL_LimitJoint(hinge, 0.5f, -0.25f);
  EXPECT_EQ(ZEL_JointZ(hinge), 1.0f);
  EXPECT_EQ(ZEL_JointAxisY(hinge), 1.0f);
  EXPECT_EQ(ZEL_JointMax(hinge), 0.5f);
  EXPECT_EQ(ZEL_JointMin(hinge), -0.25f);

  dJointID slider = ZEL_CreateJoint_(dJointKindSlider, b, nullptr);
  // A slider has no anchor; the call is ignored and the position reads 0, while its limits do
  // work.
  ZEL_PositionJoint(slider, 5, 5, 5);
  EXPECT_EQ(ZEL_JointX(slider), 0.0f);
  ZEL_LimitJoint(slider, 0.3f, -0.3f);
  EXPECT_EQ(ZEL_JointMax(slider), 0.3f);
  EXPECT_EQ(ZEL_JointMin(slider), -0.3f);

  // Contact joints do not count as connections.
  dBodyID c = ZEL_CreateBody_(nullptr), d = ZEL_CreateBody_(nullptr);
  dContactDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.geom.normal[2] = 1;
  // Made through the full interface, since ZEL_CreateJoint_ refuses this kind. It belongs to no
  // group, so the test destroys it itself.
  dJointID contact = dJointCreateContact(dBodyGetWorld(c), nullptr, &desc);
  dJointAttach(contact, c, d);
  EXPECT_EQ(ZEL_Connected(c, d), 0);
  dJointDestroy(contact);
}

}  // namespace

namespace {

// The mesh data the flat interface made for a mesh geom left in the space
// goes with the simulation: every byte the library took comes back.
TEST(FlatHost, FreeingTheSimulationReleasesMeshDataLeftInIt) {
  // The counting handlers go in before the simulation is created, which the Flat fixture would not
  // allow. Its whole lifetime is then counted, and the total can be held to exactly zero.
  base_alloc = dGetAllocHandler();
  base_free = dGetFreeHandler();
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(countingFree);
  live_bytes = 0;
  ZEL_CreateSimulation_();
  static ZEL_SurfaceBlock s = {0, 1, 0, 0, 0, 0};
  dBodyID b = ZEL_CreateBody_(&s);
  ZEL_AddTrimesh_(b, kSquareVertices, 4, kSquareIndices, 6, nullptr);
  // One mesh hangs on a body and this one has none, so the release cannot depend on finding mesh
  // geoms through their bodies.
  ZEL_AddTrimesh_(nullptr, kSquareVertices, 4, kSquareIndices, 6, nullptr);
  // One step makes the simulation allocate whatever it needs for stepping, so that memory is
  // covered by the count too.
  ZEL_UpdatePhysics(0.01f);
  ZEL_FreeSimulation_();
  EXPECT_EQ(live_bytes, 0);
  dSetAllocHandler(base_alloc);
  dSetFreeHandler(base_free);
}

}  // namespace
