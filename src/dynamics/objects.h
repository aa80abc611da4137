// miniZEL internal: the world, its bodies and the base of world-owned objects.
//
// A world keeps its bodies and its joints in two intrusive lists, newest
// first. Every listed object knows the address of the pointer that points at
// it (`prev_link`), so unlinking is constant-time without a back pointer:
//
//   w->first_body ---> [b3] --next--> [b2] --next--> [b1] --next--> null
//        ^              |  ^            |
//        +--prev_link---+  +-prev_link--+   (b2->prev_link == &b3->next)
//
// Speed thresholds (auto-disable, damping) are stored squared so that the step
// compares them with squared speeds and needs no square root per body.
#ifndef MINIZEL_SRC_OBJECTS_H
#define MINIZEL_SRC_OBJECTS_H

#include <minizel/mass.h>
#include <minizel/objects.h>

#include "core/common.h"
#include "threading/threading_base.h"

struct dxWorld;
struct dxBody;
struct dxJoint;
struct dxJointLink;
struct dxGeom;

namespace zel {
struct dxStepWorkingMemory;
}

// Base of the objects a world owns (bodies and joints). The destructor is
// virtual so that releasing an object through its base reaches its kind.
struct dObject : dBase {
  explicit dObject(dxWorld *w) : world(w) {}
  virtual ~dObject() {}

  dxWorld *world;               // owning world (null for a grouped joint of a destroyed world)
  dObject *next = nullptr;      // next object in the world's list
  dObject **prev_link = nullptr;  // the pointer that points at this object
  int tag = 0;                  // island builder's visit mark; export's running number
  void *data = nullptr;         // caller's data

  // Push at the head of a list whose head pointer is *head.
  void addObjectToList(dObject **head) {
    next = *head;
    prev_link = head;
    if (*head != nullptr) (*head)->prev_link = &next;
    *head = this;
  }
  void removeObjectFromList() {
    if (next != nullptr) next->prev_link = prev_link;
    *prev_link = next;
    next = nullptr;
    prev_link = nullptr;
  }
};

// Body flag bits: dBodyFlagFiniteRotation ... dBodyFlagGyroscopic, public in
// <minizel/objects.h> because the export and tests read them too.

// Idle test settings, held by the world (defaults for new bodies) and by
// every body (its own). Thresholds are squared speeds.
struct dxAutoDisable {
  dScalar idle_time;          // simulated seconds of idleness before disabling
  int idle_steps;             // steps of idleness before disabling
  uint32_t average_samples;   // velocity samples averaged; 0 = sampling off
  dScalar linear_threshold;   // squared linear speed counting as idle
  dScalar angular_threshold;  // squared angular speed counting as idle
};


struct dxBody : dObject {
  explicit dxBody(dxWorld *w);
  ~dxBody() override;

  dxJointLink *first_joint = nullptr;  // links of the attached joints, newest first
  uint32_t flags = 0;                  // dBodyFlag* bits
  dxGeom *first_geom = nullptr;        // attached geoms (through each geom's body link)
  dMass mass;                          // com expected at the origin: I is about pos
  dMat3 inv_inertia;                   // inverse inertia, body frame
  dScalar inv_mass;                    // 1 / mass; 0 marks a kinematic body
  dVec3 pos;                           // reference point, world frame
  dMat3 rotation;                      // body -> world; kept consistent with q
  dQuat q;                             // orientation (w, x, y, z)
  dVec3 lvel;                          // linear velocity
  dVec3 avel;                          // angular velocity, world frame
  dVec3 facc;                          // force accumulated for the next step
  dVec3 tacc;                          // torque accumulated for the next step
  dVec3 finite_rotation_axis;          // unit axis for finite rotation, or zero
  dxAutoDisable auto_disable;          // this body's idle settings
  dScalar time_left;                   // idle time still required
  int steps_left;                      // idle steps still required
  dVec3 *lvel_samples = nullptr;       // average_samples entries, or null
  dVec3 *avel_samples = nullptr;       // average_samples entries, or null
  uint32_t sample_index = 0;           // next slot of the sample arrays
  int samples_full = 0;                // nonzero once every slot was written
  dBodyMovedFn *moved_callback = nullptr;  // after each position update, or null
  dScalar linear_damping;              // linear damping scale
  dScalar angular_damping;             // angular damping scale
  dScalar linear_damping_threshold;    // squared linear speed above which damping applies
  dScalar angular_damping_threshold;   // squared angular speed above which damping applies
  dScalar max_angular_speed;           // used when dBodyFlagMaxAngularSpeed is set

  // Replace both sample arrays by arrays of n entries (none for n = 0) and
  // restart sampling. Sampling is simply off when the arrays cannot be had.
  void setAverageSamples(uint32_t n);
  // Release both sample arrays (sized by auto_disable.average_samples).
  void freeSamples();
  // Mark every attached geom moved (their poses or offset poses follow the body).
  void markGeomsMoved();
  // Only the attached geoms' own poses and boxes go stale (see markGeomStale).
  void markGeomsStale();
};

struct dxWorld : dxIThreadingDefaultImplProvider, dBase, dxThreadingBase {
  dxWorld();
  virtual ~dxWorld();

  // The library-wide default threading pair, used while the world has none.
  const dThreadingFunctionTable *RetrieveDefaultImpl(dThreadingImplementationID &impl) override;

  dxBody *first_body = nullptr;    // newest first
  dxJoint *first_joint = nullptr;  // newest first
  int body_count = 0;
  int joint_count = 0;
  dVec3 gravity;                   // acceleration of every body without the no-gravity flag
  dScalar ERP;                     // global error reduction
  dScalar CFM;                     // global constraint force mixing
  dxAutoDisable auto_disable;      // defaults copied into new bodies
  uint32_t body_flags = 0;         // default auto-disable, damping and speed-limit bits
  uint32_t islands_max_threads = 0;  // cap on island threads; 0 = no cap
  zel::dxStepWorkingMemory *working_memory = nullptr;  // shared step memory, or null
  int quickstep_iterations;        // iterative stepper: iterations per step
  dScalar quickstep_w;             // iterative stepper: over-relaxation factor
  dScalar quickstep_warm_start = 0;  // iterative stepper: share of last step's forces (0: off)
  int substeps = 1;                // substeps per step (1: off)
  int substep_iterations = 0;      // iterative stepper per substep (0: quickstep_iterations)
  int projection_passes = 0;       // position projection passes after a step (0: off)
  dScalar contact_max_correcting_vel;  // largest penetration-correcting speed of contacts
  dScalar contact_surface_layer;   // penetration depth allowed before correction
  dScalar linear_damping;          // defaults for new bodies
  dScalar angular_damping;
  dScalar linear_damping_threshold;   // squared
  dScalar angular_damping_threshold;  // squared
  dScalar max_angular_speed;
  void *data = nullptr;            // caller's data
  // The world's own generator for the iterative stepper's reshuffles, in use
  // once a seed is given; otherwise the library's generator is drawn from.
  uint32_t random_seed = 0;
  bool own_random = false;
};

namespace zel {

// Destroy a body as dBodyDestroy does.
void bodyDestroy(dxBody *b);

}  // namespace zel

#endif  // MINIZEL_SRC_OBJECTS_H
