/* miniZEL: the two-axis, prismatic-rotational, motor, planar, distance and
 * transmission joints.
 *
 * The conventions of joint_kinds.h hold here too: body 1 and body 2 are the
 * bodies in the order given to dJointAttach; points and directions are in the
 * world frame unless stated otherwise; setters store anchors and axes relative
 * to the bodies attached at that moment, so attach first; a joint of another
 * kind is ignored. Parameter codes are the dJointParam codes, with
 * dJointParamGroup2 / dJointParamGroup3 added for a second / third axis. */
#ifndef MINIZEL_JOINT_KINDS2_H
#define MINIZEL_JOINT_KINDS2_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Universal joint --------------------------------------------*/

/* A ball joint that keeps axis 1 (fixed in body 1) perpendicular to axis 2
 * (fixed in body 2): each body turns about its own axis, like a cardan joint.
 * Angle 1 turns with body 1 about axis 1, angle 2 against body 2's turn about
 * axis 2; both read 0 in the pose where the geometry was last set. */
ZEL_API dJointID dJointCreateUniversal(dWorldID w, dJointGroupID g);
/* Set the anchor to the world point (x, y, z). */
ZEL_API void dJointSetUniversalAnchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set axis 1 / axis 2 (zero means (1, 0, 0)). */
ZEL_API void dJointSetUniversalAxis1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetUniversalAxis2(dJointID j, dScalar x, dScalar y, dScalar z);
/* As the axis setters, such that the present pose reads angles offset1 and
 * offset2 (radians). */
ZEL_API void dJointSetUniversalAxis1Offset(dJointID j, dScalar x, dScalar y, dScalar z,
                                           dScalar offset1, dScalar offset2);
ZEL_API void dJointSetUniversalAxis2Offset(dJointID j, dScalar x, dScalar y, dScalar z,
                                           dScalar offset1, dScalar offset2);
/* Write the anchor on body 1 / on body 2 (world frame) to out. */
ZEL_API void dJointGetUniversalAnchor(dJointID j, dVec3 out);
ZEL_API void dJointGetUniversalAnchor2(dJointID j, dVec3 out);
/* Write axis 1 / axis 2 (world frame, unit) to out. */
ZEL_API void dJointGetUniversalAxis1(dJointID j, dVec3 out);
ZEL_API void dJointGetUniversalAxis2(dJointID j, dVec3 out);
/* Return angle 1 / angle 2 in (-pi, pi]; 0 with no body. */
ZEL_API dScalar dJointGetUniversalAngle1(dJointID j);
ZEL_API dScalar dJointGetUniversalAngle2(dJointID j);
/* Write both angles. Nullable: angle1, angle2. */
ZEL_API void dJointGetUniversalAngles(dJointID j, dScalar *angle1, dScalar *angle2);
/* Return the relative angular velocity about axis 1 / axis 2 (rad/s). */
ZEL_API dScalar dJointGetUniversalAngle1Rate(dJointID j);
ZEL_API dScalar dJointGetUniversalAngle2Rate(dJointID j);
/* Apply torque1 about axis 1 plus torque2 about axis 2 to body 1, the
 * opposite to body 2. */
ZEL_API void dJointAddUniversalTorques(dJointID j, dScalar torque1, dScalar torque2);
/* Limit and motor parameters: codes 0 to 10 for axis 1, plus
 * dJointParamGroup2 for axis 2. */
ZEL_API void dJointSetUniversalParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetUniversalParam(dJointID j, int parameter);

/*---------------------------------- Hinge-2 joint ----------------------------------------------*/

/* A wheel suspension: body 1 (the chassis) holds the steering axis 1, body 2
 * (the wheel) the spin axis 2. The anchor is soft along axis 1 (suspension
 * ERP and CFM: a spring of stiffness ERP / (step CFM)); the angle between the
 * axes is kept; steering has a limit and motor, spin a motor. Needs both
 * bodies. The axis, angle, rate and torque functions use the attached order
 * as stored (no reversal). */
