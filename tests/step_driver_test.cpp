// Step driver: island building, the threaded island run, auto-disable and
// body integration, driven by a small stepper of the tests' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <minizel/minizel.h>

#include "joints/joint.h"
#include "dynamics/objects.h"
#include "body_snapshot.h"
#include "scenes.h"
#include "step/step.h"
#include "step/step_driver.h"
#include "step/step_memory.h"
#include "threading/threading_base.h"

namespace {

//------------------------------------ A recording stepper ----------------------------------------

struct RecordedIsland {
  std::vector<dxBody *> bodies;
  std::vector<dxJoint *> joints;
  unsigned allowed_threads;
  std::thread::id thread;
};

std::mutex g_record_mutex;
std::vector<RecordedIsland> g_islands;

size_t scratchBytes(unsigned nb, unsigned nj) { return 64 + 32 * (size_t(nb) + nj); }

size_t recordingEstimate(dxBody *const *, unsigned nb, dxJoint *const *, unsigned nj) {
  return scratchBytes(nb, nj);
}

void record(const dxIslandStepContext *c) {
  RecordedIsland r;
  r.bodies.assign(c->bodies, c->bodies + c->body_count);
  r.joints.assign(c->joints, c->joints + c->joint_count);
  r.allowed_threads = c->allowed_threads;
  r.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_islands.push_back(std::move(r));
}

// Uses all the memory it asked for, records the island and integrates its
// bodies with the velocities they have.
void recordingStepIsland(const dxIslandStepContext *c) {
  const size_t bytes = scratchBytes(c->body_count, c->joint_count);
  void *scratch = c->arena->AllocateBlock(bytes);
  std::memset(scratch, 0xA5, bytes);
  EXPECT_LE(c->arena->m_current, c->arena->m_end);
  EXPECT_NE(c->final_dependent, nullptr);
  record(c);
  for (unsigned i = 0; i != c->body_count; ++i) zel::dxStepBody(c->bodies[i], c->stepsize);
}

unsigned oneCall(unsigned, unsigned) { return 1; }

const dxStepperFuncs kRecordingStepper = {recordingEstimate, recordingStepIsland, oneCall, nullptr};

// A stepper that does its work in a call of its own, posted with the
// island's final dependent, as the real steppers do. The call checks that the
// island's arena memory is still its own when it runs, which fails when the
// driver lets the thread's next island start (and rewind the arena) early.
struct ForkedWork {
  dxIslandStepContext island;
  unsigned pattern;
  unsigned words[16];
};

int forkedWorkCall(void *context, uint32_t, dCallRecord) {
  auto *work = static_cast<ForkedWork *>(context);
  // Give other threads time to run ahead if they wrongly can.
  std::this_thread::yield();
  for (unsigned word : work->words) EXPECT_EQ(word, work->pattern);
  record(&work->island);
  for (unsigned i = 0; i != work->island.body_count; ++i)
    zel::dxStepBody(work->island.bodies[i], work->island.stepsize);
  return 1;
}

size_t forkedEstimate(dxBody *const *, unsigned, dxJoint *const *, unsigned) {
  return sizeof(ForkedWork) + 16;
}

void forkedStepIsland(const dxIslandStepContext *c) {
  auto *work = c->arena->AllocateArray<ForkedWork>(1);
  work->island = *c;
  work->pattern = static_cast<unsigned>(reinterpret_cast<uintptr_t>(c->bodies) >> 3);
  for (unsigned &word : work->words) word = work->pattern;
  c->world->PostCallWithExtraDependency(nullptr, nullptr, 0, c->final_dependent, nullptr,
                                        forkedWorkCall, work, 0, "test island work");
}

unsigned twoCalls(unsigned, unsigned) { return 2; }

const dxStepperFuncs kForkedStepper = {forkedEstimate, forkedStepIsland, twoCalls, nullptr};

//------------------------------------ Fixtures ----------------------------------------------------

class StepDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    g_islands.clear();
  }
  void TearDown() override {
    if (w != nullptr) dWorldDestroy(w);
    dCloseZEL();
  }

  dBodyID body() {
    dBodyID b = dBodyCreate(w);
    bodies.push_back(b);
    return b;
  }
  // A null joint between two bodies (either may be null: the environment).
  dJointID join(dBodyID a, dBodyID b) {
    dJointID j = dJointCreateNull(w, nullptr);
    dJointAttach(j, a, b);
    joints.push_back(j);
    return j;
  }
  int step(dScalar h = 0.01f, const dxStepperFuncs &stepper = kRecordingStepper) {
    g_islands.clear();
    return zel::worldStep(w, h, stepper);
  }

  dWorldID w = nullptr;
  std::vector<dBodyID> bodies;
  std::vector<dJointID> joints;
};

//------------------------------------ Island formation --------------------------------------------

// Joints of a case: body indices, -1 for the environment.
struct JointSpec {
  int a, b;
  bool disabled;
};

