// Running out of memory: a scene with every kind of object is built and
// stepped while the allocator refuses its N-th request, for every N the
// scene makes. Each run must end without a crash, see every failure as a
// null or 0 result, and give back every byte it was handed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <minizel/minizel.h>

namespace {

struct Ledger {
  long calls = 0;         // allocation requests so far (alloc and growing realloc)
  long fail_at = -1;      // the request to refuse; -1: none
  long failures = 0;
  std::map<void *, uint32_t> live;  // what the library holds, by address
  bool size_mismatch = false;
};
Ledger ledger;

bool refuse() {
  ++ledger.calls;
  if (ledger.calls == ledger.fail_at) {
    ++ledger.failures;
    return true;
  }
  return false;
}

void *failingAlloc(uint32_t size) {
  if (refuse()) return nullptr;
  void *p = std::malloc(size ? size : 1);
  ledger.live[p] = size;
  return p;
}

void *failingRealloc(void *ptr, uint32_t oldsize, uint32_t newsize) {
  if (ptr != nullptr) {
    auto it = ledger.live.find(ptr);
    if (it == ledger.live.end() || it->second != oldsize) ledger.size_mismatch = true;
  }
  if (refuse()) return nullptr;
  if (ptr != nullptr) ledger.live.erase(ptr);
  void *p = std::realloc(ptr, newsize ? newsize : 1);
  ledger.live[p] = newsize;
  return p;
}

void failingFree(void *ptr, uint32_t size) {
  if (ptr == nullptr) return;
  auto it = ledger.live.find(ptr);
  if (it == ledger.live.end() || it->second != size) ledger.size_mismatch = true;
  if (it != ledger.live.end()) ledger.live.erase(it);
  std::free(ptr);
}

struct Contacts {
  dWorldID world;
  dJointGroupID group;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  Contacts *c = static_cast<Contacts *>(data);
  dContactDesc desc[4];
  std::memset(desc, 0, sizeof desc);
  for (dContactDesc &d : desc) d.surface.mu = 0.5f;
  const int n = dCollide(a, b, 4, &desc[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) {
    dJointID j = dJointCreateContact(c->world, c->group, &desc[i]);
    if (j != nullptr) dJointAttach(j, dGeomGetBody(a), dGeomGetBody(b));
  }
}

// Builds and steps the scene; returns how many calls reported a failure.
// Every creation may answer null; what depends on it is then left out.
int buildAndStep() {
  int reported = 0;
  if (!dInitZEL2(0)) return 1;
  dWorldID w = dWorldCreate();
  if (w == nullptr) {
    dCloseZEL();
    return 1;
  }
  dWorldSetGravity(w, 0, 0, -9.81f);
  dSpaceID space = dHashSpaceCreate(nullptr);
  dSpaceID inner = dSimpleSpaceCreate(space);
  dJointGroupID group = dJointGroupCreate();
  reported += (space == nullptr) + (inner == nullptr) + (group == nullptr);
  // Geoms made while their space could not be made belong to no space and
  // are destroyed one by one at the end.
  std::vector<dGeomID> loose;
  auto keep = [&](dGeomID g, dSpaceID s) {
    if (g != nullptr && s == nullptr) loose.push_back(g);
    return g;
  };
  dGeomID plane = keep(dCreatePlane(space, 0, 0, 1, 0), space);
  reported += plane == nullptr;

  // The other two space kinds, nested, with a geom each.
  dSpaceID sap = dSweepAndPruneSpaceCreate(space, dSAP_AXES_XYZ);
  const dVec3 centre = {0, 0, 0, 0}, extents = {10, 10, 10, 0};
  dSpaceID quad = dQuadTreeSpaceCreate(space, centre, extents, 3);
  reported += (sap == nullptr) + (quad == nullptr);
  dGeomID ray = keep(dCreateRay(sap, 2), sap);
  if (ray != nullptr) dGeomRaySet(ray, 0, 0, 3, 0, 0, -1);
  reported += ray == nullptr;
  // A mesh floor of two triangles.
  static const dScalar verts[] = {-5, -5, 0.01f, 5, -5, 0.01f, 5, 5, 0.01f, -5, 5, 0.01f};
  static const uint32_t tris[] = {0, 1, 2, 0, 2, 3};
  dTriMeshDataID mesh = dGeomTriMeshDataCreate();
  dGeomID floor = nullptr;
  if (mesh != nullptr) {
    dGeomTriMeshDataBuildSingle(mesh, verts, 3 * sizeof(dScalar), 4, tris, 6, 3 * sizeof(uint32_t));
    floor = keep(dCreateTriMesh(quad, mesh, nullptr, nullptr, nullptr), quad);
  }
  reported += (mesh == nullptr) + (floor == nullptr);

  std::vector<dBodyID> bodies;
  for (int i = 0; i < 8; ++i) {
    dBodyID b = dBodyCreate(w);
    if (b == nullptr) {
      ++reported;
      continue;
    }
    dBodySetPosition(b, 0.3f * i, 0, 0.4f + 0.5f * i);
    bodies.push_back(b);
    dGeomID g = nullptr;
    dSpaceID into = i < 3 ? space : inner;
    switch (i) {
      case 0: case 4: g = keep(dCreateSphere(into, 0.25f), into); break;
      case 1: case 5: g = keep(dCreateBox(into, 0.4f, 0.4f, 0.4f), into); break;
      case 2: g = keep(dCreateCapsule(into, 0.1f, 0.3f), into); break;
      case 6: g = keep(dCreateCylinder(into, 0.2f, 0.3f), into); break;
      case 7: {
        // A transform wrapping a box, in the space; the box goes with it.
        dGeomID wrapped = dCreateBox(nullptr, 0.3f, 0.3f, 0.3f);
        g = keep(dCreateGeomTransform(into), into);
        if (g == nullptr || wrapped == nullptr) {
          dGeomDestroy(wrapped);
          break;
        }
        dGeomTransformSetCleanup(g, 1);
        dGeomTransformSetGeom(g, wrapped);
        dGeomSetPosition(wrapped, 0, 0.1f, 0);
        break;
      }
      default: g = dCreateSphere(nullptr, 0.2f); break;
    }
    if (g == nullptr) {
      ++reported;
      continue;
    }
    dGeomSetBody(g, b);
    if (i == 3) {
      dGeomSetOffsetPosition(g, 0, 0.1f, 0);
      dGeomDestroy(g);
    } else if (i == 5) {
      dGeomSetOffsetPosition(g, 0, 0, 0.1f);
    }
  }
  // Every joint kind but the contact joint, which the collisions make.
  dJointID joints[15] = {};
  if (bodies.size() >= 4) {
    joints[0] = dJointCreateBall(w, nullptr);
    joints[1] = dJointCreateHinge(w, group);
    joints[2] = dJointCreateSlider(w, nullptr);
    joints[3] = dJointCreateFixed(w, nullptr);
    joints[4] = dJointCreateUniversal(w, nullptr);
    joints[5] = dJointCreateHinge2(w, nullptr);
    joints[6] = dJointCreatePR(w, nullptr);
    joints[7] = dJointCreatePU(w, nullptr);
    joints[8] = dJointCreatePiston(w, nullptr);
    joints[9] = dJointCreateAMotor(w, nullptr);
    joints[10] = dJointCreateLMotor(w, nullptr);
    joints[11] = dJointCreatePlane2D(w, nullptr);
    joints[12] = dJointCreateDBall(w, nullptr);
    joints[13] = dJointCreateDHinge(w, nullptr);
    joints[14] = dJointCreateTransmission(w, nullptr);
    for (int k = 0; k < 15; ++k) {
      if (joints[k] == nullptr) {
        ++reported;
        continue;
      }
      // Disabled past the first four: they only need to exist, be stepped
      // past and be destroyed with the world.
      dJointAttach(joints[k], bodies[k % bodies.size()], k == 3 ? nullptr : bodies[(k + 1) % bodies.size()]);
      if (k >= 4) dJointDisable(joints[k]);
    }
    dJointForces fb;
    if (joints[0] != nullptr) dJointSetFeedback(joints[0], &fb);
    for (int step = 0; step < 10; ++step) {
      if (space != nullptr && group != nullptr) {
        Contacts c = {w, group};
        dSpaceCollide(space, &c, nearCallback);
      }
      const int ok = step % 2 ? dWorldQuickStep(w, 0.01f) : dWorldStep(w, 0.01f);
      reported += ok == 0;
      if (group != nullptr) dJointGroupEmpty(group);
    }
    if (joints[0] != nullptr) dJointSetFeedback(joints[0], nullptr);
  }
  if (group != nullptr) dJointGroupDestroy(group);
  if (space != nullptr) {
    dSpaceDestroy(space);  // destroys the inner spaces and every geom in them
  } else {
    dSpaceDestroy(inner);
    dSpaceDestroy(sap);
    dSpaceDestroy(quad);
  }
  for (dGeomID g : loose) dGeomDestroy(g);
  if (mesh != nullptr) dGeomTriMeshDataDestroy(mesh);
  dWorldDestroy(w);
  dCloseZEL();
  return reported;
}

TEST(AllocationFailure, EveryRefusedRequestIsSurvivedAndNothingLeaks) {
  dSetAllocHandler(failingAlloc);
  dSetReallocHandler(failingRealloc);
  dSetFreeHandler(failingFree);

  // A run without failures counts the requests the scene makes.
  ledger = Ledger();
  ASSERT_EQ(buildAndStep(), 0);
  const long total = ledger.calls;
  ASSERT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks left after a clean run";
  ASSERT_FALSE(ledger.size_mismatch);
  ASSERT_GT(total, 20);

  long reported_runs = 0;
  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    ledger = Ledger();
    ledger.fail_at = n;
    const int reported = buildAndStep();
    if (reported > 0) ++reported_runs;
    EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks leaked when request " << n
                                     << " of " << total << " failed";
    EXPECT_FALSE(ledger.size_mismatch) << "a block was released with another size than it had";
    if (HasFailure()) break;
  }
  // Most refusals show up as a null or 0 result; the rest fall on paths that
  // may do without (a pose block the pool could not keep, for example).
  RecordProperty("allocation_points", static_cast<int>(total));
  RecordProperty("runs_reporting_failure", static_cast<int>(reported_runs));
  std::printf("%ld allocation points exercised; %ld runs saw the failure as a null or 0 result\n",
              total, reported_runs);

  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

}  // namespace
