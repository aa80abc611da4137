// The flat host interface: one simulation in library globals, driven through
// handles that are plain addresses. Everything here is a thin sequence of
// calls into the full interface; the order of those calls is part of what
// the host relies on (setters run in block order, contacts are created in
// collider order), so keep it.
#include <minizel/minizel.h>

#include <cstring>

#include "dynamics/objects.h"

namespace {

// Keeps one world, one collision space and one group of contact joints in globals that the
// exported functions share, so a process holds one simulation at a time and calls must not
// overlap. ZEL_CreateSimulation_ has to run before anything that touches the world or the space,
// and ZEL_FreeSimulation_ comes last. In between, the host creates bodies, hangs geoms and joints
// on them and calls ZEL_UpdatePhysics, which collides the space, turns the touching pairs into
// contact joints, steps the world and drops those joints again. A surface block given to a body
// travels by pointer to its geoms, where the contact callback reads it.
dWorldID sim_world = nullptr;
dSpaceID sim_space = nullptr;
// Holds the contact joints of the current step. Joints the host makes stay out of this group,
// because it is emptied on every update.
dJointGroupID sim_contacts = nullptr;
// 1 selects dWorldQuickStep; every other value, the initial 0 included, selects dWorldStep.
int sim_solver = 0;
// While this is zero or negative the callback creates no contacts, so bodies pass through each
// other until ZEL_SetGlobalParameters supplies a positive limit.
int sim_max_contacts = 0;

// The contact records of one geom pair. The callback fills at most this many,
// whatever the host asked for.
constexpr int kContactBuffer = 256;
// Overwritten for each geom pair, so a record is good only until the next callback. It is also the
// reason two collision passes cannot run at the same time.
dContactDesc contact_buffer[kContactBuffer];

// Degrees to radians as the host's scripts have always had it: 180/pi
// rounded to single precision, divided in double precision.
constexpr double kDegreesPerRadian = static_cast<double>(57.29578f);

// Shared by body and geom rotations so that both follow one sign convention: the x and z angles
// are negated, y keeps its sign. For example, (90, 90, 0) degrees reaches dRFromEulerAngles as
// about (-1.5708, 1.5708, 0). The quotient is narrowed to dScalar only after the division.
void rotationFromDegrees(dScalar ax, dScalar ay, dScalar az, dMat3 R) {
  dRFromEulerAngles(R, static_cast<dScalar>(-ax / kDegreesPerRadian),
                    static_cast<dScalar>(ay / kDegreesPerRadian),
                    static_cast<dScalar>(-az / kDegreesPerRadian));
}

// Runs once for each pair dSpaceCollide reports. It prepares the surface part of the records from
// both blocks, lets dCollide fill in the geometry, then makes one contact joint for each contact
// found. Bodies linked by a host joint are not filtered out here, so they can still collide with
// each other.
void contactCallback(void *, dGeomID o1, dGeomID o2) {
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  // Geoms of the same body must not push on each other. Two geoms without a body also stop here,
  // since both handles are null.
  if (b1 == b2) return;
  const ZEL_SurfaceBlock *s1 = static_cast<const ZEL_SurfaceBlock *>(dGeomGetData(o1));
  const ZEL_SurfaceBlock *s2 = static_cast<const ZEL_SurfaceBlock *>(dGeomGetData(o2));
  // A geom without a surface block (a static geom, or a body made without a
  // block) has nothing to collide with.
  if (s1 == nullptr || s2 == nullptr) return;
  // Works on a copy, so the host reads back the limit it set: with 1000 requested, a pair gets at
  // most 256 contacts while ZEL_GetGlobalParameters still reports 1000.
  int wanted = sim_max_contacts;
  if (wanted > kContactBuffer) wanted = kContactBuffer;
  if (wanted <= 0) return;
  // The number of contacts is not known yet, so all the records that could be used are prepared.
  // If 8 are wanted and dCollide finds 3, the other 5 are simply left unused.
  for (int i = 0; i < wanted; ++i) {
    dContactDesc &c = contact_buffer[i];
    // Fields the blocks do not supply read as zero whatever the mode bits.
    std::memset(&c.surface, 0, sizeof c.surface);
    std::memset(c.fdir1, 0, sizeof c.fdir1);
    // A mode bit set in either block applies to the contact, while the numbers below are averaged:
    // friction 0.4 against 0.8 gives 0.6. The average is taken even if only one side set the bit,
    // so a bounce of 0.5 against 0 becomes 0.25.
    c.surface.mode = s2->mode | s1->mode;
    c.surface.mu = (s2->mu + s1->mu) * 0.5f;
    c.surface.bounce = (s2->bounce + s1->bounce) * 0.5f;
    c.surface.bounce_vel = (s2->bounce_vel + s1->bounce_vel) * 0.5f;
    c.surface.soft_erp = (s2->soft_erp + s1->soft_erp) * 0.5f;
    c.surface.soft_cfm = (s2->soft_cfm + s1->soft_cfm) * 0.5f;
  }
  // Passing the address of the first geom member with the size of a whole dContactDesc as the
  // stride makes each result land inside its own record, beside the surface values prepared above.
  const int n = dCollide(o1, o2, wanted, &contact_buffer[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) {
    dJointID j = dJointCreateContact(sim_world, sim_contacts, &contact_buffer[i]);
    // The bodies are attached in the order in which their geoms went to dCollide, so the contact's
    // direction keeps its meaning. Swapping one pair without the other would reverse it.
    dJointAttach(j, b1, b2);
  }
}

// Every geom-adding function ends the same way: attach, share the body's block.
dGeomID adopt(dGeomID g, dBodyID b) {
  if (g == nullptr) return nullptr;  // out of memory
  dGeomSetBody(g, b);
  if (b != nullptr) dGeomSetData(g, dBodyGetData(b));
  return g;
}

// Fetches the whole anchor and returns component k, which must be 0 to 2. Sliders and other kinds
// without an anchor here yield 0, which a caller cannot tell from an anchor at the origin.
dScalar anchorComponent(dJointID j, int k) {
  dVec3 a;
  switch (dJointGetType(j)) {
    case dJointKindBall: dJointGetBallAnchor(j, a); return a[k];
    case dJointKindHinge: dJointGetHingeAnchor(j, a); return a[k];
    default: return 0;
  }
}
dScalar axisComponent(dJointID j, int k) {
  if (dJointGetType(j) != dJointKindHinge) return 0;
  dVec3 a;
  dJointGetHingeAxis(j, a);
  return a[k];
}
// Reads the limit that ZEL_LimitJoint writes, with param choosing the high or the low stop. Ball
// joints have no stops here and read as 0.
dScalar stop(dJointID j, int param) {
  switch (dJointGetType(j)) {
    case dJointKindHinge: return dJointGetHingeParam(j, param);
    case dJointKindSlider: return dJointGetSliderParam(j, param);
    default: return 0;
  }
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------ simulation

void ZEL_HOSTCALL ZEL_CreateSimulation_(void) {
  // The library has to be started before any object is made. The solver choice and contact limit
  // are not reset here, so they carry over from an earlier simulation in the same process.
  dInitZEL();
  sim_world = dWorldCreate();
  sim_space = dHashSpaceCreate(nullptr);
  sim_contacts = dJointGroupCreate();
}

// Takes things down in dependency order: meshes while the space can still list them, then the
// space, then the contact joints while their world exists, then the world, and the library last.
// Handles the host still holds are invalid afterwards.
void ZEL_HOSTCALL ZEL_FreeSimulation_(void) {
  // The mesh data ZEL_AddTrimesh_ made goes with its geom, also with the
  // geoms the host never freed. From the back: removing a geom leaves the
  // places before it as they are.
  for (int i = dSpaceGetNumGeoms(sim_space) - 1; i >= 0; --i) {
    dGeomID g = dSpaceGetGeom(sim_space, i);
    if (g != nullptr && dGeomGetClass(g) == dClassTriMesh) ZEL_FreeGeom_(g);
  }
  dSpaceDestroy(sim_space);
  dJointGroupEmpty(sim_contacts);
  dJointGroupDestroy(sim_contacts);
  dWorldDestroy(sim_world);
  dCloseZEL();
}

void ZEL_HOSTCALL ZEL_SetGravity(dScalar x, dScalar y, dScalar z) { dWorldSetGravity(sim_world, x, y, z); }

// Applies every field, so the block must be filled in completely. To change one setting, read the
// block with ZEL_GetGlobalParameters, edit it and pass it back.
void ZEL_HOSTCALL ZEL_SetGlobalParameters(const ZEL_GlobalParameters *p) {
  dWorldSetERP(sim_world, p->erp);
  dWorldSetCFM(sim_world, p->cfm);
  dWorldSetAutoDisableFlag(sim_world, p->auto_disable);
  dWorldSetAutoDisableLinearThreshold(sim_world, p->auto_disable_linear_threshold);
  dWorldSetAutoDisableAngularThreshold(sim_world, p->auto_disable_angular_threshold);
  dWorldSetAutoDisableSteps(sim_world, p->auto_disable_steps);
  dWorldSetAutoDisableTime(sim_world, p->auto_disable_time);
  dWorldSetQuickStepNumIterations(sim_world, p->quick_iterations);
  dWorldSetQuickStepW(sim_world, p->quick_w);
  dWorldSetLinearDamping(sim_world, p->linear_damping);
  dWorldSetAngularDamping(sim_world, p->angular_damping);
  dWorldSetMaxAngularSpeed(sim_world, p->max_angular_speed);
  dWorldSetContactMaxCorrectingVel(sim_world, p->contact_max_correcting_vel);
  dWorldSetContactSurfaceLayer(sim_world, p->contact_surface_layer);
  // These two have no counterpart in the world; they are kept here and take effect at the next
  // ZEL_UpdatePhysics.
  sim_solver = p->solver;
  sim_max_contacts = p->max_contacts;
}

void ZEL_HOSTCALL ZEL_GetGlobalParameters(ZEL_GlobalParameters *p) {
  p->erp = dWorldGetERP(sim_world);
  p->cfm = dWorldGetCFM(sim_world);
  p->auto_disable = dWorldGetAutoDisableFlag(sim_world);
  p->auto_disable_linear_threshold = dWorldGetAutoDisableLinearThreshold(sim_world);
  p->auto_disable_angular_threshold = dWorldGetAutoDisableAngularThreshold(sim_world);
  p->auto_disable_steps = dWorldGetAutoDisableSteps(sim_world);
  p->auto_disable_time = dWorldGetAutoDisableTime(sim_world);
  p->quick_iterations = dWorldGetQuickStepNumIterations(sim_world);
  p->quick_w = dWorldGetQuickStepW(sim_world);
  p->linear_damping = dWorldGetLinearDamping(sim_world);
  p->angular_damping = dWorldGetAngularDamping(sim_world);
  p->max_angular_speed = dWorldGetMaxAngularSpeed(sim_world);
  p->contact_max_correcting_vel = dWorldGetContactMaxCorrectingVel(sim_world);
  p->contact_surface_layer = dWorldGetContactSurfaceLayer(sim_world);
  p->solver = sim_solver;
  p->max_contacts = sim_max_contacts;
}

// Advances the simulation by h. Collision comes first because the solver needs this step's contact
// joints, and the group is emptied last because those joints describe positions the step has just
// changed. Without that, old contacts would pile up and keep acting.
void ZEL_HOSTCALL ZEL_UpdatePhysics(dScalar h) {
  dSpaceCollide(sim_space, nullptr, contactCallback);
  if (sim_solver == 1)
    dWorldQuickStep(sim_world, h);
  else
    dWorldStep(sim_world, h);
  dJointGroupEmpty(sim_contacts);
}

// ------------------------------------------------------------------ bodies

dBodyID ZEL_HOSTCALL ZEL_CreateBody_(void *block) {
  dBodyID b = dBodyCreate(sim_world);
  if (b != nullptr) dBodySetData(b, block);
  return b;
}

// Each change is made only if the body is not already in that state, so repeating a mode does
// nothing. An unknown mode leaves the body as it is.
void ZEL_HOSTCALL ZEL_SetMode(dBodyID b, int mode) {
  switch (mode) {
    case ZEL_ModeDynamic:
      if (dBodyIsKinematic(b)) dBodySetDynamic(b);
      if (!dBodyIsEnabled(b)) dBodyEnable(b);
      break;
    case ZEL_ModeKinematic:
      // A disabled body is woken as well, so leaving ZEL_ModeDisabled for kinematic takes one
      // call.
      if (!dBodyIsEnabled(b)) dBodyEnable(b);
      if (!dBodyIsKinematic(b)) dBodySetKinematic(b);
      break;
    case ZEL_ModeDisabled:
      if (dBodyIsEnabled(b)) dBodyDisable(b);
      break;
    default:
      break;
  }
}

// The kinematic test comes first, so a kinematic body is reported as such even while it is
// disabled.
int ZEL_HOSTCALL ZEL_GetMode(dBodyID b) {
  if (dBodyIsKinematic(b)) return ZEL_ModeKinematic;
  return dBodyIsEnabled(b) ? ZEL_ModeDynamic : ZEL_ModeDisabled;
}

void ZEL_HOSTCALL ZEL_SetAutoDisable(dBodyID b, const ZEL_AutoDisableBlock *blk) {
  dBodySetAutoDisableFlag(b, blk->flag);
  dBodySetAutoDisableLinearThreshold(b, blk->linear_threshold);
  dBodySetAutoDisableAngularThreshold(b, blk->angular_threshold);
  dBodySetAutoDisableSteps(b, blk->steps);
  dBodySetAutoDisableTime(b, blk->time);
}

void ZEL_HOSTCALL ZEL_GetAutoDisable(dBodyID b, ZEL_AutoDisableBlock *blk) {
  // Normalizes the flag to exactly 0 or 1 for the host.
  blk->flag = dBodyGetAutoDisableFlag(b) ? 1 : 0;
  blk->linear_threshold = dBodyGetAutoDisableLinearThreshold(b);
  blk->angular_threshold = dBodyGetAutoDisableAngularThreshold(b);
  blk->steps = dBodyGetAutoDisableSteps(b);
  blk->time = dBodyGetAutoDisableTime(b);
}

void ZEL_HOSTCALL ZEL_SetDamping(dBodyID b, const ZEL_DampingBlock *blk) {
  dBodySetLinearDamping(b, blk->linear);
  dBodySetAngularDamping(b, blk->angular);
  dBodySetLinearDampingThreshold(b, blk->linear_threshold);
  dBodySetAngularDampingThreshold(b, blk->angular_threshold);
  dBodySetMaxAngularSpeed(b, blk->max_angular_speed);
}

void ZEL_GetDamping(dBodyID b, ZEL_DampingBlock *blk) {
  blk->linear = dBodyGetLinearDamping(b);
  blk->angular = dBodyGetAngularDamping(b);
  blk->linear_threshold = dBodyGetLinearDampingThreshold(b);
  blk->angular_threshold = dBodyGetAngularDampingThreshold(b);
  blk->max_angular_speed = dBodyGetMaxAngularSpeed(b);
}

void ZEL_HOSTCALL ZEL_SetMass(dBodyID b, dScalar mass) { b->mass.mass = mass; }
dScalar ZEL_HOSTCALL ZEL_GetMass(dBodyID b) { return b->mass.mass; }

void ZEL_HOSTCALL ZEL_SetPosition(dBodyID b, dScalar x, dScalar y, dScalar z) { dBodySetPosition(b, x, y, z); }

void ZEL_HOSTCALL ZEL_SetRotation(dBodyID b, dScalar ax, dScalar ay, dScalar az) {
  dMat3 R;
  rotationFromDegrees(ax, ay, az, R);
  dBodySetRotation(b, R);
}

dScalar ZEL_HOSTCALL ZEL_GetX(dBodyID b) { return dBodyGetPosition(b)[0]; }
dScalar ZEL_HOSTCALL ZEL_GetY(dBodyID b) { return dBodyGetPosition(b)[1]; }
dScalar ZEL_HOSTCALL ZEL_GetZ(dBodyID b) { return dBodyGetPosition(b)[2]; }

// The source value alone decides how obj is interpreted: a body, a geom, or, for any other value,
// a pointer to a matrix in the library's own layout. A mismatched pair would read unrelated
// memory.
void ZEL_HOSTCALL ZEL_GetRotation_(void *obj, int source, ZEL_RotationOutput *out) {
  const dScalar *R;
  if (source == ZEL_RotationOfBody)
    R = dBodyGetRotation(static_cast<dBodyID>(obj));
  else if (source == ZEL_RotationOfGeomOffset)
    R = dGeomGetOffsetRotation(static_cast<dGeomID>(obj));
  else
    R = static_cast<const dScalar *>(obj);
  // Rows are four scalars apart, so the x axis is the first column, R[0], R[4], R[8], and the y
  // axis the second, R[1], R[5], R[9]. The third axis is left out because it follows as the cross
  // product of x and y.
  for (int i = 0; i < 3; ++i) {
    out->x_axis[i] = R[4 * i];
    out->y_axis[i] = R[4 * i + 1];
  }
}

dScalar ZEL_HOSTCALL ZEL_GetLinearVelX(dBodyID b) { return dBodyGetLinearVel(b)[0]; }
dScalar ZEL_HOSTCALL ZEL_GetLinearVelY(dBodyID b) { return dBodyGetLinearVel(b)[1]; }
dScalar ZEL_HOSTCALL ZEL_GetLinearVelZ(dBodyID b) { return dBodyGetLinearVel(b)[2]; }
dScalar ZEL_HOSTCALL ZEL_GetAngularVelX(dBodyID b) { return dBodyGetAngularVel(b)[0]; }
dScalar ZEL_HOSTCALL ZEL_GetAngularVelY(dBodyID b) { return dBodyGetAngularVel(b)[1]; }
dScalar ZEL_HOSTCALL ZEL_GetAngularVelZ(dBodyID b) { return dBodyGetAngularVel(b)[2]; }
dScalar ZEL_HOSTCALL ZEL_GetForceX(dBodyID b) { return dBodyGetForce(b)[0]; }
dScalar ZEL_HOSTCALL ZEL_GetForceY(dBodyID b) { return dBodyGetForce(b)[1]; }
dScalar ZEL_HOSTCALL ZEL_GetForceZ(dBodyID b) { return dBodyGetForce(b)[2]; }
dScalar ZEL_HOSTCALL ZEL_GetTorqueX(dBodyID b) { return dBodyGetTorque(b)[0]; }
dScalar ZEL_HOSTCALL ZEL_GetTorqueY(dBodyID b) { return dBodyGetTorque(b)[1]; }
dScalar ZEL_HOSTCALL ZEL_GetTorqueZ(dBodyID b) { return dBodyGetTorque(b)[2]; }

// ------------------------------------------------------------------ geoms

dGeomID ZEL_HOSTCALL ZEL_AddSphere_(dBodyID b, dScalar radius) {
  return adopt(dCreateSphere(sim_space, radius), b);
}

dGeomID ZEL_HOSTCALL ZEL_AddBox_(dBodyID b, dScalar lx, dScalar ly, dScalar lz) {
  return adopt(dCreateBox(sim_space, lx, ly, lz), b);
}

dGeomID ZEL_HOSTCALL ZEL_AddCylinder_(dBodyID b, dScalar radius, dScalar length) {
  return adopt(dCreateCylinder(sim_space, radius, length), b);
}

dGeomID ZEL_HOSTCALL ZEL_AddCapsule_(dBodyID b, dScalar radius, dScalar length) {
  return adopt(dCreateCapsule(sim_space, radius, length), b);
}

// Vertices are tightly packed triples and each triangle takes three indices. index_count counts
// indices, not triangles, so a two-triangle quad passes 6. The mesh data made here belongs to the
// new geom and is released by ZEL_FreeGeom_.
dGeomID ZEL_HOSTCALL ZEL_AddTrimesh_(dBodyID b, const dScalar *vertices, int vertex_count,
                                     const uint32_t *indices, int index_count,
                                     const dScalar *normals) {
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  if (d == nullptr) return nullptr;
  dGeomTriMeshDataBuildSingle1(d, vertices, 3 * sizeof(dScalar), vertex_count, indices, index_count,
                               3 * sizeof(uint32_t), normals);
  dGeomID g = dCreateTriMesh(sim_space, d, nullptr, nullptr, nullptr);
  if (g == nullptr) {
    // Only a geom carries its data to ZEL_FreeGeom_.
    dGeomTriMeshDataDestroy(d);
    return nullptr;
  }
  return adopt(g, b);
}

// Returns the body the geom was attached to, or null for a static one. The body and the mesh data
// are both looked up through the geom, so they have to be read before it is destroyed.
dBodyID ZEL_HOSTCALL ZEL_FreeGeom_(dGeomID g) {
  dBodyID b = dGeomGetBody(g);
  if (dGeomGetClass(g) == dClassTriMesh) dGeomTriMeshDataDestroy(dGeomTriMeshGetData(g));
  dGeomDestroy(g);
  return b;
}

// Turns the geom relative to its body, using the same angle convention as ZEL_SetRotation.
void ZEL_HOSTCALL ZEL_RotateGeom(dGeomID g, dScalar ax, dScalar ay, dScalar az) {
  dMat3 R;
  rotationFromDegrees(ax, ay, az, R);
  dGeomSetOffsetRotation(g, R);
}

// Position relative to the body. A geom without an offset sits at the body's origin and reads as
// 0.
dScalar ZEL_HOSTCALL ZEL_GeomX(dGeomID g) { return dGeomIsOffset(g) ? dGeomGetOffsetPosition(g)[0] : 0; }
dScalar ZEL_HOSTCALL ZEL_GeomY(dGeomID g) { return dGeomIsOffset(g) ? dGeomGetOffsetPosition(g)[1] : 0; }
dScalar ZEL_HOSTCALL ZEL_GeomZ(dGeomID g) { return dGeomIsOffset(g) ? dGeomGetOffsetPosition(g)[2] : 0; }

// ------------------------------------------------------------------ joints

dJointID ZEL_HOSTCALL ZEL_CreateJoint_(int kind, dBodyID b1, dBodyID b2) {
  dJointID j = nullptr;
  switch (kind) {
    case dJointKindBall: j = dJointCreateBall(sim_world, nullptr); break;
    case dJointKindHinge: j = dJointCreateHinge(sim_world, nullptr); break;
    case dJointKindSlider: j = dJointCreateSlider(sim_world, nullptr); break;
    default: return nullptr;
  }
  if (j != nullptr) dJointAttach(j, b1, b2);
  return j;
}

// Contact joints do not count, so bodies that merely touch are not reported as connected.
int ZEL_HOSTCALL ZEL_Connected(dBodyID b1, dBodyID b2) {
  return dAreConnectedExcluding(b1, b2, dJointKindContact);
}

// Has an effect on ball and hinge joints only; a slider has no anchor to place, and the call is
// ignored.
void ZEL_HOSTCALL ZEL_PositionJoint(dJointID j, dScalar x, dScalar y, dScalar z) {
  switch (dJointGetType(j)) {
    case dJointKindBall: dJointSetBallAnchor(j, x, y, z); break;
    case dJointKindHinge: dJointSetHingeAnchor(j, x, y, z); break;
    default: break;
  }
}


dScalar ZEL_HOSTCALL ZEL_JointX(dJointID j) { return anchorComponent(j, 0); }
dScalar ZEL_HOSTCALL ZEL_JointY(dJointID j) { return anchorComponent(j, 1); }
dScalar ZEL_HOSTCALL ZEL_JointZ(dJointID j) { return anchorComponent(j, 2); }

void ZEL_HOSTCALL ZEL_SetJointAxis(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (dJointGetType(j) == dJointKindHinge) dJointSetHingeAxis(j, x, y, z);
}

dScalar ZEL_HOSTCALL ZEL_JointAxisX(dJointID j) { return axisComponent(j, 0); }
dScalar ZEL_HOSTCALL ZEL_JointAxisY(dJointID j) { return axisComponent(j, 1); }
dScalar ZEL_HOSTCALL ZEL_JointAxisZ(dJointID j) { return axisComponent(j, 2); }

// The upper limit comes first in the argument list: (1.5, -0.5) allows the range from -0.5 to 1.5.
// Hinge limits are passed on without the degree conversion that rotations get. Ball joints ignore
// the call.
void ZEL_HOSTCALL ZEL_LimitJoint(dJointID j, dScalar max, dScalar min) {
  switch (dJointGetType(j)) {
    case dJointKindHinge:
      dJointSetHingeParam(j, dJointParamHighStop, max);
      dJointSetHingeParam(j, dJointParamLowStop, min);
      break;
    case dJointKindSlider:
      dJointSetSliderParam(j, dJointParamHighStop, max);
      dJointSetSliderParam(j, dJointParamLowStop, min);
      break;
    default:
      break;
  }
}

dScalar ZEL_HOSTCALL ZEL_JointMax(dJointID j) { return stop(j, dJointParamHighStop); }
dScalar ZEL_HOSTCALL ZEL_JointMin(dJointID j) { return stop(j, dJointParamLowStop); }

}  // extern "C"
