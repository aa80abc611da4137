// miniZEL: mesh colliders against spheres and planes.
//
// Sphere: the tree lists the triangles whose boxes touch the sphere; each is
// tested exactly. Only the triangle's front side collides (a centre behind
// the plane gives nothing), and a contact found off the face (at an edge or
// a vertex) is scaled by how much the centre sits in front of the face, so
// that neighbouring triangles sharing that edge or vertex do not push the
// sphere sideways. Plane: every vertex is tested once, however many
// triangles share it.
#include <minizel/box_box.h>

#include <cfloat>
#include <cmath>

#include "collision/collider.h"
#include "collision/shapes/primitives.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

namespace {

// Closest point of triangle (a, b, c) to p, by the Voronoi region of p
// (vertex, edge or face region), as in Ericson, Real-Time Collision
// Detection, 5.1.5.
void closestOnTriangle(const dScalar *p, const dScalar *a, const dScalar *b, const dScalar *c,
                       dScalar *q) {
  dVec3 ab, ac, ap;
  sub3(ab, b, a);
  sub3(ac, c, a);
  sub3(ap, p, a);
  const dScalar d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  if (d1 <= 0 && d2 <= 0) return copy3(q, a);
  dVec3 bp;
  sub3(bp, p, b);
  const dScalar d3 = dot3(ab, bp), d4 = dot3(ac, bp);
  if (d3 >= 0 && d4 <= d3) return copy3(q, b);
  const dScalar vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const dScalar v = d1 / (d1 - d3);
    for (int k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k];
    return;
  }
  dVec3 cp;
  sub3(cp, p, c);
  const dScalar d5 = dot3(ab, cp), d6 = dot3(ac, cp);
  if (d6 >= 0 && d5 <= d6) return copy3(q, c);
  const dScalar vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    const dScalar w = d2 / (d2 - d6);
    for (int k = 0; k < 3; ++k) q[k] = a[k] + w * ac[k];
    return;
  }
  const dScalar va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const dScalar w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int k = 0; k < 3; ++k) q[k] = b[k] + w * (c[k] - b[k]);
    return;
  }
  const dScalar denom = 1 / (va + vb + vc);
  const dScalar v = vb * denom, w = vc * denom;
  for (int k = 0; k < 3; ++k) q[k] = a[k] + ab[k] * v + ac[k] * w;
}

}  // namespace

