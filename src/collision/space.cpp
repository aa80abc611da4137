// miniZEL: the space base, the shared pair filter, the simple space and the
// space functions.
#include "collision/space.h"

#include <cstring>

using namespace zel;

//------------------------------------ Pair filter -------------------------------------------------

void zel::filterPair(dxGeom *g1, dxGeom *g2, void *data, dNearCallbackFn *callback) {
  if (g1->body != nullptr && g1->body == g2->body) return;
  if ((g1->category_bits & g2->collide_bits) == 0 && (g1->collide_bits & g2->category_bits) == 0)
    return;
  const dScalar *a = g1->aabb, *b = g2->aabb;
  if (b[1] < a[0] || b[0] > a[1]) return;
  if (b[3] < a[2] || b[2] > a[3]) return;
  if (b[5] < a[4] || b[4] > a[5]) return;
  if ((g1->flags & dGeomFlagOverlapTest) != 0 && g1->acceptsOverlap(g2, b) == 0) return;
  if ((g2->flags & dGeomFlagOverlapTest) != 0 && g2->acceptsOverlap(g1, a) == 0) return;
  callback(data, g1, g2);
}

bool zel::spaceTracks(const dxGeom *g) {
  return g->parent_space == nullptr || g->parent_space->tracks(g);
}

//------------------------------------ Space base --------------------------------------------------

dxSpace::dxSpace(dxSpace *parent) : dxGeom(parent, false) {}

dxSpace::~dxSpace() {
  if (cleanup) {
    // Each destroyed member removes itself, so take the next one first.
    for (dxGeom *g = first; g != nullptr;) {
      dxGeom *next = g->space_next;
      dGeomDestroy(g);
      g = next;
    }
  } else {
    while (first != nullptr) removeGeom(first);
  }
}

void dxSpace::updateBounds() {
  if (first == nullptr) {
    for (int i = 0; i < 6; ++i) aabb[i] = 0;
    return;
  }
  dAABB box = {dInfinity, -dInfinity, dInfinity, -dInfinity, dInfinity, -dInfinity};
  for (dxGeom *g = first; g != nullptr; g = g->space_next) {
    refreshBox(g);
    for (int k = 0; k < 6; k += 2) {
      if (g->aabb[k] < box[k]) box[k] = g->aabb[k];
      if (g->aabb[k + 1] > box[k + 1]) box[k + 1] = g->aabb[k + 1];
    }
  }
  for (int i = 0; i < 6; ++i) aabb[i] = box[i];
}

dxGeom *dxSpace::geomAt(int i) {
  if (cached_geom != nullptr && i == cached_index + 1) {
    cached_geom = cached_geom->space_next;
    cached_index = i;
    return cached_geom;
  }
  dxGeom *g = first;
  for (int k = 0; k < i && g != nullptr; ++k) g = g->space_next;
  if (g == nullptr) return nullptr;  // the cache stays as it was
  cached_index = i;
  cached_geom = g;
  return g;
}

namespace {
void pushFront(dxSpace *s, dxGeom *g) {
  g->space_next = s->first;
  g->space_link = &s->first;
  if (s->first != nullptr) s->first->space_link = &g->space_next;
  s->first = g;
}
void unlink(dxGeom *g) {
  if (g->space_next != nullptr) g->space_next->space_link = g->space_link;
  *g->space_link = g->space_next;
}
}  // namespace

void dxSpace::addGeom(dxGeom *g) {
  g->parent_space = this;
  pushFront(this, g);
  ++count;
  cached_geom = nullptr;
  ++filter_epoch;
  markGeomMoved(this);
}

void dxSpace::removeGeom(dxGeom *g) {
  unlink(g);
  --count;
  g->space_next = nullptr;
  g->space_link = nullptr;
  g->parent_space = nullptr;
  cached_geom = nullptr;
  ++filter_epoch;
  markGeomMoved(this);
}

void dxSpace::markMoved(dxGeom *g) {
  unlink(g);
  pushFront(this, g);
}

