// miniZEL internal: the iterative island stepper behind dWorldQuickStep.
//
// Projected Gauss-Seidel with successive over-relaxation on the constraint
// rows of one island, for a fixed number of iterations. Each row i solves
//
//   A_ii lambda_i = rhs_i - sum_{j != i} A_ij lambda_j,   A = J M^-1 J^T + CFM / h
//
// without forming A: the solver keeps, per body, fc = M^-1 J^T lambda (the
// velocity change rate that the constraints cause) and reads J_i fc for the
// off-diagonal sum. Memory is linear in rows and bodies.
//
// A test build may compile quickstep.cpp a second time with
// ZEL_QUICKSTEP_PROBE defined to observe the row updates; that copy lives in
// its own inline namespace so that both copies link into one program.
#ifndef MINIZEL_SRC_QUICKSTEP_H
#define MINIZEL_SRC_QUICKSTEP_H

#include "core/common.h"
#include "step/step_driver.h"

#ifdef ZEL_QUICKSTEP_PROBE
#define ZEL_QUICKSTEP_UNIT quickstep_probe
#else
#define ZEL_QUICKSTEP_UNIT quickstep
#endif

namespace zel {
inline namespace ZEL_QUICKSTEP_UNIT {

// Arena bytes QuickStepIsland takes for the island (MaxRows bounds every
// joint's rows).
size_t QuickStepIslandMemoryEstimate(dxBody *const *bodies, unsigned body_count,
                                     dxJoint *const *joints, unsigned joint_count);
// Draws of the generator QuickStepIsland makes for the island: one block
// per reshuffle, sized by the joints' row bound.
uint32_t QuickStepIslandRandomDraws(const dxWorld *w, dxJoint *const *joints, unsigned joint_count);
// Most calls QuickStepIsland has posted at one time.
unsigned QuickStepIslandMaxCalls(unsigned active_threads, unsigned allowed_threads);
// Step one island; every posted call releases the context's final dependent.
void QuickStepIsland(const dxIslandStepContext *context);

// The stepper triple of dWorldQuickStep.
extern const dxStepperFuncs g_QuickStepper;

}  // namespace ZEL_QUICKSTEP_UNIT
}  // namespace zel

#endif  // MINIZEL_SRC_QUICKSTEP_H
