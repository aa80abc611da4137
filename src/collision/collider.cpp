// miniZEL: the pair dispatcher, its table and the user geom classes.
#include "collision/collider.h"

#include <cstring>

#include "collision/shapes/box_box.h"
#include "collision/shapes/convex.h"
#include "collision/heightfield/heightfield.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/primitives.h"
#include "collision/shapes/ray.h"
#include "collision/transform.h"
#include "collision/space.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/zelinit_slots.h"

using namespace zel;

namespace {

struct ColliderCell {
  dCollideFn *fn;
  int reverse;  // 1: call fn(o2, o1) and fix the contacts up
};

// Process-wide; filled at the first library start, read by every dCollide.
ColliderCell g_colliders[dClassCount][dClassCount];
bool g_collidersInitialised = false;

dUserClassDesc g_userClasses[dMaxUserClasses];
int g_userClassCount = 0;

bool isUserClass(int c) { return c >= dClassFirstUser && c < dClassFirstUser + g_userClassCount; }

void setCell(int a, int b, dCollideFn *fn, int reverse) {
  g_colliders[a][b].fn = fn;
  g_colliders[a][b].reverse = reverse;
}

// Fill cell (a, b) with fn and (b, a) with its reverse, each only if empty.
void fillIfEmpty(int a, int b, dCollideFn *fn) {
  if (g_colliders[a][b].fn == nullptr) setCell(a, b, fn, 0);
  if (g_colliders[b][a].fn == nullptr) setCell(b, a, fn, 1);
}

//------------------------------------ Space against anything ---------------------------------------

struct SpaceGeomRun {
  int flags;  // remaining contacts in the low 16 bits, options above
  dContactPoint *next;
  int stride;
};

void spaceGeomNear(void *data, dGeomID a, dGeomID b) {
  SpaceGeomRun *run = static_cast<SpaceGeomRun *>(data);
  if ((run->flags & 0xFFFF) == 0) return;
  const int n = dCollide(a, b, run->flags, run->next, run->stride);
  run->next = contactAt(run->next, n, run->stride);
  run->flags -= n;
}

// Collider of every pair whose first geom is a space: each candidate pair of
// (a member, the other side) is collided until the contacts run out.
int collideSpaceGeom(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  SpaceGeomRun run = {flags, contact, stride};
  dSpaceCollide2(o1, o2, &run, spaceGeomNear);
  return (flags & 0xFFFF) - (run.flags & 0xFFFF);
}

//------------------------------------ User classes ------------------------------------------------

// First collision of a pair involving a user class (o1's): ask o1's class,
// then (for two user classes) o2's with the geoms exchanged, and store the
// answer in both cells for good.
int resolveUserPair(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const int c = o1->type, d = o2->type;
  dCollideFn *fn = g_userClasses[c - dClassFirstUser].getCollider(d);
  int reverse = 0;
  if (fn == nullptr && isUserClass(d)) {
    fn = g_userClasses[d - dClassFirstUser].getCollider(c);
    reverse = 1;
  }
  setCell(c, d, fn, reverse);
  setCell(d, c, fn, !reverse);
  return dCollide(o1, o2, flags, contact, stride);
}

}  // namespace

//------------------------------------ Table -------------------------------------------------------

int zel::collideNoContacts(dxGeom *, dxGeom *, int, dContactPoint *, int) { return 0; }

void zel::registerCollider(int a, int b, dCollideFn *fn) { fillIfEmpty(a, b, fn); }