struct IslandCase {
  const char *name;
  int body_count;
  std::vector<JointSpec> joints;
  std::vector<int> disabled_bodies;
  std::vector<int> kinematic_bodies;
  // Islands in the order they are built: body indices, joint indices.
  std::vector<std::vector<int>> island_bodies;
  std::vector<std::vector<int>> island_joints;
};

TEST_F(StepDriver, IslandsFollowTheBuildRules) {
  // Bodies are created in index order, so higher indices are newer and come
  // first in the world's list; a body lists its newest joint first.
  const IslandCase cases[] = {
      {"empty world", 0, {}, {}, {}, {}, {}},
      {"a joined pair and a loner", 3, {{0, 1, false}}, {}, {}, {{2}, {1, 0}}, {{}, {0}}},
      // Body 3 pushes 2 then 1; 1 is popped first and pushes 0, which is
      // popped before 2.
      {"depth first, last pushed first",
       4,
       {{3, 1, false}, {3, 2, false}, {1, 0, false}},
       {},
       {},
       {{3, 1, 0, 2}},
       {{1, 0, 2}}},
      {"a disabled joint does not connect", 2, {{0, 1, true}}, {}, {}, {{1}, {0}}, {{}, {}}},
      {"kinematic bodies are not connected", 2, {{0, 1, false}}, {}, {0, 1}, {{1}, {0}}, {{}, {}}},
      {"one dynamic body makes the joint count", 2, {{0, 1, false}}, {}, {0}, {{1, 0}}, {{0}}},
      {"a joint to the environment", 1, {{0, -1, false}}, {}, {}, {{0}}, {{0}}},
      {"a disabled loner is left out", 2, {}, {0}, {}, {{1}}, {{}}},
      // The disabled body is met first, excluded, then woken from body 0.
      {"a joint wakes a disabled body", 2, {{0, 1, false}}, {1}, {}, {{0, 1}}, {{0}}},
      {"disabled bodies do not wake each other", 2, {{0, 1, false}}, {0, 1}, {}, {}, {}},
  };
  for (const IslandCase &c : cases) {
    SCOPED_TRACE(c.name);
    dWorldDestroy(w);
    w = dWorldCreate();
    bodies.clear();
    joints.clear();
    for (int i = 0; i < c.body_count; ++i) body();
    for (const JointSpec &js : c.joints) {
      dJointID j = join(js.a < 0 ? nullptr : bodies[js.a], js.b < 0 ? nullptr : bodies[js.b]);
      if (js.disabled) dJointDisable(j);
    }
    for (int i : c.disabled_bodies) dBodyDisable(bodies[i]);
    for (int i : c.kinematic_bodies) dBodySetKinematic(bodies[i]);

    ASSERT_EQ(step(), 1);
    ASSERT_EQ(g_islands.size(), c.island_bodies.size());
    std::vector<bool> placed(bodies.size(), false);
    for (size_t i = 0; i < g_islands.size(); ++i) {
      std::vector<dxBody *> want_bodies;
      for (int k : c.island_bodies[i]) {
        want_bodies.push_back(bodies[k]);
        placed[k] = true;
      }
      std::vector<dxJoint *> want_joints;
      for (int k : c.island_joints[i]) want_joints.push_back(joints[k]);
      EXPECT_EQ(g_islands[i].bodies, want_bodies) << "island " << i;
      EXPECT_EQ(g_islands[i].joints, want_joints) << "island " << i;
    }
    // Exactly the bodies in islands are enabled afterwards.
    for (size_t k = 0; k < bodies.size(); ++k)
      EXPECT_EQ(dBodyIsEnabled(bodies[k]), placed[k] ? 1 : 0) << "body " << k;
  }
}

// The build rules transcribed as they read, with a mark on every joint:
// the islands' bodies and joints, in order, of the world as it is now.
void referenceIslands(dxWorld *w, std::vector<std::vector<dxBody *>> &island_bodies,
                      std::vector<std::vector<dxJoint *>> &island_joints) {
  std::map<const void *, int> tag;  // bodies and joints; absent: 0
  for (dxBody *seed = w->first_body; seed != nullptr; seed = static_cast<dxBody *>(seed->next)) {
    if (tag[seed] != 0) continue;
    if ((seed->flags & dBodyFlagDisabled) != 0) {
      tag[seed] = -1;
      continue;
    }
    island_bodies.emplace_back();
    island_joints.emplace_back();
    std::vector<dxBody *> stack;
    tag[seed] = 1;
    for (dxBody *b = seed;;) {
      island_bodies.back().push_back(b);
      for (dxJointLink *l = b->first_joint; l != nullptr; l = l->next) {
        if (tag[l->joint] != 0) continue;
        if (!l->joint->IsActiveForStep()) {
          tag[l->joint] = -1;
          continue;
        }
        tag[l->joint] = 1;
        island_joints.back().push_back(l->joint);
        if (l->other != nullptr && tag[l->other] != 1) {
          tag[l->other] = 1;
          stack.push_back(l->other);
        }
      }
      if (stack.empty()) break;
      b = stack.back();
      stack.pop_back();
    }
  }
}

