// The scenes of the Python tests, run from C: the tests compare the Python
// results with these bit for bit, and the pile's timing is the C side of the
// Python loop's overhead.
//   zel-py-reference pendulum           final pose of the README's pendulum
//   zel-py-reference pile LAYERS STEPS  final positions of a box pile, and
//                                       the time per step on standard error
//   zel-py-reference drop mesh|field STEPS
//                                       final position and quaternion of a box
//                                       dropped on a mesh floor or a flat height field
#include <minizel/minizel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each scene builds its own world, steps it with fixed inputs, prints the end state and tears
// everything down, so nothing carries over from one scene to another. The pile and the drop share
// one cycle: dSpaceCollide hands candidate pairs to nearCallback, which turns their contacts into
// joints in the group named by its Pass, then the world is stepped and the group emptied. The
// pendulum has no geoms and steps with its hinge alone.
void printVec(const dScalar *v, int n) {
  // %a prints the value in hexadecimal without decimal rounding, so 0.5 comes out as 0x1p-1 and
  // equal text means equal values.
  for (int i = 0; i < n; ++i) std::printf("%s%a", i ? " " : "", (double)v[i]);
  std::printf("\n");
}

int pendulum() {
  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, -9.81f);
  dBodyID bob = dBodyCreate(world);
  dMass m;
  dMassSetSphereTotal(&m, 1.0f, 0.05f);
  dBodySetMass(bob, &m);
  dBodySetPosition(bob, 0.5f, 0, -0.8f);
  dJointID hinge = dJointCreateHinge(world, nullptr);
  // The null second body ties the bob to the static world. Attach before setting anchor and axis,
  // which are stored relative to the attached bodies.
  dJointAttach(hinge, bob, nullptr);
  dJointSetHingeAnchor(hinge, 0, 0, 0);
  dJointSetHingeAxis(hinge, 0, 1, 0);
  // 240 steps of 1/240 s simulate one second.
  for (int i = 0; i < 240; ++i) dWorldStep(world, 1.0f / 240);
  printVec(dBodyGetPosition(bob), 3);
  // Twelve values, because a dMat3 is three rows of four with a padding element in each.
  printVec(dBodyGetRotation(bob), 12);
  printVec(dBodyGetLinearVel(bob), 3);
  const dScalar angle = dJointGetHingeAngle(hinge);
  printVec(&angle, 1);
  dWorldDestroy(world);
  return 0;
}

struct Pass {
  dWorldID world;
  dJointGroupID group;
  dSurfaceParams surface;
  int count;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  Pass &p = *static_cast<Pass *>(data);
  dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
  // With no body on either side, a contact joint would have nothing to move.
  if (ba == nullptr && bb == nullptr) return;
  dContactDesc desc[4];
  std::memset(desc, 0, sizeof desc);
  // The stride is that of the whole dContactDesc, so contact i lands in desc[i].geom and the
  // surface beside it is left for the loop to fill.
  const int n = dCollide(a, b, 4, &desc[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) {
    desc[i].surface = p.surface;
    dJointAttach(dJointCreateContact(p.world, p.group, &desc[i]), ba, bb);
  }
  p.count += n;
}

// Keep in step with pile() in python/tests/scenes.py.
int pile(int layers, int steps) {
  dWorldID world = dWorldCreate();
  dWorldSetRandomSeed(world, 7);
  // These literals are exact in binary, such as 9.8125 = 157/16 and 0.0009765625 = 1/1024, so
  // float and double hold the same value.
  dWorldSetGravity(world, 0, 0, -9.8125f);
  dWorldSetERP(world, 0.25f);
  dWorldSetCFM(world, 0.0009765625f);
  dWorldSetContactSurfaceLayer(world, 0.0009765625f);
  dSpaceID space = dHashSpaceCreate(nullptr);
  dJointGroupID group = dJointGroupCreate();
  dCreatePlane(space, 0, 0, 1, 0);
  std::vector<dBodyID> bodies;
  for (int k = 0; k < layers; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        dBodyID b = dBodyCreate(world);
        dMass m;
        dMassSetBox(&m, 1, 1, 1, 1);
        dBodySetMass(b, &m);
        // Each layer shifts 0.25 along x and starts 0.125 clear of the one below: k = 1, i = 2, j
        // = 0 gives (2.75, 0, 1.625).
        dBodySetPosition(b, i * 1.25f + k * 0.25f, j * 1.25f, 0.5f + k * 1.125f);
        // Attaching makes the geom use the body's pose, so it needs no position of its own.
        dGeomSetBody(dCreateBox(space, 1, 1, 1), b);
        bodies.push_back(b);
      }
  Pass p{world, group, {}, 0};
  p.surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  p.surface.mu = 0.5f;
  long contacts = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int s = 0; s < steps; ++s) {
    p.count = 0;
    dSpaceCollide(space, &p, nearCallback);
    contacts += p.count;
    dWorldQuickStep(world, 1.0f / 64);
    // The contact joints must last through the step and be gone before the next collision pass, or
    // old contacts would pile up.
    dJointGroupEmpty(group);
  }
  auto t1 = std::chrono::steady_clock::now();
  const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
  std::fprintf(stderr, "C loop: %.2f us/step, %.1f contacts/step, %.3f us/contact\n", us / steps,
               (double)contacts / steps, us / (double)contacts);
  // The contact total comes first, then one line per body in creation order.
  std::printf("%ld\n", contacts);
  for (dBodyID b : bodies) printVec(dBodyGetPosition(b), 3);
  dJointGroupDestroy(group);
  // Geoms go before the world, as a geom's destructor unlinks it from its body.
  dSpaceDestroy(space);
  dWorldDestroy(world);
  return 0;
}

