// miniZEL internal: where a ray segment first meets a sphere, box, plane,
// capsule or cylinder, on raw poses so that the geometry can be used (and
// checked) without geoms.
//
// A ray starts at S, runs along the unit direction u and is `len` long. A hit
// reports the point on the segment, the distance from S (0 <= depth <= len)
// and the unit surface normal there: facing the start when the start lies
// outside the shape, facing inwards when it lies inside (the hit is then
// where the ray leaves). Rotations are padded dMat3 whose columns are the
// shape's axes.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_RAY_MATH_H
#define MINIZEL_SRC_COLLISION_SHAPES_RAY_MATH_H

#include "core/common.h"

namespace zel {

struct RayHit {
  dVec3 pos;
  dVec3 normal;
  dScalar depth;
};

// Sphere (centre C, radius r). With `far_side` set, a start outside the
// sphere takes the far intersection and the normal points inwards: the
// capsule uses that for its end spheres when the ray starts inside.
bool raySphereHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *C, dScalar r,
                  bool far_side, RayHit *hit);

// Box (centre p, rotation R, full side lengths).
bool rayBoxHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *p,
               const dScalar *R, const dScalar *sides, RayHit *hit);

// Plane (a, b, c, d), solid where n . x <= d. A ray parallel to the plane
// never hits it.
bool rayPlaneHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *plane,
                 RayHit *hit);

// Capsule (centre P, unit axis a, radius r, cylinder length L).
bool rayCapsuleHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *P,
                   const dScalar *a, dScalar r, dScalar L, RayHit *hit);

// Cylinder (centre P, rotation R with the axis along local z, radius r,
// length L). A hit at distance 0 does not count.
bool rayCylinderHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *P,
                    const dScalar *R, dScalar r, dScalar L, RayHit *hit);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_RAY_MATH_H
