// miniZEL: the geom transform (see transform.h).
#include "collision/transform.h"

#include <minizel/transform.h>

#include "collision/collider.h"
#include "collision/shapes/primitives.h"
#include "core/vecops.h"

using namespace zel;

dxGeomTransform::dxGeomTransform(dxSpace *space) : dxGeom(space, true) {
  type = dClassTransform;
  for (int i = 0; i < 4; ++i) final_pose.pos[i] = 0;
  for (int i = 0; i < 12; ++i) final_pose.R[i] = (i % 5 == 0) ? 1 : 0;
}

dxGeomTransform::~dxGeomTransform() {
  if (obj != nullptr && cleanup) dGeomDestroy(obj);
}

void dxGeomTransform::computeFinalPose() {
  const dPose *T = pose, *E = obj->pose;
  if (E == nullptr) {
    // A wrapped geom without a pose (a plane) is world data: nothing to
    // place, and nothing to read.
    final_pose = *T;
    return;
  }
  mul0_331(final_pose.pos, T->R, E->pos);
  addTo3(final_pose.pos, T->pos);
  mul0_333(final_pose.R, T->R, E->R);
}

void dxGeomTransform::updateBounds() {
  if (obj == nullptr) {
    for (int i = 0; i < 6; ++i) aabb[i] = 0;
    return;
  }
  dPose *own = obj->pose;
  computeFinalPose();
  obj->pose = &final_pose;
  obj->updateBounds();
  for (int i = 0; i < 6; ++i) aabb[i] = obj->aabb[i];
  obj->pose = own;
}

int zel::collideTransform(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  dxGeomTransform *t = static_cast<dxGeomTransform *>(o1);
  dxGeom *e = t->obj;
  if (e == nullptr) return 0;
  dPose *own_pose = e->pose;
  dxBody *own_body = e->body;
  if (t->flags & dGeomFlagAABBStale) t->computeFinalPose();
  // The wrapped geom bears the transform's body for the call, so a geom on
  // that same body gives no contacts. Its offset, if it has one, must not be
  // applied to the lent pose (that would write the body pose into the
  // transform's final pose), so a stale pose mark is kept aside meanwhile.
  const uint32_t stale = e->flags & dGeomFlagPoseStale;
  e->flags &= ~dGeomFlagPoseStale;
  e->pose = &t->final_pose;
  e->body = t->body;
  const int n = dCollide(e, o2, flags, contact, stride);
  if (t->info)
    for (int k = 0; k < n; ++k) contactAt(contact, k, stride)->g1 = t;
  e->pose = own_pose;
  e->body = own_body;
  e->flags |= stale;
  return n;
}

//---------------------------------------------------------------- C interface

extern "C" {

ZEL_API dGeomID dCreateGeomTransform(dSpaceID space) { return geomNew<dxGeomTransform>(space); }

ZEL_API void dGeomTransformSetGeom(dGeomID g, dGeomID obj) {
  dxGeomTransform *t = geomAs<dxGeomTransform>(g);
  if (t == nullptr) return;
  if (t->obj != nullptr && t->cleanup) dGeomDestroy(t->obj);
  t->obj = obj;
}

ZEL_API dGeomID dGeomTransformGetGeom(dGeomID g) {
  const dxGeomTransform *t = geomAs<dxGeomTransform>(g);
  return t != nullptr ? t->obj : nullptr;
}

ZEL_API void dGeomTransformSetCleanup(dGeomID g, int mode) {
  if (dxGeomTransform *t = geomAs<dxGeomTransform>(g)) t->cleanup = mode;
}
ZEL_API int dGeomTransformGetCleanup(dGeomID g) {
  const dxGeomTransform *t = geomAs<dxGeomTransform>(g);
  return t != nullptr ? t->cleanup : 0;
}
ZEL_API void dGeomTransformSetInfo(dGeomID g, int mode) {
  if (dxGeomTransform *t = geomAs<dxGeomTransform>(g)) t->info = mode;
}
ZEL_API int dGeomTransformGetInfo(dGeomID g) {
  const dxGeomTransform *t = geomAs<dxGeomTransform>(g);
  return t != nullptr ? t->info : 0;
}

}  // extern "C"
