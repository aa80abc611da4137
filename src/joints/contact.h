// miniZEL internal: the contact joint.
//
// Rows, in this order, each present only when its coefficient is positive:
//   normal     n . (v1 + w1 x c1 - v2 - w2 x c2) >= -correction, force >= 0
//   friction 1 along t1, |force| <= mu            (or mu * normal force)
//   friction 2 along t2, |force| <= mu2 (or mu)
//   rolling    about t1, t2, n: |torque| <= rho, rho2, rhoN (or rho)
// with c = contact point - body position. The normal row is the only bounded
// row that is not symmetric, so no row of a contact counts as unbounded
// unless its coefficient is infinite.
#ifndef MINIZEL_SRC_JOINTS_CONTACT_H
#define MINIZEL_SRC_JOINTS_CONTACT_H

#include <minizel/contact.h>

#include "joints/joint.h"

struct dxJointContact : dxJoint {
  static constexpr dJointKind kKind = dJointKindContact;

  int row_count = 0;  // what the last CountRows produced
  dContactDesc contact;

  explicit dxJointContact(dxWorld *w) : dxJoint(w) {}

  void CountRows(dJointRowCount &info) override;
  void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1, dScalar *j2,
                int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi, int *friction_index) override;
  void MaxRows(uint8_t &count) override {
    count = (contact.surface.mode & dSurfaceRolling) ? 6 : 3;
  }
  dJointKind Kind() const override { return kKind; }
  size_t ObjectSize() const override { return sizeof(dxJointContact); }
};

#endif  // MINIZEL_SRC_JOINTS_CONTACT_H