int collideTrimeshSphere(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o1);
  dxSphere *sphere = static_cast<dxSphere *>(o2);
  const int maxContacts = flags & 0xFFFF;
  if (maxContacts == 0) return 0;
  refreshPose(mesh);
  refreshPose(sphere);
  const dScalar *c = sphere->pose->pos;
  const dScalar radius = sphere->radius;
  dVec3 rel;
  sub3(rel, c, mesh->pose->pos);
  const mesh::Candidates cand =
      mesh::sphereCandidates(mesh->data, mesh->pose->R, rel, radius, mesh->sphereCacheFor(sphere));
  if (cand.count == 0) return 0;
  if (mesh->array_callback) mesh->array_callback(mesh, sphere, cand.triangles, cand.count);

  int count = 0;
  for (int i = 0; i < cand.count && count < maxContacts; ++i) {
    const int t = cand.triangles[i];
    if (mesh->callback && mesh->callback(mesh, sphere, t) == 0) continue;
    dVec3 v[3], e1, e2, n;
    mesh::worldTriangle(mesh, t, v);
    sub3(e1, v[1], v[0]);
    sub3(e2, v[2], v[0]);
    cross3(n, e1, e2);
    n[3] = 0;
    if (!safeNormalize3(n)) continue;
    if (dot3(n, c) - dot3(n, v[0]) < 0) continue;

    dVec3 q, w;
    closestOnTriangle(c, v[0], v[1], v[2], q);
    sub3(w, c, q);
    const dScalar dist = std::sqrt(std::fabs(lengthSq3(w)));
    if (dist > radius) continue;
    // A centre on the triangle itself sits straight in front of it.
    const dScalar k = dist > 0 ? dot3(w, n) / dist : 1;
    if (k < 0) continue;
    dContactPoint *cp = contactAt(contacts, count, stride);
    copy3(cp->pos, q);
    cp->pos[3] = 0;
    set3(cp->normal, -n[0], -n[1], -n[2]);
    cp->normal[3] = 0;
    cp->depth = (radius - dist) * k;
    cp->g1 = mesh;
    cp->g2 = sphere;
    cp->side1 = t;
    cp->side2 = -1;
    ++count;
  }
  if (count == 0 || mesh->merge_mode == 0) return count;

  const bool many = count > 1 && (flags & dFlagAnyContact) == 0;
  dVec3 N = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const dContactPoint *cp = contactAt(contacts, i, stride);
    for (int k = 0; k < 3; ++k) N[k] += cp->normal[k] * cp->depth;
  }
  if (mesh->merge_mode == 1) {
    if (!many) return count;
    if (!safeNormalize3(N)) set3(N, 1, 0, 0);
    for (int i = 0; i < count; ++i) copy3(contactAt(contacts, i, stride)->normal, N);
    return count;
  }

  // One contact: averaged position, merged triangle, normal of the summed
  // depth-weighted normals, deep enough to cover every contact along it.
  dContactPoint *first = contacts;
  first->g1 = mesh;
  first->g2 = sphere;
  first->side2 = -1;
  if (!many) return 1;
  dVec3 pos = {0, 0, 0, 0};
  int side = first->side1;
  for (int i = 0; i < count; ++i) {
    const dContactPoint *cp = contactAt(contacts, i, stride);
    addTo3(pos, cp->pos);
    if (i > 0) side = mesh->merge_callback ? mesh->merge_callback(mesh, side, cp->side1) : -1;
  }
  scale3(first->pos, pos, 1.0f / count);
  first->side1 = side;
  if (!safeNormalize3(N)) return count;
  dScalar depth = 0;
  for (int i = 0; i < count; ++i) {
    const dContactPoint *cp = contactAt(contacts, i, stride);
    dScalar p = dot3(cp->normal, N);
    if (p < FLT_EPSILON) return count;
    if (p < 0.5f) p = 0.5f;
    depth = std::max(depth, cp->depth / p);
  }
  first->depth = depth;
  copy3(first->normal, N);
  return 1;
}

int collideTrimeshPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o1);
  const dxPlane *plane = static_cast<const dxPlane *>(o2);
  const int maxContacts = flags & 0xFFFF;
  if (maxContacts == 0) return 0;
  refreshPose(mesh);
  const dxMeshData *d = mesh->data;
  const int vertices = d->vertex_count;
  uint32_t *bits = mesh::vertexBits(vertices);
  const dScalar *R = mesh->pose->R, *p = mesh->pose->pos;
  int count = 0;
  for (int t = 0; t < d->triangle_count; ++t) {
    uint32_t idx[3];
    d->mesh_interface.indicesOf(t, idx);
    for (uint32_t vi : idx) {
      // Without the table (or for an index past the vertex count) every
      // corner is tested.
      if (bits != nullptr && vi < static_cast<uint32_t>(vertices)) {
        const uint32_t bit = 1u << (vi & 31);
        if (bits[vi >> 5] & bit) continue;
        bits[vi >> 5] |= bit;
      }
      float v[3];
      d->mesh_interface.vertex(vi, v);
      dVec3 w;
      for (int i = 0; i < 3; ++i) w[i] = R[4 * i] * v[0] + R[4 * i + 1] * v[1] + R[4 * i + 2] * v[2] + p[i];
      const dScalar depth = plane->p[3] - dot3(plane->p, w);
      if (!(depth > 0)) continue;
      dContactPoint *cp = contactAt(contacts, count, stride);
      copy3(cp->pos, w);
      cp->pos[3] = 0;
      copy3(cp->normal, plane->p);
      cp->normal[3] = 0;
      cp->depth = depth;
      cp->g1 = mesh;
      cp->g2 = const_cast<dxPlane *>(plane);
      cp->side1 = t;
      cp->side2 = -1;
      if (++count >= maxContacts) return count;
    }
  }
  return count;
}

}  // namespace zel
