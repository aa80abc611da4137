// miniZEL: the transmission joint (see transmission.h).
#include "joints/transmission.h"

#include <cmath>

#include "joints/joint_geometry.h"

using namespace zel;

namespace {

constexpr dScalar kTwoPi = dScalar(6.2831855);

// v normalised, or x when it has no length.
void unitOrX(dScalar *v) {
  // Writes a fourth element, so callers must pass arrays of at least four.
  v[3] = 0;
  normalize3(v);
}

// The wheel's angle from its contact frame: the angle phi of the contact
// seen from the wheel, unwrapped so that it lands within a half turn of the
// prediction from the previous angle and the spin.
dScalar followAngle(dScalar previous, dScalar spin, dScalar step_rate, const dScalar *L,
                    const dVec3 *frame) {
  // atan2 knows the angle only within one turn, from -pi to pi; the full turns have to come from
  // the prediction P.
  dScalar phi = std::atan2(dot3(L, frame[1]), dot3(L, frame[0]));
  const dScalar P = previous + spin / step_rate;
  // Brings phi into the same full turn as P, counting from zero. With P = 6.3 and phi = 0.02,
  // floor(P / 2 pi) is 1 and phi becomes about 6.303. The branch below mirrors this for negative
  // angles, and near zero the raw atan2 value is kept.
  if (P > dScalar(M_PI / 2)) {
    if (phi < 0) phi += kTwoPi;
    phi += dScalar(std::floor(P / (2 * M_PI)) * (2 * M_PI));
  } else if (P < -dScalar(M_PI / 2)) {
    if (phi > 0) phi -= kTwoPi;
    phi += dScalar(std::ceil(P / (2 * M_PI)) * (2 * M_PI));
  }
  // Corrects the case where P and phi lie on either side of a turn boundary. With P = 6.25 and phi
  // = 0.02 the floor above adds nothing, the difference of 6.23 exceeds pi, and one more turn
  // gives about 6.303.
  if (P - phi > dScalar(M_PI)) phi += kTwoPi;
  if (P - phi < -dScalar(M_PI)) phi -= kTwoPi;
  // An infinite prediction, such as a nonzero spin divided by a step rate of zero, would carry
  // into phi and stay in the stored angle at every later step, so the angle restarts at 0.
  return std::isfinite(phi) ? phi : 0;
}

}  // namespace

dxJointTransmission::dxJointTransmission(dxWorld *w) : dxJoint(w) {
  // FillRows reads both bodies without a null test, so the joint must not be stepped with only one
  // attached.
  flags |= dxJointFlagTwoBodies;
  for (int i = 0; i < 4; ++i) {
    contact_point1[i] = contact_point2[i] = 0;
    axis1[i] = axis2[i] = anchor1[i] = anchor2[i] = 0;
    for (int k = 0; k < 3; ++k) contact_frame1[k][i] = contact_frame2[k][i] = 0;
  }
  axis1[0] = 1;
  axis2[0] = 1;
  // Copied once at creation. FillRows uses this erp and ignores the world_erp it is given, so a
  // later change to the world's values does not reach the joint.
  erp = w->ERP;
  cfm = w->CFM;
}

