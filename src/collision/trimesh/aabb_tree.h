// miniZEL internal: the axis-aligned bounding-box tree over a mesh's
// triangles, and the four queries that run on it.
//
// Layout. A binary tree with one leaf per triangle. Leaves are not stored as
// nodes: each inner node holds the boxes of its two children and two
// references, a reference being either an inner node index or, with the top
// bit set, a triangle index. A mesh of n >= 2 triangles has n - 1 inner
// nodes of 64 bytes (one cache line) in depth-first order: the left child of
// node i, when inner, is node i + 1, and a subtree over k triangles uses
// exactly k - 1 nodes, so every index is known before its subtree is built.
// Children always come after their parent, which lets a refit run over the
// nodes backwards.
//
//   node i: [ box of child 0 | box of child 1 | ref 0 | ref 1 ]
//            ref = node index, or kLeaf | triangle index
//
// Building splits by the surface-area heuristic over binned centroids (all
// three axes, 16 bins each); ranges whose centroids coincide split at the
// middle. Traversals are iterative. The boxes are only ever used to prune:
// every query lists exactly what its exact test over all triangles lists,
// and the box tests carry a little slack so that rounding cannot prune a
// triangle that touches.
//
// Query frames. The tree lives in the mesh frame. Each query takes the mesh
// rotation (a padded 3x3, body to world) and the query shape relative to the
// mesh position in world axes, and brings the shape into the mesh frame.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_AABB_TREE_H
#define MINIZEL_SRC_COLLISION_TRIMESH_AABB_TREE_H

#include <cstdint>

#include "collision/trimesh/tri_source.h"
#include "core/array.h"

namespace zel {
namespace mesh {

constexpr uint32_t kLeaf = 0x80000000u;

struct TreeNode {
  float box[2][6];  // per child: minx, miny, minz, maxx, maxy, maxz
  uint32_t ref[2];
  uint32_t pad[2];
};
static_assert(sizeof(TreeNode) == 64, "a node fills one cache line");

struct RayHit {
  int triangle;
  float distance;
  float u, v;
};

struct TrianglePair {
  int first;   // triangle of the first tree
  int second;  // triangle of the second tree
};

struct RayQuery {
  float origin[3];     // relative to the mesh position, world axes
  float direction[3];  // unit, world axes
  float max_distance;
  bool first_contact;  // stop at the first hit found
  bool closest_hit;    // report only the nearest hit
  bool backface_cull;  // skip triangles seen from behind
};

class AABBTree {
 public:
  AABBTree() = default;
  ~AABBTree() { release(); }
  AABBTree(const AABBTree &) = delete;
  AABBTree &operator=(const AABBTree &) = delete;

  // Build over the source's triangles; false when memory runs out (the tree
  // is then empty).
  bool build(const TriangleSource &source);
  // Recompute every box from the current vertices; the shape stays.
  void refit(const TriangleSource &source);
  void release();

  int triangleCount() const { return m_triangles; }
  int nodeCount() const { return m_nodeCount; }
  int depth() const { return m_depth; }
  const TreeNode *nodes() const { return m_nodes; }
  const float *rootBox() const { return m_rootBox; }
  // Changes with every build and refit, so caches can tell stale lists.
  uint32_t generation() const { return m_generation; }

  // Triangles whose bounding boxes touch the sphere (centre relative to the
  // mesh position, world axes). Appends to out.
  void querySphere(const TriangleSource &source, const float *rotation, const float *center,
                   float radius, dArray<int> &out) const;
  // Triangles that touch the oriented box (centre relative to the mesh
  // position; half sizes; padded rotation, box to world). Appends to out.
  void queryBox(const TriangleSource &source, const float *rotation, const float *center,
                const float *half, const float *boxRotation, dArray<int> &out) const;
  // Triangles the ray hits within its length, as the query's flags say.
  // Appends to out.
  void queryRay(const TriangleSource &source, const float *rotation, const RayQuery &ray,
                dArray<RayHit> &out) const;
  // Pairs of touching triangles of two trees, each with its mesh rotation;
  // offset = second mesh position - first mesh position. Appends to out;
  // stack is scratch.
  static void queryPairs(const AABBTree &a, const TriangleSource &sa, const float *rotationA,
                         const AABBTree &b, const TriangleSource &sb, const float *rotationB,
                         const float *offset, dArray<TrianglePair> &out,
                         dArray<uint32_t> &stack);

 private:
  uint32_t *traversalStack(uint32_t *local, int localSize) const {
    return m_depth + 2 <= localSize ? local : m_deepStack;
  }

  TreeNode *m_nodes = nullptr;
  int m_nodeCount = 0;
  int m_triangles = 0;
  int m_depth = 0;  // inner nodes on the longest root-to-leaf path
  uint32_t m_root = 0;
  float m_rootBox[6] = {0, 0, 0, 0, 0, 0};
  uint32_t *m_deepStack = nullptr;  // for trees too deep for a stack on the call stack
  int m_deepStackSize = 0;
  uint32_t m_generation = 0;
};

// Bounding box of a triangle, as the tree stores it.
inline void triangleBox(const float (*v)[3], float *box) {
  for (int k = 0; k < 3; ++k) {
    float lo = v[0][k], hi = v[0][k];
    if (v[1][k] < lo) lo = v[1][k];
    if (v[1][k] > hi) hi = v[1][k];
    if (v[2][k] < lo) lo = v[2][k];
    if (v[2][k] > hi) hi = v[2][k];
    box[k] = lo;
    box[3 + k] = hi;
  }
}

// World axes to mesh axes: r = R^T a (R padded, body to world).
inline void toMeshFrame(float *r, const float *R, const float *a) {
  r[0] = R[0] * a[0] + R[4] * a[1] + R[8] * a[2];
  r[1] = R[1] * a[0] + R[5] * a[1] + R[9] * a[2];
  r[2] = R[2] * a[0] + R[6] * a[1] + R[10] * a[2];
}

}  // namespace mesh
}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_AABB_TREE_H
