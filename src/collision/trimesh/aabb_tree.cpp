// miniZEL: the mesh bounding-box tree (see aabb_tree.h).
#include "collision/trimesh/aabb_tree.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "collision/trimesh/tri_tests.h"

namespace zel {
namespace mesh {

namespace {

constexpr int kBins = 16;
constexpr int kSmallRange = 4;      // ranges this small are halved, not binned
constexpr int kAllAxesRange = 256;  // ranges this large are binned on all three axes
constexpr int kLocalStack = 64;

// Relative and absolute slack of the pruning box tests: rounding in the
// frame changes must never prune a triangle that the exact test accepts.
constexpr float kSlackRel = 1e-5f;
constexpr float kSlackAbs = 1e-6f;

inline void boxEmpty(float *b) {
  b[0] = b[1] = b[2] = FLT_MAX;
  b[3] = b[4] = b[5] = -FLT_MAX;
}
// Branch-free (min/max instructions): the bins are filled in random order.
inline void boxGrow(float *b, const float *o) {
  for (int k = 0; k < 3; ++k) {
    b[k] = std::min(b[k], o[k]);
    b[3 + k] = std::max(b[3 + k], o[3 + k]);
  }
}
inline float boxHalfArea(const float *b) {
  const float x = b[3] - b[0], y = b[4] - b[1], z = b[5] - b[2];
  if (x < 0) return 0;
  return x * y + y * z + z * x;
}

struct BuildTask {
  int begin, end;  // range of the permutation, end - begin >= 2
  uint32_t node;
  int depth;
};

struct Bin {
  float box[6];
  int count;
};

// An oriented box seen from an axis-aligned frame: centre c, half sizes e,
// axes the columns of R, |R| padded against parallel axes. prepare() fills
// the parts of the test that do not depend on the aligned box: the box's
// reach along the frame axes (its own bounding box), its reach along each
// edge-product axis, and its centre along its own axes.
struct OrientedBox {
  float c[3];
  float e[3];
  float R[3][3];
  float absR[3][3];
  float reachA[3];
  float reachX[3][3];
  float cB[3];
  float lo[3], hi[3];  // the box's own bounding box, widened by the slack

