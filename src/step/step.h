// miniZEL internal: the exact island stepper behind dWorldStep, and the body
// and joint preparation it shares with the iterative stepper.
//
// One island step assembles the dense system of the island's constraint rows
//
//   A = J M^-1 J^T + CFM / h,     rhs = c / h - J (v / h + M^-1 f_ext)
//
// solves the box-bounded LCP  A lambda = rhs + w  and moves every body with
// v' = v + h M^-1 (f_ext + J^T lambda). The work runs in stages; with more
// than one allowed thread each stage is shared out by atomic work counters:
//
//   Stage0-Bodies (x allowed) ----+
//   Stage0-Joints (caller) -------+--> Stage1 --> Stage2a (x allowed) --> Stage2a Sync
//     gravity, world inverse inertia,  arrays      J, rhs, bounds, links      |
//     gyroscopic torque; row counts,                                          v
//     joint sort                                    Stage2b (x allowed) <-- Stage2b Sync
//                                                   A diagonal, M^-1 J^T,     |
//                                                   accelerations             v
//                                                   Stage2c (x allowed) --> Stage3 (LCP)
//                                                   A blocks, rhs              |
//                                                                             v
//                                                                  Stage4 (x allowed): forces,
//                                                                  feedback, integration
#ifndef MINIZEL_SRC_STEP_H
#define MINIZEL_SRC_STEP_H

#include <atomic>

#include "core/common.h"
#include "joints/joint.h"
#include "step/step_driver.h"
#include "threading/threading_base.h"

struct dxWorld;
struct dxBody;
struct dxJoint;

namespace zel {

//------------------------------------ Shared body preparation -------------------------------------

// world_inv_inertia = R inv_inertia R^T, 12 scalars (three padded rows).
void stepWorldInverseInertia(dScalar *world_inv_inertia, const dxBody *b);

// Add the implicit gyroscopic torque of b over h to its tacc. With the world
// inertia I and L = I w, one implicit Euler step of I dw/dt = -w x I w,
// linearised about L, gives (I - h [L]x) w' = L; the torque that takes w to
// w' within the step is I (w' - w) / h = (I (I - h [L]x)^-1 - 1) L / h.
// Nothing is added for a kinematic body or when the matrix is singular.
void stepAddGyroscopicTorque(dxBody *b, dScalar h);

// The shared state of "Stage0-Bodies": any number of calls may run
// stepPrepareBodies on one record, and every body is numbered (tag = index
// in the island), gets gravity added to facc, its world inverse inertia and
// its gyroscopic torque exactly once, by the call that claims it.
struct dxStepBodiesPrepare {
  dxWorld *world;
  dxBody *const *bodies;
  dScalar *world_inv_inertia;  // 12 per body, filled here
  unsigned body_count;
  dScalar stepsize;
  std::atomic<uint32_t> next_body;
};

void stepPrepareBodiesInit(dxStepBodiesPrepare *ctx, dxWorld *world, dxBody *const *bodies,
                           unsigned body_count, dScalar *world_inv_inertia, dScalar stepsize);
// One call's share of the body preparation.
void stepPrepareBodies(dxStepBodiesPrepare *ctx);
// The same for bodies [begin, end) only, which the caller shares out itself
// (its next_body counter is not used).
void stepPrepareBodyRange(dxStepBodiesPrepare *ctx, unsigned begin, unsigned end);

// Claim the next run of at most `run` of `count` work items from `counter`
// (the items handed out so far) by compare-and-swap: items [begin, end).
// False when none is left. Any number of calls may share one counter, and
// every item goes to exactly one of them.
inline bool stepClaimRun(std::atomic<uint32_t> &counter, unsigned count, unsigned run,
                         unsigned &begin, unsigned &end) {
  uint32_t i = counter.load(std::memory_order_relaxed);
  uint32_t e;
  do {
    if (i >= count) return false;
    e = count - i < run ? count : i + run;
  } while (!counter.compare_exchange_weak(i, e, std::memory_order_relaxed));
  begin = i;
  end = e;
  return true;
}

// Hands one thread the items of a shared counter one by one, claimed in
// runs: an item costs tens of nanoseconds, while taking the counter's line
// from the core that claimed last (and the lines neighbouring items' outputs
// share) costs more, so claiming one item at a time made the shared stages
// slower on several threads than on one.
class dxStepItemClaimer {
 public:
  static constexpr unsigned kRun = 32;

