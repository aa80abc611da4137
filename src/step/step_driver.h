// miniZEL internal: the step driver shared by the exact and iterative steppers.
//
// A step disables idle bodies, partitions the enabled bodies and the joints
// that connect them into islands, reserves one arena per thread for the
// largest island, and lets every thread claim islands one after another:
//
//   group ("World Islands Stepping Group", waited on by the stepping thread)
//     ^  one dependency per start call, plus one per selection posted
//     |
//   start[t]  -- takes a stepper arena, posts the first selection of job t
//   selection -- claims the next island index by compare-and-exchange; posts
//                the stepper call and, as its dependent, the next selection,
//                so a thread's next island starts only when this one is done;
//                with no island left it returns its arena to the pool
//
// A stepper is plugged in as three functions: how much arena memory an island
// needs, how to step one island, and how many calls it posts per island.
#ifndef MINIZEL_SRC_STEP_DRIVER_H
#define MINIZEL_SRC_STEP_DRIVER_H

#include <minizel/threading.h>

#include "core/common.h"
#include "step/step_arena.h"

struct dxWorld;
struct dxBody;
struct dxJoint;

// What an island stepper gets for one island.
struct dxIslandStepContext {
  dxWorld *world;
  dScalar stepsize;
  // Reserved for this thread; the stepper allocates from its current position
  // and need not give anything back (the driver rewinds between islands).
  dxWorldProcessMemArena *arena;
  // Every call the stepper posts for this island must release this record
  // (directly or through its own calls) so that it completes last.
  dCallRecord final_dependent;
  dxBody *const *bodies;
  dxJoint *const *joints;
  unsigned body_count;
  unsigned joint_count;
  unsigned allowed_threads;  // threads the stepper may use for this island
  // The generator's seed where this island's draws start (the stepper's
  // random_draws of them, reserved in island order before any island runs);
  // 0 for a stepper that draws nothing.
  uint32_t random_seed;
};

namespace zel {
// Upper bounds from joints' MaxRows: the joints with rows, their rows, and
// the rows of those with a feedback record.
struct dxStepMaxRows {
  unsigned joints;
  unsigned rows;
  unsigned feedback_rows;
};
}  // namespace zel

struct dxStepperFuncs {
  // Arena bytes the stepper needs for one island.
  size_t (*memory_estimate)(dxBody *const *bodies, unsigned body_count, dxJoint *const *joints,
                            unsigned joint_count);
  void (*step_island)(const dxIslandStepContext *context);
  // Calls the stepper posts per island, given the implementation's thread
  // count and the threads allowed for islands.
  unsigned (*max_calls_estimate)(unsigned active_threads, unsigned allowed_threads);
  // Draws of the random generator the stepper makes for one island (null:
  // none). The driver reserves them for every island in island order, from
  // the world's own generator or else the library's, before posting any, so
  // the results do not depend on which island a thread reaches first.
  uint32_t (*random_draws)(const dxWorld *w, dxJoint *const *joints, unsigned joint_count);
  // Islands with fewer bodies and joints together than this are stepped
  // with one allowed thread by the thread that claims them, one after the
  // other, without a call of their own (0: never). Only for a stepper that
  // with one allowed thread finishes the island inside step_island, posts
  // nothing and leaves final_dependent alone, and whose results do not
  // depend on the allowed thread count.
  unsigned inline_island_work = 0;
  // Optional: memory_estimate and random_draws from the island's MaxRows
  // bounds alone, for a stepper whose two need nothing else of the joints.
  // The island builder then sums the bounds as it places each joint, while
  // the joint is at hand, instead of walking the island's joints once more
  // for each of the two.
  size_t (*memory_estimate_bounds)(unsigned body_count, unsigned joint_count,
                                   const zel::dxStepMaxRows &bounds) = nullptr;
  uint32_t (*random_draws_bounds)(const dxWorld *w, const zel::dxStepMaxRows &bounds) = nullptr;
};

namespace zel {

// Advance w by h with the given stepper. 1 on success; 0 when working
// memory, synchronisation objects or call records could not be had, or when
// a posted call failed.
int worldStep(dxWorld *w, dScalar h, const dxStepperFuncs &stepper);

// Reserve `count` draws from w's generator (its own, or the library's) and
// return the seed they start from.
uint32_t worldRandReserve(dxWorld *w, uint32_t count);

// A step whose islands hold fewer bodies and joints together than this
// limit runs on the calling thread even when w's implementation serves more
// threads: handing so little work out costs more than it saves. Sets the
// limit (0: always share) and returns the previous one.
constexpr size_t kStepHomeWorkDefault = 512;
size_t stepHomeWorkLimit(size_t limit);

// The auto-disable pass of a step.
void worldAutoDisable(dxWorld *w, dScalar h);

// Move body b over h with its new velocities (speed limit, position,
// orientation, the geoms' own staleness, moved callback, damping; the spaces
// hear of the move after the islands, in island order). Called by the island
// steppers for every body of an island.
void dxStepBody(dxBody *b, dScalar h);

}  // namespace zel

#endif  // MINIZEL_SRC_STEP_DRIVER_H
