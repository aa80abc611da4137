// miniZEL: the fixed joint (see fixed.h).
#include "joints/fixed.h"

#include "joints/joint_geometry.h"

using namespace zel;

// Locks two bodies, or one body and the world, in the relative pose that dJointSetFixed stores in
// offset and qrel. Each step FillRows turns that stored pose back into world terms and writes the
// drift from it as the target of six rows. Attach the bodies first and then call dJointSetFixed,
// because attaching alone does not record a pose.
dxJointFixed::dxJointFixed(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; ++i) qrel[i] = offset[i] = 0;
  erp = w->ERP;
  cfm = w->CFM;
}

void dxJointFixed::CountRows(dJointRowCount &info) {
  info.row_count = 6;
  info.unbounded_count = 6;
}

void dxJointFixed::FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                            dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                            int *friction_index) {
  const dxBody *b1 = body1();
  const dxBody *b2 = body2();
  orientationRows(this, step_rate, world_erp, j_skip, j1 + 3 * j_skip,
                  b2 != nullptr ? j2 + 3 * j_skip : j2, pair_skip, rhs_cfm + 3 * pair_skip, qrel);

  const dScalar k = step_rate * erp;
  dScalar *r0 = j1, *r1 = j1 + j_skip, *r2 = j1 + 2 * j_skip;
  // Only the nonzero entries are written below, so the rest of each row has to arrive as zero.
  r0[0] = 1;
  r1[1] = 1;
  r2[2] = 1;
  dScalar e[3];
  if (b2 != nullptr) {
    dScalar o[3];
    // With o = (0, 0, 1), r0[4] becomes -1: body 1 turning at +1 about y changes C at -1 along x.
    mul0_331(o, b1->rotation, offset);
    // J1 angular = [o]x
    r0[4] = -o[2];
    r0[5] = o[1];
    r1[3] = o[2];
    r1[5] = -o[0];
    r2[3] = -o[1];
    r2[4] = o[0];
    for (int i = 0; i < 3; ++i) j2[i * j_skip + i] = -1;
    for (int i = 0; i < 3; ++i) e[i] = o[i] + b2->pos[i] - b1->pos[i];
  } else {
    sub3(e, offset, b1->pos);
  }
  // e is the way body 1 still has to go: with offset (0, 0, 3), no rotation, body 2 at height 2
  // and body 1 at 4.9, it is 0.1 upwards.
  for (int i = 0; i < 3; ++i) {
    rhs_cfm[i * pair_skip] = k * e[i];
    rhs_cfm[i * pair_skip + 1] = cfm;
  }
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dJointID dJointCreateFixed(dWorldID w, dJointGroupID g) {
  return jointCreate<dxJointFixed>(w, g);
}

extern "C" ZEL_API void dJointSetFixed(dJointID j) {
  dxJointFixed *f = jointAs<dxJointFixed>(j);
  if (f == nullptr) return;
  const dxBody *b1 = f->body1();
  // With no body 1 there is no pose to record, so offset and qrel stay as they were.
  if (b1 == nullptr) return;
  // Kept in body 1's frame, the frame the position rows turn it back from.
  if (const dxBody *b2 = f->body2()) {
    dScalar d[3];
    sub3(d, b1->pos, b2->pos);
    mul1_331(f->offset, b1->rotation, d);
  } else {
    copy3(f->offset, b1->pos);
  }
  f->offset[3] = 0;
  relativeRotation(f, f->qrel);
}

extern "C" ZEL_API void dJointSetFixedParam(dJointID j, int parameter, dScalar value) {
  dxJointFixed *f = jointAs<dxJointFixed>(j);
  if (f == nullptr) return;
  if (parameter == dJointParamCFM) f->cfm = value;
  else if (parameter == dJointParamERP) f->erp = value;
}

extern "C" ZEL_API dScalar dJointGetFixedParam(dJointID j, int parameter) {
  dxJointFixed *f = jointAs<dxJointFixed>(j);
  if (f == nullptr) return 0;
  if (parameter == dJointParamCFM) return f->cfm;
  if (parameter == dJointParamERP) return f->erp;
  return 0;
}
