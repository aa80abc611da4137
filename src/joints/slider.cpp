// miniZEL: the slider joint (see slider.h).
#include "joints/slider.h"

#include "joints/joint_geometry.h"

using namespace zel;

namespace zel {

// Makes the bodies' present placement the joint's position 0: Position() called right after this
// reads 0. Without body 1 it returns before writing anything, so offset keeps its former content.
void sliderOffset(const dxJoint *j, dScalar *offset) {
  const dxBody *b1 = j->body1();
  if (b1 == nullptr) return;
  if (const dxBody *b2 = j->body2()) {
    dScalar d[3];
    sub3(d, b1->pos, b2->pos);
    mul1_331(offset, b2->rotation, d);
  } else {
    copy3(offset, b1->pos);
  }
  offset[3] = 0;
}

}  // namespace zel

dxJointSlider::dxJointSlider(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) axis1[i] = qrel[i] = offset[i] = 0;
  axis1[0] = 1;
  limot.Init(w);
}

// Projects the world displacement from position 0 onto the axis, so drift across the axis does not
// count. With no body 2, body 1 unrotated at (5, 1, 0), axis1 (1, 0, 0) and offset (2, 0, 0), d is
// (3, 1, 0) and the result is 3, or -3 for a reversed joint.
dScalar dxJointSlider::Position() const {
  const dxBody *b1 = body1();
  if (b1 == nullptr) return 0;
  dScalar a[3], d[3];
  mul0_331(a, b1->rotation, axis1);
  if (const dxBody *b2 = body2()) {
    dScalar o[3];
    mul0_331(o, b2->rotation, offset);
    for (int i = 0; i < 3; ++i) d[i] = b1->pos[i] - b2->pos[i] - o[i];
    return dot3(a, d);
  }
  sub3(d, b1->pos, offset);
  const dScalar pos = dot3(a, d);
  return isReversed() ? -pos : pos;
}

void dxJointSlider::CountRows(dJointRowCount &info) {
  info.unbounded_count = 5;
  info.row_count = limot.fmax > 0 ? 6 : 5;
  // Cleared first, because TestLimit is skipped when the stops are out of range and a limit found
  // at an earlier step would otherwise remain. The sixth row is counted for a powered motor or for
  // a reached stop.
  limot.limit = 0;
  if (linearStopsInRange(limot)) {
    if (limot.TestLimit(Position())) info.row_count = 6;
  }
}

void dxJointSlider::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                             dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                             int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  orientationRows(this, step_rate, world_erp, j_skip, j1, j2, pair_skip, rhs_cfm, qrel);

  dScalar a1[4], u[4], w[4];
  mul0_331(a1, b1->rotation, axis1);
  planeSpace(a1, u, w);
  dScalar *r3 = j1 + 3 * j_skip, *r4 = j1 + 4 * j_skip;
  copy3(r3, u);
  copy3(r4, w);
  dScalar d[3];
  if (b2 != nullptr) {
    dScalar *s3 = j2 + 3 * j_skip, *s4 = j2 + 4 * j_skip;
    for (int i = 0; i < 3; ++i) {
      s3[i] = -u[i];
      s4[i] = -w[i];
    }
    dScalar c[3], t[3];
    sub3(c, b2->pos, b1->pos);
    cross3(t, c, u);
    scaleInPlace3(t, dScalar(0.5));
    copy3(r3 + 3, t);
    copy3(s3 + 3, t);
    cross3(t, c, w);
    scaleInPlace3(t, dScalar(0.5));
    copy3(r4 + 3, t);
    copy3(s4 + 3, t);
    dScalar o[3];
    // c runs from body 1 to body 2, against the direction of offset, so d is minus the deviation
    // from position 0. With p1 - p2 = (4, 0.1, 0), R2 offset = (1, 0, 0) and the axis along x, d
    // is (-3, -0.1, 0). For u = (0, 1, 0) the right side is -0.1 k, which draws body 1 back to the
    // line, while the -3 along the axis is free travel.
    mul0_331(o, b2->rotation, offset);
    add3(d, c, o);
  } else {
    sub3(d, offset, b1->pos);
  }
  const dScalar k = step_rate * world_erp;
  rhs_cfm[3 * pair_skip] = k * dot3(u, d);
  rhs_cfm[4 * pair_skip] = k * dot3(w, d);

  // A reversed slider has no body 2 and measures its position the other way.
  if (isReversed()) scaleInPlace3(a1, -1);
  // The axis passed here has the same sign as Position(), so the row pushes in the sense in which
  // CountRows tested the stops.
  limot.AddRow(this, step_rate, j1 + 5 * j_skip, j2 + 5 * j_skip, rhs_cfm + 5 * pair_skip,
               lo_hi + 5 * pair_skip, a1, false);
}

