// Cost of one dCollide call for the box-box and cylinder pairs, touching and
// apart. "Apart" poses are the ones a broad phase passes on: the bounding
// boxes overlap, the shapes do not touch.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

namespace {

struct Pose {
  float x, y, z;
  float ax, ay, az, angle;
};

struct Pair {
  dGeomID a, b;
  Pair(dGeomID ga, dGeomID gb, const Pose &pa, const Pose &pb) : a(ga), b(gb) {
    place(a, pa);
    place(b, pb);
  }
  static void place(dGeomID g, const Pose &p) {
    if (dGeomGetClass(g) == dClassPlane) return;
    dGeomSetPosition(g, p.x, p.y, p.z);
    dMat3 R;
    dRFromAxisAndAngle(R, p.ax, p.ay, p.az, p.angle);
    dGeomSetRotation(g, R);
  }
  ~Pair() {
    dGeomDestroy(a);
    dGeomDestroy(b);
  }
};

void run(benchmark::State &state, Pair &pair, int maxc) {
  dContactPoint c[8];
  int n = 0;
  for (auto _ : state) {
    n = dCollide(pair.a, pair.b, maxc, c, sizeof(dContactPoint));
    benchmark::DoNotOptimize(c);
  }
  state.counters["contacts"] = n;
}

// Box-box: resting face on face (4 points, reduced to maxc), a turned square
// on a face (8 points), crossed edges (1 point), and apart along an edge axis.
void BM_BoxBox(benchmark::State &state) {
  dInitZEL();
  const int kind = int(state.range(0));
  const int maxc = int(state.range(1));
  Pose a{0, 0, 0, 0, 0, 1, 0}, b{0.1f, 0.05f, 0.99f, 0, 0, 1, 0.05f};
  if (kind == 1) b = Pose{0, 0, 0.99f, 0, 0, 1, 0.785f};
  if (kind == 2) {
    a = Pose{0, 0, 0, 1, 0, 0, 0.785f};
    b = Pose{0, 0, 1.40f, 0, 1, 0, 0.785f};
  }
  if (kind == 3) {
    a = Pose{0, 0, 0, 1, 0, 0, 0.785f};
    b = Pose{0, 0, 1.43f, 0, 1, 0, 0.785f};
  }
  {
    Pair p(dCreateBox(nullptr, 1, 1, 1), dCreateBox(nullptr, 1, 1, 1), a, b);
    run(state, p, maxc);
  }
  dCloseZEL();
}
BENCHMARK(BM_BoxBox)
    ->ArgNames({"pose", "max"})
    ->Args({0, 4})   // face on face
    ->Args({0, 1})
    ->Args({1, 8})   // octagon
    ->Args({1, 4})   // octagon reduced
    ->Args({2, 4})   // edge on edge
    ->Args({3, 4});  // apart (edge axis)

// Cylinder against a sphere, a plane and a box; pose 0 touching, 1 apart.
enum Other { kSphere, kPlane, kBox };
void BM_Cylinder(benchmark::State &state) {
  dInitZEL();
  const int other = int(state.range(0));
  const bool apart = state.range(1) != 0;
  dGeomID cyl = dCreateCylinder(nullptr, 0.5f, 1);
  const Pose cp{0, 0, 0, 1, 1, 0, 0.3f};
  dGeomID g = nullptr;
  Pose op{0, 0, 0, 0, 0, 1, 0};
  switch (other) {
    case kSphere:
      g = dCreateSphere(nullptr, 0.3f);
      op = Pose{0.7f, 0, 0.1f, 0, 0, 1, 0};
      if (apart) op.x = 0.85f;  // boxes overlap, shapes do not
      break;
    case kPlane:
      g = dCreatePlane(nullptr, 0, 0, 1, apart ? -0.8f : -0.6f);
      break;
    case kBox:
      g = dCreateBox(nullptr, 1, 1, 1);
      op = Pose{0.2f, 0, 0.95f, 0, 0, 1, 0.2f};  // on the top cap
      if (apart) op = Pose{0.85f, 0.85f, 0.3f, 0, 0, 1, 0.785f};  // past the rim
      break;
  }
  {
    Pair p(cyl, g, cp, op);
    run(state, p, 4);
  }
  dCloseZEL();
}
BENCHMARK(BM_Cylinder)
    ->ArgNames({"other", "apart"})
    ->Args({kSphere, 0})
    ->Args({kSphere, 1})
    ->Args({kPlane, 0})
    ->Args({kPlane, 1})
    ->Args({kBox, 0})
    ->Args({kBox, 1});

// The cylinder-box pair lying side on box.
void BM_CylinderBoxSide(benchmark::State &state) {
  dInitZEL();
  {
    Pair p(dCreateCylinder(nullptr, 0.5f, 2), dCreateBox(nullptr, 3, 3, 1),
           Pose{0, 0, 0, 0, 1, 0, 1.5708f}, Pose{0, 0, -0.99f, 0, 0, 1, 0.1f});
    run(state, p, 4);
  }
  dCloseZEL();
}
BENCHMARK(BM_CylinderBoxSide);

}  // namespace
