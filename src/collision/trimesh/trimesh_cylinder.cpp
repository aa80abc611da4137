// miniZEL: cylinder against mesh (the cylinder first).
//
// Per candidate triangle in front of the cylinder's centre, a separating-axis
// test over the triangle normal, the cylinder axis crossed with the edges,
// the directions from the axis line to the vertices, the axis itself, and
// the edge-rim axes of each edge with each cap. A winning axis mostly across
// the cylinder gives contacts along the side line nearest the triangle,
// clipped to the triangle's prism; one mostly along it gives the triangle
// clipped to the facing cap, whose circle is taken as the octagon that
// touches it from outside.
#include <minizel/box_box.h>

#include <cfloat>
#include <cmath>

#include "collision/collider.h"
#include "collision/shapes/cylinder.h"
#include "collision/trimesh/local_contacts.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

namespace {

constexpr int kPoly = 16;

struct Poly2 {
  dScalar p[kPoly][3];
  int n = 0;
};

// Keep the part of `in` where m . x + e >= 0.
void clipKeep(const Poly2 &in, const dScalar *m, dScalar e, Poly2 &out) {
  out.n = 0;
  for (int i = 0; i < in.n; ++i) {
    const dScalar *a = in.p[i], *b = in.p[(i + 1) % in.n];
    const dScalar da = dot3(m, a) + e, db = dot3(m, b) + e;
    if (da >= 0 && out.n < kPoly) copy3(out.p[out.n++], a);
    if ((da > 0 && db < 0) || (da < 0 && db > 0)) {
      const dScalar t = da / (da - db);
      if (out.n < kPoly) {
        for (int k = 0; k < 3; ++k) out.p[out.n][k] = a[k] + t * (b[k] - a[k]);
        ++out.n;
      }
    }
  }
}

}  // namespace