  void prepare() {
    for (int i = 0; i < 3; ++i) {
      reachA[i] = e[0] * absR[i][0] + e[1] * absR[i][1] + e[2] * absR[i][2];
      cB[i] = c[0] * R[0][i] + c[1] * R[1][i] + c[2] * R[2][i];
      for (int j = 0; j < 3; ++j) {
        const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        reachX[i][j] = e[j1] * absR[i][j2] + e[j2] * absR[i][j1];
      }
      const float widen = reachA[i] * kSlackRel + kSlackAbs + std::fabs(c[i]) * kSlackRel;
      lo[i] = c[i] - reachA[i] - widen;
      hi[i] = c[i] + reachA[i] + widen;
    }
  }
  // The frame axes alone: the two bounding boxes overlap.
  bool boundsTouch(const float *box) const {
    return box[0] <= hi[0] && box[3] >= lo[0] && box[1] <= hi[1] && box[4] >= lo[1] &&
           box[2] <= hi[2] && box[5] >= lo[2];
  }
};

inline void setRotation(OrientedBox &ob, const float (*R)[3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      ob.R[i][j] = R[i][j];
      ob.absR[i][j] = std::fabs(R[i][j]) + 1e-6f;
    }
}

inline bool apart(float dist, float reach) { return dist > reach * (1 + kSlackRel) + kSlackAbs; }

// Separating-axis test of an oriented box (prepared) against an axis-aligned
// one (Gottschalk's fifteen axes: three of each box and their nine
// products). The frame axes come first: they reject most boxes.
bool orientedOverlapsAligned(const OrientedBox &ob, const float *box) {
  if (!ob.boundsTouch(box)) return false;
  float ea[3], T[3], ca[3];
  for (int k = 0; k < 3; ++k) {
    ea[k] = 0.5f * (box[3 + k] - box[k]);
    ca[k] = 0.5f * (box[3 + k] + box[k]);
    T[k] = ob.c[k] - ca[k];
  }
  const float(*R)[3] = ob.R;
  const float(*A)[3] = ob.absR;
  for (int j = 0; j < 3; ++j) {
    const float ra = ea[0] * A[0][j] + ea[1] * A[1][j] + ea[2] * A[2][j];
    const float d = ob.cB[j] - (ca[0] * R[0][j] + ca[1] * R[1][j] + ca[2] * R[2][j]);
    if (apart(std::fabs(d), ra + ob.e[j])) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const float ra = ea[i1] * A[i2][j] + ea[i2] * A[i1][j];
      const float d = T[i2] * R[i1][j] - T[i1] * R[i2][j];
      if (apart(std::fabs(d), ra + ob.reachX[i][j])) return false;
    }
  }
  return true;
}

inline bool alignedOverlap(const float *a, const float *b) {
  return a[0] <= b[3] && b[0] <= a[3] && a[1] <= b[4] && b[1] <= a[4] && a[2] <= b[5] &&
         b[2] <= a[5];
}

}  // namespace

void AABBTree::release() {
  if (m_nodes != nullptr) dFree(m_nodes, static_cast<uint32_t>(m_nodeCount * sizeof(TreeNode)));
  if (m_deepStack != nullptr)
    dFree(m_deepStack, static_cast<uint32_t>(m_deepStackSize * sizeof(uint32_t)));
  m_nodes = nullptr;
  m_deepStack = nullptr;
  m_nodeCount = m_triangles = m_depth = m_deepStackSize = 0;
  m_root = 0;
  for (float &b : m_rootBox) b = 0;
  ++m_generation;
}

bool AABBTree::build(const TriangleSource &source) {
  release();
  const int n = source.triangle_count;
  if (n <= 0) return true;

  // Scratch: one record per triangle, moved by the partitions so that every
  // pass over a range reads memory in order.
  struct Item {
    float box[6];
    float c[3];
    int tri;
  };
  const size_t scratchBytes = static_cast<size_t>(n) * (sizeof(Item) + sizeof(uint8_t));
  if (scratchBytes > 0xFFFFFFFFu) return false;
  char *scratch = static_cast<char *>(dAlloc(static_cast<uint32_t>(scratchBytes)));
  if (scratch == nullptr) return false;
  Item *items = reinterpret_cast<Item *>(scratch);
  uint8_t *binOf = reinterpret_cast<uint8_t *>(items + n);

  float root[6];
  boxEmpty(root);
  for (int t = 0; t < n; ++t) {
    float v[3][3];
    source.triangle(t, v);
    Item &it = items[t];
    triangleBox(v, it.box);
    boxGrow(root, it.box);
    for (int k = 0; k < 3; ++k) it.c[k] = 0.5f * (it.box[k] + it.box[3 + k]);
    it.tri = t;
  }
  for (int k = 0; k < 6; ++k) m_rootBox[k] = root[k];
  m_triangles = n;

  if (n == 1) {
    m_root = kLeaf | 0u;
    m_depth = 0;
    dFree(scratch, static_cast<uint32_t>(scratchBytes));
    ++m_generation;
    return true;
  }

  m_nodeCount = n - 1;
  m_nodes = static_cast<TreeNode *>(dAlloc(static_cast<uint32_t>(m_nodeCount * sizeof(TreeNode))));
  if (m_nodes == nullptr) {
    m_nodeCount = 0;
    m_triangles = 0;
    dFree(scratch, static_cast<uint32_t>(scratchBytes));
    return false;
  }
  m_root = 0;

  dArray<BuildTask> tasks;
  tasks.push(BuildTask{0, n, 0u, 1});
  int maxDepth = 1;
  while (tasks.size() > 0) {
    const BuildTask task = tasks[tasks.size() - 1];
    tasks.setSize(tasks.size() - 1);
    if (task.depth > maxDepth) maxDepth = task.depth;
    const int count = task.end - task.begin;

    // Centroid bounds of the range.
    float cb[6];
    boxEmpty(cb);
    for (int i = task.begin; i < task.end; ++i) {
      const float *c = items[i].c;
      for (int k = 0; k < 3; ++k) {
        cb[k] = std::min(cb[k], c[k]);
        cb[3 + k] = std::max(cb[3 + k], c[k]);
      }
    }

    int mid;
    if (count <= kSmallRange) {
      // A few triangles: halve them along the longest centroid extent.
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (cb[3 + k] - cb[k] > cb[3 + axis] - cb[axis]) axis = k;
      std::sort(items + task.begin, items + task.end,
                [axis](const Item &x, const Item &y) { return x.c[axis] < y.c[axis]; });
      mid = task.begin + count / 2;
    } else {
    // Best binned split over the three axes, binned in one pass.
    Bin bins[3][kBins];
    float scale[3];
    // Large ranges try all three axes; smaller ones only their longest.
    int longest = 0;
    for (int k = 1; k < 3; ++k)
      if (cb[3 + k] - cb[k] > cb[3 + longest] - cb[longest]) longest = k;
    for (int axis = 0; axis < 3; ++axis) {
      const float extent = cb[3 + axis] - cb[axis];
      const bool tried = count >= kAllAxesRange || axis == longest;
      scale[axis] = extent > 0 && tried ? kBins / extent : 0;
      for (Bin &b : bins[axis]) {
        boxEmpty(b.box);
        b.count = 0;
      }
    }
    for (int i = task.begin; i < task.end; ++i) {
      const Item &it = items[i];
      for (int axis = 0; axis < 3; ++axis) {
        if (!(scale[axis] > 0)) continue;
        int bin = static_cast<int>((it.c[axis] - cb[axis]) * scale[axis]);
        bin = std::min(std::max(bin, 0), kBins - 1);
        boxGrow(bins[axis][bin].box, it.box);
        ++bins[axis][bin].count;
      }
    }
    int bestAxis = -1, bestSplit = -1;
    float bestCost = FLT_MAX;
    for (int axis = 0; axis < 3; ++axis) {
      if (!(scale[axis] > 0)) continue;
      // Sweep from the right for the right-hand areas, then from the left.
      float rightArea[kBins];
      int rightCount[kBins];
      float acc[6];
      boxEmpty(acc);
      int accCount = 0;
      for (int b = kBins - 1; b > 0; --b) {
        boxGrow(acc, bins[axis][b].box);
        accCount += bins[axis][b].count;
        rightArea[b] = boxHalfArea(acc);
        rightCount[b] = accCount;
      }
      boxEmpty(acc);
      accCount = 0;
      for (int b = 0; b < kBins - 1; ++b) {
        boxGrow(acc, bins[axis][b].box);
        accCount += bins[axis][b].count;
        if (accCount == 0 || rightCount[b + 1] == 0) continue;
        const float cost = boxHalfArea(acc) * accCount + rightArea[b + 1] * rightCount[b + 1];
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = axis;
          bestSplit = b;
        }
      }
    }

    if (bestAxis < 0) {
      // All centroids coincide: any split is as good as another.
      mid = task.begin + count / 2;
    } else {
      for (int i = task.begin; i < task.end; ++i) {
        int bin = static_cast<int>((items[i].c[bestAxis] - cb[bestAxis]) * scale[bestAxis]);
        binOf[i] = static_cast<uint8_t>(std::min(std::max(bin, 0), kBins - 1));
      }
      int lo = task.begin, hi = task.end - 1;
      while (lo <= hi) {
        if (binOf[lo] <= bestSplit) {
          ++lo;
        } else {
          std::swap(items[lo], items[hi]);
          std::swap(binOf[lo], binOf[hi]);
          --hi;
        }
      }
      mid = lo;
    }
    }

    // Children: boxes, references, and tasks for inner children.
    TreeNode &node = m_nodes[task.node];
    node.pad[0] = node.pad[1] = 0;
    const int ranges[2][2] = {{task.begin, mid}, {mid, task.end}};
    const uint32_t childNode[2] = {task.node + 1,
                                   task.node + 1 + static_cast<uint32_t>(mid - task.begin - 1)};
    for (int c = 0; c < 2; ++c) {
      float *cbox = node.box[c];
      boxEmpty(cbox);
      for (int i = ranges[c][0]; i < ranges[c][1]; ++i) boxGrow(cbox, items[i].box);
      if (ranges[c][1] - ranges[c][0] == 1) {
        node.ref[c] = kLeaf | static_cast<uint32_t>(items[ranges[c][0]].tri);
      } else {
        node.ref[c] = childNode[c];
        tasks.push(BuildTask{ranges[c][0], ranges[c][1], childNode[c], task.depth + 1});
      }
    }
  }
  m_depth = maxDepth;
  dFree(scratch, static_cast<uint32_t>(scratchBytes));

