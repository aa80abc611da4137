// Time of one dCollide call of each convex-hull pair and of each class (a
// cube mesh too) against a 256 x 256 height field, dispatch included,
// touching (Arg 1) and apart (Arg 0); and one step (contacts and the
// iterative solver) of 500 mixed bodies resting on such a field.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include <cmath>
#include <vector>

#include "scenes.h"

namespace {

// Builds geoms outside any space, poses them once and times repeated dCollide calls on that fixed
// pose; the last benchmark times whole steps of a scene instead. The captured argument picks the
// partner shape and Arg picks the pose. Lib opens and closes the library and has to be the first
// local of a benchmark: locals die in reverse order, so a Field or a scene is gone before the
// library closes.
struct Lib {
  Lib() { dInitZEL(); }
  ~Lib() { dCloseZEL(); }
};

// A unit cube as a hull.
const dScalar kPoints[24] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f,
                             0.5f,  0.5f,  -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f,
                             -0.5f, 0.5f,  0.5f,  0.5f,  0.5f,  0.5f};
// Four numbers per face: the outward normal, then the distance from the centre. Faces keep the
// order of kPolygons: the first is +x in both, where points 1, 3, 7 and 5 all have x = 0.5.
const dScalar kPlanes[24] = {1, 0, 0, 0.5f, -1, 0, 0, 0.5f, 0, 1, 0, 0.5f,
                             0, -1, 0, 0.5f, 0, 0, 1, 0.5f, 0, 0, -1, 0.5f};
// Each face is its corner count, then that many point indices, counter-clockwise from outside: 6 *
// (1 + 4) = 30 entries.
const unsigned kPolygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};

dGeomID cube() { return dCreateConvex(nullptr, kPlanes, 6, kPoints, 8, kPolygons); }

// The same cube as a closed mesh, outward faces counter-clockwise.
const unsigned kTriangles[36] = {1, 3, 7, 1, 7, 5, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
                                 0, 1, 5, 0, 5, 4, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};

enum Other { kPlane, kSphere, kRay, kHull };

void BM_Convex(benchmark::State &state, Other other) {
  Lib lib;
  dGeomID hull = cube();
  const bool touching = state.range(0) != 0;
  dGeomID o = nullptr;
  switch (other) {
    // The cube's underside is at z = -0.5, so a plane at -0.45 cuts 0.05 into it and one at -2
    // stays clear below.
    case kPlane: o = dCreatePlane(nullptr, 0, 0, 1, touching ? -0.45f : -2.0f); break;
    case kSphere:
      o = dCreateSphere(nullptr, 0.5f);
      dGeomSetPosition(o, 0.1f, 0.05f, touching ? 0.95f : 3);
      break;
    case kRay:
      o = dCreateRay(nullptr, 5);
      // The ray runs from z = -3 up to z = 2, long enough to cross the whole cube; at x = 2 it
      // passes beside it.
      dGeomRaySet(o, touching ? 0.1f : 2.0f, 0.2f, -3, 0, 0, 1);
      break;
    case kHull: {
      o = cube();
      dMat3 R;
      dRFromAxisAndAngle(R, 0, 0, 1, 0.4f);
      dGeomSetRotation(o, R);
      // The upper cube's underside is at 0.95 - 0.5 = 0.45, again an overlap of 0.05; the turn
      // about z keeps the edges of the two faces from lining up.
      dGeomSetPosition(o, 0.05f, 0.02f, touching ? 0.95f : 3);
      break;
    }
  }
  dContactPoint contacts[8];
  int n = 0;
  for (auto _ : state) {
    n = other == kRay || other == kSphere ? dCollide(o, hull, 8, contacts, sizeof(dContactPoint))
                                          : dCollide(hull, o, 8, contacts, sizeof(dContactPoint));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.counters["contacts"] = n;
  dGeomDestroy(o);
  dGeomDestroy(hull);
}

BENCHMARK_CAPTURE(BM_Convex, plane, kPlane)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Convex, sphere, kSphere)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Convex, ray, kRay)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Convex, convex, kHull)->Arg(1)->Arg(0);

// Gentle hills sampled 0.25 m apart, y up.
struct Field {
  std::vector<float> h;
  dHeightfieldDataID data;
  dGeomID geom;
  static constexpr int n = 256;
  static constexpr float cell = 0.25f;
  Field() : data(dGeomHeightfieldDataCreate()) {
    // Row by row in z, so sample (x, z) is h[z * n + x]. All samples are in before h.data() is
    // taken, since a later push_back could move the storage.
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) h.push_back(0.3f * std::sin(0.3f * x) * std::cos(0.2f * z));
    // 256 samples span 255 cells, so each side is 0.25 * 255 = 63.75 m.
    dGeomHeightfieldDataBuildSingle(data, h.data(), 0, cell * (n - 1), cell * (n - 1), n, n, 1, 0,
                                    1, 0);
    geom = dCreateHeightfield(nullptr, data, 0);
  }
  ~Field() {
    dGeomDestroy(geom);
    dGeomHeightfieldDataDestroy(data);
  }
};

