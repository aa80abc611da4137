/* miniZEL: worlds and rigid bodies.
 *
 * A world owns its bodies and its joints that are not in a group, and holds
 * every global setting: gravity, ERP and CFM, the iterative stepper's and the
 * contacts' settings, and the defaults new bodies copy (auto-disable,
 * damping, angular speed limit). Units are the caller's, consistently used
 * (e.g. m, kg, s); angles in radians.
 *
 * Speed thresholds (auto-disable and damping) are stored squared: a setter
 * stores t*t and the getter returns its square root, so a negative threshold
 * reads back as its absolute value. Setters do not validate their values.
 *
 * Pointers returned by the body getters (dBodyGetPosition ...) point into the
 * body and stay valid until the body changes or is destroyed. */
#ifndef MINIZEL_OBJECTS_H
#define MINIZEL_OBJECTS_H

#include <minizel/common.h>
#include <minizel/mass.h>
#include <minizel/threading.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Body flags -------------------------------------------------*/

/* Bits of a body's flag word (and, for the auto-disable, damping and speed
 * limit bits, of the world's defaults for new bodies). */
enum {
  dBodyFlagFiniteRotation = 0x001,  /* orientation integrated by finite rotation */
  dBodyFlagFiniteAxis = 0x002,      /* a finite-rotation axis is set */
  dBodyFlagDisabled = 0x004,        /* skipped by the step */
  dBodyFlagNoGravity = 0x008,       /* world gravity not applied */
  dBodyFlagAutoDisable = 0x010,     /* may be disabled automatically when idle */
  dBodyFlagLinearDamping = 0x020,   /* linear damping active (scale nonzero) */
  dBodyFlagAngularDamping = 0x040,  /* angular damping active (scale nonzero) */
  dBodyFlagMaxAngularSpeed = 0x080, /* angular speed limited */
  dBodyFlagGyroscopic = 0x100       /* steppers include the gyroscopic term */
};

/* Called after each position update of the body by the step. */
typedef void dBodyMovedFn(dBodyID body);

/*---------------------------------- World: lifetime and data -----------------------------------*/

/* A new world with the default settings (gravity 0, ERP 0.2, CFM 1e-5, 20
 * iterations with over-relaxation 1.3, no damping, no speed limit, auto-disable
 * off with 10 idle steps and thresholds 0.01). Null when memory runs out. */
ZEL_API dWorldID dWorldCreate(void);

/* Destroy the world, its bodies and its joints not in a group. Grouped joints
 * survive, detached and without a world, until their group is emptied; one
 * warning is issued per such joint. */
ZEL_API void dWorldDestroy(dWorldID w);

/* Store / return the caller's data pointer (nullable). */
ZEL_API void dWorldSetData(dWorldID w, void *data);
ZEL_API void *dWorldGetData(dWorldID w);

/*---------------------------------- World: global parameters -----------------------------------*/

/* Gravity acceleration (length / s^2), world frame. */
ZEL_API void dWorldSetGravity(dWorldID w, dScalar x, dScalar y, dScalar z);
/* Copy the gravity into out (3 values written). */
ZEL_API void dWorldGetGravity(dWorldID w, dVec3 out);

/* Global error reduction parameter (fraction of joint error corrected per step). */
ZEL_API void dWorldSetERP(dWorldID w, dScalar erp);
ZEL_API dScalar dWorldGetERP(dWorldID w);

/* Global constraint force mixing. */
ZEL_API void dWorldSetCFM(dWorldID w, dScalar cfm);
ZEL_API dScalar dWorldGetCFM(dWorldID w);

/* Iterative stepper: iterations per step. */
ZEL_API void dWorldSetQuickStepNumIterations(dWorldID w, int num);
ZEL_API int dWorldGetQuickStepNumIterations(dWorldID w);

/* Iterative stepper: successive over-relaxation factor. */
ZEL_API void dWorldSetQuickStepW(dWorldID w, dScalar over_relaxation);
ZEL_API dScalar dWorldGetQuickStepW(dWorldID w);

