// miniZEL: the quadtree space (see space_quadtree.h).
#include "collision/space_quadtree.h"

#include <minizel/space_kinds.h>

#include <cmath>

using namespace zel;

namespace {

// Broad-phase collision over a fixed tree of rectangles in the first two box axes, laid out once
// in a single array. A geom hangs on the deepest block that wholly holds its box, so its partners
// lie in that block, the blocks above it or the blocks below it. Adding or moving a geom only
// queues it; refreshBounds() must then bring boxes and blocks up to date, which both collide
// methods do before they walk the tree.
typedef dxQuadTreeBlock Block;

// A geom carries its own list links: space_word_a holds the next geom in the same block,
// space_word_b the block itself.
inline dxGeom *nextInBlock(const dxGeom *g) { return reinterpret_cast<dxGeom *>(g->space_word_a); }
inline void setNextInBlock(dxGeom *g, dxGeom *next) {
  g->space_word_a = reinterpret_cast<intptr_t>(next);
}
inline Block *blockOf(dxGeom *g) { return reinterpret_cast<Block *>(g->space_word_b); }

// Lay out the subtree of b (rectangle given) from blocks[*next] on.
void build(Block *blocks, uint32_t *next, Block *b, Block *parent, dScalar x0, dScalar x1,
           dScalar y0, dScalar y1, int depth) {
  // Siblings sit side by side, so one children pointer reaches all four. The caller starts *next
  // at 1 because the root takes slot 0.
  b->min_x = x0;
  b->max_x = x1;
  b->min_y = y0;
  b->max_y = y1;
  b->first = nullptr;
  b->count = 0;
  b->parent = parent;
  if (depth <= 0) {
    b->children = nullptr;
    return;
  }
  b->children = blocks + *next;
  *next += 4;
  const dScalar mx = x0 + (x1 - x0) * dScalar(0.5), my = y0 + (y1 - y0) * dScalar(0.5);
  build(blocks, next, b->children + 0, b, x0, mx, y0, my, depth - 1);
  build(blocks, next, b->children + 1, b, x0, mx, my, y1, depth - 1);
  build(blocks, next, b->children + 2, b, mx, x1, y0, my, depth - 1);
  build(blocks, next, b->children + 3, b, mx, x1, my, y1, depth - 1);
}

// The lower edge is inclusive and the upper exclusive, so a box fits at most one of four siblings.
// With a split at 4, a box from 1 to 4 fits neither half and stays in the parent.
inline bool fits(const Block *b, const dScalar *box) {
  return box[0] >= b->min_x && box[1] < b->max_x && box[2] >= b->min_y && box[3] < b->max_y;
}

inline bool meets(const Block *b, const dScalar *box) {
  return box[0] < b->max_x && box[1] >= b->min_x && box[2] < b->max_y && box[3] >= b->min_y;
}

// Climbs from start until the box fits, then descends as far as it still fits. A box outside the
// whole tree ends at the root, which accepts anything. Starting at the old block keeps small moves
// cheap.
Block *findBlock(Block *start, const dScalar *box) {
  Block *b = start;
  while (!fits(b, box) && b->parent != nullptr) b = b->parent;
  for (;;) {
    if (b->children == nullptr) return b;
    Block *inner = nullptr;
    for (int i = 0; i < 4 && inner == nullptr; ++i)
      if (fits(b->children + i, box)) inner = b->children + i;
    if (inner == nullptr) return b;
    b = inner;
  }
}

// count covers the whole subtree, so each ancestor is raised too; the collision walks rely on it
// to skip blocks.
void link(Block *b, dxGeom *g) {
  setNextInBlock(g, b->first);
  b->first = g;
  g->space_word_b = reinterpret_cast<intptr_t>(b);
  for (Block *a = b; a != nullptr; a = a->parent) ++a->count;
}

// The list is singly linked, so the predecessor is found by a scan from the head. The counts must
// drop along the same parent chain that link() raised.
void unlink(dxGeom *g) {
  Block *b = blockOf(g);
  if (b == nullptr) return;
  if (b->first == g) {
    b->first = nextInBlock(g);
  } else {
    for (dxGeom *p = b->first; p != nullptr; p = nextInBlock(p)) {
      if (nextInBlock(p) == g) {
        setNextInBlock(p, nextInBlock(g));
        break;
      }
    }
  }
  setNextInBlock(g, nullptr);
  g->space_word_b = 0;
  for (Block *a = b; a != nullptr; a = a->parent) --a->count;
}

// g against the members of b from `first` on, then against the subtrees of
// b's children that can hold a partner.
void collideGeomInBlock(Block *b, dxGeom *g, dxGeom *first, void *data,
                        dNearCallbackFn *callback) {
  for (dxGeom *m = first; m != nullptr; m = nextInBlock(m))
    if (m->isEligible()) filterPair(g, m, data, callback);
  if (b->children == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    Block *c = b->children + i;
    // An empty subtree is skipped. One holding a single geom is entered without the rectangle
    // test, and the counts lead straight down to that geom.
    if (c->count != 0 && (c->count == 1 || meets(c, g->aabb)))
      collideGeomInBlock(c, g, c->first, data, callback);
  }
}

// Every pair within b's subtree.
void collideBlock(Block *b, void *data, dNearCallbackFn *callback) {
  // Starting at the geom after g yields each pair within a block once, and never g with itself.
  // Pairs across levels are found from the upper geom only.
  for (dxGeom *g = b->first; g != nullptr; g = nextInBlock(g))
    if (g->isEligible()) collideGeomInBlock(b, g, nextInBlock(g), data, callback);
  if (b->children == nullptr) return;
  // A subtree with fewer than two geoms holds no pair.
  for (int i = 0; i < 4; ++i)
    if (b->children[i].count > 1) collideBlock(b->children + i, data, callback);
}

// Carries the caller's data and callback through a walk that passes the pair in the opposite
// order; swappedNear() turns it back.
struct Swapped {
  void *data;
  dNearCallbackFn *callback;
};
void swappedNear(void *data, dGeomID a, dGeomID b) {
  Swapped *s = static_cast<Swapped *>(data);
  s->callback(s->data, b, a);
}

}  // namespace

