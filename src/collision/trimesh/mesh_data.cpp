// miniZEL: triangle-mesh data, building and preprocessing.
//
// Preprocessing finds, for every edge shared by two triangles, whether the
// mesh folds convexly, stays flat or folds concavely there, and from that
// which triangle "owns" each edge and vertex for contact generation: a
// convex or flat edge and its vertices belong to exactly one of the two
// triangles, a concave edge and its vertices to none, since a shape cannot
// touch the mesh there without touching a face first. Boundary edges belong
// to their only triangle. The edges are found by sorting the 3n edge records
// by their two vertex indices, so that the two sides of a shared edge meet.
#include "collision/trimesh/mesh_data.h"

#include <algorithm>
#include <cmath>

#include "core/vecops.h"
#include "core/zelmath_internal.h"

using zel::mesh::FaceAngleStorageCodec;
using zel::mesh::FaceAnglesWrapper;

namespace {

// One side of an edge, as its triangle sees it. Sorting v loses the direction in which the
// triangle runs along the edge, so vert_bit keeps which corner each end was: edge 0 of a triangle
// (7, 2, 5) gives v = {2, 7} with the bits of corners 1 and 0.
struct EdgeRecord {
  uint32_t v[2];     // vertex indices, v[0] < v[1] (or equal for a degenerate edge)
  int triangle;
  uint8_t edge_bit;  // dTriEdge0Used, ...
  uint8_t vert_bit[2];  // use bits of v[0], v[1] in the triangle
};

// Progress of one mesh vertex through the pass. It only moves forward, from unclaimed to claimed
// or concave and from claimed to concave, so a vertex on a concave edge ends up without an owner
// in whatever order the edges come.
enum : uint8_t { kUnclaimed = 0, kClaimed = 1, kConcave = 3 };

// Expects exactly one bit; a value other than 1 or 2 is taken for edge 2.
inline int edgeIndexOf(uint8_t edgeBit) { return edgeBit == 1 ? 0 : (edgeBit == 2 ? 1 : 2); }
inline int vertexIndexOf(uint8_t vertBit) { return vertBit == 8 ? 0 : (vertBit == 16 ? 1 : 2); }

template <class Codec>
bool createAngles(dxMeshData *d, int triangles) {
  FaceAnglesWrapper<Codec> *s = FaceAnglesWrapper<Codec>::create(triangles);
  if (s == nullptr) return false;
  // Both pointers lead to one object through its two base classes, so only face_angles is used to
  // free it, and both must be cleared together.
  d->face_angles = s;
  d->face_angle_view = s;
  return true;
}

void disposeAngles(dxMeshData *d) {
  if (d->face_angles != nullptr) d->face_angles->DisposeStorage();
  d->face_angles = nullptr;
  d->face_angle_view = nullptr;
}

void freeUseFlags(dxMeshData *d) {
  // The table has one byte per triangle, so the count is also the size in bytes.
  if (d->use_flags != nullptr) dFree(d->use_flags, static_cast<uint32_t>(d->use_flags_count));
  d->use_flags = nullptr;
  d->use_flags_count = 0;
}

// Settles one edge at a time. Each call builds on what earlier edges left in flags, owner and
// state, so these tables must be initialised before the first call and kept until the last.
struct Preprocessor {
  dxMeshData *d;
  uint8_t *flags;  // null when use flags are not wanted
  zel::mesh::IFaceAngleStorageControl *angles;  // null when face angles are not wanted
  EdgeRecord *records;
  int *owner;
  uint8_t *state;

  // The first claim of a vertex wins and later ones do nothing. The owner is kept as a record, not
  // a triangle, because the record also tells which bit to take back if a concave edge turns up
  // later. Needs flags to be non-null.
  void claim(uint32_t vertex, int record, uint8_t bit) {
    if (state[vertex] != kUnclaimed) return;
    state[vertex] = kClaimed;
    owner[vertex] = record;
    flags[records[record].triangle] |= bit;
  }

