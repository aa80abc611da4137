// miniZEL internal: the convex hull geom and its colliders.
//
// The planes, points and polygons are the caller's arrays, read in place in
// the geom's frame; only the edge list (every distinct undirected pair of
// consecutive polygon vertices, first < second, in first-seen order) is the
// geom's own. The edges give the candidate axes of the hull-hull test.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_CONVEX_H
#define MINIZEL_SRC_COLLISION_SHAPES_CONVEX_H

#include <cstdint>

#include "collision/geom.h"

struct dxConvex : dxGeom {
  static constexpr int kClass = dClassConvex;
  const dScalar *planes;      // plane_count x (a, b, c, d)
  const dScalar *points;      // point_count x (x, y, z)
  const uint32_t *polygons;   // per face: n, then n point indices
  uint32_t plane_count;
  uint32_t point_count;
  uint32_t edge_count = 0;
  uint32_t *edges = nullptr;  // edge_count pairs (first, second)
  uint32_t edge_capacity = 0; // pairs allocated behind `edges`

  dxConvex(dxSpace *space, const dScalar *planes, uint32_t plane_count, const dScalar *points,
           uint32_t point_count, const uint32_t *polygons);
  ~dxConvex() override;
  void updateBounds() override;
  void setArrays(const dScalar *planes, uint32_t plane_count, const dScalar *points,
                 uint32_t point_count, const uint32_t *polygons);
  void buildEdges();
};

namespace zel {

int collideConvexPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideSphereConvex(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideRayConvex(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);
int collideConvexConvex(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

// Index of the point farthest along world direction v (ties: lower index).
uint32_t convexSupportVertex(const dxConvex *g, const dScalar *v);
// Index of the face whose normal is closest to world direction v.
uint32_t convexSupportFace(const dxConvex *g, const dScalar *v);
// World point p lies inside (or on) every face plane of g, within tol.
bool convexContainsPoint(const dxConvex *g, const dScalar *p, dScalar tol);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_CONVEX_H
