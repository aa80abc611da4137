// Worlds: defaults, squared thresholds, default flags, destruction and the
// threading implementation in force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "joints/joint.h"
#include "dynamics/objects.h"
#include "step/step_memory.h"
#include "threading/threading_base.h"

namespace {

// Every block freed must come back with the size it was allocated with; what
// is still live at the end is a leak.
struct Ledger {
  // Keyed by block address; the value is the size the library asked for, which is what the
  // matching free has to repeat.
  std::map<void *, uint32_t> live;
  int size_mismatches = 0;
};
// Both handlers write through this pointer, so it has to point at a live Ledger before they are
// installed and until they are removed.
Ledger *g_ledger = nullptr;
void *ledgerAlloc(uint32_t size) {
  // A request for zero bytes still gets a real one-byte block, because malloc(0) may return null.
  // The ledger keeps the requested 0, so the free is expected to say 0 as well.
  void *p = std::malloc(size ? size : 1);
  g_ledger->live[p] = size;
  return p;
}
void ledgerFree(void *p, uint32_t size) {
  auto it = g_ledger->live.find(p);
  // A pointer that is not in the ledger, such as one freed twice, counts as a mismatch just like a
  // wrong size. The end() test has to come first, since it->second must not be read without an
  // entry.
  if (it == g_ledger->live.end() || it->second != size) ++g_ledger->size_mismatches;
  if (it != g_ledger->live.end()) g_ledger->live.erase(it);
  std::free(p);
}

std::vector<std::string> g_messages;
void recordMessage(int code, const char *fmt, va_list ap) {
  char text[256];
  // Text beyond 255 characters is cut off; the result is stored as code, colon, text, for example
  // "0:warning: ...".
  std::vsnprintf(text, sizeof text, fmt, ap);
  g_messages.push_back(std::to_string(code) + ":" + text);
}

class World : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    // A fatal failure here skips the test body, but TearDown still runs, which is one reason it
    // checks w for null.
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    // The world goes before the library closes. A test that destroys the world itself must set w
    // to null, or it would be destroyed twice here.
    if (w != nullptr) dWorldDestroy(w);
    dCloseZEL();
  }
  dWorldID w = nullptr;
};

TEST_F(World, CreatesWithDocumentedDefaults) {
  // Starting from ones makes the zeros below prove that three slots were written, and the
  // remaining 1 that the fourth was not.
  dVec3 g = {1, 1, 1, 1};
  dWorldGetGravity(w, g);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[2], 0);
  EXPECT_EQ(g[3], 1);  // the padding slot is not written
  EXPECT_EQ(dWorldGetERP(w), 0.2f);
  EXPECT_EQ(dWorldGetCFM(w), 1e-5f);
  EXPECT_EQ(dWorldGetQuickStepNumIterations(w), 20);
  EXPECT_EQ(dWorldGetQuickStepW(w), 1.3f);
  EXPECT_EQ(dWorldGetContactMaxCorrectingVel(w), dInfinity);
  EXPECT_EQ(dWorldGetContactSurfaceLayer(w), 0);
  EXPECT_EQ(dWorldGetAutoDisableSteps(w), 10);
  EXPECT_EQ(dWorldGetAutoDisableTime(w), 0);
  EXPECT_EQ(dWorldGetAutoDisableAverageSamplesCount(w), 1u);
  EXPECT_EQ(dWorldGetAutoDisableFlag(w), 0);
  EXPECT_EQ(dWorldGetLinearDamping(w), 0);
  EXPECT_EQ(dWorldGetAngularDamping(w), 0);
  EXPECT_EQ(dWorldGetMaxAngularSpeed(w), dInfinity);
  EXPECT_EQ(dWorldGetStepIslandsProcessingMaxThreadCount(w), 0u);
  EXPECT_EQ(dWorldGetData(w), nullptr);
  EXPECT_EQ(w->body_flags, 0u);
  EXPECT_EQ(w->working_memory, nullptr);
  EXPECT_EQ(w->first_body, nullptr);
  EXPECT_EQ(w->first_joint, nullptr);
  // 0.01 is stored as its square and read back through a square root.
  EXPECT_EQ(w->auto_disable.linear_threshold, 0.01f * 0.01f);
  for (dScalar t : {dWorldGetAutoDisableLinearThreshold(w), dWorldGetAutoDisableAngularThreshold(w),
                    dWorldGetLinearDampingThreshold(w), dWorldGetAngularDampingThreshold(w)})
    EXPECT_FLOAT_EQ(t, 0.01f);
}

