// Built-in scenes: one place that builds the worlds the demo runs, the tests
// check and the benchmarks time.
#ifndef MINIZEL_EXAMPLES_SCENES_H
#define MINIZEL_EXAMPLES_SCENES_H

#include <minizel/minizel.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelscenes {

// Collision of a scene whose bodies touch: every geom lives in `space`, and
// before each step collide() turns the contacts of that moment into contact
// joints in `group` (emptying the previous step's).
struct Contacts {
  dSpaceID space = nullptr;       // null: the scene has no contacts
  dJointGroupID group = nullptr;
  dSurfaceParams surface{};       // of every contact
  int max_contacts = 4;           // per pair of geoms, 1 to 64
  int count = 0;                  // contacts the last collide() found
  double deepest = 0;             // their largest penetration depth
  // When set, collide() also leaves the contacts it found here. Nullable.
  std::vector<dContactPoint> *points = nullptr;
};

// A measured outcome of a scene (a displacement, a count, a joint error),
// read at the end of a run.
struct Figure {
  std::string name;
  std::function<double()> value;
};

// A world and what a runner needs to report on it. Owns the world, and the
// space with its geoms and the contact group when it has them.
struct Scene {
  dWorldID world = nullptr;
  std::vector<dBodyID> bodies;   // every body, in creation order
  std::vector<dJointID> joints;  // every joint, in creation order
  std::vector<dBodyID> tracked;  // bodies whose final pose the summary shows
  // Largest violation of any joint's constraint right now (metres).
  std::function<double()> joint_error;
  // What the scene is meant to show, for the summary.
  std::string note;
  Contacts contacts;
  // What the runner calls before each step, once the contacts are found.
  std::function<void()> before_step;
  // Steps the scene its own way instead of collide() and a world step (a
  // host script does, for instance); returns what the step returned.
  // Nullable; the solver choice is the runner's.
  std::function<int(dScalar dt, bool quick)> step;
  // False when something else destroys the world (the flat interface).
  bool owns_world = true;
  // What a runner reports at the end, besides the usual summary.
  std::vector<Figure> figures;
  // Kept alive with the scene and released after the world (mesh data and
  // the arrays it reads, for instance).
  std::shared_ptr<void> extra;

  Scene() = default;
  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;
  Scene(Scene &&other) noexcept;
  Scene &operator=(Scene &&other) noexcept;
  ~Scene();
};

struct SceneInfo {
  const char *name;
  const char *summary;
  double dt;      // default step size, seconds
  int steps;      // default number of steps
  bool quick;     // runs with the iterative solver unless told otherwise
  Scene (*build)();
};

// A multi-threaded implementation served by a pool of threads, ready to be
// given to worlds. Stops serving and frees everything when destroyed: every
// world given it must be destroyed, or given another implementation, first.
class ServedThreads {
 public:
  explicit ServedThreads(unsigned threads);
  ~ServedThreads();
  ServedThreads(const ServedThreads &) = delete;
  ServedThreads &operator=(const ServedThreads &) = delete;

  // False when the implementation or the pool could not be created.
  bool ok() const { return pool_ != nullptr; }
  // Step `world` on these threads, at most `max_threads` at once (0: no cap).
  void attach(dWorldID world, unsigned max_threads = 0) const;
  dThreadingImplementationID impl() const { return impl_; }

 private:
  dThreadingImplementationID impl_ = nullptr;
  dThreadingThreadPoolID pool_ = nullptr;
};

// Every built-in scene; the first one is the default.
const std::vector<SceneInfo> &allScenes();
// The scene called `name`, or null.
const SceneInfo *findScene(const std::string &name);

// Find the scene's contacts now and make them the contact joints of the next
// step; returns their number (0 for a scene without contacts).
int collide(Scene &scene);

// Kinetic plus gravitational potential energy of every body (joules).
double totalEnergy(const Scene &scene);

// Largest distance between the two anchor points of any of these ball joints.
double ballJointError(const std::vector<dJointID> &joints);

