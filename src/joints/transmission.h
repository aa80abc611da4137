// miniZEL internal: the transmission joint, gears or a chain between two
// wheels.
//
// Each body turns about its own axis X through its wheel centre A. One row
// keeps the arcs the two wheels travel at their contact points C1, C2 in
// step: with contact normals N1, N2 (the directions the wheel rims move at
// the contacts),
//   J1 = [ N1  (C1 - p1) x N1 ]   J2 = [ -N2  N2 x (C2 - p2) ]
// so that for pure spins Cdot = -(w1 r1 + w2 r2) for gears (the wheels turn
// in opposite senses) and the chain's same-sense version. The error
// e = r1 angle1 +- r2 angle2 sums the arcs travelled since the contact frames
// were last updated (each wheel's angle is followed through full turns by a
// prediction from its spin). With backlash b > 0 the row acts only when
// |e| > b, one-sided, towards the band |e| <= b.
//
// Contacts by mode:
//   parallel      on the line of centres, dividing it as ratio : 1
//   intersecting  at the axes' common point (parallel axes: as parallel)
//   chain         on the wheels' common outer tangent, the side the chain
//                 is taut on
#ifndef MINIZEL_SRC_JOINTS_TRANSMISSION_H
#define MINIZEL_SRC_JOINTS_TRANSMISSION_H

#include "joints/joint.h"

struct dxJointTransmission : dxJoint {
  static constexpr dJointKind kKind = dJointKindTransmission;

  int mode = dTransmissionModeParallel;
  int needs_update = 1;  // the next FillRows recomputes the contact frames
  dVec3 contact_point1;  // world contacts found by the last FillRows
  dVec3 contact_point2;
  dVec3 axis1;  // body 1's frame
  dVec3 axis2;  // body 2's frame
  dVec3 anchor1;  // wheel centres in each body's frame
  dVec3 anchor2;
  dVec3 contact_frame1[3];  // u, v, w in body 1's frame
  dVec3 contact_frame2[3];
  dScalar angle1 = 0;  // rotation of each wheel since the last update
  dScalar angle2 = 0;
  dScalar radius1 = 0;
  dScalar radius2 = 0;
  dScalar backlash = 0;  // free play, as an arc length
  dScalar ratio = 1;     // radius 1 over radius 2
  dScalar erp;
  dScalar cfm;

  explicit dxJointTransmission(dxWorld *w);

  void CountRows(dJointRowCount &info) override {
    info.row_count = 1;
    info.unbounded_count = backlash > 0 ? 0 : 1;
  }
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override { count = 1; }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointTransmission); }
};

#endif  // MINIZEL_SRC_JOINTS_TRANSMISSION_H