void dxJointTransmission::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                                   dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                                   int *friction_index) {
  const dxBody *b[2] = {body1(), body2()};
  dScalar *axes[2] = {axis1, axis2};
  const dScalar *anchors[2] = {anchor1, anchor2};
  dScalar A[2][4], X[2][4], C[2][4], N[2][4];
  for (int i = 0; i < 2; ++i) {
    // A becomes the wheel centres and X the axes, both in world space; everything up to the
    // contact frames is worked out there.
    mul0_331(A[i], b[i]->rotation, anchors[i]);
    addTo3(A[i], b[i]->pos);
    mul0_331(X[i], b[i]->rotation, axes[i]);
    A[i][3] = X[i][3] = 0;
  }
  // Opposed axes would give the two angles opposite senses, so axis 1 is turned to agree with axis
  // 2. The stored axis changes too, and dJointGetTransmissionAxis1 then returns the turned one.
  // This happens only at an update, because the contact frames, and so the angles, are built on
  // the axis.
  if (needs_update && dot3(X[0], X[1]) < 0) {
    scaleInPlace3(axis1, -1);
    scaleInPlace3(X[0], -1);
  }

  // Contact points and normals.
  int geometry = mode;
  dScalar kappa = 0, den = 0;
  if (mode == dTransmissionModeIntersecting) {
    kappa = dot3(X[0], X[1]);
    // den is the squared sine of the angle between the axes and divides below. Only the local
    // geometry changes, so the mode set by the caller is tried again at the next step.
    den = 1 - kappa * kappa;
    // Parallel axes have no common point: they are parallel gears.
    if (!(den > dScalar(1e-6))) geometry = dTransmissionModeParallel;
  }
  if (geometry == dTransmissionModeIntersecting) {
    dScalar n[3], I[3];
    cross3(n, X[0], X[1]);
    const dScalar s1 = dot3(X[0], A[0]), s2 = dot3(X[1], A[1]);
    // Solves X1 . I = s1 and X2 . I = s2 for I = u X1 + v X2, a point lying in both wheel planes.
    // With kappa = 0.5, s1 = 1 and s2 = 0.5, den is 0.75, u is 1 and v is 0, and indeed X1 . X1 =
    // 1 and X2 . X1 = 0.5.
    const dScalar u = (s1 - s2 * kappa) / den, v = (s2 - s1 * kappa) / den;
    for (int c = 0; c < 3; ++c) I[c] = u * X[0][c] + v * X[1][c];
    for (int i = 0; i < 2; ++i) {
      dScalar d[3];
      sub3(d, A[i], I);
      const dScalar t = dot3(n, d);
      for (int c = 0; c < 3; ++c) C[i][c] = I[c] + t * n[c];
      copy3(N[i], n);
    }
  } else if (geometry == dTransmissionModeChain) {
    dScalar d[4];
    sub3(d, A[0], A[1]);
    const dScalar len = length3(d);
    if (len > 0) {
      // The cosine of the angle between the line of centres and the radius to the tangent point.
      // Radii 1 and 2 at distance 2 give 0.5. The clamp covers one wheel lying inside the other,
      // where no common tangent exists and the square root below would get a negative number.
      kappa = (radius2 - radius1) / len;
      kappa = kappa < -1 ? -1 : kappa > 1 ? 1 : kappa;
    } else {
      kappa = radius2 > radius1 ? 1 : radius2 < radius1 ? -1 : 0;
    }
    const dScalar s = std::sqrt(1 - kappa * kappa);
    unitOrX(d);
    // In this mode the radii are inputs that place the contacts, so the caller has to set them; in
    // the gear modes the update below measures them from the contacts.
    const dScalar radii[2] = {radius1, radius2};
    for (int i = 0; i < 2; ++i) {
      // The tangent point: along the line of centres by r kappa and across
      // it, in the wheel's plane, by r sqrt(1 - kappa^2).
      dScalar across[3], o[4];
      cross3(across, d, X[i]);
      for (int c = 0; c < 3; ++c) o[c] = radii[i] * kappa * d[c] + radii[i] * s * across[c];
      add3(C[i], A[i], o);
      cross3(N[i], o, X[i]);
      unitOrX(N[i]);
    }
  } else {
    dScalar d[4];
    sub3(d, A[1], A[0]);
    const dScalar r1 = ratio + 1;
    // The fraction of the way from centre 1 to centre 2. A ratio of 3 gives 0.75, which leaves
    // radii in the proportion 3 : 1. A ratio of -1 or an infinite one has no usable quotient, and
    // the midpoint is taken.
    const dScalar t = (r1 != 0 && std::isfinite(ratio / r1)) ? ratio / r1 : dScalar(0.5);
    for (int c = 0; c < 3; ++c) C[0][c] = C[1][c] = A[0][c] + d[c] * t;
    unitOrX(d);
    cross3(N[0], d, X[0]);
    cross3(N[1], d, X[1]);
  }

  dVec3 *frames[2] = {contact_frame1, contact_frame2};
  // Fixes the reference for the angles in each body's own frame: u points at the contact, w is the
  // axis and v = w x u completes the frame. The frames then turn with the bodies, and the angles
  // count from zero again.
  if (needs_update) {
    dScalar *radii[2] = {&radius1, &radius2};
    dScalar *angles[2] = {&angle1, &angle2};
    for (int i = 0; i < 2; ++i) {
      dScalar D[3];
      sub3(D, C[i], A[i]);
      *radii[i] = length3(D);
      dScalar *u = frames[i][0], *v = frames[i][1], *w = frames[i][2];
      mul1_331(u, b[i]->rotation, D);
      unitOrX(u);
      copy3(w, axes[i]);
      cross3(v, w, u);
      u[3] = v[3] = w[3] = 0;
      *angles[i] = 0;
    }
    needs_update = 0;
    // A wheel of no size has no ratio; the last one stays.
    if (radius2 > 0) ratio = radius1 / radius2;
  }

  // Each wheel's angle from where its contact now lies.
  dScalar *angles[2] = {&angle1, &angle2};
  for (int i = 0; i < 2; ++i) {
    dScalar D[3], L[3];
    sub3(D, C[i], A[i]);
    mul1_331(L, b[i]->rotation, D);
    *angles[i] = followAngle(*angles[i], dot3(X[i], b[i]->avel), step_rate, L, frames[i]);
  }

  dScalar D1[3], D2[3];
  // Uses the distances of this step's contacts, not the stored radii, which date from the last
  // update.
  sub3(D1, C[0], A[0]);
  sub3(D2, C[1], A[1]);
  const dScalar arc1 = length3(D1) * angle1, arc2 = length3(D2) * angle2;
  // Wheels in step give zero. Gears of radius 1 and 2 with angles 0.4 and -0.2 sum to 0.4 - 0.4; a
  // chain on the same wheels needs 0.4 and 0.2, hence the difference.
  dScalar e = geometry == dTransmissionModeChain ? arc1 - arc2 : arc1 + arc2;
  // Comes after the angles have been followed, so the frames always see the contact on the same
  // strand, and a change of strand does not jump the angles.
  if (mode == dTransmissionModeChain && e < 0) {
    // The chain pulls on its other strand: the tangent points mirror across
    // the plane of the wheel's axis and the line of centres, through the
    // wheel's centre, and the rim directions turn with them.
    dScalar q[3];
    sub3(q, A[0], A[1]);
    for (int i = 0; i < 2; ++i) {
      dScalar m[3];
      cross3(m, X[i], q);
      const dScalar mm = dot3(m, m);
      // The centres coincide or lie along the axis, so there is no mirror plane and the contact
      // stays where it is.
      if (!(mm > 0)) continue;
      dScalar rel[3];
      sub3(rel, C[i], A[i]);
      addScaled3(C[i], m, -2 * dot3(rel, m) / mm);
      // The mirrored direction is also negated, which keeps the rim moving in the same sense of
      // rotation on the other strand. With m along y, N = (0.8, 0.6, 0) becomes (-0.8, 0.6, 0).
      const dScalar t = 2 * dot3(N[i], m) / mm;
      for (int c = 0; c < 3; ++c) N[i][c] = t * m[c] - N[i][c];
    }
  }

  // The cfm and the contact points are stored even when the play leaves the row without force.
  rhs_cfm[1] = cfm;
  copy3(contact_point1, C[0]);
  copy3(contact_point2, C[1]);
  if (backlash == 0 || std::fabs(e) > backlash) {
    dScalar r[3];
    copy3(j1, N[0]);
    sub3(r, C[0], b[0]->pos);
    cross3(j1 + 3, r, N[0]);
    for (int c = 0; c < 3; ++c) j2[c] = -N[1][c];
    sub3(r, C[1], b[1]->pos);
    // The swapped order of the cross product supplies the minus sign that matches the -N2 in the
    // linear part.
    cross3(j2 + 3, N[1], r);
    const dScalar k = step_rate * erp;
    // Only the excess over the play is corrected, and the bounds let the row push only back
    // towards the band. With backlash 0.1 and e = 0.15 the right side is -0.05 k and the force may
    // only be negative. Without backlash the bounds are not touched here and the row acts both
    // ways, as CountRows announces with its unbounded count.
    if (e > 0) {
      if (backlash > 0) {
        lo_hi[0] = -dInfinity;
        lo_hi[1] = 0;
      }
      rhs_cfm[0] = -k * (e - backlash);
    } else {
      if (backlash > 0) {
        lo_hi[0] = 0;
        lo_hi[1] = dInfinity;
      }
      rhs_cfm[0] = -k * (e + backlash);
    }
  } else {
    // Within the play: the row is empty and its force held at zero.
    lo_hi[0] = 0;
    lo_hi[1] = 0;
  }
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateTransmission(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointTransmission>(w, g);
}

extern "C" ZEL_API void dJointSetTransmissionMode(dJointID j, int mode) {
  // Stores the mode without asking for an update, so the frames, radii and angles carry over. The
  // value is not checked: FillRows treats anything but intersecting or chain as parallel.
  if (dxJointTransmission *t = jointAs<dxJointTransmission>(j)) t->mode = mode;
}

extern "C" ZEL_API int dJointGetTransmissionMode(dJointID j) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  return t != nullptr ? t->mode : 0;
}

