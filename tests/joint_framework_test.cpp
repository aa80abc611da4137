// The joint framework: attachment and reversal, destruction, groups,
// connectivity, step activity and the null joint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "joints/joint.h"
#include "dynamics/objects.h"

namespace {

// A joint kind of the tests' own: six rows like a hinge, a settable kind
// code, and a record of re-attachments and of destruction order.
std::vector<int> g_destroyed;
struct ProbeJoint : dxJoint {
  explicit ProbeJoint(dxWorld *w) : dxJoint(w) {}
  ~ProbeJoint() override { g_destroyed.push_back(serial); }
  void CountRows(dJointRowCount &info) override { info = {6, 5}; }
  void FillRows(dScalar, dScalar, int, dScalar *, dScalar *, int, dScalar *, dScalar *,
                int *) override {}
  void MaxRows(uint8_t &count) override { count = 6; }
  dJointKind Kind() const override { return kind; }
  size_t ObjectSize() const override { return sizeof(*this); }
  void RecomputeRelative() override { ++recomputes; }

  dJointKind kind = dJointKindHinge;
  int serial = 0;
  int recomputes = 0;
  char payload[200];  // a realistic size, so groups span several blocks
};

ProbeJoint *probe(dWorldID w, dJointGroupID g = nullptr) {
  return zel::jointCreate<ProbeJoint>(w, g);
}

int g_allocs = 0;
void *countingAlloc(uint32_t size) {
  ++g_allocs;
  return std::malloc(size);
}
void plainFree(void *p, uint32_t) { std::free(p); }

class Joints : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    a = dBodyCreate(w);
    b = dBodyCreate(w);
  }
  void TearDown() override {
    dWorldDestroy(w);
    dCloseZEL();
  }
  dWorldID w = nullptr;
  dBodyID a = nullptr, b = nullptr;
};

// The far end of every link in body x's list, in list order.
std::vector<dBodyID> farEnds(dBodyID x) {
  std::vector<dBodyID> out;
  for (dxJointLink *l = x->first_joint; l != nullptr; l = l->next) out.push_back(l->other);
  return out;
}

TEST_F(Joints, AttachKeepsTheCallersOrderAndLinksBothBodies) {
  ProbeJoint *j = probe(w);
  struct Case {
    dBodyID body1, body2;
    int num_bodies;
    bool reversed;
  };
  const Case cases[] = {{a, b, 2, false}, {nullptr, b, 1, true}, {a, nullptr, 1, false},
                        {b, a, 2, false}};
  for (const Case &c : cases) {
    dJointAttach(j, c.body1, c.body2);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(dJointGetBody(j, 0), c.body1);
    EXPECT_EQ(dJointGetBody(j, 1), c.body2);
    EXPECT_EQ(dJointGetBody(j, 2), nullptr);
    EXPECT_EQ(dJointGetBody(j, -1), nullptr);
    EXPECT_EQ(dJointGetNumBodies(j), c.num_bodies);
    EXPECT_EQ(j->isReversed(), c.reversed);
    EXPECT_NE(j->body1(), nullptr);  // slot 0 is always the filled one
    // Each attached body lists the joint once, naming the other side.
    for (dBodyID x : {a, b}) {
      const dBodyID other = x == c.body1 ? c.body2 : x == c.body2 ? c.body1 : nullptr;
      const bool attached = x == c.body1 || x == c.body2;
      EXPECT_EQ(farEnds(x), attached ? std::vector<dBodyID>{other} : std::vector<dBodyID>{});
    }
  }
  EXPECT_EQ(j->recomputes, 4);

  dJointAttach(j, nullptr, nullptr);  // detaches completely, nothing to recompute
  EXPECT_EQ(dJointGetNumBodies(j), 0);
  EXPECT_EQ(dBodyGetNumJoints(a), 0);
  EXPECT_EQ(dBodyGetNumJoints(b), 0);
  EXPECT_EQ(j->recomputes, 4);
}