// Random worlds against that transcription: kinematic, disabled and joined
// bodies, disabled joints, joints to the environment, several joints on one
// pair, and joints that need two bodies attached to one.
TEST_F(StepDriver, IslandsMatchThePlainBuildOnRandomWorlds) {
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    dWorldDestroy(w);
    w = dWorldCreate();
    bodies.clear();
    joints.clear();
    const int nb = 1 + static_cast<int>(next(12));
    for (int i = 0; i < nb; ++i) body();
    const int nj = static_cast<int>(next(24));
    for (int k = 0; k < nj; ++k) {
      const int a = static_cast<int>(next(nb));
      int b = static_cast<int>(next(nb + 1)) - 1;
      if (b == a) b = -1;
      dJointID j;
      if (next(6) == 0) {
        j = dJointCreateHinge2(w, nullptr);  // acts only between two bodies
        dJointAttach(j, bodies[a], b < 0 ? nullptr : bodies[b]);
      } else {
        j = join(bodies[a], b < 0 ? nullptr : bodies[b]);
      }
      if (next(5) == 0) dJointDisable(j);
    }
    for (dBodyID b : bodies) {
      if (next(4) == 0) dBodySetKinematic(b);
      if (next(4) == 0) dBodyDisable(b);
    }
    std::vector<std::vector<dxBody *>> want_bodies;
    std::vector<std::vector<dxJoint *>> want_joints;
    referenceIslands(w, want_bodies, want_joints);
    ASSERT_EQ(step(), 1);
    ASSERT_EQ(g_islands.size(), want_bodies.size());
    for (size_t i = 0; i < g_islands.size(); ++i) {
      EXPECT_EQ(g_islands[i].bodies, want_bodies[i]) << "island " << i;
      EXPECT_EQ(g_islands[i].joints, want_joints[i]) << "island " << i;
    }
  }
}

// A stepper that takes its estimate from the bounds the builder sums as it
// places the joints: they are those a walk over each island's joints finds.
std::vector<zel::dxStepMaxRows> g_bounds;

size_t boundsEstimate(unsigned nb, unsigned nj, const zel::dxStepMaxRows &bounds) {
  g_bounds.push_back(bounds);
  return scratchBytes(nb, nj);
}

const dxStepperFuncs kBoundsStepper = {recordingEstimate, recordingStepIsland, oneCall, nullptr,
                                       0,                 boundsEstimate};

TEST_F(StepDriver, RowBoundsSummedWhilePlacingMatchAWalkOverTheJoints) {
  // Two islands: ball joints (3 rows), some with feedback records, hinges
  // (up to 6 with a limit and motor), null joints (none) and a disabled ball.
  dJointForces fb[8];
  for (int island = 0; island < 2; ++island) {
    dBodyID prev = body();
    for (int k = 0; k < 8; ++k) {
      dBodyID b = body();
      dJointID j = k % 3 == 0 ? dJointCreateBall(w, nullptr)
                   : k % 3 == 1 ? dJointCreateHinge(w, nullptr)
                                : dJointCreateNull(w, nullptr);
      dJointAttach(j, prev, b);
      if (k % 2 == island) dJointSetFeedback(j, &fb[k]);
      if (k == 7) dJointDisable(j);
      prev = b;
    }
  }
  g_bounds.clear();
  ASSERT_EQ(step(dScalar(0.01), kBoundsStepper), 1);
  ASSERT_EQ(g_bounds.size(), g_islands.size());
  for (size_t i = 0; i < g_islands.size(); ++i) {
    const std::vector<dxJoint *> &j = g_islands[i].joints;
    const zel::dxStepMaxRows want =
        zel::stepCountMaxRows(j.data(), static_cast<unsigned>(j.size()));
    EXPECT_EQ(g_bounds[i].joints, want.joints) << "island " << i;
    EXPECT_EQ(g_bounds[i].rows, want.rows) << "island " << i;
    EXPECT_EQ(g_bounds[i].feedback_rows, want.feedback_rows) << "island " << i;
    // The disabled ball leaves loners without joints.
    if (!j.empty()) {
      EXPECT_NE(want.feedback_rows, 0u);
    }
  }
}

// Many islands of mixed sizes, some disabled loners, all bodies moving at
// unit speed along x.
void buildManyIslands(dWorldID w, std::vector<dBodyID> &all) {
  for (int island = 0; island < 240; ++island) {
    const int n = 1 + island % 6;
    dBodyID prev = nullptr;
    for (int k = 0; k < n; ++k) {
      dBodyID b = dBodyCreate(w);
      dBodySetLinearVel(b, 1, 0, 0);
      all.push_back(b);
      if (prev != nullptr) dJointAttach(dJointCreateNull(w, nullptr), prev, b);
      prev = b;
    }
    if (island % 10 == 0) dBodyDisable(dBodyCreate(w));
  }
}

