// What each part of the library does with a refused allocation: spaces,
// mesh trees and their queries, body creation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include <minizel/minizel.h>

namespace {

// Refuses every request while `refuse_all` is set, requests of fewer than
// `refuse_below` bytes, and the `fail_at`-th; counts the blocks handed out.
long g_calls = 0, g_fail_at = -1, g_live = 0;
uint32_t g_refuse_below = 0;
bool g_refuse_all = false;
bool refuse(uint32_t size) {
  ++g_calls;
  return g_refuse_all || size < g_refuse_below || g_calls == g_fail_at;
}
void *refusingAlloc(uint32_t size) {
  if (refuse(size)) return nullptr;
  ++g_live;
  return std::malloc(size ? size : 1);
}
void *refusingRealloc(void *p, uint32_t, uint32_t size) {
  if (refuse(size)) return nullptr;
  if (p == nullptr) ++g_live;
  return std::realloc(p, size ? size : 1);
}
void countingFree(void *p, uint32_t) {
  if (p == nullptr) return;
  --g_live;
  std::free(p);
}

class Refusal : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    g_fail_at = -1;
    g_refuse_all = false;
    g_refuse_below = 0;
    g_live = 0;
    dSetAllocHandler(refusingAlloc);
    dSetReallocHandler(refusingRealloc);
    dSetFreeHandler(countingFree);
    dInitZEL();
  }
  void TearDown() override {
    dCloseZEL();
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    EXPECT_EQ(g_live, 0) << "blocks not given back";
  }
};

void collectPair(void *data, dGeomID a, dGeomID b) {
  auto *pairs = static_cast<std::set<std::pair<dGeomID, dGeomID>> *>(data);
  pairs->insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
}

std::set<std::pair<dGeomID, dGeomID>> pairsOf(dSpaceID s) {
  std::set<std::pair<dGeomID, dGeomID>> pairs;
  dSpaceCollide(s, &pairs, collectPair);
  return pairs;
}

// A space whose move queue cannot grow leaves the geom that did not fit out
// of pairing (never pairing it by a stale box), keeps it as a member that can
// be removed, and takes it back on its next move.
TEST_F(Refusal, SpaceThatCannotQueueAMoveLeavesTheGeomOutUntilItMovesAgain) {
  const dVec3 centre = {0, 0, 0, 0}, extents = {8, 8, 8, 0};
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "sweep and prune" : "quadtree");
    dSpaceID s = kind == 0 ? dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ)
                           : dQuadTreeSpaceCreate(nullptr, centre, extents, 3);
    ASSERT_NE(s, nullptr);
    // A geom the space has no room to index is not made.
    g_refuse_below = 64;  // the index grows in small steps; geoms and poses are larger
    EXPECT_EQ(dCreateSphere(s, 0.5f), nullptr);
    g_refuse_below = 0;
    EXPECT_EQ(dSpaceGetNumGeoms(s), 0);
    // One geom refreshed alone, then two more: every table has room for
    // three entries but the move queue for two only.
    dGeomID a = dCreateSphere(s, 0.5f);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(pairsOf(s).empty());
    dGeomID b = dCreateSphere(s, 0.5f), c = dCreateSphere(s, 0.5f);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    dGeomSetPosition(b, 0.6f, 0, 0);
    dGeomSetPosition(c, 3, 0, 0);
    EXPECT_EQ(pairsOf(s).size(), 1u);

    // All three move; the third finds no room, and its old box, where the
    // other two now are, must not pair it.
    g_refuse_all = true;
    dGeomSetPosition(a, 2.9f, 0, 0);
    dGeomSetPosition(b, 3.1f, 0, 0);
    dGeomSetPosition(c, -3, 0, 0);
    const auto without = pairsOf(s);
    g_refuse_all = false;
    EXPECT_EQ(without, (std::set<std::pair<dGeomID, dGeomID>>{a < b ? std::make_pair(a, b) : std::make_pair(b, a)}));
    EXPECT_EQ(dSpaceGetNumGeoms(s), 3);
    if (kind == 0) {
      // Still enumerated: the members together are a, b and c.
      std::set<dGeomID> members;
      for (int i = 0; i < 3; ++i) members.insert(dSpaceGetGeom(s, i));
      EXPECT_EQ(members, (std::set<dGeomID>{a, b, c}));
    }

    dGeomSetPosition(c, 3, 0, 0);
    EXPECT_EQ(pairsOf(s).size(), 3u);

    // Left out once more, then removed while out.
    g_refuse_all = true;
    dGeomSetPosition(a, 3, 0, 0);
    dGeomSetPosition(b, 3, 0, 0);
    dGeomSetPosition(c, 3, 0, 0);
    dGeomDestroy(c);
    EXPECT_EQ(pairsOf(s).size(), 1u);
    g_refuse_all = false;
    EXPECT_EQ(dSpaceGetNumGeoms(s), 2);
    dSpaceDestroy(s);
  }
}

