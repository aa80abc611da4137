// miniZEL: rigid bodies (see objects.h).
#include <initializer_list>
#include <limits>

#include <minizel/matrix.h>
#include <minizel/rotation.h>
#include <minizel/zelmath.h>

#include "joints/joint.h"
#include "collision/geom.h"
#include "dynamics/objects.h"
#include "core/vecops.h"

using namespace zel;

namespace {

// Squared storage of speed thresholds; the getters undo it.
inline dScalar squared(dScalar t) { return t * t; }
inline dScalar unsquared(dScalar t2) { return std::sqrt(t2); }

// Bytes of n velocity samples, or 0 when that does not fit an allocation size.
inline uint32_t sampleBytes(uint32_t n) {
  const uint64_t bytes = uint64_t(n) * sizeof(dVec3);
  return bytes > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(bytes);
}

inline void setIdentityInverseInertia(dxBody *b) { dRSetIdentity(b->inv_inertia); }

// Inverse inertia and mass from b->mass. An inertia that is not positive
// definite cannot be inverted; the identity keeps the body usable.
void deriveInverses(dxBody *b) {
  if (!dInvertPDMatrix(b->mass.I, b->inv_inertia, 3)) setIdentityInverseInertia(b);
  b->inv_mass = 1 / b->mass.mass;
}

// The damping flags follow the scales: any nonzero scale, NaN included,
// switches damping on.
inline void setFlagIf(uint32_t &flags, uint32_t bit, bool on) {
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

}  // namespace

//------------------------------------------------------------------ dxBody

dxBody::dxBody(dxWorld *w) : dObject(w) {
  // Unit mass and inertia at the origin; the inverses are set, not computed,
  // so a fresh body needs no inversion.
  dMassSetZero(&mass);
  mass.mass = 1;
  mass.I[0] = mass.I[5] = mass.I[10] = 1;
  dRSetIdentity(inv_inertia);
  inv_mass = 1;

  zero3(pos);
  pos[3] = 0;
  dQSetIdentity(q);
  dRSetIdentity(rotation);
  for (dScalar *v : {lvel, avel, facc, tacc, finite_rotation_axis}) v[0] = v[1] = v[2] = v[3] = 0;

  addObjectToList(reinterpret_cast<dObject **>(&w->first_body));
  w->body_count++;

  // No arrays yet: the defaults then size them for the world's sample count.
  auto_disable = dxAutoDisable{0, 0, 0, 0, 0};
  dBodySetAutoDisableDefaults(this);
  time_left = auto_disable.idle_time;
  steps_left = auto_disable.idle_steps;

  dBodySetDampingDefaults(this);
  flags |= w->body_flags & dBodyFlagMaxAngularSpeed;
  flags |= dBodyFlagGyroscopic;
  max_angular_speed = w->max_angular_speed;
}

dxBody::~dxBody() { freeSamples(); }

void dxBody::freeSamples() {
  const uint32_t bytes = sampleBytes(auto_disable.average_samples);
  if (lvel_samples != nullptr) dFree(lvel_samples, bytes);
  if (avel_samples != nullptr) dFree(avel_samples, bytes);
  lvel_samples = avel_samples = nullptr;
}

void dxBody::setAverageSamples(uint32_t n) {
  freeSamples();
  auto_disable.average_samples = n;
  sample_index = 0;
  samples_full = 0;
  if (n == 0) return;

  // The arrays must hold exactly average_samples entries, since the idle test
  // writes and averages that many. When they cannot be had (out of memory,
  // or a count whose byte size does not fit), sampling is switched off
  // rather than left pointing at too little memory.
  const uint32_t bytes = sampleBytes(n);
  if (bytes != 0) {
    lvel_samples = static_cast<dVec3 *>(dAlloc(bytes));
    avel_samples = static_cast<dVec3 *>(dAlloc(bytes));
  }
  if (lvel_samples == nullptr || avel_samples == nullptr) {
    freeSamples();
    auto_disable.average_samples = 0;
  }
}

void dxBody::markGeomsMoved() {
  // Attached geoms cache their pose and bounds.
  for (dxGeom *g = first_geom; g != nullptr; g = g->body_next) markGeomMoved(g);
}

void dxBody::markGeomsStale() {
  for (dxGeom *g = first_geom; g != nullptr; g = g->body_next) markGeomStale(g);
}

void zel::bodyDestroy(dxBody *b) {
  // The geoms survive, free at the body's last pose; detaching unlinks each
  // from the list, so read the next one first.
  for (dxGeom *g = b->first_geom; g != nullptr;) {
    dxGeom *next = g->body_next;
    dGeomSetBody(g, nullptr);
    g = next;
  }

  // Joints survive, detached from both sides: cut the far side's reference to
  // this body first, so that the detach below only touches the other body.
  // Links are popped off the head rather than walked: a joint attached to
  // this body in both slots has its second link in this list too, and the
  // detach removes it (and clears its `next`) behind a walker's back.
  while (dxJointLink *l = b->first_joint) {
    b->first_joint = l->next;
    dxJoint *j = l->joint;
    const int k = (l == &j->link[0]) ? 0 : 1;
    j->link[1 - k].other = nullptr;
    l->next = nullptr;
    jointDetach(j);
  }

  b->removeObjectFromList();
  b->world->body_count--;
  delete b;  // releases the sample arrays, then dFree with sizeof(dxBody)
}

//------------------------------------------------------------------ lifetime and data

extern "C" ZEL_API dBodyID dBodyCreate(dWorldID w) {
  // The constructor links the body into w only once its memory exists.
  void *mem = dAlloc(sizeof(dxBody));
  if (mem == nullptr) return nullptr;
  dxBody *b = new (mem) dxBody(w);
  // A body whose idle-sample arrays could not be had would quietly sample
  // differently from its world's other bodies: creation fails instead.
  const uint32_t wanted = w->auto_disable.average_samples;
  if (wanted != 0 && sampleBytes(wanted) != 0 && b->lvel_samples == nullptr) {
    bodyDestroy(b);
    return nullptr;
  }
  return b;
}

extern "C" ZEL_API void ZEL_HOSTCALL dBodyDestroy(dBodyID b) { bodyDestroy(b); }

extern "C" ZEL_API dWorldID dBodyGetWorld(dBodyID b) { return b->world; }
extern "C" ZEL_API void ZEL_HOSTCALL dBodySetData(dBodyID b, void *data) { b->data = data; }
extern "C" ZEL_API void *dBodyGetData(dBodyID b) { return b->data; }

//------------------------------------------------------------------ pose and velocity

extern "C" ZEL_API void ZEL_HOSTCALL dBodySetPosition(dBodyID b, dScalar x, dScalar y, dScalar z) {
  set3(b->pos, x, y, z);
  b->markGeomsMoved();
}

extern "C" ZEL_API void dBodySetRotation(dBodyID b, const dMat3 R) {
  for (int i = 0; i < 12; ++i) b->rotation[i] = R[i];
  dOrthogonalizeR(b->rotation);
  // The quaternion comes from the matrix as given; normalising it absorbs
  // the small non-orthogonality the matrix had.
  dQfromR(b->q, R);
  if (!dSafeNormalize4(b->q)) dQSetIdentity(b->q);
  b->markGeomsMoved();
}

extern "C" ZEL_API void dBodySetQuaternion(dBodyID b, const dQuat q) {
  copy4(b->q, q);
  if (!dSafeNormalize4(b->q)) dQSetIdentity(b->q);
  dRfromQ(b->rotation, b->q);
  b->markGeomsMoved();
}

extern "C" ZEL_API void dBodySetLinearVel(dBodyID b, dScalar x, dScalar y, dScalar z) {
  set3(b->lvel, x, y, z);
}
extern "C" ZEL_API void dBodySetAngularVel(dBodyID b, dScalar x, dScalar y, dScalar z) {
  set3(b->avel, x, y, z);
}

extern "C" ZEL_API const dScalar *dBodyGetPosition(dBodyID b) { return b->pos; }
extern "C" ZEL_API const dScalar *dBodyGetRotation(dBodyID b) { return b->rotation; }
extern "C" ZEL_API const dScalar *dBodyGetQuaternion(dBodyID b) { return b->q; }
extern "C" ZEL_API const dScalar *dBodyGetLinearVel(dBodyID b) { return b->lvel; }
extern "C" ZEL_API const dScalar *dBodyGetAngularVel(dBodyID b) { return b->avel; }
extern "C" ZEL_API const dScalar *dBodyGetForce(dBodyID b) { return b->facc; }
extern "C" ZEL_API const dScalar *dBodyGetTorque(dBodyID b) { return b->tacc; }

extern "C" ZEL_API void dBodyCopyPosition(dBodyID b, dVec3 out) { copy3(out, b->pos); }
extern "C" ZEL_API void dBodyCopyRotation(dBodyID b, dMat3 out) {
  for (int i = 0; i < 12; ++i) out[i] = b->rotation[i];
}
extern "C" ZEL_API void dBodyCopyQuaternion(dBodyID b, dQuat out) { copy4(out, b->q); }

//------------------------------------------------------------------ mass

extern "C" ZEL_API void dBodySetMass(dBodyID b, const dMass *m) {
  b->mass = *m;
  deriveInverses(b);
}

extern "C" ZEL_API void dBodyGetMass(dBodyID b, dMass *m) { *m = b->mass; }

extern "C" ZEL_API void dBodySetDynamic(dBodyID b) { deriveInverses(b); }

extern "C" ZEL_API void dBodySetKinematic(dBodyID b) {
  for (int i = 0; i < 12; ++i) b->inv_inertia[i] = 0;
  b->inv_mass = 0;
}

extern "C" ZEL_API int dBodyIsKinematic(dBodyID b) { return b->inv_mass == 0 ? 1 : 0; }

//------------------------------------------------------------------ forces

extern "C" ZEL_API void ZEL_HOSTCALL dBodyAddForce(dBodyID b, dScalar fx, dScalar fy, dScalar fz) {
  b->facc[0] += fx;
  b->facc[1] += fy;
  b->facc[2] += fz;
}

extern "C" ZEL_API void ZEL_HOSTCALL dBodyAddTorque(dBodyID b, dScalar tx, dScalar ty, dScalar tz) {
  b->tacc[0] += tx;
  b->tacc[1] += ty;
  b->tacc[2] += tz;
}

extern "C" ZEL_API void dBodyAddRelForce(dBodyID b, dScalar fx, dScalar fy, dScalar fz) {
  const dVec3 f = {fx, fy, fz, 0};
  dVec3 fw;
  mul0_331(fw, b->rotation, f);
  addTo3(b->facc, fw);
}

extern "C" ZEL_API void dBodyAddRelTorque(dBodyID b, dScalar tx, dScalar ty, dScalar tz) {
  const dVec3 t = {tx, ty, tz, 0};
  dVec3 tw;
  mul0_331(tw, b->rotation, t);
  addTo3(b->tacc, tw);
}

namespace {

// facc += f; tacc += r x f, both in the world frame.
inline void addForceWithArm(dxBody *b, const dScalar *f, const dScalar *r) {
  addTo3(b->facc, f);
  addCross3(b->tacc, r, f);
}

}  // namespace

extern "C" ZEL_API void ZEL_HOSTCALL dBodyAddForceAtPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz,
                                           dScalar px, dScalar py, dScalar pz) {
  const dVec3 f = {fx, fy, fz, 0};
  const dVec3 p = {px, py, pz, 0};
  dVec3 r;
  sub3(r, p, b->pos);
  addForceWithArm(b, f, r);
}

