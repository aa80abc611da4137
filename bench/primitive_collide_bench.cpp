// Time of one dCollide call of each sphere / box / capsule / plane pair,
// dispatch included, with the shapes touching (Arg 1) and apart (Arg 0).
// Touching poses give the colliders' usual answers: a sphere resting on each
// shape, a box flat on a plane (4 contacts), a capsule lying on a plane
// (2) and parallel on a capsule (2), a capsule across a box.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

namespace {

struct Lib {
  Lib() { dInitZEL(); }
  ~Lib() { dCloseZEL(); }
};

enum Shape { kSphere, kBox, kCapsule, kPlane };

dGeomID make(Shape s) {
  switch (s) {
    case kSphere: return dCreateSphere(nullptr, 0.5f);
    case kBox: return dCreateBox(nullptr, 1, 1, 1);
    case kCapsule: {
      dGeomID g = dCreateCapsule(nullptr, 0.5f, 1);
      dMat3 R;
      dRFromAxisAndAngle(R, 1, 0, 0, 1.5707963f);  // lying along y
      dGeomSetRotation(g, R);
      return g;
    }
    case kPlane: return dCreatePlane(nullptr, 0, 0, 1, 0);
  }
  return nullptr;
}

// Half height of each shape above its centre (a plane's surface is at 0).
constexpr float halfHeight(Shape s) { return s == kPlane ? 0.0f : 0.5f; }

// o1 sits above o2 (at the origin): at 0.95 of the touching height, or 2
// above it.
template <Shape A, Shape B>
void BM_Collide(benchmark::State &state) {
  Lib lib;
  dGeomID a = make(A), b = make(B);
  const bool touching = state.range(0) != 0;
  const float height = halfHeight(A) + halfHeight(B);
  dGeomSetPosition(a, 0.05f, 0.03f, touching ? 0.95f * height : height + 2);
  dContactPoint contacts[8];
  int n = 0;
  for (auto _ : state) {
    n = dCollide(a, b, 8, contacts, sizeof(dContactPoint));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.counters["contacts"] = n;
  dGeomDestroy(a);
  dGeomDestroy(b);
}

BENCHMARK_TEMPLATE(BM_Collide, kSphere, kSphere)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kSphere, kBox)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kSphere, kPlane)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kBox, kPlane)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kCapsule, kSphere)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kCapsule, kBox)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kCapsule, kCapsule)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Collide, kCapsule, kPlane)->Arg(1)->Arg(0);

// The closest points of two crossing segments.
void BM_ClosestLineSegmentPoints(benchmark::State &state) {
  const dVec3 a1 = {-1, 0, 0, 0}, a2 = {1, 0.1f, 0, 0}, b1 = {0.2f, -1, 1, 0}, b2 = {0, 1, 1.2f, 0};
  dVec3 pa, pb;
  for (auto _ : state) {
    dClosestLineSegmentPoints(a1, a2, b1, b2, pa, pb);
    benchmark::DoNotOptimize(pa);
    benchmark::DoNotOptimize(pb);
  }
}
BENCHMARK(BM_ClosestLineSegmentPoints);

}  // namespace
