// miniZEL: the step driver, island builder and body integration (see
// step_driver.h).
#include "step/step_driver.h"

#include <atomic>

#include "joints/joint.h"
#include "dynamics/objects.h"
#include "step/step_memory.h"
#include "step/substeps.h"
#include "threading/threading_base.h"
#include "core/misc_internal.h"
#include "core/vecops.h"

namespace zel {

namespace {

//------------------------------------ Orientation helpers -----------------------------------------

// sin(x)/x, by its Taylor series near 0 where the quotient loses precision.
inline dScalar sinc(dScalar x) {
  if (std::fabs(static_cast<double>(x)) < 1.0e-4) return dScalar(1) - x * x * dScalar(0.16666667);
  return std::sin(x) / x;
}

// q += h * dq/dt for angular velocity w (explicit Euler on the quaternion).
inline void integrateQuatEuler(dScalar *q, const dScalar *w, dScalar h) {
  dQuat dq;
  dDQfromW(dq, w, q);
  for (int i = 0; i < 4; ++i) q[i] += h * dq[i];
}

// q = r * q with r the exact rotation over h2 * 2 for the constant angular
// velocity v: with the half-angle t = |v| h2 (passed in as theta, signed when
// v is a multiple of a unit axis), r = (cos t, unit(v) sin t), written as
// (cos t, v sinc(t) h2) so that a vanishing v needs no division.
inline void rotateQuatExact(dScalar *q, const dScalar *v, dScalar theta, dScalar h2) {
  const dScalar s = sinc(theta) * h2;
  const dQuat r = {std::cos(theta), v[0] * s, v[1] * s, v[2] * s};
  dQuat out;
  dQMultiply0(out, r, q);
  copy4(q, out);
}

//------------------------------------ Island lists ------------------------------------------------

struct dxIslandList {
  unsigned count;
  const int (*sizes)[2];  // per island: body count, joint count
  const uint32_t *seeds;  // per island: where its draws start; null: no draws
  dxBody *const *bodies;  // every island's bodies, island after island
  dxJoint *const *joints;
};

// Body tags of the island builder.
constexpr int kTagUnvisited = 0;
constexpr int kTagPlaced = 1;    // in an island, its links visited
constexpr int kTagPushed = 2;    // in an island, waiting for its links to be visited
constexpr int kTagExcluded = -1;

// Partition the enabled bodies of w and the joints that connect them into
// islands, waking disabled bodies reached through a counting joint. Every
// body's tag must be kTagUnvisited. Returns the largest memory estimate of
// any island.
size_t buildIslands(dxWorld *w, dxWorldProcessMemArena *arena, const dxStepperFuncs &stepper,
                    dxIslandList &out) {
  const size_t nb = static_cast<size_t>(w->body_count);
  const size_t nj = static_cast<size_t>(w->joint_count);

  int(*sizes)[2] = reinterpret_cast<int(*)[2]>(arena->AllocateBlock(2 * sizeof(int) * nb));
  dxBody **bodies = arena->AllocateArray<dxBody *>(nb);
  dxJoint **joints = arena->AllocateArray<dxJoint *>(nj);
  // First each island's draw count, then where its draws start.
  uint32_t *seeds = stepper.random_draws != nullptr ? arena->AllocateArray<uint32_t>(nb) : nullptr;
  // Bodies waiting for their links to be visited. Each push follows a joint
  // being placed and each body is pushed at most once, so the stack never
  // holds more than min(nb, nj) entries.
  void *stack_state = arena->SaveState();
  dxBody **stack = arena->AllocateArray<dxBody *>(nb < nj ? nb : nj);

  // Only the bodies carry marks, cleared by the caller. A joint is met once
  // from each of its bodies, and it was dealt with (placed or left out) at
  // the first meeting exactly when its other body has been visited already:
  // so the joints need neither a pass to clear their marks nor a mark each,
  // and the walk writes none of their lines.

  const bool by_bounds = stepper.memory_estimate_bounds != nullptr;
  size_t max_estimate = 0;
  unsigned islands = 0;
  dxBody **body_end = bodies;
  dxJoint **joint_end = joints;
  for (dxBody *seed = w->first_body; seed != nullptr; seed = static_cast<dxBody *>(seed->next)) {
    if (seed->tag != kTagUnvisited) continue;
    if ((seed->flags & dBodyFlagDisabled) != 0) {
      seed->tag = kTagExcluded;
      continue;
    }
    dxBody **island_bodies = body_end;
    dxJoint **island_joints = joint_end;
    dxStepMaxRows bounds = {0, 0, 0};
    size_t depth = 0;
    dxBody *b = seed;
    for (;;) {
      b->tag = kTagPlaced;
      *body_end++ = b;
      // The other bodies' marks are on lines most likely last written by
      // other cores (the step's threads): ask for them all at once.
      for (const dxJointLink *l = b->first_joint; l != nullptr; l = l->next)
        if (l->other != nullptr) __builtin_prefetch(l->other);
      // Whether a joint counts (IsActiveForStep), with b's own mass looked
      // at once: b is one of the joint's two bodies, so the other's mass,
      // on a line of its own, is needed only when b is kinematic.
      const bool b_dynamic = b->inv_mass != 0;
      for (dxJointLink *l = b->first_joint; l != nullptr; l = l->next) {
        dxBody *o = l->other;
        // Met before, from o.
        if (o != nullptr && o->tag == kTagPlaced) continue;
        dxJoint *j = l->joint;
        const uint32_t jf = j->flags;
        if ((jf & dxJointFlagDisabled) != 0 ||
            ((jf & dxJointFlagTwoBodies) != 0 && o == nullptr) ||
            !(b_dynamic || (o != nullptr && o->inv_mass != 0)))
          continue;
        *joint_end++ = j;
        if (by_bounds) {
          uint8_t max_rows = 0;
          j->MaxRows(max_rows);
          if (max_rows != 0) {
            ++bounds.joints;
            bounds.rows += max_rows;
            if (j->feedback != nullptr) bounds.feedback_rows += max_rows;
          }
        }
        if (o != nullptr && o->tag != kTagPushed) {
          // An enabled joint pulls a disabled body back into the simulation;
          // its idle counters carry on from where they were.
          o->flags &= ~uint32_t(dBodyFlagDisabled);
          o->tag = kTagPushed;
          stack[depth++] = o;
        }
      }
      if (depth == 0) break;
      b = stack[--depth];
    }
    const unsigned ib = static_cast<unsigned>(body_end - island_bodies);
    const unsigned ij = static_cast<unsigned>(joint_end - island_joints);
    sizes[islands][0] = static_cast<int>(ib);
    sizes[islands][1] = static_cast<int>(ij);
    ++islands;
    const size_t estimate = by_bounds
                                ? stepper.memory_estimate_bounds(ib, ij, bounds)
                                : stepper.memory_estimate(island_bodies, ib, island_joints, ij);
    if (estimate > max_estimate) max_estimate = estimate;
    if (seeds != nullptr)
      seeds[islands - 1] = stepper.random_draws_bounds != nullptr
                               ? stepper.random_draws_bounds(w, bounds)
                               : stepper.random_draws(w, island_joints, ij);
  }
  // The stack was scratch only.
  arena->RestoreState(stack_state);

  if (seeds != nullptr) {
    // One reservation for the step; island i's draws follow island i - 1's,
    // as they would if the islands ran one after the other. Counts wrap
    // modulo 2^32 like the generator does.
    uint32_t total = 0;
    for (unsigned i = 0; i < islands; ++i) total += seeds[i];
    uint32_t cursor = total != 0 ? worldRandReserve(w, total) : 0;
    for (unsigned i = 0; i < islands; ++i) {
      const uint32_t count = seeds[i];
      seeds[i] = cursor;
      cursor = randSkip(cursor, count);
    }
  }

  out.count = islands;
  out.sizes = sizes;
  out.seeds = seeds;
  out.bodies = bodies;
  out.joints = joints;
  return max_estimate;
}

//------------------------------------ Running islands ---------------------------------------------

// Shared by all threads of one step.
struct dxIslandsStage {
  dxWorld *world;
  dxWorldProcessContext *context;
  dxIslandList islands;
  dScalar stepsize;
  void (*step_island)(const dxIslandStepContext *);
  dCallRecord group;
  std::atomic<uint32_t> next_island{0};
  unsigned thread_count;
  unsigned inline_island_work;
};

// One per thread, at the start of that thread's stepper arena.
struct dxIslandsJob {
  dxIslandsStage *stage;
  unsigned scan_index;  // index after the island this job took last
  dxWorldProcessMemArena *arena;
  void *rewind_state;   // arena position just after this record
  dxIslandStepContext island;  // counts double as the sizes of the last island
};
constexpr size_t kJobBytes = dAlign16(sizeof(dxIslandsJob));

int islandsGroupCall(void *, uint32_t, dCallRecord) { return 1; }
int islandsSelectionCall(void *job_ptr, uint32_t, dCallRecord);

int islandStepperCall(void *job_ptr, uint32_t, dCallRecord) {
  auto *job = static_cast<dxIslandsJob *>(job_ptr);
  job->stage->step_island(&job->island);
  return 1;
}

int islandsStartCall(void *stage_ptr, uint32_t, dCallRecord) {
  auto *stage = static_cast<dxIslandsStage *>(stage_ptr);
  dxWorldProcessMemArena *arena = stage->context->ObtainStepperArena();
  // The pool was filled with one arena per start call. SHOULD NOT OCCUR
  if (arena == nullptr) return 0;
  auto *job = static_cast<dxIslandsJob *>(arena->AllocateBlock(kJobBytes));
  job->stage = stage;
  job->scan_index = 0;
  job->arena = arena;
  job->rewind_state = arena->SaveState();
  dxIslandStepContext &ctx = job->island;
  ctx.world = stage->world;
  ctx.stepsize = stage->stepsize;
  ctx.arena = arena;
  ctx.final_dependent = nullptr;
  ctx.bodies = stage->islands.bodies;
  ctx.joints = stage->islands.joints;
  ctx.body_count = 0;
  ctx.joint_count = 0;
  ctx.allowed_threads = stage->thread_count;
  ctx.random_seed = 0;
  stage->world->PostCallWithExtraDependency(nullptr, nullptr, 0, stage->group, nullptr,
                                            islandsSelectionCall, job, 0,
                                            "World Islands Stepping Selection");
  return 1;
}

int islandsSelectionCall(void *job_ptr, uint32_t, dCallRecord) {
  auto *job = static_cast<dxIslandsJob *>(job_ptr);
  dxIslandsStage *stage = job->stage;
  const uint32_t count = stage->islands.count;
  dxIslandStepContext &ctx = job->island;

  for (;;) {
    uint32_t claimed = stage->next_island.load(std::memory_order_relaxed);
    for (;;) {
      if (claimed == count) {
        stage->context->ReturnStepperArena(job->arena);
        return 1;
      }
      if (stage->next_island.compare_exchange_weak(claimed, claimed + 1,
                                                   std::memory_order_relaxed))
        break;
    }

    // Skip the island taken last and those other threads took since.
    size_t body_offset = ctx.body_count, joint_offset = ctx.joint_count;
    for (unsigned i = job->scan_index; i != claimed; ++i) {
      body_offset += static_cast<unsigned>(stage->islands.sizes[i][0]);
      joint_offset += static_cast<unsigned>(stage->islands.sizes[i][1]);
    }
    ctx.bodies += body_offset;
    ctx.joints += joint_offset;
    ctx.body_count = static_cast<unsigned>(stage->islands.sizes[claimed][0]);
    ctx.joint_count = static_cast<unsigned>(stage->islands.sizes[claimed][1]);
    ctx.random_seed = stage->islands.seeds != nullptr ? stage->islands.seeds[claimed] : 0;
    job->scan_index = claimed + 1;
    job->arena->RestoreState(job->rewind_state);

    // A small island's stages cost less than handing them out: stepping it
    // here spares the job list a stepper call and a selection call.
    if (ctx.body_count + ctx.joint_count < stage->inline_island_work) {
      ctx.allowed_threads = 1;
      ctx.final_dependent = nullptr;
      stage->step_island(&ctx);
      continue;
    }
    ctx.allowed_threads = stage->thread_count;

    // The next selection waits for this island's stepper and everything the
    // stepper posts for it.
    dCallRecord next_selection = nullptr;
    stage->world->PostCallWithExtraDependency(nullptr, &next_selection, 1, stage->group, nullptr,
                                              islandsSelectionCall, job, 0,
                                              "World Islands Stepping Selection");
    ctx.final_dependent = next_selection;
    stage->world->PostCall(nullptr, nullptr, 0, next_selection, nullptr, islandStepperCall, job,
                           0, "Island Stepping Job Start");
    return 1;
  }
}

//------------------------------------ Body geoms --------------------------------------------------

// Marking puts a geom at the front of its space's list, and that list order
// is the order the next collision pass finds pairs and contacts in. Marking
// from inside body integration would order the list by which thread finished
// first; marking afterwards, on the calling thread, in island order, gives
// the list a single-threaded step would have given it, whatever the thread
// count. Integration itself only makes each geom's own pose and box stale,
// so that a moved callback already reads the new ones.
void markSteppedBodies(const dxStepIslands &islands) {
  size_t at = 0;
  for (unsigned k = 0; k < islands.count; ++k) {
    const size_t end = at + static_cast<size_t>(islands.sizes[k][0]);
    for (; at < end; ++at) {
      dxBody *b = islands.bodies[at];
      b->markGeomsMoved();
    }
  }
}

//------------------------------------ Small steps stay home ---------------------------------------

// Below this many bodies and joints in all islands together, handing the
// islands and their stages to other threads costs more than the work:
// such a step runs on the calling thread's self-threaded pair. It gets the
// single-threaded result: the iterative stepper's does not depend on the
// thread count, the exact stepper's differs from a shared step's only in
// the order of its sums.
std::atomic<size_t> g_homeStepWork{kStepHomeWorkDefault};

// While alive, w steps through the calling thread's default pair with the
// context's home sync objects in place of those of w's own implementation.
class dxHomeThreading {
 public:
  dxHomeThreading(dxWorld *w, dxWorldProcessContext *context) : m_world(w), m_context(context) {}
  ~dxHomeThreading() {
    if (!m_active) return;
    m_world->AssignThreadingImpl(m_functions, m_impl);
    m_context->owner_world = m_owner;
    m_context->mutex_set = m_mutex_set;
    m_context->call_waiter = m_call_waiter;
  }
  // False (and nothing changed) when the pair or its objects cannot be had.
  bool Enter() {
    dThreadingImplementationID home_impl;
    const dThreadingFunctionTable *home = threadingDefaultPair(&home_impl);
    if (home == nullptr || !m_context->PrepareHomeSync(home, home_impl)) return false;
    m_functions = m_world->AssignedThreadingImpl(m_impl);
    m_owner = m_context->owner_world;
    m_mutex_set = m_context->mutex_set;
    m_call_waiter = m_context->call_waiter;
    m_world->AssignThreadingImpl(home, home_impl);
    m_context->owner_world = m_world;
    m_context->mutex_set = m_context->home_mutex_set;
    m_context->call_waiter = m_context->home_call_waiter;
    m_active = true;
    return true;
  }

