// miniZEL internal: how mesh code reads the caller's triangles.
//
// The vertex and index arrays belong to the caller and are read in place at
// the caller's strides; vertices are three floats or three doubles. Reads go
// through memcpy so that any stride the caller picked is a valid access.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_TRI_SOURCE_H
#define MINIZEL_SRC_COLLISION_TRIMESH_TRI_SOURCE_H

#include <cstdint>
#include <cstddef>
#include <cstring>

namespace zel {
namespace mesh {

struct TriangleSource {
  const void *vertices = nullptr;
  const void *indices = nullptr;
  int vertex_stride = 0;
  int vertex_count = 0;
  int triangle_stride = 0;
  int triangle_count = 0;
  bool single_precision = true;

  void indicesOf(int t, uint32_t out[3]) const {
    std::memcpy(out, static_cast<const char *>(indices) + static_cast<ptrdiff_t>(t) * triangle_stride,
                3 * sizeof(uint32_t));
  }
  void vertex(uint32_t i, float out[3]) const {
    const char *p = static_cast<const char *>(vertices) + static_cast<ptrdiff_t>(i) * vertex_stride;
    if (single_precision) {
      std::memcpy(out, p, 3 * sizeof(float));
    } else {
      double d[3];
      std::memcpy(d, p, sizeof d);
      out[0] = static_cast<float>(d[0]);
      out[1] = static_cast<float>(d[1]);
      out[2] = static_cast<float>(d[2]);
    }
  }
  // The three vertices of triangle t, in the mesh's own frame.
  void triangle(int t, float v[3][3]) const {
    uint32_t idx[3];
    indicesOf(t, idx);
    vertex(idx[0], v[0]);
    vertex(idx[1], v[1]);
    vertex(idx[2], v[2]);
  }
};

}  // namespace mesh
}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_TRI_SOURCE_H
