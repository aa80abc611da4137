// Broad phase: dSpaceCollide on the hash and the simple space over boxes
// spread uniformly with a few overlaps each, beside a plain sort-and-sweep
// over x as a yardstick. Counters: candidate pairs reported per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "collision/geom.h"
#include "collision/space.h"

namespace {

// A box whose bounds the benchmark sets (the shapes live elsewhere).
struct BenchBox : dxGeom {
  BenchBox(dxSpace *s, const dScalar b[6]) : dxGeom(s, false) {
    type = dClassBox;
    for (int i = 0; i < 6; ++i) box[i] = b[i];
  }
  void updateBounds() override {
    for (int i = 0; i < 6; ++i) aabb[i] = box[i];
  }
  dAABB box;
};

// n boxes of side 0.5 .. 1.5 in a cube sized so that each box overlaps about
// three others: the centres of two boxes of side a overlap within (2a)^3.
std::vector<std::array<dScalar, 6>> makeBoxes(int n) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(0, 1);
  const float side = std::cbrt(8.0f * n / 3.0f);
  std::vector<std::array<dScalar, 6>> boxes(static_cast<size_t>(n));
  for (auto &b : boxes) {
    for (int k = 0; k < 3; ++k) {
      const float lo = u(rng) * side, a = 0.5f + u(rng);
      b[2 * k] = lo;
      b[2 * k + 1] = lo + a;
    }
  }
  return boxes;
}

// n boxes of sides spread over six levels (0.125 to 8, each size as likely
// per octave), in a cube sized so that each overlaps a few others: most
// entries meet the larger ones in the grids above their own.
std::vector<std::array<dScalar, 6>> makeMixedBoxes(int n) {
  std::mt19937 rng(54321);
  std::uniform_real_distribution<float> u(0, 1);
  const float side = 4.0f * std::cbrt(static_cast<float>(n));
  std::vector<std::array<dScalar, 6>> boxes(static_cast<size_t>(n));
  for (auto &b : boxes) {
    const float a = std::ldexp(1.0f, static_cast<int>(u(rng) * 6) - 3) * (1.0f + u(rng));
    for (int k = 0; k < 3; ++k) {
      const float lo = u(rng) * side;
      b[2 * k] = lo;
      b[2 * k + 1] = lo + a;
    }
  }
  return boxes;
}

void countPair(void *data, dGeomID, dGeomID) { ++*static_cast<int64_t *>(data); }

template <typename Boxes>
void runSpace(benchmark::State &state, dSpaceID (*make)(dSpaceID), Boxes boxes) {
  dInitZEL();
  dSpaceID space = make(nullptr);
  for (const auto &b : boxes(static_cast<int>(state.range(0))))
    zel::geomNew<BenchBox>(space, b.data());
  dSpaceClean(space);
  int64_t pairs = 0;
  for (auto _ : state) dSpaceCollide(space, &pairs, countPair);
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.counters["pairs/box"] =
      static_cast<double>(pairs) / static_cast<double>(state.iterations()) / state.range(0);
  dSpaceDestroy(space);
  dCloseZEL();
}

void BM_HashSpaceCollide(benchmark::State &state) { runSpace(state, dHashSpaceCreate, makeBoxes); }

// Boxes of many sizes: the entries below the top level visit and walk up.
void BM_HashSpaceCollideMixedSizes(benchmark::State &state) {
  runSpace(state, dHashSpaceCreate, makeMixedBoxes);
}

