// Mesh tree: building over 32 000 triangles (a terrain and a random soup),
// refitting, and downward rays against a 128 x 128 grid terrain (32 258
// triangles), closest hit, one thread. Items are rays (or triangles built).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <minizel/minizel.h>

#include "collision/trimesh/mesh_data.h"
#include "collision/trimesh/mesh_query.h"
#include "scenes.h"
#include "terrain.h"

namespace {

// Times mesh tree building, refitting, ray queries, preprocessing and shape-against-mesh collision
// on grid terrains and one random triangle soup. Each benchmark fills a vertex and an index array
// first, builds mesh data from them, and destroys that data while the arrays are still alive. The
// collision benchmarks share TerrainGeoms, which holds one terrain mesh and the list of spots
// where a second geom is placed in turn. Benchmarks that use geoms, worlds or ray queries run
// between dInitZEL and dCloseZEL, with their scenes and geoms gone before the close.
const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Triangles share no vertices: each one appends three corners of its own, so 32000 triangles give
// 96000 vertices and 96000 indices. The fixed seed yields the same soup on every run, which keeps
// timings comparable.
struct Soup {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  explicit Soup(int triangles) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-50, 50), off(-0.6f, 0.6f);
    for (int t = 0; t < triangles; ++t) {
      // The centre lies in a cube of side 100 and each corner is moved by at most 0.6 per axis, so
      // a triangle spans at most 1.2 along an axis and the soup stays sparse.
      const float c[3] = {pos(rng), pos(rng), pos(rng)};
      for (int k = 0; k < 3; ++k) {
        for (float ck : c) vertices.push_back(ck + off(rng));
        // Vertices are appended in the same order as the indices, so triangle 2 uses vertices 6, 7
        // and 8.
        indices.push_back(3 * t + k);
      }
    }
  }
};

void BM_TreeBuildTerrain(benchmark::State &state) {
  const zelscenes::GridTerrain terrain(static_cast<int>(state.range(0)), 1.0f, 2.0f);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  for (auto _ : state) {
    // Both strides are 12 bytes: three 4-byte floats per vertex and three 4-byte indices per
    // triangle. The same data object is built again in each iteration, so one create and one
    // destroy stay outside the timing.
    dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                                terrain.indices.data(), terrain.indexCount(), 12);
    benchmark::DoNotOptimize(d->model.nodes());
  }
  state.SetItemsProcessed(state.iterations() * (terrain.indexCount() / 3));
  // Read once after the loop: the input never changes, so the last build stands for them all.
  state.counters["depth"] = d->model.depth();
  dGeomTriMeshDataDestroy(d);
}
BENCHMARK(BM_TreeBuildTerrain)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_TreeBuildSoup32k(benchmark::State &state) {
  const Soup soup(32000);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  for (auto _ : state) {
    dGeomTriMeshDataBuildSingle(d, soup.vertices.data(), 12,
                                static_cast<int>(soup.vertices.size() / 3), soup.indices.data(),
                                static_cast<int>(soup.indices.size()), 12);
    benchmark::DoNotOptimize(d->model.nodes());
  }
  state.SetItemsProcessed(state.iterations() * 32000);
  state.counters["depth"] = d->model.depth();
  dGeomTriMeshDataDestroy(d);
}
BENCHMARK(BM_TreeBuildSoup32k)->Unit(benchmark::kMillisecond);

void BM_TreeRefitTerrain(benchmark::State &state) {
  const zelscenes::GridTerrain terrain(128, 1.0f, 2.0f);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  // Built once before the clock starts, so the loop times the update alone. The vertices are not
  // moved between updates.
  dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                              terrain.indices.data(), terrain.indexCount(), 12);
  for (auto _ : state) dGeomTriMeshDataUpdate(d);
  state.SetItemsProcessed(state.iterations() * (terrain.indexCount() / 3));
  dGeomTriMeshDataDestroy(d);
}
BENCHMARK(BM_TreeRefitTerrain)->Unit(benchmark::kMillisecond);

