// miniZEL internal: height-field data records and the height-field geom.
//
// The collider works in grid coordinates: the other geom is moved into the
// field's frame and shifted by (half width, 0, half depth), so that grid
// point (x, z) lies at (x * sample width, height, z * sample depth). The
// cells under the other geom's box become two triangles each; coplanar
// triangles are merged into planes and the other geom meets each plane
// through its own plane collider, keeping the contacts that fall inside the
// plane's triangles. Grid points poking into the geom are caught by a final
// pass over the points of triangles whose planes gave nothing.
#ifndef MINIZEL_SRC_COLLISION_HEIGHTFIELD_HEIGHTFIELD_H
#define MINIZEL_SRC_COLLISION_HEIGHTFIELD_HEIGHTFIELD_H

#include <minizel/heightfield.h>

#include <cstdint>

#include "collision/geom.h"

struct dxHeightfieldGrid {
  dScalar width = 0;
  dScalar depth = 0;
  dScalar sample_width = 0;
  dScalar sample_depth = 0;
  dScalar sample_ratio = 0;
  dScalar inv_sample_width = 0;
  dScalar inv_sample_depth = 0;
  dScalar half_width = 0;
  dScalar half_depth = 0;
  dScalar min_height = 0;
  dScalar max_height = 0;
  dScalar thickness = 0;
  dScalar scale = 0;
  dScalar offset = 0;
  int32_t width_samples = 0;
  int32_t depth_samples = 0;
  int32_t copy = 0;
  int32_t wrap = 0;
  int32_t sample_type = 0;  // 0 function, 1 uint8, 2 int16, 3 float, 4 double
  const void *samples = nullptr;
  void *user_data = nullptr;
  dContactPoint scratch_contacts[10];
  dHeightSampleFn *height_fn = nullptr;
  uint32_t copy_bytes = 0;  // size of an owned sample copy

  // Height of grid point (x, z): wrapped or clamped, scaled and offset.
  dScalar sample(int x, int z) const;
  bool usable() const { return width_samples >= 2 && depth_samples >= 2; }
};

struct hfGridPoint {
  dVec3 pos;  // grid coordinates
  int xi, zi;
  uint8_t skip;
};

struct hfCellTriangle {
  hfGridPoint *v[3];
  dScalar normal[3];
  dScalar d;
  dScalar max_height;
  uint8_t upper;
  uint8_t merged;
};

struct hfMergedPlane {
  hfCellTriangle **list;
  uint32_t capacity;
  uint32_t count;
  dScalar max_height;
  dScalar normal[3];
  dScalar d;
};

struct dxHeightfield : dxGeom {
  static constexpr int kClass = dClassHeightfield;
  dxHeightfieldGrid *data;
  hfMergedPlane **plane_list = nullptr;
  hfMergedPlane *plane_store = nullptr;
  uint32_t plane_capacity = 0;
  // Every triangle joins exactly one plane, so the planes' lists are
  // consecutive runs of one shared array of triangle pointers.
  hfCellTriangle **plane_members = nullptr;
  uint32_t member_capacity = 0;
  // The merge's scratch, member_capacity each: the triangles sorted by
  // plane offset, each triangle's place in that order, and the links of the
  // list of those not yet merged.
  uint32_t *merge_scratch = nullptr;
  hfCellTriangle *triangle_store = nullptr;
  uint32_t triangle_capacity = 0;
  hfGridPoint **grid_rows = nullptr;
  hfGridPoint *grid_store = nullptr;
  uint32_t grid_capacity_x = 0;
  uint32_t grid_capacity_z = 0;

  dxHeightfield(dxSpace *space, dxHeightfieldGrid *d, bool placeable);
  ~dxHeightfield() override;
  void updateBounds() override;

  // Make room for the scratch of one call; false when memory runs out.
  bool reserveGrid(uint32_t nx, uint32_t nz);
  bool reserveTriangles(uint32_t n);
  bool reservePlanes(uint32_t n);
};

namespace zel {

int collideHeightfield(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_HEIGHTFIELD_HEIGHTFIELD_H
