// miniZEL: the cylinder geom (see cylinder.h); its geometry is in
// cylinder_math.
#include "collision/shapes/cylinder.h"

#include <minizel/cylinder.h>

#include "collision/collider.h"
#include "collision/shapes/cylinder_math.h"
#include "collision/shapes/primitives.h"

using namespace zel;

namespace {

// Touches just the one flag bit, so other flags set on the geom survive.
inline void setZeroSized(dxGeom *g, bool zero) {
  if (zero)
    g->flags |= dGeomFlagZeroSized;
  else
    g->flags &= ~dGeomFlagZeroSized;
}

// The routines of cylinder_math fill three components of each normal and the depth, so the padding
// component, the geoms and the sides are completed here. With n = 0 no record is touched.
int finish(dxGeom *o1, dxGeom *o2, int n, dContactPoint *contact, int stride) {
  for (int i = 0; i < n; ++i) {
    dContactPoint *c = contactAt(contact, i, stride);
    c->normal[3] = 0;
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = -1;
    c->side2 = -1;
  }
  return n;
}

}  // namespace

dxCylinder::dxCylinder(dxSpace *space, dScalar r, dScalar len)
    : dxGeom(space, true), radius(r), length(len) {
  type = dClassCylinder;
  setZeroSized(this, r == 0 || len == 0);
}

// A radius of 1 and a length of 4 with the axis along world x give half extents of 2, 1 and 1.
void dxCylinder::updateBounds() { cylinderBounds(pose->pos, pose->R, radius, length, aabb); }

// The flag is worked out again in both directions, so a cylinder that was zero-sized becomes an
// ordinary one once both values are nonzero. The geom is marked as moved because its bounds depend
// on both values.
void dxCylinder::setParams(dScalar r, dScalar len) {
  radius = r;
  length = len;
  setZeroSized(this, r == 0 || len == 0);
  markGeomMoved(this);
}

//---------------------------------------------------------------- colliders

int zel::collideCylinderSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact,
                               int stride) {
  // The casts are unchecked: the cylinder must come first and the sphere second.
  const dxCylinder *c = static_cast<dxCylinder *>(o1);
  const dxSphere *s = static_cast<dxSphere *>(o2);
  const int n = cylinderSphereContact(c->pose->pos, c->pose->R, c->radius, c->length,
                                      s->pose->pos, s->radius, contact);
  return finish(o1, o2, n, contact, stride);
}

int zel::collideCylinderPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact,
                              int stride) {
  const dxCylinder *c = static_cast<dxCylinder *>(o1);
  const dxPlane *p = static_cast<dxPlane *>(o2);
  // The flags go through whole; cylinderPlaneContacts takes the contact limit from their low 16
  // bits and writes nothing when it is 0.
  const int n = cylinderPlaneContacts(c->pose->pos, c->pose->R, c->radius, c->length, p->p, flags,
                                      contact, stride);
  return finish(o1, o2, n, contact, stride);
}

int zel::collideCylinderBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact,
                            int stride) {
  const dxCylinder *c = static_cast<dxCylinder *>(o1);
  const dxBox *b = static_cast<dxBox *>(o2);
  const int n = cylinderBoxContacts(c->pose->pos, c->pose->R, c->radius, c->length, b->pose->pos,
                                    b->pose->R, b->side, flags, contact, stride);
  return finish(o1, o2, n, contact, stride);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dGeomID dCreateCylinder(dSpaceID space, dScalar radius, dScalar length) {
  return geomNew<dxCylinder>(space, radius, length);
}

extern "C" ZEL_API void dGeomCylinderSetParams(dGeomID g, dScalar radius, dScalar length) {
  if (dxCylinder *c = geomAs<dxCylinder>(g)) c->setParams(radius, length);
}

extern "C" ZEL_API void dGeomCylinderGetParams(dGeomID g, dScalar *radius, dScalar *length) {
  // When geomAs gives null, neither output is written. Either pointer may be null to ask for just
  // the other value.
  if (const dxCylinder *c = geomAs<dxCylinder>(g)) {
    if (radius) *radius = c->radius;
    if (length) *length = c->length;
  }
}
