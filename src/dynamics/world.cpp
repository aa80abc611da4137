// miniZEL: worlds (see objects.h).
#include "joints/joint.h"
#include "dynamics/objects.h"
#include "step/step_memory.h"
#include "core/vecops.h"

#include <minizel/misc.h>

using namespace zel;

namespace {

// Speed thresholds are kept squared, so each setter squares its argument and the matching getter
// takes the root. The sign is lost on the way: a threshold set as -0.01 is stored as 0.0001 and
// reads back as 0.01.
inline dScalar squared(dScalar t) { return t * t; }
inline dScalar unsquared(dScalar t2) { return std::sqrt(t2); }

// Changes only the given bit in place, so the other body flags packed into the same word keep
// their state whichever way this one goes.
inline void setFlagIf(uint32_t &flags, uint32_t bit, bool on) {
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

}  // namespace

// The base receives this before any world field has been set, so the pointer may be kept at that
// point but the fields behind it must not be read yet.
dxWorld::dxWorld() : dxThreadingBase(this) {
  zero3(gravity);
  // The vector has a fourth element beyond x, y and z. dWorldSetGravity passes only three
  // components, so this one gets its value here.
  gravity[3] = 0;
  ERP = dScalar(0.2);
  CFM = dScalar(1e-5);
  auto_disable.idle_time = 0;
  auto_disable.idle_steps = 10;
  auto_disable.average_samples = 1;
  // Must be in squared form, because the getter takes a root: 0.01 is stored as 0.0001 and
  // reported as 0.01 again.
  auto_disable.linear_threshold = squared(dScalar(0.01));
  auto_disable.angular_threshold = squared(dScalar(0.01));
  quickstep_iterations = 20;
  quickstep_w = dScalar(1.3);
  contact_max_correcting_vel = dInfinity;
  contact_surface_layer = 0;
  linear_damping = 0;
  angular_damping = 0;
  linear_damping_threshold = squared(dScalar(0.01));
  angular_damping_threshold = squared(dScalar(0.01));
  // Infinity is the value for which dWorldSetMaxAngularSpeed clears its flag, so a new world
  // reports having no limit.
  max_angular_speed = dInfinity;
}

// The destructor body runs before the threading base is torn down, so the implementation can still
// be reached here.
dxWorld::~dxWorld() {
  // The sync objects were made through this world's implementation in force,
  // so they go before the world forgets it.
  worldReleaseWorkingMemory(this);
}

// The function table is returned and its id written through the reference by one call, so the two
// always belong together.
const dThreadingFunctionTable *dxWorld::RetrieveDefaultImpl(dThreadingImplementationID &impl) {
  return threadingDefaultPair(&impl);
}

//------------------------------------------------------------------ lifetime and data

extern "C" ZEL_API dWorldID dWorldCreate(void) {
  // Raw memory comes first and is checked before the constructor runs in it, since constructing at
  // a null address would be undefined. On failure the caller gets null.
  void *mem = dAlloc(sizeof(dxWorld));
  if (mem == nullptr) return nullptr;
  return new (mem) dxWorld();
}

// The loop rereads first_body each time round, so it depends on bodyDestroy unlinking the body
// from this list.
extern "C" ZEL_API void dWorldDestroy(dWorldID w) {
  // Bodies first: that detaches every joint, so the joints below need no
  // body bookkeeping.
  while (w->first_body != nullptr) bodyDestroy(w->first_body);

  dxJoint *j = w->first_joint;
  while (j != nullptr) {
    // Read before the branches below, because one of them frees the joint and the other detaches
    // it from the world.
    dxJoint *next = static_cast<dxJoint *>(j->next);
    if (j->isInGroup()) {
      // The group owns it and will destroy it without world bookkeeping.
      jointCutLoose(j);
      // Issued once per grouped joint, so a world with three of them prints three warnings.
      dMessage(0, "warning: destroying world containing grouped joints");
    } else {
      // The size has to be asked of the live object: after the destructor call ObjectSize may no
      // longer be used, yet dFree needs the number.
      const size_t size = j->ObjectSize();
      j->~dxJoint();
      dFree(j, static_cast<uint32_t>(size));
    }
    j = next;
  }
  // The head still points at joints that were freed or cut loose, so it is cleared before the
  // world's destructor runs.
  w->first_joint = nullptr;
  w->joint_count = 0;

  delete w;
}

// The pointer is only stored and handed back; dWorldDestroy does not free what it points to, so
// that stays with the caller.
extern "C" ZEL_API void dWorldSetData(dWorldID w, void *data) { w->data = data; }
extern "C" ZEL_API void *dWorldGetData(dWorldID w) { return w->data; }

//------------------------------------------------------------------ global parameters

extern "C" ZEL_API void dWorldSetGravity(dWorldID w, dScalar x, dScalar y, dScalar z) {
  set3(w->gravity, x, y, z);
}
extern "C" ZEL_API void dWorldGetGravity(dWorldID w, dVec3 out) { copy3(out, w->gravity); }

extern "C" ZEL_API void dWorldSetERP(dWorldID w, dScalar erp) { w->ERP = erp; }
extern "C" ZEL_API dScalar dWorldGetERP(dWorldID w) { return w->ERP; }
extern "C" ZEL_API void dWorldSetCFM(dWorldID w, dScalar cfm) { w->CFM = cfm; }
extern "C" ZEL_API dScalar dWorldGetCFM(dWorldID w) { return w->CFM; }

extern "C" ZEL_API void dWorldSetQuickStepNumIterations(dWorldID w, int num) {
  w->quickstep_iterations = num;
}
extern "C" ZEL_API int dWorldGetQuickStepNumIterations(dWorldID w) {
  return w->quickstep_iterations;
}
extern "C" ZEL_API void dWorldSetQuickStepW(dWorldID w, dScalar over_relaxation) {
  w->quickstep_w = over_relaxation;
}
extern "C" ZEL_API dScalar dWorldGetQuickStepW(dWorldID w) { return w->quickstep_w; }
extern "C" ZEL_API void dWorldSetQuickStepWarmStart(dWorldID w, dScalar fraction) {
  // NaN falls to 0 with the first test.
  const dScalar f = fraction > 0 ? (fraction < 1 ? fraction : dScalar(1)) : dScalar(0);
  // The comparison uses the clamped value: with 1 in force, a request for 1.5 changes nothing and
  // the joints keep their stored rows.
  if (f == w->quickstep_warm_start) return;
  w->quickstep_warm_start = f;
  // Forces kept under another setting, or long ago, are no start.
  for (dxJoint *j = w->first_joint; j != nullptr; j = static_cast<dxJoint *>(j->next))
    j->warm_rows = 0;
}
extern "C" ZEL_API dScalar dWorldGetQuickStepWarmStart(dWorldID w) {
  return w->quickstep_warm_start;
}

extern "C" ZEL_API void dWorldSetContactMaxCorrectingVel(dWorldID w, dScalar vel) {
  w->contact_max_correcting_vel = vel;
}
extern "C" ZEL_API dScalar dWorldGetContactMaxCorrectingVel(dWorldID w) {
  return w->contact_max_correcting_vel;
}
extern "C" ZEL_API void dWorldSetContactSurfaceLayer(dWorldID w, dScalar depth) {
  w->contact_surface_layer = depth;
}
extern "C" ZEL_API dScalar dWorldGetContactSurfaceLayer(dWorldID w) {
  return w->contact_surface_layer;
}

extern "C" ZEL_API void dWorldSetStepIslandsProcessingMaxThreadCount(dWorldID w,
                                                                     unsigned count) {
  w->islands_max_threads = count;
}
extern "C" ZEL_API unsigned dWorldGetStepIslandsProcessingMaxThreadCount(dWorldID w) {
  return w->islands_max_threads;
}

// Giving a seed also switches the world to its own random state, so no separate call to
// dWorldSetOwnRandomFlag is needed.
extern "C" ZEL_API void dWorldSetRandomSeed(dWorldID w, uint32_t seed) {
  w->random_seed = seed;
  w->own_random = true;
}
// While the world has no random state of its own, this reports the global seed and not the stale
// value left in random_seed.
extern "C" ZEL_API uint32_t dWorldGetRandomSeed(dWorldID w) {
  return w->own_random ? w->random_seed : dRandGetSeed();
}
extern "C" ZEL_API void dWorldSetOwnRandomFlag(dWorldID w, int own) {
  // Any nonzero argument counts as on. Leaving early when nothing changes protects a seed already
  // in use: after dWorldSetRandomSeed(w, 7), switching on again keeps 7.
  if ((own != 0) == w->own_random) return;
  // Switching on starts from the current global seed. Turning the flag off and on again therefore
  // replaces the world's earlier seed.
  if (own != 0) w->random_seed = dRandGetSeed();
  w->own_random = own != 0;
}
extern "C" ZEL_API int dWorldGetOwnRandomFlag(dWorldID w) { return w->own_random ? 1 : 0; }

extern "C" ZEL_API void dWorldImpulseToForce(dWorldID, dScalar stepsize, dScalar ix, dScalar iy,
                                             dScalar iz, dVec3 out) {
  // A constant force acting for one step delivers force times stepsize, hence the division: an
  // impulse of 2 over a step of 0.01 needs a force of 200. The step must be nonzero.
  const dScalar k = 1 / stepsize;
  out[0] = k * ix;
  out[1] = k * iy;
  out[2] = k * iz;
}

//------------------------------------------------------------------ defaults for new bodies

extern "C" ZEL_API void dWorldSetAutoDisableLinearThreshold(dWorldID w, dScalar t) {
  // The setters in this section write the world's own copy only; bodies carry their own
  // auto_disable settings, which are not touched here.
  w->auto_disable.linear_threshold = squared(t);
}
extern "C" ZEL_API dScalar dWorldGetAutoDisableLinearThreshold(dWorldID w) {
  return unsquared(w->auto_disable.linear_threshold);
}
extern "C" ZEL_API void dWorldSetAutoDisableAngularThreshold(dWorldID w, dScalar t) {
  w->auto_disable.angular_threshold = squared(t);
}
extern "C" ZEL_API dScalar dWorldGetAutoDisableAngularThreshold(dWorldID w) {
  return unsquared(w->auto_disable.angular_threshold);
}
extern "C" ZEL_API void dWorldSetAutoDisableAverageSamplesCount(dWorldID w, unsigned count) {
  w->auto_disable.average_samples = count;
}
extern "C" ZEL_API unsigned dWorldGetAutoDisableAverageSamplesCount(dWorldID w) {
  return w->auto_disable.average_samples;
}
extern "C" ZEL_API void dWorldSetAutoDisableSteps(dWorldID w, int steps) {
  w->auto_disable.idle_steps = steps;
}
extern "C" ZEL_API int dWorldGetAutoDisableSteps(dWorldID w) { return w->auto_disable.idle_steps; }
extern "C" ZEL_API void dWorldSetAutoDisableTime(dWorldID w, dScalar time) {
  w->auto_disable.idle_time = time;
}
extern "C" ZEL_API dScalar dWorldGetAutoDisableTime(dWorldID w) {
  return w->auto_disable.idle_time;
}

extern "C" ZEL_API void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable) {
  setFlagIf(w->body_flags, dBodyFlagAutoDisable, do_auto_disable != 0);
}
extern "C" ZEL_API int dWorldGetAutoDisableFlag(dWorldID w) {
  // Returns the masked bit itself, not 0 or 1, so callers should test for nonzero.
  return static_cast<int>(w->body_flags & dBodyFlagAutoDisable);
}