namespace {

// Shape colliders, one line per class pair, the first class being the one
// the collider takes first. A pair left out has no collider. Only cells
// still empty are filled, so the order of the lines does not matter.
void collidersRegisterShapes() {
  // Pairs that have a registered collider finding no contacts.
  registerCollider(dClassConvex, dClassBox, collideNoContacts);
  registerCollider(dClassConvex, dClassCapsule, collideNoContacts);
  registerCollider(dClassConvex, dClassTriMesh, collideNoContacts);

  // Sphere, box, capsule, plane:
  registerCollider(dClassSphere, dClassSphere, collideSphereSphere);
  registerCollider(dClassSphere, dClassBox, collideSphereBox);
  registerCollider(dClassCapsule, dClassSphere, collideCapsuleSphere);
  registerCollider(dClassSphere, dClassPlane, collideSpherePlane);
  registerCollider(dClassBox, dClassPlane, collideBoxPlane);
  registerCollider(dClassCapsule, dClassBox, collideCapsuleBox);
  registerCollider(dClassCapsule, dClassCapsule, collideCapsuleCapsule);
  registerCollider(dClassCapsule, dClassPlane, collideCapsulePlane);

  // Box-box:
  registerCollider(dClassBox, dClassBox, collideBoxBox);

  // Cylinder (no collider with capsules, cylinders or convex hulls):
  registerCollider(dClassCylinder, dClassSphere, collideCylinderSphere);
  registerCollider(dClassCylinder, dClassPlane, collideCylinderPlane);
  registerCollider(dClassCylinder, dClassBox, collideCylinderBox);

  // Ray:
  registerCollider(dClassRay, dClassSphere, collideRaySphere);
  registerCollider(dClassRay, dClassBox, collideRayBox);
  registerCollider(dClassRay, dClassCapsule, collideRayCapsule);
  registerCollider(dClassRay, dClassCylinder, collideRayCylinder);
  registerCollider(dClassRay, dClassPlane, collideRayPlane);

  // Convex:
  registerCollider(dClassConvex, dClassPlane, collideConvexPlane);
  registerCollider(dClassSphere, dClassConvex, collideSphereConvex);
  registerCollider(dClassRay, dClassConvex, collideRayConvex);
  registerCollider(dClassConvex, dClassConvex, collideConvexConvex);

  // Height field (always first):
  registerCollider(dClassHeightfield, dClassSphere, collideHeightfield);
  registerCollider(dClassHeightfield, dClassBox, collideHeightfield);
  registerCollider(dClassHeightfield, dClassCapsule, collideHeightfield);
  registerCollider(dClassHeightfield, dClassCylinder, collideHeightfield);
  registerCollider(dClassHeightfield, dClassRay, collideHeightfield);
  registerCollider(dClassHeightfield, dClassConvex, collideHeightfield);
  registerCollider(dClassHeightfield, dClassTriMesh, collideHeightfield);

  // Triangle mesh:
  registerCollider(dClassTriMesh, dClassSphere, zel::collideTrimeshSphere);
  registerCollider(dClassTriMesh, dClassBox, zel::collideTrimeshBox);
  registerCollider(dClassTriMesh, dClassCapsule, zel::collideTrimeshCapsule);
  registerCollider(dClassCylinder, dClassTriMesh, zel::collideCylinderTrimesh);
  registerCollider(dClassTriMesh, dClassPlane, zel::collideTrimeshPlane);
  registerCollider(dClassTriMesh, dClassRay, zel::collideTrimeshRay);
  registerCollider(dClassTriMesh, dClassTriMesh, zel::collideTrimeshTrimesh);
}

}  // namespace

void zel::collidersInitTable() {
  for (auto &row : g_colliders)
    for (ColliderCell &cell : row) cell = ColliderCell{nullptr, 0};

  // A space meets everything through its members, the lower space class first.
  for (int s = dClassSimpleSpace; s <= dClassQuadTreeSpace; ++s)
    for (int k = 0; k < dClassCount; ++k) fillIfEmpty(s, k, collideSpaceGeom);

  collidersRegisterShapes();

  // A geom transform meets every class but the spaces through its wrapped
  // geom, the transform first (two transforms included).
  for (int k = 0; k < dClassCount; ++k) fillIfEmpty(dClassTransform, k, collideTransform);

  g_collidersInitialised = true;
}

void zel::collidersMarkUninitialised() { g_collidersInitialised = false; }

void zel::geomForgetUserClasses() { g_userClassCount = 0; }

//------------------------------------ User geoms --------------------------------------------------