  // An edge without a partner has no fold, so its angle is stored as 0, and its triangle takes the
  // edge bit unconditionally. The end vertices still go through claim, since another triangle may
  // already hold them.
  void boundary(int r) {
    const EdgeRecord &e = records[r];
    if (angles) angles->StoreAngle(e.triangle, edgeIndexOf(e.edge_bit), 0);
    if (flags) {
      claim(e.v[0], r, e.vert_bit[0]);
      claim(e.v[1], r, e.vert_bit[1]);
      flags[e.triangle] |= e.edge_bit;
    }
  }

  void vertexOf(int triangle, int k, dScalar *out) const {
    uint32_t idx[3];
    d->mesh_interface.indicesOf(triangle, idx);
    float v[3];
    d->mesh_interface.vertex(idx[k], v);
    zel::set3(out, v[0], v[1], v[2]);
    out[3] = 0;
  }

  // Classifies the fold by the side of A's plane on which B's third vertex lies: above, along A's
  // normal, is concave, below is convex. Both triangles get the same angle, while at most one of
  // them gets the edge bit.
  void shared(int ra, int rb) {
    const EdgeRecord &A = records[ra];
    const EdgeRecord &B = records[rb];

    // B's vertex off the edge, and the part of its offset across the edge.
    const int onEdge = vertexIndexOf(B.vert_bit[0]) + vertexIndexOf(B.vert_bit[1]);
    // The three corner numbers add up to 3, so taking away the two on the edge leaves the third:
    // an edge between corners 1 and 2 gives 3 - 3 = 0.
    const int e = 3 - onEdge;
    dVec3 bv[3];
    for (int k = 0; k < 3; ++k) vertexOf(B.triangle, k, bv[k]);
    dVec3 u, w, t;
    zel::sub3(u, bv[(e + 2) % 3], bv[(e + 1) % 3]);
    u[3] = 0;
    const bool haveU = zel::safeNormalize3(u);
    zel::sub3(w, bv[e], bv[(e + 1) % 3]);
    if (haveU) {
      const dScalar wu = zel::dot3(w, u);
      // Dropping the part along the edge leaves t at right angles to it. Otherwise the measured
      // angle would change with how far along the edge B's third vertex sits.
      for (int k = 0; k < 3; ++k) t[k] = w[k] - wu * u[k];
    } else {
      zel::copy3(t, w);
    }

    // A's normal, and L = |t|^2 (times |n|^2 when n is not unit).
    dVec3 n, av[3];
    for (int k = 0; k < 3; ++k) vertexOf(A.triangle, k, av[k]);
    // Scaled so that dn * dn / L is the squared sine of the fold angle. Supplied normals count as
    // unit length, so only a normal computed here adds its own squared length.
    dScalar L = zel::lengthSq3(t);
    if (d->normals != nullptr) {
      zel::copy3(n, d->normals + 3 * static_cast<size_t>(A.triangle));
    } else {
      dVec3 a1, a2;
      zel::sub3(a1, av[1], av[0]);
      zel::sub3(a2, av[2], av[0]);
      n[0] = a1[1] * a2[2] - a1[2] * a2[1];
      n[1] = a1[2] * a2[0] - a1[0] * a2[2];
      n[2] = a1[0] * a2[1] - a1[1] * a2[0];
      L *= zel::lengthSq3(n);
    }
    const dScalar dn = zel::dot3(n, t);
    // Squaring avoids a root and a division. The limit means a sine of at least 1e-6, so rounding
    // noise on a flat surface does not make its edges concave.
    const bool concave = dn > 0 && dn * dn >= L * 1e-12f;

    if (angles) {
      dScalar g = 0;
      if (L != 0) {
        const dScalar x = std::fabs(dn) / std::sqrt(L);
        dVec3 nt;
        nt[0] = n[1] * t[2] - n[2] * t[1];
        nt[1] = n[2] * t[0] - n[0] * t[2];
        nt[2] = n[0] * t[1] - n[1] * t[0];
        dScalar tau;
        // The sine alone cannot tell a fold of 60 degrees from one of 120. With both triangles
        // wound the same way, B runs along the edge against A, and tau is negative while the fold
        // stays below a right angle.
        if (haveU) {
          tau = zel::dot3(u, nt);
        } else {
          // Without an edge direction, the line from A's corner k to its corner opposite edge k
          // takes its place; tau is again negative when t points away from that corner.
          const int k = edgeIndexOf(A.edge_bit);
          dVec3 edge, ne;
          zel::sub3(edge, av[(k + 2) % 3], av[k]);
          ne[0] = n[1] * edge[2] - n[2] * edge[1];
          ne[1] = n[2] * edge[0] - n[0] * edge[2];
          ne[2] = n[0] * edge[1] - n[1] * edge[0];
          tau = zel::dot3(ne, nt);
        }
        const dScalar halfPi = static_cast<dScalar>(M_PI / 2);
        // For a fold of 120 degrees x is 0.866 and tau is positive, so acos gives 30 degrees and
        // the sum is 120. The test for x >= 1 keeps a rounded-up sine out of asin and acos, which
        // would return NaN.
        g = x >= 1 ? halfPi : (tau < 0 ? std::asin(x) : std::acos(x) + halfPi);
      }
      dScalar angle;
      if (!concave) angle = (dn < 0 && L != 0) ? g : 0;
      else if (L == 0) angle = 0;
      else angle = angles->StoresNegativeAngles() ? -g : -static_cast<dScalar>(M_PI);
      angles->StoreAngle(A.triangle, edgeIndexOf(A.edge_bit), angle);
      angles->StoreAngle(B.triangle, edgeIndexOf(B.edge_bit), angle);
    }

    if (!flags) return;
    if (!concave) {
      // Compares the edge masks as numbers, and a tie goes to A. This tends to gather edges on
      // triangles that already own some: with masks 0 for A and 1 for B, B takes the edge.
      const int chosen = (flags[B.triangle] & 7) > (flags[A.triangle] & 7) ? rb : ra;
      const EdgeRecord &C = records[chosen];
      claim(C.v[0], chosen, C.vert_bit[0]);
      claim(C.v[1], chosen, C.vert_bit[1]);
      flags[C.triangle] |= C.edge_bit;
      return;
    }
    // Neither triangle gets the edge bit. A vertex claimed earlier loses its bit in the owning
    // triangle, which may be a third one that does not touch this edge.
    for (int k = 0; k < 2; ++k) {
      const uint32_t vertex = A.v[k];
      if (state[vertex] == kClaimed) {
        const EdgeRecord &o = records[owner[vertex]];
        const uint8_t bit = o.v[0] == vertex ? o.vert_bit[0] : o.vert_bit[1];
        flags[o.triangle] &= static_cast<uint8_t>(~bit);
      }
      state[vertex] = kConcave;
    }
  }
};

}  // namespace

