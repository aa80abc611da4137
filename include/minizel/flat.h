/* miniZEL: the flat interface for scripting hosts.
 *
 * A host that passes only 32-bit integers, 32-bit floats and addresses drives
 * one simulation (one world, one hash space, one contact group, kept inside
 * the library) through these ZEL_ functions. Bodies, geoms and joints are
 * handed out as their addresses; every function trusts the handles it is
 * given and validates nothing. Angles are in degrees. Single-threaded: one
 * call at a time.
 *
 * Settings travel in small blocks of host memory whose layouts are fixed
 * below (32-bit fields, no padding). */
#ifndef MINIZEL_FLAT_H
#define MINIZEL_FLAT_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Host blocks ------------------------------------------------*/

/* The first six words of the block a body is created with (ZEL_CreateBody_);
 * read at every contact of the body's geoms. The rest of the block is the
 * host's own. */
typedef struct ZEL_SurfaceBlock {
  uint32_t mode;      /* dSurface* bits; the two bodies' modes are or-ed */
  dScalar mu;         /* friction; the two bodies' values are averaged, as are the rest */
  dScalar bounce;     /* restitution */
  dScalar bounce_vel; /* smallest approach speed that bounces */
  dScalar soft_erp;   /* ERP of the normal row (dSurfaceSoftERP) */
  dScalar soft_cfm;   /* CFM of the normal row (dSurfaceSoftCFM) */
} ZEL_SurfaceBlock;

/* ZEL_SetGlobalParameters / ZEL_GetGlobalParameters (76 bytes). */
typedef struct ZEL_GlobalParameters {
  dScalar erp;                           /*  0: world ERP */
  dScalar cfm;                           /*  4: world CFM */
  int32_t auto_disable;                  /*  8: auto-disable flag; reads back 16 when on */
  dScalar auto_disable_linear_threshold; /* 12: m/s */
  dScalar auto_disable_angular_threshold;/* 16: rad/s */
  int32_t auto_disable_steps;            /* 20 */
  dScalar auto_disable_time;             /* 24: s */
  int32_t quick_iterations;              /* 28: iterations of the iterative stepper */
  dScalar quick_w;                       /* 32: its over-relaxation */
  dScalar linear_damping;                /* 36 */
  dScalar angular_damping;               /* 40 */
  uint32_t unused44;                     /* 44: neither read nor written */
  uint32_t unused48;                     /* 48: neither read nor written */
  dScalar max_angular_speed;             /* 52: rad/s */
  dScalar contact_max_correcting_vel;    /* 56: m/s */
  dScalar contact_surface_layer;         /* 60: m */
  uint32_t unused64;                     /* 64: neither read nor written */
  int32_t solver;                        /* 68: 1 steps with dWorldQuickStep, else dWorldStep */
  int32_t max_contacts;                  /* 72: contacts per geom pair, at most 256 are used */
} ZEL_GlobalParameters;

/* ZEL_SetAutoDisable / ZEL_GetAutoDisable (20 bytes). */
typedef struct ZEL_AutoDisableBlock {
  int32_t flag;               /* 1 on, 0 off */
  dScalar linear_threshold;   /* m/s */
  dScalar angular_threshold;  /* rad/s */
  int32_t steps;
  dScalar time;               /* s */
} ZEL_AutoDisableBlock;

/* ZEL_SetDamping / ZEL_GetDamping (20 bytes). */
typedef struct ZEL_DampingBlock {
  dScalar linear;
  dScalar angular;
  dScalar linear_threshold;
  dScalar angular_threshold;
  dScalar max_angular_speed;
} ZEL_DampingBlock;

/* ZEL_GetRotation_ output: the object's x axis then its y axis in world
 * coordinates (the first two columns of its rotation matrix). */
typedef struct ZEL_RotationOutput {
  dScalar x_axis[3]; /* R00, R10, R20 */
  dScalar y_axis[3]; /* R01, R11, R21 */
} ZEL_RotationOutput;

/* Body modes of ZEL_SetMode / ZEL_GetMode. */
enum { ZEL_ModeDynamic = 1, ZEL_ModeKinematic = 2, ZEL_ModeDisabled = 3 };

/* Sources of ZEL_GetRotation_. */
enum { ZEL_RotationOfBody = 1, ZEL_RotationOfGeomOffset = 2 };

/*---------------------------------- Simulation -------------------------------------------------*/

/* Starts the library and creates the world, the hash space and the contact
 * group. Calling it again makes new ones without destroying the old. */
ZEL_API void ZEL_HOSTCALL ZEL_CreateSimulation_(void);
/* Destroys the space (and its geoms, with the mesh data of mesh geoms), the
 * contact group and the world (and its bodies and joints), then closes the
 * library. */
ZEL_API void ZEL_HOSTCALL ZEL_FreeSimulation_(void);
ZEL_API void ZEL_HOSTCALL ZEL_SetGravity(dScalar x, dScalar y, dScalar z);
ZEL_API void ZEL_HOSTCALL ZEL_SetGlobalParameters(const ZEL_GlobalParameters *p);
/* Fills every field but the three unused ones, which are left as they were. */
ZEL_API void ZEL_HOSTCALL ZEL_GetGlobalParameters(ZEL_GlobalParameters *p);
/* Collides the space, makes contact joints from the bodies' surface blocks,
 * steps the world by h seconds and destroys the contact joints. Without
 * ZEL_SetGlobalParameters there are no contacts and the exact stepper runs. */
ZEL_API void ZEL_HOSTCALL ZEL_UpdatePhysics(dScalar h);

/*---------------------------------- Bodies -----------------------------------------------------*/

/* A new body whose user data is `block`; its first words are the body's
 * surface block (ZEL_SurfaceBlock). Nullable: block (the body's geoms then
 * make no contacts). */
