// miniZEL: the iterative island stepper and dWorldQuickStep (see quickstep.h).
//
// Row record, 16 scalars per row (the layout FillRows writes with both
// strides 16, so j2 = record + 8, rhs_cfm = record + 6, lo_hi = record + 14):
//
//   0..2 J1 linear | 3..5 J1 angular | 6 rhs | 7 cfm | 8..10 J2 linear | 11..13 J2 angular | 14 lo | 15 hi
//
// Before iterating, every row is scaled by Ad = W / (J M^-1 J^T + cfm), so the
// update of row i is one SOR step with only two 6-element dot products per
// body:
//
//   delta = rhs' - lambda cfm' - J1' fc(b1) - J2' fc(b2)      (primes: scaled by Ad)
//   lambda = clamp(lambda + delta, lo, hi),  delta = the change actually made
//   fc(b1) += delta iMJ1,  fc(b2) += delta iMJ2              (iMJ = M^-1 J^T, unscaled)
//
// A friction row's bounds follow the current impulse of its normal row:
// hi = |mu lambda_normal|, lo = -hi. Rows are taken in `order`: the rows
// without friction index first, then the friction rows, so that normal
// impulses are fresh when friction reads them. Both groups are reshuffled
// (independently) every 8 iterations, which keeps a fixed order from biasing
// the solution. The draws come from the world's generator (its own, or the
// library's), reserved for the island by the step driver in island order, so
// the orders are the same whatever the thread count.
//
// Stages (posted as calls when more than one thread is allowed):
//
//   Stage0 (x n) -------------------------> Stage1 --> Stage2a (x n) --> Stage2a Sync
//     gravity, world inverse inertia,       joints      rows, bounds,       |
//     gyroscopic torque; row counts,        with rows,  row bodies          v
//     the bodies' sites                     arrays                          |
//                    Stage2c (x n) <-- Stage2b (x n) <----------------------+
//                    rhs -= J a;        a = -(M^-1 f + v/h)                 |
//                      |                                                    v
//                      v                                        Order (beside Stage2b, 2c, 3):
//   Stage3 --> Stage4LCP_iMJ (x n): lambda = 0,                 the body regions, the row
//                |                  fc = 0, iMJ, Ad scaling     order, first reshuffle and
//                v                                              numbering
//                + <---------------------------------------------------------+
//   Iteration Start k --> sweepers (x n-1), iterations k .. k+7  --> Iteration Start k+8 ... --> Iteration Sync
//                     +-> Order: reshuffle, numbering for k+8  --^                              feedback (x n)
//                                                                          |
//                                                        Stage5 (x n) <----+
//                                                        v += h fc + h M^-1 f, integrate
//
// Memory order. The order is random, so a sweep that followed it through the
// row arrays would read them all over memory. After each reshuffle the rows
// are gathered into slots, 128 bytes each: four aligned 8-lane vectors laid
// out like a body's fc (J1, J2 scaled, iMJ1, iMJ2), whose spare lanes carry
// -rhs, cfm, the bounds, the bodies, the normal row's slot and the row's
// kind (see quickstep_sweep.h), beside a small record of ranks; lambda moves along;
// the sweeps then stream through the slots and lambda goes back into row
// order at the end of the period.
//
// The numbering of the next period is made by one more call while the
// current period sweeps (into the other of two numberings), so that with
// threads the serial reshuffle and numbering stay off the critical path.
// With two threads one of them sweeps alone, as the single-threaded path.
//
// Parallel iteration. Two rows that share a body must never be updated at
// once, and a row must see the updates of every earlier row (in `order`) on
// its bodies, so that threads reproduce the single-threaded result exactly:
// rows that share no body commute. Every row gets its rank on each of its
// bodies (how many earlier positions use that body); each body counts the
// rows done on it during the step. In iteration k, a row may run once both
// of its bodies' counts equal k x rows(b) + rank, and bumps them when done:
//
//   body b:   rows in order   p3 ---> p9 ---> p17 ...     done(b) = 0, 1, 2, ...
//   p9 on b:  rank 1          runs when done(b) == k rows(b) + 1
//
// The bodies are split into regions, compact blocks in space (a recursive
// coordinate bisection of the positions, once per step, balanced in rows);
// a row belongs to the region of its body 1, and the slots of a region are
// consecutive, in order. A worker runs its region's slots in order through
// all iterations of the period without a barrier; only rows that reach into
// another region wait for another worker, and body lines move between cores
// only there, which is why the regions keep their boundaries short and the
// workers fetch the bodies ahead for writing. A worker that has waited long
// takes over a region nobody has claimed, so a period ends however few
// workers actually run.
#include "step/quickstep.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include <minizel/misc.h>
#include <minizel/step.h>

#include "joints/joint.h"
#include "core/misc_internal.h"
#include "dynamics/objects.h"
#include "step/quickstep_sweep.h"
#include "step/step.h"
#include "threading/threading_base.h"
#include "core/vecops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

// A test build defines these to watch every row update and every new order.
#ifndef ZEL_QUICKSTEP_PROBE_ROW_BEGIN
#define ZEL_QUICKSTEP_PROBE_ROW_BEGIN(iteration, row, b1, b2) ((void)0)
#endif
#ifndef ZEL_QUICKSTEP_PROBE_ROW_END
#define ZEL_QUICKSTEP_PROBE_ROW_END(iteration, row, b1, b2) ((void)0)
#endif
#ifndef ZEL_QUICKSTEP_PROBE_ORDER
#define ZEL_QUICKSTEP_PROBE_ORDER(iteration, order, m, nf, findex) ((void)0)
#endif