/* Iterative stepper: warm start. Each joint's rows begin a step (or
 * substep) from fraction (clamped to [0, 1]) times the forces they ended the
 * previous one with, instead of from zero; 0, the default, is off. A joint
 * starts from zero in its first step, after it is attached again and
 * whenever its row count changes; contact joints, made anew each step,
 * always do. Setting a new value forgets every kept force. It costs one pass
 * over the rows per step, and is what long chains under large, steady
 * tension need: from zero, Gauss-Seidel carries a force along only a few
 * links per iteration, so a 100-link chain spinning about its pin curls at
 * any substep count without it (it holds at 8 substeps of 40 iterations
 * with it). Use it only with iterations enough for the island: the error
 * the iterations leave is counted twice at the next start (in the kept
 * force and in the velocity it left), so where they leave much of it the
 * error grows from step to step and the island blows up (a 10-link chain
 * hanging at rest holds still with 8 iterations and 1, and blows up with
 * 4; a 30-link one with 20). A fraction below 1 widens the margin but
 * brings back part of the cold start's error. */
ZEL_API void dWorldSetQuickStepWarmStart(dWorldID w, dScalar fraction);
ZEL_API dScalar dWorldGetQuickStepWarmStart(dWorldID w);

/* Substeps: split every dWorldStep / dWorldQuickStep into count equal
 * substeps (count <= 1: off, the default). Each substep builds every row
 * again and solves it, so a step costs about count plain steps of the
 * smaller size; the caller's forces act over the whole step, and contacts
 * found before the step serve every substep: their depths follow the
 * bodies' motion in between, and each substep corrects its share of a
 * depth at the step's error reduction rate, so that a body landing deep
 * between two collisions is pushed out over the step as a plain step would,
 * not launched within the first substeps. Use it where a chain or stack
 * breaks at the step size a game wants and a smaller step would hold it;
 * pair it with a smaller iteration count for the iterative solver. */
ZEL_API void dWorldSetSubsteps(dWorldID w, int count);
ZEL_API int dWorldGetSubsteps(dWorldID w);
/* Iterations of the iterative solver in each substep while substeps are on;
 * 0 (the default) keeps dWorldGetQuickStepNumIterations. */
ZEL_API void dWorldSetSubstepIterations(dWorldID w, int iterations);
ZEL_API int dWorldGetSubstepIterations(dWorldID w);

/* Position projection: after the velocity solve and integration of a step,
 * move positions and orientations (never velocities) back onto the joints'
 * and contacts' constraints, solving J M^-1 J^T delta = -C on the same rows
 * (limits and contact normals one-sided, contact friction holding the
 * contact in place within its cone, motors left out), passes times over,
 * each pass measuring the error again (passes <= 0: off, the default).
 * dWorldStep solves each pass exactly (a dense factorisation of the island's
 * rows: on a 100-link chain a pass costs about 1.5 plain steps),
 * dWorldQuickStep sweeps it (dWorldGetQuickStepNumIterations sweeps per
 * pass, about 2 plain steps on that chain). It runs on the stepping thread
 * after every island has been stepped. Use it with substeps to keep joint
 * separation small at large steps, or alone for slow scenes (an exact-solver
 * stack at rest); it does not stop a fast whip from tearing a chain, since
 * the velocities that do so stay as they are, and because velocities are
 * not turned with the positions it takes kinetic energy from fast rotation
 * (a chain spinning at 2 rad/s loses far more than without it). */
ZEL_API void dWorldSetPositionProjection(dWorldID w, int passes);
ZEL_API int dWorldGetPositionProjection(dWorldID w);

/* Largest speed (length / s) a contact may use to correct penetration. */
ZEL_API void dWorldSetContactMaxCorrectingVel(dWorldID w, dScalar vel);
ZEL_API dScalar dWorldGetContactMaxCorrectingVel(dWorldID w);

/* Penetration depth (length) allowed before contacts correct it. */
ZEL_API void dWorldSetContactSurfaceLayer(dWorldID w, dScalar depth);
ZEL_API dScalar dWorldGetContactSurfaceLayer(dWorldID w);

