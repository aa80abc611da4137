// miniZEL internal: the limit and motor of one joint axis.
//
// A free axis of a joint (an angle or a position along it) may have a low and
// a high stop and a motor. Both become at most one constraint row along the
// axis, filled after the joint's fixed rows:
//
//   free, powered      rhs = vel, |lambda| <= fmax, cfm = normal_cfm
//   past a stop        rhs = -stop_erp * step_rate * limit_err, cfm = stop_cfm,
//                      lambda >= 0 at the low stop, <= 0 at the high stop
//                      (unbounded when the stops coincide: the axis is locked)
//
// At a stop the row only pushes away from the stop, so a powered motor cannot
// be a second row there; its force is applied directly to the bodies instead,
// at most fmax (scaled by fudge_factor when it pulls away from the stop).
// Bounce raises the row's target to -bounce times the approach speed.
//
// The sign convention of the row: J1 . (v1, w1) + J2 . (v2, w2) is the rate of
// the joint's value, with J1 = +axis and J2 = -axis.
#ifndef MINIZEL_SRC_JOINTS_LIMITS_H
#define MINIZEL_SRC_JOINTS_LIMITS_H

#include <minizel/joint_kinds.h>

#include "core/common.h"

struct dxWorld;
struct dxJoint;

struct dxLimitMotor {
  dScalar vel;           // motor target velocity (angular or linear)
  dScalar fmax;          // motor force or torque budget; 0 = no motor
  dScalar low_stop;      // -inf = none
  dScalar high_stop;     // +inf = none
  dScalar fudge_factor;  // 0..1, scales the direct motor force at a stop
  dScalar normal_cfm;    // motor row cfm away from the stops
  dScalar stop_erp;      // error reduction at a stop
  dScalar stop_cfm;      // cfm at a stop
  dScalar bounce;        // restitution at a stop
  int limit;             // this step: 0 free, 1 at/below low stop, 2 at/above high stop
  dScalar limit_err;     // this step: value minus the stop passed

  // Defaults; ERP and CFM are copied from the world now.
  void Init(const dxWorld *world);
  // Parameter codes 0 to 10 (dJointParam*); any other code is ignored / 0.
  void Set(int code, dScalar value);
  dScalar Get(int code) const;
  // Find the limit state for the axis value; true when at or past a stop.
  bool TestLimit(dScalar value);

  // Fill the one row at the given pointers (each already at that row) for the
  // world-frame unit axis. False, writing nothing, when neither powered nor at
  // a stop. A linear row with two bodies acts at the midpoint of their
  // positions, so it also carries an angular part.
  bool AddRow(dxJoint *joint, dScalar step_rate, dScalar *j1_row, dScalar *j2_row,
              dScalar *rhs_cfm_row, dScalar *lo_hi_row, const dScalar *axis, bool rotational);
  // A linear row whose force acts at point1 on body 1 and point2 on body 2
  // (world-frame offsets from each body's position).
  bool AddTwoPointRow(dxJoint *joint, dScalar step_rate, dScalar *j1_row, dScalar *j2_row,
                      dScalar *rhs_cfm_row, dScalar *lo_hi_row, const dScalar *axis,
                      const dScalar *point1, const dScalar *point2);

 private:
  // Shared tail of both row builders once the Jacobian is written: motor row
  // or direct motor force, then the stop row with bounce. v is the current
  // rate of the axis value (only read with bounce).
  template <class ApplyDirect>
  void FinishRow(dScalar step_rate, dScalar *rhs_cfm_row, dScalar *lo_hi_row, dScalar v,
                 ApplyDirect &&apply_direct);
};

namespace zel {

// Stops wider than a half turn on both sides cannot be reached by an angle in
// (-pi, pi], and inverted stops mean no limit.
inline bool rotationalStopsInRange(const dxLimitMotor &l) {
  return (l.low_stop >= -M_PI || l.high_stop <= M_PI) && l.low_stop <= l.high_stop;
}
// A position limit needs one finite stop, and stops in order.
inline bool linearStopsInRange(const dxLimitMotor &l) {
  return (l.low_stop > -dInfinity || l.high_stop < dInfinity) && l.low_stop <= l.high_stop;
}
// Parameter groups: code 0x100 + c addresses a second axis, 0x200 + c a third.
inline int paramGroup(int code) { return (code >> 8) & 0xff; }

}  // namespace zel

#endif  // MINIZEL_SRC_JOINTS_LIMITS_H
