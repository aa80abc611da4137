// Built-in scenes (see scenes.h).
#include "scenes.h"

#include "terrain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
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
  std::swap(contacts, other.contacts);
  std::swap(before_step, other.before_step);
  std::swap(step, other.step);
  std::swap(owns_world, other.owns_world);
  std::swap(figures, other.figures);
  std::swap(extra, other.extra);
  return *this;
}

Scene::~Scene() {
  before_step = nullptr;  // what it holds may refer to the world
  // Contact joints first: a world destroyed under grouped joints warns.
  if (contacts.group != nullptr) dJointGroupDestroy(contacts.group);
  if (contacts.space != nullptr) dSpaceDestroy(contacts.space);
  if (world != nullptr && owns_world) dWorldDestroy(world);
}

namespace {

struct CollideState {
  Scene *scene;
  int count;
  double deepest;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  CollideState &st = *static_cast<CollideState *>(data);
  Contacts &c = st.scene->contacts;
  dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
  if (ba == nullptr && bb == nullptr) return;
  dContactDesc desc[64];
  const int n = dCollide(a, b, std::min(std::max(c.max_contacts, 1), 64), &desc[0].geom,
                         sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) {
    desc[i].surface = c.surface;
    dJointID j = dJointCreateContact(st.scene->world, c.group, &desc[i]);
    dJointAttach(j, ba, bb);
    st.deepest = std::max(st.deepest, (double)desc[i].geom.depth);
    if (c.points != nullptr) c.points->push_back(desc[i].geom);
  }
  st.count += n;
}

// A scene with a hash space, a contact group and the usual surface.
Scene contactScene() {
  Scene s = emptyScene(true);
  s.contacts.space = dHashSpaceCreate(nullptr);
  s.contacts.group = dJointGroupCreate();
  s.contacts.surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  s.contacts.surface.mu = 0.5f;
  dWorldSetERP(s.world, 0.2f);
  dWorldSetCFM(s.world, 1e-5f);
  dWorldSetContactSurfaceLayer(s.world, 0.001f);
  s.joint_error = [] { return 0.0; };
  return s;
}

dGeomID attach(Scene &s, dGeomID g, dBodyID b) {
  dGeomSetBody(g, b);
  return g;
}

// g wrapped in a transform in the scene's space on body b, placed at
// (x, y, z) in the body's frame; the transform destroys g with itself.
void attachWrapped(Scene &s, dGeomID g, dBodyID b, dScalar x, dScalar y, dScalar z) {
  dGeomID t = dCreateGeomTransform(s.contacts.space);
  dGeomTransformSetGeom(t, g);
  dGeomTransformSetCleanup(t, 1);
  dGeomSetPosition(g, x, y, z);
  attach(s, t, b);
}

dBodyID addBox(Scene &s, double lx, double ly, double lz, double density, double x, double y,
               double z) {
  dMass m;
  dMassSetBox(&m, (dScalar)density, (dScalar)lx, (dScalar)ly, (dScalar)lz);
  dBodyID b = addBody(s, m, x, y, z);
  attach(s, dCreateBox(s.contacts.space, (dScalar)lx, (dScalar)ly, (dScalar)lz), b);
  return b;
}

}  // namespace

int collide(Scene &scene) {
  Contacts &c = scene.contacts;
  if (c.space == nullptr) return 0;
  dJointGroupEmpty(c.group);
  if (c.points != nullptr) c.points->clear();
  CollideState st{&scene, 0, 0};
  dSpaceCollide(c.space, &st, nearCallback);
  c.count = st.count;
  c.deepest = st.deepest;
  return st.count;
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

void addChain(Scene &s, int links, bool released_horizontal, double offset_y) {
  const double spacing = 0.1;
  dMass m;
  dMassSetSphereTotal(&m, 0.1f, 0.04f);
  dBodyID prev = nullptr;
  const size_t first = s.bodies.size();
  for (int i = 0; i < links; ++i) {
    const double d = spacing * (i + 1);
    const double x = released_horizontal ? d : 0, z = released_horizontal ? 0 : -d;
    dBodyID b = addBody(s, m, x, offset_y, z);
    dJointID j = dJointCreateBall(s.world, nullptr);
    dJointAttach(j, b, prev);
    const double ad = spacing * i;
    dJointSetBallAnchor(j, (dScalar)(released_horizontal ? ad : 0), (dScalar)offset_y,
                        (dScalar)(released_horizontal ? 0 : -ad));
    s.joints.push_back(j);
    prev = b;
  }
  if (links == 0) return;
  s.tracked.push_back(s.bodies[first]);
  if (links > 1) s.tracked.push_back(s.bodies[first + links / 2]);
  s.tracked.push_back(s.bodies.back());
}

Scene buildCapsuleChain(int links, bool spinning) {
  Scene s = emptyScene(!spinning);
  const double omega = 2.0;
  dMass m;
  dMassSetCapsuleTotal(&m, 1, 1, 0.1f, 0.5f);
  dBodyID prev = nullptr;
  for (int i = 0; i < links; ++i) {
    const double x = kCapsuleLink * (i + 0.5);
    dBodyID b = addBody(s, m, x, 0, 0);
    if (spinning) {
      dBodySetLinearVel(b, 0, (dScalar)(omega * x), 0);
      dBodySetAngularVel(b, 0, 0, (dScalar)omega);
    }
    dJointID j = dJointCreateBall(s.world, nullptr);
    dJointAttach(j, b, prev);
    dJointSetBallAnchor(j, (dScalar)(kCapsuleLink * i), 0, 0);
    s.joints.push_back(j);
    prev = b;
  }
  if (links > 0) {
    s.tracked.push_back(s.bodies.front());
    s.tracked.push_back(s.bodies[links / 2]);
    s.tracked.push_back(s.bodies.back());
  }
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] { return ballJointError(joints); };
  s.note = spinning ? "capsule chain turning rigidly about its pin, no gravity"
                    : "capsule chain released from the horizontal";
  return s;
}

Scene buildChain(int links, bool released_horizontal) {
  Scene s = emptyScene(true);
  addChain(s, links, released_horizontal, 0);
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] { return ballJointError(joints); };
  s.note = released_horizontal ? "chain released from the horizontal" : "chain hanging at rest";
  return s;
}

