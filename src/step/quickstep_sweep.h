// miniZEL internal: the row kernel of the iterative stepper's sweeps.
//
// The iterative stepper (quickstep.cpp) prepares the rows, orders them and
// schedules them over threads; this unit owns the rows' solver form and the
// update of one row, the inner loop that runs a few hundred thousand times
// per step. Everything here sits outside the stepper's inline namespace, so
// that a test build's instrumented copy of the stepper links against the
// same kernel as the library's own copy.
//
// Kernels. The library is built for the x86-64 baseline; the sweep comes in
// one kernel per instruction-set level, picked when first needed from what
// the processor has:
//
//   baseline  SSE2, 4 lanes, separate multiplies and adds
//   x86-64-v3 AVX2 + FMA, one 8-lane vector per body, fused multiply-adds
//   x86-64-v4 the same vectors with AVX-512's lane masks: the spare lanes
//             cost no instructions, and rhs and lambda cfm join the sum
//             across the lanes
//
// They round differently (a fused multiply-add rounds once; the v4 kernel
// also sums in another order and clamps the change rather than the sum), so
// their results agree within rounding, not bit for bit. Within one kernel
// the result does not depend on the thread count: every thread updates
// rows with the same function. (The v4 kernel keeps 8-lane vectors: two
// bodies in one 16-lane vector pay back in shuffles what they save.)
#ifndef MINIZEL_SRC_QUICKSTEP_SWEEP_H
#define MINIZEL_SRC_QUICKSTEP_SWEEP_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/common.h"

namespace zel {

// Per-body solver state. fc and the parallel iteration's count share one
// cache line: a row that reads a body's fc checks its count for free, and
// bodies that different workers update never share a line.
struct alignas(64) dxQuickBody {
  alignas(32) dScalar fc[8];   // M^-1 J^T lambda: 3 linear, 3 angular, 2 zero
  std::atomic<uint32_t> done;  // rows of this body finished this step
};

// A row in its solver form, one 128-byte record laid out like the bodies'
// fc: four 8-lane vectors, J1, J2 (Ad-scaled) and iMJ1, iMJ2 = M^-1 J^T
// (unscaled), 3 linear and 3 angular lanes each, the last two lanes of each
// carrying the row's other values. A kernel masks those two lanes off, so a
// row is two aligned vector loads per body and nothing else; J1's two are
// -rhs and cfm, so that a kernel may instead keep them in its products (the
// second times lambda) and get -delta out of the one sum across the lanes.
struct alignas(64) dxQuickPacked {
  dScalar j1[6];
  dScalar neg_rhs, cfm;  // -rhs and cfm, Ad-scaled
  dScalar j2[6];
  dScalar lo, hi;
  dScalar imj1[6];
  int32_t b1, b2;  // body tags; b2 = -1 for none
  dScalar imj2[6];
  int32_t f;       // the normal row of a friction row (its row, or in `pack` its slot), else -1
  int32_t kind;    // quickRowKind(b2, f): which of its loops a sweep runs the row in
};
static_assert(sizeof(dxQuickPacked) == 128, "two cache lines per row");
static_assert(offsetof(dxQuickPacked, j2) == 32 && offsetof(dxQuickPacked, imj1) == 64 &&
                  offsetof(dxQuickPacked, imj2) == 96,
              "one 32-byte vector per body and kind");

// A sweep runs rows in four loops, each for one kind of row, so that a row
// tests neither for its second body nor for its bounds: bit 0 for a row
// without a second body, bit 1 for a friction row.
enum : int32_t { kQuickRowOneBody = 1, kQuickRowFriction = 2 };
constexpr int32_t quickRowKind(int32_t b2, int32_t f) {
  return (b2 < 0 ? kQuickRowOneBody : 0) | (f >= 0 ? kQuickRowFriction : 0);
}

// Rows whose bodies a serial sweep fetches ahead: the record array carries
// this many spare records (naming body 0) past its last row.
constexpr unsigned kQuickSweepAhead = 8;

// The instruction-set levels with a kernel.
enum dxQuickSweepLevel : int {
  kQuickSweepBaseline = 0,  // x86-64 baseline (SSE2), or plain C++ elsewhere
  kQuickSweepV3 = 1,        // x86-64-v3: AVX2 and FMA
  kQuickSweepV4 = 2,        // x86-64-v4: AVX-512 F, VL, DQ, BW (on 8-lane vectors)
  kQuickSweepLevels
};

struct dxQuickSweepKernel {
  dxQuickSweepLevel level;
  const char *name;
  // One projected SOR update of the row in slot s, whose bodies' states
  // are s1 and s2 (null for a row with one body).
  void (*row)(dScalar *lambda, const dxQuickPacked &d, unsigned s, dxQuickBody *s1,
              dxQuickBody *s2);
  // Slots [begin, end) in order on this thread: `pack` (with its spare
  // records) and `lambda` are per slot, `state` per body.
  void (*range)(const dxQuickPacked *pack, dScalar *lambda, dxQuickBody *state, unsigned begin,
                unsigned end);
};

// The kernel steps use now: the best this processor runs, unless a test
// chose another. A step reads it once, so that all its threads use one.
const dxQuickSweepKernel *quickSweepKernel();
// Whether this processor runs the kernel of `level`.
bool quickSweepSupported(dxQuickSweepLevel level);
// Make steps from now on use the kernel of `level` (tests compare kernels
// with it); false, and no change, if the processor cannot run it.
bool quickSweepSelect(dxQuickSweepLevel level);
// Back to the best kernel the processor runs.
void quickSweepSelectBest();

}  // namespace zel

#endif  // MINIZEL_SRC_QUICKSTEP_SWEEP_H
