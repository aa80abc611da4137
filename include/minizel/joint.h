/* miniZEL: the joint framework.
 *
 * A joint constrains two bodies, or one body against the static environment.
 * Joints live in a world; a joint created in a group is owned by the group and
 * dies when the group is emptied or destroyed. Body 1 and body 2 are the
 * bodies in the order the caller gave them to dJointAttach. */
#ifndef MINIZEL_JOINT_H
#define MINIZEL_JOINT_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Kinds and records ------------------------------------------*/

/* Joint kinds, as returned by dJointGetType. No kind uses 0. */
typedef enum dJointKind {
  dJointKindBall = 1,          /* ball and socket */
  dJointKindHinge = 2,         /* hinge */
  dJointKindSlider = 3,        /* slider */
  dJointKindContact = 4,       /* contact */
  dJointKindUniversal = 5,     /* universal */
  dJointKindHinge2 = 6,        /* hinge-2 (steering wheel) */
  dJointKindFixed = 7,         /* fixed */
  dJointKindNull = 8,          /* no constraint at all */
  dJointKindAMotor = 9,        /* angular motor */
  dJointKindLMotor = 10,       /* linear motor */
  dJointKindPlane2D = 11,      /* keeps body 1 in the plane z = 0 */
  dJointKindPR = 12,           /* prismatic-rotoide */
  dJointKindPU = 13,           /* prismatic-universal */
  dJointKindPiston = 14,       /* piston */
  dJointKindDBall = 15,        /* double ball (fixed distance) */
  dJointKindDHinge = 16,       /* double hinge */
  dJointKindTransmission = 17, /* transmission */
  dJointKindCount = 18         /* one past the largest code */
} dJointKind;

/* Feedback record, owned by the caller: after each step the stepper writes
 * the constraint force (N) and torque (N m) the joint applied to body 1, and
 * to body 2 when the joint has one. */
typedef struct dJointForces {
  dVec3 f1; /* force on body 1 */
  dVec3 t1; /* torque on body 1 */
  dVec3 f2; /* force on body 2 */
  dVec3 t2; /* torque on body 2 */
} dJointForces;

/*---------------------------------- Creation and destruction -----------------------------------*/

/* Create a joint that adds no constraint rows (useful as a placeholder and to
 * tie bodies into one island). With a null group it is allocated on its own;
 * otherwise it is owned by the group. Returns the joint, or null when memory
 * runs out. */
ZEL_API dJointID dJointCreateNull(dWorldID world, dJointGroupID group);

/* Detach and destroy a joint that is not in a group. A grouped joint is left
 * alive and attached: only emptying its group destroys it. */
ZEL_API void ZEL_HOSTCALL dJointDestroy(dJointID joint);

/*---------------------------------- Groups -----------------------------------------------------*/

/* A new, empty joint group, or null when memory runs out. */
ZEL_API dJointGroupID dJointGroupCreate(void);

/* Empty the group, then release its memory. Nullable: group (ignored). */
ZEL_API void dJointGroupDestroy(dJointGroupID group);

/* Destroy every joint of the group, newest first, keeping the group's memory
 * for the joints created next. */
ZEL_API void dJointGroupEmpty(dJointGroupID group);

/*---------------------------------- Attachment and state ---------------------------------------*/

/* Detach the joint from its bodies, then attach it to body1 and body2.
 * Nullable: body1, body2 (a null body is the static environment; both null
 * leaves the joint detached). The bodies must be distinct bodies of the
 * joint's world; this is not checked. */
ZEL_API void dJointAttach(dJointID joint, dBodyID body1, dBodyID body2);

/* Enable / disable the joint. A disabled joint adds no rows and does not
 * connect islands. Attachment does not change this state. */
ZEL_API void ZEL_HOSTCALL dJointEnable(dJointID joint);
ZEL_API void ZEL_HOSTCALL dJointDisable(dJointID joint);

/* 1 when the joint is enabled, else 0. */
ZEL_API int ZEL_HOSTCALL dJointIsEnabled(dJointID joint);

/* The joint's kind code. */
ZEL_API dJointKind ZEL_HOSTCALL dJointGetType(dJointID joint);

/* The body the caller attached in position index (0 or 1), in the caller's
 * order; null for an empty position or any other index. */
ZEL_API dBodyID ZEL_HOSTCALL dJointGetBody(dJointID joint, int index);

/* Number of attached bodies: 0, 1 or 2. */
ZEL_API int dJointGetNumBodies(dJointID joint);

/* Store / return the caller's data pointer (nullable). */
ZEL_API void dJointSetData(dJointID joint, void *data);
ZEL_API void *dJointGetData(dJointID joint);

/* Store / return the feedback record (nullable; owned by the caller, who
 * must keep it alive while the joint refers to it). */
ZEL_API void dJointSetFeedback(dJointID joint, dJointForces *feedback);
ZEL_API dJointForces *dJointGetFeedback(dJointID joint);

/*---------------------------------- Connectivity -----------------------------------------------*/

/* The most recently attached joint between b1 and b2, or null. A null b2
 * (or b1) looks for a joint between the other body and the environment; at
 * least one body must be given. */
ZEL_API dJointID dConnectingJoint(dBodyID b1, dBodyID b2);

/* Write every joint between b1 and b2 (as dConnectingJoint matches them,
 * newest first) into out, which must have room for every joint attached to
 * the body walked (b1, or b2 when b1 is null). Returns how many were written. */
ZEL_API int dConnectingJointList(dBodyID b1, dBodyID b2, dJointID *out);

/* 1 when some joint connects b1 to b2 (null b2: to the environment), else 0.
 * b1 must not be null. */
ZEL_API int dAreConnected(dBodyID b1, dBodyID b2);

/* As dAreConnected, ignoring joints of the given kind (e.g. dJointKindContact). */
ZEL_API int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_kind);

ZEL_EXTERN_C_END

#endif /* MINIZEL_JOINT_H */