  dxStepItemClaimer(std::atomic<uint32_t> &counter, unsigned count)
      : counter_(counter), count_(count) {}

  // The next item into `item`; false when none is left.
  bool next(unsigned &item) {
    if (next_ == end_ && !stepClaimRun(counter_, count_, kRun, next_, end_)) return false;
    item = next_++;
    return true;
  }

 private:
  std::atomic<uint32_t> &counter_;
  const unsigned count_;
  unsigned next_ = 0, end_ = 0;
};

//------------------------------------ Row bounds --------------------------------------------------

// Upper bounds from every joint's MaxRows (dxStepMaxRows, step_driver.h).
dxStepMaxRows stepCountMaxRows(dxJoint *const *joints, unsigned joint_count);

//------------------------------------ Shared calls ------------------------------------------------

// A call that runs Share on its context.
template <typename Context, void (*Share)(Context *)>
int stepShareCall(void *ctx, uint32_t, dCallRecord) {
  Share(static_cast<Context *>(ctx));
  return 1;
}

// `count` shares of Share on ctx, this thread's own among them: posts the
// other count - 1, each releasing `dependent`, which was posted counting all
// `count`, runs this thread's share, and releases this share's count.
template <typename Context, void (*Share)(Context *)>
void stepRunShares(const dxThreadingBase &threading, unsigned count, dCallRecord dependent,
                   Context *ctx, const char *name) {
  threading.PostCallGroup(nullptr, count - 1, dependent, stepShareCall<Context, Share>, ctx,
                          name);
  Share(ctx);
  threading.AddCallDependencies(dependent, -1);
}

// The same from inside a running call whose completion already releases
// `dependent` once: that count covers this thread's share, and the other
// count - 1 are added to it here before they are posted.
template <typename Context, void (*Share)(Context *)>
void stepFanOut(const dxThreadingBase &threading, unsigned count, dCallRecord dependent,
                Context *ctx, const char *name) {
  if (count > 1) {
    threading.AddCallDependencies(dependent, static_cast<int32_t>(count - 1));
    threading.PostCallGroup(nullptr, count - 1, dependent, stepShareCall<Context, Share>, ctx,
                            name);
  }
  Share(ctx);
}

//------------------------------------ Body integration --------------------------------------------

// The end of every body's step in both steppers: the velocity change of the
// forces accumulated on b over h (world_inv_inertia: b's, 12 scalars), the
// move (dxStepBody), and the accumulators cleared for the next step. A
// stepper adds its constraint forces to the accumulators first, or its
// constraint velocity change to the velocities.
void stepIntegrateBody(dxBody *b, const dScalar *world_inv_inertia, dScalar h);

//------------------------------------ Joint sort --------------------------------------------------

// A joint and the rows it adds this step.
struct dxStepJointEntry {
  dxJoint *joint;
  dJointRowCount info;
};

struct dxStepJointSort {
  unsigned start;             // first sorted entry
  unsigned end;               // one past the last
  unsigned row_count;         // m: rows of all sorted joints
  unsigned unbounded_joints;  // joints whose rows are all unbounded (they come first)
  unsigned unbounded_rows;    // the rows of those joints
};

// Count the rows of the joints and sort those with rows into `entries` (room
// for 2 * joint_count) by kind of rows: all unbounded, some unbounded, none.
// Joints without rows get tag -1, the others their sorted position.
void stepSortJoints(dxStepJointEntry *entries, dxJoint *const *joints, unsigned joint_count,
                    dxStepJointSort *out);

//------------------------------------ The exact stepper -------------------------------------------

// Arena bytes StepIsland takes for the island (MaxRows bounds every joint).
size_t StepIslandMemoryEstimate(dxBody *const *bodies, unsigned body_count,
                                dxJoint *const *joints, unsigned joint_count);
// Most calls StepIsland has posted at one time.
unsigned StepIslandMaxCalls(unsigned active_threads, unsigned allowed_threads);
// Step one island (see the stage diagram above).
void StepIsland(const dxIslandStepContext *context);

// The stepper triple of dWorldStep.
extern const dxStepperFuncs g_ExactStepper;

}  // namespace zel

#endif  // MINIZEL_SRC_STEP_H