dxMeshData::~dxMeshData() {
  disposeAngles(this);
  model.release();
  freeUseFlags(this);
}

// Stores the caller's pointers without copying the arrays, so they must stay valid for as long as
// the mesh reads them. Flags and angles survive a rebuild with an unchanged triangle count, and
// preprocess then leaves them as they are.
void dxMeshData::build(const void *verts, int vstride, int vcount, const void *idx, int index_count,
                       int tstride, const void *norms, bool single) {
  // Leftover indices are dropped: 7 indices make 2 triangles.
  const int newTriangles = index_count / 3;
  // Tables built for another triangle count would be read past their end.
  if (newTriangles != triangle_count) {
    freeUseFlags(this);
    disposeAngles(this);
  }
  vertices = verts;
  vertex_stride = vstride;
  vertex_count = vcount;
  indices = idx;
  triangle_count = newTriangles;
  triangle_stride = tstride;
  single_precision = single ? 1 : 0;
  normals = static_cast<const dScalar *>(norms);

  mesh_interface.vertices = verts;
  mesh_interface.indices = idx;
  mesh_interface.vertex_stride = vstride;
  mesh_interface.vertex_count = vcount;
  mesh_interface.triangle_stride = tstride;
  mesh_interface.triangle_count = newTriangles;
  mesh_interface.single_precision = single;

  // Reads the triangles through mesh_interface, so every field above has to be set first.
  model.build(mesh_interface);

  // The box covers all vertices, including those no triangle uses. The extents are half sizes: x
  // from -1 to 3 gives centre 1 and extent 2.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < vcount; ++i) {
    float v[3];
    mesh_interface.vertex(static_cast<uint32_t>(i), v);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    // Without vertices the box is empty: keep it at the origin, not NaN.
    aabb_center[k] = vcount > 0 ? (hi[k] + lo[k]) * 0.5f : 0;
    aabb_extents[k] = vcount > 0 ? hi[k] - aabb_center[k] : 0;
  }
  aabb_center[3] = aabb_extents[3] = 0;
}

