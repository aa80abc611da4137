// Step working memory: arenas, the stepper-arena pool, the policy, manager
// and sharing calls, and steps that allocate nothing once warmed up.
#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <cstdlib>
#include <map>
#include <vector>

#include <minizel/minizel.h>

#include "dynamics/objects.h"
#include "step/step_driver.h"
#include "step/step_memory.h"
#include "alloc_counter.h"
#include "scenes.h"

namespace {

//------------------------------------ A counting step memory manager ------------------------------

struct Blocks {
  // Allocation adds an entry and deallocation removes it, so an empty map at the end of a test
  // means every block went back through the matching deallocator.
  std::map<void *, size_t> live;  // block -> size
  std::vector<size_t> allocated;  // sizes, in order
  int frees = 0;
  int fail_after = -1;  // allocations left before failing; -1 never fails
} g_blocks;

// Counts down fail_after before allocating: 0 refuses at once, 1 grants one block and refuses the
// next, and -1 skips both checks. A refused request leaves no trace in live or allocated, so the
// tests' counts cover granted blocks only.
void *countingAllocate(size_t size) {
  if (g_blocks.fail_after == 0) return nullptr;
  if (g_blocks.fail_after > 0) --g_blocks.fail_after;
  void *p = std::malloc(size);
  g_blocks.live[p] = size;
  g_blocks.allocated.push_back(size);
  return p;
}
void *countingReallocate(void *, size_t, size_t) {
  ADD_FAILURE() << "the step never reallocates";
  return nullptr;
}
// Checks that the block came from countingAllocate and is returned with the size it was requested
// with. For an unknown block ASSERT_NE returns from this function before the erase and the free,
// so the heap is not touched, and the test is marked failed.
void countingDeallocate(void *block, size_t size) {
  auto it = g_blocks.live.find(block);
  ASSERT_NE(it, g_blocks.live.end()) << "not from this manager";
  EXPECT_EQ(it->second, size) << "freed with another size";
  g_blocks.live.erase(it);
  ++g_blocks.frees;
  std::free(block);
}

// The public form of the manager, which starts with its own struct size and is what
// dWorldSetStepMemoryManager takes. The steps that run under it reach the counting functions
// above.
const dWorldStepMemoryFunctionsInfo kCountingManager = {
    sizeof(dWorldStepMemoryFunctionsInfo), countingAllocate, countingReallocate,
    countingDeallocate};

// The same three functions in the internal form, for tests that call the arena and pool functions
// directly without setting a manager on a world.
const dxWorldProcessMemoryManager kCountingManagerRecord = {countingAllocate, countingReallocate,
                                                            countingDeallocate};

//------------------------------------ A stepper that integrates ----------------------------------

size_t smallEstimate(dxBody *const *, unsigned nb, dxJoint *const *, unsigned nj) {
  // Must cover what integrateIsland takes from the arena, so both use the same formula: two bodies
  // and one joint give 16 * 3 = 48 bytes.
  return 16 * (size_t(nb) + nj);
}
// Uses up the estimated arena space, then moves each body by its current velocity. Joints count
// towards the memory but are never solved, so positions after a step can be predicted exactly.
void integrateIsland(const dxIslandStepContext *c) {
  c->arena->AllocateBlock(16 * (size_t(c->body_count) + c->joint_count));
  for (unsigned i = 0; i != c->body_count; ++i) zel::dxStepBody(c->bodies[i], c->stepsize);
}
unsigned oneCall(unsigned, unsigned) { return 1; }
const dxStepperFuncs kStepper = {smallEstimate, integrateIsland, oneCall, nullptr};

// Runs the step driver with the stepper above in place of a real solver. It returns 1 on success
// and 0 when the step memory cannot be had. The default h of 0.5 is exact in binary, so tests can
// compare positions with EXPECT_EQ.
int step(dWorldID w, dScalar h = 0.5f) { return zel::worldStep(w, h, kStepper); }

// Pooled arenas form a linked list in which m_current, the allocation position of an arena in use,
// holds the next arena. The walk takes no lock, so call it only while no step is running.
unsigned poolSize(const zel::dxWorldProcessContext *c) {
  unsigned n = 0;
  for (auto *a = c->stepper_pool.load(); a != nullptr;
       a = static_cast<dxWorldProcessMemArena *>(a->m_current))
    ++n;
  return n;
}

class StepMemory : public ::testing::Test {
 protected:
  // g_blocks is global, so it is reset here to keep one test's blocks, counts and fail_after from
  // reaching the next.
  void SetUp() override {
    g_blocks = Blocks();
    dInitZEL();
    w = dWorldCreate();
  }
  // A test that destroys w itself must set it to null, or the world would be destroyed twice. The
  // world goes before the library is closed.
  void TearDown() override {
    if (w != nullptr) dWorldDestroy(w);
    dCloseZEL();
  }
  // Unit velocity along x makes the x position equal the time integrated: 0.5 after one default
  // step, 1.0 after two.
  dBodyID movingBody(dWorldID world) {
    dBodyID b = dBodyCreate(world);
    dBodySetLinearVel(b, 1, 0, 0);
    return b;
  }
  dWorldID w = nullptr;
};

//------------------------------------ Arenas ------------------------------------------------------

TEST_F(StepMemory, ArenaSizeFollowsFactorAndMinimum) {
  const size_t overhead = dxWorldProcessMemArena::kOverhead;
  // One call to Reallocate and the block size it should request from the manager; the overhead is
  // part of that block, not of the capacity.
  struct Case {
    size_t required;
    float factor;
    size_t minimum;
    size_t block;
  } const cases[] = {
      {1000, 1.0f, 0, dAlign16(1000 + overhead)},
      {1001, 1.0f, 0, dAlign16(1001 + overhead)},
      {1000, 1.0f, 65536, 65536},
      // Truncated, then rounded up to 16.
      {1000, 1.2f, 0, dAlign16(size_t(float(1000 + overhead) * 1.2f))},
  };
  for (const Case &c : cases) {
    // A null arena leaves nothing to reuse, so every case goes to the manager and its size is the
    // last one recorded.
    auto *a = dxWorldProcessMemArena::Reallocate(nullptr, c.required, &kCountingManagerRecord,
                                                 c.factor, c.minimum);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_blocks.allocated.back(), c.block) << c.required;
    EXPECT_EQ(a->capacity(), c.block - overhead);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->m_begin) % 16, 0u);
    // Rounding the start up to 16 must not push the usable end past the block.
    EXPECT_LE(static_cast<char *>(a->m_end), static_cast<char *>(a->m_block) + c.block);
    dxWorldProcessMemArena::Free(a);
  }
  EXPECT_TRUE(g_blocks.live.empty());
}

