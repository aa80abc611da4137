// miniZEL internal: substeps and position projection, the two opt-in step
// settings, as the step driver uses them.
//
// With substeps on, the driver runs the islands count times over h / count:
// the caller's forces are put back before every substep (the steppers clear
// them), and the contacts found before the step keep their depths current by
// the normal motion of their bodies, so that no substep corrects a
// penetration an earlier one already removed; each substep corrects its
// share of the step's error reduction. Projection runs once after the
// last substep, island by island on the stepping thread. Both leave a step
// untouched while they are off.
#ifndef MINIZEL_SRC_STEP_SUBSTEPS_H
#define MINIZEL_SRC_STEP_SUBSTEPS_H

#include "core/common.h"
#include "step/step_driver.h"

struct dxWorld;
struct dxBody;
struct dxJoint;
struct dxJointContact;
struct dxWorldProcessMemArena;
struct dxWorldProcessContext;

namespace zel {

// The islands of one step, as the driver laid them out.
struct dxStepIslands {
  unsigned count;
  const int (*sizes)[2];  // per island: body count, joint count
  dxBody *const *bodies;
  dxJoint *const *joints;
};

// What a step with substeps or projection keeps from its start.
struct dxSubstepState {
  dxWorld *world;
  unsigned substeps;        // 1 when off
  dScalar substep_size;     // h / substeps
  int saved_iterations;     // the world's own iteration count
  bool tracking;            // substeps or projection on
  dxBody *const *bodies;
  unsigned body_count;
  dxJoint *const *joints;
  unsigned joint_count;
  dScalar *forces;  // per body: facc then tacc, 4 each
  dScalar *depths;   // per joint: a contact's depth at the start of the step
  dScalar *tracked;  // per joint: that depth less the approach of the substeps so far
};

inline bool substepsOn(const dxWorld *w);
inline bool projectionOn(const dxWorld *w);

// Island-arena bytes the state takes for a world of nb bodies and nj joints;
// 0 while both settings are off.
size_t substepArenaBytes(const dxWorld *w, size_t nb, size_t nj);

// Before the islands are built: the iterative stepper's per-substep
// iteration count replaces the world's for the step (the driver reserves its
// random draws from it).
void substepStepBegin(dxSubstepState *s, dxWorld *w, dScalar h);
// Once the islands are built: saves forces and contact depths.
void substepIslandsBuilt(dxSubstepState *s, dxWorldProcessMemArena *arena,
                         const dxStepIslands &islands);
// After substep k has run: contact depths follow the motion; before the next
// one the caller's forces are put back.
void substepAfter(dxSubstepState *s, unsigned k);
// At the end of the step: contact depths and the iteration count as before.
void substepStepEnd(dxSubstepState *s);

// The approach speed of contact c's bodies along its normal at velocities
// (v1, w1), (v2, w2); v2/w2 are ignored without a second body.
dScalar contactApproach(const dxJointContact *c, const dScalar *v1, const dScalar *w1,
                        const dScalar *v2, const dScalar *w2);
// Lower the depth of contact c by its bodies' approach along the normal at
// velocities (v1, w1), (v2, w2) times t: what a displacement of that size
// has already corrected. v2/w2 are ignored without a second body.
void contactFollowMotion(dxJointContact *c, const dScalar *v1, const dScalar *w1,
                         const dScalar *v2, const dScalar *w2, dScalar t);

// Stepper-arena bytes the projection needs for the island.
size_t projectionMemoryEstimate(dxBody *const *bodies, unsigned nb, dxJoint *const *joints,
                                unsigned nj, bool exact);
// The largest estimate of any island.
size_t projectionMaxEstimate(const dxStepIslands &islands, const dxStepperFuncs &stepper);
// Project every island; 1, or 0 when no arena could be had.
// `sweeps`: Gauss-Seidel sweeps per pass of the iterative form.
int projectIslands(dxWorld *w, dxWorldProcessContext *context, const dxStepIslands &islands,
                   const dxStepperFuncs &stepper, int sweeps);
// The projection of one island, in `arena` (left where it was).
void projectIsland(dxWorld *w, dxWorldProcessMemArena *arena, dxBody *const *bodies,
                   unsigned nb, dxJoint *const *joints, unsigned nj, bool exact, int sweeps);

}  // namespace zel

#include "dynamics/objects.h"

namespace zel {
inline bool substepsOn(const dxWorld *w) { return w->substeps > 1; }
inline bool projectionOn(const dxWorld *w) { return w->projection_passes > 0; }
}  // namespace zel

#endif  // MINIZEL_SRC_STEP_SUBSTEPS_H