// Turns a world direction into the body's frame and normalises it. The body must already be
// attached, otherwise the call leaves the axis as it was.
static void storeAxis(const dxBody *b, dScalar *axis, dScalar x, dScalar y, dScalar z) {
  if (b == nullptr) return;
  const dScalar v[3] = {x, y, z};
  mul1_331(axis, b->rotation, v);
  axis[3] = 0;
  normalize3(axis);
}

// Stores a world point relative to the body, so the wheel centre moves with it. Like storeAxis, it
// does nothing without the body.
static void storeAnchor(const dxBody *b, dScalar *anchor, dScalar x, dScalar y, dScalar z) {
  if (b == nullptr) return;
  const dScalar p[3] = {x, y, z};
  dScalar d[3];
  sub3(d, p, b->pos);
  mul1_331(anchor, b->rotation, d);
  anchor[3] = 0;
}

extern "C" ZEL_API void dJointSetTransmissionAxis(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return;
  storeAxis(t->body1(), t->axis1, x, y, z);
  storeAxis(t->body2(), t->axis2, x, y, z);
  // Asks the next FillRows to rebuild the frames and restart both angles at zero, so arc error
  // gathered so far is dropped. The other axis and anchor setters do the same.
  t->needs_update = 1;
}

extern "C" ZEL_API void dJointSetTransmissionAxis1(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return;
  storeAxis(t->body1(), t->axis1, x, y, z);
  t->needs_update = 1;
}