// How often each island of `reference` was recorded, as a short report:
// empty when every one was stepped exactly once and nothing else was.
std::string steppedOnceReport(const std::vector<std::vector<dxBody *>> &reference) {
  std::map<std::vector<dxBody *>, int> times;
  for (const auto &island : reference) times[island] = 0;
  int unknown = 0;
  for (const RecordedIsland &r : g_islands) {
    auto it = times.find(r.bodies);
    if (it == times.end()) ++unknown;
    else ++it->second;
  }
  int missed = 0, repeated = 0;
  for (const auto &entry : times) {
    if (entry.second == 0) ++missed;
    if (entry.second > 1) ++repeated;
  }
  if (unknown + missed + repeated == 0) return "";
  return std::to_string(missed) + " missed, " + std::to_string(repeated) + " repeated, " +
         std::to_string(unknown) + " unknown";
}

class StepDriverPool : public StepDriver, public ::testing::WithParamInterface<unsigned> {
 protected:
  void StartPool(unsigned count) {
    threads = std::make_unique<zelscenes::ServedThreads>(count);
    ASSERT_TRUE(threads->ok());
    impl = threads->impl();
    dWorldSetStepThreadingImplementation(w, dThreadingImplementationGetFunctions(impl), impl);
  }
  void TearDown() override {
    // The world frees its sync objects through the implementation: first.
    if (w != nullptr) dWorldDestroy(w);
    w = nullptr;
    threads.reset();
    StepDriver::TearDown();
  }

  std::unique_ptr<zelscenes::ServedThreads> threads;
  dThreadingImplementationID impl = nullptr;
};

TEST_P(StepDriverPool, EveryIslandIsSteppedExactlyOnce) {
  const unsigned threads = GetParam();
  std::vector<dBodyID> moving;
  buildManyIslands(w, moving);

  // The same islands with the self-threaded default first.
  ASSERT_EQ(step(0.5f), 1);
  std::vector<std::vector<dxBody *>> reference;
  for (const RecordedIsland &r : g_islands) reference.push_back(r.bodies);
  ASSERT_EQ(reference.size(), 240u);
  ASSERT_EQ(steppedOnceReport(reference), "");

  StartPool(threads);
  for (const dxStepperFuncs *stepper : {&kRecordingStepper, &kForkedStepper}) {
    ASSERT_EQ(step(0.5f, *stepper), 1);
    EXPECT_EQ(steppedOnceReport(reference), "");
    for (const RecordedIsland &r : g_islands) EXPECT_EQ(r.allowed_threads, threads);
  }
  // Three steps at speed 1 and h = 0.5, each body moved once per step (the
  // sums are exact in float).
  for (dBodyID b : moving) ASSERT_EQ(dBodyGetPosition(b)[0], 1.5f);
}

TEST_P(StepDriverPool, ThreadLimitOfOneStepsIslandsOneAfterAnother) {
  std::vector<dBodyID> moving;
  buildManyIslands(w, moving);
  ASSERT_EQ(step(0.5f), 1);
  std::vector<std::vector<dxBody *>> build_order;
  for (const RecordedIsland &r : g_islands) build_order.push_back(r.bodies);

  StartPool(GetParam());
  dWorldSetStepIslandsProcessingMaxThreadCount(w, 1);
  ASSERT_EQ(step(0.5f, kForkedStepper), 1);
  // A single job claims the islands in build order, each only once the
  // previous one (with its own call) has finished.
  std::vector<std::vector<dxBody *>> run_order;
  for (const RecordedIsland &r : g_islands) {
    run_order.push_back(r.bodies);
    EXPECT_EQ(r.allowed_threads, 1u);
  }
  EXPECT_EQ(run_order, build_order);
}

// A stepper that lets islands of fewer than 7 bodies and joints be stepped
// inline: those it integrates at once, with nothing to post and no final
// dependent; bigger ones go to a call of their own like kForkedStepper's.
void inlineStepIsland(const dxIslandStepContext *c) {
  if (c->body_count + c->joint_count < 7) {
    EXPECT_EQ(c->final_dependent, nullptr);
    EXPECT_EQ(c->allowed_threads, 1u);
    record(c);
    for (unsigned i = 0; i != c->body_count; ++i) zel::dxStepBody(c->bodies[i], c->stepsize);
    return;
  }
  EXPECT_NE(c->final_dependent, nullptr);
  forkedStepIsland(c);
}

const dxStepperFuncs kInlineStepper = {forkedEstimate, inlineStepIsland, twoCalls, nullptr, 7};

TEST_P(StepDriverPool, SmallIslandsAreSteppedInlineBesidePostedOnes) {
  const unsigned threads = GetParam();
  std::vector<dBodyID> moving;
  buildManyIslands(w, moving);
  ASSERT_EQ(step(0.5f), 1);
  std::vector<std::vector<dxBody *>> reference;
  for (const RecordedIsland &r : g_islands) reference.push_back(r.bodies);

  StartPool(threads);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(step(0.5f, kInlineStepper), 1);
    EXPECT_EQ(steppedOnceReport(reference), "");
    unsigned small = 0;
    for (const RecordedIsland &r : g_islands) {
      const bool inline_island = r.bodies.size() + r.joints.size() < 7;
      small += inline_island ? 1 : 0;
      EXPECT_EQ(r.allowed_threads, inline_island ? 1u : threads);
    }
    // Islands of 1, 2 and 3 bodies: half of them.
    EXPECT_EQ(small, 120u);
  }
  for (dBodyID b : moving) ASSERT_EQ(dBodyGetPosition(b)[0], 1.5f);
}