void dxSpace::refreshMovedMembers() {
  ++lock_count;
  for (dxGeom *g = first; g != nullptr && (g->flags & dGeomFlagMoved); g = g->space_next) {
    if (g->isSpace()) static_cast<dxSpace *>(g)->refreshBounds();
    refreshBox(g);
    g->flags &= ~dGeomFlagMoved;
  }
  --lock_count;
}

void dxSpace::collideWithMembers(void *data, dxGeom *g, dNearCallbackFn *callback) {
  ++lock_count;
  refreshBounds();
  refreshBox(g);
  for (dxGeom *m = first; m != nullptr; m = m->space_next)
    if (m->isEligible()) filterPair(m, g, data, callback);
  --lock_count;
}

//------------------------------------ Simple space ------------------------------------------------

dxSimpleSpace::dxSimpleSpace(dxSpace *parent) : dxSpace(parent) { type = dClassSimpleSpace; }

void dxSimpleSpace::refreshBounds() { refreshMovedMembers(); }

namespace {

// The walk over the list itself, from pair (a, b) on: the rest of a's row,
// then every later eligible member's.
void walkListFrom(dxGeom *a, dxGeom *b, void *data, dNearCallbackFn *callback) {
  for (;;) {
    for (; b != nullptr; b = b->space_next)
      if (b->isEligible()) filterPair(a, b, data, callback);
    do a = a->space_next;
    while (a != nullptr && !a->isEligible());
    if (a == nullptr) return;
    b = a->space_next;
  }
}

}  // namespace

void dxSimpleSpace::collideAll(void *data, dNearCallbackFn *callback) {
  ++lock_count;
  refreshBounds();
  dxGeom *a = first;
  while (a != nullptr && !a->isEligible()) a = a->space_next;
  if (a != nullptr && pass_members.setSize(count)) {
    // The walk chases each member's link once per pair: over copies of what
    // the filter reads, laid out one after another, the n^2 / 2 tests run
    // from the cache. A near callback or an overlap question that may have
    // changed a member (masks, bodies, boxes, being enabled) sends the rest
    // of the pass back to the list.
    Member *m = pass_members.data();
    int n = 0;
    for (dxGeom *g = a; g != nullptr; g = g->space_next) {
      if (!g->isEligible()) continue;
      Member &e = m[n++];
      std::memcpy(e.b, g->aabb, sizeof(dAABB));
      e.category = g->category_bits;
      e.collide = g->collide_bits;
      e.body = g->body;
      e.geom = g;
    }
    const uint32_t epoch = filter_epoch;
    for (int i = 0; i < n; ++i) {
      const Member &p = m[i];
      for (int j = i + 1; j < n; ++j) {
        const Member &q = m[j];
        // The filter's tests, combined without branches: most pairs fail
        // one of them, and which one is hard to foresee.
        const bool apart = (q.b[1] < p.b[0]) | (q.b[0] > p.b[1]) | (q.b[3] < p.b[2]) |
                           (q.b[2] > p.b[3]) | (q.b[5] < p.b[4]) | (q.b[4] > p.b[5]);
        const bool oneBody = (p.body != nullptr) & (p.body == q.body);
        const bool masked = ((p.category & q.collide) | (p.collide & q.category)) == 0;
        if (apart | oneBody | masked) continue;
        dxGeom *g1 = p.geom, *g2 = q.geom;
        if (((g1->flags & dGeomFlagOverlapTest) == 0 || g1->acceptsOverlap(g2, g2->aabb) != 0) &&
            ((g2->flags & dGeomFlagOverlapTest) == 0 || g2->acceptsOverlap(g1, g1->aabb) != 0))
          callback(data, g1, g2);
        if (filter_epoch != epoch) {
          walkListFrom(g1, g2->space_next, data, callback);
          --lock_count;
          return;
        }
      }
    }
  } else if (a != nullptr) {
    walkListFrom(a, a->space_next, data, callback);
  }
  --lock_count;
}

void dxSimpleSpace::collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) {
  collideWithMembers(data, g, callback);
}

//------------------------------------ dSpaceCollide2 ----------------------------------------------