extern "C" ZEL_API void dWorldSetLinearDamping(dWorldID w, dScalar scale) {
  // Written as !(scale == 0) so that a NaN scale counts as nonzero.
  setFlagIf(w->body_flags, dBodyFlagLinearDamping, !(scale == 0));
  w->linear_damping = scale;
}
extern "C" ZEL_API void dWorldSetAngularDamping(dWorldID w, dScalar scale) {
  // The same test as for linear damping, so NaN turns the flag on here too.
  setFlagIf(w->body_flags, dBodyFlagAngularDamping, !(scale == 0));
  w->angular_damping = scale;
}
// Each half updates its own flag: scales of 0.01 and 0 switch linear damping on and angular
// damping off.
extern "C" ZEL_API void dWorldSetDamping(dWorldID w, dScalar linear_scale,
                                         dScalar angular_scale) {
  dWorldSetLinearDamping(w, linear_scale);
  dWorldSetAngularDamping(w, angular_scale);
}
extern "C" ZEL_API dScalar dWorldGetLinearDamping(dWorldID w) { return w->linear_damping; }
extern "C" ZEL_API dScalar dWorldGetAngularDamping(dWorldID w) { return w->angular_damping; }

// Changing a threshold leaves the damping flags alone; only the scale decides whether damping is
// on.
extern "C" ZEL_API void dWorldSetLinearDampingThreshold(dWorldID w, dScalar t) {
  w->linear_damping_threshold = squared(t);
}
extern "C" ZEL_API dScalar dWorldGetLinearDampingThreshold(dWorldID w) {
  return unsquared(w->linear_damping_threshold);
}
extern "C" ZEL_API void dWorldSetAngularDampingThreshold(dWorldID w, dScalar t) {
  w->angular_damping_threshold = squared(t);
}
extern "C" ZEL_API dScalar dWorldGetAngularDampingThreshold(dWorldID w) {
  return unsquared(w->angular_damping_threshold);
}

// The flag follows the value: a limit of 20 sets it and dInfinity clears it. The value is stored
// in either case, so the getter returns what was passed.
extern "C" ZEL_API void dWorldSetMaxAngularSpeed(dWorldID w, dScalar max_speed) {
  // NaN compares false, so it removes the limit like infinity does.
  setFlagIf(w->body_flags, dBodyFlagMaxAngularSpeed, max_speed < dInfinity);
  w->max_angular_speed = max_speed;
}
extern "C" ZEL_API dScalar dWorldGetMaxAngularSpeed(dWorldID w) { return w->max_angular_speed; }

//------------------------------------------------------------------ threading

extern "C" ZEL_API void dWorldSetStepThreadingImplementation(
    dWorldID w, const dThreadingFunctionTable *functions, dThreadingImplementationID impl) {
  // Mutexes and waiters belong to the implementation that made them; free
  // them through it while it is still the one in force.
  worldReleaseStepSyncObjects(w);
  w->AssignThreadingImpl(functions, impl);
}