TEST_F(StepMemory, ArenaIsReusedUntilTooSmall) {
  // The minimum of 4096 decides the block size here, so the capacity is far above the 100 bytes
  // asked for.
  auto *a = dxWorldProcessMemArena::Reallocate(nullptr, 100, &kCountingManagerRecord, 1.0f, 4096);
  ASSERT_NE(a, nullptr);
  // A request of exactly the capacity still fits: the same arena comes back and the manager is not
  // called.
  EXPECT_EQ(dxWorldProcessMemArena::Reallocate(a, a->capacity(), &kCountingManagerRecord, 1.0f, 0), a);
  EXPECT_EQ(g_blocks.allocated.size(), 1u);
  // One byte over the capacity forces a replacement. The old block is freed, which leaves one free
  // and one live block.
  a = dxWorldProcessMemArena::Reallocate(a, a->capacity() + 1, &kCountingManagerRecord, 1.0f, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(g_blocks.frees, 1);
  EXPECT_EQ(g_blocks.live.size(), 1u);
  // A failed replacement loses the old arena too, and never leaks it.
  g_blocks.fail_after = 0;
  EXPECT_EQ(dxWorldProcessMemArena::Reallocate(a, a->capacity() + 1, &kCountingManagerRecord, 1.0f, 0),
            nullptr);
  EXPECT_TRUE(g_blocks.live.empty());
}

TEST_F(StepMemory, StepperArenaPoolReservesReusesAndTrims) {
  // Prepares the context without stepping, so the pool starts empty and the test alone decides
  // what enters it.
  zel::dxWorldProcessContext *c = zel::worldPrepareStepContext(w);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->ReserveStepperArenas(3, 1000, &kCountingManagerRecord, 1.0f, 0));
  EXPECT_EQ(poolSize(c), 3u);
  EXPECT_EQ(g_blocks.allocated.size(), 3u);

  // Fewer, same size: the first two are kept, the third freed.
  dxWorldProcessMemArena *first = c->stepper_pool.load();
  ASSERT_TRUE(c->ReserveStepperArenas(2, 1000, &kCountingManagerRecord, 1.0f, 0));
  EXPECT_EQ(c->stepper_pool.load(), first);
  EXPECT_EQ(poolSize(c), 2u);
  EXPECT_EQ(g_blocks.allocated.size(), 3u);
  EXPECT_EQ(g_blocks.live.size(), 2u);

  // Obtained arenas come back rewound; an empty pool yields null.
  dxWorldProcessMemArena *a = c->ObtainStepperArena();
  dxWorldProcessMemArena *b = c->ObtainStepperArena();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(c->ObtainStepperArena(), nullptr);
  EXPECT_EQ(a->m_current, a->m_begin);
  a->AllocateBlock(100);
  c->ReturnStepperArena(a);
  c->ReturnStepperArena(b);
  // The pool is last in, first out: b was returned after a, so b is obtained first. While pooled,
  // its m_current was the link to a, and it must point at the start of the arena again.
  EXPECT_EQ(c->ObtainStepperArena()->m_current, b->m_begin);
  c->ReturnStepperArena(b);

  // More than the manager can give: what was had stays pooled.
  g_blocks.fail_after = 1;
  // Two arenas are pooled and four are wanted. The manager grants the third and refuses the
  // fourth, so the call fails with three in the pool.
  EXPECT_FALSE(c->ReserveStepperArenas(4, 1000, &kCountingManagerRecord, 1.0f, 0));
  EXPECT_EQ(poolSize(c), 3u);
  c->FreeArenas();
  EXPECT_TRUE(g_blocks.live.empty());
}

