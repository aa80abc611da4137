// miniZEL: the contact joint (see contact.h).
#include "joints/contact.h"

#include <cstring>

#include "joints/joint_geometry.h"

using namespace zel;

namespace {

// A negative coefficient acts as 0, and is stored so.
inline void clampNonNegative(dScalar &x) {
  if (x < 0) x = 0;
}

}  // namespace

// Decides which rows exist this step. FillRows repeats the same tests in the same order, so a
// change to one needs the same change in the other. Clamping writes back into the contact, which
// lets FillRows use the coefficients without checking for negatives.
void dxJointContact::CountRows(dJointRowCount &info) {
  dSurfaceParams &s = contact.surface;
  clampNonNegative(s.mu);
  int rows = 1, unbounded = 0;
  if (s.mode & dSurfaceMu2) {
    clampNonNegative(s.mu2);
    // With two coefficients each direction stands alone: an infinite mu and a mu2 of 0.5 give 1 +
    // 1 + 1 = 3 rows, one of them unbounded.
    rows += (s.mu > 0) + (s.mu2 > 0);
    unbounded += (s.mu == dInfinity) + (s.mu2 == dInfinity);
    if (s.mode & dSurfaceRolling) {
      dScalar *rho[3] = {&s.rho, &s.rho2, &s.rhoN};
      for (dScalar *r : rho) {
        clampNonNegative(*r);
        rows += (*r > 0);
        unbounded += (*r == dInfinity);
      }
    }
  } else {
    // One mu serves both directions, so friction adds two rows or none.
    if (s.mu > 0) rows = 3;
    if (s.mu == dInfinity) unbounded = 2;
    if (s.mode & dSurfaceRolling) {
      clampNonNegative(s.rho);
      // Likewise one rho serves all three rolling axes, for up to six rows in total.
      if (s.rho > 0) rows += 3;
      if (s.rho == dInfinity) unbounded += 3;
    }
  }
  row_count = rows;
  info.row_count = uint8_t(rows);
  info.unbounded_count = uint8_t(unbounded);
}