void BM_Field(benchmark::State &state, int cls) {
  Lib lib;
  Field field;
  const bool touching = state.range(0) != 0;
  dGeomID o = nullptr;
  dTriMeshDataID mesh = nullptr;
  switch (cls) {
    case dClassSphere: o = dCreateSphere(nullptr, 0.5f); break;
    case dClassBox: o = dCreateBox(nullptr, 1, 1, 1); break;
    case dClassCapsule: o = dCreateCapsule(nullptr, 0.3f, 1); break;
    case dClassCylinder: o = dCreateCylinder(nullptr, 0.4f, 1); break;
    case dClassConvex: o = cube(); break;
    case dClassTriMesh:
      mesh = dGeomTriMeshDataCreate();
      // Both strides are in bytes: three 4-byte coordinates per vertex and three 4-byte indices
      // per triangle.
      dGeomTriMeshDataBuildSingle(mesh, kPoints, 12, 8, kTriangles, 36, 12);
      o = dCreateTriMesh(nullptr, mesh, nullptr, nullptr, nullptr);
      break;
    default: o = dCreateRay(nullptr, 3); break;
  }
  const float x = 3.1f, z = -2.2f;
  // Height of the hills there (grid point (x, z) of the samples nearby).
  const int gx = int((x + 0.5f * Field::cell * (Field::n - 1)) / Field::cell);
  // The field is centred on the origin, so half its side (31.875) is added before dividing by the
  // cell: x = 3.1 gives 139.9, z = -2.2 gives 118.7, cut to sample (139, 118). The height is that
  // of a nearby sample, not the exact surface under the body.
  const int gz = int((z + 0.5f * Field::cell * (Field::n - 1)) / Field::cell);
  const float ground = field.h[size_t(gz) * Field::n + gx];
  if (cls == dClassRay) {
    // The ray is 3 long and points almost straight down: from 1 above the ground it reaches the
    // hills, from 5 above it ends about 2 above the ground.
    dGeomRaySet(o, x, touching ? ground + 1 : ground + 5, z, 0, -1, 0.1f);
  } else {
    dMat3 R;
    dRFromAxisAndAngle(R, 1, 0, 0.3f, 1.2f);
    dGeomSetRotation(o, R);
    // The hills stay within 0.3 of y = 0, so a centre 3 above the ground clears them for every
    // shape here, whatever its tilt.
    dGeomSetPosition(o, x, touching ? ground + 0.3f : ground + 3, z);
  }
  dContactPoint contacts[16];
  int n = 0;
  for (auto _ : state) {
    n = dCollide(o, field.geom, 16, contacts, sizeof(dContactPoint));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.counters["contacts"] = n;
  dGeomDestroy(o);
  if (mesh != nullptr) dGeomTriMeshDataDestroy(mesh);
}

BENCHMARK_CAPTURE(BM_Field, sphere, int(dClassSphere))->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Field, box, int(dClassBox))->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Field, capsule, int(dClassCapsule))->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Field, cylinder, int(dClassCylinder))->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Field, convex, int(dClassConvex))->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Field, trimesh, int(dClassTriMesh))->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Field, ray, int(dClassRay))->Arg(1)->Arg(0);

// A 16 m slab lying on the hills: a zone of 65 x 65 grid points, whose
// triangles nearly all lie in planes of their own, merged and collided.
void BM_FieldWideBox(benchmark::State &state) {
  Lib lib;
  Field field;
  dGeomID o = dCreateBox(nullptr, 16, 0.5f, 16);
  // The slab spans y = -0.05 to 0.45, so only the hills rising above -0.05 reach into it.
  dGeomSetPosition(o, 1.3f, 0.2f, -0.7f);
  dContactPoint contacts[64];
  int n = 0;
  for (auto _ : state) {
    n = dCollide(o, field.geom, 64, contacts, sizeof(dContactPoint));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.counters["contacts"] = n;
  dGeomDestroy(o);
}
BENCHMARK(BM_FieldWideBox)->Unit(benchmark::kMillisecond);

// 500 mixed bodies resting on a 256 x 256 field: contacts plus one step.
void BM_FieldRestingStep(benchmark::State &state) {
  Lib lib;
  zelscenes::Scene s = zelscenes::buildFieldDrop(256, 500, 0.25f);
  // Three simulated seconds, untimed, let the bodies settle. The timed loop goes on from there
  // with the same scene and never resets it.
  for (int i = 0; i < 300; ++i) {
    zelscenes::collide(s);
    dWorldQuickStep(s.world, 0.01f);
  }
  for (auto _ : state) {
    zelscenes::collide(s);
    dWorldQuickStep(s.world, 0.01f);
  }
  state.counters["contacts"] = s.contacts.count;
}
BENCHMARK(BM_FieldRestingStep)->Unit(benchmark::kMillisecond);

}  // namespace
