// miniZEL: mesh collider against capsules.
//
// Per candidate triangle, a separating-axis test whose axes are chosen by
// the triangle's use flags: the normal always; for each edge the triangle
// owns, the capsule axis crossed with it and the directions from it to the
// two cap-sphere centres; for each vertex it owns, the directions from the
// capsule axis line and from the cap centres to it. Edges and vertices that
// another triangle owns (or that lie in a concave fold) are tested there or
// not at all, which keeps a capsule rolling over a smooth mesh from catching
// on internal edges. The deepest part of the capsule along the winning axis
// (its segment moved by the radius) is clipped to the triangle's prism and
// behind its plane; the ends become the contacts.
#include <minizel/box_box.h>

#include <cfloat>
#include <cmath>

#include "collision/collider.h"
#include "collision/shapes/primitives.h"
#include "collision/trimesh/local_contacts.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

using mesh::clipSegment;
using mesh::kLocalContacts;
using mesh::LocalContact;

int collideTrimeshCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o1);
  dxCapsule *cap = static_cast<dxCapsule *>(o2);
  const int maxContacts = std::min(flags & 0xFFFF, kLocalContacts);
  if (maxContacts == 0) return 0;
  refreshPose(mesh);
  refreshPose(cap);
  const dScalar *P = cap->pose->pos, *R = cap->pose->R;
  const dScalar r = cap->radius, halfLen = 0.5f * cap->length;
  const dScalar fullHalf = halfLen + r;  // half the tip-to-tip length
  dVec3 axis = {R[2], R[6], R[10], 0};
  dVec3 cap0, cap1;  // cap-sphere centres
  for (int k = 0; k < 3; ++k) {
    cap0[k] = P[k] + halfLen * axis[k];
    cap1[k] = P[k] - halfLen * axis[k];
  }

  dVec3 rel;
  sub3(rel, P, mesh->pose->pos);
  const dScalar half[3] = {r, r, fullHalf};
  const mesh::Candidates cand = mesh::boxCandidates(mesh->data, mesh->pose->R, rel, half, R,
                                                    mesh->boxCacheFor(cap, 1.0f));
  if (cand.count == 0) return 0;
  if (mesh->array_callback) mesh->array_callback(mesh, cap, cand.triangles, cand.count);
  const uint8_t *useFlags = mesh->data->useFlags();

  LocalContact local[kLocalContacts];
  int count = 0;
  for (int ci = 0; ci < cand.count && count < maxContacts; ++ci) {
    const int t = cand.triangles[ci];
    if (mesh->callback && mesh->callback(mesh, cap, t) == 0) continue;
    const int use = useFlags ? useFlags[t] : 63;
    dVec3 v[3], e1, e2, n;
    mesh::worldTriangle(mesh, t, v);
    sub3(e1, v[1], v[0]);
    sub3(e2, v[2], v[0]);
    cross3(n, e1, e2);
    n[3] = 0;
    if (!safeNormalize3(n)) continue;
    if (dot3(n, P) - dot3(n, v[0]) < 0) continue;

    // Separating axes; the least penetration wins, its axis pointing from
    // the capsule towards the triangle.
    dScalar best = FLT_MAX;
    dVec3 bestAxis = {0, 0, 0, 0};
    bool apart = false;
    auto test = [&](const dScalar *u) {
      dVec3 a;
      copy3(a, u);
      a[3] = 0;
      if (length3(a) < 1e-5f) return;
      normalize3(a);
      const dScalar c = dot3(a, P);
      const dScalar p0 = dot3(a, v[0]), p1 = dot3(a, v[1]), p2 = dot3(a, v[2]);
      const dScalar lo = std::min(p0, std::min(p1, p2)), hi = std::max(p0, std::max(p1, p2));
      const dScalar mid = 0.5f * (lo + hi), triHalf = 0.5f * (hi - lo);
      const dScalar capHalf = r + (fullHalf - r) * std::fabs(dot3(a, axis));
      const dScalar dist = mid - c;
      const dScalar depth = triHalf + capHalf - std::fabs(dist);
      if (depth < 0) {
        apart = true;
        return;
      }
      if (depth < best) {
        best = depth;
        scale3(bestAxis, a, dist < 0 ? -1 : 1);
      }
    };
    test(n);
    const dScalar *caps[2] = {cap0, cap1};
    for (int k = 0; k < 3 && !apart; ++k) {
      if (!(use & (1 << k))) continue;
      const dScalar *a = v[k], *b = v[(k + 1) % 3];
      dVec3 d, u;
      sub3(d, b, a);
      cross3(u, axis, d);
      test(u);
      const dScalar dd = dot3(d, d);
      for (int c = 0; c < 2 && !apart && dd > 0; ++c) {
        dVec3 ac, q;
        sub3(ac, caps[c], a);
        const dScalar s = dot3(ac, d) / dd;
        for (int i = 0; i < 3; ++i) q[i] = caps[c][i] - (a[i] + s * d[i]);
        test(q);
      }
    }
    for (int k = 0; k < 3 && !apart; ++k) {
      if (!(use & (8 << k))) continue;
      dVec3 w, q;
      sub3(w, v[k], P);
      const dScalar s = dot3(w, axis);
      for (int i = 0; i < 3; ++i) q[i] = w[i] - s * axis[i];
      test(q);
      for (int c = 0; c < 2 && !apart; ++c) {
        sub3(q, v[k], caps[c]);
        if (lengthSq3(q) > 1e-6f) test(q);
      }
    }
    if (apart || best == FLT_MAX) continue;

    // The capsule's deepest segment, clipped behind the plane and inside
    // the triangle's prism.
    dVec3 a, b;
    for (int i = 0; i < 3; ++i) {
      a[i] = cap0[i] + r * bestAxis[i];
      b[i] = cap1[i] + r * bestAxis[i];
    }
    bool kept = clipSegment(a, b, n, dot3(n, v[0]) + 1e-5f);
    for (int k = 0; k < 3 && kept; ++k) {
      dVec3 d, m;
      sub3(d, v[(k + 1) % 3], v[k]);
      cross3(m, d, n);  // outward edge normal
      if (!safeNormalize3(m)) continue;
      kept = clipSegment(a, b, m, dot3(m, v[k]) + 1e-5f);
    }
    if (!kept) continue;
    const dScalar da = dot3(bestAxis, a), db = dot3(bestAxis, b);
    const dScalar deepest = std::max(da, db);
    const dScalar *ends[2] = {a, b};
    const dScalar proj[2] = {da, db};
    for (int k = 0; k < 2 && count < maxContacts; ++k) {
      LocalContact &lc = local[count++];
      copy3(lc.pos, ends[k]);
      copy3(lc.normal, bestAxis);
      lc.depth = std::max(dScalar(0), best - (deepest - proj[k]));
      lc.triangle = t;
      lc.valid = true;
    }
  }

  return mesh::writeLocalContacts(local, count, (flags & dFlagAnyContact) != 0, maxContacts, mesh,
                                  cap, true, contacts, stride);
}

}  // namespace zel