void addBallGrid(Scene &s, int nx, int ny) {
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
  s.tracked.insert(s.tracked.end(), {grid[0], grid[(ny / 2) * nx + nx / 2], grid.back()});
}

Scene buildBallGrid(int nx, int ny) {
  Scene s = emptyScene(true);
  addBallGrid(s, nx, ny);
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] { return ballJointError(joints); };
  s.note = "sheet of ball-jointed bodies hanging from two corners";
  return s;
}

Scene buildBallGridBesideChain(int nx, int ny, int links) {
  Scene s = buildBallGrid(nx, ny);
  // Hung a metre clear of the sheet's near edge: nothing joins the two.
  addChain(s, links, true, -1.0);
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] { return ballJointError(joints); };
  s.note = "sheet of ball-jointed bodies beside a separate chain";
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

Scene buildMotorStar(int arms) {
  Scene s = emptyScene(false);
  dMass m;
  dMassSetBoxTotal(&m, 1, 0.2f, 0.2f, 0.2f);
  dBodyID hub = addBody(s, m, 0, 0, 0);
  dMassSetBoxTotal(&m, 0.2f, 0.3f, 0.05f, 0.05f);
  for (int i = 0; i < arms; ++i) {
    const double a = 2 * 3.14159265358979 * i / arms;
    const double c = std::cos(a), sn = std::sin(a);
    dBodyID arm = addBody(s, m, 0.4 * c, 0.4 * sn, 0);
    dJointID hinge = dJointCreateHinge(s.world, nullptr);
    dJointAttach(hinge, arm, hub);
    dJointSetHingeAnchor(hinge, (dScalar)(0.2 * c), (dScalar)(0.2 * sn), 0);
    // About the radial line, so that every arm's motor torques the hub on a
    // different axis. The arm starts 0.2 rad past its upper stop, well
    // inside the stop's hold for the first steps.
    dJointSetHingeAxis(hinge, (dScalar)c, (dScalar)sn, 0);
    dJointSetHingeParam(hinge, dJointParamLowStop, -0.7f);
    dJointSetHingeParam(hinge, dJointParamHighStop, -0.2f);
    dJointSetHingeParam(hinge, dJointParamVel, 2.0f);
    dJointSetHingeParam(hinge, dJointParamFMax, 0.5f + 0.01f * i);
    s.joints.push_back(hinge);
  }
  s.tracked.push_back(hub);
  s.tracked.push_back(s.bodies.back());
  std::vector<dJointID> joints = s.joints;
  s.joint_error = [joints] {
    double worst = 0;
    for (dJointID j : joints) worst = std::max(worst, hingeJointError(j));
    return worst;
  };
  s.note = "every arm's motor pushes it against its stop: forces on the hub from every joint";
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

Scene buildDrop() {
  Scene s = contactScene();
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  s.tracked.push_back(addBox(s, 0.4, 0.4, 0.4, 1, 0, 0, 1.0));
  s.note = "a box falls from 1 m onto the ground and rests there";
  return s;
}

Scene buildEmpty() {
  Scene s = emptyScene(true);
  s.joint_error = [] { return 0.0; };
  s.note = "nothing to simulate";
  return s;
}

namespace {

constexpr float kTerrainBump = 1.0f;

// A terrain's vertex arrays and the mesh data that reads them.
struct TerrainParts {
  GridTerrain terrain;
  dTriMeshDataID data = nullptr;
  explicit TerrainParts(int grid) : TerrainParts(GridTerrain(grid, 1.0f, kTerrainBump)) {}
  explicit TerrainParts(GridTerrain grid) : terrain(std::move(grid)) {
    data = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(data, terrain.vertices.data(), 12, terrain.vertexCount(),
                                terrain.indices.data(), terrain.indexCount(), 12);
  }
  ~TerrainParts() { dGeomTriMeshDataDestroy(data); }
  TerrainParts(const TerrainParts &) = delete;
  TerrainParts &operator=(const TerrainParts &) = delete;
};

}  // namespace

float terrainHeight(float x, float y) { return GridTerrain::height(x, y, kTerrainBump); }

Scene buildTerrainDrop(int grid, int boxes, int spheres, float side) {
  Scene s = contactScene();
  auto parts = std::make_shared<TerrainParts>(grid);
  s.extra = parts;
  dCreateTriMesh(s.contacts.space, parts->data, nullptr, nullptr, nullptr);

  // Bodies on a square lattice at most 2 m apart over the middle of the terrain.
  const int count = boxes + spheres;
  const int across = std::max(1, static_cast<int>(std::ceil(std::sqrt(double(count)))));
  const float spacing = std::min(2.0f, 0.9f * 2 * parts->terrain.halfSize() / across);
  dRandSetSeed(7);
  for (int k = 0; k < count; ++k) {
    const float x = (k % across - 0.5f * (across - 1)) * spacing;
    const float y = (k / across - 0.5f * (across - 1)) * spacing;
    const float z = terrainHeight(x, y) + 1 + 2 * dRandReal();
    dMass m;
    dGeomID g;
    if (k < boxes) {
      dMassSetBoxTotal(&m, 1, side, side, side);
      g = dCreateBox(s.contacts.space, side, side, side);
    } else {
      dMassSetSphereTotal(&m, 1, 0.5f * side);
      g = dCreateSphere(s.contacts.space, 0.5f * side);
    }
    dBodyID b = addBody(s, m, x, y, z);
    dMat3 R;
    dRFromAxisAndAngle(R, dRandReal() - 0.5f, dRandReal() - 0.5f, dRandReal() - 0.5f, 3 * dRandReal());
    dBodySetRotation(b, R);
    attach(s, g, b);
  }
  if (!s.bodies.empty()) s.tracked.push_back(s.bodies.front());
  s.note = "bodies fall on a mesh terrain and come to rest on its slopes";
  return s;
}

Scene buildBoxPyramid(int rows, double gap) {
  Scene s = contactScene();
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  for (int row = 0; row < rows; ++row) {
    const int n = rows - row;
    const double z = 0.5 + row * 1.0;
    for (int i = 0; i < n; ++i) {
      const double x = (i - (n - 1) / 2.0) * (1 + gap);
      addBox(s, 1, 1, 1, 1, x, 0, z);
    }
  }
  s.tracked = {s.bodies.front(), s.bodies[rows / 2], s.bodies.back()};
  s.note = "boxes stand still in a pyramid (the apex stays where it started)";
  return s;
}

Scene buildBoxStack(int count) {
  Scene s = contactScene();
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  for (int i = 0; i < count; ++i) addBox(s, 1, 1, 1, 1, 0, 0, 0.5 + i * 1.0);
  s.tracked = {s.bodies.front(), s.bodies.back()};
  s.note = "a column of boxes stands still";
  return s;
}

Scene buildSpherePile(int count, double bin) {
  Scene s = contactScene();
  const dScalar h = (dScalar)(bin / 2);
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  dCreatePlane(s.contacts.space, 1, 0, 0, -h);   // x >= -h
  dCreatePlane(s.contacts.space, -1, 0, 0, -h);  // x <= h
  dCreatePlane(s.contacts.space, 0, 1, 0, -h);
  dCreatePlane(s.contacts.space, 0, -1, 0, -h);
  const double r = 0.5, pitch = 1.05;
  const int per_row = std::max(1, (int)std::floor((bin - 0.1) / pitch));
  dMass m;
  dMassSetSphere(&m, 1, (dScalar)r);
  for (int i = 0; i < count; ++i) {
    const int layer = i / (per_row * per_row), k = i % (per_row * per_row);
    // Every other layer shifted by a quarter pitch, so that layers nest.
    const double shift = (layer % 2) * 0.25 * pitch;
    const double x = -h + 0.55 + (k % per_row) * pitch + shift;
    const double y = -h + 0.55 + (k / per_row) * pitch + shift;
    dBodyID b = addBody(s, m, x, y, r + 0.05 + layer * pitch);
    attach(s, dCreateSphere(s.contacts.space, (dScalar)r), b);
  }
  s.tracked = {s.bodies.front(), s.bodies[s.bodies.size() / 2], s.bodies.back()};
  s.note = "spheres fall into the bin and settle in a heap";
  return s;
}

Scene buildSlope(double degrees) {
  Scene s = contactScene();
  const double a = degrees * 3.14159265358979 / 180;
  // The ground tilts about y: its normal leans towards +x, and downhill is
  // +x. A box slides when tan(slope) exceeds the friction coefficient.
  dCreatePlane(s.contacts.space, (dScalar)std::sin(a), 0, (dScalar)std::cos(a), 0);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, (dScalar)a);
  for (int i = 0; i < 5; ++i) {
    const double y = (i - 2) * 1.5, up = 0.25 + 0.001;
    dBodyID b = addBox(s, 1, 1, 0.5, 1, up * std::sin(a), y, up * std::cos(a));
    dBodySetRotation(b, R);
    s.tracked.push_back(b);
  }
  char note[160];
  std::snprintf(note, sizeof note,
                "boxes on a %.0f degree slope: they slide when friction is below %.3f, "
                "and stay otherwise",
                degrees, std::tan(a));
  s.note = note;
  return s;
}

