// miniZEL: the exact island stepper and dWorldStep (see step.h).
//
// Working memory, all from the island's arena:
//
//   world_inv_inertia | joint entries (2 nj) | Stage1, Stage0-Bodies, Stage0-Joints contexts
//                     \__ after Stage0 the entries shrink and the rest is reused:
//                     | entries | row_start findex J A rhs_cfm lo_hi heads links |
//                     | local context | Stage3 context | Stage2: j_inv_m accel_rhs context
//                                                      |   or the LCP's arrays (Stage3)
//                                                      |   or the Stage4 context
//
// Row layout of joint k (rows r0 .. r0 + n - 1, r0 = row_start[k]):
//   J        12 scalars per row: n body-1 rows of 6 (linear, angular), then n body-2 rows
//   j_inv_m  16 scalars per row: n body-1 rows of 8 (M^-1 J linear, spare, I^-1 J angular,
//            spare), then n body-2 rows
//   rhs_cfm, lo_hi  one pair per row; the LCP writes lambda into the cfm slot
//
// Joint-body links: every body has a list of (joint, slot) pairs, value
// 2k + 1 + slot for slot 0 (body 1) or 1 (body 2) of sorted joint k, 0 ending
// a list; links[v - 1] holds the value after v. Stage1 pushes them in sorted
// joint order, so every list, and with it the order of the sums Stage2c and
// Stage4 make along it, is the same whatever the thread count; Stage2c walks
// them to find joints that share a body, Stage4 to sum constraint forces per
// body.
#include "step/step.h"

#include <emmintrin.h>

#include <cstring>
#include <new>

#include "step/lcp.h"
#include "dynamics/objects.h"
#include "step/step_memory.h"
#include "threading/threading_base.h"
#include "core/vecops.h"

namespace zel {

namespace {

//------------------------------------ Contexts ----------------------------------------------------

struct dxStage1Context {
  const dxIslandStepContext *island;
  dScalar *world_inv_inertia;
  dxStepJointEntry *entries;
  const dxStepJointSort *sort;
};

// What every stage after Stage1 reads.
struct dxStepLocal {
  const dxIslandStepContext *island;
  dScalar *world_inv_inertia;
  const dxStepJointEntry *joints;  // the sorted joints with rows
  unsigned nr;                     // their count
  unsigned m;                      // rows
  unsigned nub;                    // leading unbounded rows
  unsigned nskip;                  // row stride of A
  unsigned *row_start;             // nr + 1
  // Per row, the first column of A's lower triangle that may be nonzero:
  // the first row of the earliest joint sharing a body with the row's.
  unsigned *row_first;
  // All rows unbounded and the envelope narrow: A is cleared and solved
  // only within it.
  bool envelope;
  // With the envelope on one thread: Stage2c factors each joint's rows as
  // soon as they are built (the factor of a row needs only the rows before
  // it) into pivots lcp_d and the forward substitution lcp_y (m each), and
  // Stage3 only finishes the solve.
  bool prefactor;
  dScalar *lcp_d;
  dScalar *lcp_y;
  int32_t *findex;
  dScalar *J;
  dScalar *A;
  dScalar *rhs_cfm;
  dScalar *lo_hi;
  uint32_t *heads;  // one list head per body
  uint32_t *links;               // two per joint
};

struct dxStage2Context {
  const dxIslandStepContext *island;
  dxStepLocal *local;
  dScalar *j_inv_m;
  dScalar *Jt;         // J transposed in groups of four rows, see transposeRows
  dScalar *accel_rhs;  // 6 per body
  std::atomic<uint32_t> next_fill;   // Stage2a: joints
  std::atomic<uint32_t> next_accel;  // Stage2b: bodies
  std::atomic<uint32_t> next_block;  // Stage2c: blocks of A and rhs, per joint
};

struct dxStage3Context {
  const dxIslandStepContext *island;
  dxStepLocal *local;
  void *reuse_state;  // arena position right after this context
};

struct dxStage4Context {
  const dxIslandStepContext *island;
  dxStepLocal *local;
  std::atomic<uint32_t> next_body;
};

template <typename T>
constexpr size_t contextBytes() {
  return dAlign16(sizeof(T));
}

template <typename T>
T *newContext(dxWorldProcessMemArena *arena) {
  return new (arena->AllocateBlock(sizeof(T))) T;
}

inline size_t padLength(unsigned n) { return static_cast<size_t>(dPadLength(static_cast<int>(n))); }
inline size_t matrixBytes(unsigned m) { return (4 * size_t(m) * padLength(m) + 63) & ~size_t(15); }
inline size_t jinvmBytes(unsigned m) { return (64 * size_t(m) + 63) & ~size_t(15); }
// Joint k's transposed blocks start at 48 r0 scalars: its two body blocks of
// ceil(n / 4) groups of 24 scalars each fit in the 48 n it is given.
inline size_t jtBytes(unsigned m) { return 48 * sizeof(dScalar) * size_t(m); }

inline dxBody *slotBody(const dxJoint *j, unsigned slot) {
  return slot == 0 ? j->body1() : j->body2();
}

//------------------------------------ Lane kernels ------------------------------------------------
//
// The blocks of A and the right-hand side are sums of six products per
// element: a j_inv_m row (3 linear, spare, 3 angular) or a body's 6-vector
// against a Jacobian row (3 linear, 3 angular), summed from the first
// component to the last. The kernels below work on four elements at once,
// one per lane, each lane summing its products in that order, so that every
// element rounds exactly as it does computed alone.

// A joint's body block of n Jacobian rows (6 scalars each) as groups of four
// rows: group g holds six vectors, one per component, whose lanes are rows
// 4g .. 4g + 3 (zero past the last row).
inline unsigned rowGroups(unsigned n) { return (n + 3) / 4; }

void transposeRows(dScalar *out, const dScalar *J, unsigned n) {
  const __m128 zero = _mm_setzero_ps();
  for (unsigned g = 0; 4 * g < n; ++g, J += 24, out += 24) {
    const unsigned c = n - 4 * g;
    // Component pairs 4, 5 of each row; components 0 .. 3 as one load (the
    // last row's four start 6 (n - 1) into the block, inside it).
    __m128 r0 = _mm_loadu_ps(J), q0 = _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(J + 4));
    __m128 r1 = zero, r2 = zero, r3 = zero, q1 = zero, q2 = zero, q3 = zero;
    if (c > 1) {
      r1 = _mm_loadu_ps(J + 6);
      q1 = _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(J + 10));
    }
    if (c > 2) {
      r2 = _mm_loadu_ps(J + 12);
      q2 = _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(J + 16));
    }
    if (c > 3) {
      r3 = _mm_loadu_ps(J + 18);
      q3 = _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(J + 22));
    }
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m128 t01 = _mm_unpacklo_ps(q0, q1), t23 = _mm_unpacklo_ps(q2, q3);
    _mm_store_ps(out, r0);
    _mm_store_ps(out + 4, r1);
    _mm_store_ps(out + 8, r2);
    _mm_store_ps(out + 12, r3);
    _mm_store_ps(out + 16, _mm_movelh_ps(t01, t23));
    _mm_store_ps(out + 20, _mm_movehl_ps(t23, t01));
  }
}