extern "C" ZEL_API void dBodyAddForceAtRelPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz,
                                              dScalar px, dScalar py, dScalar pz) {
  const dVec3 f = {fx, fy, fz, 0};
  const dVec3 p = {px, py, pz, 0};
  dVec3 r;
  mul0_331(r, b->rotation, p);
  addForceWithArm(b, f, r);
}

extern "C" ZEL_API void dBodyAddRelForceAtPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz,
                                              dScalar px, dScalar py, dScalar pz) {
  const dVec3 fr = {fx, fy, fz, 0};
  const dVec3 p = {px, py, pz, 0};
  dVec3 f, r;
  mul0_331(f, b->rotation, fr);
  sub3(r, p, b->pos);
  addForceWithArm(b, f, r);
}

extern "C" ZEL_API void dBodyAddRelForceAtRelPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz,
                                                 dScalar px, dScalar py, dScalar pz) {
  const dVec3 fr = {fx, fy, fz, 0};
  const dVec3 p = {px, py, pz, 0};
  dVec3 f, r;
  mul0_331(f, b->rotation, fr);
  mul0_331(r, b->rotation, p);
  addForceWithArm(b, f, r);
}

extern "C" ZEL_API void ZEL_HOSTCALL dBodySetForce(dBodyID b, dScalar x, dScalar y, dScalar z) {
  set3(b->facc, x, y, z);
}
extern "C" ZEL_API void ZEL_HOSTCALL dBodySetTorque(dBodyID b, dScalar x, dScalar y, dScalar z) {
  set3(b->tacc, x, y, z);
}

