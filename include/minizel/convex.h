/* miniZEL: the convex hull geom.
 *
 * A convex polyhedron given by three caller arrays in the geom's own frame:
 * face planes (a, b, c, d per face: a·x + b·y + c·z = d, (a, b, c) the unit
 * outward normal), points (x, y, z each) and polygons (per face, in face
 * order: the vertex count n, then n point indices, counter-clockwise seen
 * from outside). The arrays are not copied: keep them alive and unchanged
 * while the geom uses them. A hull collides with planes, spheres, rays and
 * other hulls. */
#ifndef MINIZEL_CONVEX_H
#define MINIZEL_CONVEX_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* New placeable hull at the origin. Nullable: space. Returns null when
 * memory runs out. */
ZEL_API dGeomID dCreateConvex(dSpaceID space, const dScalar *planes, unsigned int plane_count,
                              const dScalar *points, unsigned int point_count,
                              const unsigned int *polygons);
/* Replace the arrays; the geom's box is refreshed on next use. */
ZEL_API void dGeomSetConvex(dGeomID g, const dScalar *planes, unsigned int plane_count,
                            const dScalar *points, unsigned int point_count,
                            const unsigned int *polygons);

ZEL_EXTERN_C_END

#endif /* MINIZEL_CONVEX_H */