// p[0 .. count) += the first count lanes of v, count 1 .. 4; nothing else
// of p is read or written (the rows of A around a block are other calls').
inline void addLanes(dScalar *p, __m128 v, unsigned count) {
  const __m128 zero = _mm_setzero_ps();
  switch (count) {
    case 4:
      _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), v));
      return;
    case 3: {
      __m128 x = _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(p));
      x = _mm_add_ps(_mm_movelh_ps(x, _mm_load_ss(p + 2)), v);
      _mm_storel_pi(reinterpret_cast<__m64 *>(p), x);
      _mm_store_ss(p + 2, _mm_movehl_ps(x, x));
      return;
    }
    case 2: {
      const __m128 x = _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(p));
      _mm_storel_pi(reinterpret_cast<__m64 *>(p), _mm_add_ps(x, v));
      return;
    }
    default:
      _mm_store_ss(p, _mm_add_ss(_mm_load_ss(p), v));
      return;
  }
}

// Four Jacobian rows transposed (one group of transposeRows), and the sums
// of six products each lane forms against them.
struct dxLaneGroup {
  __m128 t[6];
  explicit dxLaneGroup(const dScalar *group) {
    for (int e = 0; e < 6; ++e) t[e] = _mm_load_ps(group + 4 * e);
  }
  // Lane k: a j_inv_m row (3 linear, spare, 3 angular) against row k.
  __m128 timesRow(const dScalar *jm) const {
    const __m128 lo = _mm_load_ps(jm), hi = _mm_load_ps(jm + 4);
    __m128 s = _mm_mul_ps(_mm_shuffle_ps(lo, lo, 0x00), t[0]);
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(lo, lo, 0x55), t[1]));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(lo, lo, 0xAA), t[2]));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(hi, hi, 0x00), t[3]));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(hi, hi, 0x55), t[4]));
    return _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(hi, hi, 0xAA), t[5]));
  }
  // Lane k: row k against a body's 6-vector (linear, angular).
  __m128 timesVector(const dScalar *a) const {
    __m128 s = _mm_mul_ps(t[0], _mm_set1_ps(a[0]));
    for (int e = 1; e < 6; ++e) s = _mm_add_ps(s, _mm_mul_ps(t[e], _mm_set1_ps(a[e])));
    return s;
  }
};

//------------------------------------ Stage2 ------------------------------------------------------

// p[0 .. n) = 0. Rows within the envelope are a few scalars wide: stores
// here cost less than calls to memset.
inline void clearScalars(dScalar *p, unsigned n) {
  const __m128 zero = _mm_setzero_ps();
  unsigned k = 0;
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(p + k, zero);
  switch (n - k) {
    case 3: p[k + 2] = 0; [[fallthrough]];
    case 2: p[k + 1] = 0; [[fallthrough]];
    case 1: p[k] = 0; break;
    default: break;
  }
}