namespace zel {
inline namespace ZEL_QUICKSTEP_UNIT {

namespace {

//------------------------------------ Layout ------------------------------------------------------

enum : unsigned {
  kRowJ1 = 0,
  kRowRhs = 6,
  kRowCfm = 7,
  kRowJ2 = 8,
  kRowLo = 14,
  kRowHi = 15,
  kRowScalars = 16,
};

// Work blocks: large enough that the atomic claims cost little against the
// work, small enough to spread a mid-sized island over the threads.
constexpr unsigned kBodyBlock = 16;       // Stage2b, Stage5
constexpr unsigned kRhsBlock = 32;        // Stage2c
constexpr unsigned kFillBlock = 16;       // Stage2a, joints
constexpr unsigned kCountBlock = 64;      // Stage0, joints
constexpr unsigned kPrepRowBlock = 64;    // iMJ and Ad
constexpr unsigned kPrepBodyBlock = 256;  // fc = 0
constexpr unsigned kFeedbackBlock = 256;  // joints
constexpr unsigned kChunk = 32;           // fewest rows per worker
constexpr unsigned kReorderPeriod = 8;    // iterations between reshuffles
constexpr unsigned kMaxRegions = 64;      // body regions of the parallel iteration
// Idle rounds (each kBackoff pauses) before a blocked worker takes over a
// region no worker has claimed yet: long enough for the pool's threads to
// wake up and claim their own, short against a period.
constexpr unsigned kPatience = 256;
constexpr unsigned kBackoff = 16;         // pauses between two looks of a blocked worker
constexpr unsigned kAhead = kQuickSweepAhead;  // rows whose bodies a sweep fetches ahead
constexpr unsigned kWaiting = 16;         // rows a worker may set aside
constexpr unsigned kRetryPeriod = 8;      // rows between two retries of those
constexpr unsigned kGatherAhead = 16;     // rows the numbering fetches ahead
// Rows the repacking fetches ahead: two lines each from all over the row
// records, whose misses take long enough to need 64 lines on their way.
constexpr unsigned kPackAhead = 32;

// First row of a joint, and its first row among the rows of joints that
// have a feedback record (their unscaled Jacobians are kept in j_copy).
struct dxQuickRowStart {
  uint32_t row;
  uint32_t feedback_row;
};

// What only the parallel iteration (and the probe) reads, per slot.
struct dxQuickSlot {
  uint32_t rank1, rank2;  // earlier rows (in order) on body 1 and on body 2
  uint32_t row;
  uint32_t unused;
};

// A body as the bisection into regions sees it.
struct dxQuickSite {
  dScalar p[3];     // position
  uint32_t body;
  uint32_t weight;  // rows with this body as body 1, which the region takes
};

// One numbering of the slots: made for the next period while the current
// one sweeps, so two of them.
struct dxQuickNumbering {
  dxQuickSlot *slots;      // per slot
  uint32_t *row_slot;      // per row
  uint32_t *region_start;  // kMaxRegions + 1
};

// Threads keep to the same share of every stage. Each shared stage's items
// fall into one contiguous home range per thread, and a thread claims
// blocks of its own range first and only then helps with the others'. A
// line another core wrote last costs a transfer between cores, and here
// that cost went far beyond the work: Stage2a on two threads took longer
// per thread than on one for all joints, reading bodies the other thread
// had just prepared. With home ranges the bodies a thread prepares, the
// rows it fills from them, scales and reads again, and the bodies it
// integrates at the end (and prepares again in the next step) stay on its
// core: the island's bodies, joints and rows come in the island builder's
// order, in which a joint follows one of its bodies closely.
constexpr unsigned kMaxHomes = 16;  // threads with a home range; more only help

struct alignas(64) dxQuickHomeCursor {
  std::atomic<uint32_t> next{0};  // items of the range handed out
};

// The home ranges of one shared stage.
struct dxQuickHomes {
  dxQuickHomeCursor range[kMaxHomes];
};

struct alignas(64) dxQuickContext {
  const dxIslandStepContext *island;
  dScalar stepsize;
  dScalar inv_h;
  dScalar sor_w;
  dScalar warm_start;      // share of the kept forces the rows start from; 0: off
  int iterations;
  uint32_t random_seed;    // the island's draws, reserved by the driver
  uint32_t reorder_draws;  // of them, per reshuffle
  unsigned allowed;
  unsigned workers;   // threads on the iterations
  unsigned sweepers;  // of them, on the sweeps
  const dxQuickSweepKernel *sweep;  // the row kernel, one for the whole step

  // Stage0
  dScalar *world_inv_inertia;  // 12 per body
  dxStepJointEntry *joints;   // joints with rows, island order
  unsigned nr;                 // their count
  unsigned m;                  // rows
  unsigned mf;                 // rows of joints with a feedback record
  dxStepBodiesPrepare *prepare;

  // Stage1
  dxQuickRowStart *row_start;  // nr + 1
  int32_t *row_bodies;         // 2 per row: body tags, -1 for no body
  int32_t *findex;             // per row
  dScalar *rows;               // 16 per row
  dScalar *j_copy;             // 12 per feedback row
  dScalar *accel;              // 6 per body: -(M^-1 f + v / h)
  dScalar *lambda;             // per row
  dxQuickBody *body_state;     // per body
  dxQuickPacked *packed;       // per row: each row in its solver form, row order
  uint32_t *order;             // per position: the row
  // Rows repacked after every reshuffle so that the sweeps read memory in
  // order: slot = position with one thread; grouped by region with more.
  dxQuickPacked *pack;         // per slot, with f turned into a slot
  dxQuickSlot *slots;          // per slot  } the running period's numbering,
  uint32_t *row_slot;          // per row   } one of `numbering`
  uint32_t *region_start;      // kMaxRegions + 1
  dxQuickNumbering numbering[2];
  dScalar *lambda_slot;        // per slot
  uint32_t *body_rows;         // per body: its rows
  uint32_t *body_region;       // per body
  uint32_t *body_rank;         // per body: scratch of the numbering
  dxQuickSite *sites;          // per body: scratch of the bisection (from stage2b on)
  unsigned regions;
  int period_begin;            // first iteration of the running period
  uint32_t period_length;      // its iterations

  // Calls that later calls name as their dependent.
  dCallRecord sync2b;
  dCallRecord stage3;
  dCallRecord iteration_sync;
  dCallRecord stage5;
  dCallRecord prepared;  // the first Iteration Start (the Iteration Sync without iterations)
  int iteration;  // of the Iteration Start running now

  // Threads of this island step: which slots they took, and the home ranges.
  uint64_t serial;     // this island step among all of the process; 0 for none
  unsigned homes;      // home ranges per stage: 1 with one thread
  alignas(64) std::atomic<uint64_t> slots_taken{0};
  dxQuickHomes count_homes;   // Stage0: joints
  dxQuickHomes body_homes;    // Stage0: bodies
  dxQuickHomes fill_homes;    // Stage2a: joints
  dxQuickHomes accel_homes;   // Stage2b: bodies
  dxQuickHomes rhs_homes;     // Stage2c: rows
  dxQuickHomes prep_homes;    // solver preparation: rows
  dxQuickHomes clear_homes;   // solver preparation: bodies
  dxQuickHomes final_homes;   // Stage5: bodies
  // Regions of the running period: claimed once each.
  std::atomic<uint32_t> region_taken[kMaxRegions];
  alignas(64) std::atomic<uint32_t> regions_claimed{0};

  // The claim counters: every thread hits them, so they keep off the lines
  // of the fields above, which every thread reads.
  alignas(64) std::atomic<uint32_t> nf{0};  // friction rows
  std::atomic<uint32_t> order_claimed{0};
  std::atomic<uint32_t> next_feedback{0};
  // Stage0 shared: the joints' row counts, summed over the shares.
  std::atomic<uint32_t> counted_rows{0};
  std::atomic<uint32_t> counted_feedback_rows{0};
  std::atomic<uint32_t> counted_max_rows{0};
};

inline unsigned minu(unsigned a, unsigned b) { return a < b ? a : b; }

//------------------------------------ Home ranges -------------------------------------------------

std::atomic<uint64_t> g_islandSteps{0};  // shared island steps so far, for their serials

// The slot this thread holds in the island step, taken at its first share:
// the one it held in the last step it took part in, when free, so that a
// pool's threads keep their slots (and their ranges) from step to step.
thread_local uint64_t t_slotSerial = 0;
thread_local unsigned t_slot = 0;
thread_local unsigned t_slotWanted = 0;

constexpr unsigned kGuestSlot = 64;  // past the 64 slots: a helper without a range

unsigned threadSlot(dxQuickContext *c) {
  if (t_slotSerial == c->serial) return t_slot;
  unsigned slot = kGuestSlot;
  unsigned want = t_slotWanted;
  for (;;) {
    const uint64_t bit = uint64_t(1) << want;
    const uint64_t before = c->slots_taken.fetch_or(bit, std::memory_order_relaxed);
    if ((before & bit) == 0) {
      slot = want;
      break;
    }
    if ((before | bit) == ~uint64_t(0)) break;
    want = static_cast<unsigned>(__builtin_ctzll(~(before | bit)));
  }
  t_slotSerial = c->serial;
  t_slot = slot;
  if (slot != kGuestSlot) t_slotWanted = slot;
  return slot;
}

// Blocks of `count` items of one stage for this thread: from its home
// range first, then from the others' in turn.
class dxQuickClaim {
 public:
  dxQuickClaim(dxQuickContext *c, dxQuickHomes &homes, unsigned count, unsigned block)
      : homes_(homes), count_(count), block_(block), n_(c->homes),
        first_(c->homes > 1 ? threadSlot(c) % c->homes : 0) {}

  bool next(unsigned &begin, unsigned &end) {
    for (; k_ < n_; ++k_) {
      const unsigned h = first_ + k_ < n_ ? first_ + k_ : first_ + k_ - n_;
      const unsigned lo = bound(h), hi = bound(h + 1);
      if (stepClaimRun(homes_.range[h].next, hi - lo, block_, begin, end)) {
        begin += lo;
        end += lo;
        return true;
      }
    }
    return false;
  }

 private:
  unsigned bound(unsigned h) const {
    return static_cast<unsigned>(uint64_t(count_) * h / n_);
  }
  dxQuickHomes &homes_;
  const unsigned count_, block_, n_, first_;
  unsigned k_ = 0;
};
inline unsigned maxu(unsigned a, unsigned b) { return a > b ? a : b; }
inline unsigned blocks(unsigned count, unsigned block) { return (count + block - 1) / block; }
// Calls for `count` items in blocks of `block`: one per whole block, at
// least one, at most the allowed threads.
inline unsigned callsFor(unsigned allowed, unsigned count, unsigned block) {
  return minu(allowed, count < block ? 1 : count / block);
}

// Bytes an allocation of `bytes` at `alignment` may take from the arena,
// padding included.
inline size_t arenaBytes(size_t bytes, size_t alignment) { return bytes + alignment; }

// Summed as a tree: the row update is a chain of dependent operations, and
// the pairwise sums take half the latency of a left-to-right sum.
inline dScalar dot6(const dScalar *a, const dScalar *b) {
  return ((a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3])) + (a[4] * b[4] + a[5] * b[5]);
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Whether the processor has PREFETCHW. The build targets the x86-64
// baseline, which lacks it, so the processor is asked (once).
inline bool hasPrefetchW() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
  }();
  return has;
#else
  return false;
#endif
}

// Fetch a line this thread is about to write. A line another core holds
// modified then comes over exclusive in one transfer, instead of shared
// first and once more for the write.
inline void prefetchForWrite(const void *p, bool prefetchw) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (prefetchw) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
    return;
  }
#else
  (void)prefetchw;
#endif
  __builtin_prefetch(p, 1);
}


//------------------------------------ Stage0 and Stage1 -------------------------------------------

// Draws of one reshuffle: a block sized by the island's row bound, of which
// the two groups take what their sizes need, so that the driver can reserve
// an island's draws before its rows are counted.
inline uint32_t drawsPerReorder(unsigned max_rows) { return max_rows > 1 ? max_rows - 1 : 0; }

