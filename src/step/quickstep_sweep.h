// miniZEL internal: the row kernel of the iterative stepper's sweeps.
//
// The iterative stepper (quickstep.cpp) prepares the rows, orders them and
// schedules them over threads; this unit owns the rows' solver form and the
// update of one row, the inner loop that runs a few hundred thousand times
// per step. Everything here sits outside the stepper's inline namespace, so
// that a test build's instrumented copy of the stepper links against the
// same kernel as the library's own copy.
#ifndef MINIZEL_SRC_QUICKSTEP_SWEEP_H
#define MINIZEL_SRC_QUICKSTEP_SWEEP_H

#include <atomic>
#include <cstdint>

#include "core/common.h"

namespace zel {

// Per-body solver state. fc and the parallel iteration's count share one
// cache line: a row that reads a body's fc checks its count for free, and
// bodies that different workers update never share a line.
struct alignas(64) dxQuickBody {
  alignas(16) dScalar fc[8];   // M^-1 J^T lambda: 3 linear, 3 angular, 2 zero
  std::atomic<uint32_t> done;  // rows of this body finished this step
};

// A row in its solver form, one 128-byte record: J (Ad-scaled) and iMJ =
// M^-1 J^T (unscaled), each 12 scalars in three aligned 4-lane vectors,
// then everything else the update reads.
struct alignas(64) dxQuickPacked {
  dScalar j[12];   // J1 linear, J1 angular, J2 linear, J2 angular
  dScalar imj[12];
  dScalar rhs, cfm, lo, hi;
  int32_t b1, b2;  // body tags; b2 = -1 for none
  int32_t f;       // the normal row of a friction row (its row, or in `pack` its slot), else -1
  int32_t unused;
};
static_assert(sizeof(dxQuickPacked) == 128, "two cache lines per row");

// Rows whose bodies a serial sweep fetches ahead: the record array carries
// this many spare records (naming body 0) past its last row.
constexpr unsigned kQuickSweepAhead = 8;

// One projected SOR update of the row in slot s, whose bodies' states are
// s1 and s2 (null for a row with one body).
void quickSweepRow(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
                   dxQuickBody *s2);

// Slots [begin, end) in order on this thread: `pack` and `lambda` are per
// slot, `state` per body.
void quickSweepRange(const dxQuickPacked *pack, dScalar *lambda, dxQuickBody *state,
                     unsigned begin, unsigned end);

}  // namespace zel

#endif  // MINIZEL_SRC_QUICKSTEP_SWEEP_H