// Everything of one joint that needs only its own rows: preset, FillRows,
// the per-step scaling; then its rows of A cleared with the cfm on the
// diagonal, its blocks of J transposed and its j_inv_m rows. One pass per
// joint while its rows are in cache, rather than one pass per array.
void stage2a(dxStage2Context *c) {
  const dxStepLocal &l = *c->local;
  const dxWorld *w = l.island->world;
  const dScalar step_rate = dScalar(1) / l.island->stepsize;
  const dScalar world_erp = w->ERP, world_cfm = w->CFM;
  const __m128 zero = _mm_setzero_ps();
  // Lanes 0 .. 2 of a vector; the spare slots of j_inv_m stay zero.
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  dxStepItemClaimer fills(c->next_fill, l.nr);
  for (unsigned k; fills.next(k);) {
    dxJoint *joint = l.joints[k].joint;
    const unsigned r0 = l.row_start[k], n = l.row_start[k + 1] - r0;
    dScalar *J = l.J + 12 * size_t(r0);
    dScalar *rc = l.rhs_cfm + 2 * size_t(r0);
    dScalar *lh = l.lo_hi + 2 * size_t(r0);
    int32_t *fi = l.findex + r0;
    clearScalars(J, 12 * n);
    for (unsigned i = 0; i < n; ++i) {
      rc[2 * i] = 0;
      rc[2 * i + 1] = world_cfm;
      lh[2 * i] = -dInfinity;
      lh[2 * i + 1] = dInfinity;
      fi[i] = -1;
    }
    joint->FillRows(step_rate, world_erp, 6, J, J + 6 * n, 2, rc, lh, fi);
    for (unsigned i = 0; i < n; ++i) {
      // The joint counts its friction rows from its own first row.
      if (fi[i] != -1) fi[i] += static_cast<int32_t>(r0);
      rc[2 * i] *= step_rate;
      rc[2 * i + 1] *= step_rate;
    }

    for (unsigned r = r0; r != r0 + n; ++r) {
      dScalar *row = l.A + size_t(r) * l.nskip;
      if (l.envelope) {
        const unsigned f = l.row_first[r];
        clearScalars(row + f, r - f);
      } else {
        clearScalars(row, l.nskip);
      }
      row[r] = l.rhs_cfm[2 * size_t(r) + 1];
    }

    for (unsigned slot = 0; slot < 2; ++slot) {
      const dxBody *b = slotBody(joint, slot);
      if (b == nullptr) continue;
      const dScalar *I = l.world_inv_inertia + 12 * size_t(b->tag);
      const dScalar *Jb = J + 6 * size_t(slot) * n;
      transposeRows(c->Jt + 48 * size_t(r0) + 24 * size_t(slot) * rowGroups(n), Jb, n);
      dScalar *jm = c->j_inv_m + 16 * size_t(r0) + 8 * size_t(slot) * n;
      // The columns of I: lane r of I^-1 J is row r of I against J's angular
      // part, summed in the order of mul0_331.
      __m128 c0 = _mm_load_ps(I), c1 = _mm_load_ps(I + 4), c2 = _mm_load_ps(I + 8), c3 = zero;
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      const __m128 im = _mm_set1_ps(b->inv_mass);
      for (unsigned i = 0; i < n; ++i, Jb += 6, jm += 8) {
        // Jb + 6 i + 3 is inside the block even for its last row.
        const __m128 lin = _mm_loadu_ps(Jb);
        const __m128 a0 = _mm_set1_ps(Jb[3]), a1 = _mm_set1_ps(Jb[4]), a2 = _mm_set1_ps(Jb[5]);
        __m128 ang = _mm_add_ps(_mm_mul_ps(c0, a0), _mm_mul_ps(c1, a1));
        ang = _mm_add_ps(ang, _mm_mul_ps(c2, a2));
        _mm_store_ps(jm, _mm_and_ps(_mm_mul_ps(lin, im), xyz));
        _mm_store_ps(jm + 4, _mm_and_ps(ang, xyz));
      }
    }
  }
}

// The unconstrained accelerations of every body.
void stage2b(dxStage2Context *c) {
  const dxStepLocal &l = *c->local;
  const dxIslandStepContext &island = *l.island;
  const dScalar inv_h = dScalar(1) / island.stepsize;
  dxStepItemClaimer accels(c->next_accel, island.body_count);
  for (unsigned i; accels.next(i);) {
    const dxBody *b = island.bodies[i];
    dScalar *a = c->accel_rhs + 6 * size_t(i);
    dScalar t[3];
    for (int k = 0; k < 3; ++k) a[k] = b->inv_mass * b->facc[k] + b->lvel[k] * inv_h;
    mul0_331(t, l.world_inv_inertia + 12 * size_t(i), b->tacc);
    for (int k = 0; k < 3; ++k) a[3 + k] = t[k] + b->avel[k] * inv_h;
  }
}

// rows (r0d ..) x columns (r0o ..) of A += jm rows . J rows, J given
// transposed (Jt, see transposeRows). With `diagonal` (the block of a joint
// with itself) only its lower triangle: everything downstream reads A's
// lower triangle only.
inline void addBlock(dScalar *A, size_t nskip, unsigned r0d, unsigned nd, const dScalar *jm,
                     unsigned r0o, unsigned no, const dScalar *Jt, bool diagonal) {
  dScalar *row = A + size_t(r0d) * nskip + r0o;
  // Column groups outside, rows inside: a group's rows stay in registers.
  for (unsigned k = 0; k < no; k += 4, Jt += 24) {
    const dxLaneGroup group(Jt);
    const unsigned width = no - k < 4 ? no - k : 4;
    // The diagonal block's row i ends at column i.
    const unsigned i0 = diagonal ? k : 0;
    const dScalar *jmi = jm + 8 * size_t(i0);
    dScalar *ri = row + size_t(i0) * nskip + k;
    for (unsigned i = i0; i < nd; ++i, jmi += 8, ri += nskip) {
      const unsigned cols = diagonal && i + 1 - k < width ? i + 1 - k : width;
      addLanes(ri, group.timesRow(jmi), cols);
    }
  }
}

// A = J M^-1 J^T + cfm, block by block: joint d adds its diagonal block and,
// for every earlier joint o on one of its bodies, the block (d, o) of the
// lower triangle; and its rows of rhs = c / h - J (v / h + M^-1 f_ext).
void stage2c(dxStage2Context *c) {
  const dxStepLocal &l = *c->local;
  dxStepItemClaimer blocks(c->next_block, l.nr);
  for (unsigned d; blocks.next(d);) {
    const dxJoint *joint = l.joints[d].joint;
    const unsigned r0d = l.row_start[d], nd = l.row_start[d + 1] - r0d;
    for (unsigned slot = 0; slot < 2; ++slot) {
      const dxBody *b = slotBody(joint, slot);
      if (b == nullptr) continue;
      const dScalar *jm = c->j_inv_m + 16 * size_t(r0d) + 8 * size_t(slot) * nd;
      const dScalar *Jd = c->Jt + 48 * size_t(r0d) + 24 * size_t(slot) * rowGroups(nd);
      addBlock(l.A, l.nskip, r0d, nd, jm, r0d, nd, Jd, true);
      for (uint32_t v = l.heads[b->tag]; v != 0;
           v = l.links[v - 1]) {
        const unsigned o = (v - 1) >> 1, oslot = (v - 1) & 1;
        if (o >= d) continue;
        const unsigned r0o = l.row_start[o], no = l.row_start[o + 1] - r0o;
        const dScalar *Jo = c->Jt + 48 * size_t(r0o) + 24 * size_t(oslot) * rowGroups(no);
        addBlock(l.A, l.nskip, r0d, nd, jm, r0o, no, Jo, false);
      }

      // rhs -= J a over the body's block; lane i: row i against a.
      const dScalar *a = c->accel_rhs + 6 * size_t(b->tag);
      const dScalar *t = Jd;
      for (unsigned g = 0; 4 * g < nd; ++g, t += 24) {
        alignas(16) dScalar dots[4];
        _mm_store_ps(dots, dxLaneGroup(t).timesVector(a));
        const unsigned count = nd - 4 * g < 4 ? nd - 4 * g : 4;
        dScalar *rc = l.rhs_cfm + 2 * size_t(r0d + 4 * g);
        for (unsigned i = 0; i < count; ++i) rc[2 * i] -= dots[i];
      }
    }
    // The joint's rows of A and rhs are final, and so are all rows before
    // them: the factor's chain of dependent operations runs beside the
    // next joint's independent sums.
    if (l.prefactor) {
      for (unsigned r = r0d; r != r0d + nd; ++r) l.lcp_y[r] = l.rhs_cfm[2 * size_t(r)];
      lcpFactorEnvelopeRows(l.A, l.lcp_d, l.lcp_y, r0d, r0d + nd, l.nskip, l.row_first);
    }
  }
}

