// miniZEL: mesh against mesh.
//
// The tree-pair query lists the touching triangle pairs. For each pair, each
// triangle is clipped to the other's prism (the region above the other
// triangle, bounded by its edge planes) and its deepest points below the
// other's plane are found; of the two directions the shallower wins, as
// the smaller push that separates the pair. Points found again from another
// pair (a shared vertex, an edge crossing two triangles) are merged through
// a small spatial hash on the point's position quantised to 0.1 mm: equal
// depths average their normals, a deeper find replaces the contact, and
// opposite normals cancel it.
//
// The hash is library-wide, like the query lists: no two mesh-mesh
// collisions may run at once.
#include <minizel/box_box.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "collision/collider.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

namespace {

constexpr int kBuckets = 256;
constexpr int kBucketEntries = 4;
constexpr int kPolyMax = 8;
constexpr dScalar kInside = 1e-8f;

struct HashEntry {
  dContactPoint *contact;
  uint32_t key;
};
struct HashBucket {
  HashEntry entries[kBucketEntries];
  uint32_t count;
};
HashBucket g_hash[kBuckets];

uint32_t pointKey(const dScalar *p) {
  uint32_t h = 0;
  for (int k = 0; k < 3; ++k) {
    // + 0 folds -0 into +0: one point, one pattern.
    const float q = std::floor(static_cast<float>(p[k] * 10000.0f)) + 0.0f;
    uint32_t b;
    std::memcpy(&b, &q, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
      const uint32_t y = (b >> shift) & 0xFF;
      h = (h * 16 + y) ^ (h >> 28);
    }
    if (k < 2) h = (h << 11) | (h >> 21);
  }
  return h;
}
inline int bucketOf(uint32_t k) { return static_cast<int>((k ^ (k >> 8) ^ (k >> 16) ^ (k >> 24)) & 0xFF); }

struct Poly {
  dVec3 v[kPolyMax];
  int n = 0;
};

// Sutherland-Hodgman against the plane (m, e), keeping m . x - e <= 1e-8,
// at most eight vertices out.
void clip(const Poly &in, const dScalar *m, dScalar e, Poly &out) {
  out.n = 0;
  if (in.n == 0) return;
  bool prevInside = false;
  const dScalar *prev = nullptr;
  for (int i = 0; i <= in.n; ++i) {
    const dScalar *v = in.v[i % in.n];
    const bool inside = dot3(m, v) - e <= kInside;
    auto intersection = [&]() {
      dVec3 d;
      sub3(d, v, prev);
      const dScalar t = -(dot3(m, prev) - e) / dot3(m, d);
      for (int k = 0; k < 3; ++k) out.v[out.n][k] = prev[k] + t * d[k];
      out.v[out.n][3] = 0;
      ++out.n;
    };
    if (inside) {
      if (prev != nullptr && !prevInside) {
        if (out.n >= kPolyMax) return;
        intersection();
      }
      if (out.n < kPolyMax && i < in.n) {
        copy3(out.v[out.n], v);
        out.v[out.n][3] = 0;
        ++out.n;
      }
    } else if (prev != nullptr && prevInside && out.n < kPolyMax) {
      intersection();
    }
    prev = v;
    prevInside = inside;
  }
}

// Clip `poly` by the edge planes of triangle t (normal n) and find its
// deepest points below t's plane (offset d). Returns the depth (-inf when
// nothing is left).
dScalar deepest(const dVec3 *t, const dScalar *n, dScalar d, const dVec3 *other, Poly &points) {
  Poly a, b;
  a.n = 3;
  for (int k = 0; k < 3; ++k) copy4(a.v[k], other[k]);
  for (int k = 0; k < 3; ++k) {
    dVec3 e, m;
    sub3(e, t[(k + 1) % 3], t[k]);
    cross3(m, e, n);
    m[3] = 0;
    if (!safeNormalize3(m)) continue;
    clip(a, m, dot3(m, t[k]), b);
    a = b;
  }
  points.n = 0;
  dScalar best = -std::numeric_limits<dScalar>::infinity();
  for (int i = 0; i < a.n; ++i) {
    const dScalar depth = d - dot3(n, a.v[i]);
    if (depth > best + 1e-6f) {
      best = depth;
      points.n = 0;
    } else if (depth < best - 1e-6f) {
      continue;
    }
    if (depth > best) best = depth;
    copy4(points.v[points.n++], a.v[i]);
  }
  return best;
}

struct PairState {
  dxTriMesh *m1, *m2;
  int flags, max, count, stride;
  dContactPoint *contacts;
  dContactPoint scratch;

  void removeEntry(HashBucket &bucket, dContactPoint *c) {
    for (uint32_t i = 0; i < bucket.count; ++i)
      if (bucket.entries[i].contact == c) {
        bucket.entries[i] = bucket.entries[bucket.count - 1];
        --bucket.count;
        return;
      }
  }