void dxJointContact::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                              dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                              int *friction_index) {
  const dSurfaceParams &s = contact.surface;
  const uint32_t mode = s.mode;
  dxBody *b1 = body1();
  dxBody *b2 = body2();

  dVec3 n = {contact.geom.normal[0], contact.geom.normal[1], contact.geom.normal[2], 0};
  // The rows push stored body 1 along n, so a swapped pair needs the opposite normal.
  if (isReversed()) scaleInPlace3(n, -1);
  dVec3 c1 = {0, 0, 0, 0}, c2 = {0, 0, 0, 0};
  sub3(c1, contact.geom.pos, b1->pos);
  if (b2 != nullptr) sub3(c2, contact.geom.pos, b2->pos);

  // Row 0: no approach along the normal.
  copy3(j1, n);
  cross3(j1 + 3, c1, n);
  if (b2 != nullptr) {
    scale3(j2, n, -1);
    // Body 2's part is -(c2 x n), written as n x c2.
    cross3(j2 + 3, n, c2);
  }

  const dScalar erp = (mode & dSurfaceSoftERP) ? s.soft_erp : world_erp;
  const dScalar k = step_rate * erp;
  // Penetration inside the surface layer is left alone. With depth 0.03, layer 0.01, step rate 100
  // and ERP 0.2, the correcting speed is 20 * 0.02 = 0.4.
  dScalar depth = contact.geom.depth - world->contact_surface_layer;
  if (depth < 0) depth = 0;
  const dScalar motion = (mode & dSurfaceMotionN) ? s.motionN : 0;
  dScalar rhs = k * depth + motion;
  // The cap comes before the bounce, so a rebound may be faster than the greatest correcting
  // speed.
  if (rhs > world->contact_max_correcting_vel) rhs = world->contact_max_correcting_vel;

  if (mode & dSurfaceBounce) {
    // Approach speed along the normal, relative to the moving surface.
    dScalar u = dot3(j1, b1->lvel) + dot3(j1 + 3, b1->avel);
    if (b2 != nullptr) u += dot3(j2, b2->lvel) + dot3(j2 + 3, b2->avel);
    u -= motion;
    // u is negative while the bodies close in. With u = -4, bounce_vel 1, bounce 0.5 and no
    // surface motion, 1 < 4 holds and the target becomes 2, used only if it beats the depth
    // correction. A negative bounce_vel turns bouncing off.
    if (s.bounce_vel >= 0 && s.bounce_vel < -u) {
      const dScalar b = motion - s.bounce * u;
      if (b > rhs) rhs = b;
    }
  }
  rhs_cfm[0] = rhs;
  if (mode & dSurfaceSoftCFM) rhs_cfm[1] = s.soft_cfm;
  // The contact can push but never pull.
  lo_hi[0] = 0;
  lo_hi[1] = dInfinity;

  if (row_count < 2) return;

  dVec3 t1 = {0, 0, 0, 0}, t2 = {0, 0, 0, 0};
  if (mode & dSurfaceFDir1) {
    copy3(t1, contact.fdir1);
    // fdir1 is used as given: t2 has unit length only if fdir1 is a unit vector perpendicular to
    // n.
    cross3(t2, n, t1);
  } else {
    planeSpace(n, t1, t2);
  }

  int row = 1;
  // Friction along t: a bounded row, scaled by the normal force with `approx`.
  auto frictionRow = [&](const dScalar *t, dScalar mu, uint32_t motion_bit, dScalar motion_v,
                         uint32_t slip_bit, dScalar slip, uint32_t approx_bit) {
    dScalar *a = j1 + row * j_skip;
    copy3(a, t);
    cross3(a + 3, c1, t);
    if (b2 != nullptr) {
      dScalar *b = j2 + row * j_skip;
      scale3(b, t, -1);
      cross3(b + 3, t, c2);
    }
    dScalar *rc = rhs_cfm + row * pair_skip;
    if (mode & motion_bit) rc[0] = motion_v;
    if (mode & slip_bit) rc[1] = slip;
    dScalar *lh = lo_hi + row * pair_skip;
    lh[0] = -mu;
    lh[1] = mu;
    // An infinite bound stays infinite: scaled by a zero normal force it
    // would turn into NaN.
    if ((mode & approx_bit) && mu != dInfinity) friction_index[row] = 0;
    ++row;
  };
  // A skipped direction leaves no gap: with mu at 0 and mu2 positive, the second direction takes
  // row 1.
  if (s.mu > 0)
    frictionRow(t1, s.mu, dSurfaceMotion1, s.motion1, dSurfaceSlip1, s.slip1,
                dSurfaceFrictionApprox1);
  const dScalar mu2 = (mode & dSurfaceMu2) ? s.mu2 : s.mu;
  if (mu2 > 0)
    frictionRow(t2, mu2, dSurfaceMotion2, s.motion2, dSurfaceSlip2, s.slip2,
                dSurfaceFrictionApprox2);

  if (mode & dSurfaceRolling) {
    const bool separate = (mode & dSurfaceMu2) != 0;
    const dScalar rho[3] = {s.rho, separate ? s.rho2 : s.rho, separate ? s.rhoN : s.rho};
    const dScalar *axes[3] = {t1, t2, n};
    const uint32_t approx[3] = {dSurfaceFrictionApprox1, dSurfaceFrictionApprox2,
                                dSurfaceFrictionApproxN};
    for (int i = 0; i < 3; ++i) {
      // Written this way the test also skips NaN, just as the count does.
      if (!(rho[i] > 0)) continue;
      // Only the angular half is written, so the row is a pure torque provided its linear half
      // arrives as zeros.
      copy3(j1 + row * j_skip + 3, axes[i]);
      if (b2 != nullptr) scale3(j2 + row * j_skip + 3, axes[i], -1);
      dScalar *lh = lo_hi + row * pair_skip;
      lh[0] = -rho[i];
      lh[1] = rho[i];
      if ((mode & approx[i]) && rho[i] != dInfinity) friction_index[row] = 0;
      ++row;
    }
  }
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateContact(dWorldID w, dJointGroupID g,
                                                const dContactDesc *desc) {
  dxJointContact *j = jointCreate<dxJointContact>(w, g);
  // The whole description is copied, so the caller may change or discard its own afterwards. desc
  // must not be null.
  if (j != nullptr) std::memcpy(&j->contact, desc, sizeof(dContactDesc));
  return j;
}
