/* miniZEL: contacts between two oriented boxes given by their poses.
 *
 * The same routine serves the box-box pair collider behind dCollide; it is
 * exported for callers that keep boxes outside geoms. A box is a centre, a
 * rotation whose columns are its axes, and its three full side lengths. */
#ifndef MINIZEL_BOX_BOX_H
#define MINIZEL_BOX_BOX_H

#include <minizel/common.h>
#include <minizel/collision.h>

ZEL_EXTERN_C_BEGIN

/* Flag bit 31 of the collision functions: any valid contacts will do. The
 * box-box routine then takes the first face of box 1 as the reference face
 * instead of searching for the best axis, and stops collecting points as
 * soon as it has the maximum number; it still returns nothing for boxes that
 * are apart. */
#ifndef dFlagAnyContact
#define dFlagAnyContact ((int)(1u << 31))
#endif

/* Contacts of box 1 (p1, R1, side1) and box 2 (p2, R2, side2).
 * The low 16 bits of flags are the most contacts to write (at most 8 are ever
 * produced), bit 31 is dFlagAnyContact. Each written record at
 * contact + k * stride bytes receives its position and depth only.
 * Returns the number of contacts written, 0 when the boxes are apart.
 * Once a separating-axis search ends with an axis, normal (unit, pointing from
 * box 1 towards box 2) and depth (penetration along it) are written even if no
 * contact follows; return_code (1-3: a face of box 1, 4-6: a face of box 2,
 * 7-15: an edge of each) only when contacts are returned. */
ZEL_API int dBoxBox(const dVec3 p1, const dMat3 R1, const dVec3 side1, const dVec3 p2,
                    const dMat3 R2, const dVec3 side2, dVec3 normal, dScalar *depth,
                    int *return_code, int flags, dContactPoint *contact, int stride);

/* 1 if the two boxes overlap or touch, 0 if a separating axis exists. */
ZEL_API int dBoxTouchesBox(const dVec3 p1, const dMat3 R1, const dVec3 side1, const dVec3 p2,
                           const dMat3 R2, const dVec3 side2);

ZEL_EXTERN_C_END

#endif /* MINIZEL_BOX_BOX_H */