//------------------------------------ Stage4 ------------------------------------------------------

// Constraint forces per body (and into feedback records), new velocities,
// integration.
void stage4(dxStage4Context *c) {
  const dxStepLocal &l = *c->local;
  const dxIslandStepContext &island = *l.island;
  const dScalar h = island.stepsize;
  const __m128 zero = _mm_setzero_ps();
  dxStepItemClaimer body_items(c->next_body, island.body_count);
  for (unsigned i; body_items.next(i);) {
    dxBody *b = island.bodies[i];
    dScalar sum[6] = {0, 0, 0, 0, 0, 0};
    if (l.m != 0) {
      for (uint32_t v = l.heads[i]; v != 0; v = l.links[v - 1]) {
        const unsigned k = (v - 1) >> 1, slot = (v - 1) & 1;
        const unsigned r0 = l.row_start[k], n = l.row_start[k + 1] - r0;
        const dScalar *J = l.J + 12 * size_t(r0) + 6 * size_t(slot) * n;
        // f = sum of lambda J over the rows, components 0 .. 3 in one
        // vector and 4, 5 in another (each component summed in row order).
        __m128 fa = zero, fb = zero;
        for (unsigned r = 0; r < n; ++r, J += 6) {
          const __m128 lambda = _mm_set1_ps(l.rhs_cfm[2 * size_t(r0 + r) + 1]);
          fa = _mm_add_ps(fa, _mm_mul_ps(lambda, _mm_loadu_ps(J)));
          fb = _mm_add_ps(
              fb, _mm_mul_ps(lambda, _mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(J + 4))));
        }
        alignas(16) dScalar f[8];
        _mm_store_ps(f, fa);
        _mm_store_ps(f + 4, fb);
        if (dJointForces *fb = l.joints[k].joint->feedback) {
          dScalar *force = slot == 0 ? fb->f1 : fb->f2;
          dScalar *torque = slot == 0 ? fb->t1 : fb->t2;
          copy3(force, f);
          copy3(torque, f + 3);
        }
        for (int e = 0; e < 6; ++e) sum[e] += f[e];
      }
    }
    addTo3(b->facc, sum);
    addTo3(b->tacc, sum + 3);
    stepIntegrateBody(b, l.world_inv_inertia + 12 * size_t(i), h);
  }
}

//------------------------------------ Stage3 ------------------------------------------------------

void stage3(dxStage3Context *c) {
  dxStepLocal *l = c->local;
  const dxIslandStepContext *island = c->island;
  dxWorldProcessMemArena *arena = island->arena;
  // The Stage2 arrays are done with: the solver works in their place.
  arena->RestoreState(c->reuse_state);
  // Zero steps are taken as degenerate pivots: the four contacts of a box
  // face repeat one another's rows and meet them in every stack, and giving
  // up there left the rows after them at zero, so that a column of ten boxes
  // fell at every step size and blew up below 1/240 s.
  if (l->prefactor)
    lcpFinishEnvelopeSolve(l->A, l->lcp_d, l->lcp_y, l->rhs_cfm, l->m, l->nskip, l->row_first);
  else if (l->m != 0)
    dxSolveBoxedLCP(arena, l->m, l->A, l->rhs_cfm, nullptr, l->nub, l->lo_hi, l->findex,
                    l->envelope ? l->row_first : nullptr, true);
  arena->RestoreState(c->reuse_state);

  dxStage4Context *s4 = newContext<dxStage4Context>(arena);
  s4->island = island;
  s4->local = l;
  s4->next_body.store(0, std::memory_order_relaxed);
  stepFanOut<dxStage4Context, stage4>(*island->world, island->allowed_threads,
                                      island->final_dependent, s4, "StepIsland Stage4");
}


//------------------------------------ Stage2 calls ------------------------------------------------

// Runs when every Stage2a share is done: fans Stage2b out, holding itself
// open until those calls finish.
int stage2aSyncCall(void *ctx, uint32_t, dCallRecord self) {
  auto *c = static_cast<dxStage2Context *>(ctx);
  stepFanOut<dxStage2Context, stage2b>(*c->island->world, c->island->allowed_threads, self, c,
                                       "StepIsland Stage2b");
  return 1;
}

int stage2bSyncCall(void *ctx, uint32_t, dCallRecord self) {
  auto *c = static_cast<dxStage2Context *>(ctx);
  stepFanOut<dxStage2Context, stage2c>(*c->island->world, c->island->allowed_threads, self, c,
                                       "StepIsland Stage2c");
  return 1;
}

//------------------------------------ Joint order -------------------------------------------------

