// Quadtree and sweep-and-prune spaces: pair sets against the simple space
// and a brute-force box test on random scenes that move between calls,
// geoms against a space, membership, the index lookup and cleanup.
#include <minizel/space_kinds.h>

#include <cmath>
#include <functional>
#include <random>

#include "collision/space_quadtree.h"
#include "collision_test_support.h"

using namespace zeltest;

namespace {

// Every eligible pair passing the filter; `unbounded` says which geoms skip
// the box test (the sweep-and-prune space's geoms unbounded on its sweep axis).
PairList bruteForce(const std::vector<TestGeom *> &geoms,
                    const std::function<bool(const dxGeom *)> &unbounded) {
  PairList pairs;
  for (size_t i = 0; i < geoms.size(); ++i) {
    for (size_t j = i + 1; j < geoms.size(); ++j) {
      TestGeom *a = geoms[i], *b = geoms[j];
      if (!a->isEligible() || !b->isEligible()) continue;
      if (a->body != nullptr && a->body == b->body) continue;
      if (!(a->category_bits & b->collide_bits) && !(a->collide_bits & b->category_bits)) continue;
      bool overlap = true;
      if (!unbounded(a) && !unbounded(b))
        for (int k = 0; k < 6; k += 2)
          if (a->aabb[k] > b->aabb[k + 1] || b->aabb[k] > a->aabb[k + 1]) overlap = false;
      if (overlap) pairs.push_back({a, b});
    }
  }
  return unordered(pairs);
}

// Boxes of many sizes over a 200 x 200 area (some beyond the quadtree's
// rectangle), with disabled, zero-sized and filtered geoms, geoms on one
// body, boxes sharing a face or a minimum, and optionally planes.
std::vector<TestGeom *> randomScene(dSpaceID space, dBodyID body, int n, unsigned seed,
                                    bool planes) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<TestGeom *> geoms;
  for (int i = 0; i < n; ++i) {
    const float size = std::ldexp(0.3f + u(rng), static_cast<int>(u(rng) * 10) - 3);
    const float x = (u(rng) - 0.5f) * 220, y = (u(rng) - 0.5f) * 220, z = (u(rng) - 0.5f) * 20;
    TestGeom *g = makeBox(space, x, x + size, y, y + size * (0.2f + u(rng)), z,
                          z + size * (0.2f + u(rng)));
    const float r = u(rng);
    if (r < 0.03f) dGeomDisable(g);
    else if (r < 0.05f) g->flags |= dGeomFlagZeroSized;
    else if (r < 0.10f) dGeomSetCategoryBits(g, 2), dGeomSetCollideBits(g, 2);
    else if (r < 0.12f) g->body = body;  // the filter reads the link only
    geoms.push_back(g);
  }
  for (int i = 0; i < 20; ++i) {
    const TestGeom *t = geoms[static_cast<size_t>(i) * 5];
    geoms.push_back(makeBox(space, t->box[1], t->box[1] + 2, t->box[2], t->box[3], t->box[4],
                            t->box[5]));  // touching face
    geoms.push_back(makeBox(space, t->box[0], t->box[0] + 1, t->box[2], t->box[2] + 1, t->box[4],
                            t->box[4] + 1));  // equal minima
    geoms.push_back(makeBox(space, t->box[0], t->box[1], t->box[3], t->box[3] + 1, t->box[4],
                            t->box[5]));  // touching in y
    geoms.push_back(makeBox(space, t->box[0], t->box[1], t->box[2], t->box[3], t->box[5],
                            t->box[5] + 1));  // touching in z
  }
  if (planes) {
    const float inf = dInfinity;
    geoms.push_back(makeBox(space, -inf, inf, -inf, inf, -inf, -5, dClassPlane));
    geoms.push_back(makeBox(space, 90, inf, -inf, inf, -inf, inf, dClassPlane));
    geoms.push_back(makeBox(space, -inf, inf, -inf, 50, -inf, inf, dClassPlane));
  }
  return geoms;
}

