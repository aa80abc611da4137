// miniZEL internal: the geometry behind the sphere, box, plane and capsule
// colliders, on raw poses so that it can be used (and checked) without geoms.
//
// Conventions shared by every routine here:
//   - a rotation R is a padded dMat3 whose columns are the shape's axes;
//   - box sides are full lengths, a capsule's segment runs from
//     centre - h * axis to centre + h * axis (h = half its length);
//   - a plane is (a, b, c, d) with unit normal n = (a, b, c), solid where
//     n . x <= d;
//   - contact routines write pos, normal and depth only (the caller fills the
//     geoms and sides), with the normal pointing from the second shape
//     towards the first; they return how many contacts they wrote.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_PRIMITIVE_MATH_H
#define MINIZEL_SRC_COLLISION_SHAPES_PRIMITIVE_MATH_H

#include <minizel/collision.h>

#include "collision/collider.h"
#include "core/common.h"

namespace zel {

// Two spheres: one contact in the middle of their overlap, or none when they
// are apart (touching counts, at depth 0). Coincident centres give normal
// (1, 0, 0) at p1.
int contactSpheres(const dScalar *p1, dScalar r1, const dScalar *p2, dScalar r2,
                   dContactPoint *c);

// Closest points of the segments a1a2 and b1b2 (any of them may be a point).
// Parallel segments answer (a1, b1) when no end point settles it.
void closestLineSegmentPoints(const dScalar *a1, const dScalar *a2, const dScalar *b1,
                              const dScalar *b2, dScalar *on_a, dScalar *on_b);

// Point of the segment s1s2 closest to the box (centre c, rotation R, sides),
// and the point of the box closest to that one.
void closestSegmentBoxPoints(const dScalar *s1, const dScalar *s2, const dScalar *c,
                             const dScalar *R, const dScalar *sides, dScalar *on_segment,
                             dScalar *on_box);

// Depth of a point in a box: inside, the distance to the nearest face;
// outside, minus the distance to the farthest face plane beyond the point.
dScalar boxPointDepth(const dScalar *c, const dScalar *R, const dScalar *sides, const dScalar *p);

// Box against a plane: up to 4 of its corners below the plane, deepest first,
// at most `max_contacts`; normal = the plane's normal.
int boxPlaneContacts(const dScalar *p, const dScalar *R, const dScalar *sides,
                     const dScalar *plane, int max_contacts, dContactPoint *contacts, int stride);

// Sphere against a box; a centre inside (or on) the box is pushed out
// through its nearest face.
int sphereBoxContact(const dScalar *centre, dScalar radius, const dScalar *p, const dScalar *R,
                     const dScalar *sides, dContactPoint *c);

// Sphere against a plane.
int spherePlaneContact(const dScalar *centre, dScalar radius, const dScalar *plane,
                       dContactPoint *c);

// Capsule (centre p, unit axis, radius, half length h) against a sphere.
int capsuleSphereContact(const dScalar *p, const dScalar *axis, dScalar radius, dScalar h,
                         const dScalar *centre, dScalar sphere_radius, dContactPoint *c);

// Two capsules; nearly parallel overlapping ones give a contact at each end
// of their overlap when max_contacts allows it.
int capsuleCapsuleContacts(const dScalar *p1, const dScalar *u1, dScalar r1, dScalar h1,
                           const dScalar *p2, const dScalar *u2, dScalar r2, dScalar h2,
                           int max_contacts, dContactPoint *contacts, int stride);

// Capsule against a plane: the end nearer the solid side, then the other end
// when it is below the plane too and max_contacts allows it.
int capsulePlaneContacts(const dScalar *p, const dScalar *axis, dScalar radius, dScalar h,
                         const dScalar *plane, int max_contacts, dContactPoint *contacts,
                         int stride);

// Scale (a, b, c, d) so that (a, b, c) is unit; a zero normal becomes (1, 0, 0, 0).
void normalizePlane(dScalar *plane);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_PRIMITIVE_MATH_H