extern "C" ZEL_API void dJointSetTransmissionAxis2(dJointID j, dScalar x, dScalar y, dScalar z) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return;
  storeAxis(t->body2(), t->axis2, x, y, z);
  t->needs_update = 1;
}

extern "C" ZEL_API void dJointSetTransmissionAnchor1(dJointID j, dScalar x, dScalar y,
                                                     dScalar z) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return;
  storeAnchor(t->body1(), t->anchor1, x, y, z);
  t->needs_update = 1;
}

extern "C" ZEL_API void dJointSetTransmissionAnchor2(dJointID j, dScalar x, dScalar y,
                                                     dScalar z) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return;
  storeAnchor(t->body2(), t->anchor2, x, y, z);
  t->needs_update = 1;
}

// Gives the world axis at the body's present rotation. Without the joint or the body, out is left
// unwritten, as in the other axis and anchor getters.
extern "C" ZEL_API void dJointGetTransmissionAxis1(dJointID j, dVec3 out) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t != nullptr && t->body1() != nullptr) mul0_331(out, t->body1()->rotation, t->axis1);
}

extern "C" ZEL_API void dJointGetTransmissionAxis(dJointID j, dVec3 out) {
  dJointGetTransmissionAxis1(j, out);
}

extern "C" ZEL_API void dJointGetTransmissionAxis2(dJointID j, dVec3 out) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t != nullptr && t->body2() != nullptr) mul0_331(out, t->body2()->rotation, t->axis2);
}

