// miniZEL: the ball joint (see ball.h).
#include "joints/ball.h"

#include "joints/joint_geometry.h"

using namespace zel;

// Holds one point of each body together with three rows that leave rotation free. The C setters
// fill the anchors, and FillRows passes them, with the joint's own ERP, to the shared ballRows.
// RecomputeRelative stores the anchors afresh for the bodies now attached. Since ERP and CFM are
// copied at creation, later changes to the world's values do not reach an existing joint.
dxJointBall::dxJointBall(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) anchor1[i] = anchor2[i] = 0;
  erp = w->ERP;
  cfm = w->CFM;
}

void dxJointBall::CountRows(dJointRowCount &info) {
  info.row_count = 3;
  info.unbounded_count = 3;
}

void dxJointBall::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                           dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                           int *friction_index) {
  // Each row owns a pair in rhs_cfm, pair_skip apart, with the right-hand side at 0 and the CFM at
  // 1. The joint's CFM replaces whatever the caller put there.
  for (int i = 0; i < 3; ++i) rhs_cfm[i * pair_skip + 1] = cfm;
  ballRows(this, step_rate, erp, j_skip, j1, j2, pair_skip, rhs_cfm, anchor1, anchor2);
}

void dxJointBall::RecomputeRelative() {
  // Keep the caller's first anchor where it is in the world, read through the
  // bodies now attached.
  dVec3 a = {0, 0, 0, 0};
  getCallerAnchor1(this, a, anchor1, anchor2);
  // The second anchor is derived from the same world point, so any offset set through
  // dJointSetBallAnchor2 is lost here.
  setAnchors(this, a[0], a[1], a[2], anchor1, anchor2);
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateBall(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointBall>(w, g);
}

extern "C" ZEL_API void dJointSetBallAnchor(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (dxJointBall *b = jointAs<dxJointBall>(j)) setAnchors(b, x, y, z, b->anchor1, b->anchor2);
}

extern "C" ZEL_API void dJointSetBallAnchor2(dJointID j, dScalar x, dScalar y, dScalar z) {
  if (dxJointBall *b = jointAs<dxJointBall>(j)) {
    // The numbers are stored with no change of frame and anchor1 is untouched. The two anchors may
    // therefore name different world points, which the rows then pull together.
    set3(b->anchor2, x, y, z);
    b->anchor2[3] = 0;
  }
}

extern "C" ZEL_API void dJointGetBallAnchor(dJointID j, dVec3 out) {
  if (dxJointBall *b = jointAs<dxJointBall>(j)) getCallerAnchor1(b, out, b->anchor1, b->anchor2);
}

extern "C" ZEL_API void dJointGetBallAnchor2(dJointID j, dVec3 out) {
  if (dxJointBall *b = jointAs<dxJointBall>(j)) getCallerAnchor2(b, out, b->anchor1, b->anchor2);
}

extern "C" ZEL_API void dJointSetBallParam(dJointID j, int parameter, dScalar value) {
  dxJointBall *b = jointAs<dxJointBall>(j);
  if (b == nullptr) return;
  // Other parameter codes are ignored here and read back as 0.
  if (parameter == dJointParamCFM) b->cfm = value;
  else if (parameter == dJointParamERP) b->erp = value;
}

extern "C" ZEL_API dScalar dJointGetBallParam(dJointID j, int parameter) {
  dxJointBall *b = jointAs<dxJointBall>(j);
  if (b == nullptr) return 0;
  if (parameter == dJointParamCFM) return b->cfm;
  if (parameter == dJointParamERP) return b->erp;
  return 0;
}
