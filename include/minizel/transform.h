/* miniZEL: geom transforms, which place one wrapped geom relative to
 * themselves.
 *
 * The wrapped geom's own position and rotation are read as its pose
 * relative to the transform; the transform takes part in spaces and
 * collisions for it, and attaching the transform to a body carries the
 * wrapped shape with the body. Wrap a geom that is in no space (a wrapped
 * geom in a space is also tested there at its own pose). */
#ifndef MINIZEL_TRANSFORM_H
#define MINIZEL_TRANSFORM_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* An empty transform at the origin. Nullable: space. Returns null when
 * memory runs out. */
ZEL_API dGeomID dCreateGeomTransform(dSpaceID space);
/* Wrap obj (nullable). With cleanup set, the geom wrapped so far is
 * destroyed. The transform's box is recomputed the next time it moves. */
ZEL_API void dGeomTransformSetGeom(dGeomID transform, dGeomID obj);
ZEL_API dGeomID dGeomTransformGetGeom(dGeomID transform);
/* Non-zero: the transform destroys its wrapped geom when it is destroyed or
 * the geom is replaced. Default 0. */
ZEL_API void dGeomTransformSetCleanup(dGeomID transform, int mode);
ZEL_API int dGeomTransformGetCleanup(dGeomID transform);
/* Non-zero: contacts found through the transform name the transform as
 * their geom instead of the wrapped geom. Default 0. */
ZEL_API void dGeomTransformSetInfo(dGeomID transform, int mode);
ZEL_API int dGeomTransformGetInfo(dGeomID transform);

ZEL_EXTERN_C_END

#endif /* MINIZEL_TRANSFORM_H */