/* Cap on the threads used to step islands; 0 means no cap. */
ZEL_API void dWorldSetStepIslandsProcessingMaxThreadCount(dWorldID w, unsigned count);
ZEL_API unsigned dWorldGetStepIslandsProcessingMaxThreadCount(dWorldID w);

/* The generator of the iterative stepper's reshuffles. By default a world
 * draws from the library's generator (dRandSetSeed), which worlds stepped at
 * once on separate threads share, so each disturbs the other's results. A
 * seed gives the world a generator of its own, started at that seed; the
 * world's results then depend on nothing outside it. */
ZEL_API void dWorldSetRandomSeed(dWorldID w, uint32_t seed);
/* The world's own generator's current seed; the library's while it has none. */
ZEL_API uint32_t dWorldGetRandomSeed(dWorldID w);
/* 1 while the world has a generator of its own; setting 0 returns it to the
 * library's generator, setting 1 starts its own from the current seed of the
 * library's generator. */
ZEL_API void dWorldSetOwnRandomFlag(dWorldID w, int own);
ZEL_API int dWorldGetOwnRandomFlag(dWorldID w);

/* out = impulse / stepsize: the force that delivers the impulse (ix, iy, iz)
 * over one step of stepsize seconds. The world is not used. */
ZEL_API void dWorldImpulseToForce(dWorldID w, dScalar stepsize, dScalar ix, dScalar iy,
                                  dScalar iz, dVec3 out);

/*---------------------------------- World: defaults for new bodies -----------------------------*/

/* Auto-disable speed thresholds (length / s, rad / s), stored squared. */
ZEL_API void dWorldSetAutoDisableLinearThreshold(dWorldID w, dScalar threshold);
ZEL_API dScalar dWorldGetAutoDisableLinearThreshold(dWorldID w);
ZEL_API void dWorldSetAutoDisableAngularThreshold(dWorldID w, dScalar threshold);
ZEL_API dScalar dWorldGetAutoDisableAngularThreshold(dWorldID w);

/* Number of velocity samples averaged by the idle test (0: no averaging
 * window, sampling off). Applies to bodies created or reset later. */
ZEL_API void dWorldSetAutoDisableAverageSamplesCount(dWorldID w, unsigned count);
ZEL_API unsigned dWorldGetAutoDisableAverageSamplesCount(dWorldID w);

/* Steps / simulated seconds a body must stay idle before it is disabled. */
ZEL_API void dWorldSetAutoDisableSteps(dWorldID w, int steps);
ZEL_API int dWorldGetAutoDisableSteps(dWorldID w);
ZEL_API void dWorldSetAutoDisableTime(dWorldID w, dScalar time);
ZEL_API dScalar dWorldGetAutoDisableTime(dWorldID w);

/* Whether new bodies may be disabled automatically. The getter returns the
 * flag bit itself: dBodyFlagAutoDisable (16) when set, 0 otherwise. */
ZEL_API void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable);
ZEL_API int dWorldGetAutoDisableFlag(dWorldID w);

/* Damping scales; a nonzero scale (NaN included) switches that damping on. */
ZEL_API void dWorldSetLinearDamping(dWorldID w, dScalar scale);
ZEL_API void dWorldSetAngularDamping(dWorldID w, dScalar scale);
ZEL_API void dWorldSetDamping(dWorldID w, dScalar linear_scale, dScalar angular_scale);
ZEL_API dScalar dWorldGetLinearDamping(dWorldID w);
ZEL_API dScalar dWorldGetAngularDamping(dWorldID w);

/* Speeds above which damping applies, stored squared. */
ZEL_API void dWorldSetLinearDampingThreshold(dWorldID w, dScalar threshold);
ZEL_API dScalar dWorldGetLinearDampingThreshold(dWorldID w);
ZEL_API void dWorldSetAngularDampingThreshold(dWorldID w, dScalar threshold);
ZEL_API dScalar dWorldGetAngularDampingThreshold(dWorldID w);

/* Angular speed limit (rad / s); dInfinity (or NaN) removes the limit. */
ZEL_API void dWorldSetMaxAngularSpeed(dWorldID w, dScalar max_speed);
ZEL_API dScalar dWorldGetMaxAngularSpeed(dWorldID w);