  // A traversal stack holds at most one entry per level plus one.
  if (m_depth + 2 > kLocalStack) {
    m_deepStackSize = m_depth + 2;
    m_deepStack = static_cast<uint32_t *>(dAlloc(static_cast<uint32_t>(m_deepStackSize * sizeof(uint32_t))));
    if (m_deepStack == nullptr) {
      release();
      return false;
    }
  }
  ++m_generation;
  return true;
}

void AABBTree::refit(const TriangleSource &source) {
  if (m_triangles == 0) return;
  float v[3][3];
  if (m_nodeCount == 0) {
    source.triangle(0, v);
    triangleBox(v, m_rootBox);
    ++m_generation;
    return;
  }
  for (int i = m_nodeCount - 1; i >= 0; --i) {
    TreeNode &node = m_nodes[i];
    for (int c = 0; c < 2; ++c) {
      const uint32_t ref = node.ref[c];
      if (ref & kLeaf) {
        source.triangle(static_cast<int>(ref & ~kLeaf), v);
        triangleBox(v, node.box[c]);
      } else {
        const TreeNode &child = m_nodes[ref];
        for (int k = 0; k < 6; ++k) node.box[c][k] = child.box[0][k];
        boxGrow(node.box[c], child.box[1]);
      }
    }
  }
  for (int k = 0; k < 6; ++k) m_rootBox[k] = m_nodes[0].box[0][k];
  boxGrow(m_rootBox, m_nodes[0].box[1]);
  ++m_generation;
}

