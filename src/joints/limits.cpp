// miniZEL: limits and motors of joint axes (see limits.h).
#include "joints/limits.h"

#include "dynamics/objects.h"
#include "step/step_memory.h"
#include "core/vecops.h"
#include "joints/joint.h"

namespace zel {

template <class Fn>
void withJointLimotLock(dxWorld *world, Fn &&fn) {
  // Several islands may reach one kinematic body, whose accumulators the
  // direct forces touch, so a step serialises these additions.
  dxWorldProcessContext *ctx = nullptr;
  if (world != nullptr && world->working_memory != nullptr)
    ctx = world->working_memory->context;
  if (ctx != nullptr && ctx->mutex_set != nullptr) {
    ctx->LockMutex(kStepMutexJointLimot);
    fn();
    ctx->UnlockMutex(kStepMutexJointLimot);
  } else {
    fn();
  }
}

}  // namespace zel

using namespace zel;

void dxLimitMotor::Init(const dxWorld *world) {
  vel = 0;
  fmax = 0;
  low_stop = -dInfinity;
  high_stop = dInfinity;
  fudge_factor = 1;
  normal_cfm = world->CFM;
  stop_erp = world->ERP;
  stop_cfm = world->CFM;
  bounce = 0;
  limit = 0;
  limit_err = 0;
}

void dxLimitMotor::Set(int code, dScalar value) {
  switch (code) {
    case dJointParamLowStop: low_stop = value; break;
    case dJointParamHighStop: high_stop = value; break;
    case dJointParamVel: vel = value; break;
    case dJointParamFMax:
      if (value >= 0) fmax = value;
      break;
    case dJointParamFudgeFactor:
      if (value >= 0 && value <= 1) fudge_factor = value;
      break;
    case dJointParamBounce: bounce = value; break;
    case dJointParamCFM: normal_cfm = value; break;
    case dJointParamStopERP: stop_erp = value; break;
    case dJointParamStopCFM: stop_cfm = value; break;
    default: break;
  }
}

dScalar dxLimitMotor::Get(int code) const {
  switch (code) {
    case dJointParamLowStop: return low_stop;
    case dJointParamHighStop: return high_stop;
    case dJointParamVel: return vel;
    case dJointParamFMax: return fmax;
    case dJointParamFudgeFactor: return fudge_factor;
    case dJointParamBounce: return bounce;
    case dJointParamCFM: return normal_cfm;
    case dJointParamStopERP: return stop_erp;
    case dJointParamStopCFM: return stop_cfm;
    default: return 0;
  }
}

bool dxLimitMotor::TestLimit(dScalar value) {
  if (value <= low_stop) {
    limit = 1;
    limit_err = value - low_stop;
    return true;
  }
  if (value >= high_stop) {
    limit = 2;
    limit_err = value - high_stop;
    return true;
  }
  limit = 0;
  return false;
}

template <class ApplyDirect>
void dxLimitMotor::FinishRow(dScalar step_rate, dScalar *rhs_cfm_row, dScalar *lo_hi_row,
                             dScalar v, ApplyDirect &&apply_direct) {
  const bool powered = fmax > 0;
  // With coinciding stops the locked row holds any motor, so it gets none.
  if (powered && (limit == 0 || low_stop != high_stop)) {
    rhs_cfm_row[1] = normal_cfm;
    if (limit == 0) {
      rhs_cfm_row[0] = vel;
      lo_hi_row[0] = -fmax;
      lo_hi_row[1] = fmax;
    } else {
      // fm is the row multiplier the motor would have: negative drives the
      // value up. Pulling away from the stop is scaled by the fudge factor.
      dScalar fm = fmax;
      if (vel > 0 || (vel == 0 && limit == 2)) fm = -fm;
      if ((limit == 1 && vel > 0) || (limit == 2 && vel < 0)) fm *= fudge_factor;
      apply_direct(fm);
    }
  }

  if (limit == 0) return;
  rhs_cfm_row[0] = -(stop_erp * step_rate) * limit_err;
  rhs_cfm_row[1] = stop_cfm;
  if (low_stop == high_stop) {
    lo_hi_row[0] = -dInfinity;
    lo_hi_row[1] = dInfinity;
    return;
  }
  if (limit == 1) {
    lo_hi_row[0] = 0;
    lo_hi_row[1] = dInfinity;
  } else {
    lo_hi_row[0] = -dInfinity;
    lo_hi_row[1] = 0;
  }
  if (bounce > 0) {
    // Reverse the approach speed, scaled, unless the error correction
    // already asks for more.
    if (limit == 1) {
      if (v < 0) {
        const dScalar nc = -bounce * v;
        if (nc > rhs_cfm_row[0]) rhs_cfm_row[0] = nc;
      }
    } else {
      if (v > 0) {
        const dScalar nc = -bounce * v;
        if (nc < rhs_cfm_row[0]) rhs_cfm_row[0] = nc;
      }
    }
  }
}