INSTANTIATE_TEST_SUITE_P(Threaded, StepDriverPool, ::testing::Values(1u, 2u, 4u, 8u));

TEST_F(StepDriver, UnservedImplementationFailsInsteadOfHanging) {
  dThreadingImplementationID impl = dThreadingAllocateMultiThreadedImplementation();
  ASSERT_NE(impl, nullptr);
  dWorldSetStepThreadingImplementation(w, dThreadingImplementationGetFunctions(impl), impl);
  dBodyID b = body();
  dBodySetLinearVel(b, 1, 0, 0);
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(dBodyGetPosition(b)[0], 0.0f);
  dWorldDestroy(w);
  w = nullptr;
  dThreadingFreeImplementation(impl);
}

// A posted call that fails reaches the step's result; islands stepped before
// keep their results.
int failingCall(void *, uint32_t, dCallRecord) { return 0; }
void failingStepIsland(const dxIslandStepContext *c) {
  recordingStepIsland(c);
  c->world->PostCallWithExtraDependency(nullptr, nullptr, 0, c->final_dependent, nullptr,
                                        failingCall, nullptr, 0, "test failure");
}
const dxStepperFuncs kFailingStepper = {recordingEstimate, failingStepIsland, twoCalls, nullptr};

TEST_F(StepDriver, FailedStepperCallFailsTheStep) {
  dBodyID b = body();
  dBodySetLinearVel(b, 1, 0, 0);
  EXPECT_EQ(step(0.5f, kFailingStepper), 0);
  EXPECT_EQ(dBodyGetPosition(b)[0], 0.5f);
  // The failure does not stick to the next step.
  EXPECT_EQ(step(0.5f), 1);
}

//------------------------------------ Auto-disable ------------------------------------------------

class AutoDisable : public StepDriver {
 protected:
  // A resting body with auto-disable on: idle_steps 10, idle_time 0, one
  // sample, default thresholds (0.01).
  dBodyID restingBody(bool jointed) {
    dBodyID b = body();
    dBodySetAutoDisableFlag(b, 1);
    dBodySetAutoDisableSteps(b, 10);
    dBodySetAutoDisableTime(b, 0);
    dBodySetAutoDisableAverageSamplesCount(b, 1);
    dBodyEnable(b);  // restarts the counters from the settings
    if (jointed) join(b, nullptr);
    return b;
  }
};

TEST_F(AutoDisable, JointedRestingBodyIsDisabledOnTheTenthStep) {
  dBodyID b = restingBody(true);
  // Below the threshold, so idle; the pass zeroes it when disabling.
  dBodySetLinearVel(b, 0.005f, 0, 0);
  for (int k = 1; k <= 9; ++k) {
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(b->steps_left, 10 - k);
    ASSERT_EQ(dBodyIsEnabled(b), 1) << "step " << k;
  }
  ASSERT_EQ(step(), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 0);
  EXPECT_EQ(dBodyGetLinearVel(b)[0], 0.0f);
  // Disabled bodies are not stepped.
  EXPECT_TRUE(g_islands.empty());
}