TEST_F(World, ThresholdsAreStoredSquaredAndReadBackAsMagnitudes) {
  // Couples a setter and its getter with the address of the field behind them, so one loop can
  // check both the stored square and the magnitude read back.
  struct Pair {
    void (*set)(dWorldID, dScalar);
    dScalar (*get)(dWorldID);
    dScalar *stored;
  };
  const Pair pairs[] = {
      {dWorldSetAutoDisableLinearThreshold, dWorldGetAutoDisableLinearThreshold,
       &w->auto_disable.linear_threshold},
      {dWorldSetAutoDisableAngularThreshold, dWorldGetAutoDisableAngularThreshold,
       &w->auto_disable.angular_threshold},
      {dWorldSetLinearDampingThreshold, dWorldGetLinearDampingThreshold,
       &w->linear_damping_threshold},
      {dWorldSetAngularDampingThreshold, dWorldGetAngularDampingThreshold,
       &w->angular_damping_threshold},
  };
  for (const Pair &p : pairs) {
    // -0.5 is stored as 0.25 and read back as 0.5: squaring loses the sign, so a negative
    // threshold acts as its absolute value.
    p.set(w, -0.5f);  // squares and roots of powers of two are exact
    EXPECT_EQ(*p.stored, 0.25f);
    EXPECT_EQ(p.get(w), 0.5f);
    p.set(w, 3);
    EXPECT_EQ(*p.stored, 9.0f);
    EXPECT_EQ(p.get(w), 3.0f);
  }
}

TEST_F(World, DefaultBodyFlagsFollowTheSetters) {
  // Any non-zero argument switches the flag on. The getter returns the masked bit, so 7 reads back
  // as 16, not as 7 or 1, and callers should test it against zero.
  dWorldSetAutoDisableFlag(w, 7);
  EXPECT_EQ(dWorldGetAutoDisableFlag(w), 16);  // the bit itself
  dWorldSetAutoDisableFlag(w, 0);
  EXPECT_EQ(dWorldGetAutoDisableFlag(w), 0);

  struct Case {
    dScalar linear, angular;
    bool linear_on, angular_on;
  };
  // The cases share one world, so each call must clear bits as well as set them: {0, -2} has to
  // drop the linear bit left by {0.1, 0}. Negative and NaN values switch damping on, as a "not
  // equal to zero" test does; "greater than zero" would fail both.
  for (Case c : {Case{0.1f, 0, true, false}, Case{0, -2, false, true},
                 Case{NAN, 0, true, false}, Case{0, 0, false, false}}) {
    dWorldSetDamping(w, c.linear, c.angular);
    EXPECT_EQ((w->body_flags & dBodyFlagLinearDamping) != 0, c.linear_on) << c.linear;
    EXPECT_EQ((w->body_flags & dBodyFlagAngularDamping) != 0, c.angular_on) << c.angular;
  }

  struct SpeedCase {
    dScalar speed;
    bool limited;
  };
  // Only infinity and NaN leave the speed unlimited. That is how a "less than infinity" test
  // behaves, NaN comparing false; -1 and 3.4e38, just under the largest float, still count as
  // limits.
  for (SpeedCase c : {SpeedCase{10, true}, SpeedCase{(dScalar)HUGE_VAL, false},
                      SpeedCase{-1, true}, SpeedCase{NAN, false}, SpeedCase{3.4e38f, true}}) {
    dWorldSetMaxAngularSpeed(w, c.speed);
    EXPECT_EQ((w->body_flags & dBodyFlagMaxAngularSpeed) != 0, c.limited) << c.speed;
  }
}

TEST_F(World, ImpulseToForceDividesByTheStep) {
  dVec3 out;
  // The world argument is null here, so the result must depend on the step and impulse alone: with
  // a step of 0.25, an impulse of 1 becomes a force of 4 and -2 becomes -8.
  dWorldImpulseToForce(nullptr, 0.25f, 1, -2, 0.5f, out);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], -8);
  EXPECT_EQ(out[2], 2);
}

