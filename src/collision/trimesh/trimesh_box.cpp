// miniZEL: mesh collider against boxes.
//
// Per candidate triangle, a separating-axis test over thirteen axes: the
// triangle normal, the three box axes and the nine products of triangle
// edges and box axes. For each axis the penetration is the smaller of the
// two ways of pushing the box clear; the least penetration wins, with a bias
// for face axes (an edge axis must be clearly better, by a factor 1.5, since
// edge contacts are a single point and less stable). Contacts by winner:
//
//   triangle normal: the box face turned most towards the triangle, clipped
//                    by the triangle's edge planes; points below the triangle
//   box axis:        the triangle clipped by the four side planes of the box
//                    face; points below that face
//   edge product:    the midpoint of the closest points of the two edges
//
// Work is done relative to the box centre, which keeps coordinates small.
#include <minizel/box_box.h>

#include <cfloat>
#include <cmath>

#include "collision/collider.h"
#include "collision/shapes/primitives.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"

namespace zel {

namespace {

constexpr dScalar kEps = 1.1920929e-7f;
constexpr int kMaxPoly = 16;

struct Poly {
  dScalar p[kMaxPoly][3];
  int n = 0;
};

// Keep the part of `in` where m . x <= e.
void clipPoly(const Poly &in, const dScalar *m, dScalar e, Poly &out) {
  out.n = 0;
  for (int i = 0; i < in.n; ++i) {
    const dScalar *a = in.p[i], *b = in.p[(i + 1) % in.n];
    const dScalar da = dot3(m, a) - e, db = dot3(m, b) - e;
    if (da <= 0 && out.n < kMaxPoly) copy3(out.p[out.n++], a);
    if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
      const dScalar t = da / (da - db);
      if (out.n < kMaxPoly)
        for (int k = 0; k < 3; ++k) out.p[out.n][k] = a[k] + t * (b[k] - a[k]);
      if (out.n < kMaxPoly) ++out.n;
    }
  }
}

// Closest points of segments p1 + s d1 and p2 + t d2, s, t in [0, 1]
// (Ericson, Real-Time Collision Detection, 5.1.9).
void closestSegments(const dScalar *p1, const dScalar *d1, const dScalar *p2, const dScalar *d2,
                     dScalar *c1, dScalar *c2) {
  dVec3 r;
  sub3(r, p1, p2);
  const dScalar a = dot3(d1, d1), e = dot3(d2, d2), f = dot3(d2, r);
  dScalar s = 0, t = 0;
  if (a <= kEps && e <= kEps) {
  } else if (a <= kEps) {
    t = std::min(std::max(f / e, dScalar(0)), dScalar(1));
  } else {
    const dScalar c = dot3(d1, r);
    if (e <= kEps) {
      s = std::min(std::max(-c / a, dScalar(0)), dScalar(1));
    } else {
      const dScalar b = dot3(d1, d2), denom = a * e - b * b;
      s = denom > 0 ? std::min(std::max((b * f - c * e) / denom, dScalar(0)), dScalar(1)) : 0;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = std::min(std::max(-c / a, dScalar(0)), dScalar(1));
      } else if (t > 1) {
        t = 1;
        s = std::min(std::max((b - c) / a, dScalar(0)), dScalar(1));
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    c1[k] = p1[k] + s * d1[k];
    c2[k] = p2[k] + t * d2[k];
  }
}

struct BoxState {
  dxTriMesh *mesh;
  dxBox *box;
  dVec3 center;     // box centre, world
  dScalar axes[3][3];  // box axes, world
  dScalar half[3];
  int flags, max, count, stride;
  dContactPoint *contacts;
  bool full() const { return (flags & dFlagAnyContact) && count >= max; }

  // pos relative to the box centre; normal from the box into the mesh.
  void add(const dScalar *rel, const dScalar *normal, dScalar depth, int triangle) {
    dVec3 pos;
    add3(pos, rel, center);
    if (!(flags & dFlagAnyContact)) {
      for (int i = 0; i < count; ++i) {
        dContactPoint *c = contactAt(contacts, i, stride);
        dVec3 d;
        sub3(d, c->pos, pos);
        if (lengthSq3(d) < kEps && 1 - dot3(c->normal, normal) < kEps) {
          if (depth > c->depth) {
            c->depth = depth;
            c->side1 = triangle;
          }
          return;
        }
      }
    }
    dContactPoint *c;
    if (count < max) {
      c = contactAt(contacts, count++, stride);
    } else {
      if (flags & dFlagAnyContact) return;
      int shallowest = 0;
      for (int i = 1; i < count; ++i)
        if (contactAt(contacts, i, stride)->depth < contactAt(contacts, shallowest, stride)->depth)
          shallowest = i;
      c = contactAt(contacts, shallowest, stride);
      if (!(depth > c->depth)) return;
    }
    copy3(c->pos, pos);
    c->pos[3] = 0;
    copy3(c->normal, normal);
    c->normal[3] = 0;
    c->depth = depth;
    c->g1 = mesh;
    c->g2 = box;
    c->side1 = triangle;
    c->side2 = -1;
  }

  void triangle(int t) {
    dVec3 w[3], u[3];
    mesh::worldTriangle(mesh, t, w);
    for (int k = 0; k < 3; ++k) sub3(u[k], w[k], center);
    dVec3 e[3], n;
    sub3(e[0], u[1], u[0]);
    sub3(e[1], u[2], u[0]);
    sub3(e[2], e[1], e[0]);
    cross3(n, e[0], e[1]);
    if (lengthSq3(n) == 0) return;

    // Best axis: index 1 normal, 2..4 box axes, 5 + 3i + j edge j x box axis i.
    dScalar bestDepth = FLT_MAX;
    int best = 0;
    dVec3 bestPush = {0, 0, 0, 0};  // unit direction that pushes the box clear
    auto test = [&](const dScalar *L, int index) {
      const dScalar len2 = lengthSq3(L);
      if (index >= 5 && len2 <= kEps) return true;
      const dScalar len = std::sqrt(len2);
      const dScalar rb = half[0] * std::fabs(dot3(L, axes[0])) + half[1] * std::fabs(dot3(L, axes[1])) +
                         half[2] * std::fabs(dot3(L, axes[2]));
      const dScalar p0 = dot3(L, u[0]), p1 = dot3(L, u[1]), p2 = dot3(L, u[2]);
      const dScalar lo = std::min(p0, std::min(p1, p2)), hi = std::max(p0, std::max(p1, p2));
      const dScalar up = hi + rb, down = rb - lo;  // push along +L / -L
      if (up < 0 || down < 0) return false;
      const dScalar depth = std::min(up, down) / len;
      const bool better = index >= 5 ? bestDepth > 1.5f * depth : depth < bestDepth;
      if (better) {
        bestDepth = depth;
        best = index;
        const dScalar s = (up <= down ? 1 : -1) / len;
        scale3(bestPush, L, s);
      }
      return true;
    };
    if (!test(n, 1)) return;
    for (int i = 0; i < 3; ++i)
      if (!test(axes[i], 2 + i)) return;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        dVec3 L;
        cross3(L, e[j], axes[i]);
        if (!test(L, 5 + 3 * i + j)) return;
      }
    dVec3 normal;  // from the box into the mesh
    scale3(normal, bestPush, -1);

    if (best == 1) {
      // The box face turned most towards the triangle, clipped by its edge planes.
      int f = 0;
      for (int i = 1; i < 3; ++i)
        if (std::fabs(dot3(n, axes[i])) > std::fabs(dot3(n, axes[f]))) f = i;
      const dScalar s = dot3(axes[f], normal) > 0 ? 1 : -1;  // face towards the mesh
      const int a = (f + 1) % 3, b = (f + 2) % 3;
      Poly poly, tmp;
      poly.n = 4;
      const dScalar corner[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
          poly.p[k][c] = s * half[f] * axes[f][c] + corner[k][0] * half[a] * axes[a][c] +
                         corner[k][1] * half[b] * axes[b][c];
      dVec3 nu;
      copy3(nu, n);
      scaleInPlace3(nu, 1 / length3(n));
      const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
      for (const auto &ed : edges) {
        dVec3 d, m;
        sub3(d, u[ed[1]], u[ed[0]]);
        cross3(m, d, nu);  // outward for a counter-clockwise triangle
        if (lengthSq3(m) == 0) continue;
        clipPoly(poly, m, dot3(m, u[ed[0]]), tmp);
        poly = tmp;
      }
      // Depth below the triangle along the push direction.
      const dScalar plane = dot3(bestPush, u[0]);
      for (int k = 0; k < poly.n && !full(); ++k) {
        const dScalar depth = plane - dot3(bestPush, poly.p[k]);
        if (depth >= 0) add(poly.p[k], normal, depth, t);
      }
    } else if (best <= 4) {
      // The triangle clipped by the side planes of the box face.
      const int f = best - 2;
      const dScalar s = dot3(axes[f], normal) > 0 ? 1 : -1;
      Poly poly, tmp;
      poly.n = 3;
      for (int k = 0; k < 3; ++k) copy3(poly.p[k], u[k]);
      for (int side = 1; side <= 2; ++side) {
        const int a = (f + side) % 3;
        dVec3 m;
        copy3(m, axes[a]);
        clipPoly(poly, m, half[a], tmp);
        scaleInPlace3(m, -1);
        clipPoly(tmp, m, half[a], poly);
      }
      for (int k = 0; k < poly.n && !full(); ++k) {
        const dScalar depth = half[f] - s * dot3(axes[f], poly.p[k]);
        if (depth >= 0) add(poly.p[k], normal, depth, t);
      }
    } else {
      // Edge against edge: the box edge along axis i nearest the mesh.
      const int i = (best - 5) / 3, j = (best - 5) % 3;
      dVec3 start, dir;
      zero3(start);
      for (int k = 0; k < 3; ++k) {
        if (k == i) continue;
        const dScalar s = dot3(axes[k], normal) > 0 ? 1 : -1;
        for (int c = 0; c < 3; ++c) start[c] += s * half[k] * axes[k][c];
      }
      for (int c = 0; c < 3; ++c) {
        start[c] -= half[i] * axes[i][c];
        dir[c] = 2 * half[i] * axes[i][c];
      }
      const dScalar *ta = j == 2 ? u[1] : u[0];
      dVec3 c1, c2, mid;
      closestSegments(start, dir, ta, e[j], c1, c2);
      for (int c = 0; c < 3; ++c) mid[c] = 0.5f * (c1[c] + c2[c]);
      add(mid, normal, bestDepth, t);
    }
  }
};

}  // namespace

int collideTrimeshBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o1);
  dxBox *box = static_cast<dxBox *>(o2);
  BoxState st;
  st.max = flags & 0xFFFF;
  if (st.max == 0) return 0;
  refreshPose(mesh);
  refreshPose(box);
  st.mesh = mesh;
  st.box = box;
  st.flags = flags;
  st.count = 0;
  st.stride = stride;
  st.contacts = contacts;
  copy3(st.center, box->pose->pos);
  for (int i = 0; i < 3; ++i) {
    st.half[i] = 0.5f * box->side[i];
    for (int c = 0; c < 3; ++c) st.axes[i][c] = box->pose->R[4 * c + i];
  }
  dVec3 rel;
  sub3(rel, st.center, mesh->pose->pos);
  const mesh::Candidates cand = mesh::boxCandidates(mesh->data, mesh->pose->R, rel, st.half,
                                                    box->pose->R, mesh->boxCacheFor(box, 1.1f));
  if (cand.count == 0) return 0;
  if (mesh->array_callback) mesh->array_callback(mesh, box, cand.triangles, cand.count);
  for (int i = 0; i < cand.count && !st.full(); ++i) {
    const int t = cand.triangles[i];
    if (mesh->callback && mesh->callback(mesh, box, t) == 0) continue;
    st.triangle(t);
  }
  return st.count;
}

}  // namespace zel
