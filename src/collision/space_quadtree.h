// miniZEL internal: the quadtree space, a fixed tree of rectangles over the
// x-y plane for large flat worlds.
//
// Each member sits in the smallest block whose rectangle holds its box (the
// root when none does); a block counts the members of its whole subtree, so
// searches skip empty subtrees. A member keeps the next geom of its block in
// space word A and its block in space word B. Moved members are queued and
// refiled by the next refresh.
#ifndef MINIZEL_SRC_COLLISION_SPACE_QUADTREE_H
#define MINIZEL_SRC_COLLISION_SPACE_QUADTREE_H

#include "collision/space.h"
#include "core/array.h"

struct dxQuadTreeBlock {
  dScalar min_x, max_x, min_y, max_y;  // upper bounds exclusive
  dxGeom *first;                       // the block's own members
  int count;                           // members here and below
  dxQuadTreeBlock *parent;
  dxQuadTreeBlock *children;  // 4 consecutive blocks, or null at the deepest level
};

struct dxQuadTreeSpace : dxSpace {
  dxQuadTreeSpace(dxSpace *parent, const dScalar *centre, const dScalar *extents, int depth);
  ~dxQuadTreeSpace() override;

  void updateBounds() override {}
  dxGeom *geomAt(int i) override;
  void addGeom(dxGeom *g) override;
  void removeGeom(dxGeom *g) override;
  void markMoved(dxGeom *g) override;
  void refreshBounds() override;
  void collideAll(void *data, dNearCallbackFn *callback) override;
  void collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) override;

  dxQuadTreeBlock *blocks = nullptr;  // the root first
  uint32_t block_count = 0;
  dArray<dxGeom *> moved_list;
};

#endif  // MINIZEL_SRC_COLLISION_SPACE_QUADTREE_H
