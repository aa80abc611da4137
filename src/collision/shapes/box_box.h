// miniZEL internal: the box-box contact generator.
//
// The geometry works on raw centres, rotations and full side lengths so that
// the box-box pair collider, the exported dBoxBox and the capsule-box collider
// (a deeply sunk capsule is treated as a box) share one routine.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_BOX_BOX_H
#define MINIZEL_SRC_COLLISION_SHAPES_BOX_BOX_H

#include <minizel/collision.h>

#include "core/common.h"

struct dxGeom;

namespace zel {

// Pair collider of two boxes: dBoxBox on their poses, then the normal turned
// to point from o2 towards o1 in every contact, geoms named, sides -1.
int collideBoxBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

// One contact as the box-box routine produces it: world position and depth.
struct BoxBoxPoint {
  dScalar pos[3];
  dScalar depth;
};

// The most contacts one box-box call can produce (a quadrilateral clipped
// against a rectangle).
constexpr int kBoxBoxMaxPoints = 8;

// Contacts of box 1 (p1, R1, side1) with box 2 (p2, R2, side2).
// Returns the number of points written to out (at most the low 16 bits of
// flags and at most kBoxBoxMaxPoints). Once the axis test has chosen an axis,
// normal (unit, from box 1 towards box 2) and depth are written even when no
// contact follows; code (1..15, the chosen axis) only when points are
// returned. flags bit 31 (any contacts will do) ends the search at the first
// axis and stops collecting points once the maximum is reached.
int boxBoxPoints(const dScalar *p1, const dScalar *R1, const dScalar *side1, const dScalar *p2,
                 const dScalar *R2, const dScalar *side2, dScalar *normal, dScalar *depth,
                 int *code, int flags, BoxBoxPoint out[kBoxBoxMaxPoints]);

// 1 if the two boxes overlap (no separating axis among the 15), 0 otherwise.
int boxesTouch(const dScalar *p1, const dScalar *R1, const dScalar *side1, const dScalar *p2,
               const dScalar *R2, const dScalar *side2);

// Choose m of the n polygon points (x, y pairs; n at most kSpreadMaxPoints,
// 1 <= m <= n) spread evenly in angle around the polygon's centroid,
// starting with point i0. Writes m indices to iret.
constexpr int kSpreadMaxPoints = 16;
void selectSpreadPoints(int n, const dScalar *xy, int m, int i0, int *iret);

// Clip the quadrilateral q (4 x, y pairs) against |x| < h0, |y| < h1; writes
// up to 8 points to ret and returns their number.
int clipQuadToRect(dScalar h0, dScalar h1, const dScalar q[8], dScalar ret[16]);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_BOX_BOX_H