TEST_F(Joints, BodiesListTheirJointsNewestFirst) {
  ProbeJoint *j[3];
  for (ProbeJoint *&x : j) {
    x = probe(w);
    dJointAttach(x, a, b);
  }
  EXPECT_EQ(dBodyGetNumJoints(a), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dBodyGetJoint(a, i), j[2 - i]);
    EXPECT_EQ(dBodyGetJoint(b, i), j[2 - i]);
  }
  EXPECT_EQ(dBodyGetJoint(a, 3), nullptr);  // index equal to the count
  EXPECT_EQ(dBodyGetJoint(a, -1), nullptr);

  // Re-attaching pushes the joint to the front again.
  dJointAttach(j[0], a, b);
  EXPECT_EQ(dBodyGetJoint(a, 0), j[0]);
  EXPECT_EQ(dBodyGetNumJoints(a), 3);
}

TEST_F(Joints, DestroyDetachesUngroupedJointsAndIgnoresGroupedOnes) {
  dJointGroupID g = dJointGroupCreate();
  ProbeJoint *loose = probe(w);
  ProbeJoint *grouped = probe(w, g);
  dJointAttach(loose, a, b);
  dJointAttach(grouped, a, b);
  EXPECT_EQ(w->joint_count, 2);
  EXPECT_TRUE(grouped->isInGroup());

  dJointDestroy(grouped);
  EXPECT_EQ(dBodyGetNumJoints(a), 2);
  EXPECT_EQ(dJointGetBody(grouped, 1), b);
  EXPECT_EQ(w->joint_count, 2);

  dJointDestroy(loose);
  EXPECT_EQ(farEnds(a), std::vector<dBodyID>{b});
  EXPECT_EQ(dBodyGetJoint(a, 0), grouped);
  EXPECT_EQ(w->joint_count, 1);
  EXPECT_EQ(w->first_joint, grouped);

  dJointGroupDestroy(g);
  EXPECT_EQ(w->joint_count, 0);
  EXPECT_EQ(w->first_joint, nullptr);
  EXPECT_EQ(dBodyGetNumJoints(a), 0);
  EXPECT_EQ(dBodyGetNumJoints(b), 0);
  dJointGroupDestroy(nullptr);  // ignored
}

