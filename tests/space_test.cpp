// Spaces: pair sets against a brute-force box test, the filter and its order,
// membership and the list, nesting, dSpaceCollide2, cleanup.
#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <set>

#include "collision_test_support.h"

using namespace zeltest;

namespace {

typedef dSpaceID (*SpaceMaker)(dSpaceID);

// Brute force over every pair of eligible members: the filter's rules
// written out independently of any space.
PairList bruteForcePairs(const std::vector<TestGeom *> &geoms) {
  PairList pairs;
  for (size_t i = 0; i < geoms.size(); ++i) {
    for (size_t j = i + 1; j < geoms.size(); ++j) {
      TestGeom *a = geoms[i], *b = geoms[j];
      if (!a->isEligible() || !b->isEligible()) continue;
      if (a->body != nullptr && a->body == b->body) continue;
      if (!(a->category_bits & b->collide_bits) && !(a->collide_bits & b->category_bits)) continue;
      bool overlap = true;
      for (int k = 0; k < 6; k += 2)
        if (a->aabb[k] > b->aabb[k + 1] || b->aabb[k] > a->aabb[k + 1]) overlap = false;
      if (overlap) pairs.push_back({a, b});
    }
  }
  return unordered(pairs);
}

// A scene of boxes whose sizes spread over many grid levels, with a few
// planes (infinite boxes), disabled and zero-sized geoms, masks that do not
// meet and geoms sharing a body.
struct RandomScene {
  RandomScene(dSpaceID space, dBodyID body, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < n; ++i) {
      const float size = std::ldexp(0.3f + u(rng), static_cast<int>(u(rng) * 16) - 6);
      const float x = (u(rng) - 0.5f) * 200, y = (u(rng) - 0.5f) * 200, z = (u(rng) - 0.5f) * 40;
      const float sy = size * (0.2f + u(rng)), sz = size * (0.2f + u(rng));
      TestGeom *g = makeBox(space, x, x + size, y, y + sy, z, z + sz);
      const float r = u(rng);
      if (r < 0.03f) dGeomDisable(g);
      else if (r < 0.05f) g->flags |= dGeomFlagZeroSized;
      else if (r < 0.10f) dGeomSetCategoryBits(g, 2), dGeomSetCollideBits(g, 2);
      else if (r < 0.15f) dGeomSetCategoryBits(g, 4), dGeomSetCollideBits(g, 4);
      else if (r < 0.17f) g->body = body;  // the filter reads the link only
      geoms.push_back(g);
    }
    // Boxes exactly touching others, and boxes of size zero.
    for (int i = 0; i < 20; ++i) {
      const TestGeom *t = geoms[static_cast<size_t>(i) * 7];
      geoms.push_back(makeBox(space, t->box[1], t->box[1] + 1, t->box[2], t->box[3], t->box[4],
                              t->box[5]));
      geoms.push_back(makeBox(space, t->box[0], t->box[0], t->box[2], t->box[2], t->box[4],
                              t->box[4]));
    }
    const float inf = dInfinity;
    geoms.push_back(makeBox(space, -inf, inf, -inf, inf, -inf, 0, dClassPlane));   // ground
    geoms.push_back(makeBox(space, -inf, inf, -inf, inf, 15, inf, dClassPlane));   // ceiling
    geoms.push_back(makeBox(space, 90, inf, -inf, inf, -inf, inf, dClassPlane));   // wall
    geoms.push_back(makeBox(space, -1e4f, 1e4f, -1e4f, 1e4f, -5, 5));              // huge box
    dSpaceClean(space);
  }
  std::vector<TestGeom *> geoms;
};

struct SpaceKind {
  const char *name;
  SpaceMaker make;
  int minlevel, maxlevel;  // hash levels, when set
};

class SpacePairsTest : public CollisionTest, public ::testing::WithParamInterface<SpaceKind> {};