TEST_F(AutoDisable, FreeBodyIsNeverDisabled) {
  dBodyID b = restingBody(false);
  for (int k = 0; k < 30; ++k) ASSERT_EQ(step(), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  EXPECT_EQ(b->steps_left, 10);
}

TEST_F(AutoDisable, SamplingOffLeavesTheBodyAlone) {
  dBodyID b = restingBody(true);
  dBodySetAutoDisableAverageSamplesCount(b, 0);
  for (int k = 0; k < 30; ++k) ASSERT_EQ(step(), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  EXPECT_EQ(b->steps_left, 10);
}

TEST_F(AutoDisable, MovingResetsTheCountdown) {
  dBodyID b = restingBody(true);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(step(), 1);
  EXPECT_EQ(b->steps_left, 5);
  // Above the linear threshold of 0.01 for one step.
  dBodySetLinearVel(b, 0.02f, 0, 0);
  ASSERT_EQ(step(), 1);
  EXPECT_EQ(b->steps_left, 10);
  // Spinning counts as moving too.
  dBodySetLinearVel(b, 0, 0, 0);
  dBodySetAngularVel(b, 0, 0.02f, 0);
  ASSERT_EQ(step(), 1);
  EXPECT_EQ(b->steps_left, 10);
  dBodySetAngularVel(b, 0, 0, 0);
  ASSERT_EQ(step(), 1);
  EXPECT_EQ(b->steps_left, 9);
}

TEST_F(AutoDisable, AverageOfSamplesDecides) {
  dBodyID b = restingBody(true);
  dBodySetAutoDisableAverageSamplesCount(b, 2);
  // Each sample is fast, their average is 0: idle once the ring is full.
  ASSERT_EQ((dBodySetLinearVel(b, 1, 0, 0), step()), 1);
  EXPECT_EQ(b->steps_left, 10);  // ring not yet full
  ASSERT_EQ((dBodySetLinearVel(b, -1, 0, 0), step()), 1);
  EXPECT_EQ(b->steps_left, 9);
  // (-1 + 0.05) / 2 is fast.
  ASSERT_EQ((dBodySetLinearVel(b, 0.05f, 0, 0), step()), 1);
  EXPECT_EQ(b->steps_left, 10);
}

TEST_F(AutoDisable, AnAverageIsTheSumOverTheSampleCount) {
  // Four equal samples of a speed below the threshold of 0.01: idle, though
  // their sum (0.024) is above it; and a speed above it is moving. Linear
  // and angular speeds alike.
  struct Case {
    bool angular;
    float speed;
    int steps_left;  // after the fourth (ring-filling) and fifth steps
  } cases[] = {{false, 0.006f, 8}, {true, 0.006f, 8}, {false, 0.012f, 10}, {true, 0.012f, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.angular ? "angular " : "linear ") + std::to_string(c.speed));
    dBodyID b = restingBody(true);
    dBodySetAutoDisableAverageSamplesCount(b, 4);
    if (c.angular)
      dBodySetAngularVel(b, 0, 0, c.speed);
    else
      dBodySetLinearVel(b, 0, c.speed, 0);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(step(), 1);
    EXPECT_EQ(b->steps_left, c.steps_left);
    dBodyDestroy(b);
  }
}

TEST_F(AutoDisable, IdleTimeMustAlsoRunOut) {
  dBodyID b = restingBody(true);
  dBodySetAutoDisableSteps(b, 0);
  dBodySetAutoDisableTime(b, 1.0f);
  dBodyEnable(b);
  // h = 0.25 is exact: the time runs out on the fourth step.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(step(0.25f), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  ASSERT_EQ(step(0.25f), 1);
  EXPECT_EQ(dBodyIsEnabled(b), 0);
}

//------------------------------------ Body integration --------------------------------------------

class Integration : public StepDriver {
 protected:
  static double qnorm(const dScalar *q) {
    return std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] +
                     double(q[3]) * q[3]);
  }
  // The rotation matrix agrees with the quaternion: R maps the body axes,
  // checked through R * R^T = I and R's first column against q.
  static void expectConsistent(const dxBody *b) {
    const dScalar *R = b->rotation, *q = b->q;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += double(R[4 * i + k]) * R[4 * j + k];
        EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 4e-7);
      }
    EXPECT_NEAR(R[0], 1 - 2 * (q[2] * q[2] + q[3] * q[3]), 4e-7);
    EXPECT_NEAR(R[4], 2 * (q[1] * q[2] + q[0] * q[3]), 4e-7);
    EXPECT_NEAR(R[8], 2 * (q[1] * q[3] - q[0] * q[2]), 4e-7);
  }
};

TEST_F(Integration, PositionMovesWithTheLinearVelocity) {
  dBodyID b = body();
  dBodySetPosition(b, 1, 2, 3);
  dBodySetLinearVel(b, 4, -2, 0.5f);
  zel::dxStepBody(b, 0.25f);
  EXPECT_EQ(dBodyGetPosition(b)[0], 2.0f);
  EXPECT_EQ(dBodyGetPosition(b)[1], 1.5f);
  EXPECT_EQ(dBodyGetPosition(b)[2], 3.125f);
}

TEST_F(Integration, AngularSpeedLimit) {
  struct Case {
    dScalar speed, limit, expected;
  } const cases[] = {{10, 1, 1}, {0.5f, 1, 0.5f}, {3, 3, 3}};
  for (const Case &c : cases) {
    dBodyID b = body();
    dBodySetMaxAngularSpeed(b, c.limit);
    // Spin about a diagonal: the limit keeps the direction.
    const dScalar k = c.speed / std::sqrt(3.0f);
    dBodySetAngularVel(b, k, k, -k);
    zel::dxStepBody(b, 0.01f);
    const dScalar *av = dBodyGetAngularVel(b);
    const double speed = std::sqrt(double(av[0]) * av[0] + double(av[1]) * av[1] + double(av[2]) * av[2]);
    EXPECT_NEAR(speed, c.expected, c.expected * 1e-6) << c.speed << " " << c.limit;
    EXPECT_FLOAT_EQ(av[0], av[1]);
    EXPECT_FLOAT_EQ(av[0], -av[2]);
  }
}