// Up to 1024 joints are listed on the stack; past that the list is the one
// allocation the first emptying makes. Either way the newest joint goes first.
TEST_F(Joints, GroupsEmptyNewestFirstWithAStackListUpTo1024) {
  for (int count : {1024, 1025}) {
    dJointGroupID g = dJointGroupCreate();
    for (int i = 0; i < count; ++i) {
      ProbeJoint *j = probe(w, g);
      j->serial = i;
      dJointAttach(j, i % 2 ? a : b, i % 3 ? a : nullptr);
    }
    ASSERT_EQ(g->count, count);
    ASSERT_EQ(w->joint_count, count);

    g_destroyed.clear();
    g_allocs = 0;
    dSetAllocHandler(countingAlloc);
    dSetFreeHandler(plainFree);
    dJointGroupEmpty(g);
    dSetAllocHandler(nullptr);
    dSetFreeHandler(nullptr);

    EXPECT_EQ(g_allocs, count > 1024 ? 1 : 0) << count;
    ASSERT_EQ(g_destroyed.size(), size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(g_destroyed[i], count - 1 - i) << count;
    EXPECT_EQ(g->count, 0);
    EXPECT_EQ(w->joint_count, 0);
    EXPECT_EQ(dBodyGetNumJoints(a), 0);
    EXPECT_EQ(dBodyGetNumJoints(b), 0);
    dJointGroupEmpty(g);  // empty again: nothing to do
    dJointGroupDestroy(g);
  }
}

// The long list stays with the group: refilled as full, or a little fuller,
// the group empties without allocating, newest first; only a much larger
// count grows the list again.
TEST_F(Joints, RefilledLongGroupKeepsItsList) {
  dJointGroupID g = dJointGroupCreate();
  // Joints in each round, and the allocations its emptying makes.
  const int rounds[][2] = {{2000, 1}, {2000, 0}, {2400, 0}, {2600, 1}, {1500, 0}};
  for (const auto &round : rounds) {
    const int count = round[0];
    for (int i = 0; i < count; ++i) {
      ProbeJoint *j = probe(w, g);
      j->serial = i;
      dJointAttach(j, a, b);
    }
    g_destroyed.clear();
    g_allocs = 0;
    dSetAllocHandler(countingAlloc);
    dSetFreeHandler(plainFree);
    dJointGroupEmpty(g);
    dSetAllocHandler(nullptr);
    dSetFreeHandler(nullptr);
    EXPECT_EQ(g_allocs, round[1]) << count;
    ASSERT_EQ(g_destroyed.size(), size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(g_destroyed[i], count - 1 - i) << count;
    EXPECT_EQ(w->joint_count, 0);
  }
  dJointGroupDestroy(g);
}

// Without memory for a long enough list the joints still all go, oldest
// first: with no list at all, and with one kept from a shorter emptying.
TEST_F(Joints, GroupEmptiesInCreationOrderWhenNoListCanBeHad) {
  for (bool kept_shorter : {false, true}) {
    dJointGroupID g = dJointGroupCreate();
    if (kept_shorter) {
      for (int i = 0; i < 1100; ++i) probe(w, g);
      dJointGroupEmpty(g);  // keeps a list for about 1400
    }
    const int count = kept_shorter ? 2000 : 1100;
    for (int i = 0; i < count; ++i) {
      ProbeJoint *j = probe(w, g);
      j->serial = i;
      dJointAttach(j, a, b);
    }
    g_destroyed.clear();
    dSetAllocHandler([](uint32_t) -> void * { return nullptr; });
    dJointGroupEmpty(g);
    dSetAllocHandler(nullptr);
    ASSERT_EQ(g_destroyed.size(), size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(g_destroyed[i], i) << kept_shorter;
    EXPECT_EQ(w->joint_count, 0);
    EXPECT_EQ(dBodyGetNumJoints(a), 0);
    dJointGroupDestroy(g);
  }
}

TEST_F(Joints, RefilledGroupReusesItsBlocks) {
  dJointGroupID g = dJointGroupCreate();
  const int n = 300;  // several 16 KiB blocks of ProbeJoint
  g_allocs = 0;
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(plainFree);
  for (int i = 0; i < n; ++i) probe(w, g);
  const int blocks = g_allocs;
  EXPECT_GT(blocks, 1);
  for (int round = 0; round < 3; ++round) {
    dJointGroupEmpty(g);
    g_allocs = 0;
    for (int i = 0; i < n; ++i) probe(w, g);
    EXPECT_EQ(g_allocs, 0) << "round " << round;
  }
  probe(w, g);  // eventually the old blocks are full: a new one is needed
  for (int i = 0; i < n && g_allocs == 0; ++i) probe(w, g);
  EXPECT_EQ(g_allocs, 1);
  dJointGroupDestroy(g);
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

TEST_F(Joints, ConnectivityQueriesWalkOneBodysLinks) {
  dBodyID c = dBodyCreate(w);
  ProbeJoint *contact = probe(w);
  contact->kind = dJointKindContact;
  ProbeJoint *hinge = probe(w);
  ProbeJoint *env = probe(w);
  ProbeJoint *env_reversed = probe(w);
  dJointAttach(contact, a, b);
  dJointAttach(hinge, b, a);
  dJointAttach(env, a, nullptr);
  dJointAttach(env_reversed, nullptr, c);

  EXPECT_EQ(dConnectingJoint(a, b), hinge);  // newest first
  EXPECT_EQ(dConnectingJoint(b, a), hinge);
  EXPECT_EQ(dConnectingJoint(a, nullptr), env);
  EXPECT_EQ(dConnectingJoint(nullptr, c), env_reversed);
  EXPECT_EQ(dConnectingJoint(nullptr, b), nullptr);
  EXPECT_EQ(dConnectingJoint(a, c), nullptr);

  dJointID list[4];
  ASSERT_EQ(dConnectingJointList(a, b, list), 2);
  EXPECT_EQ(list[0], hinge);
  EXPECT_EQ(list[1], contact);
  EXPECT_EQ(dConnectingJointList(nullptr, a, list), 1);
  EXPECT_EQ(list[0], env);
  EXPECT_EQ(dConnectingJointList(c, b, list), 0);

  EXPECT_EQ(dAreConnected(a, b), 1);
  EXPECT_EQ(dAreConnected(a, nullptr), 1);
  EXPECT_EQ(dAreConnected(b, c), 0);
  EXPECT_EQ(dAreConnectedExcluding(a, b, dJointKindContact), 1);  // the hinge
  dJointDestroy(hinge);
  EXPECT_EQ(dAreConnected(a, b), 1);
  EXPECT_EQ(dAreConnectedExcluding(a, b, dJointKindContact), 0);
  EXPECT_EQ(dAreConnectedExcluding(a, b, dJointKindHinge), 1);
}

TEST_F(Joints, ActiveForStepNeedsAnEnabledJointTouchingADynamicBody) {
  dBodyID k = dBodyCreate(w);
  dBodySetKinematic(k);
  struct Case {
    dBodyID body1, body2;
    bool two_bodies, disabled, active;
  };
  const Case cases[] = {
      {a, b, false, false, true},          {a, nullptr, false, false, true},
      {nullptr, a, false, false, true},    {k, a, false, false, true},
      {a, k, false, false, true},          {k, nullptr, false, false, false},
      {k, k, false, false, false},         {nullptr, nullptr, false, false, false},
      {a, b, false, true, false},          {a, nullptr, true, false, false},
      {a, b, true, false, true},
  };
  for (const Case &c : cases) {
    ProbeJoint *j = probe(w);
    if (c.two_bodies) j->flags |= dxJointFlagTwoBodies;
    if (c.disabled) dJointDisable(j);
    dJointAttach(j, c.body1, c.body2);
    EXPECT_EQ(j->IsActiveForStep(), c.active) << "case " << (&c - cases);
    EXPECT_EQ(dJointIsEnabled(j), c.disabled ? 0 : 1);
  }
  ProbeJoint *j = probe(w);
  dJointDisable(j);
  dJointAttach(j, a, b);  // attachment leaves the state alone
  EXPECT_EQ(dJointIsEnabled(j), 0);
  dJointEnable(j);
  EXPECT_EQ(dJointIsEnabled(j), 1);
}

TEST_F(Joints, NullJointAddsNoRows) {
  dJointID j = dJointCreateNull(w, nullptr);
  EXPECT_EQ(dJointGetType(j), dJointKindNull);
  dJointRowCount rows = {9, 9};
  j->CountRows(rows);
  EXPECT_EQ(rows.row_count, 0);
  EXPECT_EQ(rows.unbounded_count, 0);
  uint8_t max = 9;
  j->MaxRows(max);
  EXPECT_EQ(max, 0);

  // Fresh joints carry nothing but their world.
  EXPECT_EQ(dJointGetData(j), nullptr);
  EXPECT_EQ(dJointGetFeedback(j), nullptr);
  EXPECT_EQ(j->flags, 0u);
  EXPECT_EQ(w->first_joint, j);
  dJointForces fb;
  int user;
  dJointSetFeedback(j, &fb);
  dJointSetData(j, &user);
  EXPECT_EQ(dJointGetFeedback(j), &fb);
  EXPECT_EQ(dJointGetData(j), &user);
}

TEST(JointsDeathTest, NullJointRowsAndOversizedGroupItemsAreInternalErrors) {
  dWorldID w = dWorldCreate();
  dJointID j = dJointCreateNull(w, nullptr);
  EXPECT_DEATH(j->FillRows(1, 1, 6, nullptr, nullptr, 2, nullptr, nullptr, nullptr),
               "this should never get called");

  struct HugeJoint : ProbeJoint {
    explicit HugeJoint(dxWorld *w) : ProbeJoint(w) {}
    size_t ObjectSize() const override { return sizeof(*this); }
    char more[16384];
  };
  dJointGroupID g = dJointGroupCreate();
  EXPECT_DEATH(zel::jointCreate<HugeJoint>(w, g), "num_bytes too large");
  dJointGroupDestroy(g);
  dWorldDestroy(w);
}

TEST(JointCreation, ReturnsNullWhenMemoryRunsOut) {
  dWorldID w = dWorldCreate();
  dSetAllocHandler([](uint32_t) -> void * { return nullptr; });
  EXPECT_EQ(dJointCreateNull(w, nullptr), nullptr);
  dSetAllocHandler(nullptr);
  EXPECT_EQ(w->joint_count, 0);
  dWorldDestroy(w);
}

}  // namespace