TEST_P(SpacePairsTest, ReportsExactlyTheBruteForcePairsEachOnce) {
  const SpaceKind kind = GetParam();
  dWorldID w = dWorldCreate();
  dBodyID body = dBodyCreate(w);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    dSpaceID space = kind.make(nullptr);
    if (kind.minlevel <= kind.maxlevel) dHashSpaceSetLevels(space, kind.minlevel, kind.maxlevel);
    RandomScene scene(space, body, 3000, seed);
    const PairList expected = bruteForcePairs(scene.geoms);
    PairList got;
    dSpaceCollide(space, &got, recordPair);
    const PairList gotSet = unordered(got);
    EXPECT_EQ(std::adjacent_find(gotSet.begin(), gotSet.end()), gotSet.end())
        << "a pair was reported twice";
    EXPECT_EQ(gotSet.size(), expected.size()) << kind.name << " seed " << seed;
    EXPECT_TRUE(gotSet == expected) << kind.name << " seed " << seed;
    EXPECT_GT(expected.size(), 1000u) << "the scene should have plenty of pairs";

    // Move some geoms and ask again: the refresh sees only what moved.
    for (size_t i = 0; i < scene.geoms.size(); i += 11) {
      TestGeom *g = scene.geoms[i];
      if (g->type == dClassPlane) continue;
      for (int k = 0; k < 6; ++k) g->box[k] += (k < 2) ? 3.0f : 0.0f;
      zel::markGeomMoved(g);
    }
    got.clear();
    dSpaceCollide(space, &got, recordPair);
    EXPECT_TRUE(unordered(got) == bruteForcePairs(scene.geoms)) << kind.name << " after moving";
    dSpaceDestroy(space);
  }
  dWorldDestroy(w);
}

dSpaceID makeSimple(dSpaceID p) { return dSimpleSpaceCreate(p); }
dSpaceID makeHash(dSpaceID p) { return dHashSpaceCreate(p); }

INSTANTIATE_TEST_SUITE_P(
    Spaces, SpacePairsTest,
    ::testing::Values(SpaceKind{"simple", makeSimple, 1, 0}, SpaceKind{"hash", makeHash, 1, 0},
                      SpaceKind{"hash_narrow", makeHash, 0, 2},
                      SpaceKind{"hash_single", makeHash, 3, 3},
                      SpaceKind{"hash_wide", makeHash, -12, 20}),
    [](const ::testing::TestParamInfo<SpaceKind> &info) { return std::string(info.param.name); });

//------------------------------------ Filter and enumeration order -------------------------------

class SpaceTest : public CollisionTest {};

TEST_F(SpaceTest, FewerThanTwoMembersGiveNoPairs) {
  for (SpaceMaker make : {makeSimple, makeHash}) {
    dSpaceID s = make(nullptr);
    PairList got;
    dSpaceCollide(s, &got, recordPair);
    makeBox(s, 0, 1, 0, 1, 0, 1);
    dSpaceCollide(s, &got, recordPair);
    EXPECT_TRUE(got.empty());
    dSpaceDestroy(s);
  }
}

TEST_F(SpaceTest, FilterAsksBothGeomsInOrderAndStopsAtTheFirstRefusal) {
  dSpaceID s = dSimpleSpaceCreate(nullptr);
  TestGeom *a = makeBox(s, 0, 1, 0, 1, 0, 1);
  TestGeom *b = makeBox(s, 1, 2, 0, 1, 0, 1);  // touching a: overlaps
  std::vector<std::pair<dxGeom *, dxGeom *>> log;
  a->log = b->log = &log;
  PairList got;
  dSpaceCollide(s, &got, recordPair);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, b) << "the geom added last comes first";
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].first, b);
  EXPECT_EQ(log[1].first, a);

  // A refusal by the first geom spares the second the question.
  log.clear();
  got.clear();
  b->accept = 0;
  dSpaceCollide(s, &got, recordPair);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(log.size(), 1u);
  b->accept = 1;
  a->accept = 0;
  log.clear();
  dSpaceCollide(s, &got, recordPair);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(log.size(), 2u);

  // Masks are tested before the geoms are asked; one direction suffices.
  a->accept = 1;
  log.clear();
  dGeomSetCategoryBits(a, 1);
  dGeomSetCollideBits(a, 0);
  dGeomSetCategoryBits(b, 0);
  dGeomSetCollideBits(b, 1);
  dSpaceCollide(s, &got, recordPair);
  EXPECT_EQ(got.size(), 1u);
  dGeomSetCollideBits(b, 2);
  got.clear();
  log.clear();
  dSpaceCollide(s, &got, recordPair);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(log.empty());
  dSpaceDestroy(s);
}

