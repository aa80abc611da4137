/* miniZEL: the flat-capped cylinder geom.
 *
 * Its axis is the geom's local z axis; the two caps are discs of the radius
 * centred half the length above and below the position. It collides with
 * spheres, boxes and planes. */
#ifndef MINIZEL_CYLINDER_H
#define MINIZEL_CYLINDER_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* New cylinder at the origin (length: the full distance between the caps).
 * Nullable: space (the geom is then in no space). A radius or length of 0
 * makes it zero-sized: spaces skip it. Returns null when memory runs out. */
ZEL_API dGeomID dCreateCylinder(dSpaceID space, dScalar radius, dScalar length);

/* Set both dimensions; the geom's bounding box is refreshed on next use. */
ZEL_API void dGeomCylinderSetParams(dGeomID g, dScalar radius, dScalar length);

/* Read both dimensions. Nullable: radius, length. */
ZEL_API void dGeomCylinderGetParams(dGeomID g, dScalar *radius, dScalar *length);

ZEL_EXTERN_C_END

#endif /* MINIZEL_CYLINDER_H */
