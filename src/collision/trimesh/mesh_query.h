// miniZEL internal: the library-wide mesh query state the colliders use.
//
// The queries fill one set of library-wide result lists (touched triangles,
// ray hits, triangle pairs) that keep their storage from call to call, so a
// collision pass in steady state allocates nothing; the last dCloseZEL
// releases them. Temporal coherence: a cache remembers a query run with a
// slightly larger ("fat") shape and its triangle list; while later shapes
// stay inside the fat one, the list is reused as it is, a superset of what
// the exact query would list. Caches live in the mesh frame, so they stay
// valid while the mesh moves, and remember the tree generation, so that a
// rebuilt or refitted tree invalidates them.
//
// None of this is locked: mesh collisions must not run on two threads at once.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_MESH_QUERY_H
#define MINIZEL_SRC_COLLISION_TRIMESH_MESH_QUERY_H

#include "collision/trimesh/aabb_tree.h"
#include "collision/trimesh/mesh_data.h"
#include "core/array.h"

namespace zel {
namespace mesh {

struct SphereCache : public dBase {
  const dxMeshData *data = nullptr;  // what the list was made from
  uint32_t generation = 0;
  bool valid = false;
  float fat_coeff = 1.1f;
  float center[3] = {0, 0, 0};  // mesh frame
  float fat_radius = 0;
  dArray<int> list;
};

struct BoxCache : public dBase {
  const dxMeshData *data = nullptr;
  uint32_t generation = 0;
  bool valid = false;
  float fat_coeff = 1.1f;
  float center[3] = {0, 0, 0};  // mesh frame
  float half[3] = {0, 0, 0};    // fat half sizes
  float axes[3][3] = {{0}};     // axes[j] = box axis j in the mesh frame
  dArray<int> list;
};

struct Candidates {
  const int *triangles;
  int count;
};

// Triangles whose boxes touch the sphere (centre relative to the mesh
// position, world axes). With a cache, a list that may hold more.
Candidates sphereCandidates(const dxMeshData *data, const dScalar *meshRotation,
                            const dScalar *center, dScalar radius, SphereCache *cache);
// Triangles that touch the oriented box (centre relative to the mesh
// position, half sizes, padded box rotation). With a cache, a list that may
// hold more.
Candidates boxCandidates(const dxMeshData *data, const dScalar *meshRotation,
                         const dScalar *center, const dScalar *half, const dScalar *boxRotation,
                         BoxCache *cache);
// Ray hits (origin relative to the mesh position).
const dArray<RayHit> &rayHits(const dxMeshData *data, const dScalar *meshRotation,
                              const RayQuery &ray);
// Touching triangle pairs; offset = second position - first position.
const dArray<TrianglePair> &trianglePairs(const dxMeshData *a, const dScalar *rotationA,
                                          const dxMeshData *b, const dScalar *rotationB,
                                          const dScalar *offset);

// The plane collider's table of one bit per vertex, cleared, with room for
// `vertices` bits; null when it cannot grow.
uint32_t *vertexBits(int vertices);

}  // namespace mesh
}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_MESH_QUERY_H