ZEL_API dJointID dJointCreateHinge2(dWorldID w, dJointGroupID g);
/* Set the anchor to the world point (x, y, z). */
ZEL_API void dJointSetHinge2Anchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set the steering axis (body 1) / wheel axis (body 2). */
ZEL_API void dJointSetHinge2Axis1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetHinge2Axis2(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set either axis or both. Nullable: axis1, axis2 (left as they are). */
ZEL_API void dJointSetHinge2Axes(dJointID j, const dScalar *axis1, const dScalar *axis2);
/* Write the anchor on body 1 / on body 2 (world frame) to out. */
ZEL_API void dJointGetHinge2Anchor(dJointID j, dVec3 out);
ZEL_API void dJointGetHinge2Anchor2(dJointID j, dVec3 out);
/* Write the steering / wheel axis (world frame) to out; zero without that body. */
ZEL_API void dJointGetHinge2Axis1(dJointID j, dVec3 out);
ZEL_API void dJointGetHinge2Axis2(dJointID j, dVec3 out);
/* Return the steering angle / the wheel's spin angle in (-pi, pi]. */
ZEL_API dScalar dJointGetHinge2Angle1(dJointID j);
ZEL_API dScalar dJointGetHinge2Angle2(dJointID j);
/* Return the rate of the steering angle / of the spin (rad/s). */
ZEL_API dScalar dJointGetHinge2Angle1Rate(dJointID j);
ZEL_API dScalar dJointGetHinge2Angle2Rate(dJointID j);
/* Apply torque1 about the steering axis plus torque2 about the wheel axis to
 * body 1, the opposite to body 2. */
ZEL_API void dJointAddHinge2Torques(dJointID j, dScalar torque1, dScalar torque2);
/* Codes 0 to 10 for steering, plus dJointParamGroup2 for the spin motor;
 * dJointParamSuspensionERP and dJointParamSuspensionCFM for the suspension. */
ZEL_API void dJointSetHinge2Param(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetHinge2Param(dJointID j, int parameter);

/*---------------------------------- Prismatic-rotoide (PR) joint ------------------------------*/

/* Body 2 slides along the prismatic axis (axis 1, fixed in body 1) and turns
 * about the rotoide axis (axis 2, across it). The position is body 1's anchor
 * point minus body 2's along axis 1; position and angle read 0 where the
 * geometry was set. */
ZEL_API dJointID dJointCreatePR(dWorldID w, dJointGroupID g);
/* Set the anchor to the world point (x, y, z). */
ZEL_API void dJointSetPRAnchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set the prismatic axis / the rotoide axis. */
ZEL_API void dJointSetPRAxis1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetPRAxis2(dJointID j, dScalar x, dScalar y, dScalar z);
/* Write body 2's anchor point (world frame) to out. */
ZEL_API void dJointGetPRAnchor(dJointID j, dVec3 out);
/* Write the prismatic / rotoide axis (world frame) to out. */
ZEL_API void dJointGetPRAxis1(dJointID j, dVec3 out);
ZEL_API void dJointGetPRAxis2(dJointID j, dVec3 out);
/* Return the position along the prismatic axis and its rate. */
ZEL_API dScalar dJointGetPRPosition(dJointID j);
ZEL_API dScalar dJointGetPRPositionRate(dJointID j);
/* Return the angle about the rotoide axis in (-pi, pi] and its rate. */
ZEL_API dScalar dJointGetPRAngle(dJointID j);
ZEL_API dScalar dJointGetPRAngleRate(dJointID j);
/* Apply torque about the rotoide axis: +torque to body 1, -torque to body 2. */
ZEL_API void dJointAddPRTorque(dJointID j, dScalar torque);
/* Codes 0 to 10 for the slide; plus dJointParamGroup2 for the rotation. */
ZEL_API void dJointSetPRParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetPRParam(dJointID j, int parameter);

/*---------------------------------- Prismatic-universal (PU) joint -----------------------------*/

/* A universal joint (axes 1 and 2) whose anchor slides along the prismatic
 * axis P, fixed in body 1. */
ZEL_API dJointID dJointCreatePU(dWorldID w, dJointGroupID g);
/* Set the anchor to the world point (x, y, z). */
ZEL_API void dJointSetPUAnchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* As dJointSetPUAnchor, with body 1 taken as moved by (dx, dy, dz): the
 * joint starts at position -(dx, dy, dz) along the axis. */
ZEL_API void dJointSetPUAnchorDelta(dJointID j, dScalar x, dScalar y, dScalar z, dScalar dx,
                                    dScalar dy, dScalar dz);
/* As dJointSetPUAnchor, with body 1 taken as moved by -(dx, dy, dz): the
 * joint starts at position (dx, dy, dz) along the axis. */
ZEL_API void dJointSetPUAnchorOffset(dJointID j, dScalar x, dScalar y, dScalar z, dScalar dx,
                                     dScalar dy, dScalar dz);
/* Set the universal axes 1 and 2, and the prismatic axis (AxisP, also Axis3). */
ZEL_API void dJointSetPUAxis1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetPUAxis2(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetPUAxisP(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetPUAxis3(dJointID j, dScalar x, dScalar y, dScalar z);
/* Write body 2's anchor point (world frame) to out. */
ZEL_API void dJointGetPUAnchor(dJointID j, dVec3 out);
/* Write an axis (world frame) to out. */
ZEL_API void dJointGetPUAxis1(dJointID j, dVec3 out);
ZEL_API void dJointGetPUAxis2(dJointID j, dVec3 out);
ZEL_API void dJointGetPUAxisP(dJointID j, dVec3 out);
ZEL_API void dJointGetPUAxis3(dJointID j, dVec3 out);
/* Return the position along the prismatic axis and its rate. */
ZEL_API dScalar dJointGetPUPosition(dJointID j);
ZEL_API dScalar dJointGetPUPositionRate(dJointID j);
/* The universal angles and their rates. Nullable: angle1, angle2. */
ZEL_API dScalar dJointGetPUAngle1(dJointID j);
ZEL_API dScalar dJointGetPUAngle2(dJointID j);
ZEL_API void dJointGetPUAngles(dJointID j, dScalar *angle1, dScalar *angle2);
ZEL_API dScalar dJointGetPUAngle1Rate(dJointID j);
ZEL_API dScalar dJointGetPUAngle2Rate(dJointID j);
/* Codes 0 to 10 for axis 1; plus dJointParamGroup2 for axis 2, plus
 * dJointParamGroup3 for the slide. */
ZEL_API void dJointSetPUParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetPUParam(dJointID j, int parameter);

/*---------------------------------- Piston joint -----------------------------------------------*/

/* Body 2 slides along and turns about one axis fixed in body 1. */
ZEL_API dJointID dJointCreatePiston(dWorldID w, dJointGroupID g);
/* Set the anchor to the world point (x, y, z). */
ZEL_API void dJointSetPistonAnchor(dJointID j, dScalar x, dScalar y, dScalar z);
/* As dJointSetPistonAnchor, with body 1 taken as moved by -(dx, dy, dz):
 * the joint starts at position (dx, dy, dz) along the axis. */
ZEL_API void dJointSetPistonAnchorOffset(dJointID j, dScalar x, dScalar y, dScalar z,
                                         dScalar dx, dScalar dy, dScalar dz);
/* Set the axis (zero means (1, 0, 0)). */
ZEL_API void dJointSetPistonAxis(dJointID j, dScalar x, dScalar y, dScalar z);
/* As dJointSetPistonAxis; then body 1's anchor is put at its position less
 * (dx, dy, dz), taken relative to body 2's position when there is one. */
ZEL_API void dJointSetPistonAxisDelta(dJointID j, dScalar x, dScalar y, dScalar z, dScalar dx,
                                      dScalar dy, dScalar dz);
/* Write the anchor on body 1 / body 2 (world frame) to out. */
ZEL_API void dJointGetPistonAnchor(dJointID j, dVec3 out);
ZEL_API void dJointGetPistonAnchor2(dJointID j, dVec3 out);
/* Write the axis (world frame) to out. */
ZEL_API void dJointGetPistonAxis(dJointID j, dVec3 out);
/* Return the position along the axis, the angle about it, and their rates. */
ZEL_API dScalar dJointGetPistonPosition(dJointID j);
ZEL_API dScalar dJointGetPistonPositionRate(dJointID j);
ZEL_API dScalar dJointGetPistonAngle(dJointID j);
ZEL_API dScalar dJointGetPistonAngleRate(dJointID j);
/* Apply force along the axis: +force to body 1, -force to body 2, each at
 * its anchor point. */
ZEL_API void dJointAddPistonForce(dJointID j, dScalar force);
/* Codes 0 to 10 for the slide; plus dJointParamGroup2 for the rotation. */
ZEL_API void dJointSetPistonParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetPistonParam(dJointID j, int parameter);

/*---------------------------------- Angular motor ----------------------------------------------*/

/* Angular motor modes. */
enum {
  dAMotorModeUser = 0, /* axes and angles given by the user */
  dAMotorModeEuler = 1 /* three Euler axes; the angles are computed */
};

/* Drives or limits the relative rotation of two bodies about up to three
 * axes. In user mode the caller gives the axes and, each step, their angles
 * (only needed for stops). In Euler mode axis 1 (set with rel 1) turns with
 * body 1, axis 3 (set with rel 2) with body 2, axis 2 is across both, and the
 * angles are computed each step: zero in the pose where the mode or an axis
 * was last set. Set the mode and axes after attaching. */
ZEL_API dJointID dJointCreateAMotor(dWorldID w, dJointGroupID g);
/* Set dAMotorModeUser or dAMotorModeEuler (which uses 3 axes). */
ZEL_API void dJointSetAMotorMode(dJointID j, int mode);
ZEL_API int dJointGetAMotorMode(dJointID j);
/* Set the number of axes, clamped to 0..3 (always 3 in Euler mode). */
ZEL_API void dJointSetAMotorNumAxes(dJointID j, int num);
ZEL_API int dJointGetAMotorNumAxes(dJointID j);
/* Set axis anum (clamped to 0..2) to the world direction (x, y, z), stored
 * relative to rel: 0 the world, 1 body 1, 2 body 2. */
ZEL_API void dJointSetAMotorAxis(dJointID j, int anum, int rel, dScalar x, dScalar y, dScalar z);
/* Return the rel given for axis anum. */
ZEL_API int dJointGetAMotorAxisRel(dJointID j, int anum);
/* Write axis anum (world frame) to out; in Euler mode the direction its row
 * acts along. */
ZEL_API void dJointGetAMotorAxis(dJointID j, int anum, dVec3 out);
/* User mode: tell the motor the present angle about axis anum. */
ZEL_API void dJointSetAMotorAngle(dJointID j, int anum, dScalar angle);
/* Return the angle about axis anum (as set, or computed in Euler mode). */
ZEL_API dScalar dJointGetAMotorAngle(dJointID j, int anum);
/* Return the relative angular velocity about axis anum. */
ZEL_API dScalar dJointGetAMotorAngleRate(dJointID j, int anum);
/* Apply torque1..3 about axes 1..3 (those in use) to body 1, the opposite to
 * body 2. */
ZEL_API void dJointAddAMotorTorques(dJointID j, dScalar torque1, dScalar torque2,
                                    dScalar torque3);
/* Codes 0 to 10 for axis 1, plus dJointParamGroup2 / dJointParamGroup3 for
 * axes 2 / 3. */
ZEL_API void dJointSetAMotorParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetAMotorParam(dJointID j, int parameter);

/*---------------------------------- Linear motor -----------------------------------------------*/

/* Drives the relative velocity of two bodies along up to three axes, each
 * within its force budget. It has no stops. */
ZEL_API dJointID dJointCreateLMotor(dWorldID w, dJointGroupID g);
/* Set the number of axes, clamped to 0..3. */
ZEL_API void dJointSetLMotorNumAxes(dJointID j, int num);
ZEL_API int dJointGetLMotorNumAxes(dJointID j);
/* Set axis anum (clamped to 0..2) to the world direction (x, y, z), stored
 * relative to rel: 0 the world, 1 body 1, 2 body 2. */
ZEL_API void dJointSetLMotorAxis(dJointID j, int anum, int rel, dScalar x, dScalar y, dScalar z);
/* Write axis anum to out as stored: in the frame its rel names. */
ZEL_API void dJointGetLMotorAxis(dJointID j, int anum, dVec3 out);
/* Codes 0 to 10 for axis 1, plus dJointParamGroup2 / dJointParamGroup3 for
 * axes 2 / 3. */
ZEL_API void dJointSetLMotorParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetLMotorParam(dJointID j, int parameter);

/*---------------------------------- Plane-2D joint ---------------------------------------------*/

/* Keeps body 1 in the world plane z = 0, turning only about z, with optional
 * motors along x and y and about z. */
ZEL_API dJointID dJointCreatePlane2D(dWorldID w, dJointGroupID g);
/* Motor parameters (codes 0 to 10) along x, along y, about z. */
ZEL_API void dJointSetPlane2DXParam(dJointID j, int parameter, dScalar value);
ZEL_API void dJointSetPlane2DYParam(dJointID j, int parameter, dScalar value);
ZEL_API void dJointSetPlane2DAngleParam(dJointID j, int parameter, dScalar value);

/*---------------------------------- Double-ball joint ------------------------------------------*/

/* A rigid rod with ball ends: keeps a point of body 1 and a point of body 2
 * (or of the world) at a set distance, by default their distance when the
 * anchors are set. */
ZEL_API dJointID dJointCreateDBall(dWorldID w, dJointGroupID g);
/* Set the anchor on body 1 / body 2 to the world point (x, y, z); the
 * distance becomes the anchors' present distance. */
ZEL_API void dJointSetDBallAnchor1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetDBallAnchor2(dJointID j, dScalar x, dScalar y, dScalar z);
/* Write the anchor on body 1 / body 2 (world frame) to out. */
ZEL_API void dJointGetDBallAnchor1(dJointID j, dVec3 out);
ZEL_API void dJointGetDBallAnchor2(dJointID j, dVec3 out);
/* The distance the anchors are held at. */
ZEL_API dScalar dJointGetDBallDistance(dJointID j);
ZEL_API void dJointSetDBallDistance(dJointID j, dScalar dist);
/* dJointParamCFM or dJointParamERP of the joint; other codes are ignored. */
ZEL_API void dJointSetDBallParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetDBallParam(dJointID j, int parameter);

/*---------------------------------- Double-hinge joint -----------------------------------------*/

/* A double-ball whose bodies also keep one axis direction in common and whose
 * anchors may not separate along it. */
ZEL_API dJointID dJointCreateDHinge(dWorldID w, dJointGroupID g);
/* As the double-ball functions. */
ZEL_API void dJointSetDHingeAnchor1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetDHingeAnchor2(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointGetDHingeAnchor1(dJointID j, dVec3 out);
ZEL_API void dJointGetDHingeAnchor2(dJointID j, dVec3 out);
ZEL_API dScalar dJointGetDHingeDistance(dJointID j);
ZEL_API void dJointSetDHingeParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetDHingeParam(dJointID j, int parameter);
/* Set the common axis (zero means (1, 0, 0)); needs body 1. */
ZEL_API void dJointSetDHingeAxis(dJointID j, dScalar x, dScalar y, dScalar z);
/* Write the axis as fixed in body 1 (world frame) to out. */
ZEL_API void dJointGetDHingeAxis(dJointID j, dVec3 out);

/*---------------------------------- Transmission joint -----------------------------------------*/

/* Transmission modes. */
enum {
  dTransmissionModeParallel = 0,     /* gears on parallel axes */
  dTransmissionModeIntersecting = 1, /* gears on intersecting axes */
  dTransmissionModeChain = 2         /* a chain (or belt) between two wheels */
};

/* Couples the rotation of two bodies, each about its own axis through its
 * wheel centre, like a pair of gears or a chain drive: the arcs the wheels
 * travel at their contact points stay equal, up to the backlash. Parallel
 * gears turn in opposite senses at the ratio of their radii; a chain turns
 * both wheels the same way. Needs both bodies. The contact geometry (and,
 * for gears, the radii and the ratio) is found at the first step after an
 * axis or anchor was set. */
ZEL_API dJointID dJointCreateTransmission(dWorldID w, dJointGroupID g);
/* Set / return the mode (dTransmissionMode...). */
ZEL_API void dJointSetTransmissionMode(dJointID j, int mode);
ZEL_API int dJointGetTransmissionMode(dJointID j);
/* Set both bodies' axes, or one body's, to the world direction (x, y, z). */
ZEL_API void dJointSetTransmissionAxis(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetTransmissionAxis1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetTransmissionAxis2(dJointID j, dScalar x, dScalar y, dScalar z);
/* Set body 1's / body 2's wheel centre to the world point (x, y, z). */
ZEL_API void dJointSetTransmissionAnchor1(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API void dJointSetTransmissionAnchor2(dJointID j, dScalar x, dScalar y, dScalar z);
/* Write a body's axis or wheel centre (world frame) to out. */
ZEL_API void dJointGetTransmissionAxis(dJointID j, dVec3 out);
ZEL_API void dJointGetTransmissionAxis1(dJointID j, dVec3 out);
ZEL_API void dJointGetTransmissionAxis2(dJointID j, dVec3 out);
ZEL_API void dJointGetTransmissionAnchor1(dJointID j, dVec3 out);
ZEL_API void dJointGetTransmissionAnchor2(dJointID j, dVec3 out);
/* Write the contact point on wheel 1 / wheel 2 found at the last step. */
ZEL_API void dJointGetTransmissionContactPoint1(dJointID j, dVec3 out);
ZEL_API void dJointGetTransmissionContactPoint2(dJointID j, dVec3 out);
/* Gear ratio (radius 1 over radius 2; parallel gears place their contact
 * by it). */
ZEL_API void dJointSetTransmissionRatio(dJointID j, dScalar ratio);
ZEL_API dScalar dJointGetTransmissionRatio(dJointID j);
/* Wheel radii (a chain's input; gears find theirs). */
ZEL_API void dJointSetTransmissionRadius1(dJointID j, dScalar radius);
ZEL_API void dJointSetTransmissionRadius2(dJointID j, dScalar radius);
ZEL_API dScalar dJointGetTransmissionRadius1(dJointID j);
ZEL_API dScalar dJointGetTransmissionRadius2(dJointID j);
/* Free play at the contact, as an arc length. */
ZEL_API void dJointSetTransmissionBacklash(dJointID j, dScalar backlash);
ZEL_API dScalar dJointGetTransmissionBacklash(dJointID j);
/* Rotation of wheel 1 / wheel 2 since the contact geometry was found. */
ZEL_API dScalar dJointGetTransmissionAngle1(dJointID j);
ZEL_API dScalar dJointGetTransmissionAngle2(dJointID j);
/* dJointParamCFM or dJointParamERP of the joint; other codes are ignored. */
ZEL_API void dJointSetTransmissionParam(dJointID j, int parameter, dScalar value);
ZEL_API dScalar dJointGetTransmissionParam(dJointID j, int parameter);

ZEL_EXTERN_C_END

#endif /* MINIZEL_JOINT_KINDS2_H */
