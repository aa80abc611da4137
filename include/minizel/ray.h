/* miniZEL: rays, directed segments for picking and sensing.
 *
 * A ray starts at its geom position and runs along the third column of its
 * rotation for its length. Against a sphere, box, capsule, cylinder or plane
 * it gives at most one contact: where the segment first meets the shape,
 * with depth = the distance from the start, and the shape's surface normal
 * facing the start (facing inwards when the start lies inside the shape,
 * where the contact is the point at which the ray leaves). Two rays never
 * collide. */
#ifndef MINIZEL_RAY_H
#define MINIZEL_RAY_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* A ray at the origin along +z. Nullable: space. Returns null when memory
 * runs out. */
ZEL_API dGeomID dCreateRay(dSpaceID space, dScalar length);
ZEL_API void dGeomRaySetLength(dGeomID ray, dScalar length);
ZEL_API dScalar dGeomRayGetLength(dGeomID ray);
/* Start and direction in one call; a zero direction becomes (1, 0, 0). The
 * values go to the pose the ray uses: for a ray on a body (without offset)
 * they move and turn the body. */
ZEL_API void dGeomRaySet(dGeomID ray, dScalar px, dScalar py, dScalar pz, dScalar dx, dScalar dy,
                         dScalar dz);
ZEL_API void dGeomRayGet(dGeomID ray, dVec3 start, dVec3 dir);

/* Options for the triangle-mesh collider: stop at the first contact found,
 * ignore triangles facing away, keep only the closest hit. Nullable: the
 * getter's outputs. */
ZEL_API void dGeomRaySetParams(dGeomID ray, int first_contact, int backface_cull);
ZEL_API void dGeomRayGetParams(dGeomID ray, int *first_contact, int *backface_cull);
ZEL_API void dGeomRaySetFirstContact(dGeomID ray, int first_contact);
ZEL_API int dGeomRayGetFirstContact(dGeomID ray);
ZEL_API void dGeomRaySetBackfaceCull(dGeomID ray, int backface_cull);
ZEL_API int dGeomRayGetBackfaceCull(dGeomID ray);
ZEL_API void dGeomRaySetClosestHit(dGeomID ray, int closest_hit);
ZEL_API int dGeomRayGetClosestHit(dGeomID ray);

ZEL_EXTERN_C_END

#endif /* MINIZEL_RAY_H */
