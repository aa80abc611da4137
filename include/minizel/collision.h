/* miniZEL: geoms, the pair dispatcher and spaces.
 *
 * A geom is the collision-side object: a shape (sphere, box, ...) or a space.
 * A placeable geom has a pose (position and rotation). Attached to a body it
 * shares the body's pose, optionally through an offset relative to the body;
 * free, it owns its pose. Each geom caches its axis-aligned bounding box,
 * carries two 32-bit filter masks (category: what it is; collide: what it may
 * touch), an enabled switch and one user pointer, and belongs to at most one
 * space.
 *
 * Spaces enumerate the pairs of member geoms whose boxes overlap and whose
 * filters allow a collision, and call a near callback for each; the callback
 * usually calls dCollide, which writes contact points into caller memory.
 *
 * A space is a geom too: pass it as a dGeomID by a cast, e.g.
 * dGeomGetAABB((dGeomID)space, box). Spaces nest.
 *
 * Pointers returned by the getters (dGeomGetPosition ...) point into the geom
 * or its body and stay valid until the geom changes or is destroyed. */
#ifndef MINIZEL_COLLISION_H
#define MINIZEL_COLLISION_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Classes and records ----------------------------------------*/

/* Class numbers of geoms, as returned by dGeomGetClass. */
typedef enum dGeomClassId {
  dClassSphere = 0,              /* sphere */
  dClassBox = 1,                 /* box */
  dClassCapsule = 2,             /* capsule */
  dClassCylinder = 3,            /* cylinder */
  dClassPlane = 4,               /* plane (non-placeable) */
  dClassRay = 5,                 /* ray */
  dClassConvex = 6,              /* convex hull */
  dClassTransform = 7,           /* geom transform */
  dClassTriMesh = 8,             /* triangle mesh */
  dClassHeightfield = 9,         /* height field */
  dClassSimpleSpace = 10,        /* simple space (first space class) */
  dClassHashSpace = 11,          /* multi-resolution hash space */
  dClassSweepAndPruneSpace = 12, /* sweep-and-prune space */
  dClassQuadTreeSpace = 13,      /* quadtree space (last space class) */
  dClassFirstUser = 14,          /* first of the user classes 14 .. 17 */
  dClassLastUser = 17,           /* last user class */
  dClassCount = 18               /* number of class numbers */
} dGeomClassId;

/* Most user classes dCreateGeomClass accepts. */
#define dMaxUserClasses 4

/* One contact point written by a collider. Callers pass an array of these
 * spaced `stride` bytes apart (stride >= sizeof(dContactPoint)), so that the
 * record may sit at the start of a larger caller record. */
typedef struct dContactPoint {
  dVec3 pos;     /* contact position, world frame */
  dVec3 normal;  /* unit normal, world frame, pointing from g2 towards g1 */
  dScalar depth; /* penetration depth along the normal, >= 0 */
  dGeomID g1;    /* first geom of the pair, as passed to the collider */
  dGeomID g2;    /* second geom of the pair */
  int side1;     /* sub-part of g1 (e.g. a triangle index), -1 when none */
  int side2;     /* sub-part of g2, -1 when none */
} dContactPoint;

/* Pair collider: writes at most (flags & 0xFFFF) contacts for (o1, o2), the
 * first at `contact`, each next one `stride` bytes further; returns how many
 * it wrote. The upper 16 bits of flags are class-specific options. */
typedef int dCollideFn(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int stride);

/* Near callback of the spaces: called once for every candidate pair. */
typedef void dNearCallbackFn(void *data, dGeomID o1, dGeomID o2);

/*---------------------------------- User geom classes ------------------------------------------*/

/* The collider of a user class against class `num`, or null for none. */
typedef dCollideFn *dColliderLookupFn(int num);
/* Compute g's bounding box: minx, maxx, miny, maxy, minz, maxz. */
typedef void dUserAABBFn(dGeomID g, dScalar aabb[6]);
/* Finer overlap test after the boxes of g and o overlap; 0 rejects the pair. */
typedef int dUserAABBTestFn(dGeomID g, dGeomID o, dScalar aabb[6]);
/* Called when a geom of the class is destroyed. */
typedef void dUserGeomDtorFn(dGeomID g);

/* Description of a user geom class, copied by dCreateGeomClass.
 * Nullable: aabbTest, dtor. */
typedef struct dUserClassDesc {
  int bytes;                     /* size of the zero-filled data block of each geom */
  dColliderLookupFn *getCollider; /* colliders against other classes */
  dUserAABBFn *aabb;             /* bounding box */
  dUserAABBTestFn *aabbTest;     /* overlap veto, or null */
  dUserGeomDtorFn *dtor;         /* destructor hook, or null */
} dUserClassDesc;

/* Register a user class; returns its class number (14, 15, 16, then 17).
 * A fifth class is an internal error that ends the process. Call after
 * dInitZEL: the last dCloseZEL forgets every user class. */
