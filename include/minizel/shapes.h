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

/*---------------------------------- Helpers ----------------------------------------------------*/

/* Closest points of the segments a1a2 and b1b2: on_a on the first, on_b on
 * the second. Parallel segments that overlap answer one of the closest pairs. */
ZEL_API void dClosestLineSegmentPoints(const dVec3 a1, const dVec3 a2, const dVec3 b1,
                                       const dVec3 b2, dVec3 on_a, dVec3 on_b);

ZEL_EXTERN_C_END

#endif /* MINIZEL_SHAPES_H */