Scene buildMixedHeap(int levels) {
  Scene s = contactScene();
  // Rolling friction (a lever arm of 2 cm times the normal force) stops
  // spheres and capsules from rolling for ever.
  s.contacts.surface.mode |= dSurfaceRolling | dSurfaceFrictionApproxN;
  s.contacts.surface.rho = 0.02f;
  const dScalar h = 2;
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  dCreatePlane(s.contacts.space, 1, 0, 0, -h);
  dCreatePlane(s.contacts.space, -1, 0, 0, -h);
  dCreatePlane(s.contacts.space, 0, 1, 0, -h);
  dCreatePlane(s.contacts.space, 0, -1, 0, -h);
  dMass m;
  dMat3 R;
  for (int level = 0; level < levels; ++level) {
    for (int k = 0; k < 9; ++k) {
      const double x = (k % 3 - 1) * 1.25, y = (k / 3 - 1) * 1.25, z = 0.5 + level * 1.2;
      switch ((level + k) % 3) {
        case 0:
          addBox(s, 0.8, 0.8, 0.8, 1, x, y, z);
          break;
        case 1: {
          dMassSetCapsule(&m, 1, 3, 0.25f, 0.6f);
          dBodyID c = addBody(s, m, x, y, z);
          // Lying along x or y, turned a little so that nothing lands flat.
          dRFromAxisAndAngle(R, (k % 2) ? 1 : 0, (k % 2) ? 0 : 1, 0.2f,
                             (dScalar)(3.14159265358979 / 2));
          dBodySetRotation(c, R);
          attach(s, dCreateCapsule(s.contacts.space, 0.25f, 0.6f), c);
          break;
        }
        default: {
          dMassSetSphere(&m, 1, 0.4f);
          dBodyID b = addBody(s, m, x, y, z);
          attach(s, dCreateSphere(s.contacts.space, 0.4f), b);
        }
      }
    }
  }
  s.tracked = {s.bodies.front(), s.bodies[s.bodies.size() / 2], s.bodies.back()};
  s.note = "boxes, capsules and spheres dropped onto each other in a bin come to rest";
  return s;
}