/*---------------------------------- World: threading -------------------------------------------*/

/* Make (functions, impl) the threading implementation of the world's steps.
 * Synchronisation objects the world made through the previous implementation
 * are freed first. A null table returns the world to the library's default
 * self-threaded implementation. Both stay owned by the caller and must
 * outlive their use by the world. Nullable: functions, impl. */
ZEL_API void dWorldSetStepThreadingImplementation(dWorldID w,
                                                  const dThreadingFunctionTable *functions,
                                                  dThreadingImplementationID impl);

/*---------------------------------- Body: lifetime and data ------------------------------------*/

/* A new body in w: mass 1 with unit inertia at the origin, identity
 * orientation, at rest, enabled, gyroscopic mode on, with the world's
 * auto-disable, damping and speed-limit defaults. Listed first among the
 * world's bodies. Null when memory runs out. */
ZEL_API dBodyID dBodyCreate(dWorldID w);

/* Destroy the body. Its joints survive, detached from both of their bodies
 * (attach them again or destroy them); its geoms survive detached. */
ZEL_API void ZEL_HOSTCALL dBodyDestroy(dBodyID b);

ZEL_API dWorldID dBodyGetWorld(dBodyID b);

/* Store / return the caller's data pointer (nullable). */
ZEL_API void ZEL_HOSTCALL dBodySetData(dBodyID b, void *data);
ZEL_API void *dBodyGetData(dBodyID b);

/*---------------------------------- Body: pose and velocity ------------------------------------*/

ZEL_API void ZEL_HOSTCALL dBodySetPosition(dBodyID b, dScalar x, dScalar y, dScalar z);
/* Set the orientation from a rotation matrix (orthogonalised on the way in). */
ZEL_API void dBodySetRotation(dBodyID b, const dMat3 R);
/* Set the orientation from a quaternion (normalised; a zero one gives the identity). */
ZEL_API void dBodySetQuaternion(dBodyID b, const dQuat q);
ZEL_API void dBodySetLinearVel(dBodyID b, dScalar x, dScalar y, dScalar z);
/* Angular velocity in rad / s, world frame. */
ZEL_API void dBodySetAngularVel(dBodyID b, dScalar x, dScalar y, dScalar z);

/* Pointers into the body: 3 (position, velocities, force, torque), 12
 * (rotation, padded rows) or 4 (quaternion w, x, y, z) values. */
ZEL_API const dScalar *dBodyGetPosition(dBodyID b);
ZEL_API const dScalar *dBodyGetRotation(dBodyID b);
ZEL_API const dScalar *dBodyGetQuaternion(dBodyID b);
ZEL_API const dScalar *dBodyGetLinearVel(dBodyID b);
ZEL_API const dScalar *dBodyGetAngularVel(dBodyID b);
ZEL_API const dScalar *dBodyGetForce(dBodyID b);
ZEL_API const dScalar *dBodyGetTorque(dBodyID b);

/* Copy 3 / 12 (padding included) / 4 values into out. */
ZEL_API void dBodyCopyPosition(dBodyID b, dVec3 out);
ZEL_API void dBodyCopyRotation(dBodyID b, dMat3 out);
ZEL_API void dBodyCopyQuaternion(dBodyID b, dQuat out);

/*---------------------------------- Body: mass -------------------------------------------------*/

/* Copy the mass record into the body (not validated; com should be the
 * origin) and derive the inverse mass and inertia. A singular inertia gives an
 * identity inverse; a zero mass an infinite inverse mass. */
ZEL_API void dBodySetMass(dBodyID b, const dMass *mass);
ZEL_API void dBodyGetMass(dBodyID b, dMass *mass);

/* Dynamic: inverse mass and inertia from the mass record. Kinematic: both
 * zero, so that nothing moves the body but its own velocity. */
ZEL_API void dBodySetDynamic(dBodyID b);
ZEL_API void dBodySetKinematic(dBodyID b);
/* 1 when the body is kinematic, else 0. */
ZEL_API int dBodyIsKinematic(dBodyID b);