ZEL_API dBodyID ZEL_HOSTCALL ZEL_CreateBody_(void *block);
ZEL_API void ZEL_HOSTCALL ZEL_SetMode(dBodyID b, int mode);
/* 2 when kinematic (even if disabled), else 1 when enabled, else 3. */
ZEL_API int ZEL_HOSTCALL ZEL_GetMode(dBodyID b);
ZEL_API void ZEL_HOSTCALL ZEL_SetAutoDisable(dBodyID b, const ZEL_AutoDisableBlock *blk);
ZEL_API void ZEL_HOSTCALL ZEL_GetAutoDisable(dBodyID b, ZEL_AutoDisableBlock *blk);
ZEL_API void ZEL_HOSTCALL ZEL_SetDamping(dBodyID b, const ZEL_DampingBlock *blk);
/* The one flat function with the caller-cleans convention on every platform. */
ZEL_API void ZEL_GetDamping(dBodyID b, ZEL_DampingBlock *blk);
/* Writes the mass field of the body's mass record only: inverse mass and
 * inertia stay as they were. */
ZEL_API void ZEL_HOSTCALL ZEL_SetMass(dBodyID b, dScalar mass);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetMass(dBodyID b);
ZEL_API void ZEL_HOSTCALL ZEL_SetPosition(dBodyID b, dScalar x, dScalar y, dScalar z);
/* Rotation from Euler angles in degrees; the x and z angles turn the other
 * way round than dRFromEulerAngles takes them. */
ZEL_API void ZEL_HOSTCALL ZEL_SetRotation(dBodyID b, dScalar ax, dScalar ay, dScalar az);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetX(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetY(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetZ(dBodyID b);
/* source 1: obj is a body; 2: obj is a geom and its offset rotation is read
 * (the identity without offset); otherwise obj is the address of a dMat3. */
ZEL_API void ZEL_HOSTCALL ZEL_GetRotation_(void *obj, int source, ZEL_RotationOutput *out);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetLinearVelX(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetLinearVelY(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetLinearVelZ(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetAngularVelX(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetAngularVelY(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetAngularVelZ(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetForceX(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetForceY(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetForceZ(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetTorqueX(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetTorqueY(dBodyID b);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GetTorqueZ(dBodyID b);

/*---------------------------------- Geoms ------------------------------------------------------*/

/* Each adds a geom to the simulation's space, attached to b, with b's data
 * block as its data. Nullable: b (a static geom, without a surface block). */
ZEL_API dGeomID ZEL_HOSTCALL ZEL_AddSphere_(dBodyID b, dScalar radius);
ZEL_API dGeomID ZEL_HOSTCALL ZEL_AddBox_(dBodyID b, dScalar lx, dScalar ly, dScalar lz);
ZEL_API dGeomID ZEL_HOSTCALL ZEL_AddCylinder_(dBodyID b, dScalar radius, dScalar length);
ZEL_API dGeomID ZEL_HOSTCALL ZEL_AddCapsule_(dBodyID b, dScalar radius, dScalar length);
/* A mesh of `vertex_count` packed (x, y, z) vertices and `index_count`
 * indices, three per triangle; the arrays stay the host's and must outlive
 * the geom. Nullable: normals (one packed normal per triangle). */
ZEL_API dGeomID ZEL_HOSTCALL ZEL_AddTrimesh_(dBodyID b, const dScalar *vertices, int vertex_count,
                                     const uint32_t *indices, int index_count,
                                     const dScalar *normals);
/* Destroys g (and a mesh geom's mesh data) and returns the body it was on. */
ZEL_API dBodyID ZEL_HOSTCALL ZEL_FreeGeom_(dGeomID g);
/* Sets g's rotation relative to its body, from degrees as ZEL_SetRotation. */
ZEL_API void ZEL_HOSTCALL ZEL_RotateGeom(dGeomID g, dScalar ax, dScalar ay, dScalar az);
/* A component of g's offset position, 0 without an offset. */
ZEL_API dScalar ZEL_HOSTCALL ZEL_GeomX(dGeomID g);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GeomY(dGeomID g);
ZEL_API dScalar ZEL_HOSTCALL ZEL_GeomZ(dGeomID g);

/*---------------------------------- Joints -----------------------------------------------------*/

/* kind 1 ball, 2 hinge, 3 slider, outside any group, attached to b1 and b2;
 * any other kind creates nothing and returns null. Nullable: b1, b2. */
ZEL_API dJointID ZEL_HOSTCALL ZEL_CreateJoint_(int kind, dBodyID b1, dBodyID b2);
/* 1 when a joint other than a contact joint links the bodies. */
ZEL_API int ZEL_HOSTCALL ZEL_Connected(dBodyID b1, dBodyID b2);
/* Anchor of a ball or hinge joint; other kinds are left unchanged. */
ZEL_API void ZEL_HOSTCALL ZEL_PositionJoint(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointX(dJointID j);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointY(dJointID j);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointZ(dJointID j);
/* Axis of a hinge; other kinds are left unchanged and read 0. */
ZEL_API void ZEL_HOSTCALL ZEL_SetJointAxis(dJointID j, dScalar x, dScalar y, dScalar z);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointAxisX(dJointID j);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointAxisY(dJointID j);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointAxisZ(dJointID j);
/* High and low stop of a hinge or slider; other kinds are left unchanged. */
ZEL_API void ZEL_HOSTCALL ZEL_LimitJoint(dJointID j, dScalar max, dScalar min);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointMax(dJointID j);
ZEL_API dScalar ZEL_HOSTCALL ZEL_JointMin(dJointID j);

ZEL_EXTERN_C_END

#endif /* MINIZEL_FLAT_H */
