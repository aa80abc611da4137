// miniZEL: mass records.
//
// A record holds the inertia about the body-frame origin, not about the
// centre of mass. With X(v) the cross-product matrix (X(v) u = v x u), the
// parallel-axis theorem for a mass m whose centre sits at c reads
//
//   I_origin = I_com + m (|c|^2 E - c c^T) = I_com - m X(c) X(c)
//
// because X(c) X(c) = c c^T - |c|^2 E. Translation and the validity check
// both move between the two forms with this identity.
//
// The shape constructors work in double and round each stored field once, so
// a closed form such as the 12 kg 1x2x3 box lands on exact float moments.
#include <minizel/mass.h>
#include <minizel/matrix.h>

#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/vecops.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFourThirdsPi = 4.1887903296220665;
// These two factors are taken at float precision on purpose: the moments
// then match what single-precision callers compute from the same formulas.
constexpr double kTwoFifths = static_cast<double>(0.4f);
constexpr double kOneTwelfth = static_cast<double>(1.0f / 12.0f);

inline bool isAxisCode(int direction) { return direction >= 1 && direction <= 3; }

inline void setDiagonal(dMass *m, double value) {
  const dScalar v = static_cast<dScalar>(value);
  m->I[0] = v;
  m->I[5] = v;
  m->I[10] = v;
}

// Restore symmetry from the upper triangle, so rounding in the products
// cannot leave I01 != I10 and friends.
inline void mirrorUpperTriangle(dScalar *I) {
  I[4] = I[1];
  I[8] = I[2];
  I[9] = I[6];
}

}  // namespace

extern "C" ZEL_API void dMassSetZero(dMass *m) { std::memset(m, 0, sizeof(dMass)); }

extern "C" ZEL_API void dMassSetParameters(dMass *m, dScalar themass, dScalar cx, dScalar cy,
                                           dScalar cz, dScalar I11, dScalar I22, dScalar I33,
                                           dScalar I12, dScalar I13, dScalar I23) {
  dMassSetZero(m);
  m->mass = themass;
  zel::set3(m->com, cx, cy, cz);
  m->I[0] = I11;
  m->I[5] = I22;
  m->I[10] = I33;
  m->I[1] = m->I[4] = I12;
  m->I[2] = m->I[8] = I13;
  m->I[6] = m->I[9] = I23;
  // Invalid parameters are stored all the same; the caller asks dMassCheck.
  (void)dMassCheck(m);
}

extern "C" ZEL_API void dMassSetSphere(dMass *m, dScalar density, dScalar radius) {
  const double r = radius;
  dMassSetSphereTotal(m, static_cast<dScalar>(kFourThirdsPi * r * r * r * density), radius);
}

extern "C" ZEL_API void dMassSetSphereTotal(dMass *m, dScalar total_mass, dScalar radius) {
  dMassSetZero(m);
  const double r = radius;
  m->mass = total_mass;
  setDiagonal(m, kTwoFifths * total_mass * r * r);
}

// Capsule of cylinder length L and radius r along one body axis:
//   caps   M1 = rho 4/3 pi r^3   (the two hemispheres together)
//   barrel M2 = rho pi r^2 L
// Each hemisphere has 2/5 m r^2 about any axis through the centre of its flat
// face and its centroid 3r/8 from that face; moving it to the capsule centre,
// L/2 + 3r/8 away, gives M1 (2/5 r^2 + 3/8 r L + 1/4 L^2) perpendicular. The
// barrel adds M2 (r^2/4 + L^2/12); about the long axis the moments are
// 2/5 M1 r^2 and 1/2 M2 r^2.
extern "C" ZEL_API void dMassSetCapsule(dMass *m, dScalar density, int direction, dScalar radius,
                                        dScalar length) {
  dMassSetZero(m);
  // An unknown axis has no diagonal element to receive the axial moment: the
  // record stays empty, which dMassCheck reports as invalid.
  if (!isAxisCode(direction)) return;
  const double r = radius;
  const double L = length;
  const double M1 = kFourThirdsPi * r * r * r * density;
  const double M2 = kPi * r * r * L * density;
  m->mass = static_cast<dScalar>(M1 + M2);
  const double Ia =
      M1 * (kTwoFifths * r * r + 0.375 * r * L + 0.25 * L * L) + M2 * (0.25 * r * r + L * L * kOneTwelfth);
  const double Ib = (kTwoFifths * M1 + 0.5 * M2) * r * r;
  setDiagonal(m, Ia);
  m->I[5 * (direction - 1)] = static_cast<dScalar>(Ib);
}

extern "C" ZEL_API void dMassSetCapsuleTotal(dMass *m, dScalar total_mass, int direction,
                                             dScalar radius, dScalar length) {
  dMassSetCapsule(m, 1, direction, radius, length);
  dMassAdjust(m, total_mass);
}

extern "C" ZEL_API void dMassSetCappedCylinder(dMass *m, dScalar density, int direction,
                                               dScalar radius, dScalar length) {
  dMassSetCapsule(m, density, direction, radius, length);
}

