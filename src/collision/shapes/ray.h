// miniZEL internal: the ray geom, a directed segment for picking and
// sensing, and its colliders.
//
// The start is the geom's position, the direction the third column of its
// rotation. A ray contact lies where the segment first meets the other geom,
// with depth = the distance travelled (not a penetration); see ray_math.h
// for the normal's direction.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_RAY_H
#define MINIZEL_SRC_COLLISION_SHAPES_RAY_H

#include "collision/geom.h"

// Option bits in the flag word of a ray, read by the mesh collider only.
enum : uint32_t {
  dRayFlagFirstContact = 0x10000,
  dRayFlagBackfaceCull = 0x20000,
  dRayFlagClosestHit = 0x40000,
};

struct dxRay : dxGeom {
  static constexpr int kClass = dClassRay;
  dScalar length;
  dxRay(dxSpace *space, dScalar len);
  void updateBounds() override;
};

namespace zel {

int collideRaySphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideRayBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideRayCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideRayCylinder(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideRayPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_RAY_H
