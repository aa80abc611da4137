// miniZEL internal: the flat-capped cylinder geom and its pair colliders.
//
// Its axis is the local z axis; the caps are discs of the radius around
// position -+ (length / 2) * axis. A radius or a length of 0 makes it
// zero-sized: spaces skip it, dCollide still runs its colliders.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_CYLINDER_H
#define MINIZEL_SRC_COLLISION_SHAPES_CYLINDER_H

#include "collision/geom.h"

struct dxCylinder : dxGeom {
  static constexpr int kClass = dClassCylinder;
  dScalar radius;
  dScalar length;  // full distance between the caps
  dxCylinder(dxSpace *space, dScalar r, dScalar len);
  void updateBounds() override;
  void setParams(dScalar r, dScalar len);
};

namespace zel {

// Pair colliders, the cylinder first; the normal points from the other geom
// towards the cylinder.
int collideCylinderSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideCylinderPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideCylinderBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_CYLINDER_H
