// miniZEL internal: the geom transform, a placeable geom that wraps one other
// geom and places it by the wrapped geom's own pose taken relative to the
// transform.
//
// The wrapped geom keeps its pose as the relative pose. For the duration of
// a bounds update or a collision the transform lends it the final (world)
// pose and its own body, so the wrapped shape's code runs unchanged; between
// calls the wrapped geom points at its own pose and body again.
#ifndef MINIZEL_SRC_COLLISION_TRANSFORM_H
#define MINIZEL_SRC_COLLISION_TRANSFORM_H

#include "collision/geom.h"

struct dxGeomTransform : dxGeom {
  static constexpr int kClass = dClassTransform;
  explicit dxGeomTransform(dxSpace *space);
  ~dxGeomTransform() override;
  void updateBounds() override;
  // final pose = transform pose * wrapped geom's pose
  void computeFinalPose();

  dxGeom *obj = nullptr;  // the wrapped geom, or null
  int cleanup = 0;        // non-zero: destroy the wrapped geom with the transform
  int info = 0;           // non-zero: contacts name the transform as g1
  dPose final_pose;
};

namespace zel {

// Collider of every pair (transform, non-space geom).
int collideTransform(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRANSFORM_H