Scene buildGearTrain() {
  Scene s = emptyScene(true);
  // Three wheels in a row on axles along y, each hinged to the world: a
  // driver of radius 0.2, an idler of 0.1 meshing with it, and a last wheel of
  // 0.15 meshing with the idler. Parallel gears place their contact by the
  // ratio of their radii, so the centres sit radius 1 + radius 2 apart.
  const double radius[3] = {0.2, 0.1, 0.15};
  const double x[3] = {0, 0.3, 0.55};
  std::vector<dJointID> hinges;
  dBodyID wheels[3];
  for (int i = 0; i < 3; ++i) {
    dMass m;
    dMassSetCylinderTotal(&m, (dScalar)(10 * radius[i] * radius[i]), 2, (dScalar)radius[i], 0.03f);
    wheels[i] = addBody(s, m, x[i], 0, 1);
    dJointID h = dJointCreateHinge(s.world, nullptr);
    dJointAttach(h, wheels[i], nullptr);
    dJointSetHingeAnchor(h, (dScalar)x[i], 0, 1);
    dJointSetHingeAxis(h, 0, 1, 0);
    s.joints.push_back(h);
    hinges.push_back(h);
    s.tracked.push_back(wheels[i]);
  }
  // The driver turns at 2 rad/s against the train's inertia.
  dJointSetHingeParam(hinges[0], dJointParamVel, 2);
  dJointSetHingeParam(hinges[0], dJointParamFMax, 5);
  for (int i = 0; i < 2; ++i) {
    dJointID t = dJointCreateTransmission(s.world, nullptr);
    dJointAttach(t, wheels[i], wheels[i + 1]);
    dJointSetTransmissionMode(t, dTransmissionModeParallel);
    dJointSetTransmissionAxis(t, 0, 1, 0);
    dJointSetTransmissionAnchor1(t, (dScalar)x[i], 0, 1);
    dJointSetTransmissionAnchor2(t, (dScalar)x[i + 1], 0, 1);
    dJointSetTransmissionRatio(t, (dScalar)(radius[i] / radius[i + 1]));
    s.joints.push_back(t);
  }
  // Constraint error: the axles' anchors, and the rims' speeds at each mesh
  // (per second of slip, read as metres per step of a second).
  s.joint_error = [hinges, wheels, radius] {
    double worst = 0;
    for (dJointID h : hinges) worst = std::max(worst, hingeJointError(h));
    for (int i = 0; i < 2; ++i) {
      const double slip = radius[i] * dBodyGetAngularVel(wheels[i])[1] +
                          radius[i + 1] * dBodyGetAngularVel(wheels[i + 1])[1];
      worst = std::max(worst, std::fabs(slip) / 240);
    }
    return worst;
  };
  s.note = "driver at 2 rad/s; idler at -4 rad/s; last wheel at 2.67 rad/s";
  return s;
}

Scene buildEngine() {
  Scene s = emptyScene(true);
  // A single-cylinder engine in the xz plane: a crank of throw 0.1 on an axle
  // along y at the origin, a connecting rod of length 0.3 from the crank pin
  // to the piston, and the piston on a piston joint along z through the axle.
  // The crank is driven; the piston rides up and down.
  const double throw_ = 0.1, rod = 0.3;
  dMass mc, mr, mp;
  dMassSetCylinderTotal(&mc, 2, 2, 0.12f, 0.04f);
  dBodyID crank = addBody(s, mc, 0, 0, 0);
  // Start at top dead centre: crank pin at (0, 0, 0.1), piston pin at 0.4.
  dMassSetBoxTotal(&mr, 0.5f, 0.02f, 0.02f, (dScalar)rod);
  dBodyID conrod = addBody(s, mr, 0, 0, throw_ + rod / 2);
  dMassSetCylinderTotal(&mp, 1, 3, 0.05f, 0.06f);
  dBodyID piston = addBody(s, mp, 0, 0, throw_ + rod);

  dJointID axle = dJointCreateHinge(s.world, nullptr);
  dJointAttach(axle, crank, nullptr);
  dJointSetHingeAnchor(axle, 0, 0, 0);
  dJointSetHingeAxis(axle, 0, 1, 0);
  dJointSetHingeParam(axle, dJointParamVel, 6);
  dJointSetHingeParam(axle, dJointParamFMax, 50);
  dJointID pin = dJointCreateHinge(s.world, nullptr);
  dJointAttach(pin, crank, conrod);
  dJointSetHingeAnchor(pin, 0, 0, (dScalar)throw_);
  dJointSetHingeAxis(pin, 0, 1, 0);
  dJointID wrist = dJointCreateHinge(s.world, nullptr);
  dJointAttach(wrist, conrod, piston);
  dJointSetHingeAnchor(wrist, 0, 0, (dScalar)(throw_ + rod));
  dJointSetHingeAxis(wrist, 0, 1, 0);
  dJointID bore = dJointCreatePiston(s.world, nullptr);
  dJointAttach(bore, piston, nullptr);
  dJointSetPistonAnchor(bore, 0, 0, (dScalar)(throw_ + rod));
  dJointSetPistonAxis(bore, 0, 0, 1);
  // Stops just outside the stroke catch a piston that runs away.
  dJointSetPistonParam(bore, dJointParamLowStop, (dScalar)(-2 * throw_ - 0.01));
  dJointSetPistonParam(bore, dJointParamHighStop, 0.01f);
  s.joints = {axle, pin, wrist, bore};
  s.tracked = {crank, piston};
  s.joint_error = [axle, pin, wrist, piston] {
    double worst = 0;
    for (dJointID h : {axle, pin, wrist}) worst = std::max(worst, hingeJointError(h));
    const dScalar *p = dBodyGetPosition(piston);
    return std::max(worst, std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1]));
  };
  s.note = "crank at 6 rad/s drives the piston through a stroke of 0.2";
  return s;
}