// Rows of every joint this step; joints without rows take no further part.
void stage0Joints(dxQuickContext *c) {
  const dxIslandStepContext &island = *c->island;
  unsigned nr = 0, m = 0, mf = 0, max_rows = 0;
  for (unsigned i = 0; i < island.joint_count; ++i) {
    dxJoint *j = island.joints[i];
    // The bound the driver reserved the island's draws by, from the same
    // look at the joint rather than one more pass before the posting.
    uint8_t bound = 0;
    j->MaxRows(bound);
    max_rows += bound;
    dJointRowCount info = {0, 0};
    j->CountRows(info);
    if (info.row_count == 0) continue;
    c->joints[nr].joint = j;
    c->joints[nr].info = info;
    ++nr;
    m += info.row_count;
    if (j->feedback != nullptr) mf += info.row_count;
  }
  c->nr = nr;
  c->m = m;
  c->mf = mf;
  c->reorder_draws = drawsPerReorder(max_rows);
}

// Stage0 on several threads: each share counts the rows of blocks of joints,
// into each joint's entry at its own index (row count 0 for a joint without
// rows), and Stage1 closes the gaps. Counting on the one thread that posts
// the stage kept every other thread waiting, and the joints' lines, last
// written by the island builder's thread, came over one at a time.
void stage0JointsShare(dxQuickContext *c) {
  const dxIslandStepContext &island = *c->island;
  unsigned m = 0, mf = 0, max_rows = 0;
  unsigned first, last;
  dxQuickClaim joints_work(c, c->count_homes, island.joint_count, kCountBlock);
  while (joints_work.next(first, last)) {
    for (unsigned i = first; i < last; ++i) {
      dxJoint *j = island.joints[i];
      uint8_t bound = 0;
      j->MaxRows(bound);
      max_rows += bound;
      dJointRowCount info = {0, 0};
      j->CountRows(info);
      c->joints[i].joint = j;
      c->joints[i].info = info;
      m += info.row_count;
      if (j->feedback != nullptr) mf += info.row_count;
    }
  }
  if (m != 0) c->counted_rows.fetch_add(m, std::memory_order_relaxed);
  if (mf != 0) c->counted_feedback_rows.fetch_add(mf, std::memory_order_relaxed);
  if (max_rows != 0) c->counted_max_rows.fetch_add(max_rows, std::memory_order_relaxed);
}

// After the shares of Stage0: the joints with rows, in island order.
void stage0JointsCompact(dxQuickContext *c) {
  const unsigned nj = c->island->joint_count;
  unsigned nr = 0;
  for (unsigned i = 0; i < nj; ++i)
    if (c->joints[i].info.row_count != 0) c->joints[nr++] = c->joints[i];
  c->nr = nr;
  c->m = c->counted_rows.load(std::memory_order_relaxed);
  c->mf = c->counted_feedback_rows.load(std::memory_order_relaxed);
  c->reorder_draws = drawsPerReorder(c->counted_max_rows.load(std::memory_order_relaxed));
}

// The numbering the sweeps of the next period read.
inline void useNumbering(dxQuickContext *c, unsigned which) {
  c->slots = c->numbering[which].slots;
  c->row_slot = c->numbering[which].row_slot;
  c->region_start = c->numbering[which].region_start;
}

// The row arrays, now that the row count is known. Everything the later
// stages use comes from here: they allocate nothing.
void stage1Arrays(dxQuickContext *c) {
  dxWorldProcessMemArena *arena = c->island->arena;
  const unsigned nb = c->island->body_count, nr = c->nr, m = c->m;
  c->row_start = arena->AllocateArray<dxQuickRowStart>(size_t(nr) + 1);
  uint32_t row = 0, feedback_row = 0;
  for (unsigned k = 0; k < nr; ++k) {
    c->row_start[k].row = row;
    c->row_start[k].feedback_row = feedback_row;
    row += c->joints[k].info.row_count;
    // Without feedback rows no joint need be looked at: its line is most
    // likely on another core.
    if (c->mf != 0 && c->joints[k].joint->feedback != nullptr)
      feedback_row += c->joints[k].info.row_count;
  }
  c->row_start[nr].row = row;
  c->row_start[nr].feedback_row = feedback_row;
  if (m == 0) return;
  c->row_bodies = arena->AllocateArray<int32_t>(2 * size_t(m));
  c->findex = arena->AllocateArray<int32_t>(m);
  c->rows = arena->AllocateOveralignedArray<dScalar>(kRowScalars * size_t(m), 64);
  c->j_copy = arena->AllocateOveralignedArray<dScalar>(12 * size_t(c->mf), 32);
  c->accel = arena->AllocateArray<dScalar>(6 * size_t(nb));
  c->lambda = arena->AllocateArray<dScalar>(m);
  c->body_state = static_cast<dxQuickBody *>(
      arena->AllocateOveralignedBlock(sizeof(dxQuickBody) * nb, 64));
  for (unsigned i = 0; i < nb; ++i) new (c->body_state + i) dxQuickBody;
  c->packed = arena->AllocateOveralignedArray<dxQuickPacked>(m, 64);
  c->order = arena->AllocateArray<uint32_t>(m);
  c->pack = arena->AllocateOveralignedArray<dxQuickPacked>(size_t(m) + kAhead, 64);
  // The sweeps fetch the bodies of the rows kAhead ahead: the spare records
  // at the end name body 0.
  for (unsigned i = 0; i < kAhead; ++i) c->pack[m + i].b1 = c->pack[m + i].b2 = 0;
  for (dxQuickNumbering &n : c->numbering) {
    n.slots = arena->AllocateArray<dxQuickSlot>(m);
    n.row_slot = arena->AllocateArray<uint32_t>(m);
    n.region_start = arena->AllocateArray<uint32_t>(kMaxRegions + 1);
  }
  c->lambda_slot = arena->AllocateArray<dScalar>(m);
  useNumbering(c, 0);
  c->body_rows = arena->AllocateArray<uint32_t>(nb);
  c->body_region = arena->AllocateArray<uint32_t>(nb);
  c->body_rank = arena->AllocateArray<uint32_t>(nb);
}

//------------------------------------ Stage2 ------------------------------------------------------

// Rows of each joint: preset, FillRows, per-step scaling, the unscaled
// Jacobian for feedback, and the bodies each row acts on.
void stage2a(dxQuickContext *c) {
  const dxWorld *w = c->island->world;
  const dScalar inv_h = c->inv_h, erp = w->ERP, cfm = w->CFM;
  unsigned friction_rows = 0;
  unsigned first, last;
  dxQuickClaim work(c, c->fill_homes, c->nr, kFillBlock);
  while (work.next(first, last)) {
    for (unsigned k = first; k < last; ++k) {
      dxJoint *joint = c->joints[k].joint;
      const unsigned r0 = c->row_start[k].row, n = c->joints[k].info.row_count;
      dScalar *rec = c->rows + kRowScalars * size_t(r0);
      int32_t *fi = c->findex + r0;
      for (unsigned i = 0; i < n; ++i) {
        dScalar *r = rec + kRowScalars * i;
        std::memset(r, 0, sizeof(dScalar) * kRowScalars);
        r[kRowCfm] = cfm;
        r[kRowLo] = -dInfinity;
        r[kRowHi] = dInfinity;
        fi[i] = -1;
      }
      joint->FillRows(inv_h, erp, kRowScalars, rec + kRowJ1, rec + kRowJ2, kRowScalars,
                      rec + kRowRhs, rec + kRowLo, fi);
      const dxBody *b1 = joint->body1(), *b2 = joint->body2();
      const int32_t t1 = b1->tag, t2 = b2 != nullptr ? b2->tag : -1;
      for (unsigned i = 0; i < n; ++i) {
        dScalar *r = rec + kRowScalars * i;
        // The joint counts friction rows from its own first row.
        if (fi[i] != -1) {
          fi[i] += static_cast<int32_t>(r0);
          ++friction_rows;
        }
        r[kRowRhs] *= inv_h;
        r[kRowCfm] *= inv_h;
        c->row_bodies[2 * (size_t(r0) + i)] = t1;
        c->row_bodies[2 * (size_t(r0) + i) + 1] = t2;
      }
      if (joint->feedback != nullptr) {
        dScalar *copy = c->j_copy + 12 * size_t(c->row_start[k].feedback_row);
        for (unsigned i = 0; i < n; ++i, copy += 12) {
          const dScalar *r = rec + kRowScalars * i;
          std::memcpy(copy, r + kRowJ1, 6 * sizeof(dScalar));
          std::memcpy(copy + 6, r + kRowJ2, 6 * sizeof(dScalar));
        }
      }
    }
  }
  if (friction_rows != 0) c->nf.fetch_add(friction_rows, std::memory_order_relaxed);
}

