// miniZEL internal: the sweep-and-prune space.
//
// Members live in one of two arrays: the moved list (added or moved since
// the last refresh) and the geom list (refreshed). A member's space words
// hold its index in each (-1 where it is not). Each collideAll sorts the
// finite boxes by their minimum on the sweep axis and prunes along it; geoms
// unbounded on that axis are paired with everything without box tests.
#ifndef MINIZEL_SRC_COLLISION_SPACE_SAP_H
#define MINIZEL_SRC_COLLISION_SPACE_SAP_H

#include "collision/radix_sorter.h"
#include "collision/space.h"
#include "core/array.h"

struct dxSAPSpace : dxSpace {
  dxSAPSpace(dxSpace *parent, int axis_order);
  ~dxSAPSpace() override;

  void updateBounds() override {}
  dxGeom *geomAt(int i) override;
  void addGeom(dxGeom *g) override;
  void removeGeom(dxGeom *g) override;
  void markMoved(dxGeom *g) override;
  void refreshBounds() override;
  void collideAll(void *data, dNearCallbackFn *callback) override;
  void collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) override;

  struct Pair {
    int a, b;
  };

  dArray<dxGeom *> moved_list;
  dArray<dxGeom *> geom_list;
  dArray<dxGeom *> finite_list;    // scratch of collideAll
  dArray<dxGeom *> infinite_list;  // scratch of collideAll
  int ax0, ax1, ax2;               // offsets of each axis's minimum in a box
  dArray<Pair> pairs;              // indices into finite_list
  dArray<float> keys;              // sort keys of finite_list
  dArray<dScalar> extents;         // packed boxes of finite_list (6 per entry)
  zel::RadixSorter sorter;
};

#endif  // MINIZEL_SRC_COLLISION_SPACE_SAP_H
