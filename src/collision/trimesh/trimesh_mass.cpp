// miniZEL: mass of the solid a closed triangle mesh encloses.
//
// By the divergence theorem, the volume integrals of 1, x_i and x_i x_j over
// the solid are sums over its boundary triangles. For a triangle (a, b, c)
// wound counter-clockwise seen from outside, its share equals the signed
// integral over the tetrahedron (0, a, b, c), with D = a . (b x c):
//
//   volume    D / 6
//   x_i       D / 24  (a_i + b_i + c_i)
//   x_i x_j   D / 120 ((a_i + b_i + c_i)(a_j + b_j + c_j) + a_i a_j + b_i b_j + c_i c_j)
//
// These are exact polynomial integrals (the same sums the projection-based
// face integrals produce), accumulated in double. Triangles are taken in
// world coordinates, so the result is the solid at the geom's pose: com is
// the centroid and I the inertia about the world origin.
#include <minizel/mass.h>

#include "collision/trimesh/trimesh_geom.h"

extern "C" {

ZEL_API void dMassSetTrimesh(dMass *m, dScalar density, dGeomID g) {
  dMassSetZero(m);
  dxTriMesh *mesh = static_cast<dxTriMesh *>(g);
  zel::refreshPose(g);
  double T0 = 0, T1[3] = {0, 0, 0}, T2[3][3] = {{0}};
  const int n = mesh->data->triangle_count;
  for (int t = 0; t < n; ++t) {
    dVec3 w[3];
    zel::mesh::worldTriangle(mesh, t, w);
    double a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = w[0][k];
      b[k] = w[1][k];
      c[k] = w[2][k];
    }
    const double D = a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0]);
    double s[3];
    for (int k = 0; k < 3; ++k) s[k] = a[k] + b[k] + c[k];
    T0 += D / 6;
    for (int i = 0; i < 3; ++i) {
      T1[i] += D / 24 * s[i];
      for (int j = 0; j < 3; ++j)
        T2[i][j] += D / 120 * (s[i] * s[j] + a[i] * a[j] + b[i] * b[j] + c[i] * c[j]);
    }
  }
  const double rho = density;
  const double mass = rho * T0;
  m->mass = static_cast<dScalar>(mass);
  for (int k = 0; k < 3; ++k) m->com[k] = static_cast<dScalar>(T1[k] / T0);
  // Inertia about the origin: I = rho * integral of (|x|^2 E - x x^T).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double diag = i == j ? T2[0][0] + T2[1][1] + T2[2][2] : 0;
      m->I[4 * i + j] = static_cast<dScalar>(rho * (diag - T2[i][j]));
    }
}

ZEL_API void dMassSetTrimeshTotal(dMass *m, dScalar total_mass, dGeomID g) {
  dMassSetTrimesh(m, 1, g);
  dMassAdjust(m, total_mass);
}

}  // extern "C"