Scene buildCar(double steer) {
  Scene s = contactScene();
  s.contacts.surface.mu = 1;
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  // A chassis of 2 x 1 x 0.3 and 10 kg; four wheels of radius 0.3 and 1 kg
  // on hinge-2 joints at its corners, clear of its sides. Steering axes are
  // vertical, wheel axes along y.
  const double R = 0.3, wx = 0.7, wy = 0.85, cz = 0.65;
  dBodyID chassis = addBox(s, 2, 1, 0.3, 10.0 / 0.6, 0, 0, cz);
  s.tracked.push_back(chassis);
  std::vector<dJointID> wheels;
  for (int i = 0; i < 4; ++i) {
    const bool front = i < 2;
    const double x = front ? wx : -wx, y = (i % 2) ? wy : -wy;
    dMass m;
    dMassSetSphereTotal(&m, 1, (dScalar)R);
    dBodyID wheel = addBody(s, m, x, y, R);
    attach(s, dCreateSphere(s.contacts.space, (dScalar)R), wheel);
    dJointID j = dJointCreateHinge2(s.world, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, (dScalar)x, (dScalar)y, (dScalar)R);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
    // Suspension of stiffness ERP / (h CFM) = 2000 N/m at h = 0.01 s, damped
    // by (1 - ERP) / CFM = 30 N s/m.
    dJointSetHinge2Param(j, dJointParamSuspensionERP, 0.4f);
    dJointSetHinge2Param(j, dJointParamSuspensionCFM, 0.02f);
    // Front wheels held at the steering angle, rear ones straight.
    const dScalar angle = front ? (dScalar)-steer : 0;
    dJointSetHinge2Param(j, dJointParamLowStop, angle);
    dJointSetHinge2Param(j, dJointParamHighStop, angle);
    if (!front) {
      // Rear-wheel drive: the wheels spin forward at 5 rad/s within 10 N m.
      dJointSetHinge2Param(j, dJointParamVel + dJointParamGroup2, -5);
      dJointSetHinge2Param(j, dJointParamFMax + dJointParamGroup2, 10);
    }
    s.joints.push_back(j);
    wheels.push_back(j);
    if (i == 0) s.tracked.push_back(wheel);
  }
  // The joints' rigid part: the anchors apart across the steering axis.
  s.joint_error = [wheels] {
    double worst = 0;
    for (dJointID j : wheels) {
      dVec3 a1, a2, ax;
      dJointGetHinge2Anchor(j, a1);
      dJointGetHinge2Anchor2(j, a2);
      dJointGetHinge2Axis1(j, ax);
      double d[3], along = 0;
      for (int k = 0; k < 3; ++k) d[k] = a2[k] - a1[k], along += d[k] * ax[k];
      double across = 0;
      for (int k = 0; k < 3; ++k) across += (d[k] - along * ax[k]) * (d[k] - along * ax[k]);
      worst = std::max(worst, std::sqrt(across));
    }
    return worst;
  };
  s.note = "rear-driven car on sprung hinge-2 wheels drives a circle on the ground";
  return s;
}

namespace {

// The common settings of the benchmark scenes, which a reader of their
// figures must be able to rely on whatever the defaults become.
void benchSettings(Scene &s) {
  dWorldSetGravity(s.world, 0, 0, kGravity);
  dWorldSetAutoDisableFlag(s.world, 0);
  dWorldSetDamping(s.world, 0, 0);
  dWorldSetQuickStepNumIterations(s.world, 20);
  s.contacts.surface.bounce = 0;
}

// Figure: the largest distance of any of these bodies from where it started.
Figure largestDisplacement(const std::vector<dBodyID> &bodies) {
  std::vector<dScalar> start;
  start.reserve(3 * bodies.size());
  for (dBodyID b : bodies) start.insert(start.end(), dBodyGetPosition(b), dBodyGetPosition(b) + 3);
  return {"largest displacement (m)", [bodies, start] {
            double worst = 0;
            for (size_t i = 0; i < bodies.size(); ++i)
              worst = std::max(worst, distance(dBodyGetPosition(bodies[i]), &start[3 * i]));
            return worst;
          }};
}

// A small deterministic offset in [-amplitude, amplitude], from an integer.
double jitter(unsigned k, double amplitude) {
  k = k * 2654435761u + 0x9e3779b9u;
  k ^= k >> 15;
  k *= 2246822519u;
  k ^= k >> 13;
  return amplitude * ((k & 0xffff) / 32767.5 - 1);
}

}  // namespace

Scene buildPyramidBench() {
  Scene s = buildBoxPyramid(20, 0.01);
  benchSettings(s);
  s.figures.push_back(largestDisplacement(s.bodies));
  return s;
}

Scene buildSphereBin(int nx, int layers, double bin) {
  Scene s = contactScene();
  benchSettings(s);
  const double h = bin / 2, height = 20, thick = 1;
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  // Walls overlap at the corners so that nothing slips out between them.
  for (int side = 0; side < 4; ++side) {
    const double off = (side % 2 ? -1 : 1) * (h + thick / 2);
    const double len = bin + 2 * thick;
    dGeomID wall = side < 2 ? dCreateBox(s.contacts.space, (dScalar)thick, (dScalar)len, (dScalar)height)
                            : dCreateBox(s.contacts.space, (dScalar)len, (dScalar)thick, (dScalar)height);
    dGeomSetPosition(wall, (dScalar)(side < 2 ? off : 0), (dScalar)(side < 2 ? 0 : off),
                     (dScalar)(height / 2));
  }
  const double r = 0.5, pitch = 1.1;
  dMass m;
  dMassSetSphereTotal(&m, 1, (dScalar)r);
  unsigned k = 0;
  for (int layer = 0; layer < layers; ++layer)
    for (int j = 0; j < nx; ++j)
      for (int i = 0; i < nx; ++i, ++k) {
        // A centimetre of jitter, so that the columns do not balance for ever.
        const double x = (i - 0.5 * (nx - 1)) * pitch + jitter(2 * k, 0.01);
        const double y = (j - 0.5 * (nx - 1)) * pitch + jitter(2 * k + 1, 0.01);
        dBodyID b = addBody(s, m, x, y, r + 0.05 + layer * pitch);
        attach(s, dCreateSphere(s.contacts.space, (dScalar)r), b);
      }
  s.tracked = {s.bodies.front(), s.bodies[s.bodies.size() / 2], s.bodies.back()};
  std::vector<dBodyID> bodies = s.bodies;
  s.figures.push_back({"spheres outside the bin", [bodies, h] {
                         int out = 0;
                         for (dBodyID b : bodies) {
                           const dScalar *p = dBodyGetPosition(b);
                           if (!(std::fabs(p[0]) < h && std::fabs(p[1]) < h && p[2] > 0)) ++out;
                         }
                         return double(out);
                       }});
  s.note = "spheres fall into the bin and settle in a heap";
  return s;
}

Scene buildCapsuleChainBench(int links) {
  Scene s = buildCapsuleChain(links, false);
  benchSettings(s);
  std::vector<dJointID> joints = s.joints;
  s.figures.push_back({"largest joint separation (m)", [joints] { return ballJointError(joints); }});
  return s;
}

Scene buildBoxIslands(int nx, int height, double pitch) {
  Scene s = contactScene();
  benchSettings(s);
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  for (int j = 0; j < nx; ++j)
    for (int i = 0; i < nx; ++i)
      for (int k = 0; k < height; ++k)
        addBox(s, 1, 1, 1, 1, (i - 0.5 * (nx - 1)) * pitch, (j - 0.5 * (nx - 1)) * pitch, 0.5 + k);
  s.tracked = {s.bodies.front(), s.bodies.back()};
  s.figures.push_back(largestDisplacement(s.bodies));
  s.note = "separate stacks of boxes stand still";
  return s;
}

