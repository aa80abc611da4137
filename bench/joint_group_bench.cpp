// The per-frame joint traffic of a contact-heavy scene: fill a group with
// joints attached to bodies, then empty it, and the pair query the host's
// contact callback runs for every candidate pair.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include <vector>

namespace {

struct Scene {
  dWorldID w;
  std::vector<dBodyID> bodies;
  dJointGroupID group;

  explicit Scene(int body_count) {
    dInitZEL();
    w = dWorldCreate();
    for (int i = 0; i < body_count; ++i) bodies.push_back(dBodyCreate(w));
    group = dJointGroupCreate();
  }
  ~Scene() {
    dJointGroupDestroy(group);
    dWorldDestroy(w);
    dCloseZEL();
  }
  // One joint per neighbouring pair, plus one to the environment per body.
  void fill(int joints) {
    const int n = static_cast<int>(bodies.size());
    for (int i = 0; i < joints; ++i) {
      dJointID j = dJointCreateNull(w, group);
      dJointAttach(j, bodies[i % n], (i & 1) ? bodies[(i + 1) % n] : nullptr);
    }
  }
};

void BM_JointGroupFillAndEmpty(benchmark::State &state) {
  const int joints = static_cast<int>(state.range(0));
  Scene scene(64);
  scene.fill(joints);  // warm the arena's blocks
  dJointGroupEmpty(scene.group);
  for (auto _ : state) {
    scene.fill(joints);
    dJointGroupEmpty(scene.group);
  }
  state.SetItemsProcessed(state.iterations() * joints);
}
BENCHMARK(BM_JointGroupFillAndEmpty)->Arg(256)->Arg(1024)->Arg(4096);

void BM_AreConnectedExcluding(benchmark::State &state) {
  Scene scene(64);
  scene.fill(static_cast<int>(state.range(0)));
  size_t i = 0;
  int hits = 0;
  for (auto _ : state) {
    dBodyID a = scene.bodies[i % 64], b = scene.bodies[(i * 7 + 1) % 64];
    hits += dAreConnectedExcluding(a, b, dJointKindContact);
    ++i;
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_AreConnectedExcluding)->Arg(256)->Arg(2048);

}  // namespace