// The velocity change rates without constraints, negated: -(M^-1 f + v / h).
void stage2b(dxQuickContext *c) {
  const dxIslandStepContext &island = *c->island;
  const dScalar inv_h = c->inv_h;
  unsigned begin, end;
  dxQuickClaim work(c, c->accel_homes, island.body_count, kBodyBlock);
  while (work.next(begin, end)) {
    for (unsigned i = begin; i < end; ++i) {
      const dxBody *b = island.bodies[i];
      dScalar *a = c->accel + 6 * size_t(i);
      dScalar t[3];
      mul0_331(t, c->world_inv_inertia + 12 * size_t(i), b->tacc);
      for (int k = 0; k < 3; ++k) {
        a[k] = -(b->inv_mass * b->facc[k] + b->lvel[k] * inv_h);
        a[3 + k] = -(t[k] + b->avel[k] * inv_h);
      }
    }
  }
}

// rhs = c / h - J (v / h + M^-1 f): what the constraint impulses must make up.
void stage2c(dxQuickContext *c) {
  unsigned begin, end;
  dxQuickClaim work(c, c->rhs_homes, c->m, kRhsBlock);
  while (work.next(begin, end)) {
    for (unsigned i = begin; i < end; ++i) {
      dScalar *r = c->rows + kRowScalars * size_t(i);
      const int32_t *rb = c->row_bodies + 2 * size_t(i);
      dScalar s = dot6(r + kRowJ1, c->accel + 6 * size_t(rb[0]));
      if (rb[1] >= 0) s += dot6(r + kRowJ2, c->accel + 6 * size_t(rb[1]));
      r[kRowRhs] += s;
    }
  }
}

//------------------------------------ Solver preparation ------------------------------------------

void preparePeriod(dxQuickContext *c, int first);

// Move the sites of [begin, end) so that the ones before the returned split
// lie no further along `axis` than the ones after it, with the weight before
// it as close to `target` as a cut between two distinct coordinates allows.
// A quickselect on weights, with three-way partitions because many bodies
// may share a coordinate (a grid): bodies level with the cut stay together.
unsigned splitSites(dxQuickSite *site, unsigned begin, unsigned end, int axis, uint64_t target) {
  auto key = [&](unsigned i) { return site[i].p[axis]; };
  auto exchange = [&](unsigned i, unsigned j) {
    const dxQuickSite t = site[i];
    site[i] = site[j];
    site[j] = t;
  };
  uint64_t before = 0;  // weight of [the original begin, begin)
  uint64_t weight = 0;  // weight of [begin, end)
  for (unsigned i = begin; i < end; ++i) weight += site[i].weight;
  while (end - begin > 1) {
    // The pivot from a sorted sample, at the target's share of the weight:
    // most of the time the first partition lands close to the cut, and the
    // next ones only look at a few sites.
    constexpr unsigned kSample = 15;
    dScalar sample[kSample];
    const unsigned n = end - begin < kSample ? end - begin : kSample;
    for (unsigned j = 0; j < n; ++j) {
      const dScalar k = key(begin + unsigned((uint64_t(2 * j + 1) * (end - begin)) / (2 * n)));
      unsigned q = j;
      for (; q > 0 && sample[q - 1] > k; --q) sample[q] = sample[q - 1];
      sample[q] = k;
    }
    const uint64_t share = weight != 0 ? (target - before) * n / weight : 0;
    const dScalar pivot = sample[share < n ? share : n - 1];
    // [begin, lt) below, [lt, i) level, [gt, end) above the pivot.
    unsigned lt = begin, i = begin, gt = end;
    uint64_t below = 0, level = 0;
    while (i < gt) {
      const dScalar k = key(i);
      if (k < pivot) {
        below += site[i].weight;
        exchange(lt++, i++);
      } else if (k > pivot) {
        exchange(i, --gt);
      } else {
        level += site[i].weight;
        ++i;
      }
    }
    if (target < before + below) {
      end = lt;
      weight = below;
    } else if (target <= before + below + level) {
      // The cut goes next to the level sites, on the nearer side.
      return target - (before + below) <= (before + below + level) - target ? lt : gt;
    } else {
      weight -= below + level;
      before += below + level;
      begin = gt;
    }
  }
  // One site left: the cut goes before or after it, whichever is nearer.
  if (begin < end && target > before && target - before > before + site[begin].weight - target)
    return end;
  return begin;
}

// Regions `first` .. `first + count - 1` for the sites of [begin, end):
// split the longest extent of their bounding box so that the two parts
// carry weights in the ratio of their region counts, and recurse.
void bisectSites(dxQuickContext *c, unsigned begin, unsigned end, uint32_t first,
                 unsigned count, uint64_t weight) {
  dxQuickSite *site = c->sites;
  if (count == 1 || end - begin <= 1) {
    for (unsigned i = begin; i < end; ++i) c->body_region[site[i].body] = first;
    return;
  }
  dScalar lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = site[begin].p[k];
  for (unsigned i = begin + 1; i < end; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = site[i].p[k] < lo[k] ? site[i].p[k] : lo[k];
      hi[k] = site[i].p[k] > hi[k] ? site[i].p[k] : hi[k];
    }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  const unsigned left = count / 2;
  const uint64_t target = weight * left / count;
  unsigned split = splitSites(site, begin, end, axis, target);
  // Bodies all level along the longest extent (all in one place): split by
  // count, so that the regions still share the work.
  if (split == begin || split == end) split = begin + (end - begin) * left / count;
  uint64_t left_weight = 0;
  for (unsigned i = begin; i < split; ++i) left_weight += site[i].weight;
  bisectSites(c, begin, split, first, left, left_weight);
  bisectSites(c, split, end, first + left, count - left, weight - left_weight);
}

// The bodies' regions for the parallel iteration. Rows that reach across
// regions are where workers wait for each other and where body lines move
// between cores, so regions are compact blocks in space: recursive
// coordinate bisection of the body positions. A row belongs to the region
// of its body 1, so each body weighs its rows as body 1, and the regions
// get equal shares of the rows.
// Stage0 wrote each body's site (still in body order), Stage2a the rows'
// bodies: the bodies' lines need not be fetched from the cores that
// prepared them.
void bisectRegions(dxQuickContext *c) {
  const unsigned nb = c->island->body_count, m = c->m;
  dxQuickSite *site = c->sites;
  for (unsigned r = 0; r < m; ++r) ++site[c->row_bodies[2 * size_t(r)]].weight;
  bisectSites(c, 0, nb, 0, c->regions, m);
}

// The row order, and with threads the first period's reshuffle and
// numbering: from the rows' bodies and friction indices only, so right
// after Stage2a, beside the rest of the set-up.
void firstOrder(dxQuickContext *c) {
  if (c->iterations <= 0 || c->order_claimed.exchange(1, std::memory_order_relaxed) != 0) return;
  // Rows without friction index first, then the friction rows, both ascending.
  const unsigned m = c->m, nf = c->nf.load(std::memory_order_relaxed);
  unsigned plain = 0, friction = m - nf;
  for (unsigned i = 0; i < m; ++i) c->order[c->findex[i] == -1 ? plain++ : friction++] = i;
  if (c->allowed > 1 && c->workers > 1) preparePeriod(c, 0);
}

// lambda = 0 (no warm start), fc = 0, iMJ = M^-1 J^T, the Ad scaling, and
// the row order.
void stage4Prepare(dxQuickContext *c) {
  const dxIslandStepContext &island = *c->island;
  const dScalar w = c->sor_w;
  // With threads the order has a call of its own.
  if (c->allowed <= 1) firstOrder(c);
  unsigned begin, end;
  dxQuickClaim rows_work(c, c->prep_homes, c->m, kPrepRowBlock);
  while (rows_work.next(begin, end)) {
    for (unsigned i = begin; i < end; ++i) {
      const dScalar *r = c->rows + kRowScalars * size_t(i);
      dxQuickPacked &d = c->packed[i];
      const int32_t *rb = c->row_bodies + 2 * size_t(i);
      c->lambda[i] = 0;
      const dxBody *b1 = island.bodies[rb[0]];
      scale3(d.imj1, r + kRowJ1, b1->inv_mass);
      mul0_331(d.imj1 + 3, c->world_inv_inertia + 12 * size_t(rb[0]), r + kRowJ1 + 3);
      dScalar diag = dot6(r + kRowJ1, d.imj1);
      if (rb[1] >= 0) {
        const dxBody *b2 = island.bodies[rb[1]];
        scale3(d.imj2, r + kRowJ2, b2->inv_mass);
        mul0_331(d.imj2 + 3, c->world_inv_inertia + 12 * size_t(rb[1]), r + kRowJ2 + 3);
        diag += dot6(r + kRowJ2, d.imj2);
      } else {
        for (int k = 0; k < 6; ++k) d.imj2[k] = 0;
      }
      diag += r[kRowCfm];
      // A row without Jacobian and without cfm can do nothing; scaling it by
      // W / 0 would only turn its zeros into NaNs.
      const dScalar ad = diag > 0 ? w / diag : dScalar(0);
      for (int k = 0; k < 6; ++k) {
        d.j1[k] = ad * r[kRowJ1 + k];
        d.j2[k] = ad * r[kRowJ2 + k];
      }
      d.neg_rhs = -(ad * r[kRowRhs]);
      d.cfm = ad * r[kRowCfm];
      d.lo = r[kRowLo];
      d.hi = r[kRowHi];
      d.b1 = rb[0];
      d.b2 = rb[1];
      d.f = c->findex[i];
      d.kind = quickRowKind(d.b2, d.f);
    }
  }
  dxQuickClaim bodies_work(c, c->clear_homes, island.body_count, kPrepBodyBlock);
  while (bodies_work.next(begin, end)) {
    for (unsigned i = begin; i < end; ++i) {
      dxQuickBody &s = c->body_state[i];
      for (int k = 0; k < 8; ++k) s.fc[k] = 0;
      s.done.store(0, std::memory_order_relaxed);
    }
  }
}