//------------------------------------------------------------------ frame conversions

extern "C" ZEL_API void dBodyGetRelPointPos(dBodyID b, dScalar px, dScalar py, dScalar pz,
                                            dVec3 out) {
  const dVec3 p = {px, py, pz, 0};
  dVec3 r;
  mul0_331(r, b->rotation, p);
  add3(out, b->pos, r);
}

extern "C" ZEL_API void dBodyGetRelPointVel(dBodyID b, dScalar px, dScalar py, dScalar pz,
                                            dVec3 out) {
  const dVec3 p = {px, py, pz, 0};
  dVec3 r;
  mul0_331(r, b->rotation, p);
  copy3(out, b->lvel);
  addCross3(out, b->avel, r);
}

extern "C" ZEL_API void dBodyGetPointVel(dBodyID b, dScalar px, dScalar py, dScalar pz,
                                         dVec3 out) {
  const dVec3 p = {px, py, pz, 0};
  dVec3 r;
  sub3(r, p, b->pos);
  copy3(out, b->lvel);
  addCross3(out, b->avel, r);
}

extern "C" ZEL_API void dBodyGetPosRelPoint(dBodyID b, dScalar px, dScalar py, dScalar pz,
                                            dVec3 out) {
  const dVec3 p = {px, py, pz, 0};
  dVec3 d;
  sub3(d, p, b->pos);
  mul1_331(out, b->rotation, d);
}