extern "C" ZEL_API void dJointGetTransmissionAnchor1(dJointID j, dVec3 out) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr || t->body1() == nullptr) return;
  mul0_331(out, t->body1()->rotation, t->anchor1);
  addTo3(out, t->body1()->pos);
}

extern "C" ZEL_API void dJointGetTransmissionAnchor2(dJointID j, dVec3 out) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr || t->body2() == nullptr) return;
  mul0_331(out, t->body2()->rotation, t->anchor2);
  addTo3(out, t->body2()->pos);
}

// Holds what the last FillRows found, so it reads zero before the first step and does not follow a
// body moved since.
extern "C" ZEL_API void dJointGetTransmissionContactPoint1(dJointID j, dVec3 out) {
  if (dxJointTransmission *t = jointAs<dxJointTransmission>(j)) copy3(out, t->contact_point1);
}

extern "C" ZEL_API void dJointGetTransmissionContactPoint2(dJointID j, dVec3 out) {
  if (dxJointTransmission *t = jointAs<dxJointTransmission>(j)) copy3(out, t->contact_point2);
}

// The setters only store the value and do not set needs_update. A new ratio moves the contact of
// parallel gears at the next FillRows, and new radii do so for a chain; in the gear modes the next
// update measures the radii again and overwrites them.
#define ZEL_TRANSMISSION_FIELD(Name, field)                                           \
  extern "C" ZEL_API void dJointSetTransmission##Name(dJointID j, dScalar value) {   \
    if (dxJointTransmission *t = jointAs<dxJointTransmission>(j)) t->field = value;  \
  }                                                                                   \
  extern "C" ZEL_API dScalar dJointGetTransmission##Name(dJointID j) {               \
    dxJointTransmission *t = jointAs<dxJointTransmission>(j);                         \
    return t != nullptr ? t->field : 0;                                               \
  }
ZEL_TRANSMISSION_FIELD(Ratio, ratio)
ZEL_TRANSMISSION_FIELD(Radius1, radius1)
ZEL_TRANSMISSION_FIELD(Radius2, radius2)
ZEL_TRANSMISSION_FIELD(Backlash, backlash)
#undef ZEL_TRANSMISSION_FIELD

extern "C" ZEL_API dScalar dJointGetTransmissionAngle1(dJointID j) {
  // The angle is not wrapped to one turn, and it goes back to zero at each update of the frames.
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  return t != nullptr ? t->angle1 : 0;
}

extern "C" ZEL_API dScalar dJointGetTransmissionAngle2(dJointID j) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  return t != nullptr ? t->angle2 : 0;
}

extern "C" ZEL_API void dJointSetTransmissionParam(dJointID j, int parameter, dScalar value) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return;
  // Only these two parameters exist for this joint; others are ignored here and read as 0 in the
  // getter.
  if (parameter == dJointParamCFM) t->cfm = value;
  else if (parameter == dJointParamERP) t->erp = value;
}

extern "C" ZEL_API dScalar dJointGetTransmissionParam(dJointID j, int parameter) {
  dxJointTransmission *t = jointAs<dxJointTransmission>(j);
  if (t == nullptr) return 0;
  if (parameter == dJointParamCFM) return t->cfm;
  if (parameter == dJointParamERP) return t->erp;
  return 0;
}