/*---------------------------------- Body: forces -----------------------------------------------*/

/* Add to the force / torque accumulators, world frame. */
ZEL_API void ZEL_HOSTCALL dBodyAddForce(dBodyID b, dScalar fx, dScalar fy, dScalar fz);
ZEL_API void ZEL_HOSTCALL dBodyAddTorque(dBodyID b, dScalar tx, dScalar ty, dScalar tz);
/* The same with the vector given in the body frame. */
ZEL_API void dBodyAddRelForce(dBodyID b, dScalar fx, dScalar fy, dScalar fz);
ZEL_API void dBodyAddRelTorque(dBodyID b, dScalar tx, dScalar ty, dScalar tz);
/* A force applied at a point also adds the torque (p - pos) x f. "Rel" before
 * Force: f in the body frame; "Rel" before Pos: p in the body frame. */
ZEL_API void ZEL_HOSTCALL dBodyAddForceAtPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz, dScalar px,
                                dScalar py, dScalar pz);
ZEL_API void dBodyAddForceAtRelPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz, dScalar px,
                                   dScalar py, dScalar pz);
ZEL_API void dBodyAddRelForceAtPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz, dScalar px,
                                   dScalar py, dScalar pz);
ZEL_API void dBodyAddRelForceAtRelPos(dBodyID b, dScalar fx, dScalar fy, dScalar fz,
                                      dScalar px, dScalar py, dScalar pz);
/* Overwrite the force / torque accumulators. */
ZEL_API void ZEL_HOSTCALL dBodySetForce(dBodyID b, dScalar x, dScalar y, dScalar z);
ZEL_API void ZEL_HOSTCALL dBodySetTorque(dBodyID b, dScalar x, dScalar y, dScalar z);

/*---------------------------------- Body: frame conversions ------------------------------------*/

/* World position of the body-frame point p. */
ZEL_API void dBodyGetRelPointPos(dBodyID b, dScalar px, dScalar py, dScalar pz, dVec3 out);
/* World velocity of the body-frame point p. */
ZEL_API void dBodyGetRelPointVel(dBodyID b, dScalar px, dScalar py, dScalar pz, dVec3 out);
/* World velocity of the body's material point at world position p. */
ZEL_API void dBodyGetPointVel(dBodyID b, dScalar px, dScalar py, dScalar pz, dVec3 out);
/* Body-frame coordinates of the world point p. */
ZEL_API void dBodyGetPosRelPoint(dBodyID b, dScalar px, dScalar py, dScalar pz, dVec3 out);
/* Rotate a vector from the body to the world frame / back. */
ZEL_API void dBodyVectorToWorld(dBodyID b, dScalar px, dScalar py, dScalar pz, dVec3 out);
ZEL_API void dBodyVectorFromWorld(dBodyID b, dScalar px, dScalar py, dScalar pz, dVec3 out);

/*---------------------------------- Body: integration modes ------------------------------------*/

/* Finite rotation (nonzero mode) instead of the infinitesimal update. */
ZEL_API void dBodySetFiniteRotationMode(dBodyID b, int mode);
/* 1 when finite rotation is on, else 0. */
ZEL_API int dBodyGetFiniteRotationMode(dBodyID b);
/* Axis of the finite rotation, world frame; (0, 0, 0) rotates about the full
 * angular velocity. Stored normalised. */
ZEL_API void dBodySetFiniteRotationAxis(dBodyID b, dScalar x, dScalar y, dScalar z);
ZEL_API void dBodyGetFiniteRotationAxis(dBodyID b, dVec3 out);

/* Nonzero mode: the body feels gravity (the default). Getter: 1 or 0. */
ZEL_API void ZEL_HOSTCALL dBodySetGravityMode(dBodyID b, int mode);
ZEL_API int ZEL_HOSTCALL dBodyGetGravityMode(dBodyID b);

/* Gyroscopic term on (nonzero) or off. The getter returns the flag bit
 * itself: dBodyFlagGyroscopic (256) when on, 0 otherwise. */
ZEL_API void dBodySetGyroscopicMode(dBodyID b, int enabled);
ZEL_API int dBodyGetGyroscopicMode(dBodyID b);

