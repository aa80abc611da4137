// Mesh terrains shared by the demo, the tests and the benchmarks.
#ifndef MINIZEL_EXAMPLES_TERRAIN_H
#define MINIZEL_EXAMPLES_TERRAIN_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace zelscenes {

// A square grid of n x n vertices, `cell` apart, centred on the origin in the
// x-y plane with heights along +z: (n - 1)^2 cells of two triangles each,
// counter-clockwise seen from above. bump scales gentle hills (0: flat).
struct GridTerrain {
  std::vector<float> vertices;     // three floats per vertex, packed
  std::vector<uint32_t> indices;   // three per triangle, packed
  int n = 0;
  float cell = 1;

  static float height(float x, float y, float bump) {
    return bump * (std::sin(0.37f * x) * std::cos(0.29f * y) + 0.5f * std::sin(0.11f * x + 0.23f * y));
  }

  GridTerrain(int size, float spacing, float bump) : n(size), cell(spacing) {
    const float half = 0.5f * spacing * (size - 1);
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) {
        const float x = i * spacing - half, y = j * spacing - half;
        vertices.push_back(x);
        vertices.push_back(y);
        vertices.push_back(height(x, y, bump));
      }
    for (int j = 0; j + 1 < size; ++j)
      for (int i = 0; i + 1 < size; ++i) {
        const uint32_t a = j * size + i, b = a + 1, c = a + size, d = c + 1;
        indices.insert(indices.end(), {a, b, d, a, d, c});
      }
  }
  int vertexCount() const { return static_cast<int>(vertices.size() / 3); }
  int indexCount() const { return static_cast<int>(indices.size()); }
  float halfSize() const { return 0.5f * cell * (n - 1); }
};

}  // namespace zelscenes

#endif  // MINIZEL_EXAMPLES_TERRAIN_H
