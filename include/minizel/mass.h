/* miniZEL: mass records (total mass, centre of mass, inertia tensor). */
#ifndef MINIZEL_MASS_H
#define MINIZEL_MASS_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* Mass distribution of a rigid body, 17 scalars (68 bytes).
 * The reference point is the origin of the body frame, not the centre of
 * mass: I is the inertia about that origin, which is why moving the
 * distribution changes it. A record handed to a body is meant to have
 * com = (0, 0, 0); nothing enforces this. */
typedef struct dMass {
  dScalar mass; /* total mass */
  dVec3 com;    /* centre of mass relative to the reference point (body frame) */
  dMat3 I;      /* inertia about the reference point, body frame; symmetric (3x3 padded) */
} dMass;

/* Direction codes of the capsule and cylinder constructors: the shape's long
 * axis is the body's x (1), y (2) or z (3) axis. Any other code is rejected:
 * the constructor leaves the record zeroed (mass 0, so dMassCheck returns 0). */

/*---------------------------------- Construction ------------------------------------------------*/

/* Set all 17 values of m to 0. */
ZEL_API void dMassSetZero(dMass *m);

/* Zero m, then set the mass, the centre of mass (cx, cy, cz), the diagonal of
 * the inertia (I11, I22, I33) and each off-diagonal value at both mirrored
 * positions (I12 at (0,1) and (1,0), I13 at (0,2) and (2,0), I23 at (1,2) and
 * (2,1)). The values are stored as given, valid or not. */
ZEL_API void dMassSetParameters(dMass *m, dScalar themass, dScalar cx, dScalar cy, dScalar cz,
                                dScalar I11, dScalar I22, dScalar I33, dScalar I12, dScalar I13,
                                dScalar I23);

/* Solid sphere of the given density (mass per unit volume) and radius,
 * centred on the reference point. */
ZEL_API void dMassSetSphere(dMass *m, dScalar density, dScalar radius);
/* Solid sphere of the given total mass and radius, centred on the reference point. */
ZEL_API void dMassSetSphereTotal(dMass *m, dScalar total_mass, dScalar radius);

/* Solid capsule: a cylinder of the given length (caps excluded) with a
 * hemisphere of the cylinder's radius on each end, centred on the reference
 * point, long axis given by direction (1..3). */
ZEL_API void dMassSetCapsule(dMass *m, dScalar density, int direction, dScalar radius,
                             dScalar length);
/* Capsule as dMassSetCapsule, scaled to the given total mass. */
ZEL_API void dMassSetCapsuleTotal(dMass *m, dScalar total_mass, int direction, dScalar radius,
                                  dScalar length);
/* Same as dMassSetCapsule (older name). */
ZEL_API void dMassSetCappedCylinder(dMass *m, dScalar density, int direction, dScalar radius,
                                    dScalar length);
/* Same as dMassSetCapsuleTotal (older name). */
ZEL_API void dMassSetCappedCylinderTotal(dMass *m, dScalar total_mass, int direction,
                                         dScalar radius, dScalar length);

/* Solid flat-ended cylinder of the given density, radius and length, centred
 * on the reference point, long axis given by direction (1..3). */
ZEL_API void dMassSetCylinder(dMass *m, dScalar density, int direction, dScalar radius,
                              dScalar length);
/* Solid flat-ended cylinder of the given total mass. */
ZEL_API void dMassSetCylinderTotal(dMass *m, dScalar total_mass, int direction, dScalar radius,
                                   dScalar length);

/* Solid box of the given density and side lengths along x, y, z, centred on
 * the reference point. */
ZEL_API void dMassSetBox(dMass *m, dScalar density, dScalar lx, dScalar ly, dScalar lz);
/* Solid box of the given total mass and side lengths. */
ZEL_API void dMassSetBoxTotal(dMass *m, dScalar total_mass, dScalar lx, dScalar ly, dScalar lz);

/* Solid enclosed by the closed triangle mesh of mesh geom g (triangles
 * counter-clockwise seen from outside), at the geom's current pose, of the
 * given density: com is the centroid in world coordinates and I the inertia
 * about the world origin. A mesh enclosing no volume gives a non-finite com. */
ZEL_API void dMassSetTrimesh(dMass *m, dScalar density, dGeomID g);
/* dMassSetTrimesh scaled to the given total mass. */
ZEL_API void dMassSetTrimeshTotal(dMass *m, dScalar total_mass, dGeomID g);

/*---------------------------------- Operations --------------------------------------------------*/

/* Scale the record to a new total mass; com is unchanged and the inertia is
 * scaled by newmass / mass. A record whose current mass cannot be scaled
 * (0, or a ratio that is not finite) is left unchanged. */
ZEL_API void dMassAdjust(dMass *m, dScalar newmass);

/* Move the mass distribution by (x, y, z) in the body frame: com moves and
 * the inertia about the (fixed) reference point follows by the
 * parallel-axis theorem. */
ZEL_API void dMassTranslate(dMass *m, dScalar x, dScalar y, dScalar z);

/* Rotate the mass distribution about the reference point by the rotation R
 * (a dMat3, body frame to rotated frame):
 * I becomes R I R^T and com becomes R com. */
ZEL_API void dMassRotate(dMass *m, const dScalar *R);

/* Combine b into a. Both records must be about the same reference point; the
 * inertias add as they are. When the combined mass is 0 the combined com is
 * (0, 0, 0). */
ZEL_API void dMassAdd(dMass *a, const dMass *b);

/* 1 when m is physically valid (mass > 0, the inertia positive definite both
 * about the reference point and about the centre of mass), else 0. Reports
 * nothing. */
ZEL_API int dMassCheck(const dMass *m);

ZEL_EXTERN_C_END

#endif /* MINIZEL_MASS_H */