namespace {

// The hills of the benchmark terrain.
float benchTerrainHeight(float x, float y) { return 2 * std::sin(x / 8) * std::cos(y / 8); }

// The benchmark terrain: n x n vertices 1 m apart, centred on the origin.
std::shared_ptr<TerrainParts> benchTerrain(int n) {
  return std::make_shared<TerrainParts>(GridTerrain::withSurface(n, 1.0f, benchTerrainHeight));
}

}  // namespace

Scene buildTerrainBoxes(int n, int columns, int layers) {
  Scene s = contactScene();
  benchSettings(s);
  auto parts = benchTerrain(n);
  s.extra = parts;
  dCreateTriMesh(s.contacts.space, parts->data, nullptr, nullptr, nullptr);
  const double side = 0.5, pitch = 1.0, rise = 0.75;
  dMass m;
  dMassSetBoxTotal(&m, 1, (dScalar)side, (dScalar)side, (dScalar)side);
  for (int j = 0; j < columns; ++j)
    for (int i = 0; i < columns; ++i) {
      const double x = (i - 0.5 * (columns - 1)) * pitch, y = (j - 0.5 * (columns - 1)) * pitch;
      const double ground = benchTerrainHeight((float)x, (float)y);
      for (int k = 0; k < layers; ++k) {
        dBodyID b = addBody(s, m, x, y, ground + 1 + k * rise);
        attach(s, dCreateBox(s.contacts.space, (dScalar)side, (dScalar)side, (dScalar)side), b);
      }
    }
  s.tracked = {s.bodies.front(), s.bodies.back()};
  std::vector<dBodyID> bodies = s.bodies;
  // Through the surface: the centre below the terrain under it.
  s.figures.push_back({"boxes sunk through the terrain", [bodies] {
                         int sunk = 0;
                         for (dBodyID b : bodies) {
                           const dScalar *p = dBodyGetPosition(b);
                           if (!(p[2] > benchTerrainHeight(p[0], p[1]))) ++sunk;
                         }
                         return double(sunk);
                       }});
  s.note = "boxes fall on a mesh terrain and come to rest on its hills";
  return s;
}

namespace {

// The rays of the ray scene: one ray geom moved over precomputed starts.
struct RayBatch {
  std::shared_ptr<TerrainParts> terrain;
  dGeomID mesh = nullptr;
  dGeomID ray = nullptr;
  std::vector<dScalar> starts;  // x, y pairs
  int hits = 0;
  double rays_per_second = 0;
  ~RayBatch() {
    if (ray != nullptr) dGeomDestroy(ray);
  }
};

}  // namespace

Scene buildTerrainRays(int n, int rays) {
  Scene s = contactScene();
  benchSettings(s);
  auto batch = std::make_shared<RayBatch>();
  batch->terrain = benchTerrain(n);
  batch->mesh = dCreateTriMesh(s.contacts.space, batch->terrain->data, nullptr, nullptr, nullptr);
  batch->ray = dCreateRay(nullptr, 50);
  dGeomRaySetClosestHit(batch->ray, 1);
  const dScalar half = batch->terrain->terrain.halfSize();
  dRandSetSeed(19);
  batch->starts.resize(2 * static_cast<size_t>(rays));
  for (dScalar &v : batch->starts) v = (2 * dRandReal() - 1) * half;
  s.extra = batch;
  RayBatch *b = batch.get();
  s.before_step = [b] {
    const auto t0 = std::chrono::steady_clock::now();
    int hits = 0;
    dContactPoint c;
    for (size_t i = 0; i < b->starts.size(); i += 2) {
      dGeomRaySet(b->ray, b->starts[i], b->starts[i + 1], 10, 0, 0, -1);
      hits += dCollide(b->ray, b->mesh, 1, &c, sizeof c);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    b->hits = hits;
    b->rays_per_second = seconds > 0 ? (b->starts.size() / 2) / seconds : 0;
  };
  s.figures.push_back({"rays that hit (last batch)", [b] { return double(b->hits); }});
  s.figures.push_back({"rays per second (last batch)", [b] { return b->rays_per_second; }});
  s.note = "downward rays from z = 10 find the terrain under them";
  return s;
}

Scene buildRayPick() {
  Scene s = contactScene();
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  dMass m;
  // A sphere, a box, a capsule and a cylinder in a row along x, at rest.
  dMassSetSphereTotal(&m, 1, 0.4f);
  dBodyID b = addBody(s, m, -3, 0, 0.4);
  attach(s, dCreateSphere(s.contacts.space, 0.4f), b);
  dMassSetBoxTotal(&m, 1, 0.8f, 0.8f, 0.8f);
  b = addBody(s, m, -1, 0, 0.4);
  attach(s, dCreateBox(s.contacts.space, 0.8f, 0.8f, 0.8f), b);
  dMassSetCapsuleTotal(&m, 1, 3, 0.3f, 0.6f);
  b = addBody(s, m, 1, 0, 0.6);
  attach(s, dCreateCapsule(s.contacts.space, 0.3f, 0.6f), b);
  dMassSetCylinderTotal(&m, 1, 3, 0.4f, 0.8f);
  b = addBody(s, m, 3, 0, 0.4);
  attach(s, dCreateCylinder(s.contacts.space, 0.4f, 0.8f), b);
  s.tracked = s.bodies;

  // The picking ray is in no space: it is cast against the space on its own,
  // and destroyed with the last copy of the step function.
  struct Pick {
    dGeomID ray = nullptr;
    dContactPoint nearest = {};
    int found = 0;
    long step = 0;
    ~Pick() { dGeomDestroy(ray); }
  };
  auto pick = std::make_shared<Pick>();
  pick->ray = dCreateRay(nullptr, 10);
  const dSpaceID space = s.contacts.space;
  s.before_step = [space, pick] {
    // Sweep from x = -4 to 4 and back every 4 seconds (at 240 steps a second).
    const double phase = std::fmod(pick->step++ / 480.0, 2.0);
    const dScalar x = dScalar(-4 + 8 * (phase < 1 ? phase : 2 - phase));
    dGeomRaySet(pick->ray, x, 0, 5, 0, 0, -1);
    pick->found = 0;
    dSpaceCollide2(pick->ray, reinterpret_cast<dGeomID>(space), pick.get(), [](void *data, dGeomID r, dGeomID g) {
      Pick *p = static_cast<Pick *>(data);
      dContactPoint c;
      if (dGeomGetBody(g) == nullptr || dCollide(r, g, 1, &c, sizeof c) == 0) return;
      if (!p->found || c.depth < p->nearest.depth) p->nearest = c;
      p->found = 1;
    });
    if (pick->found) {
      // Lift the picked body at the hit point with one and a half times its weight.
      dBodyID picked = dGeomGetBody(pick->nearest.g2);
      dMass mass;
      dBodyGetMass(picked, &mass);
      const dScalar *at = pick->nearest.pos;
      dBodyAddForceAtPos(picked, 0, 0, dScalar(-1.5 * kGravity) * mass.mass, at[0], at[1], at[2]);
    }
  };
  s.note = "a downward ray sweeps over the row; the body it meets first is lifted";
  return s;
}

Scene buildCompound() {
  Scene s = contactScene();
  dCreatePlane(s.contacts.space, 0, 0, 1, 0);
  dMass m;
  // A dumbbell: a bar and two balls, each wrapped in a transform on one body.
  dMassSetBoxTotal(&m, 2, 1.6f, 0.5f, 0.5f);
  dBodyID bell = addBody(s, m, 0, 0, 1.5);
  attachWrapped(s, dCreateBox(nullptr, 1.2f, 0.15f, 0.15f), bell, 0, 0, 0);
  attachWrapped(s, dCreateSphere(nullptr, 0.25f), bell, -0.6f, 0, 0);
  attachWrapped(s, dCreateSphere(nullptr, 0.25f), bell, 0.6f, 0, 0);
  dMat3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, 0.3f);
  dBodySetRotation(bell, R);
  // An L of two bars, the second turned upright by its own rotation.
  dMassSetBoxTotal(&m, 1, 1, 0.3f, 1);
  dBodyID ell = addBody(s, m, 2, 0, 1);
  attachWrapped(s, dCreateBox(nullptr, 1, 0.3f, 0.3f), ell, 0, 0, 0);
  dGeomID upright = dCreateBox(nullptr, 1, 0.3f, 0.3f);
  dRFromAxisAndAngle(R, 0, 1, 0, dPI / 2);
  dGeomSetRotation(upright, R);
  attachWrapped(s, upright, ell, 0.35f, 0, 0.35f);
  s.tracked = s.bodies;
  s.note = "a dumbbell and an L-shape, each one body of several wrapped geoms, land and settle";
  return s;
}

