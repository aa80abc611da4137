/* miniZEL: numeric types, object handles and small shared constants. */
#ifndef MINIZEL_COMMON_H
#define MINIZEL_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <math.h>
#include <minizel/config.h>

/*---------------------------------- Numeric types ----------------------------------------------*/

/* Vectors and matrices are padded to rows of four scalars so that every row
 * starts on a 16-byte boundary. A dMat3 element (i, j) lives at 4*i + j;
 * indices 3, 7 and 11 are padding. A rotation matrix maps body coordinates to
 * world coordinates: its columns are the body axes in the world frame. */
typedef dScalar dVec3[4];   /* x, y, z, pad */
typedef dScalar dVec4[4];   /* x, y, z, w */
typedef dScalar dQuat[4];   /* w, x, y, z; identity (1, 0, 0, 0) */
typedef dScalar dMat3[4 * 3];
typedef dScalar dMat4[4 * 4];

/* Positive infinity as a dScalar. */
#define dInfinity ((dScalar)HUGE_VAL)

#define dPI ((dScalar)3.14159265358979323846)

/* Row stride of every dense matrix with n columns: n when n < 2, otherwise n
 * rounded up to a multiple of 4. */
#define dPAD(n) (((n) > 1) ? ((((n) - 1) | 3) + 1) : (n))

/*---------------------------------- Object handles ---------------------------------------------*/

/* Opaque handles: callers hold objects by address and never look inside. */
typedef struct dxWorld *dWorldID;
typedef struct dxBody *dBodyID;
typedef struct dxJoint *dJointID;
typedef struct dxJointGroup *dJointGroupID;
typedef struct dxGeom *dGeomID;
typedef struct dxSpace *dSpaceID;
typedef struct dxThreadingImplementation *dThreadingImplementationID;
typedef struct dxThreadingThreadPool *dThreadingThreadPoolID;

#endif /* MINIZEL_COMMON_H */