TEST_F(Integration, EulerOrientationStep) {
  // One explicit step from the identity about z: q = (1, 0, 0, w h / 2)
  // normalised, a rotation by 2 atan(w h / 2).
  dBodyID b = body();
  dBodySetAngularVel(b, 0, 0, 4);
  zel::dxStepBody(b, 0.1f);
  const double angle = 2 * std::atan(0.2);
  EXPECT_NEAR(b->q[0], std::cos(angle / 2), 2e-7);
  EXPECT_NEAR(b->q[3], std::sin(angle / 2), 2e-7);
  EXPECT_NEAR(b->rotation[0], std::cos(angle), 4e-7);
  EXPECT_NEAR(b->rotation[4], std::sin(angle), 4e-7);
  expectConsistent(b);
}

TEST_F(Integration, FiniteRotationIsExactForConstantSpin) {
  // Constant spin about n = (1, 2, 2) / 3 at 3 rad/s, 200 steps of 0.01:
  // 6 rad in total, with and without the axis set along n.
  for (bool with_axis : {false, true}) {
    SCOPED_TRACE(with_axis ? "axis" : "no axis");
    dBodyID b = body();
    dBodySetFiniteRotationMode(b, 1);
    if (with_axis) dBodySetFiniteRotationAxis(b, 1, 2, 2);
    dBodySetAngularVel(b, 1, 2, 2);
    for (int k = 0; k < 200; ++k) {
      zel::dxStepBody(b, 0.01f);
      ASSERT_NEAR(qnorm(b->q), 1.0, 3e-7);
    }
    // 200 rounded steps of about one float epsilon (6e-8 on these components)
    // each: a random walk of some 1e-6 at most (3.3e-7 measured).
    const double half = 3.0;
    EXPECT_NEAR(b->q[0], std::cos(half), 2e-6);
    EXPECT_NEAR(b->q[1], std::sin(half) / 3, 2e-6);
    EXPECT_NEAR(b->q[2], 2 * std::sin(half) / 3, 2e-6);
    EXPECT_NEAR(b->q[3], 2 * std::sin(half) / 3, 2e-6);
    expectConsistent(b);
  }
}

TEST_F(Integration, FiniteAxisIntegratesTheRestOverTheWholeStep) {
  // With the angular velocity perpendicular to the axis, the axial part is
  // zero and the body must turn exactly as without finite rotation.
  dBodyID plain = body();
  dBodyID axial = body();
  dBodySetFiniteRotationMode(axial, 1);
  dBodySetFiniteRotationAxis(axial, 1, 0, 0);
  for (dBodyID b : {plain, axial}) dBodySetAngularVel(b, 0, 2, 0);
  for (int k = 0; k < 10; ++k) {
    zel::dxStepBody(plain, 0.05f);
    zel::dxStepBody(axial, 0.05f);
  }
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(axial->q[i], plain->q[i], 1e-6) << i;
  // About 1 rad about y after 10 steps at 2 rad/s over 0.05 s.
  EXPECT_NEAR(2 * std::atan2(double(plain->q[2]), double(plain->q[0])), 1.0, 0.01);
}

TEST_F(Integration, DampingAppliesAboveItsThreshold) {
  // Threshold 0.5 is stored as 0.25; damping acts when |v|^2 > 0.25, after
  // the position has moved with the undamped velocity.
  struct Case {
    bool angular;
    dScalar speed;
    bool damped;
  } const cases[] = {{false, 0.4f, false}, {false, 0.5f, false}, {false, 0.6f, true},
                     {true, 0.4f, false},  {true, 0.5f, false},  {true, 0.6f, true}};
  for (const Case &c : cases) {
    dBodyID b = body();
    if (c.angular) {
      dBodySetAngularDamping(b, 0.25f);
      dBodySetAngularDampingThreshold(b, 0.5f);
      dBodySetAngularVel(b, 0, c.speed, 0);
    } else {
      dBodySetLinearDamping(b, 0.25f);
      dBodySetLinearDampingThreshold(b, 0.5f);
      dBodySetLinearVel(b, 0, c.speed, 0);
    }
    zel::dxStepBody(b, 1.0f);
    const dScalar *v = c.angular ? dBodyGetAngularVel(b) : dBodyGetLinearVel(b);
    EXPECT_EQ(v[1], c.damped ? c.speed * 0.75f : c.speed) << c.angular << " " << c.speed;
    if (!c.angular) {
      EXPECT_EQ(dBodyGetPosition(b)[1], c.speed);
    }
  }
}

struct MovedSeen {
  dBodyID body = nullptr;
  int calls = 0;
  dScalar x = 0, vx = 0;
  dScalar geom_x = 0, box_min_x = 0;  // of the body's first geom, if any
} g_moved;

void movedCallback(dBodyID b) {
  g_moved.body = b;
  ++g_moved.calls;
  g_moved.x = dBodyGetPosition(b)[0];
  g_moved.vx = dBodyGetLinearVel(b)[0];
  if (dGeomID g = dBodyGetFirstGeom(b)) {
    g_moved.geom_x = dGeomGetPosition(g)[0];
    dScalar box[6];
    dGeomGetAABB(g, box);
    g_moved.box_min_x = box[0];
  }
}