// Move about a tenth of the geoms, some across the quadtree's block lines.
void moveSome(std::vector<TestGeom *> &geoms, std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-1, 1);
  for (size_t i = 0; i < geoms.size(); ++i) {
    TestGeom *g = geoms[i];
    if (g->type == dClassPlane || rng() % 10 != 0) continue;
    const float dx = 30 * u(rng), dy = 30 * u(rng);
    g->box[0] += dx, g->box[1] += dx, g->box[2] += dy, g->box[3] += dy;
    zel::markGeomMoved(g);
  }
}

struct Kind {
  const char *name;
  std::function<dSpaceID()> make;
  int sweep_axis;  // -1: not a sweep-and-prune space
};

dSpaceID quadtree(int depth) {
  const dVec3 centre = {0, 0, 0, 0}, extents = {100, 100, 10, 0};
  return dQuadTreeSpaceCreate(nullptr, centre, extents, depth);
}

class SpaceKindsTest : public CollisionTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(SpaceKindsTest, PairsEqualTheSimpleSpaceAndBruteForceWhileGeomsMove) {
  const Kind kind = GetParam();
  dWorldID w = dWorldCreate();
  dBodyID body = dBodyCreate(w);
  for (bool planes : {false, true}) {
    dSpaceID space = kind.make();
    std::vector<TestGeom *> geoms = randomScene(space, body, 2000, planes ? 5 : 6, planes);
    auto unbounded = [&](const dxGeom *g) {
      return kind.sweep_axis >= 0 && g->aabb[2 * kind.sweep_axis + 1] == dInfinity;
    };
    std::mt19937 rng(3);
    for (int call = 0; call < 4; ++call) {
      SCOPED_TRACE(::testing::Message() << kind.name << " planes " << planes << " call " << call);
      PairList got;
      dSpaceCollide(space, &got, recordPair);
      const PairList set = unordered(got);
      EXPECT_EQ(std::adjacent_find(set.begin(), set.end()), set.end()) << "a pair came twice";
      const PairList expected = bruteForce(geoms, unbounded);
      EXPECT_GT(expected.size(), 300u);
      EXPECT_TRUE(set == expected) << set.size() << " pairs, expected " << expected.size();
      if (!planes) {
        // Without unbounded geoms, exactly what the simple space reports.
        dSpaceID simple = dSimpleSpaceCreate(nullptr);
        dSpaceSetCleanup(simple, 0);
        for (TestGeom *g : geoms) {
          dSpaceRemove(space, g);
          dSpaceAdd(simple, g);
        }
        PairList reference;
        dSpaceCollide(simple, &reference, recordPair);
        for (TestGeom *g : geoms) {
          dSpaceRemove(simple, g);
          dSpaceAdd(space, g);
        }
        dSpaceDestroy(simple);
        EXPECT_TRUE(set == unordered(reference));
      }
      moveSome(geoms, rng);
    }
    dSpaceDestroy(space);
  }
  dWorldDestroy(w);
}

