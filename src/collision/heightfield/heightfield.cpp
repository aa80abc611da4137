// miniZEL: height-field data and geom, and the height-field collider (see
// heightfield.h).
#include "collision/heightfield/heightfield.h"

#include <minizel/error.h>
#include <minizel/shapes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "collision/collider.h"
#include "collision/shapes/convex.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/primitives.h"
#include "collision/shapes/ray.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"

using namespace zel;

namespace {

constexpr dScalar kEps = 1.1920929e-7f;
constexpr int kPlaneContacts = 10;
// Samples of one record are counted in 32 bits and copies sized in 32 bits.
constexpr int64_t kMaxSamples = int64_t(1) << 28;
// Largest zone (grid points under the other geom) collided. A rough zone
// makes about a plane per triangle, and the plane pass runs the other
// class's plane collider on each: a geom over more grid points than this
// (say 128 x 128) gets no contacts rather than stalling the caller.
constexpr int64_t kMaxZonePoints = int64_t(1) << 14;

template <class T>
T *allocArray(uint32_t n) {
  return static_cast<T *>(dAlloc(static_cast<uint32_t>(n * sizeof(T))));
}
template <class T>
void freeArray(T *p, uint32_t n) {
  if (p != nullptr) dFree(p, static_cast<uint32_t>(n * sizeof(T)));
}

// Frees the samples only when the record owns them (a borrowed array has no
// size recorded), whatever the copy flag of the next build says.
void releaseCopy(dxHeightfieldGrid *d) {
  if (d->copy_bytes != 0 && d->samples != nullptr)
    dFree(const_cast<void *>(d->samples), d->copy_bytes);
  d->samples = nullptr;
  d->copy_bytes = 0;
}

// First step of every build; false (and the record emptied) when the grid
// has too few samples or no positive finite extent, which would make the
// spacing or its inverse non-finite.
bool setGrid(dxHeightfieldGrid *d, dScalar width, dScalar depth, int ws, int ds, dScalar scale,
             dScalar offset, dScalar thickness, int wrap) {
  releaseCopy(d);
  const bool ok = ws >= 2 && ds >= 2 && int64_t(ws) * ds <= kMaxSamples && width > 0 &&
                  depth > 0 && std::isfinite(width) && std::isfinite(depth);
  if (!ok) {
    dMessage(0, "height field: refused a build of %d x %d samples over %g x %g", ws, ds,
             double(width), double(depth));
    const int copy = d->copy;
    d->~dxHeightfieldGrid();
    new (d) dxHeightfieldGrid();
    d->copy = copy;
    return false;
  }
  d->width = width;
  d->depth = depth;
  d->width_samples = ws;
  d->depth_samples = ds;
  d->wrap = wrap;
  d->scale = scale;
  d->offset = offset;
  d->thickness = thickness;
  d->half_width = width * dScalar(0.5);
  d->half_depth = depth * dScalar(0.5);
  d->sample_width = width / dScalar(ws - 1);
  d->sample_depth = depth / dScalar(ds - 1);
  d->sample_ratio = d->sample_depth / d->sample_width;
  d->inv_sample_width = 1 / d->sample_width;
  d->inv_sample_depth = 1 / d->sample_depth;
  return true;
}

template <class T>
void buildStored(dxHeightfieldGrid *d, const T *samples, int copy, int type, dScalar width,
                 dScalar depth, int ws, int ds, dScalar scale, dScalar offset, dScalar thickness,
                 int wrap) {
  if (!setGrid(d, width, depth, ws, ds, scale, offset, thickness, wrap)) return;
  d->copy = copy;
  d->sample_type = type;
  const uint32_t n = static_cast<uint32_t>(ws) * static_cast<uint32_t>(ds);
  if (copy) {
    T *own = allocArray<T>(n);
    if (own == nullptr) {
      // Without memory the record stays empty rather than half built.
      const int keep = d->copy;
      d->~dxHeightfieldGrid();
      new (d) dxHeightfieldGrid();
      d->copy = keep;
      return;
    }
    std::memcpy(own, samples, n * sizeof(T));
    d->samples = own;
    d->copy_bytes = static_cast<uint32_t>(n * sizeof(T));
  } else {
    d->samples = samples;
  }
  const T *s = static_cast<const T *>(d->samples);
  dScalar lo = dInfinity, hi = -dInfinity;
  for (uint32_t i = 0; i < n; ++i) {
    const dScalar v = static_cast<dScalar>(s[i]);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  d->max_height = scale * hi + offset;
  d->min_height = (offset + scale * lo) - thickness;
}

}  // namespace

dScalar dxHeightfieldGrid::sample(int x, int z) const {
  if (wrap) {
    const int wx = width_samples - 1, wz = depth_samples - 1;
    x %= wx;
    if (x < 0) x += wx;
    z %= wz;
    if (z < 0) z += wz;
  } else {
    x = x < 0 ? 0 : (x > width_samples - 1 ? width_samples - 1 : x);
    z = z < 0 ? 0 : (z > depth_samples - 1 ? depth_samples - 1 : z);
  }
  const size_t i = static_cast<size_t>(z) * static_cast<size_t>(width_samples) + x;
  dScalar raw;
  switch (sample_type) {
    case 0: raw = height_fn != nullptr ? height_fn(user_data, x, z) : 0; break;
    case 1: raw = static_cast<const uint8_t *>(samples)[i]; break;
    case 2: raw = static_cast<const int16_t *>(samples)[i]; break;
    case 3: raw = static_cast<const float *>(samples)[i]; break;
    case 4: raw = static_cast<dScalar>(static_cast<const double *>(samples)[i]); break;
    default: raw = 0; break;
  }
  return scale * raw + offset;
}

//---------------------------------------------------------------- geom

dxHeightfield::dxHeightfield(dxSpace *space, dxHeightfieldGrid *d, bool placeable)
    : dxGeom(space, placeable), data(d) {
  type = dClassHeightfield;
}

dxHeightfield::~dxHeightfield() {
  freeArray(plane_list, plane_capacity);
  freeArray(plane_store, plane_capacity);
  freeArray(plane_members, member_capacity);
  freeArray(merge_scratch, 4 * member_capacity);
  freeArray(triangle_store, triangle_capacity);
  freeArray(grid_rows, grid_capacity_x);
  freeArray(grid_store, grid_capacity_x * grid_capacity_z);
}

void dxHeightfield::updateBounds() {
  if (data == nullptr) {
    const dScalar *p = isPlaceable() ? pose->pos : nullptr;
    for (int i = 0; i < 3; ++i) aabb[2 * i] = aabb[2 * i + 1] = p != nullptr ? p[i] : 0;
    return;
  }
  const dxHeightfieldGrid &g = *data;
  if (g.wrap) {
    for (int i = 0; i < 3; ++i) {
      aabb[2 * i] = -dInfinity;
      aabb[2 * i + 1] = dInfinity;
    }
    if (!isPlaceable()) {
      aabb[2] = g.min_height;
      aabb[3] = g.max_height;
    }
    return;
  }
  if (!isPlaceable()) {
    aabb[0] = -g.half_width;
    aabb[1] = g.half_width;
    aabb[2] = g.min_height;
    aabb[3] = g.max_height;
    aabb[4] = -g.half_depth;
    aabb[5] = g.half_depth;
    return;
  }
  // The exact box of the rotated slab: per world axis, the extremes of the
  // three local extents add up (a zero rotation entry times an infinite
  // height counts as zero).
  const dScalar *P = pose->pos, *R = pose->R;
  auto times = [](dScalar r, dScalar h) { return r == 0 ? dScalar(0) : r * h; };
  for (int i = 0; i < 3; ++i) {
    const dScalar x0 = R[4 * i] * -g.half_width, x1 = R[4 * i] * g.half_width;
    const dScalar y0 = times(R[4 * i + 1], g.min_height), y1 = times(R[4 * i + 1], g.max_height);
    const dScalar z0 = R[4 * i + 2] * -g.half_depth, z1 = R[4 * i + 2] * g.half_depth;
    aabb[2 * i] = P[i] + std::fmin(x0, x1) + std::fmin(y0, y1) + std::fmin(z0, z1);
    aabb[2 * i + 1] = P[i] + std::fmax(x0, x1) + std::fmax(y0, y1) + std::fmax(z0, z1);
  }
}

bool dxHeightfield::reserveGrid(uint32_t nx, uint32_t nz) {
  if (nx <= grid_capacity_x && nz <= grid_capacity_z) return true;
  freeArray(grid_rows, grid_capacity_x);
  freeArray(grid_store, grid_capacity_x * grid_capacity_z);
  grid_rows = nullptr;
  grid_store = nullptr;
  grid_capacity_x = grid_capacity_z = 0;
  const uint32_t cx = (nx + 3) & ~3u, cz = (nz + 3) & ~3u;
  if (uint64_t(cx) * cz * sizeof(hfGridPoint) > 0xFFFFFFFFu) return false;
  grid_rows = allocArray<hfGridPoint *>(cx);
  grid_store = allocArray<hfGridPoint>(cx * cz);
  if (grid_rows == nullptr || grid_store == nullptr) {
    freeArray(grid_rows, cx);
    freeArray(grid_store, cx * cz);
    grid_rows = nullptr;
    grid_store = nullptr;
    return false;
  }
  grid_capacity_x = cx;
  grid_capacity_z = cz;
  for (uint32_t x = 0; x < cx; ++x) grid_rows[x] = grid_store + x * cz;
  return true;
}

bool dxHeightfield::reserveTriangles(uint32_t n) {
  if (n <= triangle_capacity) return true;
  freeArray(triangle_store, triangle_capacity);
  triangle_capacity = 0;
  triangle_store = allocArray<hfCellTriangle>(n);
  if (triangle_store == nullptr) return false;
  triangle_capacity = n;
  return true;
}

bool dxHeightfield::reservePlanes(uint32_t n) {
  if (n > member_capacity) {
    freeArray(plane_members, member_capacity);
    freeArray(merge_scratch, 4 * member_capacity);
    member_capacity = 0;
    plane_members = allocArray<hfCellTriangle *>(n);
    merge_scratch = allocArray<uint32_t>(4 * n);
    if (plane_members == nullptr || merge_scratch == nullptr) {
      freeArray(plane_members, n);
      freeArray(merge_scratch, 4 * n);
      plane_members = nullptr;
      merge_scratch = nullptr;
      return false;
    }
    member_capacity = n;
  }
  if (n <= plane_capacity) return true;
  freeArray(plane_list, plane_capacity);
  freeArray(plane_store, plane_capacity);
  plane_capacity = 0;
  const uint32_t c = (n + 3) & ~3u;
  plane_list = allocArray<hfMergedPlane *>(c);
  plane_store = allocArray<hfMergedPlane>(c);
  if (plane_list == nullptr || plane_store == nullptr) {
    freeArray(plane_list, c);
    freeArray(plane_store, c);
    plane_list = nullptr;
    plane_store = nullptr;
    return false;
  }
  for (uint32_t i = 0; i < c; ++i) {
    plane_store[i].list = nullptr;
    plane_store[i].capacity = 0;
    plane_store[i].count = 0;
    plane_list[i] = plane_store + i;
  }
  plane_capacity = c;
  return true;
}

//---------------------------------------------------------------- collider

namespace {

typedef dScalar PointDepthFn(dGeomID, dScalar, dScalar, dScalar);

struct OtherFns {
  dCollideFn *plane = nullptr;  // (o, plane)
  dCollideFn *ray = nullptr;    // (ray, o), or (o, ray) for a mesh
  PointDepthFn *depth = nullptr;
  // The ray collider takes the mesh first and the ray second.
  bool rayMeshFirst = false;
};

OtherFns otherFns(int cls) {
  OtherFns f;
  switch (cls) {
    case dClassSphere:
      f.plane = collideSpherePlane;
      f.ray = collideRaySphere;
      f.depth = dGeomSpherePointDepth;
      break;
    case dClassBox:
      f.plane = collideBoxPlane;
      f.ray = collideRayBox;
      f.depth = dGeomBoxPointDepth;
      break;
    case dClassCapsule:
      f.plane = collideCapsulePlane;
      f.ray = collideRayCapsule;
      f.depth = dGeomCapsulePointDepth;
      break;
    case dClassCylinder:
      f.plane = collideCylinderPlane;
      f.ray = collideRayCylinder;
      break;
    case dClassRay: f.plane = collideRayPlane; break;
    case dClassConvex:
      f.plane = collideConvexPlane;
      f.ray = collideRayConvex;
      break;
    case dClassTriMesh:
      f.plane = collideTrimeshPlane;
      f.ray = collideTrimeshRay;
      f.rayMeshFirst = true;
      break;
    default: break;
  }
  return f;
}

// Whether grid point q lies inside o, for the classes probed by a ray: a
// probe started outside would report where it enters o, not how deep the
// point lies.
bool probeStartsInside(dxGeom *o, const dScalar *q) {
  if (o->type == dClassConvex) return convexContainsPoint(static_cast<dxConvex *>(o), q, 0);
  if (o->type == dClassCylinder) {
    const dxCylinder *c = static_cast<dxCylinder *>(o);
    dVec3 t, l;
    sub3(t, q, c->pose->pos);
    mul1_331(l, c->pose->R, t);
    return std::fabs(l[2]) <= c->length * dScalar(0.5) &&
           l[0] * l[0] + l[1] * l[1] <= c->radius * c->radius;
  }
  return false;
}

// Whether q lies in the box (minx, maxx, miny, maxy, minz, maxz), faces included.
bool insideBox(const dScalar *b, const dScalar *q) {
  return b[0] <= q[0] && q[0] <= b[1] && b[2] <= q[1] && q[1] <= b[3] && b[4] <= q[2] &&
         q[2] <= b[5];
}

bool insideTriangle(const dxHeightfieldGrid &g, const hfCellTriangle &t, const dScalar *p) {
  const dScalar x0 = t.v[0]->pos[0], z0 = t.v[0]->pos[2];
  const int i = t.v[0]->xi, j = t.v[0]->zi;
  const dScalar sw = g.sample_width, sd = g.sample_depth, ratio = g.sample_ratio;
  if (t.upper) {
    return x0 <= p[0] && p[0] < sw * dScalar(i + 1) && z0 <= p[2] && p[2] < sd * dScalar(j + 1) &&
           (p[0] - x0) * ratio < sd * dScalar(j + 1) - p[2];
  }
  return sw * dScalar(i - 1) <= p[0] && p[0] < x0 && sd * dScalar(j - 1) <= p[2] && p[2] < z0 &&
         (p[0] - sw * dScalar(i - 1)) * ratio >= z0 - p[2];
}

void writeRecord(dContactPoint *c, const dScalar *pos, const dScalar *n, dScalar depth, int s1,
                 int s2) {
  copy3(c->pos, pos);
  set3(c->normal, -n[0], -n[1], -n[2]);
  c->depth = depth;
  c->side1 = s1;
  c->side2 = s2;
}

int collideZone(dxHeightfield *h, int minx, int maxx, int minz, int maxz, dxGeom *o, int maxc,
                int flags, dContactPoint *contact, int stride) {
  const dxHeightfieldGrid &g = *h->data;
  const dScalar *ob = o->aabb;
  const uint32_t NX = static_cast<uint32_t>(maxx - minx + 1);
  const uint32_t NZ = static_cast<uint32_t>(maxz - minz + 1);
  if (!h->reserveGrid(NX, NZ)) return 0;

  // 1. Grid points of the zone, each fetched once.
  dScalar hmin = dInfinity, hmax = -dInfinity;
  for (uint32_t x = 0; x < NX; ++x) {
    hfGridPoint *row = h->grid_rows[x];
    const int xi = minx + static_cast<int>(x);
    for (uint32_t z = 0; z < NZ; ++z) {
      const int zi = minz + static_cast<int>(z);
      const dScalar y = g.sample(xi, zi);
      hfGridPoint &p = row[z];
      set3(p.pos, dScalar(xi) * g.sample_width, y, dScalar(zi) * g.sample_depth);
      p.pos[3] = 0;
      p.xi = xi;
      p.zi = zi;
      p.skip = 0;
      if (y < hmin) hmin = y;
      if (y > hmax) hmax = y;
    }
  }

  // 2. Wholly above the zone.
  if (ob[2] - hmax > -kEps) return 0;
  // 3. Wholly below its lowest point: one contact pushing straight up.
  if (hmin - ob[3] > -kEps) {
    const dScalar pos[3] = {o->pose->pos[0], hmin, o->pose->pos[2]};
    const dScalar up[3] = {0, 1, 0};
    writeRecord(contact, pos, up, hmin - ob[3], -1, -1);
    return 1;
  }

  // 4. The other class's own colliders.
  const OtherFns fns = otherFns(o->type);
  if (fns.plane == nullptr) return 0;

  // 5. A flat zone is one plane.
  dxPlane plane(nullptr, 0, 1, 0, 0);
  if (hmax - hmin < kEps) {
    set3(plane.p, 0, 1, 0);
    plane.p[3] = hmin;
    markGeomMoved(&plane);
    const int n = fns.plane(o, &plane, flags, contact, stride);
    for (int k = 0; k < n; ++k) set3(contactAt(contact, k, stride)->normal, -0.0f, -1, -0.0f);
    return n;
  }

  // 6. Two triangles per cell, keeping those that reach above the geom's bottom.
  const uint32_t cells = (NX - 1) * (NZ - 1);
  if (cells == 0) return 0;
  if (!h->reserveTriangles(2 * cells)) return 0;
  const bool vertexPass =
      o->type == dClassTriMesh ||
      (o->type != dClassRay && ((ob[1] - ob[0]) * g.inv_sample_width > dScalar(1.5) ||
                                (ob[5] - ob[4]) * g.inv_sample_depth > dScalar(1.5)));
  const dScalar bottom = ob[2];
  uint32_t nt = 0;
  auto addTriangle = [&](hfGridPoint *a, hfGridPoint *b, hfGridPoint *c, uint8_t upper) {
    hfCellTriangle &t = h->triangle_store[nt++];
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    t.upper = upper;
    t.merged = 0;
    t.max_height = std::fmax(a->pos[1], std::fmax(b->pos[1], c->pos[1]));
  };
  for (uint32_t x = 0; x + 1 < NX; ++x) {
    for (uint32_t z = 0; z + 1 < NZ; ++z) {
      hfGridPoint *g00 = &h->grid_rows[x][z], *g10 = &h->grid_rows[x + 1][z];
      hfGridPoint *g01 = &h->grid_rows[x][z + 1], *g11 = &h->grid_rows[x + 1][z + 1];
      const bool a00 = g00->pos[1] > bottom, a10 = g10->pos[1] > bottom;
      const bool a01 = g01->pos[1] > bottom, a11 = g11->pos[1] > bottom;
      g00->skip = !a00;
      g10->skip = !a10;
      g01->skip = !a01;
      g11->skip = !a11;
      if (a00 || a10 || a01) addTriangle(g00, g10, g01, 1);
      if (a10 || a01 || a11) addTriangle(g11, g10, g01, 0);
      // A valley along the cell's diagonal: its points lie under the two
      // triangles' planes, which already account for them.
      if (vertexPass && (a10 || a01) && g10->pos[1] < g00->pos[1] && g10->pos[1] < g11->pos[1] &&
          g01->pos[1] < g00->pos[1] && g01->pos[1] < g11->pos[1]) {
        g10->skip = 1;
        g01->skip = 1;
      }
    }
  }

  // 7. Triangle planes, normals up.
  for (uint32_t i = 0; i < nt; ++i) {
    hfCellTriangle &t = h->triangle_store[i];
    dVec3 e1, e2, n;
    sub3(e1, t.v[2]->pos, t.v[0]->pos);
    sub3(e2, t.v[1]->pos, t.v[0]->pos);
    if (t.upper) cross3(n, e1, e2);
    else cross3(n, e2, e1);
    const dScalar len = length3(n);
    scale3(t.normal, n, 1 / len);
    t.d = dot3(t.normal, t.v[0]->pos);
  }

  // 8. Merge coplanar triangles. In index order, each triangle not merged
  // yet founds a plane and takes every later one within kEps of it in all
  // of normal and offset d. Those lie within kEps of its d, so the
  // triangles are sorted by d once and the ones not merged yet kept in a
  // list in that order: a founder looks only at its neighbours in d, and a
  // merged triangle leaves the list. (Comparing each founder with every
  // later triangle costs the square of the zone.) A triangle with a
  // non-finite normal or d matches nothing and makes a plane of its own.
  if (!h->reservePlanes(nt)) return 0;
  hfCellTriangle *const tri = h->triangle_store;
  uint32_t *const byD = h->merge_scratch;
  uint32_t *const place = byD + nt;
  uint32_t *const prev = place + nt;
  uint32_t *const next = prev + nt;
  constexpr uint32_t kNone = ~0u;
  auto finite = [](const hfCellTriangle &t) {
    return std::isfinite(t.d) && std::isfinite(t.normal[0]) && std::isfinite(t.normal[1]) &&
           std::isfinite(t.normal[2]);
  };
  uint32_t sorted = 0;
  for (uint32_t i = 0; i < nt; ++i)
    if (finite(tri[i])) byD[sorted++] = i;
  std::sort(byD, byD + sorted, [tri](uint32_t a, uint32_t b) {
    return tri[a].d < tri[b].d || (tri[a].d == tri[b].d && a < b);
  });
  for (uint32_t k = 0; k < sorted; ++k) {
    place[byD[k]] = k;
    prev[k] = k == 0 ? kNone : k - 1;
    next[k] = k + 1 == sorted ? kNone : k + 1;
  }
  auto unlink = [&](uint32_t k) {
    if (prev[k] != kNone) next[prev[k]] = next[k];
    if (next[k] != kNone) prev[next[k]] = prev[k];
  };
  uint32_t np = 0, used = 0;
  for (uint32_t i = 0; i < nt; ++i) {
    hfCellTriangle &t = tri[i];
    if (t.merged) continue;
    hfMergedPlane &pl = h->plane_store[np];
    h->plane_list[np] = &pl;
    // Room for this triangle and every later one.
    pl.list = h->plane_members + used;
    pl.capacity = nt - used;
    ++np;
    pl.count = 0;
    pl.list[pl.count++] = &t;
    copy3(pl.normal, t.normal);
    pl.d = t.d;
    pl.max_height = t.max_height;
    t.merged = 1;
    if (finite(t)) {
      const uint32_t at = place[i];
      unlink(at);
      auto take = [&](uint32_t k) {
        hfCellTriangle &u = tri[byD[k]];
        if (std::fabs(u.normal[0] - pl.normal[0]) < kEps &&
            std::fabs(u.normal[1] - pl.normal[1]) < kEps &&
            std::fabs(u.normal[2] - pl.normal[2]) < kEps) {
          pl.list[pl.count++] = &u;
          u.merged = 1;
          if (u.max_height > pl.max_height) pl.max_height = u.max_height;
          unlink(k);
        }
      };
      // The difference grows monotonically away from the founder in both
      // directions, so each walk ends at the first triangle too far off.
      for (uint32_t k = next[at]; k != kNone && tri[byD[k]].d - pl.d < kEps; k = next[k]) take(k);
      for (uint32_t k = prev[at]; k != kNone && pl.d - tri[byD[k]].d < kEps; k = prev[k]) take(k);
      // Members in index order, as a scan of the later triangles takes them.
      std::sort(pl.list + 1, pl.list + pl.count);
    }
    used += pl.count;
  }

  // 9. Lowest planes first; equal heights in the order the planes were
  // made. (A sort of neighbour exchanges costs the square of the plane
  // count, which a large geom over a rough field makes prohibitive.)
  std::sort(h->plane_list, h->plane_list + np, [](const hfMergedPlane *a, const hfMergedPlane *b) {
    return a->max_height < b->max_height || (a->max_height == b->max_height && a < b);
  });

  // 10. Plane pass.
  int n = 0;
  const int planeFlags = (flags & static_cast<int>(0xFFFF0000u)) | kPlaneContacts;
  for (uint32_t i = 0; i < np; ++i) {
    hfMergedPlane &pl = *h->plane_list[i];
    copy3(plane.p, pl.normal);
    plane.p[3] = pl.d;
    markGeomMoved(&plane);
    const int k = fns.plane(o, &plane, planeFlags, h->data->scratch_contacts,
                            static_cast<int>(sizeof(dContactPoint)));
    int written = 0;
    for (int c = 0; c < k; ++c) {
      const dContactPoint &s = h->data->scratch_contacts[c];
      for (uint32_t m = 0; m < pl.count; ++m) {
        if (!insideTriangle(g, *pl.list[m], s.pos)) continue;
        writeRecord(contactAt(contact, n, stride), s.pos, pl.normal, s.depth, s.side1, s.side2);
        ++written;
        if (++n >= maxc) return n;
        break;
      }
    }
    for (uint32_t m = 0; m < pl.count; ++m) {
      hfCellTriangle &t = *pl.list[m];
      if (written > 0) t.v[0]->skip = t.v[1]->skip = t.v[2]->skip = 1;
      else t.merged = 0;
    }
  }

  // 11. Vertex pass: grid points inside the geom.
  if (!vertexPass) return n;
  if (fns.depth == nullptr && fns.ray == nullptr) return n;
  dxRay ray(nullptr, 1);
  if (fns.depth == nullptr && ray.pose == nullptr) return n;
  // Only the nearest crossing, whichever way its triangle faces: for a mesh
  // it is what tells a point inside from one outside.
  ray.flags = (ray.flags & ~uint32_t(dRayFlagFirstContact | dRayFlagBackfaceCull)) |
              uint32_t(dRayFlagClosestHit);
  // Long enough to leave the geom from any point inside its box.
  const dScalar probe = (ob[1] - ob[0]) + (ob[3] - ob[2]) + (ob[5] - ob[4]);
  for (uint32_t i = 0; i < nt; ++i) {
    hfCellTriangle &t = h->triangle_store[i];
    if (t.merged) continue;
    for (hfGridPoint *p : t.v) {
      if (p->skip) continue;
      dScalar depth;
      bool accept;
      if (fns.depth != nullptr) {
        depth = fns.depth(o, p->pos[0], p->pos[1], p->pos[2]);
        accept = depth > kEps;
      } else {
        accept = false;
        depth = 0;
        // A mesh may be open, so whether the point lies inside it is left to
        // the probe; a point outside its box is outside it.
        const bool probed =
            fns.rayMeshFirst ? insideBox(ob, p->pos) : probeStartsInside(o, p->pos);
        if (probed) {
          // Back down the triangle's normal to where the probe leaves the
          // geom: how far the geom must rise along the normal to clear the
          // point.
          copy3(ray.pose->pos, p->pos);
          ray.pose->R[2] = -t.normal[0];
          ray.pose->R[6] = -t.normal[1];
          ray.pose->R[10] = -t.normal[2];
          ray.length = probe;
          markGeomMoved(&ray);
          dContactPoint &s = h->data->scratch_contacts[0];
          const int rayFlags = (flags & static_cast<int>(0xFFFF0000u)) | 1;
          const int size = static_cast<int>(sizeof(dContactPoint));
          const int r = fns.rayMeshFirst ? fns.ray(o, &ray, rayFlags, &s, size)
                                         : fns.ray(&ray, o, rayFlags, &s, size);
          // The mesh collider's normal is the back of the triangle hit: when
          // it faces against the probe (along the field's normal), the probe
          // leaves the mesh there and so started inside it. A nearest
          // crossing into a front face means the point lies outside (above
          // an open sheet, say). Like a point depth, a mesh point counts
          // only when it lies deeper than rounding.
          if (r > 0 && (!fns.rayMeshFirst || (dot3(s.normal, t.normal) > 0 && s.depth > kEps))) {
            accept = true;
            depth = s.depth;
          }
        }
      }
      if (!accept) continue;
      writeRecord(contactAt(contact, n, stride), p->pos, t.normal, depth, -1, -1);
      if (++n >= maxc) return n;
      p->skip = 1;
    }
  }
  return n;
}

}  // namespace

int zel::collideHeightfield(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact,
                            int stride) {
  dxHeightfield *h = static_cast<dxHeightfield *>(o1);
  dxGeom *o = o2;
  const int maxc = flags & 0xFFFF;
  if (maxc == 0 || h->data == nullptr || !h->data->usable() || o->pose == nullptr) return 0;
  const dxHeightfieldGrid &g = *h->data;
  refreshPose(h);
  refreshPose(o);

  // 1. Save what the collider rewrites.
  dPose saved = *o->pose;
  dAABB savedBox;
  std::memcpy(savedBox, o->aabb, sizeof savedBox);
  const uint32_t savedFlags = o->flags;

  // 2-3. The other geom in grid coordinates.
  const bool placeable = h->isPlaceable();
  if (placeable) {
    const dScalar *Rh = h->pose->R, *Ph = h->pose->pos;
    dVec3 t;
    sub3(t, saved.pos, Ph);
    mul1_331(o->pose->pos, Rh, t);
    // Rh^T * Ro
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        o->pose->R[4 * i + j] = Rh[i] * saved.R[j] + Rh[4 + i] * saved.R[4 + j] +
                                Rh[8 + i] * saved.R[8 + j];
  }
  o->pose->pos[0] += g.half_width;
  o->pose->pos[2] += g.half_depth;
  o->updateBounds();
  const dScalar *ob = o->aabb;

  int n = 0;
  // 4. A non-wrapping field must lie under the box.
  if (g.wrap || (ob[0] <= g.width && ob[4] <= g.depth && ob[1] >= 0 && ob[5] >= 0)) {
    // 5. Cells under the box.
    const dScalar fx0 = std::floor(std::nextafter(ob[0] * g.inv_sample_width, -dInfinity));
    const dScalar fx1 = std::ceil(std::nextafter(ob[1] * g.inv_sample_width, dInfinity));
    const dScalar fz0 = std::floor(std::nextafter(ob[4] * g.inv_sample_depth, -dInfinity));
    const dScalar fz1 = std::ceil(std::nextafter(ob[5] * g.inv_sample_depth, dInfinity));
    // Boxes that are not finite (or absurdly far out on a wrapping field)
    // give no integer cell range.
    constexpr dScalar kLimit = dScalar(1 << 30);
    const bool finite = std::fabs(fx0) < kLimit && std::fabs(fx1) < kLimit &&
                        std::fabs(fz0) < kLimit && std::fabs(fz1) < kLimit;
    if (finite) {
      int minx = static_cast<int>(fx0), maxx = static_cast<int>(fx1);
      int minz = static_cast<int>(fz0), maxz = static_cast<int>(fz1);
      if (!g.wrap) {
        if (minx < 0) minx = 0;
        if (minz < 0) minz = 0;
        if (maxx > g.width_samples - 1) maxx = g.width_samples - 1;
        if (maxz > g.depth_samples - 1) maxz = g.depth_samples - 1;
      }
      if (minx <= maxx && minz <= maxz &&
          int64_t(maxx - minx + 1) * int64_t(maxz - minz + 1) <= kMaxZonePoints) {
        // 6-7.
        n = collideZone(h, minx, maxx, minz, maxz, o, maxc, flags, contact, stride);
        for (int k = 0; k < n; ++k) {
          dContactPoint *c = contactAt(contact, k, stride);
          c->g1 = h;
          c->g2 = o;
        }
      }
    }
  }

  // 8. Put the other geom back exactly.
  *o->pose = saved;
  std::memcpy(o->aabb, savedBox, sizeof savedBox);
  o->flags = savedFlags;

  // 9. Back to world coordinates.
  for (int k = 0; k < n; ++k) {
    dContactPoint *c = contactAt(contact, k, stride);
    c->pos[0] -= g.half_width;
    c->pos[2] -= g.half_depth;
    if (placeable) {
      dVec3 p, nn;
      mul0_331(p, h->pose->R, c->pos);
      add3(c->pos, p, h->pose->pos);
      mul0_331(nn, h->pose->R, c->normal);
      copy3(c->normal, nn);
    }
  }
  return n;
}

//---------------------------------------------------------------- C interface

extern "C" {

ZEL_API dHeightfieldDataID dGeomHeightfieldDataCreate(void) {
  void *mem = dAlloc(sizeof(dxHeightfieldGrid));
  return mem != nullptr ? new (mem) dxHeightfieldGrid() : nullptr;
}

ZEL_API void dGeomHeightfieldDataDestroy(dHeightfieldDataID d) {
  if (d == nullptr) return;
  releaseCopy(d);
  d->~dxHeightfieldGrid();
  dFree(d, sizeof(dxHeightfieldGrid));
}

ZEL_API void dGeomHeightfieldDataBuildCallback(dHeightfieldDataID d, void *user_data,
                                               dHeightSampleFn *fn, dScalar width, dScalar depth,
                                               int ws, int ds, dScalar scale, dScalar offset,
                                               dScalar thickness, int wrap) {
  if (!setGrid(d, width, depth, ws, ds, scale, offset, thickness, wrap)) return;
  d->user_data = user_data;
  d->height_fn = fn;
  d->sample_type = 0;
  d->min_height = -dInfinity;
  d->max_height = dInfinity;
}

ZEL_API void dGeomHeightfieldDataBuildByte(dHeightfieldDataID d, const unsigned char *samples,
                                           int copy, dScalar width, dScalar depth, int ws, int ds,
                                           dScalar scale, dScalar offset, dScalar thickness,
                                           int wrap) {
  buildStored(d, samples, copy, 1, width, depth, ws, ds, scale, offset, thickness, wrap);
}

ZEL_API void dGeomHeightfieldDataBuildShort(dHeightfieldDataID d, const short *samples, int copy,
                                            dScalar width, dScalar depth, int ws, int ds,
                                            dScalar scale, dScalar offset, dScalar thickness,
                                            int wrap) {
  buildStored(d, samples, copy, 2, width, depth, ws, ds, scale, offset, thickness, wrap);
}

ZEL_API void dGeomHeightfieldDataBuildSingle(dHeightfieldDataID d, const float *samples, int copy,
                                             dScalar width, dScalar depth, int ws, int ds,
                                             dScalar scale, dScalar offset, dScalar thickness,
                                             int wrap) {
  buildStored(d, samples, copy, 3, width, depth, ws, ds, scale, offset, thickness, wrap);
}

ZEL_API void dGeomHeightfieldDataBuildDouble(dHeightfieldDataID d, const double *samples,
                                             int copy, dScalar width, dScalar depth, int ws, int ds,
                                             dScalar scale, dScalar offset, dScalar thickness,
                                             int wrap) {
  buildStored(d, samples, copy, 4, width, depth, ws, ds, scale, offset, thickness, wrap);
}

ZEL_API void dGeomHeightfieldDataSetBounds(dHeightfieldDataID d, dScalar min_height,
                                           dScalar max_height) {
  d->min_height = d->scale * min_height + d->offset - d->thickness;
  d->max_height = d->offset + d->scale * max_height;
}

ZEL_API dGeomID dCreateHeightfield(dSpaceID space, dHeightfieldDataID d, int placeable) {
  return geomNew<dxHeightfield>(space, d, placeable != 0);
}

ZEL_API void dGeomHeightfieldSetHeightfieldData(dGeomID g, dHeightfieldDataID d) {
  dxHeightfield *h = geomAs<dxHeightfield>(g);
  if (h != nullptr) h->data = d;
}

ZEL_API dHeightfieldDataID dGeomHeightfieldGetHeightfieldData(dGeomID g) {
  dxHeightfield *h = geomAs<dxHeightfield>(g);
  return h != nullptr ? h->data : nullptr;
}

}  // extern "C"
