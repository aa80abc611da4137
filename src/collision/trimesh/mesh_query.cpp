// miniZEL: library-wide mesh query state and temporal-coherence caches.
#include "collision/trimesh/mesh_query.h"

#include <cmath>
#include <cstring>

#include "core/zelinit_slots.h"

namespace zel {
namespace mesh {

namespace {

// Result lists shared by every mesh query; they keep their storage.
dArray<int> g_touched;
dArray<RayHit> g_hits;
dArray<TrianglePair> g_pairs;
dArray<uint32_t> g_pairStack;

MeshKitAbortFn g_abort = nullptr;

// Grow-only bit table handed out by vertexBits. The word count beside it is its allocated size,
// which dRealloc and dFree must be told, so the two change together.
uint32_t *g_vertexBits = nullptr;
int g_vertexBitWords = 0;

const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Compares the cached pointer without following it; the generation is read from the live data, so
// a rebuilt tree fails here even at the same address.
inline bool fresh(const dxMeshData *data, const dxMeshData *cached, uint32_t generation,
                  bool valid) {
  return valid && cached == data && generation == data->model.generation();
}

}  // namespace

Candidates sphereCandidates(const dxMeshData *data, const dScalar *meshRotation,
                            const dScalar *center, dScalar radius, SphereCache *cache) {
  if (cache == nullptr) {
    // The result points into the shared list, so the next uncached sphere or box query overwrites
    // it; use it up before querying again.
    g_touched.clear();
    data->model.querySphere(data->mesh_interface, meshRotation, center, radius, g_touched);
    return Candidates{g_touched.data(), g_touched.size()};
  }
  float c[3];
  toMeshFrame(c, meshRotation, center);
  if (fresh(data, cache->data, cache->generation, cache->valid)) {
    const float dx = c[0] - cache->center[0], dy = c[1] - cache->center[1],
                dz = c[2] - cache->center[2];
    // The new sphere lies inside the fat one when centre distance plus radius fits. With radius 1
    // and coefficient 1.1, a move of 0.05 gives 1.05 and reuses the list, while a move of 0.2
    // gives 1.2 and queries again.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) + radius <= cache->fat_radius)
      return Candidates{cache->list.data(), cache->list.size()};
  }
  cache->list.clear();
  cache->fat_radius = radius * cache->fat_coeff;
  for (int k = 0; k < 3; ++k) cache->center[k] = c[k];
  // The centre is already in the mesh frame, so the identity goes in here; passing meshRotation
  // would turn it a second time.
  data->model.querySphere(data->mesh_interface, kIdentity, c, cache->fat_radius, cache->list);
  cache->data = data;
  cache->generation = data->model.generation();
  cache->valid = true;
  return Candidates{cache->list.data(), cache->list.size()};
}

Candidates boxCandidates(const dxMeshData *data, const dScalar *meshRotation,
                         const dScalar *center, const dScalar *half, const dScalar *boxRotation,
                         BoxCache *cache) {
  if (cache == nullptr) {
    g_touched.clear();
    data->model.queryBox(data->mesh_interface, meshRotation, center, half, boxRotation, g_touched);
    return Candidates{g_touched.data(), g_touched.size()};
  }
  // The box in the mesh frame.
  float c[3], axes[3][3];
  toMeshFrame(c, meshRotation, center);
  for (int j = 0; j < 3; ++j) {
    // Box axis j is column j of the padded 3x4 rotation, whose rows start at 0, 4 and 8.
    const float col[3] = {boxRotation[j], boxRotation[4 + j], boxRotation[8 + j]};
    toMeshFrame(axes[j], meshRotation, col);
  }
  if (fresh(data, cache->data, cache->generation, cache->valid)) {
    // Inside the fat box when, along each fat axis, the new box's reach from
    // the fat centre stays within the fat half size.
    bool inside = true;
    // With half sizes 1 and coefficient 1.1, a shift of 0.05 along an axis reaches 1.05 and fits.
    // A 45 degree turn about one axis reaches about 1.41 along the other two and forces a new
    // query.
    for (int i = 0; i < 3 && inside; ++i) {
      const float *a = cache->axes[i];
      float reach = std::fabs(a[0] * (c[0] - cache->center[0]) + a[1] * (c[1] - cache->center[1]) +
                              a[2] * (c[2] - cache->center[2]));
      for (int j = 0; j < 3; ++j)
        reach += half[j] * std::fabs(a[0] * axes[j][0] + a[1] * axes[j][1] + a[2] * axes[j][2]);
      inside = reach <= cache->half[i];
    }
    if (inside) return Candidates{cache->list.data(), cache->list.size()};
  }
  cache->list.clear();
  float fatRotation[12] = {0};
  for (int k = 0; k < 3; ++k) {
    cache->center[k] = c[k];
    // The margin scales with each half size, so a thin side tolerates little movement: 0.01 grows
    // only to 0.011.
    cache->half[k] = half[k] * cache->fat_coeff;
    for (int i = 0; i < 3; ++i) {
      cache->axes[k][i] = axes[k][i];
      // Stores axis k as column k, the layout queryBox takes; the padding column stays zero.
      fatRotation[4 * i + k] = axes[k][i];
    }
  }
  data->model.queryBox(data->mesh_interface, kIdentity, c, cache->half, fatRotation, cache->list);
  cache->data = data;
  cache->generation = data->model.generation();
  cache->valid = true;
  return Candidates{cache->list.data(), cache->list.size()};
}

const dArray<RayHit> &rayHits(const dxMeshData *data, const dScalar *meshRotation,
                              const RayQuery &ray) {
  // Callers get a reference to the shared list, so its contents last only until the next ray
  // query.
  g_hits.clear();
  data->model.queryRay(data->mesh_interface, meshRotation, ray, g_hits);
  return g_hits;
}

const dArray<TrianglePair> &trianglePairs(const dxMeshData *a, const dScalar *rotationA,
                                          const dxMeshData *b, const dScalar *rotationB,
                                          const dScalar *offset) {
  g_pairs.clear();
  // g_pairStack is handed in as a library-wide array too, so its storage can be reused between
  // calls.
  AABBTree::queryPairs(a->model, a->mesh_interface, rotationA, b->model, b->mesh_interface,
                       rotationB, offset, g_pairs, g_pairStack);
  return g_pairs;
}

uint32_t *vertexBits(int vertices) {
  // Rounds up to whole words: 32 vertices need one, 33 need two. Zero vertices need none, and the
  // current pointer comes back, null if nothing was ever allocated.
  const int words = (vertices + 31) / 32;
  if (words > g_vertexBitWords) {
    const uint32_t oldBytes = static_cast<uint32_t>(g_vertexBitWords) * 4u;
    const uint32_t newBytes = static_cast<uint32_t>(words) * 4u;
    void *grown = g_vertexBits == nullptr ? dAlloc(newBytes) : dRealloc(g_vertexBits, oldBytes, newBytes);
    // The globals are still untouched here, so the pointer and word count keep matching after a
    // failed growth.
    if (grown == nullptr) return nullptr;
    g_vertexBits = static_cast<uint32_t *>(grown);
    g_vertexBitWords = words;
  }
  // Clears just the words asked for. A table grown by an earlier, larger mesh may hold old bits
  // past them, so callers must stay below the requested vertex count.
  if (words > 0) std::memset(g_vertexBits, 0, static_cast<size_t>(words) * 4u);
  return g_vertexBits;
}

}  // namespace mesh

// Start and stop slots. The in-house tree needs no start-up of its own; the
// abort callback is kept for the checks that may report through it.
bool meshKitInit(MeshKitAbortFn abort_cb) {
  mesh::g_abort = abort_cb;
  return true;
}
void meshKitClose() { mesh::g_abort = nullptr; }
void meshCollidersReleaseResults() {
  mesh::g_touched.release();
  mesh::g_hits.release();
  mesh::g_pairs.release();
  mesh::g_pairStack.release();
  // The size passed to dFree comes from the word count, so the count is reset only afterwards.
  // With both zeroed, a later vertexBits call starts over with dAlloc.
  if (mesh::g_vertexBits != nullptr)
    dFree(mesh::g_vertexBits, static_cast<uint32_t>(mesh::g_vertexBitWords) * 4u);
  mesh::g_vertexBits = nullptr;
  mesh::g_vertexBitWords = 0;
}

}  // namespace zel