void AABBTree::querySphere(const TriangleSource &source, const float *rotation,
                           const float *center, float radius, dArray<int> &out) const {
  (void)source;
  if (m_triangles == 0) return;
  float c[3];
  toMeshFrame(c, rotation, center);
  const float r2 = radius * radius;
  if (!sphereOverlapsBox(c, r2, m_rootBox)) return;
  if (m_root & kLeaf) {
    out.push(static_cast<int>(m_root & ~kLeaf));
    return;
  }
  uint32_t local[kLocalStack];
  uint32_t *stack = traversalStack(local, kLocalStack);
  int top = 0;
  stack[top++] = m_root;
  while (top > 0) {
    const TreeNode &node = m_nodes[stack[--top]];
    for (int k = 1; k >= 0; --k) {
      if (!sphereOverlapsBox(c, r2, node.box[k])) continue;
      const uint32_t ref = node.ref[k];
      if (ref & kLeaf)
        out.push(static_cast<int>(ref & ~kLeaf));
      else
        stack[top++] = ref;
    }
  }
}

void AABBTree::queryBox(const TriangleSource &source, const float *rotation, const float *center,
                        const float *half, const float *boxRotation, dArray<int> &out) const {
  if (m_triangles == 0) return;
  // The box in the mesh frame: centre R^T c, axes R^T Rb.
  OrientedBox ob;
  toMeshFrame(ob.c, rotation, center);
  float Rl[3][3];
  for (int j = 0; j < 3; ++j) {
    const float col[3] = {boxRotation[j], boxRotation[4 + j], boxRotation[8 + j]};
    float lc[3];
    toMeshFrame(lc, rotation, col);
    for (int i = 0; i < 3; ++i) Rl[i][j] = lc[i];
  }
  setRotation(ob, Rl);
  for (int k = 0; k < 3; ++k) ob.e[k] = half[k];
  ob.prepare();

  // A triangle goes into the box's own frame for the exact test.
  auto exact = [&](int t) {
    float v[3][3], w[3][3];
    source.triangle(t, v);
    for (int p = 0; p < 3; ++p) {
      const float d[3] = {v[p][0] - ob.c[0], v[p][1] - ob.c[1], v[p][2] - ob.c[2]};
      for (int j = 0; j < 3; ++j) w[p][j] = Rl[0][j] * d[0] + Rl[1][j] * d[1] + Rl[2][j] * d[2];
    }
    return triangleOverlapsBox(half, w[0], w[1], w[2]);
  };

  if (!orientedOverlapsAligned(ob, m_rootBox)) return;
  if (m_root & kLeaf) {
    if (exact(0)) out.push(0);
    return;
  }
  uint32_t local[kLocalStack];
  uint32_t *stack = traversalStack(local, kLocalStack);
  int top = 0;
  stack[top++] = m_root;
  while (top > 0) {
    const TreeNode &node = m_nodes[stack[--top]];
    for (int k = 1; k >= 0; --k) {
      const uint32_t ref = node.ref[k];
      if (ref & kLeaf) {
        // The exact test covers the box axes; the bounds only screen.
        const int t = static_cast<int>(ref & ~kLeaf);
        if (ob.boundsTouch(node.box[k]) && exact(t)) out.push(t);
      } else if (orientedOverlapsAligned(ob, node.box[k])) {
        stack[top++] = ref;
      }
    }
  }
}

