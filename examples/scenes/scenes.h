// Built-in scenes: one place that builds the worlds the demo runs, the tests
// check and the benchmarks time.
#ifndef MINIZEL_EXAMPLES_SCENES_H
#define MINIZEL_EXAMPLES_SCENES_H

#include <minizel/minizel.h>

#include <functional>
#include <string>
#include <vector>

namespace zelscenes {

// A world and what a runner needs to report on it. Owns the world.
struct Scene {
  dWorldID world = nullptr;
  std::vector<dBodyID> bodies;   // every body, in creation order
  std::vector<dJointID> joints;  // every joint, in creation order
  std::vector<dBodyID> tracked;  // bodies whose final pose the summary shows
  // Largest violation of any joint's constraint right now (metres).
  std::function<double()> joint_error;
  // What the scene is meant to show, for the summary.
  std::string note;
  // Collision pass run before every step, when set (contacts for that step).
  std::function<void()> collide;
  // Releases what the scene made beside the world (spaces, geoms, mesh
  // data), when set; runs before the world is destroyed.
  std::function<void()> cleanup;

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
// An nx-by-ny grid of bodies in the horizontal plane, each joined by ball
// joints to its right and lower neighbours; corner bodies hang from the world.
Scene buildBallGrid(int nx, int ny);
// A door on a vertical hinge with stops, driven by a motor towards its upper
// stop.
Scene buildDoor();
// A carriage on an inclined slider sliding down against its lower limit.
Scene buildCarriage();
// A free box spun about its intermediate principal axis, no gravity.
Scene buildSpinner();
// `boxes` boxes of side `side` and `spheres` spheres of diameter `side`,
// dropped from 1 to 3 m above a grid x grid mesh terrain of 1 m cells with
// hills (1 m high), all in one hash space; contacts with friction 0.5.
Scene buildTerrainDrop(int grid, int boxes, int spheres, float side);
// Height of the terrain of buildTerrainDrop at (x, y).
float terrainHeight(float x, float y);

}  // namespace zelscenes

#endif  // MINIZEL_EXAMPLES_SCENES_H
