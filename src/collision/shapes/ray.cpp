// miniZEL: the ray geom and its colliders (see ray.h).
#include "collision/shapes/ray.h"

#include <minizel/ray.h>

#include "collision/shapes/cylinder.h"
#include "collision/shapes/primitives.h"
#include "collision/shapes/ray_math.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

using namespace zel;

// Treats a ray as a geom that starts at its pose's position and points along the third column of
// its rotation, with the length kept beside them. Each collider unpacks these through rayFrame,
// runs the hit routine for the other shape and passes the result to writeHit, which fills at most
// one contact. The C functions edit the same pose, length and flag bits. A new start, direction or
// length is followed by markGeomMoved because the bounds depend on it; a flag change is not.
dxRay::dxRay(dxSpace *space, dScalar len) : dxGeom(space, true), length(len) { type = dClassRay; }

void dxRay::updateBounds() {
  const dScalar *S = pose->pos, *R = pose->R;
  for (int i = 0; i < 3; ++i) {
    // The end point falls below the start when the ray points towards smaller values, hence the
    // ordering below. Start 2, length 5 and direction -1 give e = -3 and bounds from -3 to 2.
    const dScalar e = S[i] + length * R[4 * i + 2];
    aabb[2 * i] = S[i] < e ? S[i] : e;
    aabb[2 * i + 1] = S[i] < e ? e : S[i];
  }
}

namespace {

struct RayFrame {
  // Points into the geom's pose, while u is a copy, so a frame must not outlive that pose or be
  // used across a change to it.
  const dScalar *S;
  dVec3 u;
  dScalar len;
};

RayFrame rayFrame(const dxGeom *g) {
  // The cast is unchecked: colliders must receive the ray as their first geom.
  const dxRay *r = static_cast<const dxRay *>(g);
  RayFrame f = {r->pose->pos, {r->pose->R[2], r->pose->R[6], r->pose->R[10], 0}, r->length};
  return f;
}

int writeHit(bool hit, const RayHit &h, dxGeom *ray, dxGeom *other, dContactPoint *c) {
  // On a miss h may hold nothing meaningful, so it is not read and the caller's contact stays
  // untouched.
  if (!hit) return 0;
  copy4(c->pos, h.pos);
  copy4(c->normal, h.normal);
  c->depth = h.depth;
  c->g1 = ray;
  c->g2 = other;
  c->side1 = -1;
  c->side2 = -1;
  return 1;
}

}  // namespace

int zel::collideRaySphere(dxGeom *o1, dxGeom *o2, int, dContactPoint *contact, int) {
  const RayFrame r = rayFrame(o1);
  const dxSphere *s = static_cast<dxSphere *>(o2);
  RayHit h;
  // h goes in by reference, so writeHit reads it after the hit routine has run, whatever order the
  // arguments are evaluated in. The other colliders rely on this too.
  return writeHit(raySphereHit(r.S, r.u, r.len, s->pose->pos, s->radius, false, &h), h, o1, o2,
                  contact);
}

int zel::collideRayBox(dxGeom *o1, dxGeom *o2, int, dContactPoint *contact, int) {
  const RayFrame r = rayFrame(o1);
  const dxBox *b = static_cast<dxBox *>(o2);
  RayHit h;
  return writeHit(rayBoxHit(r.S, r.u, r.len, b->pose->pos, b->pose->R, b->side, &h), h, o1, o2,
                  contact);
}

int zel::collideRayCapsule(dxGeom *o1, dxGeom *o2, int, dContactPoint *contact, int) {
  const RayFrame r = rayFrame(o1);
  const dxCapsule *c = static_cast<dxCapsule *>(o2);
  dVec3 axis;
  capsuleAxis(c, axis);
  RayHit h;
  return writeHit(rayCapsuleHit(r.S, r.u, r.len, c->pose->pos, axis, c->radius, c->length, &h), h,
                  o1, o2, contact);
}

int zel::collideRayPlane(dxGeom *o1, dxGeom *o2, int, dContactPoint *contact, int) {
  const RayFrame r = rayFrame(o1);
  const dxPlane *p = static_cast<dxPlane *>(o2);
  RayHit h;
  return writeHit(rayPlaneHit(r.S, r.u, r.len, p->p, &h), h, o1, o2, contact);
}

int zel::collideRayCylinder(dxGeom *o1, dxGeom *o2, int, dContactPoint *contact, int) {
  const RayFrame r = rayFrame(o1);
  const dxCylinder *c = static_cast<dxCylinder *>(o2);
  RayHit h;
  return writeHit(rayCylinderHit(r.S, r.u, r.len, c->pose->pos, c->pose->R, c->radius, c->length,
                                 &h),
                  h, o1, o2, contact);
}