namespace {

struct RayState {
  float o[3], d[3], inv[3];
  int nearSide[3], farSide[3];  // which box bound the ray meets first, per axis
};

// Entry distance of the ray into the box within [0, limit], or a negative
// value when it misses. The far distance is widened by a few ulps so that a
// grazing hit is never pruned (robust slab test after Ize, 2013).
inline float slabEnter(const RayState &r, const float *b, float limit) {
  const float n0 = (b[r.nearSide[0]] - r.o[0]) * r.inv[0];
  const float f0 = (b[r.farSide[0]] - r.o[0]) * r.inv[0];
  const float n1 = (b[r.nearSide[1]] - r.o[1]) * r.inv[1];
  const float f1 = (b[r.farSide[1]] - r.o[1]) * r.inv[1];
  const float n2 = (b[r.nearSide[2]] - r.o[2]) * r.inv[2];
  const float f2 = (b[r.farSide[2]] - r.o[2]) * r.inv[2];
  const float t0 = std::max(std::max(n0, n1), std::max(n2, 0.0f));
  const float t1 = std::min(std::min(f0, f1), std::min(f2, limit));
  return t0 <= t1 * 1.0000005f + kSlackAbs ? t0 : -1.0f;
}

}  // namespace

void AABBTree::queryRay(const TriangleSource &source, const float *rotation, const RayQuery &ray,
                        dArray<RayHit> &out) const {
  if (m_triangles == 0) return;
  RayState r;
  toMeshFrame(r.o, rotation, ray.origin);
  toMeshFrame(r.d, rotation, ray.direction);
  for (int k = 0; k < 3; ++k) {
    // A zero component stands for a huge inverse: the slab then answers by
    // the origin's side alone, with no 0 * infinity.
    const float dk = r.d[k] == 0 ? 1e-30f : r.d[k];
    r.inv[k] = 1.0f / dk;
    r.nearSide[k] = r.inv[k] >= 0 ? k : 3 + k;
    r.farSide[k] = r.inv[k] >= 0 ? 3 + k : k;
  }
  const bool closest = ray.closest_hit && !ray.first_contact;
  float limit = ray.max_distance;
  const int firstOut = out.size();
  bool haveHit = false;

  // Exact test of one triangle; true when the query is complete.
  auto test = [&](int t) {
    float v[3][3], dist, u, w;
    source.triangle(t, v);
    if (!rayHitsTriangle(r.o, r.d, v[0], v[1], v[2], ray.backface_cull, dist, u, w)) return false;
    if (dist < 0 || dist > limit) return false;
    if (closest) {
      if (!haveHit) out.push(RayHit{t, dist, u, w});
      else out[firstOut] = RayHit{t, dist, u, w};
      haveHit = true;
      limit = dist;
      return false;
    }
    out.push(RayHit{t, dist, u, w});
    return ray.first_contact;
  };

  if (slabEnter(r, m_rootBox, limit) < 0) return;
  if (m_root & kLeaf) {
    test(0);
    return;
  }
  uint32_t local[kLocalStack];
  uint32_t *stack = traversalStack(local, kLocalStack);
  int top = 0;
  stack[top++] = m_root;
  while (top > 0) {
    const TreeNode &node = m_nodes[stack[--top]];
    const float t0 = slabEnter(r, node.box[0], limit);
    const float t1 = slabEnter(r, node.box[1], limit);
    // Nearer child last so it is taken first; leaves are tested at once.
    uint32_t push[2];
    int pushed = 0;
    const int firstChild = (t1 >= 0 && (t0 < 0 || t1 < t0)) ? 1 : 0;
    for (int s = 0; s < 2; ++s) {
      const int k = s == 0 ? firstChild : 1 - firstChild;
      const float tk = k == 0 ? t0 : t1;
      if (tk < 0 || tk > limit * 1.0000005f + kSlackAbs) continue;
      const uint32_t ref = node.ref[k];
      if (ref & kLeaf) {
        if (test(static_cast<int>(ref & ~kLeaf))) return;
      } else {
        push[pushed++] = ref;
      }
    }
    // push[0] is the nearer inner child: it goes on top.
    for (int s = pushed - 1; s >= 0; --s) stack[top++] = push[s];
  }
}