// Parametrised builders, also used directly by tests and benchmarks.
// A point-like bob on a massless rod of `length` hinged to the world about the
// y axis, released at `angle` radians from the vertical; gravity 9.81 down z.
Scene buildPendulum(double length, double angle);
// `links` bodies hanging in a straight line below a world anchor, joined by
// ball joints, released from the horizontal.
Scene buildChain(int links, bool released_horizontal = true);
// `links` capsules (radius 0.1, cylinder length 0.5, mass 1, long axis x)
// joined tip to tip by ball joints along x, the first pinned to the world at
// the origin. Released from the horizontal under gravity, or, with
// `spinning`, without gravity turning rigidly at 2 rad/s about the z axis
// through the pin.
Scene buildCapsuleChain(int links, bool spinning);
constexpr double kCapsuleLink = 0.7;  // tip to tip
// The same chain added to an existing scene, anchored at (0, offset_y, 0);
// its first, middle and last bodies are tracked.
void addChain(Scene &scene, int links, bool released_horizontal, double offset_y);
// An nx-by-ny grid of bodies in the horizontal plane, each joined by ball
// joints to its right and lower neighbours; corner bodies hang from the world.
Scene buildBallGrid(int nx, int ny);
// The same grid added to an existing scene; its first, middle and last
// bodies are tracked.
void addBallGrid(Scene &scene, int nx, int ny);
// That grid and, a metre away and unconnected, a `links`-body chain: two
// islands of very different sizes in one world.
Scene buildBallGridBesideChain(int nx, int ny, int links);
// A door on a vertical hinge with stops, driven by a motor towards its upper
// stop.
Scene buildDoor();
// `arms` bodies hinged around a free hub, no gravity; each hinge's motor
// drives its arm against a stop, so every joint applies its motor's force
// to the hub directly.
Scene buildMotorStar(int arms);
// A carriage on an inclined slider sliding down against its lower limit.
Scene buildCarriage();
// A free box spun about its intermediate principal axis, no gravity.
Scene buildSpinner();
// A box dropped from 1 m onto the ground.
Scene buildDrop();
// A world with gravity and nothing in it.
Scene buildEmpty();
// Contact scenes: unit boxes, friction 0.5 unless told otherwise, ground z = 0.
// A pyramid of `rows` rows of unit boxes, `gap` apart, standing on the ground.
Scene buildBoxPyramid(int rows, double gap = 0.01);
// A column of `count` unit boxes standing on the ground.
Scene buildBoxStack(int count);
// `count` spheres of radius 0.5 dropped in layers into a square bin of inner
// side `bin` (walls are planes).
Scene buildSpherePile(int count, double bin);
// Boxes on a slope of `degrees`, each with its own friction, sliding or held.
Scene buildSlope(double degrees);
// `levels` layers of nine boxes, capsules and spheres dropped into a square
// bin of inner side 4, with rolling friction.
Scene buildMixedHeap(int levels);
// Three wheels hinged to the world and coupled in a row by parallel-gear
// transmissions; the first is driven by a hinge motor.
Scene buildGearTrain();
// A crank driven by a hinge motor turns a connecting rod that pushes a
// piston up and down its bore (a piston joint).
Scene buildEngine();
// A car: a box chassis on four sphere wheels, each on a hinge-2 joint with
// suspension, on the ground plane. The rear wheels are driven; the front
// wheels are held turned by `steer` radians to the left.
Scene buildCar(double steer);

// Benchmark scenes: gravity 9.81 down z, no auto-disable, no damping, no
// bounce, the iterative solver at 20 iterations, h = 1/60.
// A 20-row pyramid of unit boxes (mass 1) 1 cm apart in the x-z plane on the
// ground, friction 0.5; figure: the largest displacement of any box.
Scene buildPyramidBench();
// nx x nx columns of `layers` spheres (radius 0.5, mass 1) at a pitch of 1.1,
// dropped into an open bin: the ground and four static box walls 20 high
// around an inner floor of side `bin`; figures: contacts and spheres outside
// the bin.
Scene buildSphereBin(int nx, int layers, double bin);
// buildCapsuleChain released from the horizontal, with the benchmark
// settings; figure: the largest joint separation.
Scene buildCapsuleChainBench(int links);
// nx x nx stacks of `height` unit boxes on the ground, `pitch` apart: as many
// separate islands; figure: the largest displacement of any box.
Scene buildBoxIslands(int nx, int height, double pitch);
// columns x columns columns of `layers` boxes (side 0.5, mass 1) dropped onto
// an n x n vertex mesh terrain 1 m apart with hills 2 sin(x/8) cos(y/8);
// figure: boxes whose centre ended below the surface.
Scene buildTerrainBoxes(int n, int columns, int layers);
// That terrain alone, and before each step `rays` downward rays of length 50
// from random points at z = 10 over it, closest hit; figures: the rays that
// hit and rays per second, of the last batch.
Scene buildTerrainRays(int n, int rays);
// A downward ray sweeping over a row of shapes on the ground lifts the body
// it meets first.
Scene buildRayPick();
// Bodies built from several geoms through geom transforms fall onto the ground.
Scene buildCompound();
// Shapes, a mesh ramp, a hinged door and a pendulum made and stepped through
// the flat interface alone, as a scripting host would.
Scene buildHostScript();
// `boxes` boxes of side `side` and `spheres` spheres of diameter `side`,
// dropped from 1 to 3 m above a grid x grid mesh terrain of 1 m cells with
// hills (1 m high); contacts as in the other contact scenes.
Scene buildTerrainDrop(int grid, int boxes, int spheres, float side);
// Height of the terrain of buildTerrainDrop at (x, y).
float terrainHeight(float x, float y);
// `bodies` spheres, boxes, capsules, cylinders and convex blocks in turn
// (and with `meshes`, blocks made of a triangle mesh as a sixth kind),
// dropped from 0.6 to 1.1 m above a height field of samples x samples points
// `cell` apart (world z up; thickness 1 m) with gentle hills.
Scene buildFieldDrop(int samples, int bodies, float cell, bool meshes = false);
// Height of the hills of buildFieldDrop at (x, y).
float fieldHeight(float x, float y);

}  // namespace zelscenes

#endif  // MINIZEL_EXAMPLES_SCENES_H
