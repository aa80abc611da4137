// miniZEL internal: the pair dispatcher's table and the helpers colliders use.
//
// The table has one cell per ordered pair (class of o1, class of o2). A
// direct cell calls its collider as (o1, o2); a reversed cell calls it as
// (o2, o1) and then fixes the written contacts up (normal negated, g1/g2 and
// side1/side2 exchanged), so each unordered pair needs one collider.
//
// A shape unit's colliders are registered in collidersRegisterShapes
// (collider.cpp), one registerCollider line per class pair.
#ifndef MINIZEL_SRC_COLLISION_COLLIDER_H
#define MINIZEL_SRC_COLLISION_COLLIDER_H

#include "collision/geom.h"

namespace zel {

// Set cell (a, b) to (fn, direct) and cell (b, a) to (fn, reversed), each
// only when empty (so a pair of one class ends direct). For use while the
// table is being filled at library start.
void registerCollider(int a, int b, dCollideFn *fn);

// The registered collider that never finds contacts.
int collideNoContacts(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

// Contact record k of an array with a stride in bytes.
inline dContactPoint *contactAt(dContactPoint *first, int k, int stride) {
  return reinterpret_cast<dContactPoint *>(reinterpret_cast<char *>(first) +
                                           static_cast<ptrdiff_t>(k) * stride);
}

}  // namespace zel

// A geom of a user class: the base geom plus its zero-filled class data.
struct dxUserGeom : dxGeom {
  dxUserGeom(int classnum, void *block);
  ~dxUserGeom() override;
  void updateBounds() override;
  int acceptsOverlap(dxGeom *other, const dScalar *otherAABB) override;

  void *user_data = nullptr;  // class data block of the class's `bytes`
};

#endif  // MINIZEL_SRC_COLLISION_COLLIDER_H
