// miniZEL: position projection (see substeps.h).
//
// Each pass measures every joint's error at the current poses through the
// joint's own rows, filled with a step rate and ERP of 1 so that the right-
// hand side is the error itself, and finds the position change
//   delta = M^-1 J^T lambda   with   J M^-1 J^T lambda = c
// (equality rows free, limit and contact normal rows one-sided, motor
// rows left out: they hold velocities, not positions). The exact
// stepper factors the island's system with its LCP solver, the iterative
// one runs Gauss-Seidel sweeps on it. Positions and orientations move;
// velocities do not. Contact depths were measured before the step, so they
// follow each pass's normal motion (and the step's, see substeps.cpp).
#include <cmath>

#include "core/vecops.h"
#include "dynamics/objects.h"
#include "joints/ball.h"
#include "joints/contact.h"
#include "step/lcp.h"
#include "step/step.h"
#include "step/step_arena.h"
#include "step/step_memory.h"
#include "step/substeps.h"

#include <minizel/matrix.h>
#include <minizel/rotation.h>
#include <minizel/zelmath.h>

namespace zel {

namespace {

constexpr unsigned kMaxJointRows = 16;  // above any kind's MaxRows
// Keeps the system definite where rows repeat one another (closed loops, a
// ball beside a hinge): relative to the diagonal, and an absolute floor.
constexpr dScalar kRelativeSoftness = dScalar(1e-5);
constexpr dScalar kAbsoluteSoftness = dScalar(1e-9);
constexpr dScalar kFrictionCap = dScalar(1e6);

struct dxProjRow {
  int b1, b2;        // island indices; -1: no body, or one that does not move
  dScalar j1[6], j2[6];
  dScalar m1[6], m2[6];  // M^-1 J^T for each body
  dScalar c;             // error to remove
  dScalar lo, hi;
  dScalar lambda;
  dScalar inv_diag;      // Gauss-Seidel only
  int findex;            // friction: the normal row whose force bounds it
  bool equality;
};

inline dScalar dot6(const dScalar *a, const dScalar *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] + a[4] * b[4] + a[5] * b[5];
}

// Rows of the projection besides contacts: equality rows, and one-sided rows
// without a friction index. Everything else carries no position error.
inline bool keptRow(dScalar lo, dScalar hi, int findex, bool &equality) {
  equality = lo == -dInfinity && hi == dInfinity;
  if (findex >= 0) return false;
  return equality || (lo == 0 && hi == dInfinity) || (lo == -dInfinity && hi == 0);
}

inline int bodyIndex(const dxBody *b) { return b != nullptr ? b->tag : -1; }

// Fill the kept rows of every joint. Returns the row count, and the
// equality rows in `nub`. A contact gives its normal row, with the depth it
// has now, and its two friction rows with no motion to make: friction holds
// the contact in place while the normal row pushes it out, within its cone
// (|lambda_t| <= mu lambda_n), so that pushing boxes apart does not slide
// them off one another.
unsigned fillRows(dxWorld *w, dxJoint *const *joints, unsigned nj, dxProjRow *rows,
                  unsigned *nub) {
  unsigned m = 0, equality_rows = 0;
  for (unsigned ji = 0; ji < nj; ++ji) {
    dxJoint *j = joints[ji];
    dJointRowCount info;
    j->CountRows(info);
    const unsigned n = info.row_count;
    if (n == 0) continue;
    dIASSERT(n <= kMaxJointRows);
    dScalar jj1[8 * kMaxJointRows] = {}, jj2[8 * kMaxJointRows] = {};
    dScalar rhs_cfm[2 * kMaxJointRows], lo_hi[2 * kMaxJointRows];
    int findex[kMaxJointRows];
    for (unsigned r = 0; r < n; ++r) {
      rhs_cfm[2 * r] = 0;
      rhs_cfm[2 * r + 1] = w->CFM;
      lo_hi[2 * r] = -dInfinity;
      lo_hi[2 * r + 1] = dInfinity;
      findex[r] = -1;
    }
    // The ball joint keeps its own ERP; the projection wants the whole error.
    dxJointBall *ball = j->Kind() == dJointKindBall ? static_cast<dxJointBall *>(j) : nullptr;
    dScalar ball_erp = 0;
    if (ball != nullptr) {
      ball_erp = ball->erp;
      ball->erp = 1;
    }
    j->FillRows(1, 1, 8, jj1, jj2, 2, rhs_cfm, lo_hi, findex);
    if (ball != nullptr) ball->erp = ball_erp;

    const dxJointContact *contact =
        j->Kind() == dJointKindContact ? static_cast<const dxJointContact *>(j) : nullptr;
    const int b1 = bodyIndex(j->body1());
    const int b2 = bodyIndex(j->body2());
    const unsigned normal_row = m;
    // A contact's friction coefficients, row by row after the normal row
    // (rolling rows follow them and hold no position).
    dScalar friction[2] = {0, 0};
    unsigned contact_rows = 1;
    if (contact != nullptr) {
      const dSurfaceParams &sp = contact->contact.surface;
      const dScalar mu2 = (sp.mode & dSurfaceMu2) ? sp.mu2 : sp.mu;
      if (sp.mu > 0) friction[contact_rows++ - 1] = sp.mu;
      if (mu2 > 0) friction[contact_rows++ - 1] = mu2;
    }
    for (unsigned r = 0; r < n; ++r) {
      bool equality = false;
      if (contact != nullptr) {
        if (r >= contact_rows) break;
      } else if (!keptRow(lo_hi[2 * r], lo_hi[2 * r + 1], findex[r], equality)) {
        continue;
      }
      dxProjRow &row = rows[m++];
      row.b1 = b1;
      row.b2 = b2;
      for (int k = 0; k < 6; ++k) {
        row.j1[k] = b1 >= 0 ? jj1[8 * r + k] : 0;
        row.j2[k] = b2 >= 0 ? jj2[8 * r + k] : 0;
      }
      row.findex = -1;
      row.equality = equality;
      if (contact != nullptr && r == 0) {
        row.c = contact->contact.geom.depth - w->contact_surface_layer;
        row.lo = 0;
        row.hi = dInfinity;
      } else if (contact != nullptr) {
        // Bounded through the normal force even where the coefficient is
        // infinite: times a zero force that bound would be NaN.
        const dScalar mu = friction[r - 1] < kFrictionCap ? friction[r - 1] : kFrictionCap;
        row.c = 0;
        row.findex = static_cast<int>(normal_row);
        row.lo = -mu;
        row.hi = mu;
      } else {
        row.c = rhs_cfm[2 * r];
        row.lo = lo_hi[2 * r];
        row.hi = lo_hi[2 * r + 1];
      }
      row.lambda = 0;
      if (equality) ++equality_rows;
    }
  }
  *nub = equality_rows;
  return m;
}

void weighRows(dxProjRow *rows, unsigned m, const dScalar *inv_inertia, dxBody *const *bodies) {
  auto weigh = [&](int b, const dScalar *jrow, dScalar *out) {
    if (b < 0) {
      for (int k = 0; k < 6; ++k) out[k] = 0;
      return;
    }
    const dScalar im = bodies[b]->inv_mass;
    for (int k = 0; k < 3; ++k) out[k] = im * jrow[k];
    mul0_331(out + 3, inv_inertia + 12 * b, jrow + 3);
  };
  for (unsigned i = 0; i < m; ++i) {
    weigh(rows[i].b1, rows[i].j1, rows[i].m1);
    weigh(rows[i].b2, rows[i].j2, rows[i].m2);
  }
}

// J_i M^-1 J_k^T over the bodies rows i and k share.
inline dScalar coupling(const dxProjRow &ri, const dxProjRow &rk) {
  dScalar a = 0;
  if (ri.b1 >= 0) {
    if (ri.b1 == rk.b1) a += dot6(ri.j1, rk.m1);
    if (ri.b1 == rk.b2) a += dot6(ri.j1, rk.m2);
  }
  if (ri.b2 >= 0) {
    if (ri.b2 == rk.b1) a += dot6(ri.j2, rk.m1);
    if (ri.b2 == rk.b2) a += dot6(ri.j2, rk.m2);
  }
  return a;
}

inline dScalar soften(dScalar diag) { return diag * (1 + kRelativeSoftness) + kAbsoluteSoftness; }

void addImpulse(dScalar *dx, const dxProjRow &r, dScalar d) {
  if (r.b1 >= 0)
    for (int k = 0; k < 6; ++k) dx[8 * r.b1 + k] += r.m1[k] * d;
  if (r.b2 >= 0)
    for (int k = 0; k < 6; ++k) dx[8 * r.b2 + k] += r.m2[k] * d;
}

// The solver wants the unbounded rows first: `order` lists the rows so, and
// `place` is its inverse.
void solveExact(dxWorldProcessMemArena *arena, dxProjRow *rows, unsigned m, unsigned nub,
                dScalar *dx) {
  const unsigned pad = static_cast<unsigned>(dPadLength(static_cast<int>(m)));
  dScalar *A = arena->AllocateArray<dScalar>(static_cast<size_t>(m) * pad);
  dScalar *bx = arena->AllocateArray<dScalar>(2 * static_cast<size_t>(m));
  dScalar *lohi = arena->AllocateArray<dScalar>(2 * static_cast<size_t>(m));
  int32_t *findex = arena->AllocateArray<int32_t>(m);
  unsigned *order = arena->AllocateArray<unsigned>(m);
  unsigned *place = arena->AllocateArray<unsigned>(m);
  unsigned front = 0, back = nub;
  for (unsigned i = 0; i < m; ++i) {
    const unsigned p = rows[i].equality ? front++ : back++;
    order[p] = i;
    place[i] = p;
  }
  for (unsigned p = 0; p < m; ++p) {
    const dxProjRow &r = rows[order[p]];
    dScalar *Ap = A + static_cast<size_t>(p) * pad;
    for (unsigned q = 0; q < p; ++q) Ap[q] = coupling(r, rows[order[q]]);
    Ap[p] = soften(coupling(r, r));
    bx[2 * p] = r.c;
    bx[2 * p + 1] = 0;
    lohi[2 * p] = r.lo;
    lohi[2 * p + 1] = r.hi;
    findex[p] = r.findex >= 0 ? static_cast<int32_t>(place[r.findex]) : -1;
  }
  // Contacts four to a face repeat one another's rows: the solve takes
  // the degenerate pivots they lead to.
  dxSolveBoxedLCP(arena, m, A, bx, nullptr, nub, lohi, findex, nullptr, true);
  for (unsigned p = 0; p < m; ++p) addImpulse(dx, rows[order[p]], bx[2 * p + 1]);
}

void solveSweeps(dxProjRow *rows, unsigned m, int sweeps, dScalar *dx) {
  for (unsigned i = 0; i < m; ++i) rows[i].inv_diag = 1 / soften(coupling(rows[i], rows[i]));
  for (int s = 0; s < sweeps; ++s) {
    for (unsigned i = 0; i < m; ++i) {
      dxProjRow &r = rows[i];
      dScalar lo = r.lo, hi = r.hi;
      if (r.findex >= 0) {
        const dScalar bound = std::fabs(r.hi * rows[r.findex].lambda);
        lo = -bound;
        hi = bound;
      }
      dScalar done = 0;
      if (r.b1 >= 0) done += dot6(r.j1, dx + 8 * r.b1);
      if (r.b2 >= 0) done += dot6(r.j2, dx + 8 * r.b2);
      dScalar lambda = r.lambda + (r.c - done) * r.inv_diag;
      if (lambda < lo) lambda = lo;
      if (lambda > hi) lambda = hi;
      const dScalar d = lambda - r.lambda;
      r.lambda = lambda;
      addImpulse(dx, r, d);
    }
  }
}

void moveBody(dxBody *b, const dScalar *d) {
  addTo3(b->pos, d);
  // q += (0, dtheta) q / 2: the small rotation dtheta applied to q.
  dQuat dq;
  dDQfromW(dq, d + 3, b->q);
  for (int k = 0; k < 4; ++k) b->q[k] += dq[k];
  dNormalize4(b->q);
  dRfromQ(b->rotation, b->q);
  b->markGeomsMoved();
}

}  // namespace

