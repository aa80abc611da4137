// miniZEL internal: the mesh-data object behind dTriMeshDataID.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_MESH_DATA_H
#define MINIZEL_SRC_COLLISION_TRIMESH_MESH_DATA_H

#include "collision/trimesh/aabb_tree.h"
#include "collision/trimesh/face_angles.h"
#include "collision/trimesh/tri_source.h"
#include "core/common.h"

struct dxMeshData : public dBase {
  const void *vertices = nullptr;  // caller's, not copied
  int vertex_stride = 0;           // bytes
  int vertex_count = 0;
  const void *indices = nullptr;   // caller's: three uint32 per triangle
  int triangle_count = 0;
  int triangle_stride = 0;         // bytes
  uint8_t single_precision = 1;    // 1: float vertices, 0: double
  const dScalar *normals = nullptr;  // caller's, one unit normal per triangle (12-byte stride)
  zel::mesh::IFaceAngleStorageControl *face_angles = nullptr;
  zel::mesh::IFaceAngleStorageView *face_angle_view = nullptr;
  zel::mesh::AABBTree model;
  zel::mesh::TriangleSource mesh_interface;
  dVec3 aabb_center = {0, 0, 0, 0};   // mesh frame
  dVec3 aabb_extents = {0, 0, 0, 0};  // half sizes
  const uint8_t *external_use_flags = nullptr;  // caller's table
  uint8_t *use_flags = nullptr;                 // built by preprocessing, triangle_count bytes
  int use_flags_count = 0;                      // triangles the built table was sized for

  dxMeshData() = default;
  ~dxMeshData();

  // The use-flag table in force: the caller's when set, else the built one.
  const uint8_t *useFlags() const {
    return external_use_flags != nullptr ? external_use_flags : use_flags;
  }
  void build(const void *vertices, int vertex_stride, int vertex_count, const void *indices,
             int index_count, int triangle_stride, const void *normals, bool single);
  bool preprocess(bool wantFlags, bool wantAngles, int encoding);
};

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_MESH_DATA_H
