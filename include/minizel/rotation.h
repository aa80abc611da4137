/* miniZEL: rotation matrices, quaternions and quaternion derivatives.
 *
 * A rotation matrix R maps body coordinates to world coordinates (v_world =
 * R v_body); its columns are the body axes in the world frame. Quaternions
 * are stored (w, x, y, z) with w the scalar part. Angles are in radians. */
#ifndef MINIZEL_ROTATION_H
#define MINIZEL_ROTATION_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Rotation matrices ------------------------------------------*/

/* Set R to the identity; the padding scalars become 0. R must not be null. */
ZEL_API void dRSetIdentity(dMat3 R);

/* Set R to the rotation by angle (radians, right-handed) about the axis
 * (ax, ay, az), which need not have unit length; a zero axis gives the
 * identity. Padding becomes 0. R must not be null. */
ZEL_API void dRFromAxisAndAngle(dMat3 R, dScalar ax, dScalar ay, dScalar az, dScalar angle);

/* Set R from the Euler angles phi, theta, psi (radians). With sf/cf, st/ct,
 * sp/cp the sines and cosines of phi, theta, psi the rows are
 *   (ct cp,              ct sp,              -st)
 *   (sf st cp - cf sp,   sf st sp + cf cp,   sf ct)
 *   (cf st cp + sf sp,   cf st sp - sf cp,   cf ct),
 * the transpose of Rz(psi) Ry(theta) Rx(phi). Padding becomes 0. R must not
 * be null. */
ZEL_API void dRFromEulerAngles(dMat3 R, dScalar phi, dScalar theta, dScalar psi);

/* Set R to the rotation whose first column is the direction of a = (ax, ay,
 * az) and whose second column is the unit part of b = (bx, by, bz)
 * perpendicular to a; the third column is their cross product. When a is zero
 * or b is parallel to a (within float rounding) no frame is defined and R is
 * left unchanged. R must not be null. */
ZEL_API void dRFrom2Axes(dMat3 R, dScalar ax, dScalar ay, dScalar az, dScalar bx, dScalar by,
                         dScalar bz);

/* Set R to a rotation whose third column is the direction (ax, ay, az); the
 * first two columns come from dPlaneSpace. A zero direction is taken as
 * (1, 0, 0). Padding becomes 0. R must not be null. */
ZEL_API void dRFromZAxis(dMat3 R, dScalar ax, dScalar ay, dScalar az);

/*---------------------------------- Quaternions ------------------------------------------------*/

/* Set q to (1, 0, 0, 0). q must not be null. */
ZEL_API void dQSetIdentity(dQuat q);

/* Set q to the unit quaternion of the rotation by angle (radians) about the
 * axis (ax, ay, az), which need not have unit length; a zero axis gives the
 * identity whatever the angle. q must not be null. */
ZEL_API void dQFromAxisAndAngle(dQuat q, dScalar ax, dScalar ay, dScalar az, dScalar angle);

/* Quaternion products (the rotation qc followed by qb for qb qc):
 *   dQMultiply0: qa = qb qc
 *   dQMultiply1: qa = conj(qb) qc
 *   dQMultiply2: qa = qb conj(qc)
 *   dQMultiply3: qa = conj(qb) conj(qc)
 * qa must not share storage with qb or qc: the four results are written one
 * after another while the operands are still being read. No pointer may be
 * null. */
ZEL_API void dQMultiply0(dQuat qa, const dQuat qb, const dQuat qc);
ZEL_API void dQMultiply1(dQuat qa, const dQuat qb, const dQuat qc);
ZEL_API void dQMultiply2(dQuat qa, const dQuat qb, const dQuat qc);
ZEL_API void dQMultiply3(dQuat qa, const dQuat qb, const dQuat qc);

/* Set R to the rotation matrix of q, which is assumed to have unit length (it
 * is not normalised here). Padding becomes 0. No pointer may be null. */
ZEL_API void dRfromQ(dMat3 R, const dQuat q);

/* Set q to the quaternion of the rotation matrix R (only the nine matrix
 * elements are read). The sign of q is not normalised: w >= 0 when the trace
 * of R is non-negative. No pointer may be null. */
ZEL_API void dQfromR(dQuat q, const dMat3 R);

/* Set dq to the time derivative of the orientation q under the angular
 * velocity w (world frame, radians per unit time): dq = 0.5 (0, w) q. dq must
 * not share storage with q. No pointer may be null. */
ZEL_API void dDQfromW(dVec4 dq, const dVec3 w, const dQuat q);

ZEL_EXTERN_C_END

#endif /* MINIZEL_ROTATION_H */
