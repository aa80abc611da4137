/* miniZEL: sphere, box, plane and capsule geoms, and geometric helpers.
 *
 * A sphere, box or capsule is placed by the geom functions (position and
 * rotation, or a body); a capsule's axis is its local z axis. A plane is not
 * placeable: it is the half-space a x + b y + c z <= d, stored with a unit
 * normal (a, b, c) that points out of the solid side. Point depths are
 * positive inside a shape, negative outside. */
#ifndef MINIZEL_SHAPES_H
#define MINIZEL_SHAPES_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Sphere -----------------------------------------------------*/

/* A sphere at the origin. Nullable: space (the geom is then in no space).
 * Returns null when memory runs out. A sphere of radius 0 is skipped by
 * spaces. */
ZEL_API dGeomID dCreateSphere(dSpaceID space, dScalar radius);
ZEL_API void dGeomSphereSetRadius(dGeomID sphere, dScalar radius);
ZEL_API dScalar dGeomSphereGetRadius(dGeomID sphere);
/* radius minus the distance of (x, y, z) from the centre. */
ZEL_API dScalar dGeomSpherePointDepth(dGeomID sphere, dScalar x, dScalar y, dScalar z);

/*---------------------------------- Box --------------------------------------------------------*/

/* A box with full side lengths lx, ly, lz, centred at the origin. Nullable:
 * space. A box with a zero side is skipped by spaces. */
ZEL_API dGeomID dCreateBox(dSpaceID space, dScalar lx, dScalar ly, dScalar lz);
ZEL_API void dGeomBoxSetLengths(dGeomID box, dScalar lx, dScalar ly, dScalar lz);
ZEL_API void dGeomBoxGetLengths(dGeomID box, dVec3 out);
/* Inside: the distance to the nearest face. Outside: minus the distance to
 * the farthest face plane that the point lies beyond. */
ZEL_API dScalar dGeomBoxPointDepth(dGeomID box, dScalar x, dScalar y, dScalar z);

/*---------------------------------- Capsule ----------------------------------------------------*/

/* A capsule: a cylinder of the given length along local z between two
 * hemispheres of the radius (length does not count the caps). Nullable:
 * space. A capsule of radius 0 is skipped by spaces. */
ZEL_API dGeomID dCreateCapsule(dSpaceID space, dScalar radius, dScalar length);
ZEL_API void dGeomCapsuleSetParams(dGeomID capsule, dScalar radius, dScalar length);
ZEL_API void dGeomCapsuleGetParams(dGeomID capsule, dScalar *radius, dScalar *length);
ZEL_API dScalar dGeomCapsulePointDepth(dGeomID capsule, dScalar x, dScalar y, dScalar z);

/*---------------------------------- Plane ------------------------------------------------------*/

/* The half-space a x + b y + c z <= d. The parameters are scaled so that
 * (a, b, c) is unit; a zero normal becomes (1, 0, 0, 0). Nullable: space. */
ZEL_API dGeomID dCreatePlane(dSpaceID space, dScalar a, dScalar b, dScalar c, dScalar d);
ZEL_API void dGeomPlaneSetParams(dGeomID plane, dScalar a, dScalar b, dScalar c, dScalar d);
/* The stored (normalised) a, b, c, d. */
ZEL_API void dGeomPlaneGetParams(dGeomID plane, dVec4 out);
/* d - (a x + b y + c z): positive on the solid side. */
ZEL_API dScalar dGeomPlanePointDepth(dGeomID plane, dScalar x, dScalar y, dScalar z);

/*---------------------------------- Helpers ----------------------------------------------------*/

/* Closest points of the segments a1a2 and b1b2: on_a on the first, on_b on
 * the second. Parallel segments that overlap answer one of the closest pairs. */
ZEL_API void dClosestLineSegmentPoints(const dVec3 a1, const dVec3 a2, const dVec3 b1,
                                       const dVec3 b2, dVec3 on_a, dVec3 on_b);

/* Write an unbounded box (-inf, +inf on every axis); g is not used. A
 * ready-made bounding function for user classes. */
ZEL_API void dInfiniteAABB(dGeomID g, dScalar aabb[6]);

ZEL_EXTERN_C_END

#endif /* MINIZEL_SHAPES_H */
