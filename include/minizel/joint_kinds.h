/* miniZEL: joint parameters and the ball, hinge, slider and fixed joints.
 *
 * Body 1 and body 2 are the bodies in the order given to dJointAttach. Angles
 * are in radians, lengths in world units, rates per second. Points and
 * directions are in the world frame unless stated otherwise. Setters store
 * anchors and axes relative to the attached bodies, so attach first: before a
 * first body is attached, setters store nothing (except
 * dJointSetBallAnchor2) and getters leave their output unchanged.
 *
 * Every function takes a joint of the kind its name says; a joint of another
 * kind is ignored (setters do nothing, getters return 0 or leave their output
 * unchanged). */
#ifndef MINIZEL_JOINT_KINDS_H
#define MINIZEL_JOINT_KINDS_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Parameter codes --------------------------------------------*/

/* Codes for the dJointSet...Param / dJointGet...Param functions. Joints with
 * several limited axes address the second and third by adding
 * dJointParamGroup2 or dJointParamGroup3. Codes a kind does not handle are
 * ignored on set and read as 0. */
typedef enum dJointParam {
  dJointParamLowStop = 0,          /* low stop, angle or position; default -infinity */
  dJointParamHighStop = 1,         /* high stop; default +infinity */
  dJointParamVel = 2,              /* motor target velocity; default 0 */
  dJointParamFMax = 5,             /* motor force/torque budget, >= 0 (negative ignored); 0 = off */
  dJointParamFudgeFactor = 6,      /* scale of the motor force at a stop, 0..1 (else ignored) */
  dJointParamBounce = 7,           /* restitution at a stop; default 0 */
  dJointParamCFM = 8,              /* motor CFM away from stops, or the joint's own CFM */
  dJointParamStopERP = 9,          /* error reduction at a stop; default world ERP */
  dJointParamStopCFM = 10,         /* constraint force mixing at a stop; default world CFM */
  dJointParamSuspensionERP = 11,   /* hinge-2 suspension ERP */
  dJointParamSuspensionCFM = 12,   /* hinge-2 suspension CFM */
  dJointParamERP = 13,             /* the joint's own ERP, for kinds without a motor */
  dJointParamGroup2 = 0x100,       /* added to a code: second axis */
  dJointParamGroup3 = 0x200        /* added to a code: third axis */
} dJointParam;

/*---------------------------------- Creation ---------------------------------------------------*/

/* Create a joint of the kind in world w; in group g when g is not null (the
 * group then owns it). Returns the joint, or null when memory runs out.
 * Nullable: g. */
ZEL_API dJointID dJointCreateBall(dWorldID w, dJointGroupID g);
/* As dJointCreateBall, for a hinge (one rotation about an axis). */
ZEL_API dJointID dJointCreateHinge(dWorldID w, dJointGroupID g);
/* As dJointCreateBall, for a slider (translation along an axis). */
ZEL_API dJointID dJointCreateSlider(dWorldID w, dJointGroupID g);
/* As dJointCreateBall, for a fixed joint (no relative motion). */
ZEL_API dJointID dJointCreateFixed(dWorldID w, dJointGroupID g);

/*---------------------------------- Ball joint -------------------------------------------------*/

/* Set the anchor to the world point (x, y, z) for both bodies. */
ZEL_API void dJointSetBallAnchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set body 2's anchor alone, in body 2's frame (world frame without body 2). */
ZEL_API void dJointSetBallAnchor2(dJointID j, dScalar x, dScalar y, dScalar z);
/* Write the anchor on body 1, in the world frame, to out. */
ZEL_API void dJointGetBallAnchor(dJointID j, dVec3 out);
/* Write the anchor on body 2, in the world frame, to out (differs from the
 * first while the joint is not satisfied). */
ZEL_API void dJointGetBallAnchor2(dJointID j, dVec3 out);
/* Set dJointParamCFM or dJointParamERP of the joint; other codes are ignored. */
ZEL_API void dJointSetBallParam(dJointID j, int parameter, dScalar value);
/* Return dJointParamCFM or dJointParamERP of the joint; 0 for other codes. */
ZEL_API dScalar dJointGetBallParam(dJointID j, int parameter);

/*---------------------------------- Hinge joint ------------------------------------------------*/