// Computes only the tables that are wanted and not yet present; having nothing to do counts as
// success. On failure, whatever this call allocated is freed again and older tables stay.
bool dxMeshData::preprocess(bool wantFlags, bool wantAngles, int encoding) {
  if (use_flags != nullptr) wantFlags = false;
  if (face_angles != nullptr) wantAngles = false;
  if ((!wantFlags && !wantAngles) || triangle_count <= 0) return true;
  const int n = triangle_count;

  uint8_t *flags = nullptr;
  if (wantFlags) {
    flags = static_cast<uint8_t *>(dAlloc(static_cast<uint32_t>(n)));
    if (flags == nullptr) return false;
  }
  if (wantAngles) {
    bool ok;
    if (encoding == dFaceAngles8BitSigned) ok = createAngles<FaceAngleStorageCodec<unsigned char, 0>>(this, n);
    else if (encoding == dFaceAngles16BitSigned) ok = createAngles<FaceAngleStorageCodec<unsigned short, 0>>(this, n);
    else ok = createAngles<FaceAngleStorageCodec<unsigned char, 1>>(this, n);
    if (!ok) {
      if (flags) dFree(flags, static_cast<uint32_t>(n));
      return false;
    }
  }

  // Per-vertex tables are sized to cover every index the triangles name.
  uint32_t vertexSlots = vertex_count > 0 ? static_cast<uint32_t>(vertex_count) : 0;
  for (int t = 0; t < n; ++t) {
    uint32_t idx[3];
    mesh_interface.indicesOf(t, idx);
    for (uint32_t i : idx) vertexSlots = std::max(vertexSlots, i + 1);
  }
  // Computed in 64 bits so that the limit check below sees the true sizes before they are narrowed
  // for dAlloc.
  const uint64_t recordBytes = 3ull * n * sizeof(EdgeRecord);
  const uint64_t vertexBytes = static_cast<uint64_t>(vertexSlots) * (sizeof(int) + 1);
  EdgeRecord *records = nullptr;
  char *vertexTables = nullptr;
  if (recordBytes <= 0xFFFFFFFFu && vertexBytes <= 0xFFFFFFFFu) {
    records = static_cast<EdgeRecord *>(dAlloc(static_cast<uint32_t>(recordBytes)));
    vertexTables = static_cast<char *>(dAlloc(static_cast<uint32_t>(vertexBytes)));
  }
  if (records == nullptr || vertexTables == nullptr) {
    if (records) dFree(records, static_cast<uint32_t>(recordBytes));
    if (vertexTables) dFree(vertexTables, static_cast<uint32_t>(vertexBytes));
    if (flags) dFree(flags, static_cast<uint32_t>(n));
    // wantAngles is still true only if this call created the storage, so angles from an earlier
    // call are not lost here.
    if (wantAngles) disposeAngles(this);
    return false;
  }
  Preprocessor p;
  p.d = this;
  p.flags = flags;
  p.angles = wantAngles ? face_angles : nullptr;
  p.records = records;
  // One block holds both tables, with the ints first so that they stay aligned: for 8 vertices and
  // 4-byte ints, owners take bytes 0 to 31 and states 32 to 39.
  p.owner = reinterpret_cast<int *>(vertexTables);
  p.state = reinterpret_cast<uint8_t *>(vertexTables + vertexSlots * sizeof(int));
  for (uint32_t i = 0; i < vertexSlots; ++i) {
    p.owner[i] = -1;
    p.state[i] = kUnclaimed;
  }
  if (flags) std::fill(flags, flags + n, uint8_t(0));

  static const uint8_t kEdgeBits[3] = {dTriEdge0Used, dTriEdge1Used, dTriEdge2Used};
  static const uint8_t kVertBits[3] = {dTriVert0Used, dTriVert1Used, dTriVert2Used};
  for (int t = 0; t < n; ++t) {
    uint32_t idx[3];
    mesh_interface.indicesOf(t, idx);
    for (int k = 0; k < 3; ++k) {
      EdgeRecord &r = records[3 * t + k];
      const int k1 = (k + 1) % 3;
      r.triangle = t;
      r.edge_bit = kEdgeBits[k];
      if (idx[k] <= idx[k1]) {
        r.v[0] = idx[k];
        r.v[1] = idx[k1];
        r.vert_bit[0] = kVertBits[k];
        r.vert_bit[1] = kVertBits[k1];
      } else {
        r.v[0] = idx[k1];
        r.v[1] = idx[k];
        r.vert_bit[0] = kVertBits[k1];
        r.vert_bit[1] = kVertBits[k];
      }
    }
  }
  // Records with equal keys come in no fixed order, so either triangle of a pair can play the part
  // of A.
  std::sort(records, records + 3 * static_cast<size_t>(n), [](const EdgeRecord &a, const EdgeRecord &b) {
    return a.v[0] != b.v[0] ? a.v[0] < b.v[0] : a.v[1] < b.v[1];
  });

  const int count = 3 * n;
  // Equal records are taken two at a time. An edge used by three triangles gives one shared pair
  // and one boundary edge.
  for (int r = 0; r < count;) {
    if (r + 1 < count && records[r].v[0] == records[r + 1].v[0] &&
        records[r].v[1] == records[r + 1].v[1]) {
      p.shared(r, r + 1);
      r += 2;
    } else {
      p.boundary(r);
      ++r;
    }
  }

  dFree(records, static_cast<uint32_t>(recordBytes));
  dFree(vertexTables, static_cast<uint32_t>(vertexBytes));
  if (flags) {
    // Handed over only now, so a failed run never leaves a half-filled table in the mesh.
    use_flags = flags;
    use_flags_count = n;
  }
  return true;
}