/* Run fn (nullable) after each position update of the body. */
ZEL_API void dBodySetMovedCallback(dBodyID b, dBodyMovedFn *fn);

/*---------------------------------- Body: enabling and auto-disable ----------------------------*/

/* Enable restarts the idle countdown; a disabled body is not stepped. */
ZEL_API void dBodyEnable(dBodyID b);
ZEL_API void dBodyDisable(dBodyID b);
/* 1 when enabled, else 0. */
ZEL_API int dBodyIsEnabled(dBodyID b);

/* The body's own idle settings, as the world's defaults. Changing the steps
 * or time does not restart a running countdown. */
ZEL_API void dBodySetAutoDisableLinearThreshold(dBodyID b, dScalar threshold);
ZEL_API dScalar dBodyGetAutoDisableLinearThreshold(dBodyID b);
ZEL_API void dBodySetAutoDisableAngularThreshold(dBodyID b, dScalar threshold);
ZEL_API dScalar dBodyGetAutoDisableAngularThreshold(dBodyID b);
ZEL_API void dBodySetAutoDisableSteps(dBodyID b, int steps);
ZEL_API int dBodyGetAutoDisableSteps(dBodyID b);
ZEL_API void dBodySetAutoDisableTime(dBodyID b, dScalar time);
ZEL_API dScalar dBodyGetAutoDisableTime(dBodyID b);
/* Resize the velocity sample window (0: off) and restart sampling. */
ZEL_API void dBodySetAutoDisableAverageSamplesCount(dBodyID b, unsigned count);
ZEL_API unsigned dBodyGetAutoDisableAverageSamplesCount(dBodyID b);
/* Switch auto-disable on, or off (which also enables the body and resets its
 * steps, time and sample window to the world's). Getter: 1 or 0. */
ZEL_API void dBodySetAutoDisableFlag(dBodyID b, int do_auto_disable);
ZEL_API int dBodyGetAutoDisableFlag(dBodyID b);
/* Copy the world's auto-disable settings and flag into the body. */
ZEL_API void dBodySetAutoDisableDefaults(dBodyID b);

/*---------------------------------- Body: damping and speed limit ------------------------------*/

/* As the world's damping setters, for this body. */
ZEL_API void dBodySetLinearDamping(dBodyID b, dScalar scale);
ZEL_API void dBodySetAngularDamping(dBodyID b, dScalar scale);
ZEL_API void dBodySetDamping(dBodyID b, dScalar linear_scale, dScalar angular_scale);
ZEL_API dScalar dBodyGetLinearDamping(dBodyID b);
ZEL_API dScalar dBodyGetAngularDamping(dBodyID b);
ZEL_API void dBodySetLinearDampingThreshold(dBodyID b, dScalar threshold);
ZEL_API dScalar dBodyGetLinearDampingThreshold(dBodyID b);
ZEL_API void dBodySetAngularDampingThreshold(dBodyID b, dScalar threshold);
ZEL_API dScalar dBodyGetAngularDampingThreshold(dBodyID b);
/* Copy the world's damping scales, thresholds and flags into the body. */
ZEL_API void dBodySetDampingDefaults(dBodyID b);
/* Angular speed limit (rad / s); dInfinity (or NaN) removes it. */
ZEL_API void dBodySetMaxAngularSpeed(dBodyID b, dScalar max_speed);
ZEL_API dScalar dBodyGetMaxAngularSpeed(dBodyID b);

/*---------------------------------- Body: connections ------------------------------------------*/

/* Number of joints attached to the body. */
ZEL_API int dBodyGetNumJoints(dBodyID b);
/* The index-th attached joint, most recently attached first; null past the end. */
ZEL_API dJointID dBodyGetJoint(dBodyID b, int index);
/* The first geom attached to the body, or null. */
ZEL_API dGeomID dBodyGetFirstGeom(dBodyID b);
/* The next geom attached to the same body as g, or null. */
ZEL_API dGeomID dBodyGetNextGeom(dGeomID g);

ZEL_EXTERN_C_END

#endif /* MINIZEL_OBJECTS_H */
