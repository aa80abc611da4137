// miniZEL internal: the sphere, box, capsule and plane geom classes and their
// pair colliders.
//
// Each class keeps its dimensions behind the geom base; the zero-sized flag
// follows them (a sphere or capsule of radius 0, a box with a zero side), so
// that spaces skip such geoms while dCollide still runs their colliders. A
// plane is not placeable: its (a, b, c, d) are world data, stored with a unit
// normal.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_PRIMITIVES_H
#define MINIZEL_SRC_COLLISION_SHAPES_PRIMITIVES_H

#include "collision/geom.h"

struct dxSphere : dxGeom {
  static constexpr int kClass = dClassSphere;
  dScalar radius;
  dxSphere(dxSpace *space, dScalar r);
  void updateBounds() override;
  void setRadius(dScalar r);
};

struct dxBox : dxGeom {
  static constexpr int kClass = dClassBox;
  dVec3 side;  // full side lengths
  dxBox(dxSpace *space, dScalar lx, dScalar ly, dScalar lz);
  void updateBounds() override;
  void setLengths(dScalar lx, dScalar ly, dScalar lz);
};

struct dxCapsule : dxGeom {
  static constexpr int kClass = dClassCapsule;
  dScalar radius;
  dScalar length;  // between the centres of the two end caps, along local z
  dxCapsule(dxSpace *space, dScalar r, dScalar len);
  void updateBounds() override;
  void setParams(dScalar r, dScalar len);
};

struct dxPlane : dxGeom {
  static constexpr int kClass = dClassPlane;
  dVec4 p;  // a, b, c, d with (a, b, c) unit
  dxPlane(dxSpace *space, dScalar a, dScalar b, dScalar c, dScalar d);
  void updateBounds() override;
  void setParams(dScalar a, dScalar b, dScalar c, dScalar d);
};

namespace zel {

// g as shape class T, or null for null or a geom of another class: the
// shape functions ignore those.
template <class T>
inline T *geomAs(dxGeom *g) {
  return (g != nullptr && g->type == T::kClass) ? static_cast<T *>(g) : nullptr;
}

// The capsule's axis (the third column of its rotation).
inline void capsuleAxis(const dxGeom *g, dScalar *axis) {
  axis[0] = g->pose->R[2];
  axis[1] = g->pose->R[6];
  axis[2] = g->pose->R[10];
}

// Pair colliders (first argument of the class named first).
int collideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideSphereBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideCapsuleSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideCapsuleBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideCapsuleCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideCapsulePlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_PRIMITIVES_H