// Scratch bytes orderUnboundedJoints takes (and gives back) for nb bodies
// and at most nu joints.
size_t jointOrderBytes(unsigned nb, unsigned nu) {
  return 2 * dAlign16(sizeof(uint32_t) * size_t(nb)) + dAlign16(2 * sizeof(uint32_t) * nu) +
         dAlign16(nb) + dAlign16(nu) + dAlign16(sizeof(dxStepJointEntry) * nu);
}

// Put the nu joints of `joints` (each with only unbounded rows) in
// breadth-first order over the bodies they join, starting from a body far
// from the first joint's: joints of one body come together and a joint's
// neighbours stay a few places away, so the envelope of their rows in A is
// about one front of the joint graph wide (a chain's or a tree's is a few
// joints). Bodies carry their island index in tag.
void orderUnboundedJoints(dxWorldProcessMemArena *arena, dxStepJointEntry *joints, unsigned nu,
                          unsigned nb) {
  if (nu < 3) return;
  void *saved = arena->SaveState();
  uint32_t *head = arena->AllocateArray<uint32_t>(nb);
  uint32_t *link = arena->AllocateArray<uint32_t>(2 * size_t(nu));
  uint32_t *queue = arena->AllocateArray<uint32_t>(nb);
  uint8_t *body_pass = arena->AllocateArray<uint8_t>(nb);
  uint8_t *placed = arena->AllocateArray<uint8_t>(nu);
  dxStepJointEntry *order = arena->AllocateArray<dxStepJointEntry>(nu);
  for (unsigned i = 0; i < nb; ++i) {
    head[i] = 0;
    body_pass[i] = 0;
  }
  for (unsigned k = 0; k < nu; ++k) {
    placed[k] = 0;
    for (unsigned slot = 0; slot < 2; ++slot) {
      const dxBody *b = slotBody(joints[k].joint, slot);
      if (b == nullptr) continue;
      link[2 * k + slot] = head[b->tag];
      head[b->tag] = 2 * k + slot + 1;
    }
  }
  // One breadth-first pass from body `start`, marking bodies with `pass`;
  // with `place`, each joint goes to the order when its first body is
  // reached. Returns the last body reached.
  unsigned count = 0;
  auto pass = [&](unsigned start, uint8_t mark, bool place) {
    unsigned front = 0, back = 0, last = start;
    queue[back++] = start;
    body_pass[start] = mark;
    while (front != back) {
      const unsigned b = queue[front++];
      last = b;
      for (uint32_t v = head[b]; v != 0; v = link[v - 1]) {
        const unsigned k = (v - 1) >> 1, slot = (v - 1) & 1;
        if (place && placed[k] == 0) {
          placed[k] = 1;
          order[count++] = joints[k];
        }
        const dxBody *o = slotBody(joints[k].joint, slot ^ 1);
        if (o == nullptr || body_pass[o->tag] == mark) continue;
        body_pass[o->tag] = mark;
        queue[back++] = static_cast<uint32_t>(o->tag);
      }
    }
    return last;
  };
  auto anyBody = [&](unsigned k) {
    const dxBody *b = slotBody(joints[k].joint, 0);
    if (b == nullptr) b = slotBody(joints[k].joint, 1);
    return static_cast<unsigned>(b->tag);
  };
  for (unsigned k = 0; k < nu; ++k) {
    if (placed[k] != 0) continue;
    // A joint without bodies joins nothing: it keeps its turn.
    if (slotBody(joints[k].joint, 0) == nullptr && slotBody(joints[k].joint, 1) == nullptr) {
      placed[k] = 1;
      order[count++] = joints[k];
      continue;
    }
    const unsigned far = pass(anyBody(k), 1, false);
    pass(far, 2, true);
  }
  for (unsigned k = 0; k < nu; ++k) joints[k] = order[k];
  arena->RestoreState(saved);
}

//------------------------------------ Stage1 ------------------------------------------------------