TEST_F(SpaceTest, HashSpaceBigBoxesComeAfterTheGridPairs) {
  // x overlaps only the 3-unit box a; y and z overlap each other.
  // Entries in list order x, y, z (a is added first, so it is last).
  auto run = [](int minlevel, int maxlevel) {
    dSpaceID s = dHashSpaceCreate(nullptr);
    if (minlevel <= maxlevel) dHashSpaceSetLevels(s, minlevel, maxlevel);
    TestGeom *a = makeBox(s, 0, 3, 0, 1, 0, 1);
    TestGeom *z = makeBox(s, 10, 10.5f, 0, 0.5f, 0, 0.5f);
    TestGeom *y = makeBox(s, 10.25f, 10.75f, 0, 0.5f, 0, 0.5f);
    TestGeom *x = makeBox(s, 2.5f, 3.5f, 0, 0.5f, 0, 0.5f);
    PairList got;
    dSpaceCollide(s, &got, recordPair);
    const PairList gridFirst = {{x, a}, {y, z}}, bigLast = {{y, z}, {x, a}};
    const bool isBig = got == bigLast;
    EXPECT_TRUE(got == gridFirst || isBig);
    dSpaceDestroy(s);
    return isBig;
  };
  EXPECT_FALSE(run(1, 0)) << "default levels: a 3-unit box is a grid entry of level 2";
  EXPECT_TRUE(run(0, 0)) << "levels (0, 0): a 3-unit box is a big box";

  int lo = 0, hi = 0;
  dSpaceID s = dHashSpaceCreate(nullptr);
  dHashSpaceGetLevels(s, &lo, &hi);
  EXPECT_EQ(lo, -3);
  EXPECT_EQ(hi, 10);
  dHashSpaceSetLevels(s, 5, -5);  // stored as given
  dHashSpaceGetLevels(s, &lo, nullptr);
  dHashSpaceGetLevels(s, nullptr, &hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, -5);
  dSpaceDestroy(s);
}

TEST_F(SpaceTest, PlanesInAHashSpaceMeetEveryOverlappingMember) {
  dSpaceID s = dHashSpaceCreate(nullptr);
  const float inf = dInfinity;
  TestGeom *ground = makeBox(s, -inf, inf, -inf, inf, -inf, 0, dClassPlane);
  TestGeom *wall = makeBox(s, 5, inf, -inf, inf, -inf, inf, dClassPlane);
  TestGeom *resting = makeBox(s, 0, 1, 0, 1, 0, 1);      // touches the ground
  TestGeom *high = makeBox(s, 0, 1, 0, 1, 2, 3);
  TestGeom *corner = makeBox(s, 4.5f, 5.5f, 0, 1, -0.5f, 0.5f);
  PairList got;
  dSpaceCollide(s, &got, recordPair);
  const PairList expected = unordered(
      {{resting, ground}, {corner, ground}, {corner, wall}, {ground, wall}});
  EXPECT_TRUE(unordered(got) == expected);
  (void)high;
  dSpaceDestroy(s);
}

// Two overlapping boxes in a space of two: the tables are then tiny, so
// cells two apart share buckets; the pair must still come once, whichever
// axis the boxes are staggered along and whichever was added last.
TEST_F(SpaceTest, HashSpaceReportsAStaggeredPairOnceInATinyTable) {
  for (int axis = 0; axis < 3; ++axis) {
    for (int order = 0; order < 2; ++order) {
      dSpaceID s = dHashSpaceCreate(nullptr);
      float a[6] = {0.2f, 0.7f, 0.2f, 0.7f, 0.2f, 0.7f}, b[6];
      std::copy(a, a + 6, b);
      a[2 * axis] = 0.5f, a[2 * axis + 1] = 1.4f;  // cells 0 and 1 along the axis
      b[2 * axis] = 1.2f, b[2 * axis + 1] = 2.1f;  // cells 1 and 2
      const float *first = order == 0 ? a : b, *second = order == 0 ? b : a;
      makeBox(s, first[0], first[1], first[2], first[3], first[4], first[5]);
      makeBox(s, second[0], second[1], second[2], second[3], second[4], second[5]);
      PairList got;
      dSpaceCollide(s, &got, recordPair);
      EXPECT_EQ(got.size(), 1u) << "axis " << axis << " order " << order;
      dSpaceDestroy(s);
    }
  }
}

// A few boxes of different levels around the origin have cells of equal
// coordinates at every level (-1 and 0 on each axis), and a table of a few
// buckets puts many of them together: only nodes of one level may meet.
TEST_F(SpaceTest, HashSpaceTellsTheLevelsOfEqualCellsApartInATinyTable) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    dSpaceID s = dHashSpaceCreate(nullptr);
    std::vector<TestGeom *> boxes;
    const int count = 2 + trial % 4;
    for (int i = 0; i < count; ++i) {
      const float half = std::ldexp(0.3f + 0.6f * u(rng), static_cast<int>(u(rng) * 4) - 1);
      float b[6];
      for (int k = 0; k < 3; ++k) {
        const float centre = (u(rng) - 0.5f) * half;
        b[2 * k] = centre - half;
        b[2 * k + 1] = centre + half;
      }
      boxes.push_back(makeBox(s, b[0], b[1], b[2], b[3], b[4], b[5]));
    }
    PairList got;
    dSpaceCollide(s, &got, recordPair);
    EXPECT_EQ(unordered(got), bruteForcePairs(boxes)) << "trial " << trial;
    dSpaceDestroy(s);
  }
}