bool dxLimitMotor::AddRow(dxJoint *joint, dScalar step_rate, dScalar *j1_row, dScalar *j2_row,
                          dScalar *rhs_cfm_row, dScalar *lo_hi_row, const dScalar *axis,
                          bool rotational) {
  if (!(fmax > 0) && limit == 0) return false;
  dxBody *b1 = joint->body1();
  dxBody *b2 = joint->body2();

  // J = [ axis  c x axis | -axis  c x axis ] for a linear row, c the half
  // offset between the bodies: a common rotation of both bodies then leaves
  // the row's value unchanged. A rotational row is [ 0 axis | 0 -axis ].
  const int srow = rotational ? 3 : 0;
  for (int i = 0; i < 3; ++i) j1_row[srow + i] = axis[i];
  if (b2 != nullptr)
    for (int i = 0; i < 3; ++i) j2_row[srow + i] = -axis[i];
  dScalar ltd[3] = {0, 0, 0};
  if (!rotational && b2 != nullptr) {
    dScalar c[3];
    for (int i = 0; i < 3; ++i) c[i] = dScalar(0.5) * (b2->pos[i] - b1->pos[i]);
    cross3(ltd, c, axis);
    copy3(j1_row + 3, ltd);
    copy3(j2_row + 3, ltd);
  }

  dScalar v = 0;
  if (limit != 0 && bounce > 0) {
    const dScalar *w1 = rotational ? b1->avel : b1->lvel;
    v = dot3(axis, w1);
    if (b2 != nullptr) v -= dot3(axis, rotational ? b2->avel : b2->lvel);
  }

  FinishRow(step_rate, rhs_cfm_row, lo_hi_row, v, [&](dScalar fm) {
    // The generalised force J^T fm, but with the sign that drives the value
    // the motor's way: -fm along J1, and along J2 for body 2.
    withJointLimotLock(joint->world, [&] {
      if (rotational) {
        addScaled3(b1->tacc, axis, -fm);
        if (b2 != nullptr) addScaled3(b2->tacc, axis, fm);
      } else {
        if (b2 != nullptr) {
          addScaled3(b1->tacc, ltd, -fm);
          addScaled3(b2->tacc, ltd, -fm);
          addScaled3(b2->facc, axis, fm);
        }
        addScaled3(b1->facc, axis, -fm);
      }
    });
  });
  return true;
}

bool dxLimitMotor::AddTwoPointRow(dxJoint *joint, dScalar step_rate, dScalar *j1_row,
                                  dScalar *j2_row, dScalar *rhs_cfm_row, dScalar *lo_hi_row,
                                  const dScalar *axis, const dScalar *point1,
                                  const dScalar *point2) {
  if (!(fmax > 0) && limit == 0) return false;
  dxBody *b1 = joint->body1();
  dxBody *b2 = joint->body2();

  // J = [ axis  point1 x axis | -axis  -(point2 x axis) ]: the relative
  // velocity of the two points along the axis.
  copy3(j1_row, axis);
  cross3(j1_row + 3, point1, axis);
  if (b2 != nullptr) {
    for (int i = 0; i < 3; ++i) j2_row[i] = -axis[i];
    dScalar t[3];
    cross3(t, point2, axis);
    for (int i = 0; i < 3; ++i) j2_row[3 + i] = -t[i];
  }

  dScalar v = 0;
  if (limit != 0 && bounce > 0) {
    v = dot3(j1_row, b1->lvel) + dot3(j1_row + 3, b1->avel);
    if (b2 != nullptr) v += dot3(j2_row, b2->lvel) + dot3(j2_row + 3, b2->avel);
  }

  FinishRow(step_rate, rhs_cfm_row, lo_hi_row, v, [&](dScalar fm) {
    withJointLimotLock(joint->world, [&] {
      addScaled3(b1->facc, axis, -fm);
      addScaled3(b1->tacc, j1_row + 3, -fm);
      if (b2 != nullptr) {
        addScaled3(b2->facc, axis, fm);
        addScaled3(b2->tacc, j2_row + 3, -fm);
      }
    });
  });
  return true;
}
