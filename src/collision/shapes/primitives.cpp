// miniZEL: sphere, box, capsule and plane geoms (see primitives.h).
#include "collision/shapes/primitives.h"

#include <minizel/shapes.h>

#include <cmath>

#include "collision/shapes/primitive_math.h"
#include "core/vecops.h"

using namespace zel;

namespace {

// Keeps the dimensions of four shapes, turns them into world bounds and measures how deep a point
// lies in each. For the sphere, box and capsule, a C setter finds the class with geomAs, stores
// the size, updates the zero-sized flag here and calls markGeomMoved, because the bounds depend on
// the size. Their depth queries call refreshPose before reading the pose, whereas updateBounds
// reads it as it stands and needs it to be current. Planes use neither flag nor pose, only their
// four world numbers.
inline void setZeroSized(dxGeom *g, bool zero) {
  if (zero) g->flags |= dGeomFlagZeroSized;
  else g->flags &= ~dGeomFlagZeroSized;
}

}  // namespace

//---------------------------------------------------------------- classes

dxSphere::dxSphere(dxSpace *space, dScalar r) : dxGeom(space, true), radius(r) {
  // geomAs compares this tag with kClass before casting, so the sphere functions below ignore any
  // geom that lacks it.
  type = dClassSphere;
  setZeroSized(this, r == 0);
}

void dxSphere::updateBounds() {
  const dScalar *p = pose->pos;
  for (int i = 0; i < 3; ++i) {
    aabb[2 * i] = p[i] - radius;
    aabb[2 * i + 1] = p[i] + radius;
  }
}

void dxSphere::setRadius(dScalar r) {
  radius = r;
  setZeroSized(this, r == 0);
  markGeomMoved(this);
}

dxBox::dxBox(dxSpace *space, dScalar lx, dScalar ly, dScalar lz) : dxGeom(space, true) {
  type = dClassBox;
  set3(side, lx, ly, lz);
  side[3] = 0;
  setZeroSized(this, lx == 0 || ly == 0 || lz == 0);
}

void dxBox::updateBounds() {
  const dScalar *p = pose->pos, *R = pose->R;
  for (int i = 0; i < 3; ++i) {
    // Row i of R says how far each box axis reaches along world axis i; absolute values add those
    // reaches up to the outermost corner. A 2 x 2 x 2 box turned 45 degrees about z gives (1.414 +
    // 1.414) * 0.5 = 1.414 along x.
    const dScalar e = (std::fabs(R[4 * i] * side[0]) + std::fabs(R[4 * i + 1] * side[1]) +
                       std::fabs(R[4 * i + 2] * side[2])) *
                      dScalar(0.5);
    aabb[2 * i] = p[i] - e;
    aabb[2 * i + 1] = p[i] + e;
  }
}

void dxBox::setLengths(dScalar lx, dScalar ly, dScalar lz) {
  set3(side, lx, ly, lz);
  setZeroSized(this, lx == 0 || ly == 0 || lz == 0);
  markGeomMoved(this);
}

dxCapsule::dxCapsule(dxSpace *space, dScalar r, dScalar len)
    : dxGeom(space, true), radius(r), length(len) {
  type = dClassCapsule;
  // Length does not count here: at length 0 a capsule with a positive radius is still a solid
  // sphere.
  setZeroSized(this, r == 0);
}

void dxCapsule::updateBounds() {
  const dScalar *p = pose->pos, *R = pose->R;
  for (int i = 0; i < 3; ++i) {
    // The caps are round, so the radius counts in full on each axis whatever the rotation. Radius
    // 1 and length 4 along world z give 3 on z and 1 on x and y.
    const dScalar e = std::fabs(R[4 * i + 2] * length) * dScalar(0.5) + radius;
    aabb[2 * i] = p[i] - e;
    aabb[2 * i + 1] = p[i] + e;
  }
}

void dxCapsule::setParams(dScalar r, dScalar len) {
  radius = r;
  length = len;
  setZeroSized(this, r == 0);
  markGeomMoved(this);
}

dxPlane::dxPlane(dxSpace *space, dScalar a, dScalar b, dScalar c, dScalar d)
    : dxGeom(space, false) {
  type = dClassPlane;
  p[0] = a;
  p[1] = b;
  p[2] = c;
  p[3] = d;
  // Scales d with the normal: (0, 0, 2, 6) is kept as (0, 0, 1, 3), still the surface z = 3. The
  // bounds and the point depth read d as a distance, which needs the unit normal.
  normalizePlane(p);
}

// Unbounded, except along a world axis that is the plane's normal.
void dxPlane::updateBounds() {
  for (int i = 0; i < 3; ++i) {
    aabb[2 * i] = -dInfinity;
    aabb[2 * i + 1] = dInfinity;
  }
  int axis = -1;
  // The zeros must be exact, since a plane with even a slight tilt has no limit along any world
  // axis.
  if (p[1] == 0 && p[2] == 0) axis = 0;
  else if (p[0] == 0 && p[2] == 0) axis = 1;
  else if (p[0] == 0 && p[1] == 0) axis = 2;
  if (axis < 0) return;
  // Solid is n . x <= d. Normal (0, 0, 1) with d = 5 means z <= 5, an upper bound; normal (0, 0,
  // -1) with d = 5 means z >= -5, a lower one.
  if (p[axis] > 0) aabb[2 * axis + 1] = p[3];
  else aabb[2 * axis] = -p[3];
}

