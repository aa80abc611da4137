// miniZEL: the pair colliders among spheres, boxes, capsules and planes.
//
// Each one reads the refreshed poses, lets the geometry of primitive_math
// write positions, normals and depths, and then names the geoms and sides of
// every record it wrote.
#include "collision/shapes/primitives.h"

#include <minizel/box_box.h>

#include "collision/collider.h"
#include "collision/shapes/primitive_math.h"
#include "core/vecops.h"

namespace zel {

namespace {

inline int maxContacts(int flags) { return flags & 0xffff; }

int finish(dxGeom *o1, dxGeom *o2, int n, dContactPoint *contact, int stride) {
  for (int i = 0; i < n; ++i) {
    dContactPoint *c = contactAt(contact, i, stride);
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = -1;
    c->side2 = -1;
  }
  return n;
}

}  // namespace

int collideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxSphere *a = static_cast<dxSphere *>(o1), *b = static_cast<dxSphere *>(o2);
  const int n = contactSpheres(a->pose->pos, a->radius, b->pose->pos, b->radius, contact);
  return finish(o1, o2, n, contact, stride);
}

int collideSphereBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxSphere *s = static_cast<dxSphere *>(o1);
  const dxBox *b = static_cast<dxBox *>(o2);
  const int n = sphereBoxContact(s->pose->pos, s->radius, b->pose->pos, b->pose->R, b->side, contact);
  return finish(o1, o2, n, contact, stride);
}

int collideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxSphere *s = static_cast<dxSphere *>(o1);
  const dxPlane *p = static_cast<dxPlane *>(o2);
  const int n = spherePlaneContact(s->pose->pos, s->radius, p->p, contact);
  return finish(o1, o2, n, contact, stride);
}

int collideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxBox *b = static_cast<dxBox *>(o1);
  const dxPlane *p = static_cast<dxPlane *>(o2);
  const int n = boxPlaneContacts(b->pose->pos, b->pose->R, b->side, p->p, maxContacts(flags),
                                 contact, stride);
  return finish(o1, o2, n, contact, stride);
}

int collideCapsuleSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxCapsule *c = static_cast<dxCapsule *>(o1);
  const dxSphere *s = static_cast<dxSphere *>(o2);
  dVec3 axis = {0, 0, 0, 0};
  capsuleAxis(c, axis);
  const int n = capsuleSphereContact(c->pose->pos, axis, c->radius, c->length * dScalar(0.5),
                                     s->pose->pos, s->radius, contact);
  return finish(o1, o2, n, contact, stride);
}

int collideCapsuleCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxCapsule *a = static_cast<dxCapsule *>(o1), *b = static_cast<dxCapsule *>(o2);
  dVec3 u1 = {0, 0, 0, 0}, u2 = {0, 0, 0, 0};
  capsuleAxis(a, u1);
  capsuleAxis(b, u2);
  const int n = capsuleCapsuleContacts(a->pose->pos, u1, a->radius, a->length * dScalar(0.5),
                                       b->pose->pos, u2, b->radius, b->length * dScalar(0.5),
                                       maxContacts(flags), contact, stride);
  return finish(o1, o2, n, contact, stride);
}

int collideCapsulePlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxCapsule *c = static_cast<dxCapsule *>(o1);
  const dxPlane *p = static_cast<dxPlane *>(o2);
  dVec3 axis = {0, 0, 0, 0};
  capsuleAxis(c, axis);
  const int n = capsulePlaneContacts(c->pose->pos, axis, c->radius, c->length * dScalar(0.5),
                                     p->p, maxContacts(flags), contact, stride);
  return finish(o1, o2, n, contact, stride);
}

// A capsule off the box touches it like a sphere at the segment's closest
// point. Once the segment enters the box there is no closest point to push
// apart from: the capsule is then taken as the box that encloses it.
int collideCapsuleBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxCapsule *c = static_cast<dxCapsule *>(o1);
  const dxBox *b = static_cast<dxBox *>(o2);
  const dScalar h = c->length * dScalar(0.5);
  dVec3 axis = {0, 0, 0, 0}, s1 = {0, 0, 0, 0}, s2 = {0, 0, 0, 0};
  capsuleAxis(c, axis);
  copy3(s1, c->pose->pos);
  addScaled3(s1, axis, h);
  copy3(s2, c->pose->pos);
  addScaled3(s2, axis, -h);
  dVec3 ps = {0, 0, 0, 0}, pb = {0, 0, 0, 0}, d = {0, 0, 0, 0};
  closestSegmentBoxPoints(s1, s2, b->pose->pos, b->pose->R, b->side, ps, pb);
  sub3(d, ps, pb);
  if (lengthSq3(d) >= dScalar(1e-12)) {
    const int n = contactSpheres(ps, c->radius, pb, 0, contact);
    return finish(o1, o2, n, contact, stride);
  }
  // The box-box normal points from the box towards the capsule, which is
  // from the second geom to the first here.
  const dVec3 cside = {2 * c->radius, 2 * c->radius, c->length + 2 * c->radius, 0};
  dVec3 normal = {0, 0, 0, 0};
  dScalar depth = 0;
  int code = 0;
  const int n = dBoxBox(b->pose->pos, b->pose->R, b->side, c->pose->pos, c->pose->R, cside,
                        normal, &depth, &code, flags, contact, stride);
  for (int i = 0; i < n; ++i) {
    dContactPoint *k = contactAt(contact, i, stride);
    copy3(k->normal, normal);
    k->normal[3] = 0;
  }
  return finish(o1, o2, n, contact, stride);
}

}  // namespace zel
