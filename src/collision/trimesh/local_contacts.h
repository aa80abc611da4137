// miniZEL internal: the local contact buffer of the capsule and cylinder
// mesh colliders, which collect contacts first and drop duplicates before
// writing them out.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_LOCAL_CONTACTS_H
#define MINIZEL_SRC_COLLISION_TRIMESH_LOCAL_CONTACTS_H

#include <cmath>

#include "collision/collider.h"
#include "core/vecops.h"

namespace zel {
namespace mesh {

// The buffer lives on the stack; a call asking for more contacts than this
// still gets at most this many.
constexpr int kLocalContacts = 64;

struct LocalContact {
  dVec3 pos, normal;
  dScalar depth;
  int triangle;
  bool valid;
};

// Keep the part of segment [a, b] where m . x <= e; false when none is left.
inline bool clipSegment(dScalar *a, dScalar *b, const dScalar *m, dScalar e) {
  const dScalar da = dot3(m, a) - e, db = dot3(m, b) - e;
  if (da > 0 && db > 0) return false;
  if (da > 0 || db > 0) {
    const dScalar t = da / (da - db);
    dVec3 x;
    for (int k = 0; k < 3; ++k) x[k] = a[k] + t * (b[k] - a[k]);
    if (da > 0) copy3(a, x);
    else copy3(b, x);
  }
  return true;
}

// Unless only some contact is wanted, two contacts whose positions and
// normals agree within 0.0001 in every component are one: the shallower
// goes (the later on equal depths). Then the valid ones are written in
// order; `meshFirst` says whether the mesh is g1 (else the normal is
// turned to point from the mesh towards the other geom, which is g1).
inline int writeLocalContacts(LocalContact *local, int count, bool anyContact, int max,
                              dxGeom *mesh, dxGeom *other, bool meshFirst,
                              dContactPoint *contacts, int stride) {
  if (!anyContact) {
    auto same = [](const dScalar *x, const dScalar *y) {
      return std::fabs(x[0] - y[0]) < 0.0001f && std::fabs(x[1] - y[1]) < 0.0001f &&
             std::fabs(x[2] - y[2]) < 0.0001f;
    };
    for (int i = 0; i < count; ++i)
      for (int j = i + 1; j < count && local[i].valid; ++j) {
        if (!local[j].valid || !same(local[i].pos, local[j].pos) ||
            !same(local[i].normal, local[j].normal))
          continue;
        if (local[j].depth > local[i].depth) local[i].valid = false;
        else local[j].valid = false;
      }
  }
  int written = 0;
  for (int i = 0; i < count && written < max; ++i) {
    if (!local[i].valid) continue;
    dContactPoint *cp = contactAt(contacts, written++, stride);
    copy3(cp->pos, local[i].pos);
    cp->pos[3] = 0;
    const dScalar s = meshFirst ? 1 : -1;
    scale3(cp->normal, local[i].normal, s);
    cp->normal[3] = 0;
    cp->depth = local[i].depth;
    cp->g1 = meshFirst ? mesh : other;
    cp->g2 = meshFirst ? other : mesh;
    cp->side1 = meshFirst ? local[i].triangle : -1;
    cp->side2 = meshFirst ? -1 : local[i].triangle;
  }
  return written;
}

}  // namespace mesh
}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_LOCAL_CONTACTS_H