// Boxes whose cells lie 65536 cells apart agree in the low bits of their
// cell coordinates; sharing a bucket, they must still not be paired.
TEST_F(SpaceTest, HashSpaceKeepsFarApartCellsWithEqualLowBitsApart) {
  dSpaceID s = dHashSpaceCreate(nullptr);
  const float far = 65536.0f;
  TestGeom *a = makeBox(s, 0.1f, 0.85f, 0.1f, 0.85f, 0.1f, 0.85f);
  makeBox(s, far + 0.1f, far + 0.85f, 0.1f, 0.85f, 0.1f, 0.85f);
  makeBox(s, 0.1f, 0.85f, far + 0.1f, far + 0.85f, 0.1f, 0.85f);
  makeBox(s, 0.1f, 0.85f, 0.1f, 0.85f, far + 0.1f, far + 0.85f);
  makeBox(s, far + 0.5f, far + 1.2f, far + 0.1f, far + 0.85f, far + 0.1f, far + 0.85f);
  TestGeom *e = makeBox(s, 0.5f, 1.2f, 0.1f, 0.85f, 0.1f, 0.85f);
  PairList got;
  dSpaceCollide(s, &got, recordPair);
  EXPECT_EQ(unordered(got), unordered({{a, e}}));
  dSpaceDestroy(s);
}

//------------------------------------ Membership and the list ------------------------------------

TEST_F(SpaceTest, MembershipCountsAndTheIndexCache) {
  dSpaceID s = dSimpleSpaceCreate(nullptr);
  EXPECT_EQ(dSpaceGetClass(s), dClassSimpleSpace);
  EXPECT_EQ(dGeomIsSpace(reinterpret_cast<dGeomID>(s)), 1);
  EXPECT_EQ(s->flags, 21u);
  TestGeom *a = makeBox(s, 0, 1, 0, 1, 0, 1), *b = makeBox(s, 0, 1, 0, 1, 0, 1);
  TestGeom *c = makeBox(nullptr, 0, 1, 0, 1, 0, 1);
  dSpaceAdd(s, c);
  EXPECT_EQ(dSpaceGetNumGeoms(s), 3);
  EXPECT_EQ(dSpaceQuery(s, a), 1);
  EXPECT_EQ(dGeomGetSpace(c), s);

  // Sequential walks go through the cache: no list walk from the head.
  EXPECT_EQ(dSpaceGetGeom(s, 0), c);
  EXPECT_EQ(dSpaceGetGeom(s, 1), b);
  s->first = nullptr;  // a walk from the head would now find nothing
  EXPECT_EQ(dSpaceGetGeom(s, 2), a);
  EXPECT_EQ(dSpaceGetGeom(s, 3), nullptr);
  s->first = c;
  EXPECT_EQ(dSpaceGetGeom(s, 3), nullptr);
  EXPECT_EQ(dSpaceGetGeom(s, -2), c);
  EXPECT_EQ(dSpaceGetGeom(s, 1), b);

  // Removing invalidates the cache.
  EXPECT_EQ(dSpaceGetGeom(s, 0), c);
  dSpaceRemove(s, c);
  EXPECT_EQ(dSpaceGetGeom(s, 1), a) << "index 1 of what is left, not c's old successor";
  dSpaceAdd(s, c);
  dSpaceRemove(s, b);
  EXPECT_EQ(dSpaceGetNumGeoms(s), 2);
  EXPECT_EQ(dGeomGetSpace(b), nullptr);
  EXPECT_EQ(dSpaceGetGeom(s, 1), a);
  EXPECT_EQ(dSpaceGetGeom(s, 2), nullptr);

  // A geom of another space, or not in any, is left alone.
  dSpaceID other = dHashSpaceCreate(nullptr);
  dSpaceAdd(other, a);
  EXPECT_EQ(dGeomGetSpace(a), s);
  dSpaceRemove(other, a);
  dSpaceRemove(other, b);
  EXPECT_EQ(dSpaceGetNumGeoms(s), 2);
  EXPECT_EQ(dSpaceGetNumGeoms(other), 0);
  dSpaceDestroy(other);

  // The space's box is the union of all its members, disabled ones too.
  dGeomDisable(a);
  TestGeom *d = makeBox(s, -2, -1, 3, 4, 0, 0.5f);
  dScalar box[6];
  dGeomGetAABB(reinterpret_cast<dGeomID>(s), box);
  EXPECT_EQ(box[0], -2);
  EXPECT_EQ(box[1], 1);
  EXPECT_EQ(box[3], 4);
  EXPECT_EQ(box[4], 0);
  dSpaceRemove(s, a);
  dSpaceRemove(s, c);
  dSpaceRemove(s, d);
  dGeomGetAABB(reinterpret_cast<dGeomID>(s), box);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], 0) << "an empty space has a zero box";
  dGeomDestroy(a);
  dGeomDestroy(b);
  dGeomDestroy(c);
  dGeomDestroy(d);
  dSpaceDestroy(s);
}