// A flat grid of 2 * k * k triangles on z = 0, side 1.
struct Grid {
  std::vector<dScalar> v;
  std::vector<uint32_t> t;
  explicit Grid(int k) {
    for (int y = 0; y <= k; ++y)
      for (int x = 0; x <= k; ++x) v.insert(v.end(), {dScalar(x) - k / 2.0f, dScalar(y) - k / 2.0f, 0});
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x) {
        const uint32_t i = uint32_t(y * (k + 1) + x);
        t.insert(t.end(), {i, i + 1, i + uint32_t(k) + 2, i, i + uint32_t(k) + 2, i + uint32_t(k) + 1});
      }
  }
  void buildInto(dTriMeshDataID d) const {
    dGeomTriMeshDataBuildSingle(d, v.data(), 3 * sizeof(dScalar), int(v.size() / 3), t.data(),
                                int(t.size()), 3 * sizeof(uint32_t));
  }
};

int contactsWithSphere(dGeomID mesh, dScalar x, dScalar y, dScalar r) {
  dGeomID sphere = dCreateSphere(nullptr, r);
  dGeomSetPosition(sphere, x, y, 0.5f * r);
  dContactPoint out[64];
  const int n = dCollide(mesh, sphere, 64, out, sizeof(dContactPoint));
  dGeomDestroy(sphere);
  return n;
}

// A tree build refused at any of its requests leaves data that no mesh geom
// is made over; a build that went through answers like one made with
// plenty of memory.
TEST_F(Refusal, MeshTreeBuildRefusedAtAnyRequestGivesNoGeom) {
  const Grid grid(16);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  ASSERT_NE(d, nullptr);
  grid.buildInto(d);
  dGeomID ref = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  ASSERT_NE(ref, nullptr);
  const int expected = contactsWithSphere(ref, 0.3f, 0.2f, 0.7f);
  ASSERT_GT(expected, 0);
  dGeomDestroy(ref);

  g_calls = 0;
  grid.buildInto(d);
  const long requests = g_calls;
  ASSERT_GT(requests, 2);  // scratch, nodes and the growing task list
  for (long n = 1; n <= requests; ++n) {
    SCOPED_TRACE(n);
    g_calls = 0;
    g_fail_at = n;
    grid.buildInto(d);
    g_fail_at = -1;
    EXPECT_EQ(dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr), nullptr);
  }
  grid.buildInto(d);
  dGeomID again = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(contactsWithSphere(again, 0.3f, 0.2f, 0.7f), expected);
  dGeomDestroy(again);
  dGeomTriMeshDataDestroy(d);
}

// A coherence cache whose triangle list could not be filled is not kept: the
// next query with memory back finds every triangle.
TEST_F(Refusal, CoherenceCacheCutShortIsNotReused) {
  const Grid grid(16);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  grid.buildInto(d);
  dGeomID plain = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  dGeomID cached = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(cached, nullptr);
  dGeomTriMeshEnableTC(plain, dClassSphere, 0);
  dGeomTriMeshEnableTC(cached, dClassSphere, 1);
  const int expected = contactsWithSphere(plain, -0.4f, 0.1f, 0.9f);
  ASSERT_GT(expected, 0);

  dGeomID sphere = dCreateSphere(nullptr, 0.9f);
  dGeomSetPosition(sphere, -0.4f, 0.1f, 0.45f);
  dContactPoint out[64];
  // Requests: the cache entry, the mesh's list of entries, then the entry's
  // triangle list, which is refused its first regrowth and keeps one.
  g_calls = 0;
  g_fail_at = 4;
  const int cut = dCollide(cached, sphere, 64, out, sizeof(dContactPoint));
  g_fail_at = -1;
  EXPECT_LT(cut, expected);
  EXPECT_EQ(dCollide(cached, sphere, 64, out, sizeof(dContactPoint)), expected);
  // A second partner whose cache entry finds no room in the mesh's list of
  // entries is collided without one.
  const int expectedOther = contactsWithSphere(plain, 0.4f, -0.1f, 0.9f);
  dGeomID other = dCreateSphere(nullptr, 0.9f);
  dGeomSetPosition(other, 0.4f, -0.1f, 0.45f);
  g_calls = 0;
  g_fail_at = 2;
  EXPECT_EQ(dCollide(cached, other, 64, out, sizeof(dContactPoint)), expectedOther);
  g_fail_at = -1;
  dGeomDestroy(other);
  dGeomDestroy(sphere);
  dGeomDestroy(plain);
  dGeomDestroy(cached);
  dGeomTriMeshDataDestroy(d);
}

// Body creation fails as a whole when the idle-sample arrays the world asks
// for cannot be had.
TEST_F(Refusal, BodyWithoutItsSampleArraysIsNotCreated) {
  dWorldID w = dWorldCreate();
  ASSERT_NE(w, nullptr);
  dWorldSetAutoDisableAverageSamplesCount(w, 5);
  g_calls = 0;
  dBodyID probe = dBodyCreate(w);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(dBodyGetAutoDisableAverageSamplesCount(probe), 5u);
  const long requests = g_calls;
  ASSERT_EQ(requests, 3);  // the body and its two sample arrays
  for (long n = 1; n <= requests; ++n) {
    g_calls = 0;
    g_fail_at = n;
    EXPECT_EQ(dBodyCreate(w), nullptr) << "request " << n;
    g_fail_at = -1;
  }
  dBodyDestroy(probe);
  dWorldDestroy(w);
}

}  // namespace