extern "C" ZEL_API void dBodyVectorToWorld(dBodyID b, dScalar px, dScalar py, dScalar pz,
                                           dVec3 out) {
  const dVec3 v = {px, py, pz, 0};
  mul0_331(out, b->rotation, v);
}

extern "C" ZEL_API void dBodyVectorFromWorld(dBodyID b, dScalar px, dScalar py, dScalar pz,
                                             dVec3 out) {
  const dVec3 v = {px, py, pz, 0};
  mul1_331(out, b->rotation, v);
}

//------------------------------------------------------------------ integration modes

extern "C" ZEL_API void dBodySetFiniteRotationMode(dBodyID b, int mode) {
  b->flags &= ~(uint32_t(dBodyFlagFiniteRotation) | dBodyFlagFiniteAxis);
  if (mode != 0) {
    b->flags |= dBodyFlagFiniteRotation;
    const dScalar *a = b->finite_rotation_axis;
    if (a[0] != 0 || a[1] != 0 || a[2] != 0) b->flags |= dBodyFlagFiniteAxis;
  }
}

extern "C" ZEL_API int dBodyGetFiniteRotationMode(dBodyID b) {
  return (b->flags & dBodyFlagFiniteRotation) != 0 ? 1 : 0;
}

extern "C" ZEL_API void dBodySetFiniteRotationAxis(dBodyID b, dScalar x, dScalar y, dScalar z) {
  dScalar *a = b->finite_rotation_axis;
  set3(a, x, y, z);
  if (x == 0 && y == 0 && z == 0) {
    b->flags &= ~uint32_t(dBodyFlagFiniteAxis);
    return;
  }
  if (!dSafeNormalize3(a)) set3(a, 1, 0, 0);
  b->flags |= dBodyFlagFiniteAxis;
}

