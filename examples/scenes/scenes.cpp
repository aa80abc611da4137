// Built-in scenes (see scenes.h).
#include "scenes.h"

#include "terrain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace zelscenes {

namespace {

const dScalar kGravity = -9.81f;

double distance(const dScalar *a, const dScalar *b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A new world, with Earth's gravity down the z axis or none.
Scene emptyScene(bool gravity) {
  Scene s;
  s.world = dWorldCreate();
  if (gravity) dWorldSetGravity(s.world, 0, 0, kGravity);
  return s;
}

dBodyID addBody(Scene &s, const dMass &m, double x, double y, double z) {
  dBodyID b = dBodyCreate(s.world);
  dBodySetMass(b, &m);
  dBodySetPosition(b, (dScalar)x, (dScalar)y, (dScalar)z);
  s.bodies.push_back(b);
  return b;
}

// Distance between the two anchor points of a hinge.
double hingeJointError(dJointID hinge) {
  dVec3 a1, a2;
  dJointGetHingeAnchor(hinge, a1);
  dJointGetHingeAnchor2(hinge, a2);
  return distance(a1, a2);
}

}  // namespace

// Largest distance between the two anchor points of ball joints.
double ballJointError(const std::vector<dJointID> &joints) {
  double worst = 0;
  for (dJointID j : joints) {
    dVec3 a1, a2;
    dJointGetBallAnchor(j, a1);
    dJointGetBallAnchor2(j, a2);
    worst = std::max(worst, distance(a1, a2));
  }
  return worst;
}

Scene::Scene(Scene &&other) noexcept { *this = std::move(other); }

Scene &Scene::operator=(Scene &&other) noexcept {
  std::swap(world, other.world);
  std::swap(bodies, other.bodies);
  std::swap(joints, other.joints);
  std::swap(tracked, other.tracked);
  std::swap(joint_error, other.joint_error);
  std::swap(note, other.note);
  std::swap(collide, other.collide);
  std::swap(cleanup, other.cleanup);
  return *this;
}

Scene::~Scene() {
  if (cleanup) cleanup();
  if (world != nullptr) dWorldDestroy(world);
}

ServedThreads::ServedThreads(unsigned threads) {
  impl_ = dThreadingAllocateMultiThreadedImplementation();
  if (impl_ == nullptr) return;
  pool_ = dThreadingAllocateThreadPool(threads, 0, dAllocateFlagBasicData);
  if (pool_ == nullptr) {
    dThreadingFreeImplementation(impl_);
    impl_ = nullptr;
    return;
  }
  dThreadingThreadPoolServeMultiThreadedImplementation(pool_, impl_);
}

ServedThreads::~ServedThreads() {
  if (pool_ == nullptr) return;
  // Servers leave once the call list is drained; then the pool can go.
  dThreadingImplementationShutdownProcessing(impl_);
  dThreadingThreadPoolWaitIdleState(pool_);
  dThreadingFreeThreadPool(pool_);
  dThreadingFreeImplementation(impl_);
}

void ServedThreads::attach(dWorldID world, unsigned max_threads) const {
  dWorldSetStepThreadingImplementation(world, dThreadingImplementationGetFunctions(impl_), impl_);
  dWorldSetStepIslandsProcessingMaxThreadCount(world, max_threads);
}

double totalEnergy(const Scene &scene) {
  dVec3 g;
  dWorldGetGravity(scene.world, g);
  double energy = 0;
  for (dBodyID b : scene.bodies) {
    if (dBodyIsKinematic(b)) continue;
    dMass m;
    dBodyGetMass(b, &m);
    const dScalar *v = dBodyGetLinearVel(b);
    const dScalar *w = dBodyGetAngularVel(b);
    const dScalar *p = dBodyGetPosition(b);
    const dScalar *R = dBodyGetRotation(b);
    // Rotational energy in the body frame: wb = R^T w, E = wb . I wb / 2.
    double wb[3], Iw[3];
    for (int i = 0; i < 3; ++i) wb[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
    for (int i = 0; i < 3; ++i) Iw[i] = m.I[4 * i] * wb[0] + m.I[4 * i + 1] * wb[1] + m.I[4 * i + 2] * wb[2];
    energy += 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    energy += 0.5 * (wb[0] * Iw[0] + wb[1] * Iw[1] + wb[2] * Iw[2]);
    if (dBodyGetGravityMode(b))
      energy -= m.mass * (g[0] * p[0] + g[1] * p[1] + g[2] * p[2]);
  }
  return energy;
}

Scene buildPendulum(double length, double angle) {
  Scene s = emptyScene(true);
  // A small dense sphere: the moment of inertia about the pivot is
  // m (L^2 + 2 r^2 / 5), a 2e-5 relative correction for r = 0.01 L.
  dMass m;
  dMassSetSphereTotal(&m, 1, (dScalar)(0.01 * length));
  dBodyID bob = addBody(s, m, length * std::sin(angle), 0, -length * std::cos(angle));
  dJointID hinge = dJointCreateHinge(s.world, nullptr);
  dJointAttach(hinge, bob, nullptr);
  dJointSetHingeAnchor(hinge, 0, 0, 0);
  dJointSetHingeAxis(hinge, 0, 1, 0);
  s.joints.push_back(hinge);
  s.tracked.push_back(bob);
  s.joint_error = [hinge] { return hingeJointError(hinge); };
  s.note = "small-amplitude period 2*pi*sqrt(L/g)";
  return s;
}

Scene buildChain(int links, bool released_horizontal) {
  Scene s = emptyScene(true);
  const double spacing = 0.1;
  dMass m;
  dMassSetSphereTotal(&m, 0.1f, 0.04f);
  dBodyID prev = nullptr;
  for (int i = 0; i < links; ++i) {
    const double d = spacing * (i + 1);
    const double x = released_horizontal ? d : 0, z = released_horizontal ? 0 : -d;
    dBodyID b = addBody(s, m, x, 0, z);
    dJointID j = dJointCreateBall(s.world, nullptr);
    dJointAttach(j, b, prev);
    const double ad = spacing * i;
    dJointSetBallAnchor(j, (dScalar)(released_horizontal ? ad : 0), 0,
                        (dScalar)(released_horizontal ? 0 : -ad));
    s.joints.push_back(j);
    prev = b;
  }
  s.tracked.push_back(s.bodies.front());
  if (links > 1) s.tracked.push_back(s.bodies[links / 2]);
  s.tracked.push_back(s.bodies.back());
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] { return ballJointError(joints); };
  s.note = released_horizontal ? "chain released from the horizontal" : "chain hanging at rest";
  return s;
}

Scene buildBallGrid(int nx, int ny) {
  Scene s = emptyScene(true);
  const double spacing = 0.1;
  dMass m;
  dMassSetSphereTotal(&m, 0.1f, 0.04f);
  std::vector<dBodyID> grid(static_cast<size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) grid[y * nx + x] = addBody(s, m, x * spacing, y * spacing, 0);
  auto join = [&](dBodyID a, dBodyID b, const dScalar *anchor) {
    dJointID j = dJointCreateBall(s.world, nullptr);
    dJointAttach(j, a, b);
    dJointSetBallAnchor(j, anchor[0], anchor[1], anchor[2]);
    s.joints.push_back(j);
  };
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      dBodyID b = grid[y * nx + x];
      const dScalar *p = dBodyGetPosition(b);
      dVec3 mid;
      if (x + 1 < nx) {
        mid[0] = p[0] + (dScalar)(spacing / 2), mid[1] = p[1], mid[2] = p[2];
        join(b, grid[y * nx + x + 1], mid);
      }
      if (y + 1 < ny) {
        mid[0] = p[0], mid[1] = p[1] + (dScalar)(spacing / 2), mid[2] = p[2];
        join(b, grid[(y + 1) * nx + x], mid);
      }
    }
  // Hang the sheet from its two far corners.
  for (dBodyID corner : {grid[0], grid[nx - 1]}) {
    dJointID j = dJointCreateBall(s.world, nullptr);
    dJointAttach(j, corner, nullptr);
    const dScalar *p = dBodyGetPosition(corner);
    dJointSetBallAnchor(j, p[0], p[1], p[2]);
    s.joints.push_back(j);
  }
  s.tracked = {grid[0], grid[(ny / 2) * nx + nx / 2], grid.back()};
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] { return ballJointError(joints); };
  s.note = "sheet of ball-jointed bodies hanging from two corners";
  return s;
}