namespace {

// Calls the caller's callback with the two geoms exchanged, so that the side
// the caller named first comes first.
struct SwappedCallback {
  void *data;
  dNearCallbackFn *callback;
};
void swappedNear(void *data, dGeomID a, dGeomID b) {
  SwappedCallback *s = static_cast<SwappedCallback *>(data);
  s->callback(s->data, b, a);
}

dxSpace *asSpace(dxGeom *g) { return g->isSpace() ? static_cast<dxSpace *>(g) : nullptr; }

}  // namespace

//------------------------------------ Interface ---------------------------------------------------

extern "C" {

ZEL_API dSpaceID dSimpleSpaceCreate(dSpaceID parent) { return geomNew<dxSimpleSpace>(parent); }

ZEL_API void dSpaceDestroy(dSpaceID space) { dGeomDestroy(space); }

ZEL_API void dSpaceSetCleanup(dSpaceID space, int mode) { space->cleanup = mode != 0 ? 1 : 0; }
ZEL_API int dSpaceGetCleanup(dSpaceID space) { return space->cleanup; }
ZEL_API void dSpaceSetSublevel(dSpaceID space, int sublevel) { space->sublevel = sublevel; }
ZEL_API int dSpaceGetSublevel(dSpaceID space) { return space->sublevel; }
// One kind of working storage exists: whatever the mode, it is kind 0.
ZEL_API void dSpaceSetManualCleanup(dSpaceID space, int) { space->tls_kind = 0; }
ZEL_API int dSpaceGetManualCleanup(dSpaceID space) { return space->tls_kind == 0 ? 1 : 0; }

// A geom already in a space stays where it is: threading it into a second
// list would corrupt the first. Removing a geom that is not a member would
// unlink through a stale link; it is ignored.
ZEL_API void dSpaceAdd(dSpaceID space, dGeomID g) {
  if (g->parent_space == nullptr && g != space) space->addGeom(g);
}
ZEL_API void dSpaceRemove(dSpaceID space, dGeomID g) {
  if (g->parent_space == space) space->removeGeom(g);
}
ZEL_API int dSpaceQuery(dSpaceID space, dGeomID g) { return g->parent_space == space ? 1 : 0; }
ZEL_API void dSpaceClean(dSpaceID space) { space->refreshBounds(); }
ZEL_API int dSpaceGetNumGeoms(dSpaceID space) { return space->count; }
ZEL_API dGeomID dSpaceGetGeom(dSpaceID space, int i) { return space->geomAt(i); }
ZEL_API int dSpaceGetClass(dSpaceID space) { return space->type; }

ZEL_API void dSpaceCollide(dSpaceID space, void *data, dNearCallbackFn *callback) {
  space->collideAll(data, callback);
}

ZEL_API void dSpaceCollide2(dGeomID o1, dGeomID o2, void *data, dNearCallbackFn *callback) {
  dxSpace *s1 = asSpace(o1), *s2 = asSpace(o2);
  SwappedCallback swapped = {data, callback};
  if (s1 != nullptr && s2 != nullptr) {
    if (s1->sublevel == s2->sublevel) {
      if (s1 == s2) {
        s1->collideAll(data, callback);
      } else if (s1->count < s2->count) {
        for (dxGeom *g = s1->first; g != nullptr; g = g->space_next)
          s2->collideWith(&swapped, g, swappedNear);
      } else {
        for (dxGeom *g = s2->first; g != nullptr; g = g->space_next)
          s1->collideWith(data, g, callback);
      }
    } else if (s1->sublevel > s2->sublevel) {
      s1->collideWith(data, o2, callback);
    } else {
      s2->collideWith(&swapped, o1, swappedNear);
    }
  } else if (s1 != nullptr) {
    s1->collideWith(data, o2, callback);
  } else if (s2 != nullptr) {
    s2->collideWith(&swapped, o1, swappedNear);
  } else {
    refreshBox(o1);
    refreshBox(o2);
    filterPair(o1, o2, data, callback);
  }
}

}  // extern "C"