  void add(const dScalar *point, const dScalar *normal, dScalar depth, int side1, int side2) {
    dContactPoint *cand = count < max ? contactAt(contacts, count, stride) : &scratch;
    const uint32_t key = pointKey(point);
    HashBucket &bucket = g_hash[bucketOf(key)];
    for (uint32_t i = 0; i < bucket.count; ++i) {
      dContactPoint *c = bucket.entries[i].contact;
      if (bucket.entries[i].key != key) continue;
      dVec3 d;
      sub3(d, c->pos, point);
      if (length3(d) >= 0.0001732f) continue;
      merge(bucket, c, normal, depth, side1, side2);
      return;
    }
    if (cand == &scratch) return;  // no room for another contact
    if (bucket.count < kBucketEntries) bucket.entries[bucket.count++] = HashEntry{cand, key};
    copy3(cand->pos, point);
    cand->pos[3] = 1;
    copy3(cand->normal, normal);
    cand->normal[3] = 1;  // weight
    cand->depth = depth;
    cand->g1 = m1;
    cand->g2 = m2;
    cand->side1 = side1;
    cand->side2 = side2;
    ++count;
  }

  void merge(HashBucket &bucket, dContactPoint *c, const dScalar *normal, dScalar depth, int side1,
             int side2) {
    const dScalar delta = depth - c->depth;
    if (delta > 1e-5f) {
      copy3(c->normal, normal);
      c->normal[3] = 1;
      c->depth = depth;
      c->g1 = m1;
      c->g2 = m2;
      c->side1 = side1;
      c->side2 = side2;
      return;
    }
    if (delta < -1e-5f) return;
    dVec3 s;
    for (int k = 0; k < 3; ++k) s[k] = c->normal[k] * c->normal[3] + normal[k];
    const dScalar len = length3(s);
    if (len > 1e-5f) {
      for (int k = 0; k < 3; ++k) c->normal[k] = s[k] / len;
      c->normal[3] = len;
      c->side1 = m1->merge_callback ? m1->merge_callback(m1, c->side1, side1) : -1;
      c->side2 = m2->merge_callback ? m2->merge_callback(m2, c->side2, side2) : -1;
      return;
    }
    // Opposite normals cancel: the last contact takes this one's slot.
    removeEntry(bucket, c);
    dContactPoint *last = contactAt(contacts, count - 1, stride);
    if (last != c) {
      HashBucket &lb = g_hash[bucketOf(pointKey(last->pos))];
      for (uint32_t i = 0; i < lb.count; ++i)
        if (lb.entries[i].contact == last) lb.entries[i].contact = c;
      std::memcpy(c, last, sizeof(dContactPoint));
    }
    --count;
  }
};

void trianglePlane(const dVec3 *t, dScalar *n, dScalar &d, bool &ok) {
  dVec3 e1, e2;
  sub3(e1, t[1], t[0]);
  sub3(e2, t[2], t[0]);
  cross3(n, e1, e2);
  n[3] = 0;
  ok = safeNormalize3(n);
  d = dot3(n, t[0]);
}

}  // namespace

int collideTrimeshTrimesh(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxTriMesh *m1 = static_cast<dxTriMesh *>(o1);
  dxTriMesh *m2 = static_cast<dxTriMesh *>(o2);
  PairState st;
  st.max = flags & 0xFFFF;
  if (st.max == 0) return 0;
  refreshPose(m1);
  refreshPose(m2);
  std::memset(g_hash, 0, sizeof g_hash);
  dVec3 offset;
  sub3(offset, m2->pose->pos, m1->pose->pos);
  const dArray<mesh::TrianglePair> &pairs =
      mesh::trianglePairs(m1->data, m1->pose->R, m2->data, m2->pose->R, offset);
  if (pairs.size() == 0) return 0;
  st.m1 = m1;
  st.m2 = m2;
  st.flags = flags;
  st.count = 0;
  st.stride = stride;
  st.contacts = contacts;
  const bool any = (flags & dFlagAnyContact) != 0;
  const dScalar inf = std::numeric_limits<dScalar>::infinity();

  for (int p = 0; p < pairs.size(); ++p) {
    const int i = pairs[p].first, j = pairs[p].second;
    dVec3 t1[3], t2[3], n1, n2;
    mesh::worldTriangle(m1, i, t1);
    mesh::worldTriangle(m2, j, t2);
    dScalar d1, d2;
    bool ok1, ok2;
    trianglePlane(t1, n1, d1, ok1);
    trianglePlane(t2, n2, d2, ok2);
    Poly p1, p2;
    const dScalar D1 = ok1 ? deepest(t1, n1, d1, t2, p1) : inf;
    const dScalar D2 = ok2 ? deepest(t2, n2, d2, t1, p2) : inf;
    dVec3 normal;
    dScalar depth;
    const Poly *points;
    if (D1 > D2) {
      copy3(normal, n2);
      depth = D2;
      points = &p2;
    } else {
      scale3(normal, n1, -1);
      depth = D1;
      points = &p1;
    }
    if (!(depth >= 0)) continue;
    for (int k = 0; k < points->n; ++k) {
      if (any && st.count >= st.max) break;
      st.add(points->v[k], normal, depth, i, j);
    }
    if (any && st.count == st.max) break;
  }
  for (int k = 0; k < st.count; ++k) {
    dContactPoint *c = contactAt(contacts, k, stride);
    c->pos[3] = 0;
    c->normal[3] = 0;
  }
  return st.count;
}

}  // namespace zel
