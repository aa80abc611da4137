// A scene driven the way a scripting host drives the library: through the
// flat ZEL_ functions alone, with handles and host memory blocks.
#include <cmath>
#include <memory>

#include "scenes.h"

namespace zelscenes {

namespace {

// The host's memory: one block per body, its first words the surface block.
struct HostBlocks {
  ZEL_SurfaceBlock ground = {0, 0.9f, 0, 0, 0, 0};
  ZEL_SurfaceBlock bouncy = {dSurfaceBounce, 0.6f, 0.4f, 0.2f, 0, 0};
  ZEL_SurfaceBlock plain = {0, 0.6f, 0, 0, 0, 0};
  // A ramp of two triangles, 4 m by 2 m, rising 1 m along x.
  dScalar ramp_vertices[12] = {-2, -1, 0, 2, -1, 1, 2, 1, 1, -2, 1, 0};
  uint32_t ramp_indices[6] = {0, 1, 2, 0, 2, 3};
};

}  // namespace

Scene buildHostScript() {
  auto blocks = std::make_shared<HostBlocks>();
  ZEL_CreateSimulation_();
  ZEL_SetGravity(0, 0, -9.81f);
  ZEL_GlobalParameters p = {};
  p.erp = 0.2f;
  p.cfm = 1e-5f;
  p.auto_disable_linear_threshold = 0.01f;
  p.auto_disable_angular_threshold = 0.01f;
  p.auto_disable_steps = 10;
  p.quick_iterations = 20;
  p.quick_w = 1.3f;
  p.max_angular_speed = dInfinity;
  p.contact_max_correcting_vel = dInfinity;
  p.contact_surface_layer = 0.001f;
  p.solver = 1;
  p.max_contacts = 8;
  ZEL_SetGlobalParameters(&p);

  Scene s;
  // The ground and the ramp are kinematic bodies: a host's static scenery
  // needs a body to carry its surface block.
  dBodyID ground = ZEL_CreateBody_(&blocks->ground);
  ZEL_SetMode(ground, ZEL_ModeKinematic);
  ZEL_AddBox_(ground, 20, 20, 1);
  ZEL_SetPosition(ground, 0, 0, -0.5f);
  dBodyID ramp = ZEL_CreateBody_(&blocks->ground);
  ZEL_SetMode(ramp, ZEL_ModeKinematic);
  ZEL_AddTrimesh_(ramp, blocks->ramp_vertices, 4, blocks->ramp_indices, 6, nullptr);
  ZEL_SetPosition(ramp, 4, 0, 0.01f);

  auto drop = [&](ZEL_SurfaceBlock *block, dScalar x, dScalar y, dScalar z) {
    dBodyID b = ZEL_CreateBody_(block);
    ZEL_SetPosition(b, x, y, z);
    ZEL_SetRotation(b, 15, 25, 35);
    s.bodies.push_back(b);
    return b;
  };
  ZEL_AddSphere_(drop(&blocks->bouncy, -3, 0, 2), 0.3f);
  ZEL_AddBox_(drop(&blocks->plain, -1.5f, 0, 2), 0.5f, 0.5f, 0.5f);
  ZEL_AddCapsule_(drop(&blocks->plain, 0, 0, 2), 0.2f, 0.6f);
  ZEL_AddCylinder_(drop(&blocks->plain, 1.5f, 0, 2), 0.25f, 0.5f);
  ZEL_AddSphere_(drop(&blocks->bouncy, 5.5f, 0, 2.5f), 0.25f);  // rolls down the ramp

  // A door on a hinge with stops, and a ball-jointed pendulum.
  dBodyID door = drop(&blocks->plain, -4, 3, 1.1f);
  ZEL_SetRotation(door, 0, 0, 0);
  ZEL_AddBox_(door, 1, 0.1f, 2);
  dJointID hinge = ZEL_CreateJoint_(dJointKindHinge, door, nullptr);
  ZEL_PositionJoint(hinge, -4.5f, 3, 1.1f);
  ZEL_SetJointAxis(hinge, 0, 0, 1);
  ZEL_LimitJoint(hinge, 1.0f, -1.0f);
  dBodyAddForce(door, 0, 30, 0);
  dBodyID bob = drop(&blocks->plain, 0, 3, 2);
  ZEL_AddSphere_(bob, 0.2f);
  dJointID ball = ZEL_CreateJoint_(dJointKindBall, bob, nullptr);
  ZEL_PositionJoint(ball, -1, 3, 2);
  s.joints = {hinge, ball};

  s.world = dBodyGetWorld(ground);
  s.owns_world = false;  // the flat interface destroys it
  s.tracked = {s.bodies[0], s.bodies[4], bob};
  s.joint_error = [ball] {
    dVec3 a1, a2;
    dJointGetBallAnchor(ball, a1);
    dJointGetBallAnchor2(ball, a2);
    const double d[3] = {a1[0] - a2[0], a1[1] - a2[1], a1[2] - a2[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  s.step = [](dScalar dt, bool) {
    ZEL_UpdatePhysics(dt);
    return 1;
  };
  // The host's blocks live as long as the simulation, which goes last.
  s.extra = std::shared_ptr<void>(new std::shared_ptr<HostBlocks>(blocks), [](void *held) {
    ZEL_FreeSimulation_();
    delete static_cast<std::shared_ptr<HostBlocks> *>(held);
  });
  s.note = "a host script: every call goes through the flat ZEL_ functions";
  return s;
}

}  // namespace zelscenes
