// miniZEL: substeps and the state a step with substeps or projection keeps
// (see substeps.h).
#include "step/substeps.h"

#include <minizel/objects.h>

#include "core/vecops.h"
#include "dynamics/objects.h"
#include "joints/contact.h"
#include "step/step_arena.h"

namespace zel {

size_t substepArenaBytes(const dxWorld *w, size_t nb, size_t nj) {
  if (!substepsOn(w) && !projectionOn(w)) return 0;
  return dAlign16(sizeof(dScalar) * 8 * nb) + 2 * dAlign16(sizeof(dScalar) * nj);
}

namespace {

// The depth a contact shows a substep's rows. Its penetration is what the
// whole step let build up before the caller's collision found it, and the
// error reduction is the share of it to correct per step: each of n
// substeps corrects 1/n of that rate on its tracked depth. Corrected at the
// full rate in every substep, the depth would be pushed out within the first
// few substeps, at a speed of erp x depth / (h / n) that the body keeps (a
// box landing 12 cm deep at 1/30 s in 16 substeps left at 12 m/s).
dScalar substepDepth(const dxWorld *w, dScalar depth, unsigned substeps) {
  const dScalar layer = w->contact_surface_layer;
  return depth > layer ? layer + (depth - layer) / static_cast<dScalar>(substeps) : depth;
}

// Every contact shows its rows the depth for the next substep, or after the
// last one its tracked depth itself (which projection corrects).
void showDepths(dxSubstepState *s, bool last) {
  for (unsigned i = 0; i < s->joint_count; ++i) {
    dxJoint *j = s->joints[i];
    if (j->Kind() != dJointKindContact) continue;
    static_cast<dxJointContact *>(j)->contact.geom.depth =
        last ? s->tracked[i] : substepDepth(s->world, s->tracked[i], s->substeps);
  }
}

}  // namespace

void substepStepBegin(dxSubstepState *s, dxWorld *w, dScalar h) {
  s->world = w;
  s->substeps = substepsOn(w) ? static_cast<unsigned>(w->substeps) : 1;
  s->substep_size = s->substeps > 1 ? h / static_cast<dScalar>(s->substeps) : h;
  s->saved_iterations = w->quickstep_iterations;
  s->tracking = substepsOn(w) || projectionOn(w);
  s->bodies = nullptr;
  s->body_count = 0;
  s->joints = nullptr;
  s->joint_count = 0;
  s->forces = nullptr;
  s->depths = nullptr;
  if (s->substeps > 1 && w->substep_iterations > 0) w->quickstep_iterations = w->substep_iterations;
}

void substepIslandsBuilt(dxSubstepState *s, dxWorldProcessMemArena *arena,
                         const dxStepIslands &islands) {
  if (!s->tracking) return;
  unsigned nb = 0, nj = 0;
  for (unsigned i = 0; i < islands.count; ++i) {
    nb += static_cast<unsigned>(islands.sizes[i][0]);
    nj += static_cast<unsigned>(islands.sizes[i][1]);
  }
  s->bodies = islands.bodies;
  s->body_count = nb;
  s->joints = islands.joints;
  s->joint_count = nj;
  s->forces = arena->AllocateArray<dScalar>(8 * static_cast<size_t>(nb));
  s->depths = arena->AllocateArray<dScalar>(nj);
  s->tracked = arena->AllocateArray<dScalar>(nj);
  for (unsigned i = 0; i < nb; ++i) {
    copy4(s->forces + 8 * i, s->bodies[i]->facc);
    copy4(s->forces + 8 * i + 4, s->bodies[i]->tacc);
  }
  for (unsigned i = 0; i < nj; ++i) {
    dxJoint *j = s->joints[i];
    s->depths[i] = j->Kind() == dJointKindContact ? static_cast<dxJointContact *>(j)->contact.geom.depth : 0;
    s->tracked[i] = s->depths[i];
  }
  if (s->substeps > 1) showDepths(s, false);
}

dScalar contactApproach(const dxJointContact *c, const dScalar *v1, const dScalar *w1,
                        const dScalar *v2, const dScalar *w2) {
  dxBody *b1 = c->body1();
  dxBody *b2 = c->body2();
  dVec3 n = {c->contact.geom.normal[0], c->contact.geom.normal[1], c->contact.geom.normal[2], 0};
  if (c->isReversed()) scaleInPlace3(n, -1);
  // The approach speed of the normal row: n . (v1 + w1 x r1 - v2 - w2 x r2).
  dVec3 r, wr;
  sub3(r, c->contact.geom.pos, b1->pos);
  cross3(wr, w1, r);
  dScalar rate = dot3(n, v1) + dot3(n, wr);
  if (b2 != nullptr) {
    sub3(r, c->contact.geom.pos, b2->pos);
    cross3(wr, w2, r);
    rate -= dot3(n, v2) + dot3(n, wr);
  }
  return rate;
}

void contactFollowMotion(dxJointContact *c, const dScalar *v1, const dScalar *w1,
                         const dScalar *v2, const dScalar *w2, dScalar t) {
  c->contact.geom.depth -= contactApproach(c, v1, w1, v2, w2) * t;
}

void substepAfter(dxSubstepState *s, unsigned k) {
  if (!s->tracking) return;
  for (unsigned i = 0; i < s->joint_count; ++i) {
    dxJoint *j = s->joints[i];
    if (j->Kind() != dJointKindContact) continue;
    dxBody *b1 = j->body1();
    dxBody *b2 = j->body2();
    if (b1 == nullptr) continue;
    s->tracked[i] -= contactApproach(static_cast<dxJointContact *>(j), b1->lvel, b1->avel,
                                     b2 != nullptr ? b2->lvel : nullptr,
                                     b2 != nullptr ? b2->avel : nullptr) *
                     s->substep_size;
  }
  const bool last = k + 1 >= s->substeps;
  showDepths(s, last);
  if (last) return;
  for (unsigned i = 0; i < s->body_count; ++i) {
    copy4(s->bodies[i]->facc, s->forces + 8 * i);
    copy4(s->bodies[i]->tacc, s->forces + 8 * i + 4);
  }
}

void substepStepEnd(dxSubstepState *s) {
  s->world->quickstep_iterations = s->saved_iterations;
  if (!s->tracking || s->depths == nullptr) return;
  for (unsigned i = 0; i < s->joint_count; ++i) {
    dxJoint *j = s->joints[i];
    if (j->Kind() == dJointKindContact)
      static_cast<dxJointContact *>(j)->contact.geom.depth = s->depths[i];
  }
}

}  // namespace zel

//------------------------------------ Settings ----------------------------------------------------

extern "C" ZEL_API void dWorldSetSubsteps(dWorldID w, int count) {
  w->substeps = count > 1 ? count : 1;
}
extern "C" ZEL_API int dWorldGetSubsteps(dWorldID w) { return w->substeps; }
extern "C" ZEL_API void dWorldSetSubstepIterations(dWorldID w, int iterations) {
  w->substep_iterations = iterations > 0 ? iterations : 0;
}
extern "C" ZEL_API int dWorldGetSubstepIterations(dWorldID w) { return w->substep_iterations; }
extern "C" ZEL_API void dWorldSetPositionProjection(dWorldID w, int passes) {
  w->projection_passes = passes > 0 ? passes : 0;
}
extern "C" ZEL_API int dWorldGetPositionProjection(dWorldID w) { return w->projection_passes; }