void dxPlane::setParams(dScalar a, dScalar b, dScalar c, dScalar d) {
  p[0] = a;
  p[1] = b;
  p[2] = c;
  p[3] = d;
  normalizePlane(p);
  markGeomMoved(this);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dGeomID dCreateSphere(dSpaceID space, dScalar radius) {
  return geomNew<dxSphere>(space, radius);
}

extern "C" ZEL_API void dGeomSphereSetRadius(dGeomID g, dScalar radius) {
  if (dxSphere *s = geomAs<dxSphere>(g)) s->setRadius(radius);
}

extern "C" ZEL_API dScalar dGeomSphereGetRadius(dGeomID g) {
  const dxSphere *s = geomAs<dxSphere>(g);
  return s != nullptr ? s->radius : 0;
}

extern "C" ZEL_API dScalar dGeomSpherePointDepth(dGeomID g, dScalar x, dScalar y, dScalar z) {
  dxSphere *s = geomAs<dxSphere>(g);
  if (s == nullptr) return 0;
  refreshPose(s);
  const dVec3 q = {x, y, z, 0};
  dVec3 d = {0, 0, 0, 0};
  sub3(d, q, s->pose->pos);
  return s->radius - length3(d);
}

extern "C" ZEL_API dGeomID dCreateBox(dSpaceID space, dScalar lx, dScalar ly, dScalar lz) {
  return geomNew<dxBox>(space, lx, ly, lz);
}

extern "C" ZEL_API void dGeomBoxSetLengths(dGeomID g, dScalar lx, dScalar ly, dScalar lz) {
  if (dxBox *b = geomAs<dxBox>(g)) b->setLengths(lx, ly, lz);
}

extern "C" ZEL_API void dGeomBoxGetLengths(dGeomID g, dVec3 out) {
  if (const dxBox *b = geomAs<dxBox>(g)) copy3(out, b->side);
}

extern "C" ZEL_API dScalar dGeomBoxPointDepth(dGeomID g, dScalar x, dScalar y, dScalar z) {
  dxBox *b = geomAs<dxBox>(g);
  if (b == nullptr) return 0;
  refreshPose(b);
  const dVec3 q = {x, y, z, 0};
  return boxPointDepth(b->pose->pos, b->pose->R, b->side, q);
}

extern "C" ZEL_API dGeomID dCreateCapsule(dSpaceID space, dScalar radius, dScalar length) {
  return geomNew<dxCapsule>(space, radius, length);
}

extern "C" ZEL_API void dGeomCapsuleSetParams(dGeomID g, dScalar radius, dScalar length) {
  if (dxCapsule *c = geomAs<dxCapsule>(g)) c->setParams(radius, length);
}

extern "C" ZEL_API void dGeomCapsuleGetParams(dGeomID g, dScalar *radius, dScalar *length) {
  if (const dxCapsule *c = geomAs<dxCapsule>(g)) {
    *radius = c->radius;
    *length = c->length;
  }
}

extern "C" ZEL_API dScalar dGeomCapsulePointDepth(dGeomID g, dScalar x, dScalar y, dScalar z) {
  dxCapsule *c = geomAs<dxCapsule>(g);
  if (c == nullptr) return 0;
  refreshPose(c);
  const dScalar h = c->length * dScalar(0.5);
  dVec3 axis = {0, 0, 0, 0}, d = {x, y, z, 0};
  capsuleAxis(c, axis);
  subFrom3(d, c->pose->pos);
  // Clamping the projection picks the nearest point between the cap centres. With h = 2, radius 1
  // and a point 4 along the axis, t goes from 4 to 2, the distance left is 2 and the depth is 1 -
  // 2 = -1, negative because the point is outside.
  dScalar t = dot3(axis, d);
  t = t < -h ? -h : (t > h ? h : t);
  addScaled3(d, axis, -t);
  return c->radius - length3(d);
}

extern "C" ZEL_API dGeomID dCreatePlane(dSpaceID space, dScalar a, dScalar b, dScalar c,
                                        dScalar d) {
  return geomNew<dxPlane>(space, a, b, c, d);
}

extern "C" ZEL_API void dGeomPlaneSetParams(dGeomID g, dScalar a, dScalar b, dScalar c,
                                            dScalar d) {
  if (dxPlane *p = geomAs<dxPlane>(g)) p->setParams(a, b, c, d);
}

extern "C" ZEL_API void dGeomPlaneGetParams(dGeomID g, dVec4 out) {
  if (const dxPlane *p = geomAs<dxPlane>(g)) copy4(out, p->p);
}

extern "C" ZEL_API dScalar dGeomPlanePointDepth(dGeomID g, dScalar x, dScalar y, dScalar z) {
  const dxPlane *p = geomAs<dxPlane>(g);
  if (p == nullptr) return 0;
  return p->p[3] - p->p[0] * x - p->p[1] * y - p->p[2] * z;
}

extern "C" ZEL_API void dInfiniteAABB(dGeomID, dScalar aabb[6]) {
  for (int i = 0; i < 3; ++i) {
    aabb[2 * i] = -dInfinity;
    aabb[2 * i + 1] = dInfinity;
  }
}