// 100 000 downward rays from random points above a 127 x 127 terrain.
void BM_TerrainDownwardRays(benchmark::State &state) {
  dInitZEL();
  const zelscenes::GridTerrain terrain(128, 1.0f, 2.0f);
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                              terrain.indices.data(), terrain.indexCount(), 12);
  constexpr int kRays = 100000;
  // Two floats per ray, x at 2i and y at 2i + 1, drawn before the loop so that the random
  // generator is not part of the timing.
  std::vector<float> origins(2 * kRays);
  std::mt19937 rng(9);
  const float h = terrain.halfSize();
  std::uniform_real_distribution<float> xy(-h, h);
  for (float &o : origins) o = xy(rng);
  zel::mesh::RayQuery q;
  // Direction, start height and reach are the same for all rays, so they are set once and the loop
  // rewrites only x and y. Starting at z = 10 with a reach of 100, a ray can hit anything down to
  // z = -90.
  q.direction[0] = q.direction[1] = 0;
  q.direction[2] = -1;
  q.origin[2] = 10;
  q.max_distance = 100;
  q.first_contact = false;
  q.closest_hit = true;
  q.backface_cull = true;
  int64_t hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRays; ++i) {
      q.origin[0] = origins[2 * i];
      q.origin[1] = origins[2 * i + 1];
      // The identity transform leaves the mesh where its vertices put it, so ray origins and
      // terrain share one frame. The sum runs over all iterations, which is why the fraction below
      // divides by iterations times kRays.
      hits += zel::mesh::rayHits(d, kIdentity, q).size();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRays);
  state.counters["hit_fraction"] =
      benchmark::Counter(static_cast<double>(hits) / (state.iterations() * double(kRays)));
  dGeomTriMeshDataDestroy(d);
  dCloseZEL();
}
BENCHMARK(BM_TerrainDownwardRays)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// 1000 boxes of side 0.5 dropped on the 128 x 128 terrain: one step with its
// collision pass, over the first 300 steps (fall, impact, coming to rest).
void BM_TerrainThousandBoxesStep(benchmark::State &state) {
  dInitZEL();
  {
    // The scene lives in an inner block so that its world is destroyed before dCloseZEL.
    zelscenes::Scene scene = zelscenes::buildTerrainDrop(128, 1000, 0, 0.5f);
    for (auto _ : state) {
      // Collision comes first because the step has to see the contacts of the current positions.
      // The scene is never reset, so each iteration times a later moment of the same fall.
      zelscenes::collide(scene);
      dWorldQuickStep(scene.world, 0.01f);
    }
    state.SetItemsProcessed(state.iterations());
  }
  dCloseZEL();
}
// The count is fixed because the cost changes as the boxes land: 300 steps of 0.01 s average over
// the same 3 s of motion in every run.
BENCHMARK(BM_TerrainThousandBoxesStep)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

