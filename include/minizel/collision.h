/* miniZEL: collision records shared by the colliders and the contact joint. */
#ifndef MINIZEL_COLLISION_H
#define MINIZEL_COLLISION_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* One contact written by a collider. The normal points from g2 towards g1:
 * moving g1 by depth along it separates the pair. */
typedef struct dContactPoint {
  dVec3 pos;     /* world position */
  dVec3 normal;  /* unit, world frame */
  dScalar depth; /* penetration along the normal, never negative */
  dGeomID g1;    /* the pair's first geom */
  dGeomID g2;    /* the pair's second geom */
  int side1;     /* sub-part of g1 (e.g. a triangle), -1 when none */
  int side2;     /* sub-part of g2 */
} dContactPoint;

ZEL_EXTERN_C_END

#endif /* MINIZEL_COLLISION_H */
