// miniZEL: the mesh collider against rays.
//
// The tree finds the hits as the ray's option bits ask (the first one found,
// only the nearest, or all; back faces skipped or not), within the ray's
// length. Each hit the mesh's filters keep becomes a contact at the hit
// point, with the distance along the ray as its depth. The normal is that of
// the triangle's back, pointing into the mesh as for the other mesh
// colliders; a dCollide of the ray against the mesh flips it to face the
// ray's start.
#include "collision/collider.h"
#include "collision/shapes/ray.h"
#include "collision/trimesh/mesh_query.h"
#include "collision/trimesh/trimesh_geom.h"
#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

int collideTrimeshRay(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contacts, int stride) {
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o1);
  dxRay *ray = static_cast<dxRay *>(o2);
  const int maxContacts = flags & 0xFFFF;
  if (maxContacts == 0) return 0;
  refreshPose(mesh);
  refreshPose(ray);
  const dScalar *start = ray->pose->pos;
  const dScalar *R = ray->pose->R;
  const dScalar dir[3] = {R[2], R[6], R[10]};

  mesh::RayQuery q;
  for (int k = 0; k < 3; ++k) {
    q.origin[k] = start[k] - mesh->pose->pos[k];
    q.direction[k] = dir[k];
  }
  q.max_distance = ray->length;
  q.first_contact = (ray->flags & dRayFlagFirstContact) != 0;
  q.closest_hit = (ray->flags & dRayFlagClosestHit) != 0;
  q.backface_cull = (ray->flags & dRayFlagBackfaceCull) != 0;
  const dArray<mesh::RayHit> &hits = mesh::rayHits(mesh->data, mesh->pose->R, q);

  int count = 0;
  for (int i = 0; i < hits.size() && count < maxContacts; ++i) {
    const mesh::RayHit &h = hits[i];
    if (mesh->ray_callback && mesh->ray_callback(mesh, ray, h.triangle, h.u, h.v) == 0) continue;
    if (mesh->callback && mesh->callback(mesh, ray, h.triangle) == 0) continue;
    dVec3 v[3], e1, e2, n;
    mesh::worldTriangle(mesh, h.triangle, v);
    sub3(e1, v[1], v[0]);
    sub3(e2, v[2], v[0]);
    cross3(n, e2, e1);
    n[3] = 0;
    if (!safeNormalize3(n)) continue;
    dContactPoint *cp = contactAt(contacts, count, stride);
    for (int k = 0; k < 3; ++k) cp->pos[k] = start[k] + h.distance * dir[k];
    cp->pos[3] = 0;
    copy3(cp->normal, n);
    cp->normal[3] = 0;
    cp->depth = h.distance;
    cp->g1 = mesh;
    cp->g2 = ray;
    cp->side1 = h.triangle;
    cp->side2 = -1;
    ++count;
  }
  return count;
}

}  // namespace zel
