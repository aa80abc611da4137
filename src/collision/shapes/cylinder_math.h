// miniZEL internal: the geometry behind the cylinder colliders, on raw poses.
//
// A cylinder is a centre P, a rotation whose third column is its axis a, a
// radius r and a full length L: its caps are discs of radius r around
// P -+ (L/2) a. Contact routines write pos, normal and depth (the caller
// fills geoms and sides) with the normal pointing from the other shape
// towards the cylinder, and return how many contacts they wrote.
#ifndef MINIZEL_SRC_COLLISION_SHAPES_CYLINDER_MATH_H
#define MINIZEL_SRC_COLLISION_SHAPES_CYLINDER_MATH_H

#include <minizel/collision.h>

#include "core/common.h"

namespace zel {

// Bounding box (minx, maxx, miny, maxy, minz, maxz) of a cylinder.
void cylinderBounds(const dScalar *P, const dScalar *R, dScalar radius, dScalar length,
                    dScalar aabb[6]);

// Cylinder against a sphere (centre S, radius rs): at most one contact, on
// the feature of the cylinder nearest the sphere centre (a rim, the curved
// side or a cap).
int cylinderSphereContact(const dScalar *P, const dScalar *R, dScalar radius, dScalar length,
                          const dScalar *S, dScalar rs, dContactPoint *c);

// Cylinder against the plane (a, b, c, d) (unit normal, solid where
// n . x <= d). An axis along the normal gives up to four rim points of the
// lower cap; otherwise the lowest rim point of each cap.
int cylinderPlaneContacts(const dScalar *P, const dScalar *R, dScalar radius, dScalar length,
                          const dScalar *plane, int max_contacts, dContactPoint *contacts,
                          int stride);

// Cylinder against a box (centre B, rotation Rb, full sides): a separating
// axis search over the box faces, the cylinder axis and the directions where
// the rim and side meet the box's edges and corners, then the cylinder's
// side line clipped to the box or the box's face clipped to the cap (an
// octagon around the cap circle).
int cylinderBoxContacts(const dScalar *P, const dScalar *R, dScalar radius, dScalar length,
                        const dScalar *B, const dScalar *Rb, const dScalar *sides,
                        int max_contacts, dContactPoint *contacts, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SHAPES_CYLINDER_MATH_H