/* Set the anchor to the world point (x, y, z); the current pose becomes angle 0. */
ZEL_API void dJointSetHingeAnchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* As dJointSetHingeAnchor; without body 2, the world anchor is moved by
 * (dx, dy, dz), so that the joint starts displaced by it. */
ZEL_API void dJointSetHingeAnchorDelta(dJointID j, dScalar x, dScalar y, dScalar z, dScalar dx,
                                       dScalar dy, dScalar dz);
/* Set the axis (any non-zero length; zero means (1, 0, 0)); the current pose
 * becomes angle 0. */
ZEL_API void dJointSetHingeAxis(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set the axis as dJointSetHingeAxis, such that the current pose reads as
 * angle -angle (radians): the zero of the angle lies `angle` ahead. */
ZEL_API void dJointSetHingeAxisOffset(dJointID j, dScalar x, dScalar y, dScalar z,
                                      dScalar angle);
/* Write the anchor on body 1 (world frame) to out. */
ZEL_API void dJointGetHingeAnchor(dJointID j, dVec3 out);
/* Write the anchor on body 2 (world frame) to out. */
ZEL_API void dJointGetHingeAnchor2(dJointID j, dVec3 out);
/* Write the axis as fixed in the first attached body (world frame, unit) to out. */
ZEL_API void dJointGetHingeAxis(dJointID j, dVec3 out);
/* Set a limit or motor parameter (dJointParam codes 0 to 10; group codes are ignored). */
ZEL_API void dJointSetHingeParam(dJointID j, int parameter, dScalar value);
/* Return a limit or motor parameter; 0 for codes not handled. */
ZEL_API dScalar dJointGetHingeParam(dJointID j, int parameter);
/* Return the hinge angle in (-pi, pi], radians; 0 with no body attached. */
ZEL_API dScalar dJointGetHingeAngle(dJointID j);
/* Return the rate of the hinge angle, radians per second; 0 with no body. */
ZEL_API dScalar dJointGetHingeAngleRate(dJointID j);
/* Apply torque (N m) about the axis: +torque on body 1, -torque on body 2,
 * so that it drives the hinge angle up. */
ZEL_API void dJointAddHingeTorque(dJointID j, dScalar torque);

/*---------------------------------- Slider joint -----------------------------------------------*/

/* Set the sliding axis (zero means (1, 0, 0)); the current pose becomes position 0. */
ZEL_API void dJointSetSliderAxis(dJointID j, dScalar x, dScalar y, dScalar z);
/* As dJointSetSliderAxis; without body 2, position 0 is moved by (dx, dy, dz)
 * from body 1's current position. The delta is ignored with a body 2. */
ZEL_API void dJointSetSliderAxisDelta(dJointID j, dScalar x, dScalar y, dScalar z, dScalar dx,
                                      dScalar dy, dScalar dz);
/* Write the axis (world frame, unit) to out. */
ZEL_API void dJointGetSliderAxis(dJointID j, dVec3 out);
/* Return the slider position along the axis (length); 0 with no body. */
ZEL_API dScalar dJointGetSliderPosition(dJointID j);
/* Return the rate of the slider position (length per second); 0 with no body. */
ZEL_API dScalar dJointGetSliderPositionRate(dJointID j);
/* Set a limit or motor parameter (dJointParam codes 0 to 10; group codes are ignored). */
ZEL_API void dJointSetSliderParam(dJointID j, int parameter, dScalar value);
/* Return a limit or motor parameter; 0 for codes not handled. */
ZEL_API dScalar dJointGetSliderParam(dJointID j, int parameter);
/* Apply force (N) along the axis: +force on body 1, -force on body 2, so that
 * it drives the slider position up. */
ZEL_API void dJointAddSliderForce(dJointID j, dScalar force);

/*---------------------------------- Fixed joint ------------------------------------------------*/

/* Make the bodies' current relative pose the one the joint keeps. Call after
 * dJointAttach. */
ZEL_API void dJointSetFixed(dJointID j);
/* Set dJointParamCFM or dJointParamERP of the joint; other codes are ignored. */
ZEL_API void dJointSetFixedParam(dJointID j, int parameter, dScalar value);
/* Return dJointParamCFM or dJointParamERP of the joint; 0 for other codes. */
ZEL_API dScalar dJointGetFixedParam(dJointID j, int parameter);

ZEL_EXTERN_C_END

#endif /* MINIZEL_JOINT_KINDS_H */