void AABBTree::queryPairs(const AABBTree &a, const TriangleSource &sa, const float *rotationA,
                          const AABBTree &b, const TriangleSource &sb, const float *rotationB,
                          const float *offset, dArray<TrianglePair> &out,
                          dArray<uint32_t> &stack) {
  if (a.m_triangles == 0 || b.m_triangles == 0) return;
  // Second mesh frame to first mesh frame: x_a = M x_b + t, M = Ra^T Rb.
  float M[3][3], t[3];
  for (int j = 0; j < 3; ++j) {
    const float col[3] = {rotationB[j], rotationB[4 + j], rotationB[8 + j]};
    float lc[3];
    toMeshFrame(lc, rotationA, col);
    for (int i = 0; i < 3; ++i) M[i][j] = lc[i];
  }
  toMeshFrame(t, rotationA, offset);
  OrientedBox ob;
  setRotation(ob, M);

  auto boxesTouch = [&](const float *boxA, const float *boxB) {
    float cb[3];
    for (int k = 0; k < 3; ++k) {
      cb[k] = 0.5f * (boxB[3 + k] + boxB[k]);
      ob.e[k] = 0.5f * (boxB[3 + k] - boxB[k]);
    }
    for (int i = 0; i < 3; ++i) ob.c[i] = M[i][0] * cb[0] + M[i][1] * cb[1] + M[i][2] * cb[2] + t[i];
    ob.prepare();
    return orientedOverlapsAligned(ob, boxA);
  };
  auto trianglesTouch = [&](int ta, int tb) {
    float va[3][3], vb[3][3], wb[3][3];
    sa.triangle(ta, va);
    sb.triangle(tb, vb);
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < 3; ++i)
        wb[p][i] = M[i][0] * vb[p][0] + M[i][1] * vb[p][1] + M[i][2] * vb[p][2] + t[i];
    return trianglesOverlap(va, wb);
  };
  // A reference's box: the root box, or the box its parent keeps for it.
  // Stack entries: (ref a, ref b, box a as node*2+child or ~0 for the root, box b likewise).
  auto boxOf = [](const AABBTree &tree, uint32_t where) -> const float * {
    return where == ~0u ? tree.m_rootBox : tree.m_nodes[where >> 1].box[where & 1];
  };

  if (!boxesTouch(a.m_rootBox, b.m_rootBox)) return;
  stack.clear();
  auto push = [&](uint32_t ra, uint32_t wa, uint32_t rb, uint32_t wb) {
    const int n = stack.size();
    stack.setSize(n + 4);
    stack[n] = ra;
    stack[n + 1] = wa;
    stack[n + 2] = rb;
    stack[n + 3] = wb;
  };
  push(a.m_root, ~0u, b.m_root, ~0u);
  while (stack.size() > 0) {
    const int n = stack.size() - 4;
    const uint32_t ra = stack[n], wa = stack[n + 1], rb = stack[n + 2], wb = stack[n + 3];
    stack.setSize(n);
    const bool leafA = (ra & kLeaf) != 0, leafB = (rb & kLeaf) != 0;
    if (leafA && leafB) {
      const int ta = static_cast<int>(ra & ~kLeaf), tb = static_cast<int>(rb & ~kLeaf);
      if (trianglesTouch(ta, tb)) out.push(TrianglePair{ta, tb});
      continue;
    }
    // Descend the larger box (by half area), or the one that is not a leaf.
    bool splitA;
    if (leafA) splitA = false;
    else if (leafB) splitA = true;
    else splitA = boxHalfArea(boxOf(a, wa)) >= boxHalfArea(boxOf(b, wb));
    if (splitA) {
      const TreeNode &node = a.m_nodes[ra];
      const float *boxB = boxOf(b, wb);
      for (int k = 1; k >= 0; --k)
        if (boxesTouch(node.box[k], boxB)) push(node.ref[k], (ra << 1) | k, rb, wb);
    } else {
      const TreeNode &node = b.m_nodes[rb];
      const float *boxA = boxOf(a, wa);
      for (int k = 1; k >= 0; --k)
        if (boxesTouch(boxA, node.box[k])) push(ra, wa, node.ref[k], (rb << 1) | k);
    }
  }
}

}  // namespace mesh
}  // namespace zel