ZEL_API int dCreateGeomClass(const dUserClassDesc *desc);
/* Create a placeable geom of a registered user class, in no space, at the
 * origin. Returns null for a class number that is not registered, or when
 * memory runs out. */
ZEL_API dGeomID dCreateGeom(int classnum);
/* The zero-filled data block of a user-class geom; null for other geoms. */
ZEL_API void *dGeomGetClassData(dGeomID g);

/*---------------------------------- Pair dispatch ----------------------------------------------*/

/* Contacts between o1 and o2: at most (flags & 0xFFFF) records at `contact`,
 * `stride` bytes apart (stride >= sizeof(dContactPoint)). Returns the number
 * written; 0 for the same geom twice, two geoms of one body, a zero maximum,
 * or a pair of classes without a collider. Enabled switches and filter masks
 * are not consulted. A space on either side collides each of its members. */
ZEL_API int dCollide(dGeomID o1, dGeomID o2, int flags, dContactPoint *contact, int stride);

/* Install fn as the collider of the class pair (i, j) (and, with the geoms
 * exchanged and contacts fixed up, of (j, i)), replacing what was there.
 * Class numbers outside 0 .. dClassCount - 1 are ignored. Call after
 * dInitZEL: a fresh start rebuilds the table. */
ZEL_API void dSetColliderOverride(int i, int j, dCollideFn *fn);

/*---------------------------------- Geoms: lifetime, data, body ---------------------------------*/

/* Destroy a geom (or a space, see dSpaceDestroy); null is ignored. */
ZEL_API void dGeomDestroy(dGeomID g);
ZEL_API void ZEL_HOSTCALL dGeomSetData(dGeomID g, void *data);
ZEL_API void *dGeomGetData(dGeomID g);
/* Attach g to a body (sharing its pose, any offset from another body is
 * dropped) or, with null, detach it: the geom stays where the body had it. */
ZEL_API void dGeomSetBody(dGeomID g, dBodyID b);
/* The body g is attached to, or null. */
ZEL_API dBodyID dGeomGetBody(dGeomID g);

/*---------------------------------- Geoms: pose ------------------------------------------------*/

/* Pose setters move the body of an attached geom (so that the geom lands at
 * the requested pose when it has an offset) and are ignored by geoms without
 * a pose (spaces, planes). R is a rotation matrix, q a unit quaternion. */
ZEL_API void dGeomSetPosition(dGeomID g, dScalar x, dScalar y, dScalar z);
ZEL_API void dGeomSetRotation(dGeomID g, const dMat3 R);
ZEL_API void dGeomSetQuaternion(dGeomID g, const dQuat q);
/* World position / rotation of a placeable geom (pointers into its pose). */
ZEL_API const dScalar *dGeomGetPosition(dGeomID g);
ZEL_API void dGeomCopyPosition(dGeomID g, dVec3 pos);
ZEL_API const dScalar *dGeomGetRotation(dGeomID g);
/* Copies the 3x3 part; the fourth entry of each row of R is left alone. */
ZEL_API void dGeomCopyRotation(dGeomID g, dMat3 R);
ZEL_API void dGeomGetQuaternion(dGeomID g, dQuat q);
/* Bounding box: minx, maxx, miny, maxy, minz, maxz (recomputed when stale). */
ZEL_API void dGeomGetAABB(dGeomID g, dScalar aabb[6]);

/* Points and vectors between the geom frame and the world; geoms without a
 * pose return their input unchanged. */
ZEL_API void dGeomGetRelPointPos(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result);
ZEL_API void dGeomGetPosRelPoint(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result);
ZEL_API void dGeomVectorToWorld(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result);
ZEL_API void dGeomVectorFromWorld(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result);

/*---------------------------------- Geoms: offsets from the body --------------------------------*/

/* An offset places an attached geom relative to its body; the setters create
 * it (identity at first) and are ignored by a geom without a pose or without
 * a body. The World variants keep what was not given where it is in the
 * world. */
ZEL_API void ZEL_HOSTCALL dGeomSetOffsetPosition(dGeomID g, dScalar x, dScalar y, dScalar z);
ZEL_API void dGeomSetOffsetRotation(dGeomID g, const dMat3 R);
ZEL_API void dGeomSetOffsetQuaternion(dGeomID g, const dQuat q);
ZEL_API void dGeomSetOffsetWorldPosition(dGeomID g, dScalar x, dScalar y, dScalar z);
ZEL_API void dGeomSetOffsetWorldRotation(dGeomID g, const dMat3 R);
ZEL_API void dGeomSetOffsetWorldQuaternion(dGeomID g, const dQuat q);
/* Drop the offset: the geom takes the body's pose again. */
ZEL_API void dGeomClearOffset(dGeomID g);
/* 1 when g has an offset. */
ZEL_API int dGeomIsOffset(dGeomID g);
/* Offset position / rotation; zero / identity without an offset. */
ZEL_API const dScalar *dGeomGetOffsetPosition(dGeomID g);
ZEL_API void dGeomCopyOffsetPosition(dGeomID g, dVec3 pos);
ZEL_API const dScalar *dGeomGetOffsetRotation(dGeomID g);
ZEL_API void dGeomCopyOffsetRotation(dGeomID g, dMat3 R);
ZEL_API void dGeomGetOffsetQuaternion(dGeomID g, dQuat result);