extern "C" ZEL_API void dMassSetCappedCylinderTotal(dMass *m, dScalar total_mass, int direction,
                                                    dScalar radius, dScalar length) {
  dMassSetCapsuleTotal(m, total_mass, direction, radius, length);
}

extern "C" ZEL_API void dMassSetCylinder(dMass *m, dScalar density, int direction, dScalar radius,
                                         dScalar length) {
  const double r = radius;
  dMassSetCylinderTotal(m, static_cast<dScalar>(kPi * r * r * length * density), direction, radius,
                        length);
}

// Solid cylinder: M (r^2/4 + L^2/12) about the axes across it, M r^2 / 2
// about its own axis.
extern "C" ZEL_API void dMassSetCylinderTotal(dMass *m, dScalar total_mass, int direction,
                                              dScalar radius, dScalar length) {
  dMassSetZero(m);
  if (!isAxisCode(direction)) return;  // see dMassSetCapsule
  const double r = radius;
  const double L = length;
  const double M = total_mass;
  m->mass = total_mass;
  setDiagonal(m, M * (0.25 * r * r + L * L * kOneTwelfth));
  m->I[5 * (direction - 1)] = static_cast<dScalar>(0.5 * M * r * r);
}

extern "C" ZEL_API void dMassSetBox(dMass *m, dScalar density, dScalar lx, dScalar ly, dScalar lz) {
  dMassSetBoxTotal(m, static_cast<dScalar>(double(lx) * ly * lz * density), lx, ly, lz);
}

extern "C" ZEL_API void dMassSetBoxTotal(dMass *m, dScalar total_mass, dScalar lx, dScalar ly,
                                         dScalar lz) {
  dMassSetZero(m);
  const double k = total_mass * kOneTwelfth;
  const double x2 = double(lx) * lx, y2 = double(ly) * ly, z2 = double(lz) * lz;
  m->mass = total_mass;
  m->I[0] = static_cast<dScalar>(k * (y2 + z2));
  m->I[5] = static_cast<dScalar>(k * (x2 + z2));
  m->I[10] = static_cast<dScalar>(k * (x2 + y2));
}

extern "C" ZEL_API void dMassAdjust(dMass *m, dScalar newmass) {
  const dScalar s = newmass / m->mass;
  // Scaling an empty record would fill its inertia with 0 * inf = NaN; an
  // empty record has no distribution to scale, so it stays as it is.
  if (!std::isfinite(s)) return;
  m->mass = newmass;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m->I[4 * i + j] *= s;
}

// I_new = I_com - m X(c')X(c') with I_com = I + m X(c)X(c).
extern "C" ZEL_API void dMassTranslate(dMass *m, dScalar x, dScalar y, dScalar z) {
  dScalar X[12] = {0}, XXold[12] = {0}, XXnew[12] = {0};
  dVec3 c2 = {m->com[0] + x, m->com[1] + y, m->com[2] + z, 0};
  zel::setCrossMatrix(X, m->com);
  zel::mul0_333(XXold, X, X);
  zel::setCrossMatrix(X, c2);
  zel::mul0_333(XXnew, X, X);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m->I[4 * i + j] += m->mass * (XXold[4 * i + j] - XXnew[4 * i + j]);
  mirrorUpperTriangle(m->I);
  zel::copy3(m->com, c2);
}

extern "C" ZEL_API void dMassRotate(dMass *m, const dScalar *R) {
  dScalar RI[12] = {0}, RIRt[12] = {0};
  zel::mul0_333(RI, R, m->I);
  zel::mul2_333(RIRt, RI, R);
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) m->I[4 * i + j] = RIRt[4 * i + j];
  mirrorUpperTriangle(m->I);
  dVec3 c;
  zel::mul0_331(c, R, m->com);
  zel::copy3(m->com, c);
}

extern "C" ZEL_API void dMassAdd(dMass *a, const dMass *b) {
  const dScalar total = a->mass + b->mass;
  // Two empty records combine into an empty one centred on the origin rather
  // than into a NaN centre.
  const dScalar k = (total != 0) ? dScalar(1) / total : dScalar(0);
  for (int i = 0; i < 3; ++i) a->com[i] = (a->com[i] * a->mass + b->com[i] * b->mass) * k;
  a->mass = total;
  for (int i = 0; i < 12; ++i) a->I[i] += b->I[i];
}

extern "C" ZEL_API int dMassCheck(const dMass *m) {
  if (!(m->mass > 0)) return 0;  // also rejects NaN
  if (!dIsPositiveDefinite(m->I, 3)) return 0;
  // Inertia about the centre of mass: J = I + m X(c) X(c). A centre far from
  // the origin with a small I drives J indefinite: no real body has it.
  dScalar X[12] = {0}, J[12] = {0};
  zel::setCrossMatrix(X, m->com);
  zel::mul0_333(J, X, X);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) J[4 * i + j] = m->I[4 * i + j] + m->mass * J[4 * i + j];
  return dIsPositiveDefinite(J, 3) ? 1 : 0;
}