TEST_F(SpaceTest, CleanupDecidesWhetherMembersDieWithTheSpace) {
  dSpaceID s = dSimpleSpaceCreate(nullptr);
  EXPECT_EQ(dSpaceGetCleanup(s), 1);
  TestGeom *a = makeBox(s, 0, 1, 0, 1, 0, 1), *b = makeBox(s, 0, 1, 0, 1, 0, 1);
  dSpaceSetCleanup(s, 7);
  EXPECT_EQ(dSpaceGetCleanup(s), 1);
  dSpaceSetCleanup(s, 0);
  EXPECT_EQ(dSpaceGetCleanup(s), 0);
  dSpaceDestroy(s);
  EXPECT_EQ(TestGeom::destroyed, 0);
  EXPECT_EQ(dGeomGetSpace(a), nullptr);
  EXPECT_EQ(a->space_next, nullptr);

  dSpaceID outer = dHashSpaceCreate(nullptr);
  dSpaceID inner = dSimpleSpaceCreate(outer);
  dSpaceAdd(inner, a);
  dSpaceAdd(outer, b);
  dSpaceDestroy(outer);
  EXPECT_EQ(TestGeom::destroyed, 2) << "members of nested spaces go too";

  dSpaceID m = dSimpleSpaceCreate(nullptr);
  EXPECT_EQ(dSpaceGetManualCleanup(m), 1);
  dSpaceSetManualCleanup(m, 1);
  EXPECT_EQ(dSpaceGetManualCleanup(m), 1);
  dSpaceSetManualCleanup(m, 0);
  EXPECT_EQ(dSpaceGetManualCleanup(m), 1);
  dSpaceSetSublevel(m, 3);
  EXPECT_EQ(dSpaceGetSublevel(m), 3);
  dSpaceDestroy(m);
}

TEST_F(SpaceTest, SkippedMembersAndSameBodyPairsAreNeverReported) {
  dWorldID w = dWorldCreate();
  dBodyID body = dBodyCreate(w);
  for (SpaceMaker make : {makeSimple, makeHash}) {
    dSpaceID s = make(nullptr);
    TestGeom *a = makeCube(s, 1), *b = makeCube(s, 1), *c = makeCube(s, 1), *d = makeCube(s, 1);
    dGeomSetBody(a, body);
    dGeomSetBody(b, body);
    dGeomDisable(c);
    d->flags |= dGeomFlagZeroSized;
    PairList got;
    dSpaceCollide(s, &got, recordPair);
    EXPECT_TRUE(got.empty());
    dGeomEnable(c);
    dSpaceCollide(s, &got, recordPair);
    EXPECT_EQ(unordered(got), unordered({{a, c}, {b, c}}));
    dSpaceDestroy(s);
  }
  dWorldDestroy(w);
}

// A near callback may change masks while the space enumerates (attaching a
// body moves the geom, which is outside the contract): every pair reported
// after the change is judged on the masks as they are then, including pairs
// whose masks did not meet when the pass began. One setter in each pass, so
// that each is seen to count.
struct MidPass {
  PairList got;
  TestGeom *off, *on;
  bool category;  // which setter the pass uses
};
void changeAtFirstPair(void *data, dGeomID a, dGeomID b) {
  MidPass *m = static_cast<MidPass *>(data);
  if (m->got.empty()) {
    if (m->category)
      dGeomSetCategoryBits(m->off, 0);
    else
      dGeomSetCollideBits(m->on, 1);
  }
  m->got.push_back({a, b});
}