extern "C" {

ZEL_API dTriMeshDataID dGeomTriMeshDataCreate(void) {
  void *mem = dAlloc(sizeof(dxMeshData));
  if (mem == nullptr) return nullptr;
  return new (mem) dxMeshData();
}

ZEL_API void dGeomTriMeshDataDestroy(dTriMeshDataID data) {
  if (data == nullptr) return;
  // The object was constructed in place in a dAlloc block, so it is destroyed by hand and the
  // block returned with the size it was requested with.
  data->~dxMeshData();
  dFree(data, sizeof(dxMeshData));
}

ZEL_API void dGeomTriMeshDataBuildSingle1(dTriMeshDataID data, const void *vertices,
                                          int vertex_stride, int vertex_count, const void *indices,
                                          int index_count, int triangle_stride,
                                          const void *normals) {
  data->build(vertices, vertex_stride, vertex_count, indices, index_count, triangle_stride,
              normals, true);
}

ZEL_API void dGeomTriMeshDataBuildSingle(dTriMeshDataID data, const void *vertices,
                                         int vertex_stride, int vertex_count, const void *indices,
                                         int index_count, int triangle_stride) {
  data->build(vertices, vertex_stride, vertex_count, indices, index_count, triangle_stride,
              nullptr, true);
}

// The final false describes the vertices; normals are read as dScalar in this variant too.
ZEL_API void dGeomTriMeshDataBuildDouble1(dTriMeshDataID data, const void *vertices,
                                          int vertex_stride, int vertex_count, const void *indices,
                                          int index_count, int triangle_stride,
                                          const void *normals) {
  data->build(vertices, vertex_stride, vertex_count, indices, index_count, triangle_stride,
              normals, false);
}

ZEL_API void dGeomTriMeshDataBuildDouble(dTriMeshDataID data, const void *vertices,
                                         int vertex_stride, int vertex_count, const void *indices,
                                         int index_count, int triangle_stride) {
  data->build(vertices, vertex_stride, vertex_count, indices, index_count, triangle_stride,
              nullptr, false);
}

ZEL_API void dGeomTriMeshDataBuildSimple1(dTriMeshDataID data, const dScalar *vertices,
                                          int vertex_count, const uint32_t *indices,
                                          int index_count, const dScalar *normals) {
  // Vertices are four dScalars apart, while indices are packed in threes.
  data->build(vertices, 4 * sizeof(dScalar), vertex_count, indices, index_count,
              3 * sizeof(uint32_t), normals, true);
}

ZEL_API void dGeomTriMeshDataBuildSimple(dTriMeshDataID data, const dScalar *vertices,
                                         int vertex_count, const uint32_t *indices,
                                         int index_count) {
  dGeomTriMeshDataBuildSimple1(data, vertices, vertex_count, indices, index_count, nullptr);
}

// For vertices moved in place: refits the model over the same arrays, leaving aabb_center,
// aabb_extents, use flags and face angles unchanged.
ZEL_API void dGeomTriMeshDataUpdate(dTriMeshDataID data) { data->model.refit(data->mesh_interface); }

ZEL_API void dGeomTriMeshDataSet(dTriMeshDataID data, int id, void *value) {
  if (id == dMeshDataFaceNormals) {
    data->normals = static_cast<const dScalar *>(value);
  } else if (id == dMeshDataUseFlags) {
    // Handing back the mesh's own table clears the external pointer instead of aliasing memory the
    // mesh frees itself. Other tables are kept by pointer and not freed here.
    data->external_use_flags = value == data->use_flags ? nullptr : static_cast<const uint8_t *>(value);
  }
}

ZEL_API void *dGeomTriMeshDataGet2(dTriMeshDataID data, int id, int *out_size) {
  void *result = nullptr;
  int size = 0;
  if (id == dMeshDataFaceNormals) {
    result = const_cast<dScalar *>(data->normals);
    // Bytes, at three 4-byte values per triangle: 100 triangles give 1200. The size depends on the
    // triangle count alone, even when the pointer is null.
    size = 12 * data->triangle_count;
  } else if (id == dMeshDataUseFlags) {
    result = const_cast<uint8_t *>(data->useFlags());
    size = data->triangle_count;
  }
  if (out_size != nullptr) *out_size = size;
  return result;
}

ZEL_API void dGeomTriMeshDataSetBuffer(dTriMeshDataID data, unsigned char *table) {
  dGeomTriMeshDataSet(data, dMeshDataUseFlags, table);
}

ZEL_API void dGeomTriMeshDataGetBuffer(dTriMeshDataID data, unsigned char **out_table,
                                       int *out_size) {
  void *table = dGeomTriMeshDataGet2(data, dMeshDataUseFlags, out_size);
  if (out_table != nullptr) *out_table = static_cast<unsigned char *>(table);
}

ZEL_API int dGeomTriMeshDataPreprocess(dTriMeshDataID data) {
  return data->preprocess(true, false, dFaceAngles8BitPositive) ? 1 : 0;
}

ZEL_API int dGeomTriMeshDataPreprocess2(dTriMeshDataID data, unsigned int request,
                                        const intptr_t *extra) {
  // The encoding is read from the second entry of extra, so a non-null array needs at least two.
  // Values out of range fall back to the unsigned 8-bit form.
  intptr_t encoding = extra != nullptr ? extra[1] : intptr_t(dFaceAngles8BitPositive);
  if (encoding < 0 || encoding > dFaceAngles16BitSigned) encoding = dFaceAngles8BitPositive;
  return data->preprocess((request & dPreprocessUseFlags) != 0,
                          (request & dPreprocessFaceAngles) != 0, static_cast<int>(encoding))
             ? 1
             : 0;
}

}  // extern "C"