dxUserGeom::dxUserGeom(int classnum, void *block) : dxGeom(nullptr, true), user_data(block) {
  type = classnum;
  if (g_userClasses[classnum - dClassFirstUser].aabbTest != nullptr) flags |= dGeomFlagOverlapTest;
}

dxUserGeom::~dxUserGeom() {
  const dUserClassDesc &desc = g_userClasses[type - dClassFirstUser];
  if (desc.dtor != nullptr) desc.dtor(this);
  dFree(user_data, static_cast<uint32_t>(desc.bytes));
}

void dxUserGeom::updateBounds() { g_userClasses[type - dClassFirstUser].aabb(this, aabb); }

int dxUserGeom::acceptsOverlap(dxGeom *other, const dScalar *otherAABB) {
  dUserAABBTestFn *test = g_userClasses[type - dClassFirstUser].aabbTest;
  if (test == nullptr) return 1;
  return test(this, other, const_cast<dScalar *>(otherAABB));
}

//------------------------------------ Interface ---------------------------------------------------

extern "C" {

ZEL_API int dCollide(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int stride) {
  if ((flags & 0xFFFF) == 0) return 0;
  if (o1 == o2) return 0;
  if (o1->body != nullptr && o1->body == o2->body) return 0;
  refreshPose(o1);
  refreshPose(o2);

  const ColliderCell &cell = g_colliders[o1->type][o2->type];
  if (cell.fn == nullptr) return 0;
  if (!cell.reverse) return cell.fn(o1, o2, flags, contact, stride);

  // Reversed: the collider saw (o2, o1); turn its contacts back to (o1, o2).
  const int n = cell.fn(o2, o1, flags, contact, stride);
  for (int k = 0; k < n; ++k) {
    dContactPoint *c = contactAt(contact, k, stride);
    c->normal[0] = -c->normal[0];
    c->normal[1] = -c->normal[1];
    c->normal[2] = -c->normal[2];
    dxGeom *g = c->g1;
    c->g1 = c->g2;
    c->g2 = g;
    const int side = c->side1;
    c->side1 = c->side2;
    c->side2 = side;
  }
  return n;
}

ZEL_API void dSetColliderOverride(int i, int j, dCollideFn *fn) {
  // The table is a fixed array: numbers outside it would write past it.
  if (i < 0 || i >= dClassCount || j < 0 || j >= dClassCount) return;
  setCell(i, j, fn, 0);
  setCell(j, i, fn, 1);
}

ZEL_API int dCreateGeomClass(const dUserClassDesc *desc) {
  if (g_userClassCount >= dMaxUserClasses)
    dDebug(0, "too many user classes, you must increase the limit and recompile ZEL");
  const int n = g_userClassCount;
  g_userClasses[n] = *desc;
  const int c = dClassFirstUser + n;
  for (int k = 0; k < dClassCount; ++k) fillIfEmpty(c, k, resolveUserPair);
  g_userClassCount = n + 1;
  return c;
}

ZEL_API dGeomID dCreateGeom(int classnum) {
  // Only a registered class has a descriptor to build the geom from.
  if (!isUserClass(classnum)) return nullptr;
  const int bytes = g_userClasses[classnum - dClassFirstUser].bytes;
  void *block = nullptr;
  if (bytes > 0) {
    block = dAlloc(static_cast<uint32_t>(bytes));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, static_cast<size_t>(bytes));
  }
  void *mem = dAlloc(sizeof(dxUserGeom));
  if (mem == nullptr) {
    dFree(block, static_cast<uint32_t>(bytes));
    return nullptr;
  }
  dxUserGeom *g = new (mem) dxUserGeom(classnum, block);
  if (g->pose == nullptr) {
    delete g;  // releases the block too
    return nullptr;
  }
  return g;
}

ZEL_API void *dGeomGetClassData(dGeomID g) {
  if (g->type < dClassFirstUser || g->type > dClassLastUser) return nullptr;
  return static_cast<dxUserGeom *>(g)->user_data;
}

}  // extern "C"