//------------------------------------ The record and its calls ------------------------------------

TEST_F(StepMemory, FirstStepCreatesRecordContextAndArenas) {
  // The record is created on demand; a new world has none until a step or a setting needs it.
  EXPECT_EQ(w->working_memory, nullptr);
  movingBody(w);
  ASSERT_EQ(step(w), 1);
  zel::dxStepWorkingMemory *wm = w->working_memory;
  ASSERT_NE(wm, nullptr);
  EXPECT_EQ(wm->ref_count, 1);
  EXPECT_EQ(wm->policy, nullptr);
  EXPECT_EQ(wm->manager, nullptr);
  zel::dxWorldProcessContext *c = wm->context;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->owner_world, w);
  EXPECT_NE(c->mutex_set, nullptr);
  EXPECT_NE(c->call_waiter, nullptr);
  // The island arena and one stepper arena for the single default thread.
  ASSERT_NE(c->island_arena, nullptr);
  EXPECT_EQ(poolSize(c), 1u);

  // The same through a counting manager: both blocks of the default minimum.
  ASSERT_EQ(dWorldSetStepMemoryManager(w, &kCountingManager), 1);
  // The arenas of the first step came from the default allocator, so this step has to request both
  // again from the new manager. One body needs little, and the 65536 minimum decides both sizes.
  ASSERT_EQ(step(w), 1);
  ASSERT_EQ(g_blocks.allocated.size(), 2u);
  for (size_t size : g_blocks.allocated) EXPECT_EQ(size, 65536u);
}

TEST_F(StepMemory, NullPolicyAndManagerCreateNothing) {
  // Clearing a setting that was never made succeeds without creating a record to hold it.
  EXPECT_EQ(dWorldSetStepMemoryReservationPolicy(w, nullptr), 1);
  EXPECT_EQ(dWorldSetStepMemoryManager(w, nullptr), 1);
  EXPECT_EQ(w->working_memory, nullptr);
}

