// The hash space's pass and the memory hooks: the pass keeps its tables
// between calls, so that passes over a scene that keeps its size ask nothing
// of the allocator, and a refused table ends the pass with no pair and no
// lost block.
#include <random>

#include "alloc_counter.h"
#include "collision_test_support.h"

using namespace zeltest;

namespace {

// Boxes of a few sizes scattered over a slab, plus a ground plane: a pass
// fills every table, the big-box list included.
std::vector<TestGeom *> scatterBoxes(dSpaceID space, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<TestGeom *> geoms;
  for (int i = 0; i < n; ++i) {
    const float size = std::ldexp(0.5f + u(rng), static_cast<int>(u(rng) * 5) - 2);
    const float x = (u(rng) - 0.5f) * 80, y = (u(rng) - 0.5f) * 80, z = u(rng) * 6;
    geoms.push_back(makeBox(space, x, x + size, y, y + size, z, z + size));
  }
  const float inf = dInfinity;
  geoms.push_back(makeBox(space, -inf, inf, -inf, inf, -inf, 0.5f, dClassPlane));
  dSpaceClean(space);
  return geoms;
}

// Boxes piled into one small region, far more pairs per box than a packing
// gives: the list of pairs met has to grow in the middle of a pass.
std::vector<TestGeom *> crowdBoxes(dSpaceID space, int n) {
  std::vector<TestGeom *> geoms;
  for (int i = 0; i < n; ++i) {
    const float x = 0.01f * static_cast<float>(i % 10), y = 0.01f * static_cast<float>(i / 10);
    geoms.push_back(makeBox(space, x, x + 1, y, y + 1, 0, 1));
  }
  dSpaceClean(space);
  return geoms;
}

PairList bruteForce(const std::vector<TestGeom *> &geoms) {
  PairList pairs;
  for (size_t i = 0; i < geoms.size(); ++i)
    for (size_t j = i + 1; j < geoms.size(); ++j) {
      const dScalar *a = geoms[i]->aabb, *b = geoms[j]->aabb;
      if (a[0] <= b[1] && b[0] <= a[1] && a[2] <= b[3] && b[2] <= a[3] && a[4] <= b[5] &&
          b[4] <= a[5])
        pairs.push_back({geoms[i], geoms[j]});
    }
  return unordered(pairs);
}

class HashSpaceMemory : public CollisionTest {};

TEST_F(HashSpaceMemory, PassesAfterTheFirstAskNothingOfTheAllocator) {
  AllocCounter counter;
  dSpaceID space = dHashSpaceCreate(nullptr);
  std::vector<TestGeom *> geoms = scatterBoxes(space, 4000, 3u);
  PairList first;
  counter.Reset();
  dSpaceCollide(space, &first, recordPair);
  ASSERT_GT(first.size(), 2000u) << "the scene should have plenty of pairs";
  EXPECT_GT(counter.Allocations(), 0) << "the tables are to come through the hooks";

  PairList again;
  again.reserve(first.size());
  counter.Reset();
  for (int pass = 0; pass < 3; ++pass) {
    again.clear();
    dSpaceCollide(space, &again, recordPair);
    // Tables left over from the last pass must not leak into this one.
    EXPECT_TRUE(again == first) << "pass " << pass;
  }
  EXPECT_EQ(counter.Requests(), 0);

  // Moved as a whole (by exact steps), the boxes cross other cell borders
  // but keep their pairs: still nothing is asked for.
  const PairList firstSet = unordered(first);
  for (int pass = 1; pass <= 4; ++pass) {
    for (TestGeom *g : geoms) {
      if (g->type == dClassPlane) continue;
      for (int k = 0; k < 4; ++k) g->box[k] += 0.375f;
      zel::markGeomMoved(g);
    }
    again.clear();
    dSpaceCollide(space, &again, recordPair);
    EXPECT_TRUE(unordered(again) == firstSet) << "moved " << pass;
  }
  EXPECT_EQ(counter.Requests(), 0);

  dSpaceDestroy(space);
  EXPECT_EQ(counter.SizeMismatches(), 0);
}

TEST_F(HashSpaceMemory, BoxesMovingOntoCellCornersAskNothing) {
  // Cubes of side 0.75 (cells of side 1), first each inside one cell, then
  // moved half a cell so that each lies across eight.
  AllocCounter counter;
  dSpaceID space = dHashSpaceCreate(nullptr);
  std::vector<TestGeom *> geoms;
  for (int i = 0; i < 64; ++i) {
    const float x = 2.0f * static_cast<float>(i % 4) + 0.125f;
    const float y = 2.0f * static_cast<float>(i / 4 % 4) + 0.125f;
    const float z = 2.0f * static_cast<float>(i / 16) + 0.125f;
    geoms.push_back(makeBox(space, x, x + 0.75f, y, y + 0.75f, z, z + 0.75f));
  }
  // Two of them overlap throughout.
  geoms[1]->box[0] = geoms[0]->box[1] - 0.25f;
  geoms[1]->box[1] = geoms[1]->box[0] + 0.75f;
  dSpaceClean(space);
  PairList got;
  dSpaceCollide(space, &got, recordPair);
  ASSERT_EQ(got.size(), 1u);
  counter.Reset();
  for (TestGeom *g : geoms) {
    for (int k = 0; k < 6; ++k) g->box[k] += 0.5f;
    zel::markGeomMoved(g);
  }
  got.clear();
  dSpaceCollide(space, &got, recordPair);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(counter.Requests(), 0);
  dSpaceDestroy(space);
}

// Passes the first `g_grant` requests on to the counting hooks and refuses
// the rest.
dAllocFn *g_alloc = nullptr;
dReallocFn *g_realloc = nullptr;
int g_grant = 0, g_refused = 0;
void *grantingAlloc(uint32_t size) {
  if (g_grant == 0) return ++g_refused, nullptr;
  --g_grant;
  return g_alloc(size);
}
void *grantingRealloc(void *p, uint32_t oldsize, uint32_t newsize) {
  if (g_grant == 0) return ++g_refused, nullptr;
  --g_grant;
  return g_realloc(p, oldsize, newsize);
}

TEST_F(HashSpaceMemory, ARefusedTableEndsThePassWithNoPairsAndLosesNothing) {
  AllocCounter counter;
  g_alloc = dGetAllocHandler();
  g_realloc = dGetReallocHandler();
  // Refuse everything, then the second request on, then the third, ...
  // until a first pass gets all it asks for.
  for (int crowd = 0; crowd < 2; ++crowd) {
    bool completed = false;
    for (int grant = 0; grant < 64 && !completed; ++grant) {
      SCOPED_TRACE(::testing::Message() << (crowd ? "crowd " : "scatter ") << grant);
      counter.Reset();
      dSpaceID space = dHashSpaceCreate(nullptr);
      const std::vector<TestGeom *> geoms =
          crowd ? crowdBoxes(space, 100) : scatterBoxes(space, 300, 5u);
      const PairList expected = bruteForce(geoms);
      ASSERT_GT(expected.size(), 40u);

      g_grant = grant;
      g_refused = 0;
      dSetAllocHandler(grantingAlloc);
      dSetReallocHandler(grantingRealloc);
      PairList got;
      dSpaceCollide(space, &got, recordPair);
      dSetAllocHandler(g_alloc);
      dSetReallocHandler(g_realloc);
      completed = g_refused == 0;
      if (completed) {
        EXPECT_TRUE(unordered(got) == expected);
      } else {
        EXPECT_TRUE(got.empty()) << got.size() << " pairs reported";
      }

      // The space recovers on its next pass.
      got.clear();
      dSpaceCollide(space, &got, recordPair);
      EXPECT_TRUE(unordered(got) == expected);

      dSpaceDestroy(space);
      EXPECT_EQ(counter.LiveBytes(), 0) << "blocks not given back";
      EXPECT_EQ(counter.SizeMismatches(), 0);
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