void stage1(dxStage1Context *ctx) {
  // The contexts of Stage0 lie in memory reused below: read them first.
  const dxIslandStepContext *island = ctx->island;
  dScalar *world_inv_inertia = ctx->world_inv_inertia;
  dxStepJointEntry *entries = ctx->entries;
  const dxStepJointSort sort = *ctx->sort;
  dxWorldProcessMemArena *arena = island->arena;
  const unsigned nb = island->body_count;

  arena->ShrinkArrayAllocation(entries, sort.end);
  const unsigned nr = sort.end - sort.start;
  orderUnboundedJoints(arena, entries + sort.start, sort.unbounded_joints, nb);
  for (unsigned k = 0; k < sort.unbounded_joints; ++k)
    entries[sort.start + k].joint->tag = static_cast<int>(k);
  // Link values run up to 2 nr + 2 in 32 bits.
  if (!(nr < ~uint32_t(0) / 2))
    dDebug(1, "assertion \"%s\" failed in %s:%u", "nj < ~((atomicord32)0) / dJCB__MAX",
           "src/step", 951u);
  const unsigned m = sort.row_count;

  unsigned *row_start = nullptr;
  int32_t *findex = nullptr;
  dScalar *J = nullptr, *A = nullptr, *rhs_cfm = nullptr, *lo_hi = nullptr;
  uint32_t *heads = nullptr;
  uint32_t *links = nullptr;
  unsigned *row_first = nullptr;
  bool envelope = false;
  if (m != 0) {
    row_start = arena->AllocateArray<unsigned>(nr + 1);
    row_first = arena->AllocateArray<unsigned>(m);
    findex = arena->AllocateArray<int32_t>(m);
    J = arena->AllocateArray<dScalar>(12 * size_t(m));
    A = arena->AllocateOveralignedArray<dScalar>(size_t(m) * padLength(m), 64);
    rhs_cfm = arena->AllocateArray<dScalar>(2 * size_t(m));
    lo_hi = arena->AllocateArray<dScalar>(2 * size_t(m));
    heads = arena->AllocateArray<uint32_t>(nb);
    links = arena->AllocateArray<uint32_t>(2 * size_t(nr));
    // Every list starts empty; joints push in sorted order, the last pushed
    // first in its lists. When every row is unbounded the solver can work
    // within the envelope of the joint graph in this order: a joint's rows
    // reach back to the first row of the earliest joint it shares a body
    // with, found in its bodies' lists before it pushes itself, when they
    // hold exactly the joints before it.
    const bool unbounded = sort.unbounded_rows >= m;
    for (unsigned i = 0; i < nb; ++i) heads[i] = 0;
    unsigned row = 0;
    for (unsigned k = 0; k < nr; ++k) {
      const dxJoint *joint = entries[sort.start + k].joint;
      const unsigned n = entries[sort.start + k].info.row_count;
      row_start[k] = row;
      unsigned f = row;
      for (unsigned slot = 0; slot < 2; ++slot) {
        const dxBody *b = slotBody(joint, slot);
        if (b == nullptr) continue;
        if (unbounded)
          for (uint32_t v = heads[b->tag]; v != 0; v = links[v - 1]) {
            const unsigned o = (v - 1) >> 1;
            if (row_start[o] < f) f = row_start[o];
          }
        const uint32_t v = 2 * k + 1 + slot;
        links[v - 1] = heads[b->tag];
        heads[b->tag] = v;
      }
      if (unbounded)
        for (unsigned r = row; r != row + n; ++r) row_first[r] = f;
      row += n;
    }
    row_start[nr] = row;
    if (unbounded) envelope = lcpEnvelopePays(row_first, m);
  }

  dxStepLocal *l = newContext<dxStepLocal>(arena);
  l->island = island;
  l->world_inv_inertia = world_inv_inertia;
  l->joints = entries + sort.start;
  l->nr = nr;
  l->m = m;
  l->nub = sort.unbounded_rows;
  l->nskip = static_cast<unsigned>(padLength(m));
  l->row_start = row_start;
  l->row_first = row_first;
  l->envelope = envelope;
  l->prefactor = envelope && island->allowed_threads <= 1;
  l->lcp_d = l->prefactor ? arena->AllocateArray<dScalar>(m) : nullptr;
  l->lcp_y = l->prefactor ? arena->AllocateArray<dScalar>(m) : nullptr;
  l->findex = findex;
  l->J = J;
  l->A = A;
  l->rhs_cfm = rhs_cfm;
  l->lo_hi = lo_hi;
  l->heads = heads;
  l->links = links;

  dxStage3Context *s3 = newContext<dxStage3Context>(arena);
  s3->island = island;
  s3->local = l;
  s3->reuse_state = arena->SaveState();

  if (m == 0) {
    stage3(s3);
    return;
  }

  dxStage2Context *s2 = nullptr;
  {
    dScalar *j_inv_m = arena->AllocateOveralignedArray<dScalar>(16 * size_t(m), 64);
    dScalar *Jt = arena->AllocateArray<dScalar>(48 * size_t(m));
    dScalar *accel_rhs = arena->AllocateArray<dScalar>(6 * size_t(nb));
    s2 = newContext<dxStage2Context>(arena);
    s2->island = island;
    s2->local = l;
    s2->j_inv_m = j_inv_m;
    s2->Jt = Jt;
    s2->accel_rhs = accel_rhs;
    s2->next_fill.store(0, std::memory_order_relaxed);
    s2->next_accel.store(0, std::memory_order_relaxed);
    s2->next_block.store(0, std::memory_order_relaxed);
  }

  const unsigned allowed = island->allowed_threads;
  if (allowed <= 1) {
    stage2a(s2);
    stage2b(s2);
    stage2c(s2);
    stage3(s3);
    return;
  }

  const dxWorld *w = island->world;
  dCallRecord s3_call = nullptr, s2b_sync = nullptr, s2a_sync = nullptr;
  w->PostCallWithExtraDependency(nullptr, &s3_call, 1, island->final_dependent, nullptr,
                                 stepShareCall<dxStage3Context, stage3>, s3, 0,
                                 "StepIsland Stage3");
  w->PostCall(nullptr, &s2b_sync, 1, s3_call, nullptr, stage2bSyncCall, s2, 0,
              "StepIsland Stage2b Sync");
  w->PostCall(nullptr, &s2a_sync, allowed, s2b_sync, nullptr, stage2aSyncCall, s2, 0,
              "StepIsland Stage2a Sync");
  stepRunShares<dxStage2Context, stage2a>(*w, allowed, s2a_sync, s2, "StepIsland Stage2a");
}

}  // namespace

//------------------------------------ Body preparation --------------------------------------------

void stepWorldInverseInertia(dScalar *out, const dxBody *b) {
  // R I^-1 R^T a row at a time, lane j of a row holding column j; every
  // element sums its three products in the order of mul2_333 (for
  // T = I^-1 R^T) and then of mul0_333 (for R T).
  const dScalar *R = b->rotation, *Ii = b->inv_inertia;
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  __m128 c0 = _mm_and_ps(_mm_loadu_ps(R), xyz), c1 = _mm_and_ps(_mm_loadu_ps(R + 4), xyz);
  __m128 c2 = _mm_and_ps(_mm_loadu_ps(R + 8), xyz), c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c_k lane j: R[j][k]
  __m128 t[3];
  for (int i = 0; i < 3; ++i) {
    const dScalar *row = Ii + 4 * i;
    t[i] = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[0]), c0), _mm_mul_ps(_mm_set1_ps(row[1]), c1));
    t[i] = _mm_add_ps(t[i], _mm_mul_ps(_mm_set1_ps(row[2]), c2));
  }
  for (int i = 0; i < 3; ++i) {
    const dScalar *row = R + 4 * i;
    __m128 o = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[0]), t[0]), _mm_mul_ps(_mm_set1_ps(row[1]), t[1]));
    o = _mm_add_ps(o, _mm_mul_ps(_mm_set1_ps(row[2]), t[2]));
    _mm_storeu_ps(out + 4 * i, _mm_and_ps(o, xyz));
  }
}

