// miniZEL: the mesh geom and its interface.
#include "collision/trimesh/trimesh_geom.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/vecops.h"

dxTriMesh::dxTriMesh(dxSpace *space, dxMeshData *d, dTriCallbackFn *cb, dTriArrayCallbackFn *acb,
                     dTriRayCallbackFn *rcb)
    : dxMeshBase(space, d, cb, acb, rcb) {
  type = dClassTriMesh;
}

dxTriMesh::~dxTriMesh() { clearCaches(); }

// Any pointer handed out earlier by sphereCacheFor or boxCacheFor dangles after this call, so no
// query may still be using one. Later lookups build new entries.
void dxTriMesh::clearCaches() {
  for (int i = 0; i < sphere_caches.size(); ++i) delete sphere_caches[i];
  for (int i = 0; i < box_caches.size(); ++i) delete box_caches[i];
  sphere_caches.release();
  box_caches.release();
}

// A linear search by geom address, creating the entry on first meeting. The result is null when
// coherence is off or allocation fails, and collideTrimeshSphere passes it on unchecked. The array
// holds pointers to separately allocated entries, so adding others does not move a cache already
// returned.
zel::mesh::SphereCache *dxTriMesh::sphereCacheFor(dxGeom *other) {
  if (!tc_sphere) return nullptr;
  for (int i = 0; i < sphere_caches.size(); ++i)
    if (sphere_caches[i]->geom == other) return &sphere_caches[i]->cache;
  void *mem = dAlloc(sizeof(SphereEntry));
  if (mem == nullptr) return nullptr;
  SphereEntry *e = new (mem) SphereEntry;
  e->geom = other;
  e->cache.fat_coeff = 1.1f;
  sphere_caches.push(e);
  return &e->cache;
}

// `fat` takes effect only when the entry is created; a later call for the same geom with another
// value gets the existing cache unchanged.
zel::mesh::BoxCache *dxTriMesh::boxCacheFor(dxGeom *other, float fat) {
  if (!tc_box) return nullptr;
  for (int i = 0; i < box_caches.size(); ++i)
    if (box_caches[i]->geom == other) return &box_caches[i]->cache;
  void *mem = dAlloc(sizeof(BoxEntry));
  if (mem == nullptr) return nullptr;
  BoxEntry *e = new (mem) BoxEntry;
  e->geom = other;
  e->cache.fat_coeff = fat;
  box_caches.push(e);
  return &e->cache;
}

// Foreign control classes and unknown codes fall through to dxGeom. For the merge-mode codes, a
// `*size` other than 4 is overwritten with 4 and the call fails without touching `value`, so a
// caller can learn the size and retry.
bool dxTriMesh::lowLevelControl(int controlClass, int controlCode, void *value, int *size) {
  if (controlClass != dTriMeshControlClass) return dxGeom::lowLevelControl(controlClass, controlCode, value, size);
  switch (controlCode) {
    case dTriMeshControlProbe:
      *size = 0;
      return true;
    case dTriMeshControlSetMergeMode: {
      if (*size != 4) {
        *size = 4;
        return false;
      }
      int32_t mode;
      std::memcpy(&mode, value, 4);
      if (mode < 0 || mode > 3) return false;
      // Public modes 0 and 1 both mean no merging; 2 becomes 1 (merged normals) and 3 becomes 2
      // (one contact).
      merge_mode = mode <= 1 ? 0 : mode - 1;
      return true;
    }
    case dTriMeshControlGetMergeMode: {
      if (*size != 4) {
        *size = 4;
        return false;
      }
      // Inverse of the mapping in the setter, except that a mode set as 0 reads back as 1.
      const int32_t mode = merge_mode + 1;
      std::memcpy(value, &mode, 4);
      return true;
    }
    default:
      return dxGeom::lowLevelControl(controlClass, controlCode, value, size);
  }
}

// Boxes the rotated local box rather than the vertices, so the cost does not depend on mesh size
// but the result can be loose. It reads the pose as it stands.
void dxTriMesh::updateBounds() {
  const dScalar *R = pose->R, *p = pose->pos;
  const dScalar *c = data->aabb_center, *e = data->aabb_extents;
  for (int i = 0; i < 3; ++i) {
    const dScalar w = R[4 * i] * c[0] + R[4 * i + 1] * c[1] + R[4 * i + 2] * c[2] + p[i];
    // Absolute values give the rotated box's half-width along world axis i. A quarter turn about z
    // takes extents (1, 2, 3) to (2, 1, 3).
    const dScalar h = std::fabs(R[4 * i] * e[0]) + std::fabs(R[4 * i + 1] * e[1]) +
                      std::fabs(R[4 * i + 2] * e[2]);
    aabb[2 * i] = w - h;
    aabb[2 * i + 1] = w + h;
  }
}

namespace {
inline dxTriMesh *mesh(dGeomID g) { return static_cast<dxTriMesh *>(g); }
}  // namespace