TEST_F(Integration, MovedCallbackSeesTheNewPoseBeforeDamping) {
  dBodyID b = body();
  dBodySetLinearDamping(b, 0.5f);
  dBodySetLinearVel(b, 2, 0, 0);
  dBodySetMovedCallback(b, movedCallback);
  zel::dxStepBody(b, 0.5f);
  EXPECT_EQ(g_moved.body, b);
  EXPECT_EQ(g_moved.calls, 1);
  EXPECT_EQ(g_moved.x, 1.0f);
  EXPECT_EQ(g_moved.vx, 2.0f);
  EXPECT_EQ(dBodyGetLinearVel(b)[0], 1.0f);
  // Also through a whole step.
  ASSERT_EQ(step(0.5f), 1);
  EXPECT_EQ(g_moved.calls, 2);
}

// The space hears of the move only after the islands, but the callback
// already reads the geom's new pose and box, offset geoms included.
TEST_F(Integration, MovedCallbackSeesTheGeomsNewPoseAndBox) {
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dBodyID b = body();
  dGeomID g = dCreateSphere(space, 0.25f);
  dGeomSetBody(g, b);
  dGeomSetOffsetPosition(g, 1, 0, 0);
  dScalar box[6];
  dGeomGetAABB(g, box);  // refresh before the move
  dBodySetLinearVel(b, 2, 0, 0);
  dBodySetMovedCallback(b, movedCallback);
  ASSERT_EQ(step(0.5f), 1);
  EXPECT_EQ(g_moved.x, 1.0f);
  EXPECT_EQ(g_moved.geom_x, 2.0f);
  EXPECT_EQ(g_moved.box_min_x, 1.75f);
  dGeomDestroy(g);
  dSpaceDestroy(space);
}

}  // namespace

//------------------------------------ Small steps stay home ---------------------------------------

namespace {

const dThreadingFunctionTable *g_poolTable = nullptr;
std::atomic<int> g_poolPosts{0};
void countingPost(dThreadingImplementationID impl, int *fault_out, dCallRecord *record_out,
                  uint32_t dependencies, dCallRecord dependent, dCallWaiter waiter, dCallFn *fn,
                  void *context, uint32_t index, const char *name) {
  g_poolPosts.fetch_add(1, std::memory_order_relaxed);
  g_poolTable->call_post(impl, fault_out, record_out, dependencies, dependent, waiter, fn,
                         context, index, name);
}

// Steps a swinging 30-link chain 40 times with both steppers in turn; with
// `threads` > 0 through a pool whose posts are counted.
zeltest::BodySnapshot swingChain(unsigned threads, int *posts) {
  zelscenes::Scene chain = zelscenes::buildChain(30, false);
  dBodySetLinearVel(chain.bodies.back(), 0.5f, 0, 0);
  std::unique_ptr<zelscenes::ServedThreads> pool;
  dThreadingFunctionTable counting;
  if (threads > 0) {
    pool = std::make_unique<zelscenes::ServedThreads>(threads);
    g_poolTable = dThreadingImplementationGetFunctions(pool->impl());
    counting = *g_poolTable;
    counting.call_post = countingPost;
    dWorldSetStepThreadingImplementation(chain.world, &counting, pool->impl());
  }
  g_poolPosts = 0;
  dRandSetSeed(0x5EED);  // the iterative stepper's reshuffles draw from it
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(dWorldStep(chain.world, 0.005f), 1);
    EXPECT_EQ(dWorldQuickStep(chain.world, 0.005f), 1);
  }
  *posts = g_poolPosts.load();
  zeltest::BodySnapshot out = zeltest::BodySnapshot::Take(chain.bodies);
  dWorldSetStepThreadingImplementation(chain.world, nullptr, nullptr);
  chain = zelscenes::Scene();
  return out;
}

}  // namespace

// A chain too small to share steps on the calling thread although the world
// has a pool: nothing reaches the pool, and the bodies end where the
// self-threaded default puts them, bit for bit. With sharing forced, the
// pool does get the calls.
TEST(StepHome, SmallStepsBypassThePoolWithTheSelfThreadedResult) {
  dInitZEL();
  int posts = 0;
  const zeltest::BodySnapshot reference = swingChain(0, &posts);
  const zeltest::BodySnapshot home = swingChain(4, &posts);
  EXPECT_EQ(posts, 0);
  EXPECT_TRUE(zeltest::Identical(reference, home));

  const size_t saved = zel::stepHomeWorkLimit(0);
  swingChain(4, &posts);
  EXPECT_GT(posts, 0);
  // Just at the limit the step shares; one below it stays home (30 bodies
  // and 30 joints).
  zel::stepHomeWorkLimit(60);
  swingChain(4, &posts);
  EXPECT_GT(posts, 0);
  zel::stepHomeWorkLimit(61);
  swingChain(4, &posts);
  EXPECT_EQ(posts, 0);
  zel::stepHomeWorkLimit(saved);
  dCloseZEL();
}