TEST_F(StepMemory, PolicySetAndCleared) {
  // Growth factor 1 and a minimum of 1 << 20, or 1048576 bytes, well above the default 65536, so
  // the block sizes show which policy was used.
  const dWorldStepReserveInfo policy = {sizeof(dWorldStepReserveInfo), 1.0f, 1 << 20};
  ASSERT_EQ(dWorldSetStepMemoryReservationPolicy(w, &policy), 1);
  ASSERT_NE(w->working_memory, nullptr);
  ASSERT_EQ(dWorldSetStepMemoryManager(w, &kCountingManager), 1);
  movingBody(w);
  ASSERT_EQ(step(w), 1);
  for (size_t size : g_blocks.allocated) EXPECT_GE(size, size_t(1) << 20);

  // Null drops the stored policy but keeps the record; Policy() then answers with the defaults.
  ASSERT_EQ(dWorldSetStepMemoryReservationPolicy(w, nullptr), 1);
  EXPECT_EQ(w->working_memory->policy, nullptr);
  EXPECT_EQ(w->working_memory->Policy().growth_factor, 1.2f);
  EXPECT_EQ(w->working_memory->Policy().minimum_bytes, 65536u);
}

TEST_F(StepMemory, ManagerChangeGivesArenasBackToTheirOwnAllocator) {
  ASSERT_EQ(dWorldSetStepMemoryManager(w, &kCountingManager), 1);
  movingBody(w);
  ASSERT_EQ(step(w), 1);
  EXPECT_EQ(g_blocks.live.size(), 2u);
  // Back to the default: the counted blocks are returned now, not later
  // through a record that no longer exists.
  ASSERT_EQ(dWorldSetStepMemoryManager(w, nullptr), 1);
  EXPECT_TRUE(g_blocks.live.empty());
  ASSERT_EQ(step(w), 1);
  // Still the two blocks of the first step: the second one allocated through the default manager.
  EXPECT_EQ(g_blocks.allocated.size(), 2u);
}

TEST_F(StepMemory, FailingManagerFailsTheStepBeforeIntegration) {
  g_blocks.fail_after = 0;
  ASSERT_EQ(dWorldSetStepMemoryManager(w, &kCountingManager), 1);
  dBodyID b = movingBody(w);
  // With fail_after at 0 the very first request, the island arena, is refused.
  EXPECT_EQ(step(w), 0);
  EXPECT_EQ(dBodyGetPosition(b)[0], 0.0f);
  // Only the stepper arena failing: still nothing integrated.
  g_blocks.fail_after = 1;
  EXPECT_EQ(step(w), 0);
  EXPECT_EQ(dBodyGetPosition(b)[0], 0.0f);
  g_blocks.fail_after = -1;
  // The failed steps must leave the world usable: once memory is available the step succeeds, and
  // the body has moved by this one step only, 1 * 0.5.
  EXPECT_EQ(step(w), 1);
  EXPECT_EQ(dBodyGetPosition(b)[0], 0.5f);
}

TEST_F(StepMemory, CleanupThenStepAllocatesAgain) {
  ASSERT_EQ(dWorldSetStepMemoryManager(w, &kCountingManager), 1);
  dBodyID b = movingBody(w);
  ASSERT_EQ(step(w), 1);
  // Cleanup frees the context with its arenas but keeps the record, so the manager set earlier
  // also serves the next step.
  dWorldCleanupWorkingMemory(w);
  EXPECT_TRUE(g_blocks.live.empty());
  ASSERT_NE(w->working_memory, nullptr);
  EXPECT_EQ(w->working_memory->context, nullptr);
  EXPECT_NE(w->working_memory->manager, nullptr);  // kept
  ASSERT_EQ(step(w), 1);
  // Two blocks before the cleanup and two after it.
  EXPECT_EQ(g_blocks.allocated.size(), 4u);
  EXPECT_EQ(dBodyGetPosition(b)[0], 1.0f);
  dWorldCleanupWorkingMemory(w);
  dWorldCleanupWorkingMemory(w);  // nothing left to clean
}