// What the world owns dies with it, each block freed with its own size;
// grouped joints outlive it with one warning each and leave with their group.
TEST(WorldDestruction, FreesOwnedObjectsAndCutsGroupedJointsLoose) {
  Ledger ledger;
  // The ledger and handlers are in place before dInitZEL, so blocks the library allocates while
  // starting are recorded too; installed later, their frees would count as mismatches.
  g_ledger = &ledger;
  dSetAllocHandler(ledgerAlloc);
  dSetFreeHandler(ledgerFree);
  dSetMessageHandler(recordMessage);
  dInitZEL();

  dWorldID w = dWorldCreate();
  dBodyID a = dBodyCreate(w);
  dBodyID b = dBodyCreate(w);
  dBodySetAutoDisableAverageSamplesCount(b, 5);
  dJointGroupID group = dJointGroupCreate();
  // With no group given, this joint belongs to the world, so it must be freed by dWorldDestroy
  // without a warning.
  dJointID loose = dJointCreateNull(w, nullptr);
  dJointAttach(loose, a, b);
  dJointID grouped[3];
  for (dJointID &j : grouped) {
    j = dJointCreateNull(w, group);
    dJointAttach(j, a, nullptr);
  }
  dWorldDestroy(w);

  ASSERT_EQ(g_messages.size(), 3u);
  for (const std::string &m : g_messages)
    EXPECT_EQ(m, "0:warning: destroying world containing grouped joints");
  // Reading these joints after the world is gone is valid because their memory belongs to the
  // group. They must have lost both the world pointer and their link to body a.
  for (dJointID j : grouped) {
    EXPECT_EQ(j->world, nullptr);
    EXPECT_EQ(dJointGetNumBodies(j), 0);
  }
  EXPECT_EQ(group->count, 3);
  dJointGroupDestroy(group);  // no world left to update

  dCloseZEL();
  // Checked after dCloseZEL, since the library's own blocks are still live until then.
  EXPECT_EQ(ledger.size_mismatches, 0);
  EXPECT_TRUE(ledger.live.empty());  // the library's own blocks included
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
  dSetMessageHandler(nullptr);
}

TEST(WorldCreation, ReturnsNullWhenMemoryRunsOut) {
  // Each allocation fails, so both create calls must report null instead of writing to a block
  // they did not get.
  dSetAllocHandler([](uint32_t) -> void * { return nullptr; });
  EXPECT_EQ(dWorldCreate(), nullptr);
  EXPECT_EQ(dJointGroupCreate(), nullptr);
  dSetAllocHandler(nullptr);
}

//------------------------------------------------------------------ threading implementation

// A table that forwards to the library's default implementation and counts
// how often sync objects are freed through it.
int g_mutex_frees = 0, g_waiter_frees = 0;
// The replacement functions are captureless lambdas, the only kind that converts to a plain
// function pointer, so the table they forward to has to live in a global. Only the table passed
// last is remembered.
const dThreadingFunctionTable *g_inner = nullptr;
dThreadingFunctionTable makeCountingTable(const dThreadingFunctionTable *inner) {
  g_inner = inner;
  // Copying the whole table first keeps the other entries pointing straight at the inner
  // implementation; just the two free functions are replaced.
  dThreadingFunctionTable t = *inner;
  t.mutex_group_free = [](dThreadingImplementationID impl, dMutexSet set) {
    ++g_mutex_frees;
    g_inner->mutex_group_free(impl, set);
  };
  t.call_waiter_free = [](dThreadingImplementationID impl, dCallWaiter waiter) {
    ++g_waiter_frees;
    g_inner->call_waiter_free(impl, waiter);
  };
  return t;
}

TEST_F(World, ThreadingImplementationIsStoredAsGivenAndNullRestoresTheDefault) {
  dThreadingImplementationID default_impl = nullptr;
  const dThreadingFunctionTable *default_table = zel::threadingDefaultPair(&default_impl);
  ASSERT_NE(default_table, nullptr);

  dThreadingImplementationID impl = nullptr;
  EXPECT_EQ(w->FunctionsAndImpl(impl), default_table);
  EXPECT_EQ(impl, default_impl);

  dThreadingImplementationID own = dThreadingAllocateSelfThreadedImplementation();
  const dThreadingFunctionTable counting = makeCountingTable(dThreadingImplementationGetFunctions(own));
  dWorldSetStepThreadingImplementation(w, &counting, own);
  // The world hands back this very address, so it keeps a pointer and not a copy: the table must
  // outlive its use by the world.
  EXPECT_EQ(w->FunctionsAndImpl(impl), &counting);
  EXPECT_EQ(impl, own);

  // Sync objects made through the counting pair are freed through it when
  // the world moves on to another implementation.
  ASSERT_NE(zel::worldPrepareStepContext(w), nullptr);
  dWorldSetStepThreadingImplementation(w, nullptr, nullptr);
  EXPECT_EQ(g_mutex_frees, 1);
  EXPECT_EQ(g_waiter_frees, 1);
  EXPECT_EQ(w->FunctionsAndImpl(impl), default_table);
  EXPECT_EQ(impl, default_impl);

  dWorldDestroy(w);
  // Tells TearDown that the world is already gone.
  w = nullptr;
  EXPECT_EQ(g_mutex_frees, 1);  // nothing made through it is left
  // The implementation is freed last, after the world has let go of it and its sync objects have
  // been released through it.
  dThreadingFreeImplementation(own);
}

}  // namespace
