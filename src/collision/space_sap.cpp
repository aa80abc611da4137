// miniZEL: the sweep-and-prune space (see space_sap.h).
#include "collision/space_sap.h"

#include <minizel/space_kinds.h>

using namespace zel;

namespace {

// Index words: A = place in the moved list, B = place in the geom list.
inline intptr_t &movedIndex(dxGeom *g) { return g->space_word_a; }
inline intptr_t &geomIndex(dxGeom *g) { return g->space_word_b; }

// Remove entry i by moving the last entry into its slot.
void takeOut(dArray<dxGeom *> &list, int i, intptr_t &(*index)(dxGeom *)) {
  const int last = list.size() - 1;
  if (i != last) {
    list[i] = list[last];
    index(list[i]) = i;
  }
  list.shrink(last);
}

// A member the space could not find room for: in neither list, so out of
// pairing, and with its moved flag cleared so that its next move (which
// calls markMoved again) retries. Removing it needs no list.
void leaveUntracked(dxGeom *g) {
  movedIndex(g) = -1;
  geomIndex(g) = -1;
  g->flags &= ~dGeomFlagMoved;
}

// The space filter without its box step: the sweep (or an infinite extent)
// already stands for the boxes.
void filterPairNoBox(dxGeom *g1, dxGeom *g2, void *data, dNearCallbackFn *callback) {
  if (g1->body != nullptr && g1->body == g2->body) return;
  if ((g1->category_bits & g2->collide_bits) == 0 && (g1->collide_bits & g2->category_bits) == 0)
    return;
  if ((g1->flags & dGeomFlagOverlapTest) != 0 && g1->acceptsOverlap(g2, g2->aabb) == 0) return;
  if ((g2->flags & dGeomFlagOverlapTest) != 0 && g2->acceptsOverlap(g1, g1->aabb) == 0) return;
  callback(data, g1, g2);
}

}  // namespace

dxSAPSpace::dxSAPSpace(dxSpace *parent, int axis_order) : dxSpace(parent) {
  type = dClassSweepAndPruneSpace;
  ax0 = 2 * (axis_order & 3);
  ax1 = 2 * ((axis_order >> 2) & 3);
  ax2 = 2 * ((axis_order >> 4) & 3);
  // Axis number 3 does not exist: it would read past the box.
  if (ax0 > 4) ax0 = 4;
  if (ax1 > 4) ax1 = 4;
  if (ax2 > 4) ax2 = 4;
  for (int i = 0; i < 6; ++i) aabb[i] = (i & 1) ? dInfinity : -dInfinity;
}

dxSAPSpace::~dxSAPSpace() {
  // Each removal (also the one a destroyed member makes itself) moves the
  // last entry to the front, so always take the first.
  while (moved_list.size() > 0) {
    if (cleanup) dGeomDestroy(moved_list[0]);
    else removeGeom(moved_list[0]);
  }
  while (geom_list.size() > 0) {
    if (cleanup) dGeomDestroy(geom_list[0]);
    else removeGeom(geom_list[0]);
  }
}

dxGeom *dxSAPSpace::geomAt(int i) {
  if (i < 0) return nullptr;
  if (i < moved_list.size()) return moved_list[i];
  i -= moved_list.size();
  if (i < geom_list.size()) return geom_list[i];
  // Members left untracked for want of memory come last.
  i -= geom_list.size();
  for (dxGeom *m = first; m != nullptr; m = m->space_next)
    if (movedIndex(m) == -1 && geomIndex(m) == -1 && i-- == 0) return m;
  return nullptr;
}

void dxSAPSpace::addGeom(dxGeom *g) {
  movedIndex(g) = moved_list.size();
  geomIndex(g) = -1;
  const bool tracked = moved_list.push(g);
  dxSpace::addGeom(g);
  if (!tracked) leaveUntracked(g);
}

void dxSAPSpace::removeGeom(dxGeom *g) {
  if (movedIndex(g) != -1) {
    takeOut(moved_list, int(movedIndex(g)), movedIndex);
    movedIndex(g) = -1;
  } else if (geomIndex(g) != -1) {
    takeOut(geom_list, int(geomIndex(g)), geomIndex);
    geomIndex(g) = -1;
  }
  dxSpace::removeGeom(g);
}

void dxSAPSpace::markMoved(dxGeom *g) {
  if (movedIndex(g) != -1) return;
  if (geomIndex(g) != -1) {
    takeOut(geom_list, int(geomIndex(g)), geomIndex);
    geomIndex(g) = -1;
  }
  movedIndex(g) = moved_list.size();
  if (!moved_list.push(g)) leaveUntracked(g);
}

