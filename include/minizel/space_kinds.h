/* miniZEL: the quadtree and sweep-and-prune spaces.
 *
 * Both are spaces like the simple and hash spaces (every space function
 * applies) and keep an unbounded box of their own. */
#ifndef MINIZEL_SPACE_KINDS_H
#define MINIZEL_SPACE_KINDS_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* A quadtree over the x-y rectangle centre -/+ extents (z is not used),
 * halved `depth` times. A member whose box leaves the rectangle stays at the
 * root and is tested against every member whose block it meets. Nullable:
 * parent. Returns null when memory runs out. dSpaceGetGeom is not available
 * on this space: it ends the process through the internal-error hook. */
ZEL_API dSpaceID dQuadTreeSpaceCreate(dSpaceID parent, const dVec3 centre, const dVec3 extents,
                                      int depth);

/* Axis orders of the sweep-and-prune space: the sweep axis in bits 0-1, the
 * two other axes tested in bits 2-3 and 4-5 (x 0, y 1, z 2). */
#define dSAP_AXES_XYZ ((0) | (1 << 2) | (2 << 4))
#define dSAP_AXES_XZY ((0) | (2 << 2) | (1 << 4))
#define dSAP_AXES_YXZ ((1) | (0 << 2) | (2 << 4))
#define dSAP_AXES_YZX ((1) | (2 << 2) | (0 << 4))
#define dSAP_AXES_ZXY ((2) | (0 << 2) | (1 << 4))
#define dSAP_AXES_ZYX ((2) | (1 << 2) | (0 << 4))

/* A space that sorts its members' boxes along the sweep axis at each
 * dSpaceCollide. A member unbounded on that axis (a plane, say) is paired
 * with every other member without box tests. Nullable: parent. */
ZEL_API dSpaceID dSweepAndPruneSpaceCreate(dSpaceID parent, int axis_order);

ZEL_EXTERN_C_END

#endif /* MINIZEL_SPACE_KINDS_H */