namespace {

// A small block as a convex hull: half extents 0.25, 0.2, 0.15.
const dScalar kHullPoints[24] = {-0.25f, -0.2f, -0.15f, 0.25f, -0.2f, -0.15f, -0.25f, 0.2f, -0.15f,
                                 0.25f,  0.2f,  -0.15f, -0.25f, -0.2f, 0.15f, 0.25f, -0.2f, 0.15f,
                                 -0.25f, 0.2f,  0.15f,  0.25f,  0.2f,  0.15f};
const dScalar kHullPlanes[24] = {1, 0, 0, 0.25f, -1, 0, 0, 0.25f, 0, 1, 0, 0.2f,
                                 0, -1, 0, 0.2f, 0, 0, 1, 0.15f, 0, 0, -1, 0.15f};
const unsigned kHullPolygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                    4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};

// The convex block as a closed mesh, outward faces counter-clockwise.
const unsigned kBlockTriangles[36] = {1, 3, 7, 1, 7, 5, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
                                      0, 1, 5, 0, 5, 4, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};

struct FieldParts {
  dHeightfieldDataID data = nullptr;
  dTriMeshDataID block = nullptr;  // made when the scene has mesh blocks
  FieldParts() : data(dGeomHeightfieldDataCreate()) {}
  ~FieldParts() {
    dGeomHeightfieldDataDestroy(data);
    if (block != nullptr) dGeomTriMeshDataDestroy(block);
  }
  FieldParts(const FieldParts &) = delete;
  FieldParts &operator=(const FieldParts &) = delete;
};

}  // namespace

float fieldHeight(float x, float y) { return 0.4f * std::sin(0.4f * x) * std::cos(0.3f * y); }

Scene buildFieldDrop(int samples, int bodies, float cell, bool meshes) {
  Scene s = contactScene();
  auto parts = std::make_shared<FieldParts>();
  s.extra = parts;
  if (meshes) {
    parts->block = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(parts->block, kHullPoints, 3 * sizeof(dScalar), 8,
                                kBlockTriangles, 36, 3 * sizeof(unsigned));
  }
  // The field's local y is turned to world z, so local z runs along world -y.
  const float size = cell * float(samples - 1);
  std::vector<float> heights(size_t(samples) * size_t(samples));
  for (int z = 0; z < samples; ++z)
    for (int x = 0; x < samples; ++x)
      heights[size_t(z) * samples + x] =
          fieldHeight(x * cell - 0.5f * size, -(z * cell - 0.5f * size));
  dGeomHeightfieldDataBuildSingle(parts->data, heights.data(), 1, size, size, samples, samples, 1,
                                  0, 1, 0);
  dGeomID field = dCreateHeightfield(s.contacts.space, parts->data, 1);
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, dPI / 2);
  dGeomSetRotation(field, R);

  // Five kinds of body in turn on a lattice over the middle of the field.
  const int across = std::max(1, static_cast<int>(std::ceil(std::sqrt(double(bodies)))));
  const float spacing = std::min(1.5f, 0.8f * size / across);
  dRandSetSeed(11);
  for (int k = 0; k < bodies; ++k) {
    const float x = (k % across - 0.5f * (across - 1)) * spacing;
    const float y = (k / across - 0.5f * (across - 1)) * spacing;
    const float z = fieldHeight(x, y) + 0.6f + 0.5f * dRandReal();
    dMass m;
    dGeomID g;
    switch (k % (meshes ? 6 : 5)) {
      case 0:
        dMassSetSphereTotal(&m, 1, 0.25f);
        g = dCreateSphere(s.contacts.space, 0.25f);
        break;
      case 1:
        dMassSetBoxTotal(&m, 1, 0.5f, 0.4f, 0.3f);
        g = dCreateBox(s.contacts.space, 0.5f, 0.4f, 0.3f);
        break;
      case 2:
        dMassSetCapsuleTotal(&m, 1, 3, 0.15f, 0.4f);
        g = dCreateCapsule(s.contacts.space, 0.15f, 0.4f);
        break;
      case 3:
        dMassSetCylinderTotal(&m, 1, 3, 0.2f, 0.3f);
        g = dCreateCylinder(s.contacts.space, 0.2f, 0.3f);
        break;
      case 4:
        dMassSetBoxTotal(&m, 1, 0.5f, 0.4f, 0.3f);
        g = dCreateConvex(s.contacts.space, kHullPlanes, 6, kHullPoints, 8, kHullPolygons);
        break;
      default:
        dMassSetBoxTotal(&m, 1, 0.5f, 0.4f, 0.3f);
        g = dCreateTriMesh(s.contacts.space, parts->block, nullptr, nullptr, nullptr);
        break;
    }
    dBodyID b = addBody(s, m, x, y, z);
    dRFromAxisAndAngle(R, dRandReal() - 0.5f, dRandReal() - 0.5f, dRandReal() - 0.5f,
                       3 * dRandReal());
    dBodySetRotation(b, R);
    attach(s, g, b);
  }
  s.tracked = s.bodies;
  if (s.tracked.size() > 5) s.tracked.resize(5);
  s.note = meshes ? "spheres, boxes, capsules, cylinders, convex and mesh blocks settle on a height field"
                  : "spheres, boxes, capsules, cylinders and convex blocks settle on a height field";
  return s;
}