// Live bytes through the library's memory hooks.
std::atomic<long long> g_live_bytes{0};
void *trackedAlloc(uint32_t size) {
  g_live_bytes += size;
  return std::malloc(size);
}
// Widening newsize first keeps the difference signed: shrinking from 100 to 40 adds -60, where
// 32-bit unsigned arithmetic would wrap to a huge count.
void *trackedRealloc(void *p, uint32_t oldsize, uint32_t newsize) {
  g_live_bytes += static_cast<long long>(newsize) - oldsize;
  return std::realloc(p, newsize);
}
void trackedFree(void *p, uint32_t size) {
  if (p == nullptr) return;
  g_live_bytes -= size;
  std::free(p);
}

// The hooks are installed after the library and w already hold memory, so the byte count is
// compared with a baseline, not with zero.
TEST_F(StepMemory, SharedRecordOutlivesTheFirstWorld) {
  dSetAllocHandler(trackedAlloc);
  dSetReallocHandler(trackedRealloc);
  dSetFreeHandler(trackedFree);
  // The threading implementation keeps the call records a step reserves:
  // reserve them before taking the baseline.
  ASSERT_EQ(step(w), 1);
  dWorldCleanupWorkingMemory(w);
  const long long before = g_live_bytes;

  dWorldID a = dWorldCreate();
  dWorldID b = dWorldCreate();
  dBodyID ba = movingBody(a);
  dBodyID bb = movingBody(b);
  // Neither world has a record yet, so the call creates one that both refer to.
  ASSERT_EQ(dWorldUseSharedWorkingMemory(b, a), 1);
  ASSERT_NE(a->working_memory, nullptr);
  EXPECT_EQ(b->working_memory, a->working_memory);
  EXPECT_EQ(a->working_memory->ref_count, 2);
  // Sharing with itself, or again, changes nothing.
  EXPECT_EQ(dWorldUseSharedWorkingMemory(a, a), 1);
  EXPECT_EQ(dWorldUseSharedWorkingMemory(b, a), 1);
  EXPECT_EQ(a->working_memory->ref_count, 2);

  ASSERT_EQ(step(a), 1);  // a creates the sync objects
  ASSERT_EQ(step(b), 1);
  // Destroying a drops one reference and the sync objects a owned. The context stays with b,
  // without an owner until the next step.
  dWorldDestroy(a);
  EXPECT_EQ(b->working_memory->ref_count, 1);
  EXPECT_EQ(b->working_memory->context->owner_world, nullptr);
  ASSERT_EQ(step(b), 1);  // makes them anew
  EXPECT_EQ(b->working_memory->context->owner_world, b);
  EXPECT_EQ(dBodyGetPosition(bb)[0], 1.0f);
  dZEL_UNUSED(ba);
  // b holds the last reference, so the record, context and arenas go with it and the live bytes
  // return to the baseline.
  dWorldDestroy(b);
  EXPECT_EQ(g_live_bytes, before);
}

TEST_F(StepMemory, LeavingASharedRecord) {
  dWorldID other = dWorldCreate();
  ASSERT_EQ(dWorldUseSharedWorkingMemory(w, other), 1);
  ASSERT_EQ(step(w), 1);
  zel::dxStepWorkingMemory *shared = other->working_memory;
  // The owner is the world that stepped and made the sync objects, not the other world sharing the
  // record.
  EXPECT_EQ(shared->context->owner_world, w);
  // w leaves: its sync objects go with it, the record stays with other.
  ASSERT_EQ(dWorldUseSharedWorkingMemory(w, nullptr), 1);
  EXPECT_EQ(w->working_memory, nullptr);
  EXPECT_EQ(shared->ref_count, 1);
  EXPECT_EQ(shared->context->owner_world, nullptr);
  ASSERT_EQ(step(other), 1);
  ASSERT_EQ(step(w), 1);
  // Having left, w gets a record of its own at its next step.
  EXPECT_NE(w->working_memory, shared);
  dWorldDestroy(other);
}