// How the hash space's time grows from 10 000 to 100 000 boxes, measured
// in one process, the two sizes taking turns every few tens of
// milliseconds: on a shared machine, whose speed drifts from one second to
// the next, separate runs of the two sizes compare poorly. Each turn starts
// with a pass left out of the timing, as a run of one size would have the
// previous pass's tables in cache. Counter "growth": time per pass at
// 100 000 over time per pass at 10 000 (10 for linear).
void BM_HashSpaceGrowth(benchmark::State &state) {
  dInitZEL();
  const int sizes[2] = {10000, 100000};
  dSpaceID spaces[2];
  for (int k = 0; k < 2; ++k) {
    spaces[k] = dHashSpaceCreate(nullptr);
    for (const auto &b : makeBoxes(sizes[k])) zel::geomNew<BenchBox>(spaces[k], b.data());
    dSpaceClean(spaces[k]);
  }
  int64_t pairs = 0;
  double seconds[2] = {0, 0};
  int64_t passes[2] = {0, 0};
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int reps = k == 0 ? 10 : 1;
      dSpaceCollide(spaces[k], &pairs, countPair);
      const auto t0 = std::chrono::steady_clock::now();
      for (int r = 0; r < reps; ++r) dSpaceCollide(spaces[k], &pairs, countPair);
      seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      passes[k] += reps;
    }
  }
  state.counters["growth"] = (seconds[1] / passes[1]) / (seconds[0] / passes[0]);
  state.counters["ms@10k"] = 1e3 * seconds[0] / passes[0];
  state.counters["ms@100k"] = 1e3 * seconds[1] / passes[1];
  for (dSpaceID s : spaces) dSpaceDestroy(s);
  dCloseZEL();
}

// Every member moves before each pass: marking (front insertion), box
// refresh and the enumeration together, as after a step that moved them all.
void BM_HashSpaceCollideAllMoved(benchmark::State &state) {
  dInitZEL();
  dSpaceID space = dHashSpaceCreate(nullptr);
  std::vector<dxGeom *> geoms;
  for (const auto &b : makeBoxes(static_cast<int>(state.range(0))))
    geoms.push_back(zel::geomNew<BenchBox>(space, b.data()));
  int64_t pairs = 0;
  for (auto _ : state) {
    for (dxGeom *g : geoms) zel::markGeomMoved(g);
    dSpaceCollide(space, &pairs, countPair);
  }
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  dSpaceDestroy(space);
  dCloseZEL();
}

// One dCollide through a reversed cell: lookup, collider, fix-up of the
// contacts written.
int fourContacts(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int stride) {
  const int n = std::min(flags & 0xFFFF, 4);
  for (int k = 0; k < n; ++k) {
    dContactPoint *c = reinterpret_cast<dContactPoint *>(reinterpret_cast<char *>(contact) + k * stride);
    c->normal[0] = 0;
    c->normal[1] = 0;
    c->normal[2] = 1;
    c->depth = 0.1f;
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = c->side2 = -1;
  }
  return n;
}
void BM_CollideReversedCell(benchmark::State &state) {
  dInitZEL();
  dSetColliderOverride(dClassSphere, dClassBox, fourContacts);
  const dScalar b[6] = {0, 1, 0, 1, 0, 1};
  dxGeom *sphere = zel::geomNew<BenchBox>(nullptr, b), *box = zel::geomNew<BenchBox>(nullptr, b);
  sphere->type = dClassSphere;
  dContactPoint contacts[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(dCollide(box, sphere, 4, contacts, sizeof(dContactPoint)));
    benchmark::ClobberMemory();
  }
  dGeomDestroy(sphere);
  dGeomDestroy(box);
  dCloseZEL();
}
void BM_SimpleSpaceCollide(benchmark::State &state) { runSpace(state, dSimpleSpaceCreate, makeBoxes); }

// Yardstick: sort the boxes by min x, sweep, test y and z of every box whose
// x range is still open.
void BM_SortAndSweepX(benchmark::State &state) {
  const auto boxes = makeBoxes(static_cast<int>(state.range(0)));
  std::vector<int> order(boxes.size());
  int64_t pairs = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return boxes[a][0] < boxes[b][0]; });
    for (size_t i = 0; i < order.size(); ++i) {
      const auto &a = boxes[order[i]];
      for (size_t j = i + 1; j < order.size(); ++j) {
        const auto &b = boxes[order[j]];
        if (b[0] > a[1]) break;
        if (b[2] > a[3] || a[2] > b[3] || b[4] > a[5] || a[4] > b[5]) continue;
        ++pairs;
      }
    }
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.counters["pairs/box"] =
      static_cast<double>(pairs) / static_cast<double>(state.iterations()) / state.range(0);
}

}  // namespace

BENCHMARK(BM_HashSpaceCollide)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashSpaceGrowth)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HashSpaceCollideMixedSizes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashSpaceCollideAllMoved)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollideReversedCell);
// The simple space tests all n^2 / 2 pairs: at 100 000 boxes one call takes
// many seconds, so it stops at 10 000.
BENCHMARK(BM_SimpleSpaceCollide)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortAndSweepX)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
