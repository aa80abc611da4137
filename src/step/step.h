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

// Claim the next of `count` work items from `counter` by compare-and-swap;
// returns count when none is left.
inline unsigned stepClaimItem(std::atomic<uint32_t> &counter, unsigned count) {
  uint32_t i = counter.load(std::memory_order_relaxed);
  for (;;) {
    if (i >= count) return count;
    if (counter.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) return i;
  }
}

// Hands one thread the items of a shared counter in runs: an item costs tens
// of nanoseconds, while taking the counter's line from the core that claimed
// last (and the lines neighbouring items' outputs share) costs more, so
// claiming one item at a time made the shared stages slower on several
// threads than on one.
class dxStepItemClaimer {
 public:
  static constexpr unsigned kRun = 32;

  dxStepItemClaimer(std::atomic<uint32_t> &counter, unsigned count)
      : counter_(counter), count_(count) {}

  // The next item into `item`; false when none is left.
  bool next(unsigned &item) {
    if (next_ == end_) {
      uint32_t i = counter_.load(std::memory_order_relaxed);
      uint32_t e;
      do {
        if (i >= count_) return false;
        e = count_ - i < kRun ? count_ : i + kRun;
      } while (!counter_.compare_exchange_weak(i, e, std::memory_order_relaxed));
      next_ = i;
      end_ = e;
    }
    item = next_++;
    return true;
  }

 private:
  std::atomic<uint32_t> &counter_;
  const unsigned count_;
  unsigned next_ = 0, end_ = 0;
};

//------------------------------------ Row bounds --------------------------------------------------

// Upper bounds from every joint's MaxRows: the joints with rows, their rows,
// and the rows of those with a feedback record.
struct dxStepMaxRows {
  unsigned joints;
  unsigned rows;
  unsigned feedback_rows;
};
dxStepMaxRows stepCountMaxRows(dxJoint *const *joints, unsigned joint_count);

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