// Takes the current pose as the one to hold. With body 1 present the offset is overwritten, so a
// shift made by dJointSetSliderAxisDelta is lost.
void dxJointSlider::RecomputeRelative() {
  sliderOffset(this, offset);
  relativeRotation(this, qrel);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateSlider(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointSlider>(w, g);
}

static void setSliderAxis(dxJointSlider *s, dScalar x, dScalar y, dScalar z, dScalar dx,
                          dScalar dy, dScalar dz) {
  setAxes(s, x, y, z, s->axis1, nullptr);
  sliderOffset(s, s->offset);
  // Without body 2 the delta moves position 0; with one it has no meaning.
  if (s->body1() != nullptr && s->body2() == nullptr) {
    // Must follow sliderOffset, which overwrites the offset. For a joint that is not reversed,
    // with body 1 at x = 2, the axis along x and dx = 1, offset[0] becomes 3 and Position() reads
    // -1.
    s->offset[0] += dx;
    s->offset[1] += dy;
    s->offset[2] += dz;
  }
  relativeRotation(s, s->qrel);
}

extern "C" ZEL_API void dJointSetSliderAxis(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (dxJointSlider *s = jointAs<dxJointSlider>(j)) setSliderAxis(s, x, y, z, 0, 0, 0);
}

extern "C" ZEL_API void dJointSetSliderAxisDelta(dJointID j, dScalar x, dScalar y, dScalar z,
                                                 dScalar dx, dScalar dy, dScalar dz) {
  if (dxJointSlider *s = jointAs<dxJointSlider>(j)) setSliderAxis(s, x, y, z, dx, dy, dz);
}

extern "C" ZEL_API void dJointGetSliderAxis(dJointID j, dVec3 out) {
  if (dxJointSlider *s = jointAs<dxJointSlider>(j)) getAxis1(s, out, s->axis1);
}

extern "C" ZEL_API dScalar dJointGetSliderPosition(dJointID j) {
  dxJointSlider *s = jointAs<dxJointSlider>(j);
  return s != nullptr ? s->Position() : 0;
}

// Projects the bodies' linear velocities on body 1's axis; their spins do not enter. The sign for
// a reversed joint matches Position().
extern "C" ZEL_API dScalar dJointGetSliderPositionRate(dJointID j) {
  dxJointSlider *s = jointAs<dxJointSlider>(j);
  if (s == nullptr || s->body1() == nullptr) return 0;
  dScalar a[3];
  mul0_331(a, s->body1()->rotation, s->axis1);
  if (const dxBody *b2 = s->body2()) return dot3(a, s->body1()->lvel) - dot3(a, b2->lvel);
  const dScalar rate = dot3(a, s->body1()->lvel);
  return s->isReversed() ? -rate : rate;
}

extern "C" ZEL_API void dJointSetSliderParam(dJointID j, int parameter, dScalar value) {
  if (dxJointSlider *s = jointAs<dxJointSlider>(j)) s->limot.Set(parameter, value);
}

extern "C" ZEL_API dScalar dJointGetSliderParam(dJointID j, int parameter) {
  dxJointSlider *s = jointAs<dxJointSlider>(j);
  return s != nullptr ? s->limot.Get(parameter) : 0;
}

// Adds to the force and torque accumulators instead of replacing them. A positive force drives the
// position upwards: body 1 is pushed along the axis and body 2 the opposite way.
extern "C" ZEL_API void dJointAddSliderForce(dJointID j, dScalar force) {
  dxJointSlider *s = jointAs<dxJointSlider>(j);
  if (s == nullptr || s->body1() == nullptr) return;
  dxBody *b1 = s->body1();
  if (s->isReversed()) force = -force;
  dScalar v[3];
  mul0_331(v, b1->rotation, s->axis1);
  scaleInPlace3(v, force);
  addTo3(b1->facc, v);
  if (dxBody *b2 = s->body2()) {
    subFrom3(b2->facc, v);
    // Applied at the two positions the forces would form a couple; the
    // torque c x v on each body cancels it, as if both acted at the midpoint.
    dScalar c[3], t[3];
    // With p1 at the origin, p2 = (0, 2, 0) and v = (1, 0, 0), the two forces form a couple of +2
    // about z. Here c = (0, 1, 0) and t = (0, 0, -1), which is added to both bodies and brings the
    // total to zero.
    for (int i = 0; i < 3; ++i) c[i] = dScalar(0.5) * (b2->pos[i] - b1->pos[i]);
    cross3(t, c, v);
    addTo3(b1->tacc, t);
    addTo3(b2->tacc, t);
  }
}