size_t projectionMemoryEstimate(dxBody *const *, unsigned nb, dxJoint *const *joints,
                                unsigned nj, bool exact) {
  const size_t m = stepCountMaxRows(joints, nj).rows;
  size_t bytes = dAlign16(sizeof(dScalar) * 12 * nb) + dAlign16(sizeof(dScalar) * 8 * nb) +
                 dAlign16(sizeof(dxProjRow) * m);
  if (exact) {
    const size_t pad = static_cast<size_t>(dPadLength(static_cast<int>(m)));
    bytes += dAlign16(sizeof(dScalar) * m * pad) + 2 * dAlign16(sizeof(dScalar) * 2 * m) +
             3 * dAlign16(sizeof(int32_t) * m) +
             dxEstimateBoxedLCPMemory(static_cast<unsigned>(m), false);
  }
  return bytes + 64;
}

size_t projectionMaxEstimate(const dxStepIslands &islands, const dxStepperFuncs &stepper) {
  const bool exact = &stepper == &g_ExactStepper;
  size_t best = 0;
  dxBody *const *bodies = islands.bodies;
  dxJoint *const *joints = islands.joints;
  for (unsigned i = 0; i < islands.count; ++i) {
    const unsigned nb = static_cast<unsigned>(islands.sizes[i][0]);
    const unsigned nj = static_cast<unsigned>(islands.sizes[i][1]);
    const size_t e = projectionMemoryEstimate(bodies, nb, joints, nj, exact);
    if (e > best) best = e;
    bodies += nb;
    joints += nj;
  }
  return best;
}