void stepAddGyroscopicTorque(dxBody *b, dScalar h) {
  if (b->inv_mass <= 0) return;
  // Isotropic inertia (a sphere, a cube): L = k w, so w x L = 0 and w' = w
  // solves the implicit step; the torque is zero, up to the rounding the
  // products below would leave.
  const dScalar *Ib = b->mass.I;
  if (Ib[1] == 0 && Ib[2] == 0 && Ib[4] == 0 && Ib[6] == 0 && Ib[8] == 0 && Ib[9] == 0 &&
      Ib[0] == Ib[5] && Ib[0] == Ib[10])
    return;
  // I = R I_body R^T, L = I w.
  dScalar tmp[12], I[12], L[3];
  mul2_333(tmp, b->mass.I, b->rotation);
  mul0_333(I, b->rotation, tmp);
  mul0_331(L, I, b->avel);

  // Ii = I - h [L]x
  dScalar Ii[12];
  for (int k = 0; k < 12; ++k) Ii[k] = I[k];
  Ii[1] += h * L[2];
  Ii[2] -= h * L[1];
  Ii[4] -= h * L[2];
  Ii[6] += h * L[0];
  Ii[8] += h * L[1];
  Ii[9] -= h * L[0];

  // Ii^-1 = adj(Ii) / det(Ii), the adjugate from cofactors.
  const dScalar a = Ii[0], bb = Ii[1], c = Ii[2];
  const dScalar d = Ii[4], e = Ii[5], f = Ii[6];
  const dScalar g = Ii[8], hh = Ii[9], k = Ii[10];
  const dScalar c00 = e * k - f * hh, c01 = f * g - d * k, c02 = d * hh - e * g;
  const dScalar det = a * c00 + bb * c01 + c * c02;
  if (det == 0) return;
  const dScalar s = dScalar(1) / det;
  dScalar inv[12];
  inv[0] = c00 * s;
  inv[1] = (c * hh - bb * k) * s;
  inv[2] = (bb * f - c * e) * s;
  inv[4] = c01 * s;
  inv[5] = (a * k - c * g) * s;
  inv[6] = (c * d - a * f) * s;
  inv[8] = c02 * s;
  inv[9] = (bb * g - a * hh) * s;
  inv[10] = (a * e - bb * d) * s;
  inv[3] = inv[7] = inv[11] = 0;

  // tacc += (I Ii^-1 - 1) L / h
  dScalar M[12];
  mul0_333(M, I, inv);
  M[0] -= 1;
  M[5] -= 1;
  M[10] -= 1;
  dScalar Lh[3], t[3];
  scale3(Lh, L, dScalar(1) / h);
  mul0_331(t, M, Lh);
  addTo3(b->tacc, t);
}

void stepPrepareBodiesInit(dxStepBodiesPrepare *ctx, dxWorld *world, dxBody *const *bodies,
                           unsigned body_count, dScalar *world_inv_inertia, dScalar stepsize) {
  ctx->world = world;
  ctx->bodies = bodies;
  ctx->world_inv_inertia = world_inv_inertia;
  ctx->body_count = body_count;
  ctx->stepsize = stepsize;
  ctx->next_body.store(0, std::memory_order_relaxed);
}

// Every body's part is done where the body is claimed, the island index and
// gravity included: a pass over all bodies on the first call to arrive would
// pull every body's lines to that core while the other calls wait for work.
// Nothing in Stage0 reads the tags, so they need not all be set first.
namespace {

inline void prepareBody(dxStepBodiesPrepare *ctx, unsigned i) {
  const dScalar *g = ctx->world->gravity;
  dxBody *b = ctx->bodies[i];
  b->tag = static_cast<int>(i);
  if ((b->flags & dBodyFlagNoGravity) == 0)
    for (int axis = 0; axis < 3; ++axis)
      if (g[axis] != 0) b->facc[axis] += b->mass.mass * g[axis];
  stepWorldInverseInertia(ctx->world_inv_inertia + 12 * size_t(i), b);
  if ((b->flags & dBodyFlagGyroscopic) != 0) stepAddGyroscopicTorque(b, ctx->stepsize);
}

}  // namespace

void stepPrepareBodies(dxStepBodiesPrepare *ctx) {
  dxStepItemClaimer body_items(ctx->next_body, ctx->body_count);
  for (unsigned i; body_items.next(i);) prepareBody(ctx, i);
}

void stepPrepareBodyRange(dxStepBodiesPrepare *ctx, unsigned begin, unsigned end) {
  for (unsigned i = begin; i < end; ++i) prepareBody(ctx, i);
}

//------------------------------------ Body integration --------------------------------------------

void stepIntegrateBody(dxBody *b, const dScalar *world_inv_inertia, dScalar h) {
  addScaled3(b->lvel, b->facc, h * b->inv_mass);
  dScalar t[3], dw[3];
  scale3(t, b->tacc, h);
  mul0_331(dw, world_inv_inertia, t);
  addTo3(b->avel, dw);
  dxStepBody(b, h);
  zero3(b->facc);
  zero3(b->tacc);
}

//------------------------------------ Joint sort --------------------------------------------------