const std::vector<SceneInfo> &allScenes() {
  static const std::vector<SceneInfo> scenes = {
      {"pyramid", "pyramid of 20 rows of unit boxes (210) on the ground", 1.0 / 60, 600, true,
       [] { return buildBoxPyramid(20); }},
      {"stack", "column of 10 unit boxes on the ground", 1.0 / 60, 600, true,
       [] { return buildBoxStack(10); }},
      {"pile", "512 spheres dropped into an 8 x 8 bin", 1.0 / 60, 600, true,
       [] { return buildSpherePile(512, 8); }},
      {"slope", "five boxes sliding down a 30 degree slope", 1.0 / 60, 300, true,
       [] { return buildSlope(30); }},
      {"mixed", "36 boxes, capsules and spheres dropped into a 4 x 4 bin", 1.0 / 60, 600, true,
       [] { return buildMixedHeap(4); }},
      {"pendulum", "simple pendulum on a hinge, 0.1 rad amplitude", 1.0 / 240, 2400, false,
       [] { return buildPendulum(1.0, 0.1); }},
      {"chain", "30 ball-jointed links released from the horizontal", 1.0 / 240, 1200, false,
       [] { return buildChain(30); }},
      {"capsules", "100 ball-jointed capsules released from the horizontal", 1.0 / 60, 600,
       false, [] { return buildCapsuleChain(100, false); }},
      {"spin", "100 ball-jointed capsules turning about their pin, no gravity", 1.0 / 120,
       1200, false, [] { return buildCapsuleChain(100, true); }},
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
      {"geartrain", "three wheels meshing as gears, driven by a motor", 1.0 / 240, 960, false,
       [] { return buildGearTrain(); }},
      {"engine", "crank, connecting rod and piston of a one-cylinder engine", 1.0 / 240, 960,
       false, [] { return buildEngine(); }},
      {"car", "car on four sprung hinge-2 wheels, rear-driven, steering held", 1.0 / 100, 1000,
       true, [] { return buildCar(0.3); }},
      {"drop", "a box dropped from a metre onto the ground", 1.0 / 240, 480, false, [] { return buildDrop(); }},
      {"empty", "a world without bodies", 1.0 / 60, 60, false, [] { return buildEmpty(); }},
      {"raypick", "a sweeping ray picks and lifts shapes resting on the ground", 1.0 / 240, 1920,
       true, [] { return buildRayPick(); }},
      {"compound", "bodies built from geom transforms fall onto the ground", 1.0 / 240, 1200, true,
       [] { return buildCompound(); }},
      {"terrain", "150 boxes and 50 spheres dropped on a 64 x 64 mesh terrain", 1.0 / 100, 500,
       true, [] { return buildTerrainDrop(64, 150, 50, 0.5f); }},
      {"host", "a host script driving a simulation through the flat ZEL_ functions", 1.0 / 60, 600,
       true, [] { return buildHostScript(); }},
      {"s1-pyramid", "benchmark: 20-row pyramid of 210 unit boxes, 20 iterations", 1.0 / 60, 600,
       true, [] { return buildPyramidBench(); }},
      {"s2-pile", "benchmark: 4096 spheres dropped into an 18 x 18 bin of box walls", 1.0 / 60,
       600, true, [] { return buildSphereBin(16, 16, 18); }},
      {"s3-chain", "benchmark: 100 ball-jointed capsules released from the horizontal",
       1.0 / 60, 600, true, [] { return buildCapsuleChainBench(100); }},
      {"s4-terrain", "benchmark: 1000 boxes dropped on a 128 x 128 mesh terrain", 1.0 / 60, 600,
       true, [] { return buildTerrainBoxes(128, 10, 10); }},
      {"s5-rays", "benchmark: 100 000 downward rays onto that terrain per step", 1.0 / 60, 10,
       true, [] { return buildTerrainRays(128, 100000); }},
      {"s6-islands", "benchmark: 400 separate stacks of 5 unit boxes", 1.0 / 60, 300, true,
       [] { return buildBoxIslands(20, 5, 4); }},
      {"field", "40 mixed bodies dropped on a 64 x 64 height field", 1.0 / 100, 400, true,
       [] { return buildFieldDrop(64, 40, 0.5f, true); }},
  };
  return scenes;
}

const SceneInfo *findScene(const std::string &name) {
  for (const SceneInfo &info : allScenes())
    if (name == info.name) return &info;
  return nullptr;
}

}  // namespace zelscenes