// A geom against the space (member or not): every member it meets, reported
// (member, geom) with the geom handed in second. A member meets itself, as
// in the simple space (dCollide answers such a pair with no contacts).
TEST_P(SpaceKindsTest, GeomAgainstTheSpaceFindsEveryMemberItMeets) {
  const Kind kind = GetParam();
  dSpaceID space = kind.make();
  std::vector<TestGeom *> geoms = randomScene(space, nullptr, 800, 9, false);
  TestGeom *outside = makeBox(nullptr, -30, 40, -20, 60, -5, 5);
  TestGeom *straddling = makeBox(nullptr, -1, 1, -80, 80, -5, 5);
  for (TestGeom *probe : {outside, straddling, geoms[3], geoms[100]}) {
    PairList got;
    dSpaceCollide2(space, probe, &got, recordPair);
    PairList expected;
    for (TestGeom *m : geoms) {
      if (!m->isEligible()) continue;
      bool overlap = true;
      for (int k = 0; k < 6; k += 2)
        if (m->aabb[k] > probe->aabb[k + 1] || probe->aabb[k] > m->aabb[k + 1]) overlap = false;
      if (overlap) expected.push_back({m, probe});
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << kind.name;
  }
  dGeomDestroy(outside);
  dGeomDestroy(straddling);
  dSpaceDestroy(space);
}

TEST_P(SpaceKindsTest, CleanupDecidesWhetherMembersDieWithTheSpace) {
  const Kind kind = GetParam();
  for (int mode : {0, 1}) {
    dSpaceID space = kind.make();
    dSpaceSetCleanup(space, mode);
    std::vector<TestGeom *> geoms;
    for (int i = 0; i < 10; ++i) geoms.push_back(makeCube(space, 1));
    dSpaceClean(space);
    for (int i = 0; i < 5; ++i) zel::markGeomMoved(geoms[i]);  // some in each list
    TestGeom::destroyed = 0;
    dSpaceDestroy(space);
    EXPECT_EQ(TestGeom::destroyed, mode ? 10 : 0);
    if (!mode)
      for (TestGeom *g : geoms) {
        EXPECT_EQ(dGeomGetSpace(g), nullptr);
        dGeomDestroy(g);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, SpaceKindsTest,
    ::testing::Values(Kind{"quadtree", [] { return quadtree(5); }, -1},
                      Kind{"quadtree_depth0", [] { return quadtree(0); }, -1},
                      Kind{"sap_xyz", [] { return dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ); }, 0},
                      Kind{"sap_xzy", [] { return dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XZY); }, 0},
                      Kind{"sap_yzx", [] { return dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_YZX); }, 1},
                      Kind{"sap_zyx", [] { return dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_ZYX); }, 2}),
    [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

//------------------------------------ Sweep and prune ---------------------------------------------

class SAPSpaceTest : public CollisionTest {};

TEST_F(SAPSpaceTest, UnboundedGeomsComeFirstAndMeetEveryoneWithoutBoxTests) {
  dSpaceID space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
  const float inf = dInfinity;
  TestGeom *plane = makeBox(space, -inf, inf, -inf, inf, -inf, 0, dClassPlane);
  TestGeom *a = makeBox(space, 0, 1, 0, 1, 5, 6);  // far above the plane's box
  TestGeom *b = makeBox(space, 0, 1, 0, 1, 5, 6);  // equal minima: one pair
  PairList got;
  dSpaceCollide(space, &got, recordPair);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<dGeomID, dGeomID>(a, b)));
  EXPECT_EQ(got[1].first, plane);
  EXPECT_EQ(got[2].first, plane);
  // Unchanged scene: the same pairs in the same order.
  PairList again;
  dSpaceCollide(space, &again, recordPair);
  EXPECT_EQ(again, got);
  dSpaceDestroy(space);
}

TEST_F(SAPSpaceTest, AxisOrderZeroTestsOnlyX) {
  dSpaceID space = dSweepAndPruneSpaceCreate(nullptr, 0);
  makeBox(space, 0, 1, 0, 1, 0, 1);
  makeBox(space, 0.5f, 2, 50, 51, -40, -30);  // apart in y and z
  makeBox(space, 3, 4, 0, 1, 0, 1);
  PairList got;
  dSpaceCollide(space, &got, recordPair);
  EXPECT_EQ(got.size(), 1u);
  dSpaceDestroy(space);
}

TEST_F(SAPSpaceTest, IndexWalksTheMovedListThenTheRest) {
  dSpaceID space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
  TestGeom *g[4];
  for (TestGeom *&x : g) x = makeCube(space, 1);
  dSpaceClean(space);  // all refreshed, in order
  zel::markGeomMoved(g[2]);  // g[3] takes its slot in the refreshed list
  EXPECT_EQ(dSpaceGetGeom(space, 0), g[2]);
  EXPECT_EQ(dSpaceGetGeom(space, 1), g[0]);
  EXPECT_EQ(dSpaceGetGeom(space, 2), g[1]);
  EXPECT_EQ(dSpaceGetGeom(space, 3), g[3]);
  EXPECT_EQ(dSpaceGetGeom(space, 4), nullptr);
  EXPECT_EQ(dSpaceGetNumGeoms(space), 4);
  dSpaceRemove(space, g[0]);
  EXPECT_EQ(dSpaceGetNumGeoms(space), 3);
  EXPECT_EQ(dSpaceGetGeom(space, 1), g[3]);
  dGeomDestroy(g[0]);
  dSpaceDestroy(space);
}

