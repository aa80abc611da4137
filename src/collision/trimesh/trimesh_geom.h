// miniZEL internal: the mesh geom.
//
// A mesh geom places one mesh-data object in the world; several geoms may
// share one data object. Colliders read triangles in world coordinates
// through worldTriangle and narrow the mesh with the queries of
// mesh_query.h, with the per-geom temporal-coherence caches kept here (one
// entry per other geom met while coherence was on).
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_TRIMESH_GEOM_H
#define MINIZEL_SRC_COLLISION_TRIMESH_TRIMESH_GEOM_H

#include "collision/geom.h"
#include "collision/trimesh/mesh_data.h"
#include "collision/trimesh/mesh_query.h"
#include "core/array.h"

struct dxMeshBase : dxGeom {
  dxMeshBase(dxSpace *space, dxMeshData *d, dTriCallbackFn *cb, dTriArrayCallbackFn *acb,
             dTriRayCallbackFn *rcb)
      : dxGeom(space, true), callback(cb), array_callback(acb), ray_callback(rcb), data(d) {}

  dTriCallbackFn *callback;
  dTriArrayCallbackFn *array_callback;
  dTriRayCallbackFn *ray_callback;
  dTriMergeCallbackFn *merge_callback = nullptr;
  dxMeshData *data;
  uint8_t tc_sphere = 0, tc_box = 0, tc_capsule = 0;
};

struct dxTriMesh : dxMeshBase {
  struct SphereEntry : dBase {
    zel::mesh::SphereCache cache;
    dxGeom *geom = nullptr;
  };
  struct BoxEntry : dBase {
    zel::mesh::BoxCache cache;
    dxGeom *geom = nullptr;
  };

  dxTriMesh(dxSpace *space, dxMeshData *d, dTriCallbackFn *cb, dTriArrayCallbackFn *acb,
            dTriRayCallbackFn *rcb);
  ~dxTriMesh() override;
  bool lowLevelControl(int controlClass, int controlCode, void *data, int *size) override;
  void updateBounds() override;

  void clearCaches();
  // The cache for `other` when coherence is on for its kind, else null.
  zel::mesh::SphereCache *sphereCacheFor(dxGeom *other);
  zel::mesh::BoxCache *boxCacheFor(dxGeom *other, float fat);

  int merge_mode = 0;  // 0 none, 1 merged normals, 2 one contact
  dMat4 last_transform = {0};
  dArray<SphereEntry *> sphere_caches;
  dArray<BoxEntry *> box_caches;
};

namespace zel {
namespace mesh {

// Triangle `t` of the mesh in world coordinates (pose refreshed by the caller).
inline void worldTriangle(const dxTriMesh *g, int t, dVec3 out[3]) {
  float v[3][3];
  g->data->mesh_interface.triangle(t, v);
  const dScalar *R = g->pose->R, *p = g->pose->pos;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i)
      out[k][i] = R[4 * i] * v[k][0] + R[4 * i + 1] * v[k][1] + R[4 * i + 2] * v[k][2] + p[i];
    out[k][3] = 0;
  }
}

}  // namespace mesh

// Pair colliders of the mesh (trimesh_colliders.cpp).
int collideTrimeshSphere(dxGeom *mesh, dxGeom *sphere, int flags, dContactPoint *contact, int stride);
int collideTrimeshBox(dxGeom *mesh, dxGeom *box, int flags, dContactPoint *contact, int stride);
int collideTrimeshCapsule(dxGeom *mesh, dxGeom *capsule, int flags, dContactPoint *contact, int stride);
int collideTrimeshTrimesh(dxGeom *mesh1, dxGeom *mesh2, int flags, dContactPoint *contact, int stride);
int collideCylinderTrimesh(dxGeom *cylinder, dxGeom *mesh, int flags, dContactPoint *contact, int stride);
int collideTrimeshPlane(dxGeom *mesh, dxGeom *plane, int flags, dContactPoint *contact, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_TRIMESH_GEOM_H