int collideCylinderTrimesh(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxCylinder *cyl = static_cast<dxCylinder *>(o1);
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o2);
  const int maxContacts = std::min(flags & 0xFFFF, mesh::kLocalContacts);
  if (maxContacts == 0) return 0;
  refreshPose(mesh);
  refreshPose(cyl);
  const dScalar *P = cyl->pose->pos, *R = cyl->pose->R;
  const dScalar r = cyl->radius, L = cyl->length, hl = 0.5f * L;
  const dVec3 a = {R[2], R[6], R[10], 0};
  dVec3 top, bottom;
  for (int k = 0; k < 3; ++k) {
    top[k] = P[k] + hl * a[k];
    bottom[k] = P[k] - hl * a[k];
  }
  dVec3 rel;
  sub3(rel, P, mesh->pose->pos);
  const dScalar half[3] = {r, r, hl};
  const mesh::Candidates cand = mesh::boxCandidates(mesh->data, mesh->pose->R, rel, half, R,
                                                    mesh->boxCacheFor(cyl, 1.0f));
  if (cand.count == 0) return 0;
  if (mesh->array_callback) mesh->array_callback(mesh, cyl, cand.triangles, cand.count);

  mesh::LocalContact local[mesh::kLocalContacts];
  int count = 0;
  for (int ci = 0; ci < cand.count && count < maxContacts; ++ci) {
    const int t = cand.triangles[ci];
    if (mesh->callback && mesh->callback(mesh, cyl, t) == 0) continue;
    dVec3 v[3], e1, e2, n;
    mesh::worldTriangle(mesh, t, v);
    sub3(e1, v[1], v[0]);
    sub3(e2, v[2], v[0]);
    cross3(n, e1, e2);
    n[3] = 0;
    if (!safeNormalize3(n)) continue;
    if (dot3(n, P) - dot3(n, v[0]) < 0) continue;
    dVec3 w[3];  // vertices relative to the centre
    for (int k = 0; k < 3; ++k) sub3(w[k], v[k], P);

    dScalar best = FLT_MAX, bestExtent = 0;
    dVec3 bestU = {0, 0, 0, 0};
    bool found = false, apart = false;
    auto test = [&](const dScalar *axis, bool mayFlip) {
      dVec3 u;
      copy3(u, axis);
      u[3] = 0;
      if (length3(u) < 0.00001f) return;
      normalize3(u);
      const dScalar f = dot3(u, a);
      const dScalar extent = std::fabs(f) > 1 ? hl : r * std::sqrt(1 - f * f) + std::fabs(f * hl);
      const dScalar p0 = dot3(u, w[0]), p1 = dot3(u, w[1]), p2 = dot3(u, w[2]);
      const dScalar lo = std::min(p0, std::min(p1, p2)), hi = std::max(p0, std::max(p1, p2));
      const dScalar g = 0.5f * (lo + hi), th = 0.5f * (hi - lo);
      if (std::fabs(g) > th + extent) {
        apart = true;
        return;
      }
      const dScalar depth = th + extent - std::fabs(g);
      if (depth < best) {
        best = depth;
        bestExtent = extent;
        copy3(bestU, u);
        if (g < 0 && mayFlip) scaleInPlace3(bestU, -1);
        found = true;
      }
    };
    auto edgeCircle = [&](const dScalar *C, const dScalar *p, const dScalar *q) {
      dVec3 e;
      sub3(e, q, p);
      e[3] = 0;
      if (!safeNormalize3(e)) set3(e, 1, 0, 0);
      const dScalar ae = dot3(a, e);
      if (std::fabs(ae) < 0.00001f) return;
      dVec3 cp, X, cx, t1, axis;
      sub3(cp, C, p);
      const dScalar s = dot3(a, cp) / ae;
      for (int k = 0; k < 3; ++k) X[k] = p[k] + e[k] * s;
      sub3(cx, C, X);
      cross3(t1, cx, a);
      cross3(axis, t1, e);
      test(axis, true);
    };

    dVec3 axis, tmp;
    scale3(axis, n, -1);
    test(axis, false);
    const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int k = 0; k < 3 && !apart; ++k) {
      dVec3 d;
      sub3(d, v[edges[k][1]], v[edges[k][0]]);
      cross3(axis, a, d);
      test(axis, true);
    }
    for (int k = 0; k < 3 && !apart; ++k) {
      sub3(tmp, v[k], top);
      dVec3 c1;
      cross3(c1, tmp, a);
      cross3(axis, c1, a);
      test(axis, true);
    }
    if (!apart) test(a, true);
    const int rim[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (int k = 0; k < 3 && !apart; ++k) edgeCircle(top, v[rim[k][0]], v[rim[k][1]]);
    for (int k = 0; k < 3 && !apart; ++k) edgeCircle(bottom, v[rim[k][0]], v[rim[k][1]]);
    if (apart || !found) continue;

    const dScalar ua = dot3(bestU, a);
    if (std::fabs(ua) < 0.9f) {
      // Side line nearest the triangle, clipped behind the plane and to the prism.
      dVec3 np;
      for (int k = 0; k < 3; ++k) np[k] = bestU[k] - a[k] * ua;
      np[3] = 0;
      if (length3(np) < 0.00001f) continue;
      normalize3(np);
      dVec3 s0, s1;  // relative to v0
      for (int k = 0; k < 3; ++k) {
        const dScalar S = P[k] + r * np[k] - v[0][k];
        s0[k] = S + hl * a[k];
        s1[k] = S - hl * a[k];
      }
      const dScalar zero[3] = {0, 0, 0};
      bool kept = mesh::clipSegment(s0, s1, n, dot3(n, zero));
      for (int k = 0; k < 3 && kept; ++k) {
        dVec3 d, m, base;
        sub3(d, v[(k + 1) % 3], v[k]);
        cross3(m, d, n);  // outward edge normal
        m[3] = 0;
        if (!safeNormalize3(m)) continue;
        sub3(base, v[k], v[0]);
        kept = mesh::clipSegment(s0, s1, m, dot3(m, base) + 0.00001f);
      }
      if (!kept) continue;
      const dScalar *ends[2] = {s0, s1};
      for (int k = 0; k < 2 && count < maxContacts; ++k) {
        dVec3 E, EP;
        add3(E, ends[k], v[0]);
        sub3(EP, E, P);
        mesh::LocalContact &lc = local[count++];
        copy3(lc.pos, E);
        copy3(lc.normal, bestU);
        lc.depth = std::max(dScalar(0), best - (bestExtent - dot3(bestU, EP)));
        lc.triangle = t;
        lc.valid = true;
      }
    } else {
      // The facing cap: the triangle in the cap frame, clipped to the cylinder
      // side of the cap plane and to the octagon around the rim.
      const bool upper = ua > 0;
      const dScalar sigma = upper ? -1 : 1;
      const dScalar *K = upper ? top : bottom;
      Poly2 poly, tmp2;
      poly.n = 3;
      for (int k = 0; k < 3; ++k) {
        dVec3 d;
        sub3(d, v[k], K);
        for (int j = 0; j < 3; ++j) poly.p[k][j] = R[j] * d[0] + R[4 + j] * d[1] + R[8 + j] * d[2];
      }
      const dScalar capPlane[3] = {0, 0, sigma};
      clipKeep(poly, capPlane, 0, tmp2);
      poly = tmp2;
      for (int k = 0; k < 8; ++k) {
        const dScalar th = static_cast<dScalar>(M_PI / 8 + k * M_PI / 4);
        const dScalar m[3] = {-std::cos(th), -std::sin(th), 0};
        clipKeep(poly, m, r, tmp2);
        poly = tmp2;
      }
      for (int k = 0; k < poly.n && count < maxContacts; ++k) {
        dVec3 Q, QP;
        for (int i = 0; i < 3; ++i)
          Q[i] = K[i] + R[4 * i] * poly.p[k][0] + R[4 * i + 1] * poly.p[k][1] + R[4 * i + 2] * poly.p[k][2];
        sub3(QP, Q, P);
        const dScalar depth = bestExtent - std::fabs(dot3(bestU, QP));
        if (!(depth > 0)) continue;
        mesh::LocalContact &lc = local[count++];
        copy3(lc.pos, Q);
        copy3(lc.normal, bestU);
        lc.depth = depth;
        lc.triangle = t;
        lc.valid = true;
      }
    }
  }
  return mesh::writeLocalContacts(local, count, (flags & dFlagAnyContact) != 0, maxContacts, mesh,
                                  cyl, false, contacts, stride);
}

}  // namespace zel
