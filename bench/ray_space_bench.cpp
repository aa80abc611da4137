// Rays against each primitive through dCollide, and dSpaceCollide on every
// space kind for 10 000 boxes, static or with a tenth of them moving before
// each call.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <minizel/minizel.h>

namespace {

// 1024 rays from a shell around the origin towards points near it: about
// half of them hit a unit-sized shape there.
void BM_RaysAgainst(benchmark::State &state) {
  dInitZEL();
  dGeomID shape = nullptr;
  switch (state.range(0)) {
    case 0: shape = dCreateSphere(nullptr, 1); state.SetLabel("sphere"); break;
    case 1: shape = dCreateBox(nullptr, 1.5f, 1, 2); state.SetLabel("box"); break;
    case 2: shape = dCreateCapsule(nullptr, 0.6f, 1.5f); state.SetLabel("capsule"); break;
    case 3: shape = dCreatePlane(nullptr, 0.2f, 0.3f, 1, 0); state.SetLabel("plane"); break;
    case 4: shape = dCreateCylinder(nullptr, 0.8f, 1.5f); state.SetLabel("cylinder"); break;
  }
  if (state.range(0) != 3) {
    dQuat q = {0.9f, 0.2f, -0.3f, 0.1f};
    dNormalize4(q);
    dGeomSetQuaternion(shape, q);
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> U(-1, 1);
  std::vector<dGeomID> rays;
  for (int i = 0; i < 1024; ++i) {
    dGeomID r = dCreateRay(nullptr, 10);
    const float x = 4 * U(rng), y = 4 * U(rng), z = 4 * U(rng);
    dGeomRaySet(r, x, y, z, 1.5f * U(rng) - x, 1.5f * U(rng) - y, 1.5f * U(rng) - z);
    rays.push_back(r);
  }
  dContactPoint c;
  int hits = 0;
  for (auto _ : state) {
    for (dGeomID r : rays) hits += dCollide(r, shape, 1, &c, sizeof c);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(rays.size()));
  for (dGeomID r : rays) dGeomDestroy(r);
  dGeomDestroy(shape);
  dCloseZEL();
}
BENCHMARK(BM_RaysAgainst)->DenseRange(0, 4);

void countPair(void *data, dGeomID, dGeomID) { ++*static_cast<int64_t *>(data); }

// 10 000 boxes of side 0.5 to 2 over a 200 x 200 x 20 region: a few
// thousand overlapping pairs. Arg 0: space kind; arg 1: 1 to move a tenth
// of the boxes (a different tenth each call) before each dSpaceCollide.
void BM_SpaceCollide10k(benchmark::State &state) {
  dInitZEL();
  dSpaceID space = nullptr;
  const dVec3 centre = {0, 0, 0, 0}, extents = {100, 100, 10, 0};
  switch (state.range(0)) {
    case 0: space = dSimpleSpaceCreate(nullptr); break;
    case 1: space = dHashSpaceCreate(nullptr); break;
    case 2: space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XZY); break;
    case 3: space = dQuadTreeSpaceCreate(nullptr, centre, extents, 6); break;
  }
  static const char *names[] = {"simple", "hash", "sap", "quadtree"};
  const bool moving = state.range(1) != 0;
  state.SetLabel(std::string(names[state.range(0)]) + (moving ? " moving" : " static"));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> U(-1, 1);
  std::vector<dGeomID> boxes;
  for (int i = 0; i < 10000; ++i) {
    dGeomID b = dCreateBox(space, 1.25f + 0.75f * U(rng), 1.25f + 0.75f * U(rng),
                           1.25f + 0.75f * U(rng));
    dGeomSetPosition(b, 99 * U(rng), 99 * U(rng), 9 * U(rng));
    boxes.push_back(b);
  }
  int64_t pairs = 0;
  dSpaceCollide(space, &pairs, countPair);
  size_t next = 0;
  for (auto _ : state) {
    if (moving) {
      for (int k = 0; k < 1000; ++k) {
        dGeomID b = boxes[next];
        next = (next + 7) % boxes.size();
        const dScalar *p = dGeomGetPosition(b);
        dGeomSetPosition(b, p[0] + 0.1f * U(rng), p[1] + 0.1f * U(rng), p[2]);
      }
    }
    pairs = 0;
    dSpaceCollide(space, &pairs, countPair);
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["pairs"] = double(pairs);
  dSpaceDestroy(space);
  dCloseZEL();
}
BENCHMARK(BM_SpaceCollide10k)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
