// miniZEL internal: the exact primitive tests of the mesh queries.
//
// - triangle against a box centred at the origin: the separating-axis test of
//   Akenine-Moller ("Fast 3D triangle-box overlap testing", 2001): the box
//   face normals, the triangle normal and the nine products of box axes and
//   triangle edges;
// - ray against triangle: Moller and Trumbore ("Fast, minimum storage
//   ray/triangle intersection", 1997), with and without back-face culling;
// - triangle against triangle: separating axes (the two normals, the nine
//   edge-edge products and the six in-plane edge normals, the last ones for
//   coplanar pairs);
// - sphere against an axis-aligned box.
// Touching counts as overlap in every test.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_TRI_TESTS_H
#define MINIZEL_SRC_COLLISION_TRIMESH_TRI_TESTS_H

#include <algorithm>
#include <cmath>

namespace zel {
namespace mesh {

inline float tDot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void tSub(float *r, const float *a, const float *b) {
  r[0] = a[0] - b[0];
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
}
inline void tCross(float *r, const float *a, const float *b) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

// Box as (minx, miny, minz, maxx, maxy, maxz).
inline bool sphereOverlapsBox(const float *c, float radiusSq, const float *box) {
  float d = 0;
  for (int k = 0; k < 3; ++k) {
    if (c[k] < box[k]) {
      const float e = box[k] - c[k];
      d += e * e;
    } else if (c[k] > box[3 + k]) {
      const float e = c[k] - box[3 + k];
      d += e * e;
    }
  }
  return d <= radiusSq;
}

// Projections of the three points on axis a, against the interval [-r, r].
inline bool separatedOnAxis(const float *a, const float *v0, const float *v1, const float *v2,
                            const float *half) {
  const float p0 = tDot(a, v0), p1 = tDot(a, v1), p2 = tDot(a, v2);
  const float lo = std::min(p0, std::min(p1, p2));
  const float hi = std::max(p0, std::max(p1, p2));
  const float r = half[0] * std::fabs(a[0]) + half[1] * std::fabs(a[1]) + half[2] * std::fabs(a[2]);
  return lo > r || hi < -r;
}

// Triangle (v0, v1, v2), given in the box's frame with the box centre at the
// origin, against the box of half sizes `half`.
inline bool triangleOverlapsBox(const float *half, const float *v0, const float *v1,
                                const float *v2) {
  // Box face normals: the triangle's bounding box against the box.
  for (int k = 0; k < 3; ++k) {
    const float lo = std::min(v0[k], std::min(v1[k], v2[k]));
    const float hi = std::max(v0[k], std::max(v1[k], v2[k]));
    if (lo > half[k] || hi < -half[k]) return false;
  }
  float e[3][3];
  tSub(e[0], v1, v0);
  tSub(e[1], v2, v1);
  tSub(e[2], v0, v2);
  // Products of the box axes with the edges.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float axis[3] = {0, 0, 0};
      // unit axis i cross edge j
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      axis[i1] = -e[j][i2];
      axis[i2] = e[j][i1];
      if (separatedOnAxis(axis, v0, v1, v2, half)) return false;
    }
  }
  // Triangle plane.
  float n[3];
  tCross(n, e[0], e[1]);
  const float d = tDot(n, v0);
  const float r = half[0] * std::fabs(n[0]) + half[1] * std::fabs(n[1]) + half[2] * std::fabs(n[2]);
  return std::fabs(d) <= r;
}

// Determinant threshold of the ray-triangle test (as published).
constexpr float kRayTriEpsilon = 0.000001f;

// Ray (origin o, direction d) against the triangle; on a hit writes the
// distance t along d and the barycentric u, v (the hit is
// (1 - u - v) v0 + u v1 + v v2). With cull, only triangles whose front
// (counter-clockwise side) faces the ray are hit.
inline bool rayHitsTriangle(const float *o, const float *d, const float *v0, const float *v1,
                            const float *v2, bool cull, float &t, float &u, float &v) {
  float e1[3], e2[3], p[3], s[3], q[3];
  tSub(e1, v1, v0);
  tSub(e2, v2, v0);
  tCross(p, d, e2);
  const float det = tDot(e1, p);
  tSub(s, o, v0);
  if (cull) {
    if (det < kRayTriEpsilon) return false;
    u = tDot(s, p);
    if (u < 0 || u > det) return false;
    tCross(q, s, e1);
    v = tDot(d, q);
    if (v < 0 || u + v > det) return false;
    const float inv = 1.0f / det;
    t = tDot(e2, q) * inv;
    u *= inv;
    v *= inv;
    return true;
  }
  if (det > -kRayTriEpsilon && det < kRayTriEpsilon) return false;
  const float inv = 1.0f / det;
  u = tDot(s, p) * inv;
  if (u < 0 || u > 1) return false;
  tCross(q, s, e1);
  v = tDot(d, q) * inv;
  if (v < 0 || u + v > 1) return false;
  t = tDot(e2, q) * inv;
  return true;
}

inline void projectTriangle(const float *a, const float (*t)[3], float &lo, float &hi) {
  const float p0 = tDot(a, t[0]), p1 = tDot(a, t[1]), p2 = tDot(a, t[2]);
  lo = std::min(p0, std::min(p1, p2));
  hi = std::max(p0, std::max(p1, p2));
}

inline bool separatesTriangles(const float *a, const float (*p)[3], const float (*q)[3]) {
  float plo, phi, qlo, qhi;
  projectTriangle(a, p, plo, phi);
  projectTriangle(a, q, qlo, qhi);
  return phi < qlo || qhi < plo;
}

// Two triangles in the same frame.
inline bool trianglesOverlap(const float (*p)[3], const float (*q)[3]) {
  float ep[3][3], eq[3][3], np[3], nq[3], axis[3];
  for (int k = 0; k < 3; ++k) {
    tSub(ep[k], p[(k + 1) % 3], p[k]);
    tSub(eq[k], q[(k + 1) % 3], q[k]);
  }
  tCross(np, ep[0], ep[1]);
  tCross(nq, eq[0], eq[1]);
  if (separatesTriangles(np, p, q) || separatesTriangles(nq, p, q)) return false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      tCross(axis, ep[i], eq[j]);
      if (separatesTriangles(axis, p, q)) return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    tCross(axis, np, ep[i]);
    if (separatesTriangles(axis, p, q)) return false;
    tCross(axis, nq, eq[i]);
    if (separatesTriangles(axis, p, q)) return false;
  }
  return true;
}

}  // namespace mesh
}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_TRI_TESTS_H