//------------------------------------ Iterations --------------------------------------------------

// Shuffles with count - 1 draws from `seed`, the numbers count - 1 calls of
// dRandInt would make from there.
inline void shuffle(uint32_t *a, unsigned count, uint32_t &seed) {
  if (count < 2) return;
  for (unsigned i = 1; i < count; ++i) {
    const unsigned j = static_cast<unsigned>(randIntOf(randStep(seed), static_cast<int>(i + 1)));
    const uint32_t t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
}

// The two groups of the order, reshuffled one after the other from the
// period's block of the island's draws: the order depends neither on thread
// timing nor on other islands.
void reorder(dxQuickContext *c, int iteration) {
  const unsigned m = c->m, nf = c->nf.load(std::memory_order_relaxed);
  const uint32_t period = static_cast<uint32_t>(iteration) / kReorderPeriod;
  uint32_t seed = randSkip(c->random_seed, period * c->reorder_draws);
  shuffle(c->order, m - nf, seed);
  shuffle(c->order + (m - nf), nf, seed);
  ZEL_QUICKSTEP_PROBE_ORDER(iteration, c->order, m, nf, c->findex);
}

// Slot numbering after a reshuffle, into `out`: the rows of each region (by
// the region of body 1) in order, one region after the other, and every
// row's rank on each of its bodies: how many earlier rows (in order) use that
// body. Serial: the ranks are running counts along the order. The numbering
// for the next period runs while the current one sweeps, so it writes
// nothing the sweeps read; the rows per body, the same for every order, are
// kept from the first numbering of the step (`first`).
void numberSlots(dxQuickContext *c, const dxQuickNumbering &out, bool first) {
  const unsigned nb = c->island->body_count, m = c->m, regions = c->regions;
  if (regions == 1) {
    // One thread: the slots are the positions, and no ranks are needed.
    for (unsigned p = 0; p < m; ++p) {
      const uint32_t r = c->order[p];
      out.row_slot[r] = p;
      out.slots[p].row = r;
    }
    out.region_start[0] = 0;
    out.region_start[1] = m;
    return;
  }
  uint32_t *cursor = out.region_start;  // becomes each region's end
  uint32_t *rank = c->body_rank;
  const uint32_t *region = c->body_region;
  for (unsigned t = 0; t <= regions; ++t) cursor[t] = 0;
  for (unsigned i = 0; i < nb; ++i) rank[i] = 0;
  for (unsigned r = 0; r < m; ++r) ++cursor[region[c->row_bodies[2 * size_t(r)]] + 1];
  for (unsigned t = 1; t <= regions; ++t) cursor[t] += cursor[t - 1];
  for (unsigned p = 0; p < m; ++p) {
    // The rows come in a random order: fetch theirs a little ahead.
    if (p + kGatherAhead < m) __builtin_prefetch(c->row_bodies + 2 * size_t(c->order[p + kGatherAhead]));
    const uint32_t r = c->order[p];
    const int32_t *rb = c->row_bodies + 2 * size_t(r);
    const uint32_t s = cursor[region[rb[0]]]++;
    out.row_slot[r] = s;
    dxQuickSlot &slot = out.slots[s];
    slot.row = r;
    slot.rank1 = rank[rb[0]]++;
    slot.rank2 = rb[1] >= 0 ? rank[rb[1]]++ : 0;
  }
  // The cursors stopped at the region ends: shift them into starts.
  for (unsigned t = regions; t > 0; --t) cursor[t] = cursor[t - 1];
  cursor[0] = 0;
  if (first) std::memcpy(c->body_rows, rank, sizeof(uint32_t) * nb);
}

// Gather the rows of slots [begin, end) into slot order, with the normal
// row of a friction row named by its slot, and lambda along.
void packSlots(dxQuickContext *c, unsigned begin, unsigned end) {
  for (unsigned s = begin; s < end; ++s) {
    // The rows are gathered in a random order: fetch them well ahead.
    if (s + kPackAhead < end) {
      const uint32_t ahead = c->slots[s + kPackAhead].row;
      __builtin_prefetch(c->packed + ahead);
      __builtin_prefetch(reinterpret_cast<const char *>(c->packed + ahead) + 64);
      __builtin_prefetch(c->lambda + ahead);
    }
    const uint32_t r = c->slots[s].row;
    dxQuickPacked &dst = c->pack[s];
#if defined(__SSE2__)
    const float *from = c->packed[r].j1;
    float *to = dst.j1;
    for (unsigned k = 0; k < 32; k += 4) _mm_store_ps(to + k, _mm_load_ps(from + k));
#else
    dst = c->packed[r];
#endif
    if (dst.f != -1) dst.f = static_cast<int32_t>(c->row_slot[dst.f]);
    c->lambda_slot[s] = c->lambda[r];
  }
}

// Lambda back into row order (for the next numbering and for feedback).
void unpackLambda(dxQuickContext *c, unsigned begin, unsigned end) {
  for (unsigned s = begin; s < end; ++s) c->lambda[c->slots[s].row] = c->lambda_slot[s];
}

// All rows in order, on this thread: the slots are the positions.
void iterateSerial(dxQuickContext *c, int iteration) {
#ifdef ZEL_QUICKSTEP_PROBE
  // Row by row, so that the probe sees each update.
  dxQuickBody *const state = c->body_state;
  for (unsigned s = 0; s < c->m; ++s) {
    const dxQuickPacked &d = c->pack[s];
    const int32_t b1 = d.b1, b2 = d.b2;
    ZEL_QUICKSTEP_PROBE_ROW_BEGIN(iteration, c->slots[s].row, b1, b2);
    c->sweep->row(c->lambda_slot, d, s, state + b1, b2 >= 0 ? state + b2 : nullptr);
    ZEL_QUICKSTEP_PROBE_ROW_END(iteration, c->slots[s].row, b1, b2);
  }
#else
  (void)iteration;
  c->sweep->range(c->pack, c->lambda_slot, c->body_state, 0, c->m);
#endif
}

// The iterations from `first` up to the next reshuffle, on this thread.
void iteratePeriodSerial(dxQuickContext *c, int first) {
  const int last = first + static_cast<int>(kReorderPeriod) < c->iterations
                       ? first + static_cast<int>(kReorderPeriod)
                       : c->iterations;
  reorder(c, first);
  numberSlots(c, c->numbering[0], first == 0);
  packSlots(c, 0, c->m);
  for (int k = first; k < last; ++k) iterateSerial(c, k);
  unpackLambda(c, 0, c->m);
}

// Run slot s in epoch `epoch` of the period if every earlier row on its
// bodies is done; false if not. A body's count rises through the whole
// step: before iteration k's row of rank q, k rows(b) + q rows were done.
inline bool trySlot(dxQuickContext *c, unsigned s, uint32_t epoch) {
  const dxQuickSlot &slot = c->slots[s];
  const dxQuickPacked &d = c->pack[s];
  const int32_t b1 = d.b1, b2 = d.b2;
  const uint32_t k = static_cast<uint32_t>(c->period_begin) + epoch;
  dxQuickBody *s1 = c->body_state + b1;
  const uint32_t t1 = k * c->body_rows[b1] + slot.rank1;
  if (s1->done.load(std::memory_order_acquire) != t1) return false;
  dxQuickBody *s2 = nullptr;
  uint32_t t2 = 0;
  if (b2 >= 0) {
    s2 = c->body_state + b2;
    t2 = k * c->body_rows[b2] + slot.rank2;
    if (s2->done.load(std::memory_order_acquire) != t2) return false;
  }
  ZEL_QUICKSTEP_PROBE_ROW_BEGIN(c->period_begin + static_cast<int>(epoch), slot.row, b1, b2);
  c->sweep->row(c->lambda_slot, d, s, s1, s2);
  ZEL_QUICKSTEP_PROBE_ROW_END(c->period_begin + static_cast<int>(epoch), slot.row, b1, b2);
  // Release: the next row on each body sees this row's fc and lambda.
  s1->done.store(t1 + 1, std::memory_order_release);
  if (s2 != nullptr) s2->done.store(t2 + 1, std::memory_order_release);
  return true;
}

// A region a worker holds: its slots, where it stands and in which epoch,
// and the rows it passed over because they were waiting for another worker.
struct dxQuickTask {
  unsigned begin, end, slot;
  uint32_t epoch;
  unsigned n_waiting;
  uint32_t waiting_slot[kWaiting];
  uint32_t waiting_epoch[kWaiting];
};

// Retry the rows set aside, oldest first; true if any ran.
inline bool retryWaiting(dxQuickContext *c, dxQuickTask &task) {
  unsigned left = 0;
  for (unsigned i = 0; i < task.n_waiting; ++i) {
    if (trySlot(c, task.waiting_slot[i], task.waiting_epoch[i])) continue;
    task.waiting_slot[left] = task.waiting_slot[i];
    task.waiting_epoch[left++] = task.waiting_epoch[i];
  }
  const bool ran = left != task.n_waiting;
  task.n_waiting = left;
  return ran;
}

// One worker's share of a period (the iterations between two reshuffles).
// A worker holds one region and runs its slots in order, epoch after epoch,
// with no barrier between iterations: the body counts keep every body's rows
// in order across them. A row that waits for another worker's row is set
// aside (a few at most) and the worker goes on with the next ones, which the
// counts hold back if they follow it on a body: the wait for the other core
// overlaps with work. A worker that has waited long claims another region
// still unclaimed, so the period ends however few workers actually run: the
// smallest unfinished (epoch, position) is always ready, and it is set aside
// by, or next for, a running worker, or its region is claimable.
void periodShare(dxQuickContext *c) {
  const uint32_t epochs = c->period_length;
  const bool prefetchw = hasPrefetchW();
  dxQuickTask held[kMaxRegions];
  unsigned n_held = 0;
  // The home region first: its bodies' states stay on this core from one
  // period to the next.
  const unsigned regions = c->regions, home = threadSlot(c) % regions;
  auto claim = [&]() {
    unsigned t = home;
    for (unsigned k = 0;; ++k, t = t + 1 == regions ? 0 : t + 1) {
      if (k == regions) return false;
      if (c->region_taken[t].load(std::memory_order_relaxed) == 0 &&
          c->region_taken[t].exchange(1, std::memory_order_relaxed) == 0)
        break;
    }
    c->regions_claimed.fetch_add(1, std::memory_order_relaxed);
    dxQuickTask &task = held[n_held++];
    task.begin = task.slot = c->region_start[t];
    task.end = c->region_start[t + 1];
    task.epoch = task.begin == task.end ? epochs : 0;
    task.n_waiting = 0;
    packSlots(c, task.begin, task.end);
    return true;
  };
  if (!claim()) return;
  unsigned idle = 0;
  while (n_held != 0) {
    bool progress = false;
    for (unsigned i = 0; i < n_held;) {
      dxQuickTask &task = held[i];
      if (task.n_waiting != 0 && retryWaiting(c, task)) progress = true;
      unsigned since_retry = 0;
      while (task.epoch < epochs) {
        // As in the serial sweep, the bodies of the rows a little ahead, but
        // for writing: those on a region's edge come from another core.
        if (task.slot + kAhead < task.end) {
          const dxQuickPacked &ahead = c->pack[task.slot + kAhead];
          prefetchForWrite(c->body_state + ahead.b1, prefetchw);
          if (ahead.b2 >= 0) prefetchForWrite(c->body_state + ahead.b2, prefetchw);
        }
        if (trySlot(c, task.slot, task.epoch)) {
          progress = true;
        } else if (task.n_waiting < kWaiting) {
          task.waiting_slot[task.n_waiting] = task.slot;
          task.waiting_epoch[task.n_waiting++] = task.epoch;
        } else {
          break;
        }
        if (++task.slot == task.end) {
          task.slot = task.begin;
          ++task.epoch;
        }
        // Do not keep other workers waiting for the rows set aside.
        if (++since_retry == kRetryPeriod) {
          since_retry = 0;
          if (task.n_waiting != 0) retryWaiting(c, task);
        }
      }
      if (task.epoch == epochs && task.n_waiting == 0) {
        unpackLambda(c, task.begin, task.end);
        held[i] = held[--n_held];
        continue;
      }
      ++i;
    }
    if (progress) {
      idle = 0;
    } else if (++idle > kPatience && c->regions_claimed.load(std::memory_order_relaxed) < regions) {
      idle = 0;
      claim();
    } else {
      // Each look at a line another worker is writing takes it away from
      // that worker: look rarely.
      for (unsigned i = 0; i < kBackoff; ++i) cpuRelax();
    }
  }
}

//------------------------------------ Warm start --------------------------------------------------

// Before the first iteration, once every row is prepared: the rows of each
// joint that kept as many rows start from the kept forces, within their
// bounds (a friction row's from its normal row's start, which precedes it
// in the joint), and the bodies' fc from what those forces do. Serial: rows
// of one body would race.
void warmStartSeed(dxQuickContext *c) {
  const dScalar share = c->warm_start;
  for (unsigned k = 0; k < c->nr; ++k) {
    const dxJoint *joint = c->joints[k].joint;
    const unsigned r0 = c->row_start[k].row, n = c->joints[k].info.row_count;
    if (joint->warm_rows != n) continue;
    for (unsigned i = 0; i < n; ++i) {
      const dxQuickPacked &d = c->packed[r0 + i];
      dScalar lo = d.lo, hi = d.hi;
      if (d.f >= 0) {
        hi = std::fabs(d.hi * c->lambda[d.f]);
        lo = -hi;
      }
      dScalar l = share * joint->warm_lambda[i];
      l = l < lo ? lo : (l > hi ? hi : l);
      if (!(l == l)) l = 0;  // a kept NaN starts from zero
      c->lambda[r0 + i] = l;
      if (l == 0) continue;
      dScalar *f1 = c->body_state[d.b1].fc;
      for (int q = 0; q < 6; ++q) f1[q] += l * d.imj1[q];
      if (d.b2 >= 0) {
        dScalar *f2 = c->body_state[d.b2].fc;
        for (int q = 0; q < 6; ++q) f2[q] += l * d.imj2[q];
      }
    }
  }
}

// After the last iteration: every joint keeps its rows' forces for the next
// step, or forgets them when it has more rows than it can keep.
void warmStartKeep(dxQuickContext *c) {
  for (unsigned k = 0; k < c->nr; ++k) {
    dxJoint *joint = c->joints[k].joint;
    const unsigned r0 = c->row_start[k].row, n = c->joints[k].info.row_count;
    if (n > dxJoint::kWarmRows) {
      joint->warm_rows = 0;
      continue;
    }
    for (unsigned i = 0; i < n; ++i) joint->warm_lambda[i] = c->lambda[r0 + i];
    joint->warm_rows = static_cast<uint8_t>(n);
  }
}

//------------------------------------ After the iterations ----------------------------------------

// Feedback of the joints that have a record: the sum of lambda times the
// unscaled Jacobian.
void stage4bFeedback(dxQuickContext *c) {
  unsigned begin, end;
  while (stepClaimRun(c->next_feedback, c->nr, kFeedbackBlock, begin, end)) {
    for (unsigned k = begin; k < end; ++k) {
      dxJoint *joint = c->joints[k].joint;
      dJointForces *fb = joint->feedback;
      if (fb == nullptr) continue;
      const unsigned r0 = c->row_start[k].row, n = c->joints[k].info.row_count;
      const dScalar *jc = c->j_copy + 12 * size_t(c->row_start[k].feedback_row);
      dScalar f[12] = {0};
      for (unsigned i = 0; i < n; ++i, jc += 12) {
        const dScalar l = c->lambda[r0 + i];
        for (int q = 0; q < 12; ++q) f[q] += l * jc[q];
      }
      copy3(fb->f1, f);
      copy3(fb->t1, f + 3);
      if (joint->body2() != nullptr) {
        copy3(fb->f2, f + 6);
        copy3(fb->t2, f + 9);
      }
    }
  }
}

// New velocities from the constraints and the external forces, then the
// body integration; the accumulators are consumed.
void stage5Bodies(dxQuickContext *c) {
  const dxIslandStepContext &island = *c->island;
  const dScalar h = c->stepsize;
  const bool constrained = c->m != 0;
  unsigned begin, end;
  dxQuickClaim work(c, c->final_homes, island.body_count, kBodyBlock);
  while (work.next(begin, end)) {
    for (unsigned i = begin; i < end; ++i) {
      dxBody *b = island.bodies[i];
      if (constrained) {
        const dScalar *fc = c->body_state[i].fc;
        addScaled3(b->lvel, fc, h);
        addScaled3(b->avel, fc + 3, h);
      }
      stepIntegrateBody(b, c->world_inv_inertia + 12 * size_t(i), h);
    }
  }
}

//------------------------------------ Calls -------------------------------------------------------

const dxWorld &world(const dxQuickContext *c) { return *c->island->world; }

// From inside a running call: Share over `count` calls (this one included)
// that all release `dependent` when done.
template <void (*Share)(dxQuickContext *)>
void fanOut(dxQuickContext *c, unsigned count, dCallRecord dependent, const char *name) {
  stepFanOut<dxQuickContext, Share>(world(c), count, dependent, c, name);
}

template <void (*Share)(dxQuickContext *)>
constexpr dCallFn *shareCall = stepShareCall<dxQuickContext, Share>;

void stage0Share(dxQuickContext *c) {
  stage0JointsShare(c);
  const dxIslandStepContext &island = *c->island;
  dxQuickClaim work(c, c->body_homes, island.body_count, kBodyBlock);
  for (unsigned begin, end; work.next(begin, end);) {
    stepPrepareBodyRange(c->prepare, begin, end);
    for (unsigned i = begin; i < end; ++i) {
      dxQuickSite &site = c->sites[i];
      copy3(site.p, island.bodies[i]->pos);
      site.body = i;
      site.weight = 0;
    }
  }
}

void stage3Run(dxQuickContext *c, dCallRecord self);
void iterationStartRun(dxQuickContext *c, dCallRecord self);

int stage5Call(void *ctx, uint32_t, dCallRecord) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  
  fanOut<stage5Bodies>(c, minu(c->allowed, maxu(1, blocks(c->island->body_count, kBodyBlock))),
                       c->island->final_dependent, "QuickStepIsland Stage6b");
  return 1;
}