/*---------------------------------- Geoms: class, filters, switches ----------------------------*/

/* 1 for the four space classes. */
ZEL_API int dGeomIsSpace(dGeomID g);
/* The space that holds g, or null. */
ZEL_API dSpaceID dGeomGetSpace(dGeomID g);
/* The class number (dGeomClassId or a user class). */
ZEL_API int ZEL_HOSTCALL dGeomGetClass(dGeomID g);
/* Filter masks, all ones for a new geom: a pair is enumerated when
 * (cat1 & col2) | (col1 & cat2) is not 0. */
ZEL_API void dGeomSetCategoryBits(dGeomID g, unsigned int bits);
ZEL_API void dGeomSetCollideBits(dGeomID g, unsigned int bits);
ZEL_API unsigned int dGeomGetCategoryBits(dGeomID g);
ZEL_API unsigned int dGeomGetCollideBits(dGeomID g);
/* A disabled geom keeps its place and box but is skipped by the spaces. */
ZEL_API void ZEL_HOSTCALL dGeomEnable(dGeomID g);
ZEL_API void ZEL_HOSTCALL dGeomDisable(dGeomID g);
ZEL_API int ZEL_HOSTCALL dGeomIsEnabled(dGeomID g);
/* Class-specific control request; returns 1 when handled. *size is in/out
 * (bytes at data); 0 at once when size is null. */
ZEL_API int dGeomLowLevelControl(dGeomID g, int controlClass, int controlCode, void *data,
                                 int *size);

/*---------------------------------- Spaces ------------------------------------------------------*/

/* Create an empty space, added to `parent` unless it is null. The simple
 * space tests every pair; the hash space sorts boxes into grids of cell side
 * 2^level for levels -3 .. 10 (boxes bigger than the top level are tested
 * against everything). Returns null when memory runs out. */
ZEL_API dSpaceID dSimpleSpaceCreate(dSpaceID parent);
ZEL_API dSpaceID dHashSpaceCreate(dSpaceID parent);
/* Hash space levels, stored as given. Nullable: minlevel, maxlevel (getter). */
ZEL_API void dHashSpaceSetLevels(dSpaceID space, int minlevel, int maxlevel);
ZEL_API void dHashSpaceGetLevels(dSpaceID space, int *minlevel, int *maxlevel);

/* Destroy a space; with cleanup on (the default) its members are destroyed
 * too, otherwise they survive in no space. */
ZEL_API void dSpaceDestroy(dSpaceID space);
ZEL_API void dSpaceSetCleanup(dSpaceID space, int mode);
ZEL_API int dSpaceGetCleanup(dSpaceID space);
/* Nesting level compared by dSpaceCollide2: the deeper space is entered. */
ZEL_API void dSpaceSetSublevel(dSpaceID space, int sublevel);
ZEL_API int dSpaceGetSublevel(dSpaceID space);
/* Working storage of the mesh colliders: a single kind exists, so the getter
 * always answers 1. */
ZEL_API void dSpaceSetManualCleanup(dSpaceID space, int mode);
ZEL_API int dSpaceGetManualCleanup(dSpaceID space);

/* Membership: a geom belongs to at most one space. */
ZEL_API void dSpaceAdd(dSpaceID space, dGeomID g);
ZEL_API void dSpaceRemove(dSpaceID space, dGeomID g);
ZEL_API int dSpaceQuery(dSpaceID space, dGeomID g);
/* Refresh the boxes of the members that moved. */
ZEL_API void dSpaceClean(dSpaceID space);
ZEL_API int dSpaceGetNumGeoms(dSpaceID space);
/* The i-th member (most recently added or moved first), or null past the
 * end; walking i = 0, 1, 2, ... costs constant time per step. */
ZEL_API dGeomID dSpaceGetGeom(dSpaceID space, int i);
ZEL_API int dSpaceGetClass(dSpaceID space);

/* Call `callback` for every pair of enabled, non-empty members of different
 * bodies whose filter masks meet and whose boxes overlap. The callback must
 * not add, remove, move or destroy members of the space it is called from. */
ZEL_API void dSpaceCollide(dSpaceID space, void *data, dNearCallbackFn *callback);
/* Pairs between o1 and o2, each a geom or a space (a space on one side pairs
 * its members with the other side); every pair comes with o1's side first. */
ZEL_API void dSpaceCollide2(dGeomID o1, dGeomID o2, void *data, dNearCallbackFn *callback);

ZEL_EXTERN_C_END

#endif /* MINIZEL_COLLISION_H */