void projectIsland(dxWorld *w, dxWorldProcessMemArena *arena, dxBody *const *bodies,
                   unsigned nb, dxJoint *const *joints, unsigned nj, bool exact, int sweeps) {
  void *state = arena->SaveState();
  dScalar *inv_inertia = arena->AllocateArray<dScalar>(12 * static_cast<size_t>(nb));
  dScalar *dx = arena->AllocateArray<dScalar>(8 * static_cast<size_t>(nb));
  dxProjRow *rows = arena->AllocateArray<dxProjRow>(stepCountMaxRows(joints, nj).rows);
  for (unsigned i = 0; i < nb; ++i) bodies[i]->tag = static_cast<int>(i);

  for (int pass = 0; pass < w->projection_passes; ++pass) {
    for (unsigned i = 0; i < nb; ++i) {
      if (bodies[i]->inv_mass > 0) {
        stepWorldInverseInertia(inv_inertia + 12 * i, bodies[i]);
      } else {
        for (int k = 0; k < 12; ++k) inv_inertia[12 * i + k] = 0;
      }
      for (int k = 0; k < 8; ++k) dx[8 * i + k] = 0;
    }
    unsigned nub = 0;
    const unsigned m = fillRows(w, joints, nj, rows, &nub);
    if (m == 0) break;
    weighRows(rows, m, inv_inertia, bodies);
    void *solve_state = arena->SaveState();
    if (exact) {
      solveExact(arena, rows, m, nub, dx);
    } else {
      solveSweeps(rows, m, sweeps, dx);
    }
    arena->RestoreState(solve_state);
    // Contact depths take the pass's normal motion before the bodies move,
    // measured with the lever arms the rows used.
    for (unsigned i = 0; i < nj; ++i) {
      dxJoint *j = joints[i];
      if (j->Kind() != dJointKindContact) continue;
      const int b1 = bodyIndex(j->body1()), b2 = bodyIndex(j->body2());
      if (b1 < 0) continue;
      const dScalar *d2 = b2 >= 0 ? dx + 8 * b2 : nullptr;
      contactFollowMotion(static_cast<dxJointContact *>(j), dx + 8 * b1, dx + 8 * b1 + 3,
                          d2, d2 != nullptr ? d2 + 3 : nullptr, 1);
    }
    for (unsigned i = 0; i < nb; ++i)
      if (bodies[i]->inv_mass > 0) moveBody(bodies[i], dx + 8 * i);
  }
  arena->RestoreState(state);
}

int projectIslands(dxWorld *w, dxWorldProcessContext *context, const dxStepIslands &islands,
                   const dxStepperFuncs &stepper, int sweeps) {
  dxWorldProcessMemArena *arena = context->ObtainStepperArena();
  if (arena == nullptr) return 0;
  const bool exact = &stepper == &g_ExactStepper;
  // Bodies outside the islands (disabled ones a joint reaches) do not move.
  for (dxBody *b = w->first_body; b != nullptr; b = static_cast<dxBody *>(b->next)) b->tag = -1;
  dxBody *const *bodies = islands.bodies;
  dxJoint *const *joints = islands.joints;
  for (unsigned i = 0; i < islands.count; ++i) {
    const unsigned nb = static_cast<unsigned>(islands.sizes[i][0]);
    const unsigned nj = static_cast<unsigned>(islands.sizes[i][1]);
    projectIsland(w, arena, bodies, nb, joints, nj, exact, sweeps);
    for (unsigned k = 0; k < nb; ++k) bodies[k]->tag = -1;
    bodies += nb;
    joints += nj;
  }
  context->ReturnStepperArena(arena);
  return 1;
}

}  // namespace zel