extern "C" {

// The geom stores the data pointer without copying the mesh, so the data must outlive every geom
// using it.
ZEL_API dGeomID dCreateTriMesh(dSpaceID space, dTriMeshDataID data, dTriCallbackFn *callback,
                               dTriArrayCallbackFn *array_callback,
                               dTriRayCallbackFn *ray_callback) {
  return zel::geomNew<dxTriMesh>(space, data, callback, array_callback, ray_callback);
}

ZEL_API void dGeomTriMeshSetData(dGeomID g, dTriMeshDataID data) {
  mesh(g)->data = data;
  // The bounds come from the data's box, so new data changes them even though the pose stays the
  // same.
  zel::markGeomMoved(g);
}
ZEL_API dTriMeshDataID dGeomTriMeshGetData(dGeomID g) { return mesh(g)->data; }
ZEL_API dTriMeshDataID dGeomTriMeshGetTriMeshDataID(dGeomID g) { return mesh(g)->data; }

// A callback returning 0 makes the sphere, capsule and cylinder colliders skip that triangle; the
// plane collider never calls it.
ZEL_API void dGeomTriMeshSetCallback(dGeomID g, dTriCallbackFn *callback) { mesh(g)->callback = callback; }
ZEL_API dTriCallbackFn *dGeomTriMeshGetCallback(dGeomID g) { return mesh(g)->callback; }
ZEL_API void dGeomTriMeshSetArrayCallback(dGeomID g, dTriArrayCallbackFn *array_callback) {
  mesh(g)->array_callback = array_callback;
}
ZEL_API dTriArrayCallbackFn *dGeomTriMeshGetArrayCallback(dGeomID g) { return mesh(g)->array_callback; }
ZEL_API void dGeomTriMeshSetRayCallback(dGeomID g, dTriRayCallbackFn *ray_callback) {
  mesh(g)->ray_callback = ray_callback;
}
ZEL_API dTriRayCallbackFn *dGeomTriMeshGetRayCallback(dGeomID g) { return mesh(g)->ray_callback; }
// Used when sphere contacts are merged into one: it folds the triangle indices pairwise, and
// without it the merged contact reports triangle -1.
ZEL_API void dGeomTriMeshSetTriMergeCallback(dGeomID g, dTriMergeCallbackFn *merge_callback) {
  mesh(g)->merge_callback = merge_callback;
}
ZEL_API dTriMergeCallbackFn *dGeomTriMeshGetTriMergeCallback(dGeomID g) {
  return mesh(g)->merge_callback;
}

// Classes other than sphere, box and capsule are ignored. Turning coherence off keeps existing
// entries, which are found again once it is back on.
ZEL_API void dGeomTriMeshEnableTC(dGeomID g, int geom_class, int enable) {
  const uint8_t on = enable != 0 ? 1 : 0;
  if (geom_class == dClassSphere) mesh(g)->tc_sphere = on;
  else if (geom_class == dClassBox) mesh(g)->tc_box = on;
  else if (geom_class == dClassCapsule) mesh(g)->tc_capsule = on;
}
ZEL_API int dGeomTriMeshIsTCEnabled(dGeomID g, int geom_class) {
  if (geom_class == dClassSphere) return mesh(g)->tc_sphere;
  if (geom_class == dClassBox) return mesh(g)->tc_box;
  if (geom_class == dClassCapsule) return mesh(g)->tc_capsule;
  return 0;
}
ZEL_API void dGeomTriMeshClearTCCache(dGeomID g) { mesh(g)->clearCaches(); }

ZEL_API void dGeomTriMeshSetLastTransform(dGeomID g, const dMat4 m) {
  for (int i = 0; i < 16; ++i) mesh(g)->last_transform[i] = m[i];
}
ZEL_API const dScalar *dGeomTriMeshGetLastTransform(dGeomID g) { return mesh(g)->last_transform; }

ZEL_API int dGeomTriMeshGetTriangleCount(dGeomID g) { return mesh(g)->data->triangle_count; }

ZEL_API void dGeomTriMeshGetTriangle(dGeomID g, int index, dVec3 *v0, dVec3 *v1, dVec3 *v2) {
  // worldTriangle reads the pose directly, so it must be refreshed first.
  zel::refreshPose(g);
  dVec3 w[3];
  zel::mesh::worldTriangle(mesh(g), index, w);
  dVec3 *out[3] = {v0, v1, v2};
  for (int k = 0; k < 3; ++k)
    if (out[k] != nullptr) zel::copy4(*out[k], w[k]);
}

ZEL_API void dGeomTriMeshGetPoint(dGeomID g, int index, dScalar u, dScalar v, dVec3 out) {
  zel::refreshPose(g);
  dVec3 w[3];
  zel::mesh::worldTriangle(mesh(g), index, w);
  // Weights sum to 1: u = v = 0 gives the first vertex, u = 1, v = 0 the second. Values outside
  // the triangle are not clamped.
  const dScalar s = 1 - u - v;
  for (int i = 0; i < 4; ++i) out[i] = s * w[0][i] + u * w[1][i] + v * w[2][i];
}

}  // extern "C"