extern "C" ZEL_API void dBodyGetFiniteRotationAxis(dBodyID b, dVec3 out) {
  copy3(out, b->finite_rotation_axis);
}

extern "C" ZEL_API void ZEL_HOSTCALL dBodySetGravityMode(dBodyID b, int mode) {
  setFlagIf(b->flags, dBodyFlagNoGravity, mode == 0);
}
extern "C" ZEL_API int ZEL_HOSTCALL dBodyGetGravityMode(dBodyID b) {
  return (b->flags & dBodyFlagNoGravity) == 0 ? 1 : 0;
}

extern "C" ZEL_API void dBodySetGyroscopicMode(dBodyID b, int enabled) {
  setFlagIf(b->flags, dBodyFlagGyroscopic, enabled != 0);
}
extern "C" ZEL_API int dBodyGetGyroscopicMode(dBodyID b) {
  return static_cast<int>(b->flags & dBodyFlagGyroscopic);
}

extern "C" ZEL_API void dBodySetMovedCallback(dBodyID b, dBodyMovedFn *fn) {
  b->moved_callback = fn;
}

//------------------------------------------------------------------ enabling and auto-disable

extern "C" ZEL_API void dBodyEnable(dBodyID b) {
  b->flags &= ~uint32_t(dBodyFlagDisabled);
  b->time_left = b->auto_disable.idle_time;
  b->steps_left = b->auto_disable.idle_steps;
}

extern "C" ZEL_API void dBodyDisable(dBodyID b) { b->flags |= dBodyFlagDisabled; }

extern "C" ZEL_API int dBodyIsEnabled(dBodyID b) {
  return (b->flags & dBodyFlagDisabled) == 0 ? 1 : 0;
}

extern "C" ZEL_API void dBodySetAutoDisableLinearThreshold(dBodyID b, dScalar t) {
  b->auto_disable.linear_threshold = squared(t);
}
extern "C" ZEL_API dScalar dBodyGetAutoDisableLinearThreshold(dBodyID b) {
  return unsquared(b->auto_disable.linear_threshold);
}
extern "C" ZEL_API void dBodySetAutoDisableAngularThreshold(dBodyID b, dScalar t) {
  b->auto_disable.angular_threshold = squared(t);
}
extern "C" ZEL_API dScalar dBodyGetAutoDisableAngularThreshold(dBodyID b) {
  return unsquared(b->auto_disable.angular_threshold);
}
extern "C" ZEL_API void dBodySetAutoDisableSteps(dBodyID b, int steps) {
  b->auto_disable.idle_steps = steps;
}
extern "C" ZEL_API int dBodyGetAutoDisableSteps(dBodyID b) { return b->auto_disable.idle_steps; }
extern "C" ZEL_API void dBodySetAutoDisableTime(dBodyID b, dScalar time) {
  b->auto_disable.idle_time = time;
}
extern "C" ZEL_API dScalar dBodyGetAutoDisableTime(dBodyID b) { return b->auto_disable.idle_time; }

extern "C" ZEL_API void dBodySetAutoDisableAverageSamplesCount(dBodyID b, unsigned count) {
  b->setAverageSamples(count);
}
extern "C" ZEL_API unsigned dBodyGetAutoDisableAverageSamplesCount(dBodyID b) {
  return b->auto_disable.average_samples;
}

extern "C" ZEL_API void dBodySetAutoDisableFlag(dBodyID b, int do_auto_disable) {
  if (do_auto_disable != 0) {
    b->flags |= dBodyFlagAutoDisable;
    return;
  }
  // Switching off also wakes the body and restores the world's window, so
  // that switching on again later starts from a clean idle record.
  b->flags &= ~(uint32_t(dBodyFlagAutoDisable) | dBodyFlagDisabled);
  b->auto_disable.idle_steps = b->world->auto_disable.idle_steps;
  b->auto_disable.idle_time = b->world->auto_disable.idle_time;
  b->setAverageSamples(b->world->auto_disable.average_samples);
}

extern "C" ZEL_API int dBodyGetAutoDisableFlag(dBodyID b) {
  return (b->flags & dBodyFlagAutoDisable) != 0 ? 1 : 0;
}