 private:
  dxWorld *m_world;
  dxWorldProcessContext *m_context;
  bool m_active = false;
  const dThreadingFunctionTable *m_functions = nullptr;
  dThreadingImplementationID m_impl = nullptr;
  dxWorld *m_owner = nullptr;
  dMutexSet m_mutex_set = nullptr;
  dCallWaiter m_call_waiter = nullptr;
};

// Whether a step with these islands is too small to share: only a world
// with an implementation of its own that serves more than one thread.
bool stepStaysHome(const dxWorld *w, const dxIslandList &islands) {
  dThreadingImplementationID impl;
  if (w->AssignedThreadingImpl(impl) == nullptr || w->RetrieveThreadingThreadCount() <= 1)
    return false;
  size_t work = 0;
  for (unsigned i = 0; i < islands.count; ++i)
    work += static_cast<size_t>(islands.sizes[i][0]) + static_cast<size_t>(islands.sizes[i][1]);
  return work < g_homeStepWork.load(std::memory_order_relaxed);
}

}  // namespace

size_t stepHomeWorkLimit(size_t limit) {
  return g_homeStepWork.exchange(limit, std::memory_order_relaxed);
}

//------------------------------------ Generator ---------------------------------------------------

uint32_t worldRandReserve(dxWorld *w, uint32_t count) {
  if (!w->own_random) return randReserve(count);
  // Calls for one world come from one thread at a time: no atomics needed.
  const uint32_t seed = w->random_seed;
  w->random_seed = randSkip(seed, count);
  return seed;
}

//------------------------------------ Auto-disable ------------------------------------------------

namespace {

inline void autoDisableBody(dxBody *b, dScalar h) {
  // A body touching nothing is left alone: it may be falling freely.
  if (b->first_joint == nullptr) return;
  if ((b->flags & (dBodyFlagAutoDisable | dBodyFlagDisabled)) != dBodyFlagAutoDisable) return;
  const uint32_t n = b->auto_disable.average_samples;
  if (n == 0 || b->lvel_samples == nullptr || b->avel_samples == nullptr) return;

  copy4(b->lvel_samples[b->sample_index], b->lvel);
  copy4(b->avel_samples[b->sample_index], b->avel);
  if (++b->sample_index >= n) {
    b->sample_index = 0;
    b->samples_full = 1;
  }

  if (b->samples_full) {
    dVec3 lavg, aavg;
    copy3(lavg, b->lvel_samples[0]);
    copy3(aavg, b->avel_samples[0]);
    for (uint32_t i = 1; i < n; ++i) {
      addTo3(lavg, b->lvel_samples[i]);
      addTo3(aavg, b->avel_samples[i]);
    }
    if (n > 1) {
      const dScalar k = dScalar(1) / static_cast<dScalar>(n);
      scaleInPlace3(lavg, k);
      scaleInPlace3(aavg, k);
    }
    // Thresholds are squared speeds; a NaN average compares false: idle.
    const bool moving = b->auto_disable.linear_threshold < lengthSq3(lavg) ||
                        b->auto_disable.angular_threshold < lengthSq3(aavg);
    if (moving) {
      b->steps_left = b->auto_disable.idle_steps;
      b->time_left = b->auto_disable.idle_time;
    } else {
      b->steps_left -= 1;
      b->time_left -= h;
    }
  } else {
    b->steps_left = b->auto_disable.idle_steps;
    b->time_left = b->auto_disable.idle_time;
  }

  if (b->steps_left <= 0 && b->time_left <= 0) {
    b->flags |= dBodyFlagDisabled;
    zero3(b->lvel);
    zero3(b->avel);
  }
}

}  // namespace

void worldAutoDisable(dxWorld *w, dScalar h) {
  for (dxBody *b = w->first_body; b != nullptr; b = static_cast<dxBody *>(b->next))
    autoDisableBody(b, h);
}

//------------------------------------ Body integration --------------------------------------------

void dxStepBody(dxBody *b, dScalar h) {
  // Angular speed limit.
  if ((b->flags & dBodyFlagMaxAngularSpeed) != 0) {
    const dScalar max_speed = b->max_angular_speed;
    const dScalar speed_sq = lengthSq3(b->avel);
    if (speed_sq > max_speed * max_speed) scaleInPlace3(b->avel, max_speed / std::sqrt(speed_sq));
  }

  addScaled3(b->pos, b->lvel, h);

  if ((b->flags & dBodyFlagFiniteRotation) == 0) {
    integrateQuatEuler(b->q, b->avel, h);
  } else {
    const dScalar h2 = h * dScalar(0.5);
    if ((b->flags & dBodyFlagFiniteAxis) == 0) {
      // The rotation over the step for a constant angular velocity, exact for
      // any speed: half-angle |w| h / 2 about w.
      rotateQuatExact(b->q, b->avel, length3(b->avel) * h2, h2);
    } else {
      // Exact about the axis (a wheel spinning fast about its axle), Euler
      // for the rest of the angular velocity, which stays slow. The rest
      // turns the body over the whole step like the axial part does.
      const dScalar *axis = b->finite_rotation_axis;
      const dScalar k = dot3(axis, b->avel);
      dVec3 axial, rest;
      scale3(axial, axis, k);
      sub3(rest, b->avel, axial);
      rotateQuatExact(b->q, axial, k * h2, h2);
      integrateQuatEuler(b->q, rest, h);
    }
  }
  dNormalize4(b->q);
  dRfromQ(b->rotation, b->q);

  // The spaces learn of the move after the islands finish: see
  // markSteppedBodies.
  b->markGeomsStale();

  if (b->moved_callback != nullptr) b->moved_callback(b);

  // Damping shapes the velocities the next step starts from.
  if ((b->flags & dBodyFlagLinearDamping) != 0 &&
      b->linear_damping_threshold < lengthSq3(b->lvel))
    scaleInPlace3(b->lvel, dScalar(1) - b->linear_damping);
  if ((b->flags & dBodyFlagAngularDamping) != 0 &&
      b->angular_damping_threshold < lengthSq3(b->avel))
    scaleInPlace3(b->avel, dScalar(1) - b->angular_damping);
}

//------------------------------------ The step ----------------------------------------------------

int worldStep(dxWorld *w, dScalar h, const dxStepperFuncs &stepper) {
  dxWorldProcessContext *context = worldPrepareStepContext(w);
  if (context == nullptr) return 0;
  const dxWorldProcessMemoryReserveInfo &policy = w->working_memory->Policy();
  const dxWorldProcessMemoryManager *manager = w->working_memory->Manager();

  context->island_arena = dxWorldProcessMemArena::Reallocate(
      context->island_arena,
      islandArenaBytes(static_cast<size_t>(w->body_count), static_cast<size_t>(w->joint_count)) +
          substepArenaBytes(w, static_cast<size_t>(w->body_count),
                            static_cast<size_t>(w->joint_count)),
      manager, 1.0f, policy.minimum_bytes);
  if (context->island_arena == nullptr) return 0;
  context->island_arena->ResetState();

  // The auto-disable pass and the island builder's cleared marks in one
  // walk of the body list: a chain of lines, most of them last written by
  // the threads of the previous step.
  for (dxBody *b = w->first_body; b != nullptr; b = static_cast<dxBody *>(b->next)) {
    autoDisableBody(b, h);
    b->tag = kTagUnvisited;
  }

  dxSubstepState substeps;
  substepStepBegin(&substeps, w, h);
  dxIslandsStage stage;
  size_t max_estimate = buildIslands(w, context->island_arena, stepper, stage.islands);
  const dxStepIslands island_view = {stage.islands.count, stage.islands.sizes,
                                     stage.islands.bodies, stage.islands.joints};
  substepIslandsBuilt(&substeps, context->island_arena, island_view);
  if (projectionOn(w)) {
    const size_t projection = projectionMaxEstimate(island_view, stepper);
    if (projection > max_estimate) max_estimate = projection;
  }

  // A failed switch steps through w's own implementation instead.
  dxHomeThreading home(w, context);
  if (stepStaysHome(w, stage.islands)) home.Enter();

  unsigned impl_threads = 0;
  const unsigned threads = w->StepThreadCount(w->islands_max_threads, &impl_threads);
  // An implementation nobody serves would leave the wait below hanging.
  if (threads == 0) {
    substepStepEnd(&substeps);
    return 0;
  }
  if (!context->ReserveStepperArenas(threads, max_estimate + kJobBytes, manager,
                                     policy.growth_factor, policy.minimum_bytes)) {
    substepStepEnd(&substeps);
    return 0;
  }

  stage.world = w;
  stage.context = context;
  stage.stepsize = substeps.substep_size;
  stage.step_island = stepper.step_island;
  stage.group = nullptr;
  stage.thread_count = threads;
  stage.inline_island_work = stepper.inline_island_work;

  // In flight at most: each thread's selection, stepper call and the
  // stepper's own calls, the start calls of threads the stepper does not use,
  // and the group.
  unsigned per_thread = stepper.max_calls_estimate(impl_threads, threads);
  if (per_thread < 3) per_thread = 3;
  const unsigned spare = impl_threads - threads < threads ? impl_threads - threads : threads;
  if (!w->ReserveCallRecords(threads * per_thread + spare + 1)) {
    substepStepEnd(&substeps);
    return 0;
  }

  int fault = 0;
  for (unsigned k = 0; k < substeps.substeps && fault == 0; ++k) {
    stage.group = nullptr;
    stage.next_island.store(0, std::memory_order_relaxed);
    w->PostCall(&fault, &stage.group, threads, nullptr, context->call_waiter, islandsGroupCall,
                nullptr, 0, "World Islands Stepping Group");
    w->PostCallGroup(nullptr, threads, stage.group, islandsStartCall, &stage,
                     "World Islands Stepping Start");
    w->WaitCall(nullptr, context->call_waiter, nullptr, "World Islands Stepping Wait");
    w->ResetCallWaiter(context->call_waiter);
    markSteppedBodies(island_view);
    substepAfter(&substeps, k);
  }
  if (fault == 0 && projectionOn(w) &&
      !projectIslands(w, context, island_view, stepper, substeps.saved_iterations))
    fault = 1;
  substepStepEnd(&substeps);
  return fault == 0 ? 1 : 0;
}

}  // namespace zel