Scene buildDoor() {
  Scene s = emptyScene(true);
  dMass m;
  dMassSetBoxTotal(&m, 20, 1.0f, 0.05f, 2.0f);
  // The door's hinge edge is the z axis; the door extends along +x.
  dBodyID door = addBody(s, m, 0.5, 0, 1.0);
  dJointID hinge = dJointCreateHinge(s.world, nullptr);
  dJointAttach(hinge, door, nullptr);
  dJointSetHingeAnchor(hinge, 0, 0, 1.0f);
  dJointSetHingeAxis(hinge, 0, 0, 1);
  dJointSetHingeParam(hinge, dJointParamLowStop, -0.5f);
  dJointSetHingeParam(hinge, dJointParamHighStop, 1.2f);
  dJointSetHingeParam(hinge, dJointParamVel, 1.0f);
  dJointSetHingeParam(hinge, dJointParamFMax, 8.0f);
  s.joints.push_back(hinge);
  s.tracked.push_back(door);
  s.joint_error = [hinge] { return hingeJointError(hinge); };
  s.note = "motor opens the door to its stop at 1.2 rad (the motor does work)";
  return s;
}

Scene buildCarriage() {
  Scene s = emptyScene(true);
  dMass m;
  dMassSetBoxTotal(&m, 5, 0.4f, 0.2f, 0.2f);
  dBodyID cart = addBody(s, m, 0, 0, 0);
  dJointID slider = dJointCreateSlider(s.world, nullptr);
  dJointAttach(slider, cart, nullptr);
  // A rail rising along +x at about 27 degrees; the carriage slides back down
  // to its lower stop half a metre away.
  dJointSetSliderAxis(slider, 2, 0, 1);
  dJointSetSliderParam(slider, dJointParamLowStop, -0.5f);
  dJointSetSliderParam(slider, dJointParamHighStop, 0.5f);
  s.joints.push_back(slider);
  s.tracked.push_back(cart);
  // Distance of the carriage from the rail through its start point.
  s.joint_error = [cart] {
    const dScalar *p = dBodyGetPosition(cart);
    const double ax = 2 / std::sqrt(5.0), az = 1 / std::sqrt(5.0);
    const double along = p[0] * ax + p[2] * az;
    const double ex = p[0] - along * ax, ey = p[1], ez = p[2] - along * az;
    return std::sqrt(ex * ex + ey * ey + ez * ez);
  };
  s.note = "carriage slides down the rail and rests on its lower stop";
  return s;
}