extern "C" ZEL_API void dBodySetAutoDisableDefaults(dBodyID b) {
  // The arrays are still sized for the old count, which freeing must see.
  const uint32_t old_count = b->auto_disable.average_samples;
  b->auto_disable = b->world->auto_disable;
  const uint32_t new_count = b->auto_disable.average_samples;
  b->auto_disable.average_samples = old_count;

  if ((b->world->body_flags & dBodyFlagAutoDisable) != 0) {
    b->flags |= dBodyFlagAutoDisable;
    // Keep the running samples when the window size is unchanged.
    if (new_count != old_count) b->setAverageSamples(new_count);
  } else {
    b->flags &= ~(uint32_t(dBodyFlagAutoDisable) | dBodyFlagDisabled);
    b->setAverageSamples(new_count);
  }
}

//------------------------------------------------------------------ damping and speed limit

extern "C" ZEL_API void dBodySetLinearDamping(dBodyID b, dScalar scale) {
  setFlagIf(b->flags, dBodyFlagLinearDamping, !(scale == 0));
  b->linear_damping = scale;
}
extern "C" ZEL_API void dBodySetAngularDamping(dBodyID b, dScalar scale) {
  setFlagIf(b->flags, dBodyFlagAngularDamping, !(scale == 0));
  b->angular_damping = scale;
}
extern "C" ZEL_API void dBodySetDamping(dBodyID b, dScalar linear_scale, dScalar angular_scale) {
  dBodySetLinearDamping(b, linear_scale);
  dBodySetAngularDamping(b, angular_scale);
}
extern "C" ZEL_API dScalar dBodyGetLinearDamping(dBodyID b) { return b->linear_damping; }
extern "C" ZEL_API dScalar dBodyGetAngularDamping(dBodyID b) { return b->angular_damping; }

extern "C" ZEL_API void dBodySetLinearDampingThreshold(dBodyID b, dScalar t) {
  b->linear_damping_threshold = squared(t);
}
extern "C" ZEL_API dScalar dBodyGetLinearDampingThreshold(dBodyID b) {
  return unsquared(b->linear_damping_threshold);
}
extern "C" ZEL_API void dBodySetAngularDampingThreshold(dBodyID b, dScalar t) {
  b->angular_damping_threshold = squared(t);
}
extern "C" ZEL_API dScalar dBodyGetAngularDampingThreshold(dBodyID b) {
  return unsquared(b->angular_damping_threshold);
}

extern "C" ZEL_API void dBodySetDampingDefaults(dBodyID b) {
  const dxWorld *w = b->world;
  b->linear_damping = w->linear_damping;
  b->angular_damping = w->angular_damping;
  b->linear_damping_threshold = w->linear_damping_threshold;
  b->angular_damping_threshold = w->angular_damping_threshold;
  const uint32_t bits = uint32_t(dBodyFlagLinearDamping) | dBodyFlagAngularDamping;
  b->flags = (b->flags & ~bits) | (w->body_flags & bits);
}

extern "C" ZEL_API void dBodySetMaxAngularSpeed(dBodyID b, dScalar max_speed) {
  // NaN compares false, so it removes the limit like infinity does.
  setFlagIf(b->flags, dBodyFlagMaxAngularSpeed, max_speed < dInfinity);
  b->max_angular_speed = max_speed;
}
extern "C" ZEL_API dScalar dBodyGetMaxAngularSpeed(dBodyID b) { return b->max_angular_speed; }

//------------------------------------------------------------------ connections

extern "C" ZEL_API int dBodyGetNumJoints(dBodyID b) {
  int n = 0;
  for (const dxJointLink *l = b->first_joint; l != nullptr; l = l->next) ++n;
  return n;
}

extern "C" ZEL_API dJointID dBodyGetJoint(dBodyID b, int index) {
  int i = 0;
  for (dxJointLink *l = b->first_joint; l != nullptr; l = l->next, ++i)
    if (i == index) return l->joint;
  return nullptr;
}

extern "C" ZEL_API dGeomID dBodyGetFirstGeom(dBodyID b) { return b->first_geom; }
extern "C" ZEL_API dGeomID dBodyGetNextGeom(dGeomID g) { return g->body_next; }