TEST_F(SpaceTest, MasksChangedByTheNearCallbackReachTheLaterPairs) {
  for (SpaceMaker make : {makeSimple, makeHash}) {
    for (bool category : {true, false}) {
      dSpaceID s = make(nullptr);
      // A row of cubes, each overlapping its neighbours only; the cubes are
      // many, so that the first pair leaves room for the other roles.
      std::vector<TestGeom *> row;
      for (int i = 0; i < 16; ++i) row.push_back(makeBox(s, 0.9f * i, 0.9f * i + 1, 0, 1, 0, 1));
      for (TestGeom *g : row) dGeomSetCategoryBits(g, 1), dGeomSetCollideBits(g, 1);
      PairList dry;
      dSpaceCollide(s, &dry, recordPair);
      ASSERT_FALSE(dry.empty());
      std::vector<TestGeom *> free;
      for (TestGeom *g : row)
        if (g != dry[0].first && g != dry[0].second) free.push_back(g);
      // `off` meets the others one way only, until its category goes; `on`
      // meets nobody, until its collide bits come. Two more meet the others
      // one way each, as the first and as the second geom of their pairs.
      MidPass m;
      m.off = free[1];
      m.on = free[4];
      m.category = category;
      dGeomSetCollideBits(m.off, 0);
      dGeomSetCategoryBits(m.on, 0);
      dGeomSetCollideBits(m.on, 0);
      dGeomSetCollideBits(free[7], 0);
      dGeomSetCategoryBits(free[10], 0);
      // A pass with the masks as they start: the same first pair.
      PairList first;
      dSpaceCollide(s, &first, recordPair);
      EXPECT_EQ(unordered(first), unordered(bruteForcePairs(row)));
      ASSERT_FALSE(first.empty());
      ASSERT_EQ(unordered({first[0]}), unordered({dry[0]}));
      dSpaceCollide(s, &m, changeAtFirstPair);
      ASSERT_FALSE(m.got.empty());
      PairList expected = bruteForcePairs(row);
      const PairList head = unordered({m.got[0]});
      if (std::find(expected.begin(), expected.end(), head[0]) == expected.end())
        expected.push_back(head[0]);
      EXPECT_EQ(unordered(m.got), unordered(expected)) << (category ? "category" : "collide");
      dSpaceDestroy(s);
    }
  }
}

// The simple space asks each pair's eligibility as its walk reaches it: a
// geom the near callback enables takes part in the pairs the walk has not
// reached yet.
void enableAtFirstPair(void *data, dGeomID a, dGeomID b) {
  auto *m = static_cast<std::pair<PairList, dGeomID> *>(data);
  if (m->first.empty()) dGeomEnable(m->second);
  m->first.push_back({a, b});
}

TEST_F(SpaceTest, SimpleSpaceMeetsAGeomEnabledByTheNearCallbackLaterInItsWalk) {
  dSpaceID s = dSimpleSpaceCreate(nullptr);
  std::vector<TestGeom *> row;
  for (int i = 0; i < 10; ++i) row.push_back(makeBox(s, 0.9f * i, 0.9f * i + 1, 0, 1, 0, 1));
  std::pair<PairList, dGeomID> m;
  m.second = row[5];
  dGeomDisable(row[5]);
  dSpaceCollide(s, &m, enableAtFirstPair);
  ASSERT_FALSE(m.first.empty());
  // Pairs in the walk's order: rows by list position, then the column.
  auto place = [&](dGeomID g) {
    for (int i = 0; i < dSpaceGetNumGeoms(s); ++i)
      if (dSpaceGetGeom(s, i) == g) return i;
    return -1;
  };
  auto walkKey = [&](const std::pair<dGeomID, dGeomID> &p) {
    const int i = place(p.first), j = place(p.second);
    return std::make_pair(std::min(i, j), std::max(i, j));
  };
  const auto start = walkKey(m.first[0]);
  PairList expected = {m.first[0]};
  for (const auto &p : bruteForcePairs(row))
    if (walkKey(p) > start) expected.push_back(p);
  EXPECT_EQ(unordered(m.first), unordered(expected));
  bool met = false;
  for (const auto &p : m.first) met |= p.first == row[5] || p.second == row[5];
  EXPECT_TRUE(met);
  dSpaceDestroy(s);
}

//------------------------------------ Nesting and dSpaceCollide2 ---------------------------------

TEST_F(SpaceTest, NestedSpacesAreMembersWithTheUnionOfTheirBoxes) {
  dSpaceID outer = dHashSpaceCreate(nullptr);
  dSpaceID inner = dSimpleSpaceCreate(outer);
  TestGeom *in1 = makeBox(inner, 0, 1, 0, 1, 0, 1);
  TestGeom *in2 = makeBox(inner, 4, 5, 0, 1, 0, 1);
  TestGeom *out1 = makeBox(outer, 4.5f, 6, 0, 1, 0, 1);
  TestGeom *out2 = makeBox(outer, 20, 21, 0, 1, 0, 1);
  PairList got;
  dSpaceCollide(outer, &got, recordPair);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(unordered(got), unordered({{reinterpret_cast<dGeomID>(inner), out1}}));
  EXPECT_EQ(in1->flags & dGeomFlagMoved, 0u) << "the inner members were refreshed";

  // The usual callback descends: the inner space against the outside geom.
  got.clear();
  dSpaceCollide2(reinterpret_cast<dGeomID>(inner), out1, &got, recordPair);
  EXPECT_EQ(got, PairList({{in2, out1}}));

  // Moving an inner member grows the inner box on the next pass.
  in1->box[0] = 19.5f;
  in1->box[1] = 20.5f;
  zel::markGeomMoved(in1);
  got.clear();
  dSpaceCollide(outer, &got, recordPair);
  EXPECT_EQ(unordered(got), unordered({{reinterpret_cast<dGeomID>(inner), out1},
                                       {reinterpret_cast<dGeomID>(inner), out2}}));
  dSpaceDestroy(outer);
}