namespace {

// One shape resting on the 128 x 128 terrain, collided at 256 spots in turn
// (contacts found: items are collider calls).
struct TerrainGeoms {
  // As a member, the terrain exists before the constructor body reads its arrays, and outlives the
  // destructor body that destroys the mesh data built from them.
  zelscenes::GridTerrain terrain{128, 1.0f, 2.0f};
  dTriMeshDataID data;
  dGeomID mesh;
  std::vector<float> spots;
  TerrainGeoms() {
    data = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(data, terrain.vertices.data(), 12, terrain.vertexCount(),
                                terrain.indices.data(), terrain.indexCount(), 12);
    mesh = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
    std::mt19937 rng(3);
    // The terrain is 127 wide and reaches 63.5 from its centre, so spots within 50 keep the shapes
    // clear of its edges.
    std::uniform_real_distribution<float> xy(-50, 50);
    for (int i = 0; i < 256; ++i) {
      const float x = xy(rng), y = xy(rng);
      // The 2.0f must match the terrain's own third argument, or the spots leave the surface. At
      // 0.2 above it, a sphere of radius 0.25 reaches 0.05 below the surface height, so it
      // touches.
      spots.insert(spots.end(), {x, y, zelscenes::GridTerrain::height(x, y, 2.0f) + 0.2f});
    }
  }
  ~TerrainGeoms() {
    // The geom goes before the mesh data it was created from.
    dGeomDestroy(mesh);
    dGeomTriMeshDataDestroy(data);
  }
};

// Takes a maker instead of a finished geom because the geom may only be created after dInitZEL.
// The geom belongs to this function, which destroys it before the close.
void runShapeOnTerrain(benchmark::State &state, dGeomID (*make)()) {
  dInitZEL();
  {
    TerrainGeoms t;
    dGeomID g = make();
    dContactPoint c[8];
    int i = 0;
    int64_t contacts = 0;
    for (auto _ : state) {
      dGeomSetPosition(g, t.spots[3 * i], t.spots[3 * i + 1], t.spots[3 * i + 2]);
      // The limit of 8 must not exceed the size of c, and the last argument is the distance in
      // bytes between contacts.
      contacts += dCollide(t.mesh, g, 8, c, sizeof(dContactPoint));
      // The mask wraps 255 back to 0. It works because the number of spots is a power of two, and
      // must change along with it.
      i = (i + 1) & 255;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["contacts_per_call"] =
        benchmark::Counter(static_cast<double>(contacts) / state.iterations());
    dGeomDestroy(g);
  }
  dCloseZEL();
}

void BM_TerrainCollideSphere(benchmark::State &state) {
  runShapeOnTerrain(state, [] { return dCreateSphere(nullptr, 0.25f); });
}
void BM_TerrainCollideBox(benchmark::State &state) {
  runShapeOnTerrain(state, [] { return dCreateBox(nullptr, 0.5f, 0.5f, 0.5f); });
}
void BM_TerrainCollideCapsule(benchmark::State &state) {
  runShapeOnTerrain(state, [] {
    dGeomID g = dCreateCapsule(nullptr, 0.2f, 0.6f);
    dMat3 R;
    // About 80 degrees around x, so the capsule is tilted well away from its default orientation
    // but not by an exact quarter turn.
    dRFromAxisAndAngle(R, 1, 0, 0, 1.4f);
    dGeomSetRotation(g, R);
    return g;
  });
}
void BM_TerrainCollideCylinder(benchmark::State &state) {
  runShapeOnTerrain(state, [] { return dCreateCylinder(nullptr, 0.25f, 0.5f); });
}
BENCHMARK(BM_TerrainCollideSphere);
BENCHMARK(BM_TerrainCollideBox);
BENCHMARK(BM_TerrainCollideCapsule);
BENCHMARK(BM_TerrainCollideCylinder);

// A 20 x 20 grid mesh (722 triangles) turned and pressed into the terrain.
void BM_TerrainCollideMesh(benchmark::State &state) {
  dInitZEL();
  {
    TerrainGeoms t;
    const zelscenes::GridTerrain small(20, 0.2f, 0.3f);
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(d, small.vertices.data(), 12, small.vertexCount(),
                                small.indices.data(), small.indexCount(), 12);
    dGeomID g = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
    dMat3 R;
    // 3.0 radians is about 172 degrees, so the small mesh is not quite parallel to its unturned
    // pose.
    dRFromAxisAndAngle(R, 0.2f, 1, 0, 3.0f);  // upside down, so it faces the terrain
    dGeomSetRotation(g, R);
    dContactPoint c[32];
    int i = 0;
    for (auto _ : state) {
      // The spots sit 0.2 above the surface, so taking off 0.3 puts the mesh's origin 0.1 below
      // it.
      dGeomSetPosition(g, t.spots[3 * i], t.spots[3 * i + 1], t.spots[3 * i + 2] - 0.3f);
      benchmark::DoNotOptimize(dCollide(t.mesh, g, 32, c, sizeof(dContactPoint)));
      i = (i + 1) & 255;
    }
    state.SetItemsProcessed(state.iterations());
    dGeomDestroy(g);
    dGeomTriMeshDataDestroy(d);
  }
  dCloseZEL();
}
BENCHMARK(BM_TerrainCollideMesh);

// Use flags and face angles of the 128 x 128 terrain.
void BM_TerrainPreprocess(benchmark::State &state) {
  const zelscenes::GridTerrain terrain(128, 1.0f, 2.0f);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh object is built with the clock stopped in each iteration, so every timed call starts
    // from data that has not been preprocessed.
    dTriMeshDataID d = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(d, terrain.vertices.data(), 12, terrain.vertexCount(),
                                terrain.indices.data(), terrain.indexCount(), 12);
    state.ResumeTiming();
    const intptr_t extra[2] = {0, dFaceAngles16BitSigned};
    benchmark::DoNotOptimize(
        dGeomTriMeshDataPreprocess2(d, dPreprocessUseFlags | dPreprocessFaceAngles, extra));
    state.PauseTiming();
    dGeomTriMeshDataDestroy(d);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (terrain.indexCount() / 3));
}
BENCHMARK(BM_TerrainPreprocess)->Unit(benchmark::kMillisecond);

}  // namespace