int iterationSyncCall(void *ctx, uint32_t, dCallRecord) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  if (c->warm_start > 0) warmStartKeep(c);
  if (c->mf != 0)
    fanOut<stage4bFeedback>(c, callsFor(c->allowed, c->nr, kFeedbackBlock), c->stage5,
                            "QuickStepIsland Stage4b");
  return 1;
}

// The call index carries the iteration number.
int iterationStartCall(void *ctx, uint32_t iteration, dCallRecord self) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  c->iteration = static_cast<int>(iteration);
  iterationStartRun(c, self);
  return 1;
}

int stage3Call(void *ctx, uint32_t, dCallRecord self) {
  stage3Run(static_cast<dxQuickContext *>(ctx), self);
  return 1;
}

int orderCall(void *ctx, uint32_t, dCallRecord);

int stage2aSyncCall(void *ctx, uint32_t, dCallRecord) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  if (c->iterations > 0)
    world(c).PostCall(nullptr, nullptr, 0, c->prepared, nullptr, orderCall, c, 0,
                      "QuickStepIsland Order");
  fanOut<stage2b>(c, callsFor(c->allowed, c->island->body_count, kBodyBlock), c->sync2b,
                  "QuickStepIsland Stage2b");
  return 1;
}

// The bodies' regions and the first order, beside Stage2b, Stage2c and the
// solver preparation; the first Iteration Start waits for it as well.
int orderCall(void *ctx, uint32_t, dCallRecord) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  if (c->regions > 1) bisectRegions(c);
  firstOrder(c);
  return 1;
}