TEST_F(SpaceTest, Collide2KeepsTheCallersSidesInEveryCase) {
  dSpaceID big = dSimpleSpaceCreate(nullptr);
  dSpaceID small = dHashSpaceCreate(nullptr);
  TestGeom *b1 = makeBox(big, 0, 1, 0, 1, 0, 1);
  TestGeom *b2 = makeBox(big, 2, 3, 0, 1, 0, 1);
  TestGeom *b3 = makeBox(big, 9, 10, 0, 1, 0, 1);
  TestGeom *s1 = makeBox(small, 0.5f, 2.5f, 0, 1, 0, 1);
  TestGeom *lone = makeBox(nullptr, 2.5f, 9.5f, 0, 1, 0, 1);
  dGeomID gbig = reinterpret_cast<dGeomID>(big), gsmall = reinterpret_cast<dGeomID>(small);
  auto pairs = [](dGeomID o1, dGeomID o2) {
    PairList got;
    dSpaceCollide2(o1, o2, &got, recordPair);
    return got;
  };

  // Geom and space, either way round: the geom's side stays where it was named.
  EXPECT_EQ(pairs(lone, gbig), PairList({{lone, b3}, {lone, b2}}));
  EXPECT_EQ(pairs(gbig, lone), PairList({{b3, lone}, {b2, lone}}));
  // Two spaces of one level: the smaller one's members are handed to the
  // bigger one, and the pairs still come big side first when big is o1.
  EXPECT_EQ(pairs(gbig, gsmall), PairList({{b2, s1}, {b1, s1}}));
  EXPECT_EQ(pairs(gsmall, gbig), PairList({{s1, b2}, {s1, b1}}));
  // Members handed over go in whatever their flags; the enumerating space
  // skips its disabled members.
  dGeomDisable(s1);
  dGeomDisable(b2);
  EXPECT_EQ(pairs(gsmall, gbig), PairList({{s1, b1}}));
  EXPECT_EQ(pairs(gbig, gsmall), PairList({{b1, s1}}));
  dGeomEnable(s1);
  dGeomEnable(b2);
  // A deeper space is entered and the other is one geom.
  dSpaceSetSublevel(small, 1);
  EXPECT_EQ(pairs(gbig, gsmall), PairList({{gbig, s1}}));
  EXPECT_EQ(pairs(gsmall, gbig), PairList({{s1, gbig}}));
  // A space with itself is its own enumeration.
  PairList all;
  dSpaceCollide(big, &all, recordPair);
  EXPECT_EQ(pairs(gbig, gbig), all);
  // Two plain geoms are filtered directly.
  EXPECT_EQ(pairs(lone, s1), PairList({{lone, s1}}));
  EXPECT_TRUE(pairs(lone, b1).empty());
  dGeomDestroy(lone);
  dSpaceDestroy(big);
  dSpaceDestroy(small);
}

}  // namespace

//------------------------------------ Hash space report order ------------------------------------