//---------------------------------------------------------------- C interface

namespace {

void setBit(dxGeom *g, uint32_t bit, int on) {
  if (on) g->flags |= bit;
  else g->flags &= ~bit;
}

}  // namespace

extern "C" {

ZEL_API dGeomID dCreateRay(dSpaceID space, dScalar length) { return geomNew<dxRay>(space, length); }

ZEL_API void dGeomRaySetLength(dGeomID g, dScalar length) {
  if (dxRay *r = geomAs<dxRay>(g)) {
    r->length = length;
    markGeomMoved(r);
  }
}

ZEL_API dScalar dGeomRayGetLength(dGeomID g) {
  const dxRay *r = geomAs<dxRay>(g);
  return r != nullptr ? r->length : 0;
}

ZEL_API void dGeomRaySet(dGeomID g, dScalar px, dScalar py, dScalar pz, dScalar dx, dScalar dy,
                         dScalar dz) {
  dxRay *r = geomAs<dxRay>(g);
  if (r == nullptr) return;
  refreshPose(r);
  // Whatever pose the ray uses takes the values: for a ray on a body without
  // offset, that is the body's own pose.
  dScalar *p = r->pose->pos, *R = r->pose->R;
  set3(p, px, py, pz);
  dVec3 u = {dx, dy, dz, 0};
  // Only the heading is taken from the direction: (0, 3, 4) is stored as (0, 0.6, 0.8) and the ray
  // keeps its length. updateBounds multiplies this column by the length, so it has to be unit.
  normalize3(u);
  // Just the third column is written, the one that rayFrame, updateBounds and dGeomRayGet read.
  R[2] = u[0];
  R[6] = u[1];
  R[10] = u[2];
  markGeomMoved(r);
}

ZEL_API void dGeomRayGet(dGeomID g, dVec3 start, dVec3 dir) {
  dxRay *r = geomAs<dxRay>(g);
  if (r == nullptr) return;
  refreshPose(r);
  copy3(start, r->pose->pos);
  set3(dir, r->pose->R[2], r->pose->R[6], r->pose->R[10]);
}

ZEL_API void dGeomRaySetParams(dGeomID g, int first_contact, int backface_cull) {
  if (dxRay *r = geomAs<dxRay>(g)) {
    setBit(r, dRayFlagFirstContact, first_contact);
    setBit(r, dRayFlagBackfaceCull, backface_cull);
  }
}

ZEL_API void dGeomRayGetParams(dGeomID g, int *first_contact, int *backface_cull) {
  const dxRay *r = geomAs<dxRay>(g);
  // Null or a geom of another class counts as having no flags, so the outputs become 0 instead of
  // keeping their old values. Either pointer may be null when that answer is not wanted.
  const uint32_t f = r != nullptr ? r->flags : 0;
  if (first_contact) *first_contact = (f & dRayFlagFirstContact) ? 1 : 0;
  if (backface_cull) *backface_cull = (f & dRayFlagBackfaceCull) ? 1 : 0;
}

ZEL_API void dGeomRaySetFirstContact(dGeomID g, int on) {
  if (dxRay *r = geomAs<dxRay>(g)) setBit(r, dRayFlagFirstContact, on);
}
ZEL_API int dGeomRayGetFirstContact(dGeomID g) {
  const dxRay *r = geomAs<dxRay>(g);
  return (r != nullptr && (r->flags & dRayFlagFirstContact)) ? 1 : 0;
}
ZEL_API void dGeomRaySetBackfaceCull(dGeomID g, int on) {
  if (dxRay *r = geomAs<dxRay>(g)) setBit(r, dRayFlagBackfaceCull, on);
}
ZEL_API int dGeomRayGetBackfaceCull(dGeomID g) {
  const dxRay *r = geomAs<dxRay>(g);
  return (r != nullptr && (r->flags & dRayFlagBackfaceCull)) ? 1 : 0;
}
// dGeomRaySetParams and dGeomRayGetParams do not handle this flag, so it has to be set and read
// separately.
ZEL_API void dGeomRaySetClosestHit(dGeomID g, int on) {
  if (dxRay *r = geomAs<dxRay>(g)) setBit(r, dRayFlagClosestHit, on);
}
ZEL_API int dGeomRayGetClosestHit(dGeomID g) {
  const dxRay *r = geomAs<dxRay>(g);
  return (r != nullptr && (r->flags & dRayFlagClosestHit)) ? 1 : 0;
}

}  // extern "C"