// The entries grow both ways from the middle of the array:
//
//   [ .... | all unbounded | some unbounded | none unbounded | .... ]
//          ^ start         ^ mix            ^ nj             ^ end
//
// A joint with some unbounded rows enters at mix - 1; the all-unbounded
// entry that sat there moves down to the new start.
void stepSortJoints(dxStepJointEntry *entries, dxJoint *const *joints, unsigned nj,
                    dxStepJointSort *out) {
  unsigned start = nj, mix = nj, end = nj, rows = 0, unbounded_rows = 0;
  for (unsigned i = 0; i < nj; ++i) {
    dxJoint *j = joints[i];
    dJointRowCount info = {0, 0};
    j->CountRows(info);
    if (info.row_count == 0) {
      j->tag = -1;
      continue;
    }
    rows += info.row_count;
    const dxStepJointEntry e = {j, info};
    if (info.unbounded_count == info.row_count) {
      entries[--start] = e;
      unbounded_rows += info.row_count;
    } else if (info.unbounded_count != 0) {
      --start;
      if (start != mix - 1) entries[start] = entries[mix - 1];
      entries[--mix] = e;
    } else {
      entries[end++] = e;
    }
  }
  for (unsigned k = start; k < end; ++k) entries[k].joint->tag = static_cast<int>(k - start);
  out->start = start;
  out->end = end;
  out->row_count = rows;
  out->unbounded_joints = mix - start;
  out->unbounded_rows = unbounded_rows;
}

//------------------------------------ The stepper -------------------------------------------------

dxStepMaxRows stepCountMaxRows(dxJoint *const *joints, unsigned nj) {
  dxStepMaxRows out = {0, 0, 0};
  for (unsigned i = 0; i < nj; ++i) {
    uint8_t count = 0;
    joints[i]->MaxRows(count);
    if (count == 0) continue;
    ++out.joints;
    out.rows += count;
    if (joints[i]->feedback != nullptr) out.feedback_rows += count;
  }
  return out;
}

size_t StepIslandMemoryEstimate(dxBody *const *, unsigned nb, dxJoint *const *joints,
                                unsigned nj) {
  const dxStepMaxRows bounds = stepCountMaxRows(joints, nj);
  const unsigned nr = bounds.joints, m = bounds.rows;
  const size_t base = dAlign16(12 * sizeof(dScalar) * size_t(nb) + 16);  // world_inv_inertia
  const size_t first = dAlign16(sizeof(dxStepJointEntry) * 2 * size_t(nj)) +
                       contextBytes<dxStage1Context>() + contextBytes<dxStepBodiesPrepare>() +
                       contextBytes<dxStepJointSort>();
  size_t second = dAlign16(sizeof(dxStepJointEntry) * (size_t(nj) + nr)) +
                  contextBytes<dxStepLocal>() + contextBytes<dxStage3Context>() +
                  jointOrderBytes(nb, nr);
  size_t reused = contextBytes<dxStage4Context>();
  if (m != 0) {
    // row_start, row_first, findex, J, A, rhs_cfm and lo_hi, heads, links,
    // and when the factor runs inside Stage2c its pivots and substitution
    second += dAlign16(sizeof(unsigned) * (size_t(nr) + 1)) + dAlign16(sizeof(unsigned) * m) +
              dAlign16(sizeof(int32_t) * m) +
              dAlign16(12 * sizeof(dScalar) * m) + matrixBytes(m) +
              2 * dAlign16(2 * sizeof(dScalar) * m) +
              dAlign16(sizeof(uint32_t) * nb) + dAlign16(2 * sizeof(uint32_t) * nr) +
              2 * dAlign16(sizeof(dScalar) * m);  // lcp_d, lcp_y
    const size_t stage2 = jinvmBytes(m) + jtBytes(m) + dAlign16(6 * sizeof(dScalar) * nb) +
                          contextBytes<dxStage2Context>();
    if (stage2 > reused) reused = stage2;
  }
  const size_t lcp = dxEstimateBoxedLCPMemory(m, false);
  if (lcp > reused) reused = lcp;
  second += reused;
  return base + (first > second ? first : second);
}

unsigned StepIslandMaxCalls(unsigned, unsigned allowed_threads) {
  return 2 * allowed_threads + 4;
}

void StepIsland(const dxIslandStepContext *island) {
  dxWorldProcessMemArena *arena = island->arena;
  const unsigned nb = island->body_count, nj = island->joint_count;

  dScalar *world_inv_inertia = arena->AllocateOveralignedArray<dScalar>(12 * size_t(nb), 32);
  dxStepJointEntry *entries = arena->AllocateArray<dxStepJointEntry>(2 * size_t(nj));
  dxStage1Context *s1 = newContext<dxStage1Context>(arena);
  dxStepBodiesPrepare *s0b = newContext<dxStepBodiesPrepare>(arena);
  dxStepJointSort *s0j = newContext<dxStepJointSort>(arena);
  s1->island = island;
  s1->world_inv_inertia = world_inv_inertia;
  s1->entries = entries;
  s1->sort = s0j;
  stepPrepareBodiesInit(s0b, island->world, island->bodies, nb, world_inv_inertia,
                        island->stepsize);

  const unsigned allowed = island->allowed_threads;
  if (allowed <= 1) {
    stepPrepareBodies(s0b);
    stepSortJoints(entries, island->joints, nj, s0j);
    stage1(s1);
    return;
  }

  const dxWorld *w = island->world;
  dCallRecord s1_call = nullptr;
  w->PostCallWithExtraDependency(nullptr, &s1_call, allowed + 1, island->final_dependent, nullptr,
                                 stepShareCall<dxStage1Context, stage1>, s1, 0,
                                 "StepIsland Stage1");
  w->PostCallGroup(nullptr, allowed, s1_call, stepShareCall<dxStepBodiesPrepare, stepPrepareBodies>,
                   s0b, "StepIsland Stage0-Bodies");
  stepSortJoints(entries, island->joints, nj, s0j);
  w->AddCallDependencies(s1_call, -1);
}

const dxStepperFuncs g_ExactStepper = {StepIslandMemoryEstimate, StepIsland, StepIslandMaxCalls,
                                       nullptr};

}  // namespace zel

//------------------------------------ C interface -------------------------------------------------

extern "C" ZEL_API int dWorldStep(dWorldID w, dScalar stepsize) {
  return zel::worldStep(w, stepsize, zel::g_ExactStepper);
}