void dxSAPSpace::refreshBounds() {
  const int n = moved_list.size();
  if (n == 0) return;
  ++lock_count;
  for (int i = 0; i < n; ++i) {
    dxGeom *g = moved_list[i];
    if (g->isSpace()) static_cast<dxSpace *>(g)->refreshBounds();
    refreshBox(g);
    g->flags &= ~dGeomFlagMoved;
    movedIndex(g) = -1;
    geomIndex(g) = geom_list.size();
    if (!geom_list.push(g)) geomIndex(g) = -1;  // untracked until it moves again
  }
  moved_list.clear();
  --lock_count;
}

void dxSAPSpace::collideAll(void *data, dNearCallbackFn *callback) {
  ++lock_count;
  refreshBounds();

  finite_list.clear();
  infinite_list.clear();
  for (int i = 0; i < geom_list.size(); ++i) {
    dxGeom *g = geom_list[i];
    if (!g->isEligible()) continue;
    // Without room for it, a geom sits this pass out.
    if (g->aabb[ax0 + 1] == dInfinity) (void)infinite_list.push(g);
    else (void)finite_list.push(g);
  }

  // Box pruning along ax0.
  const int n = finite_list.size();
  pairs.clear();
  // Without scratch for the keys, the ranking or the packed boxes the
  // finite boxes yield no pairs among themselves this pass.
  const bool haveKeys = n > 0 && keys.setSize(n);
  if (haveKeys)
    for (int i = 0; i < n; ++i) keys[i] = finite_list[i]->aabb[ax0];
  const uint32_t *ranks = haveKeys ? sorter.sort(keys.data(), uint32_t(n)) : nullptr;
  // The sweep reads each box many times: a packed copy in sorted order
  // (minimum and maximum on ax0, then the ax1 and ax2 ranges) lets it
  // stream through memory.
  if (ranks != nullptr && extents.setSize(6 * n)) {
    for (int k = 0; k < n; ++k) {
      const dScalar *b = finite_list[ranks[k]]->aabb;
      dScalar *e = &extents[6 * k];
      e[0] = keys[ranks[k]];
      e[1] = b[ax0 + 1];
      e[2] = b[ax1];
      e[3] = b[ax1 + 1];
      e[4] = b[ax2];
      e[5] = b[ax2 + 1];
    }
    const dScalar *E = extents.data();
    int running = 0;
    bool full = false;  // the pair list could not grow: report what it holds
    for (int k = 0; k < n && !full; ++k) {
      const dScalar *b0 = E + 6 * k;
      const float key0 = b0[0];
      while (running < n && E[6 * running] < key0) ++running;
      if (running == n) break;
      if (++running == n) break;  // past k itself
      const dScalar max0 = b0[1];
      for (int j = running; j < n; ++j) {
        const dScalar *b1 = E + 6 * j;
        if (b1[0] > max0) break;
        // Most candidates fail: one branch for the four tests.
        if ((b0[3] >= b1[2]) & (b1[3] >= b0[2]) & (b0[5] >= b1[4]) & (b1[5] >= b0[4]) &&
            !pairs.push(Pair{int(ranks[k]), int(ranks[j])})) {
          full = true;
          break;
        }
      }
    }
  }
  for (int p = 0; p < pairs.size(); ++p)
    filterPairNoBox(finite_list[pairs[p].a], finite_list[pairs[p].b], data, callback);

  const int m = infinite_list.size();
  for (int i = 0; i < m; ++i) {
    dxGeom *g = infinite_list[i];
    for (int j = i + 1; j < m; ++j) filterPairNoBox(g, infinite_list[j], data, callback);
    for (int j = 0; j < n; ++j) filterPairNoBox(g, finite_list[j], data, callback);
  }
  --lock_count;
}

void dxSAPSpace::collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) {
  ++lock_count;
  refreshBounds();
  refreshBox(g);
  for (int i = 0; i < geom_list.size(); ++i) {
    dxGeom *m = geom_list[i];
    if (m->isEligible()) filterPair(m, g, data, callback);
  }
  --lock_count;
}

extern "C" ZEL_API dSpaceID dSweepAndPruneSpaceCreate(dSpaceID parent, int axis_order) {
  return geomNew<dxSAPSpace>(parent, axis_order);
}