TEST_F(StepMemory, SharingWorldsWithDifferentImplementations) {
  dThreadingImplementationID impl = dThreadingAllocateSelfThreadedImplementation();
  ASSERT_NE(impl, nullptr);
  dWorldID other = dWorldCreate();
  dWorldSetStepThreadingImplementation(other, dThreadingImplementationGetFunctions(impl), impl);
  ASSERT_EQ(dWorldUseSharedWorkingMemory(other, w), 1);
  movingBody(other);
  ASSERT_EQ(step(w), 1);
  // Objects of w's implementation are not used through another one.
  ASSERT_EQ(step(other), 1);
  // Ownership follows the world that steps: other replaces the sync objects with ones from its own
  // implementation, and the next step of w replaces them again.
  EXPECT_EQ(w->working_memory->context->owner_world, other);
  ASSERT_EQ(step(w), 1);
  EXPECT_EQ(w->working_memory->context->owner_world, w);
  // The world goes before the implementation it steps with.
  dWorldDestroy(other);
  dThreadingFreeImplementation(impl);
}

TEST_F(StepMemory, NewThreadingImplementationReleasesSyncObjects) {
  ASSERT_EQ(step(w), 1);
  zel::dxWorldProcessContext *c = w->working_memory->context;
  ASSERT_NE(c->mutex_set, nullptr);
  dThreadingImplementationID impl = dThreadingAllocateSelfThreadedImplementation();
  dWorldSetStepThreadingImplementation(w, dThreadingImplementationGetFunctions(impl), impl);
  // c is still valid here: changing the implementation releases the sync objects, not the context,
  // and the next step fills the same context again.
  EXPECT_EQ(c->owner_world, nullptr);
  EXPECT_EQ(c->mutex_set, nullptr);
  EXPECT_EQ(c->call_waiter, nullptr);
  ASSERT_EQ(step(w), 1);
  EXPECT_EQ(c->owner_world, w);
  // Destroyed here and not in TearDown, because the world has to go before impl is freed.
  dWorldDestroy(w);
  w = nullptr;
  dThreadingFreeImplementation(impl);
}

//------------------------------------ Steady state ------------------------------------------------

class SteadyState : public StepMemory, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SteadyState, WarmedUpStepsAllocateNothing) {
  const unsigned threads = GetParam();
  std::unique_ptr<zelscenes::ServedThreads> served;
  if (threads != 0) {
    served = std::make_unique<zelscenes::ServedThreads>(threads);
    ASSERT_TRUE(served->ok());
    served->attach(w);
  }
  ASSERT_EQ(dWorldSetStepMemoryManager(w, &kCountingManager), 1);
  // Chains of bodies with joints, and free bodies.
  for (int i = 0; i < 100; ++i) {
    dBodyID a = movingBody(w);
    // Every second round adds a joined pair instead of a single body, which gives 150 bodies and
    // 50 joints in all.
    if (i % 2 == 0) dJointAttach(dJointCreateNull(w, nullptr), a, movingBody(w));
  }
  // These steps let the arenas and reserved objects reach their working size before counting
  // starts.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(step(w, 0.01f), 1);

  {
    // The inner scope limits the counter to the measured steps. Blocks requested from the step
    // memory manager are checked separately, by comparing its list before and after.
    zeltest::AllocCounter counter;
    const size_t manager_allocations = g_blocks.allocated.size();
    for (int k = 0; k < 20; ++k) ASSERT_EQ(step(w, 0.01f), 1);
    EXPECT_EQ(counter.Requests(), 0);
    EXPECT_EQ(g_blocks.allocated.size(), manager_allocations);
  }

  // The world is destroyed while the threads that serve it still exist; only then are they
  // released.
  dWorldDestroy(w);
  w = nullptr;
  served.reset();
}

// 0: the self-threaded default; otherwise pool threads serving a
// multi-threaded implementation.
INSTANTIATE_TEST_SUITE_P(Threaded, SteadyState, ::testing::Values(0u, 4u));

}  // namespace