int stage2bSyncCall(void *ctx, uint32_t, dCallRecord) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  fanOut<stage2c>(c, callsFor(c->allowed, c->m, kRhsBlock), c->stage3, "QuickStepIsland Stage2c");
  return 1;
}

// The reshuffle and the slot numbering of the period from `first` on.
// Each period's reshuffle reads its own block of the island's reserved
// draws, so the orders are the single-threaded run's however the numbering
// overlaps the sweeps.
void preparePeriod(dxQuickContext *c, int first) {
  reorder(c, first);
  numberSlots(c, c->numbering[(first / kReorderPeriod) & 1], first == 0);
}

// The call index carries the first iteration of the period to prepare.
int prepareCall(void *ctx, uint32_t first, dCallRecord) {
  preparePeriod(static_cast<dxQuickContext *>(ctx), static_cast<int>(first));
  return 1;
}

// A period swept by one thread while another prepares the next one: the
// slots are the positions.
void periodSerialShare(dxQuickContext *c) {
  const int first = c->period_begin, last = first + static_cast<int>(c->period_length);
  packSlots(c, 0, c->m);
  for (int k = first; k < last; ++k) iterateSerial(c, k);
  unpackLambda(c, 0, c->m);
}

// One call per period: its sweeps, by `sweepers` calls, and the next
// period's reshuffle and numbering, by one more call beside them. The first
// period's numbering comes with the solver preparation.
void iterationStartRun(dxQuickContext *c, dCallRecord) {
  const int k = c->iteration;
  if (k == 0 && c->warm_start > 0) warmStartSeed(c);
  const unsigned n = c->sweepers;
  if (c->workers <= 1) {
    // Too few rows to share: every remaining iteration right here.
    for (int i = k; i < c->iterations; i += kReorderPeriod) iteratePeriodSerial(c, i);
    return;
  }
  const int next_k = k + static_cast<int>(kReorderPeriod);
  const bool more = next_k < c->iterations;
  
  useNumbering(c, (static_cast<unsigned>(k) / kReorderPeriod) & 1);
  c->period_begin = k;
  c->period_length = static_cast<uint32_t>((more ? next_k : c->iterations) - k);
  // The next period's Start waits for this period's n shares (this call's
  // included) and for its own numbering; the last period's shares release
  // the Iteration Sync call.
  const unsigned calls = n + (more ? 1 : 0);
  dCallRecord next = nullptr;
  if (more) {
    world(c).PostCallWithExtraDependency(nullptr, &next, calls, c->iteration_sync, nullptr,
                                         iterationStartCall, c, static_cast<uint32_t>(next_k),
                                         "QuickStepIsland Stage4LCP_Iteration Start");
    world(c).PostCall(nullptr, nullptr, 0, next, nullptr, prepareCall, c,
                      static_cast<uint32_t>(next_k), "QuickStepIsland Stage4LCP_Iteration Order");
  } else {
    next = c->iteration_sync;
    world(c).AddCallDependencies(next, static_cast<int32_t>(n));
  }
  if (c->regions == 1) {
    periodSerialShare(c);
  } else {
    for (unsigned t = 0; t < c->regions; ++t) c->region_taken[t].store(0, std::memory_order_relaxed);
    c->regions_claimed.store(0, std::memory_order_relaxed);
    world(c).PostCallGroupFixedIndex(nullptr, n - 1, next, shareCall<periodShare>, c, 0,
                                     "QuickStepIsland Stage4LCP_Iteration");
    periodShare(c);
  }
  world(c).AddCallDependencies(next, -1);
}

// Calls of the solver preparation.
inline unsigned prepCalls(const dxQuickContext *c) {
  return maxu(callsFor(c->allowed, c->m, kPrepRowBlock),
              callsFor(c->allowed, c->island->body_count, kPrepBodyBlock));
}

void stage3Run(dxQuickContext *c, dCallRecord) {
  stepRunShares<dxQuickContext, stage4Prepare>(world(c), prepCalls(c), c->prepared, c,
                                               "QuickStepIsland Stage4LCP_iMJ");
}