Scene buildSpinner() {
  Scene s = emptyScene(false);
  dMass m;
  dMassSetBoxTotal(&m, 1, 0.3f, 0.2f, 0.1f);
  dBodyID box = addBody(s, m, 0, 0, 0);
  // Mostly about the intermediate axis (y), with a small perturbation: the
  // rotation is unstable and the box flips periodically.
  dBodySetAngularVel(box, 0.01f, 5.0f, 0.01f);
  s.tracked.push_back(box);
  s.joint_error = [] { return 0.0; };
  s.note = "free box spun about its intermediate axis flips (no gravity)";
  return s;
}

namespace {

constexpr float kTerrainBump = 1.0f;

// What a terrain scene owns beside the world.
struct TerrainParts {
  GridTerrain terrain;
  dTriMeshDataID data = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  dWorldID world = nullptr;
  dSurfaceParams surface{};
  explicit TerrainParts(int grid) : terrain(grid, 1.0f, kTerrainBump) {}
};

void terrainNear(void *ptr, dGeomID o1, dGeomID o2) {
  TerrainParts *parts = static_cast<TerrainParts *>(ptr);
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  if (b1 == nullptr && b2 == nullptr) return;
  dContactDesc desc[4];
  const int n = dCollide(o1, o2, 4, &desc[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) {
    desc[i].surface = parts->surface;
    dJointAttach(dJointCreateContact(parts->world, parts->contacts, &desc[i]), b1, b2);
  }
}

}  // namespace

float terrainHeight(float x, float y) { return GridTerrain::height(x, y, kTerrainBump); }

Scene buildTerrainDrop(int grid, int boxes, int spheres, float side) {
  Scene s = emptyScene(true);
  dWorldSetERP(s.world, 0.2f);
  dWorldSetCFM(s.world, 1e-5f);
  auto parts = std::make_shared<TerrainParts>(grid);
  parts->world = s.world;
  parts->surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  parts->surface.mu = 0.5f;
  parts->contacts = dJointGroupCreate();
  parts->space = dHashSpaceCreate(nullptr);
  parts->data = dGeomTriMeshDataCreate();
  const GridTerrain &t = parts->terrain;
  dGeomTriMeshDataBuildSingle(parts->data, t.vertices.data(), 12, t.vertexCount(), t.indices.data(),
                              t.indexCount(), 12);
  dCreateTriMesh(parts->space, parts->data, nullptr, nullptr, nullptr);

  // Bodies on a square lattice 2 m apart over the middle of the terrain.
  const int count = boxes + spheres;
  const int across = std::max(1, static_cast<int>(std::ceil(std::sqrt(double(count)))));
  const float spacing = std::min(2.0f, 0.9f * 2 * t.halfSize() / across);
  dRandSetSeed(7);
  for (int k = 0; k < count; ++k) {
    const float x = (k % across - 0.5f * (across - 1)) * spacing;
    const float y = (k / across - 0.5f * (across - 1)) * spacing;
    const float z = terrainHeight(x, y) + 1 + 2 * dRandReal();
    dMass m;
    dGeomID g;
    if (k < boxes) {
      dMassSetBoxTotal(&m, 1, side, side, side);
      g = dCreateBox(parts->space, side, side, side);
    } else {
      dMassSetSphereTotal(&m, 1, 0.5f * side);
      g = dCreateSphere(parts->space, 0.5f * side);
    }
    dBodyID b = addBody(s, m, x, y, z);
    dMat3 R;
    dRFromAxisAndAngle(R, dRandReal() - 0.5f, dRandReal() - 0.5f, dRandReal() - 0.5f, 3 * dRandReal());
    dBodySetRotation(b, R);
    dGeomSetBody(g, b);
  }
  if (!s.bodies.empty()) s.tracked.push_back(s.bodies.front());
  s.joint_error = [] { return 0.0; };
  s.collide = [parts] {
    dJointGroupEmpty(parts->contacts);
    dSpaceCollide(parts->space, parts.get(), terrainNear);
  };
  s.cleanup = [parts] {
    dJointGroupDestroy(parts->contacts);
    dSpaceDestroy(parts->space);  // and the geoms in it
    dGeomTriMeshDataDestroy(parts->data);
  };
  s.note = "bodies fall on a mesh terrain and come to rest on its slopes";
  return s;
}

const std::vector<SceneInfo> &allScenes() {
  static const std::vector<SceneInfo> scenes = {
      {"pendulum", "simple pendulum on a hinge, 0.1 rad amplitude", 1.0 / 240, 2400, false,
       [] { return buildPendulum(1.0, 0.1); }},
      {"chain", "30 ball-jointed links released from the horizontal", 1.0 / 240, 1200, false,
       [] { return buildChain(30); }},
      {"door", "motorised door on a hinge with stops", 1.0 / 240, 960, false,
       [] { return buildDoor(); }},
      {"carriage", "carriage on an inclined slider against its limit", 1.0 / 240, 960, false,
       [] { return buildCarriage(); }},
      {"spinner", "free box spinning about its intermediate axis", 1.0 / 240, 2400, false,
       [] { return buildSpinner(); }},
      // About 1500 rows in one island: the exact solver's dense factorisation
      // makes a step take a tenth of a second, the iterative one a millisecond.
      {"grid", "16 x 16 sheet of ball-jointed bodies", 1.0 / 240, 960, true,
       [] { return buildBallGrid(16, 16); }},
      {"terrain", "150 boxes and 50 spheres dropped on a 64 x 64 mesh terrain", 1.0 / 100, 500,
       true, [] { return buildTerrainDrop(64, 150, 50, 0.5f); }},
  };
  return scenes;
}

const SceneInfo *findScene(const std::string &name) {
  for (const SceneInfo &info : allScenes())
    if (name == info.name) return &info;
  return nullptr;
}

}  // namespace zelscenes