//------------------------------------ Quadtree ----------------------------------------------------

class QuadTreeSpaceTest : public CollisionTest {};

TEST_F(QuadTreeSpaceTest, GeomsRefileWhenTheyCrossBlockLines) {
  dSpaceID space = quadtree(3);
  TestGeom *a = makeBox(space, 10, 11, 10, 11, 0, 1);
  TestGeom *b = makeBox(space, -60, -59, -60, -59, 0, 1);
  PairList got;
  dSpaceCollide(space, &got, recordPair);
  EXPECT_TRUE(got.empty());
  // b jumps into a's block: the next enumeration files it there first.
  b->box[0] = 10.5f, b->box[1] = 11.5f, b->box[2] = 10.5f, b->box[3] = 11.5f;
  zel::markGeomMoved(b);
  dSpaceCollide(space, &got, recordPair);
  EXPECT_EQ(unordered(got), unordered(PairList{{a, b}}));
  dSpaceDestroy(space);
}

// Boxes touching exactly on the block lines still meet: a box ending on a
// line does not fit the block below it, and a block whose edge a box
// touches is searched.
TEST_F(QuadTreeSpaceTest, BoxesTouchingOnBlockLinesMeet) {
  dSpaceID space = quadtree(3);
  TestGeom *left = makeBox(space, -1, 0, 10, 11, 0, 1);   // ends on the middle line x = 0
  TestGeom *right = makeBox(space, 0, 1, 10, 11, 0, 1);   // starts on it
  TestGeom *across = makeBox(space, -2, 0, -1, 1, 0, 1);  // straddles y = 0, ends on x = 0
  TestGeom *quarter = makeBox(space, 0, 1, -60, -0.5f, 0, 1);
  makeBox(space, 80, 81, -90, -89, 0, 1);  // so that the quarter is searched for its rectangle
  PairList got;
  dSpaceCollide(space, &got, recordPair);
  EXPECT_EQ(unordered(got), unordered(PairList{{left, right}, {across, quarter}}));
  dSpaceDestroy(space);
}

// Members are filed in the child whose rectangle holds them, in the order
// (-x, -y), (-x, +y), (+x, -y), (+x, +y); a member meets the members of the
// blocks above its own.
TEST_F(QuadTreeSpaceTest, ChildOrderAndMembersAbove) {
  dSpaceID space = quadtree(1);
  TestGeom *q[4] = {makeBox(space, -50, -49, -50, -49, 0, 1), makeBox(space, -50, -49, 50, 51, 0, 1),
                    makeBox(space, 50, 51, -50, -49, 0, 1), makeBox(space, 50, 51, 50, 51, 0, 1)};
  TestGeom *big = makeBox(space, -60, 60, -60, 60, 0, 1);  // stays in the root
  dSpaceClean(space);
  const dxQuadTreeBlock *root = reinterpret_cast<const dxQuadTreeBlock *>(q[0]->space_word_b)->parent;
  ASSERT_NE(root, nullptr);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(reinterpret_cast<const dxQuadTreeBlock *>(q[k]->space_word_b), root->children + k);
  EXPECT_EQ(reinterpret_cast<const dxQuadTreeBlock *>(big->space_word_b), root);
  PairList got;
  dSpaceCollide2(space, q[2], &got, recordPair);
  EXPECT_EQ(unordered(got), unordered(PairList{{q[2], q[2]}, {big, q[2]}}));
  dSpaceDestroy(space);
}

TEST_F(QuadTreeSpaceTest, GetGeomIsAnInternalError) {
  dSpaceID space = quadtree(2);
  makeCube(space, 1);
  EXPECT_DEATH(dSpaceGetGeom(space, 0), "dxQuadTreeSpace::getGeom\\(\\) not yet implemented");
  dSpaceDestroy(space);
}

}  // namespace