dxQuadTreeSpace::dxQuadTreeSpace(dxSpace *parent, const dScalar *centre, const dScalar *extents,
                                 int depth)
    : dxSpace(parent) {
  type = dClassQuadTreeSpace;
  // The space's own box is infinite along all three axes, and refreshBounds() here leaves it so.
  for (int i = 0; i < 6; ++i) aabb[i] = (i & 1) ? dInfinity : -dInfinity;
  if (depth < 0) depth = 0;
  // (4^(depth+1) - 1) / 3 blocks, refused when that does not fit in memory.
  uint64_t n = 0;
  // Depth 2 gives 1, 5, then 21 blocks. Stopping once n reaches 2^32 keeps the 64-bit arithmetic
  // from overflowing at large depths.
  for (int d = 0; d <= depth && n < (uint64_t(1) << 32); ++d) n = n * 4 + 1;
  if (n * sizeof(Block) >= (uint64_t(1) << 32)) return;
  blocks = static_cast<Block *>(dAlloc(uint32_t(n * sizeof(Block))));
  if (blocks == nullptr) return;
  block_count = uint32_t(n);
  uint32_t next = 1;
  // The upper edges are nudged up by one representable value because fits() excludes them; a box
  // ending exactly on the given extent still fits the root.
  build(blocks, &next, blocks, nullptr, centre[0] - extents[0],
        std::nextafter(centre[0] + extents[0], dInfinity), centre[1] - extents[1],
        std::nextafter(centre[1] + extents[1], dInfinity), depth);
}

dxQuadTreeSpace::~dxQuadTreeSpace() {
  if (blocks != nullptr) dFree(blocks, uint32_t(block_count * sizeof(Block)));
  blocks = nullptr;
  moved_list.release();
  // The base destruction then destroys or releases the members; the blocks
  // they point at are gone, and the base removal does not look at them.
}

dxGeom *dxQuadTreeSpace::geomAt(int) {
  dDebug(0, "dxQuadTreeSpace::getGeom() not yet implemented");
  return nullptr;
}

void dxQuadTreeSpace::addGeom(dxGeom *g) {
  moved_list.push(g);
  // The box may be out of date here, but the geom needs some block at once, since refreshBounds()
  // starts its search from blockOf(g).
  link(findBlock(blocks, g->aabb), g);
  dxSpace::addGeom(g);
}

void dxQuadTreeSpace::removeGeom(dxGeom *g) {
  unlink(g);
  int k = 0;
  // Compacts the queue in place and drops every entry for g, as a geom can be queued more than
  // once and a leftover pointer would be used by the next refresh.
  for (int i = 0; i < moved_list.size(); ++i)
    if (moved_list[i] != g) moved_list[k++] = moved_list[i];
  moved_list.setSize(k);
  dxSpace::removeGeom(g);
}

void dxQuadTreeSpace::markMoved(dxGeom *g) { moved_list.push(g); }

void dxQuadTreeSpace::refreshBounds() {
  ++lock_count;
  for (int i = 0; i < moved_list.size(); ++i) {
    dxGeom *g = moved_list[i];
    // A nested space brings its own contents up to date before its box is refreshed.
    if (g->isSpace()) static_cast<dxSpace *>(g)->refreshBounds();
    refreshBox(g);
    g->flags &= ~dGeomFlagMoved;
    Block *b = findBlock(blockOf(g), g->aabb);
    // Relinking only on a change of block avoids the list scan and the count updates for small
    // moves.
    if (b != blockOf(g)) {
      unlink(g);
      link(b, g);
    }
  }
  moved_list.clear();
  --lock_count;
}

void dxQuadTreeSpace::collideAll(void *data, dNearCallbackFn *callback) {
  ++lock_count;
  refreshBounds();
  collideBlock(blocks, data, callback);
  --lock_count;
}

void dxQuadTreeSpace::collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) {
  ++lock_count;
  refreshBounds();
  // g may belong to another space, in which case the refresh above did not cover it.
  refreshBox(g);
  Swapped swapped = {data, callback};
  // A geom from elsewhere has no block in this tree, so it is tested from the root down.
  if (g->parent_space != this) {
    collideGeomInBlock(blocks, g, blocks->first, &swapped, swappedNear);
  } else {
    Block *b = blockOf(g);
    collideGeomInBlock(b, g, b->first, &swapped, swappedNear);
    // The walk above covered g's block and those below. Larger or straddling geoms hang on the
    // ancestors, so those lists are checked too; other branches cannot overlap g. The member
    // already comes first here, so no swap is needed.
    for (Block *a = b->parent; a != nullptr; a = a->parent)
      for (dxGeom *m = a->first; m != nullptr; m = nextInBlock(m))
        if (m->isEligible()) filterPair(m, g, data, callback);
  }
  --lock_count;
}

extern "C" ZEL_API dSpaceID dQuadTreeSpaceCreate(dSpaceID parent, const dVec3 centre,
                                                 const dVec3 extents, int depth) {
  dxQuadTreeSpace *s = geomNew<dxQuadTreeSpace>(parent, centre, extents, depth);
  // The constructor leaves blocks null when the tree is too large or its allocation fails, and the
  // caller then gets null instead of a space without a tree.
  if (s != nullptr && s->blocks == nullptr) {
    dGeomDestroy(s);
    return nullptr;
  }
  return s;
}
