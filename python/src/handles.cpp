// Lifetimes of the wrapped objects: see handles.h.
#include "handles.h"

#include <vector>

namespace zelpy {

// ---------------------------------------------------------------- World
std::unordered_map<dWorldID, std::weak_ptr<World>> &worldRegistry() {
  // Never freed: wrappers may outlive static destruction at interpreter exit.
  static auto *live = new std::unordered_map<dWorldID, std::weak_ptr<World>>();
  return *live;
}

World::World() {
  id = dWorldCreate();
  if (id == nullptr) throw std::bad_alloc();
}
World::~World() { destroy(); }
dWorldID World::h() const {
  if (id == nullptr) throw DestroyedError("the world has been destroyed");
  return id;
}
void World::destroy() {
  if (id == nullptr) return;
  // Bodies and joints the world owns go with it; their wrappers see the
  // world's handle cleared and raise on use. Grouped joints are cut loose
  // by the library and stay their group's to free.
  worldRegistry().erase(id);
  dWorldDestroy(id);
  id = nullptr;
  bodies.clear();
  joints.clear();
}

// ---------------------------------------------------------------- Body
Body::~Body() {
  if (id != nullptr && world) world->bodies.erase(id);
}
dBodyID Body::h() const {
  if (id == nullptr) throw DestroyedError("the body has been destroyed");
  if (world->id == nullptr)
    throw DestroyedError("the body's world has been destroyed");
  return id;
}
void Body::destroy() {
  if (id == nullptr || world->id == nullptr) {
    id = nullptr;
    return;
  }
  world->bodies.erase(id);
  dBodyDestroy(id);
  id = nullptr;
}

// ---------------------------------------------------------------- JointGroup
JointGroup::JointGroup() {
  id = dJointGroupCreate();
  if (id == nullptr) throw std::bad_alloc();
}
JointGroup::~JointGroup() { destroy(); }
dJointGroupID JointGroup::h() const {
  if (id == nullptr)
    throw DestroyedError("the joint group has been destroyed");
  return id;
}
void JointGroup::empty() {
  for (auto &kv : joints)
    if (auto j = kv.second.lock()) j->id = nullptr;
  joints.clear();
  dJointGroupEmpty(h());
}
void JointGroup::destroy() {
  if (id == nullptr) return;
  for (auto &kv : joints)
    if (auto j = kv.second.lock()) j->id = nullptr;
  joints.clear();
  dJointGroupDestroy(id);
  id = nullptr;
}

// ---------------------------------------------------------------- Joint
Joint::~Joint() {
  if (id == nullptr) return;
  if (group) {
    group->joints.erase(id);
  } else if (world) {
    world->joints.erase(id);
  }
}
dJointID Joint::h() const {
  if (id == nullptr) throw DestroyedError("the joint has been destroyed");
  if (world->id == nullptr)
    throw DestroyedError("the joint's world has been destroyed");
  return id;
}
void Joint::destroy() {
  if (id == nullptr) return;
  // The library leaves a grouped joint to its group: say so rather than
  // pretend it is gone while it still acts.
  if (group) throw std::invalid_argument("a joint in a group goes when its group is emptied");
  world->joints.erase(id);
  // Once the world is gone, so are its joints.
  if (world->id != nullptr) dJointDestroy(id);
  id = nullptr;
}

// ---------------------------------------------------------------- Space
Space::~Space() { destroy(); }
dSpaceID Space::h() const {
  if (id == nullptr) throw DestroyedError("the space has been destroyed");
  return id;
}
void Space::checkIdle() const {
  if (colliding)
    throw std::logic_error("a space cannot gain, lose or destroy members while it collides");
}
void Space::destroy() {
  if (id == nullptr) return;
  checkIdle();
  const bool cleanup = dSpaceGetCleanup(id) != 0;
  std::vector<std::shared_ptr<void>> released;
  for (auto &kv : geoms) {
    if (auto g = kv.second.lock()) {
      if (cleanup) {
        g->id = nullptr;  // destroyed with the space
        released.push_back(std::move(g->shape));
      }
      g->space.reset();  // else it survives in no space: ours now
    }
  }
  geoms.clear();
  dSpaceDestroy(id);
  id = nullptr;
  // Only now that the geoms are gone may what they read go. Without cleanup
  // the orphaned geoms live on, and so must their data.
  if (cleanup) shapes.clear();
  released.clear();
}

// ---------------------------------------------------------------- Geom
Geom::~Geom() {
  if (id == nullptr) return;
  if (space) {
    // The space owns it from here on, and with it what the shape reads.
    space->geoms.erase(id);
    if (shape) space->shapes[id] = std::move(shape);
    return;
  }
  dGeomDestroy(id);
  id = nullptr;
}
dGeomID Geom::h() const {
  if (id == nullptr) throw DestroyedError("the geom has been destroyed");
  return id;
}
void Geom::destroy() {
  if (id == nullptr) return;
  if (space) space->checkIdle();
  if (space) {
    space->geoms.erase(id);
    space->shapes.erase(id);
    space.reset();
  }
  dGeomDestroy(id);
  id = nullptr;
  shape.reset();
}

}  // namespace zelpy