// Keep in step with Drop in python/tests/test_shapes.py.
int drop(const char *floor, int steps) {
  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, -9.8125f);
  dWorldSetERP(world, 0.25f);
  dWorldSetRandomSeed(world, 7);
  dWorldSetCFM(world, 1.52587890625e-05f);
  dWorldSetContactSurfaceLayer(world, 0.0009765625f);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dJointGroupID group = dJointGroupCreate();
  static const float vertices[4][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  static const uint32_t indices[2][3] = {{0, 1, 2}, {0, 2, 3}};
  float samples[5 * 7];
  for (float &h : samples) h = 0.25f;
  dTriMeshDataID mesh = nullptr;
  dHeightfieldDataID field = nullptr;
  if (std::strcmp(floor, "mesh") == 0) {
    mesh = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle1(mesh, vertices, 12, 4, indices, 6, 12, nullptr);
    dCreateTriMesh(space, mesh, nullptr, nullptr, nullptr);
  } else {
    field = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildSingle(field, samples, 1, 10, 10, 7, 5, 1, 0, 1, 0);
    dGeomID g = dCreateHeightfield(space, field, 1);
    // Maps (x, y, z) to (x, -z, y), so the samples' height 0.25 becomes z = 0.25. The box's
    // underside starts at 0.3125, just above it.
    const dMat3 yUpToZUp = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0};
    dGeomSetRotation(g, yUpToZUp);
  }
  dBodyID b = dBodyCreate(world);
  dMass m;
  dMassSetBox(&m, 1, 1, 1, 1);
  dBodySetMass(b, &m);
  dBodySetPosition(b, 0.125f, -0.25f, 0.8125f);
  dGeomSetBody(dCreateBox(space, 1, 1, 1), b);
  Pass p{world, group, {}, 0};
  p.surface.mode = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  p.surface.mu = 0.5f;
  for (int s = 0; s < steps; ++s) {
    dSpaceCollide(space, &p, nearCallback);
    dWorldQuickStep(world, 1.0f / 64);
    dJointGroupEmpty(group);
  }
  printVec(dBodyGetPosition(b), 3);
  printVec(dBodyGetQuaternion(b), 4);
  dJointGroupDestroy(group);
  dSpaceDestroy(space);
  dGeomTriMeshDataDestroy(mesh);
  dGeomHeightfieldDataDestroy(field);
  dWorldDestroy(world);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  dInitZEL();
  // Stays 2 unless both the scene name and the argument count match.
  int rc = 2;
  if (argc == 2 && std::strcmp(argv[1], "pendulum") == 0) rc = pendulum();
  else if (argc == 4 && std::strcmp(argv[1], "pile") == 0)
    rc = pile(std::atoi(argv[2]), std::atoi(argv[3]));
  else if (argc == 4 && std::strcmp(argv[1], "drop") == 0)
    rc = drop(argv[2], std::atoi(argv[3]));
  else std::fprintf(stderr, "usage: %s pendulum | pile LAYERS STEPS | drop mesh|field STEPS\n", argv[0]);
  dCloseZEL();
  return rc;
}