namespace {

// The hash space's enumeration written out plainly: chained buckets filled
// newest first, a dense bitmap of the pairs seen, the search in entry order.
// The space must call back in exactly this order.
PairList hashReferenceOrder(dSpaceID space, int minlevel, int maxlevel) {
  struct Entry {
    int level, cell[6];
    dxGeom *g;
  };
  std::vector<Entry> entries;
  std::vector<dxGeom *> big;
  int top = minlevel - 1;
  for (dxGeom *g = space->first; g != nullptr; g = g->space_next) {
    if (!g->isEligible()) continue;
    const dScalar *b = g->aabb;
    bool infinite = false;
    for (int k = 0; k < 6; ++k) infinite = infinite || std::isinf(b[k]);
    int level = 0;
    if (!infinite) std::frexp(std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]}), &level);
    level = std::max(level, minlevel);
    if (infinite || level > maxlevel) {
      big.push_back(g);
      continue;
    }
    Entry e{level, {}, g};
    for (int k = 0; k < 6; ++k) e.cell[k] = static_cast<int>(std::floor(b[k] / std::ldexp(1.0, level)));
    entries.push_back(e);
    top = std::max(top, level);
  }
  const size_t n = entries.size(), T = 4 * n + 1, row = (n + 7) / 8;
  struct Node {
    int x, y, z;
    size_t entry;
  };
  std::vector<std::vector<Node>> buckets(T);
  auto bucket = [&](int level, int x, int y, int z) {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(level)) * 1000003u +
                                static_cast<uint32_t>(x) * 10007u + static_cast<uint32_t>(y) * 101u +
                                static_cast<uint32_t>(z)) % T);
  };
  for (size_t i = 0; i < n; ++i) {
    const Entry &e = entries[i];
    for (int x = e.cell[0]; x <= e.cell[1]; ++x)
      for (int y = e.cell[2]; y <= e.cell[3]; ++y)
        for (int z = e.cell[4]; z <= e.cell[5]; ++z) {
          auto &list = buckets[bucket(e.level, x, y, z)];
          list.insert(list.begin(), Node{x, y, z, i});
        }
  }
  std::vector<uint8_t> seen(n * row, 0);
  PairList order;
  auto report = [&](dxGeom *a, dxGeom *b) {
    PairList one;
    zel::filterPair(a, b, &one, recordPair);
    order.insert(order.end(), one.begin(), one.end());
  };
  for (size_t i = 0; i < n; ++i) {
    int c[6];
    std::copy(entries[i].cell, entries[i].cell + 6, c);
    for (int level = entries[i].level; level <= top; ++level) {
      for (int x = c[0]; x <= c[1]; ++x)
        for (int y = c[2]; y <= c[3]; ++y)
          for (int z = c[4]; z <= c[5]; ++z)
            for (const Node &node : buckets[bucket(level, x, y, z)]) {
              const Entry &o = entries[node.entry];
              if (node.entry == i || o.level != level || node.x != x || node.y != y || node.z != z)
                continue;
              const size_t lo = std::min(i, node.entry), hi = std::max(i, node.entry);
              uint8_t &byte = seen[lo * row + hi / 8];
              if (byte & (1u << (hi % 8))) continue;
              byte |= static_cast<uint8_t>(1u << (hi % 8));
              report(entries[i].g, o.g);
            }
      for (int k = 0; k < 6; ++k) c[k] >>= 1;
    }
  }
  for (const Entry &e : entries)
    for (dxGeom *g : big) report(e.g, g);
  for (size_t i = 0; i < big.size(); ++i)
    for (size_t j = i + 1; j < big.size(); ++j) report(big[i], big[j]);
  return order;
}

TEST_F(SpaceTest, HashSpaceReportsInTheOrderOfItsGridSearch) {
  dWorldID w = dWorldCreate();
  dBodyID body = dBodyCreate(w);
  const int levels[][2] = {{-3, 10}, {0, 3}, {-8, 12}};
  for (const auto &lv : levels) {
    dSpaceID space = dHashSpaceCreate(nullptr);
    dHashSpaceSetLevels(space, lv[0], lv[1]);
    RandomScene scene(space, body, 1500, 7u + static_cast<unsigned>(lv[0] + 10));
    PairList got;
    dSpaceCollide(space, &got, recordPair);
    const PairList expected = hashReferenceOrder(space, lv[0], lv[1]);
    EXPECT_EQ(got.size(), expected.size()) << lv[0] << " " << lv[1];
    EXPECT_TRUE(got == expected) << "levels " << lv[0] << " " << lv[1];
    dSpaceDestroy(space);
  }
  dWorldDestroy(w);
}

}  // namespace

namespace {

TEST_F(SpaceTest, HashSpaceTakesAnyLevelsAsGiven) {
  // Levels at the ends of the int range, and levels past what a float
  // scale can express, still find every pair.
  const int levels[][2] = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}, {200, 300}, {-300, -200},
                           {5, -5}};
  for (const auto &lv : levels) {
    dSpaceID s = dHashSpaceCreate(nullptr);
    dHashSpaceSetLevels(s, lv[0], lv[1]);
    TestGeom *a = makeBox(s, 0, 1, 0, 1, 0, 1), *b = makeBox(s, 1, 2, 0, 1, 0, 1);
    TestGeom *c = makeBox(s, -1e30f, -1e29f, 0, 1, 0, 1), *d = makeBox(s, -2e29f, 0, 0, 1, 0, 1);
    makeBox(s, 5, 6, 5, 6, 5, 6);
    PairList got;
    dSpaceCollide(s, &got, recordPair);
    EXPECT_EQ(unordered(got), unordered({{a, b}, {c, d}, {a, d}})) << lv[0] << " " << lv[1];
    dSpaceDestroy(s);
  }
}

}  // namespace
