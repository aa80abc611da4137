/* miniZEL: the contact joint.
 *
 * A contact joint turns one contact point found by the collision functions
 * into constraint rows for one step: a row that stops the bodies from
 * approaching along the contact normal, up to two friction rows in the
 * contact plane, and up to three rolling-friction rows. It is usually created
 * in a joint group that is emptied after every step, and attached to the two
 * bodies of the touching geoms (a null body is the static environment). */
#ifndef MINIZEL_CONTACT_H
#define MINIZEL_CONTACT_H

#include <minizel/common.h>
#include <minizel/collision.h>

ZEL_EXTERN_C_BEGIN

/* Surface mode bits (dSurfaceParams.mode). */
enum {
  dSurfaceMu2 = 0x1,        /* direction 2 uses mu2; rolling rows use rho, rho2, rhoN */
  dSurfaceFDir1 = 0x2,      /* friction direction 1 is fdir1 instead of a computed one */
  dSurfaceBounce = 0x4,     /* restitution on the normal row */
  dSurfaceSoftERP = 0x8,    /* the normal row corrects at soft_erp, not the world's ERP */
  dSurfaceSoftCFM = 0x10,   /* the normal row's CFM is soft_cfm */
  dSurfaceMotion1 = 0x20,   /* friction row 1 targets the surface speed motion1 */
  dSurfaceMotion2 = 0x40,   /* friction row 2 targets motion2 */
  dSurfaceMotionN = 0x80,   /* the normal row targets motionN besides the correction */
  dSurfaceSlip1 = 0x100,    /* friction row 1 uses slip1 as its CFM */
  dSurfaceSlip2 = 0x200,    /* friction row 2 uses slip2 as its CFM */
  dSurfaceRolling = 0x400,  /* rolling-friction rows */
  dSurfaceFrictionApprox1 = 0x1000, /* friction 1 (and rolling about it) scale with the normal force */
  dSurfaceFrictionApprox2 = 0x2000, /* the same for direction 2 */
  dSurfaceFrictionApproxN = 0x4000  /* the same for rolling about the normal */
};

/* How a contact behaves. Coefficients are forces (or torques), unless the
 * friction approximation bits make them factors of the normal force. */
typedef struct dSurfaceParams {
  uint32_t mode;       /* dSurface* bits */
  dScalar mu;          /* friction of direction 1 (and 2 without dSurfaceMu2); dInfinity: never slips */
  dScalar mu2;         /* friction of direction 2 (dSurfaceMu2) */
  dScalar rho;         /* rolling friction about direction 1 (and 2 and the normal without dSurfaceMu2) */
  dScalar rho2;        /* rolling friction about direction 2 (dSurfaceMu2) */
  dScalar rhoN;        /* rolling friction about the normal (dSurfaceMu2) */
  dScalar bounce;      /* restitution, 0 to 1 */
  dScalar bounce_vel;  /* smallest approach speed that bounces */
  dScalar soft_erp;    /* ERP of the normal row (dSurfaceSoftERP) */
  dScalar soft_cfm;    /* CFM of the normal row (dSurfaceSoftCFM) */
  dScalar motion1;     /* surface speed along direction 1 (dSurfaceMotion1) */
  dScalar motion2;     /* surface speed along direction 2 (dSurfaceMotion2) */
  dScalar motionN;     /* surface speed along the normal (dSurfaceMotionN) */
  dScalar slip1;       /* force-dependent slip of direction 1 (dSurfaceSlip1) */
  dScalar slip2;       /* force-dependent slip of direction 2 (dSurfaceSlip2) */
} dSurfaceParams;

/* Everything a contact joint is made from. A dContactDesc array can be handed
 * to dCollide directly: pass &descs[0].geom and sizeof(dContactDesc) as the
 * stride. */
typedef struct dContactDesc {
  dSurfaceParams surface;
  dContactPoint geom;  /* the contact, as a collider wrote it */
  dVec3 fdir1;         /* first friction direction (dSurfaceFDir1), unit length */
} dContactDesc;

/* Create a contact joint from a copy of *desc; attach it with dJointAttach.
 * Nullable: group (the joint is then allocated on its own). Returns null when
 * memory runs out. */
ZEL_API dJointID dJointCreateContact(dWorldID world, dJointGroupID group, const dContactDesc *desc);

ZEL_EXTERN_C_END

#endif /* MINIZEL_CONTACT_H */
