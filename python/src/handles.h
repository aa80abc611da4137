// Python-side owners of miniZEL objects. Every wrapper holds a shared
// reference to whatever keeps its C object alive (a body its world, a joint
// its world and group, a geom its space and body), so Python's collector may
// free wrappers in any order. Explicit destruction clears the handle, and
// every use checks it first, so a stale wrapper raises instead of touching
// freed memory.
#ifndef MINIZEL_PYTHON_HANDLES_H
#define MINIZEL_PYTHON_HANDLES_H

#include <minizel/minizel.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace zelpy {

namespace py = pybind11;

// Use of a wrapper whose C object is gone; minizel.DestroyedError in Python.
struct DestroyedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Body;
struct Joint;
struct JointGroup;
struct Geom;
struct Space;

struct World {
  dWorldID id = nullptr;
  // Wrappers that exist now, so that the same C body comes back as the same
  // Python object while one is alive.
  std::unordered_map<dBodyID, std::weak_ptr<Body>> bodies;
  std::unordered_map<dJointID, std::weak_ptr<Joint>> joints;
  World();
  ~World();
  World(const World &) = delete;
  World &operator=(const World &) = delete;
  dWorldID h() const;
  void destroy();
};

// Live worlds by handle, to find the wrapper of a body met through a geom.
std::unordered_map<dWorldID, std::weak_ptr<World>> &worldRegistry();

struct Body {
  dBodyID id = nullptr;
  std::shared_ptr<World> world;
  ~Body();
  dBodyID h() const;
  void destroy();
};

struct JointGroup {
  dJointGroupID id = nullptr;
  std::unordered_map<dJointID, std::weak_ptr<Joint>> joints;
  JointGroup();
  ~JointGroup();
  JointGroup(const JointGroup &) = delete;
  JointGroup &operator=(const JointGroup &) = delete;
  dJointGroupID h() const;
  void empty();
  void destroy();
};

struct Joint {
  dJointID id = nullptr;
  std::shared_ptr<World> world;
  std::shared_ptr<JointGroup> group;
  virtual ~Joint();
  dJointID h() const;
  void destroy();
};

struct Space {
  dSpaceID id = nullptr;
  // Set while a Python near callback runs: the space is walking its member
  // list then, so members may not come or go.
  bool colliding = false;
  void checkIdle() const;
  std::unordered_map<dGeomID, std::weak_ptr<Geom>> geoms;
  // Shape data (mesh or height-field records) of members whose wrappers are
  // gone: the space owns those geoms now, so it holds what they read.
  std::unordered_map<dGeomID, std::shared_ptr<void>> shapes;
  explicit Space(dSpaceID s) : id(s) {}
  ~Space();
  Space(const Space &) = delete;
  Space &operator=(const Space &) = delete;
  dSpaceID h() const;
  void destroy();
};

struct Geom {
  dGeomID id = nullptr;
  // Released in reverse order: the space (which may destroy this geom) goes
  // before the body, and the body before anything kept for the shape.
  py::object keep;  // objects the shape reads from (a wrapped geom, arrays)
  // The data record a mesh or height-field geom reads, held for exactly as
  // long as the C geom exists (handed to the space if the wrapper goes first).
  std::shared_ptr<void> shape;
  std::shared_ptr<Body> body;
  std::shared_ptr<Space> space;
  virtual ~Geom();
  dGeomID h() const;
  void destroy();
};

}  // namespace zelpy

#endif