// Arrays, then Stage2 and the solver (rows) or straight on to the bodies.
void stage1Run(dxQuickContext *c) {
  stage1Arrays(c);
  const dxIslandStepContext &island = *c->island;
  c->workers = minu(c->allowed, maxu(1, blocks(c->m, kChunk)));
  // With more than one period, one worker numbers the next period's slots
  // while the others sweep.
  c->sweepers = c->workers > 1 && c->iterations > static_cast<int>(kReorderPeriod)
                    ? c->workers - 1
                    : c->workers;
  // Regions serve the parallel iteration only.
  c->regions = c->iterations > 0 ? minu(c->sweepers, kMaxRegions) : 1;
  if (c->allowed <= 1) {
    if (c->m != 0) {
      stage2a(c);
      stage2b(c);
      stage2c(c);
      stage4Prepare(c);
      if (c->warm_start > 0 && c->iterations > 0) warmStartSeed(c);
      for (int k = 0; k < c->iterations; k += kReorderPeriod) iteratePeriodSerial(c, k);
      if (c->warm_start > 0) warmStartKeep(c);
      if (c->mf != 0) stage4bFeedback(c);
    }
    stage5Bodies(c);
    return;
  }
  const dxWorld &w = world(c);
  if (c->m == 0) {
    fanOut<stage5Bodies>(c, minu(c->allowed, maxu(1, blocks(island.body_count, kBodyBlock))),
                         island.final_dependent, "QuickStepIsland Stage6b");
    return;
  }
  // Stage5 after the Iteration Sync, which comes after the last iteration,
  // whose first Start waits for the solver preparation (posted by Stage3)
  // and for the order's call (posted by the Stage2a Sync call): posted now,
  // so that the order's call can release it while Stage2b, Stage2c and the
  // preparation run beside it.
  const unsigned n_prep = prepCalls(c);
  const bool iterate = c->iterations > 0;
  w.PostCallWithExtraDependency(nullptr, &c->stage5, 1, island.final_dependent, nullptr,
                                stage5Call, c, 0, "QuickStepIsland Stage5");
  w.PostCall(nullptr, &c->iteration_sync, iterate ? 1 : n_prep, c->stage5, nullptr,
             iterationSyncCall, c, 0, "QuickStepIsland Stage4LCP_Iteration Sync");
  c->prepared = c->iteration_sync;
  if (iterate)
    w.PostCall(nullptr, &c->prepared, n_prep + 1, c->iteration_sync, nullptr, iterationStartCall,
               c, 0, "QuickStepIsland Stage4LCP_Iteration Start");
  // Stage3 <- Stage2b Sync <- Stage2a Sync <- Stage2a (x n).
  w.PostCallWithExtraDependency(nullptr, &c->stage3, 1, island.final_dependent, nullptr,
                                stage3Call, c, 0, "QuickStepIsland Stage3");
  w.PostCall(nullptr, &c->sync2b, 1, c->stage3, nullptr, stage2bSyncCall, c, 0,
             "QuickStepIsland Stage2b Sync");
  const unsigned n2a = minu(c->allowed, maxu(c->nr, 1));
  dCallRecord sync2a = nullptr;
  w.PostCall(nullptr, &sync2a, n2a, c->sync2b, nullptr, stage2aSyncCall, c, 0,
             "QuickStepIsland Stage2a Sync");
  stepRunShares<dxQuickContext, stage2a>(w, n2a, sync2a, c, "QuickStepIsland Stage2a");
}

int stage1Call(void *ctx, uint32_t, dCallRecord) {
  dxQuickContext *c = static_cast<dxQuickContext *>(ctx);
  stage0JointsCompact(c);
  stage1Run(c);
  return 1;
}

inline uint32_t reorderCount(int iterations) {
  return iterations > 0 ? (static_cast<uint32_t>(iterations) + kReorderPeriod - 1) / kReorderPeriod
                        : 0;
}

}  // namespace

//------------------------------------ The stepper -------------------------------------------------

namespace {

size_t memoryEstimateFromBounds(unsigned nb, unsigned nj, const dxStepMaxRows &bounds) {
  const unsigned nr = bounds.joints, m = bounds.rows, mf = bounds.feedback_rows;
  // Mirrors the allocations of QuickStepIsland and stage1Arrays in order.
  size_t bytes = arenaBytes(12 * sizeof(dScalar) * nb, 32) +
                 arenaBytes(sizeof(dxStepJointEntry) * nj, 16) +
                 arenaBytes(sizeof(dxQuickContext), 64) +
                 arenaBytes(sizeof(dxStepBodiesPrepare), 16) +
                 arenaBytes(sizeof(dxQuickRowStart) * (size_t(nr) + 1), 16);
  if (m != 0) {
    bytes += arenaBytes(2 * sizeof(int32_t) * m, 16) + arenaBytes(sizeof(int32_t) * m, 16) +
             arenaBytes(kRowScalars * sizeof(dScalar) * m, 64) +
             arenaBytes(12 * sizeof(dScalar) * mf, 32) + arenaBytes(6 * sizeof(dScalar) * nb, 16) +
             arenaBytes(sizeof(dScalar) * m, 16) + arenaBytes(sizeof(dxQuickBody) * nb, 64) +
             arenaBytes(sizeof(dxQuickPacked) * m, 64) + arenaBytes(sizeof(uint32_t) * m, 16) +
             arenaBytes(sizeof(dxQuickPacked) * (size_t(m) + kAhead), 64) +
             2 * (arenaBytes(sizeof(dxQuickSlot) * m, 16) + arenaBytes(sizeof(uint32_t) * m, 16) +
                  arenaBytes(sizeof(uint32_t) * (kMaxRegions + 1), 16)) +
             arenaBytes(sizeof(dScalar) * m, 16) +
             3 * arenaBytes(sizeof(uint32_t) * nb, 16);
  }
  bytes += arenaBytes(sizeof(dxQuickSite) * nb, 16);
  return bytes;
}

uint32_t randomDrawsFromBounds(const dxWorld *w, const dxStepMaxRows &bounds) {
  return reorderCount(w->quickstep_iterations) * drawsPerReorder(bounds.rows);
}

}  // namespace

size_t QuickStepIslandMemoryEstimate(dxBody *const *, unsigned nb, dxJoint *const *joints,
                                     unsigned nj) {
  return memoryEstimateFromBounds(nb, nj, stepCountMaxRows(joints, nj));
}

uint32_t QuickStepIslandRandomDraws(const dxWorld *w, dxJoint *const *joints, unsigned nj) {
  return randomDrawsFromBounds(w, stepCountMaxRows(joints, nj));
}

unsigned QuickStepIslandMaxCalls(unsigned, unsigned allowed_threads) {
  return 3 * allowed_threads + 8;
}

void QuickStepIsland(const dxIslandStepContext *island) {
  dxWorldProcessMemArena *arena = island->arena;
  const unsigned nb = island->body_count, nj = island->joint_count;
  const dxWorld *w = island->world;

  dScalar *world_inv_inertia = arena->AllocateOveralignedArray<dScalar>(12 * size_t(nb), 32);
  dxStepJointEntry *joints = arena->AllocateArray<dxStepJointEntry>(nj);
  dxQuickContext *c = new (arena->AllocateOveralignedBlock(sizeof(dxQuickContext), 64))
      dxQuickContext;
  dxStepBodiesPrepare *prepare =
      new (arena->AllocateBlock(sizeof(dxStepBodiesPrepare))) dxStepBodiesPrepare;
  // Filled by Stage0 while each body is at hand, for the regions.
  dxQuickSite *sites = arena->AllocateArray<dxQuickSite>(nb);
  stepPrepareBodiesInit(prepare, island->world, island->bodies, nb, world_inv_inertia,
                        island->stepsize);

  c->island = island;
  c->stepsize = island->stepsize;
  c->inv_h = dScalar(1) / island->stepsize;
  // Both settings are read afresh at every step.
  c->sor_w = w->quickstep_w;
  c->warm_start = w->quickstep_warm_start;
  c->iterations = w->quickstep_iterations > 0 ? w->quickstep_iterations : 0;
  c->random_seed = island->random_seed;
  c->allowed = minu(island->allowed_threads, maxu(nb, 1));
  c->world_inv_inertia = world_inv_inertia;
  c->joints = joints;
  c->prepare = prepare;
  c->sites = sites;
  c->iteration = 0;
  c->sweep = quickSweepKernel();
  c->sync2b = c->stage3 = c->iteration_sync = c->stage5 = c->prepared = nullptr;
  c->homes = c->allowed > 1 ? minu(c->allowed, kMaxHomes) : 1;
  c->serial = c->allowed > 1 ? g_islandSteps.fetch_add(1, std::memory_order_relaxed) + 1 : 0;

  if (c->allowed <= 1) {
    stepPrepareBodies(prepare);
    stage0Joints(c);
    stage1Run(c);
    return;
  }

  // Every share counts joints' rows and prepares bodies, this call's too.
  dCallRecord stage1 = nullptr;
  w->PostCallWithExtraDependency(nullptr, &stage1, c->allowed, island->final_dependent, nullptr,
                                 stage1Call, c, 0, "QuickStepIsland Stage1");
  w->PostCallGroup(nullptr, c->allowed - 1, stage1, shareCall<stage0Share>, c,
                   "QuickStepIsland Stage0-Bodies");
  stage0Share(c);
  w->AddCallDependencies(stage1, -1);
}

// With one allowed thread an island runs start to end inside
// QuickStepIsland, and its result does not depend on the thread count:
// islands below this size are not worth sharing out.
constexpr unsigned kQuickInlineIslandWork = 64;

const dxStepperFuncs g_QuickStepper = {QuickStepIslandMemoryEstimate, QuickStepIsland,
                                       QuickStepIslandMaxCalls,       QuickStepIslandRandomDraws,
                                       kQuickInlineIslandWork,        memoryEstimateFromBounds,
                                       randomDrawsFromBounds};

}  // namespace ZEL_QUICKSTEP_UNIT
}  // namespace zel

//------------------------------------ C interface -------------------------------------------------

#ifndef ZEL_QUICKSTEP_PROBE
extern "C" ZEL_API int dWorldQuickStep(dWorldID w, dScalar stepsize) {
  return zel::worldStep(w, stepsize, zel::g_QuickStepper);
}
#endif
