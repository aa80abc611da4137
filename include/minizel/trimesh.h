/* miniZEL: triangle-mesh data.
 *
 * A mesh-data object describes a triangle mesh once, by reference to the
 * caller's vertex and index arrays (not copied: they must outlive the data
 * and every mesh geom that uses it). Building the data also builds the
 * bounding-box tree over the triangles that mesh queries run on. */
#ifndef MINIZEL_TRIMESH_H
#define MINIZEL_TRIMESH_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

typedef struct dxMeshData *dTriMeshDataID;

/* Use-flag bits, one byte per triangle: which edges and vertices of the
 * triangle may produce contacts. Edge k runs from vertex k to vertex k+1 (mod 3). */
enum {
  dTriEdge0Used = 0x01, /* edge from vertex 0 to vertex 1 */
  dTriEdge1Used = 0x02, /* edge from vertex 1 to vertex 2 */
  dTriEdge2Used = 0x04, /* edge from vertex 2 to vertex 0 */
  dTriVert0Used = 0x08, /* vertex 0 */
  dTriVert1Used = 0x10, /* vertex 1 */
  dTriVert2Used = 0x20  /* vertex 2 */
};

/* Ids of dGeomTriMeshDataSet / dGeomTriMeshDataGet2. */
enum {
  dMeshDataFaceNormals = 0, /* caller's per-triangle normals: three dScalar each, 12-byte stride */
  dMeshDataUseFlags = 1     /* use-flag table, one byte per triangle */
};

/* Request bits of dGeomTriMeshDataPreprocess2. */
enum {
  dPreprocessUseFlags = 1,  /* build the use-flag table */
  dPreprocessFaceAngles = 2 /* build the face-angle table */
};

/* Face-angle encodings, chosen by element 1 of the extra array of
 * dGeomTriMeshDataPreprocess2. */
enum {
  dFaceAngles8BitPositive = 0, /* unsigned byte: concave edges keep no angle */
  dFaceAngles8BitSigned = 1,   /* signed byte, steps of pi/127 */
  dFaceAngles16BitSigned = 2   /* signed 16 bits, steps of pi/32767 */
};

/* Kind of a triangle edge, as the face-angle table reads it back. */
enum {
  dFaceAngleConcave = 0, /* negative angle: the neighbour folds up in front of the face */
  dFaceAngleFlat = 1,    /* angle 0 (also every boundary edge) */
  dFaceAngleConvex = 2   /* positive angle */
};

/*---------------------------------- Creation and building -------------------------------------*/

/* A new, empty mesh-data object; NULL when memory runs out. */
ZEL_API dTriMeshDataID dGeomTriMeshDataCreate(void);
/* Destroy a mesh-data object and what it built (tree, preprocessing tables).
 * NULL is ignored. No geom may still use the data. */
ZEL_API void dGeomTriMeshDataDestroy(dTriMeshDataID data);

/* Describe the mesh and build its tree. vertices: vertex_count vertices of
 * three floats (Single) or doubles (Double), vertex_stride bytes apart;
 * indices: index_count / 3 triangles of three 32-bit vertex indices,
 * triangle_stride bytes apart; normals (nullable): one unit normal (three
 * dScalar, packed) per triangle. The arrays stay the caller's. Each call
 * replaces the previous description; earlier preprocessing tables are kept. */
ZEL_API void dGeomTriMeshDataBuildSingle1(dTriMeshDataID data, const void *vertices,
                                          int vertex_stride, int vertex_count, const void *indices,
                                          int index_count, int triangle_stride,
                                          const void *normals);
ZEL_API void dGeomTriMeshDataBuildSingle(dTriMeshDataID data, const void *vertices,
                                         int vertex_stride, int vertex_count, const void *indices,
                                         int index_count, int triangle_stride);
ZEL_API void dGeomTriMeshDataBuildDouble1(dTriMeshDataID data, const void *vertices,
                                          int vertex_stride, int vertex_count, const void *indices,
                                          int index_count, int triangle_stride,
                                          const void *normals);
ZEL_API void dGeomTriMeshDataBuildDouble(dTriMeshDataID data, const void *vertices,
                                         int vertex_stride, int vertex_count, const void *indices,
                                         int index_count, int triangle_stride);
/* Single precision, vertex stride 16 bytes (a dVec3 each), triangle stride 12. */
ZEL_API void dGeomTriMeshDataBuildSimple1(dTriMeshDataID data, const dScalar *vertices,
                                          int vertex_count, const uint32_t *indices,
                                          int index_count, const dScalar *normals);
ZEL_API void dGeomTriMeshDataBuildSimple(dTriMeshDataID data, const dScalar *vertices,
                                         int vertex_count, const uint32_t *indices,
                                         int index_count);

/* Refit the tree to the current vertex values (after the caller moved
 * vertices; the triangles themselves must stay the same). */
ZEL_API void dGeomTriMeshDataUpdate(dTriMeshDataID data);

/*---------------------------------- Tables ----------------------------------------------------*/

/* id dMeshDataFaceNormals: set the normals array; id dMeshDataUseFlags: set a
 * caller's use-flag table (one byte per triangle, nullable; passing the
 * internally built table stores none). Other ids are ignored. */
ZEL_API void dGeomTriMeshDataSet(dTriMeshDataID data, int id, void *value);
/* id dMeshDataFaceNormals: the normals (size 12 * triangle count); id
 * dMeshDataUseFlags: the use-flag table in force, the caller's when set, else
 * the built one (size = triangle count). Other ids: NULL, size 0.
 * out_size is nullable. */
ZEL_API void *dGeomTriMeshDataGet2(dTriMeshDataID data, int id, int *out_size);
/* dGeomTriMeshDataSet(data, dMeshDataUseFlags, table). */
ZEL_API void dGeomTriMeshDataSetBuffer(dTriMeshDataID data, unsigned char *table);
/* dGeomTriMeshDataGet2(data, dMeshDataUseFlags, ...); both outputs nullable. */
ZEL_API void dGeomTriMeshDataGetBuffer(dTriMeshDataID data, unsigned char **out_table,
                                       int *out_size);

/* Build the use-flag table (kept if it exists). 1: success, 0: out of memory. */
ZEL_API int dGeomTriMeshDataPreprocess(dTriMeshDataID data);
/* Build what request (dPreprocess... bits) asks for; a table that exists is
 * kept. extra (nullable): extra[1] picks the face-angle encoding
 * (dFaceAngles...; a value above 2 means dFaceAngles8BitPositive).
 * 1: success (also for a mesh without triangles), 0: out of memory or a
 * table too large to size. */
ZEL_API int dGeomTriMeshDataPreprocess2(dTriMeshDataID data, unsigned int request,
                                        const intptr_t *extra);

/*---------------------------------- Mesh geom -------------------------------------------------*/

/* Callbacks a mesh geom calls while colliding (each receives the mesh first).
 * Per-triangle filter: return 0 to skip triangle `triangle` against `other`. */
typedef int dTriCallbackFn(dGeomID mesh, dGeomID other, int triangle);
/* Sees the whole candidate list of a query once, before the per-triangle work. */
typedef void dTriArrayCallbackFn(dGeomID mesh, dGeomID other, const int *triangles, int count);
/* Per-hit filter for rays: return 0 to skip the hit; u, v are its barycentric
 * coordinates in the triangle. */
typedef int dTriRayCallbackFn(dGeomID mesh, dGeomID ray, int triangle, dScalar u, dScalar v);
/* The triangle index to report for a contact merged from two triangles. */
typedef int dTriMergeCallbackFn(dGeomID mesh, int triangle1, int triangle2);

/* A placeable mesh geom (class dClassTriMesh) over `data`, in `space`
 * (nullable); the callbacks are nullable. NULL when memory runs out. The data
 * is not copied and must outlive the geom. */
ZEL_API dGeomID dCreateTriMesh(dSpaceID space, dTriMeshDataID data, dTriCallbackFn *callback,
                               dTriArrayCallbackFn *array_callback,
                               dTriRayCallbackFn *ray_callback);

/* Replace the data (the geom's box is recomputed on next use). */
ZEL_API void dGeomTriMeshSetData(dGeomID g, dTriMeshDataID data);
ZEL_API dTriMeshDataID dGeomTriMeshGetData(dGeomID g);
ZEL_API dTriMeshDataID dGeomTriMeshGetTriMeshDataID(dGeomID g);

ZEL_API void dGeomTriMeshSetCallback(dGeomID g, dTriCallbackFn *callback);
ZEL_API dTriCallbackFn *dGeomTriMeshGetCallback(dGeomID g);
ZEL_API void dGeomTriMeshSetArrayCallback(dGeomID g, dTriArrayCallbackFn *array_callback);
ZEL_API dTriArrayCallbackFn *dGeomTriMeshGetArrayCallback(dGeomID g);
ZEL_API void dGeomTriMeshSetRayCallback(dGeomID g, dTriRayCallbackFn *ray_callback);
ZEL_API dTriRayCallbackFn *dGeomTriMeshGetRayCallback(dGeomID g);
ZEL_API void dGeomTriMeshSetTriMergeCallback(dGeomID g, dTriMergeCallbackFn *merge_callback);
ZEL_API dTriMergeCallbackFn *dGeomTriMeshGetTriMergeCallback(dGeomID g);

/* Temporal coherence of the triangle queries against spheres (geom_class
 * dClassSphere), boxes (dClassBox: also capsules and cylinders) and capsules
 * (dClassCapsule: stored and reported only). Other classes are ignored / 0. */
ZEL_API void dGeomTriMeshEnableTC(dGeomID g, int geom_class, int enable);
ZEL_API int dGeomTriMeshIsTCEnabled(dGeomID g, int geom_class);
/* Forget every cached query of the geom. */
ZEL_API void dGeomTriMeshClearTCCache(dGeomID g);

/* A transform (16 values) kept for the caller; no collider reads it. */
ZEL_API void dGeomTriMeshSetLastTransform(dGeomID g, const dMat4 m);
ZEL_API const dScalar *dGeomTriMeshGetLastTransform(dGeomID g);

/* Triangle count of the geom's data. */
ZEL_API int dGeomTriMeshGetTriangleCount(dGeomID g);
/* World coordinates of triangle `index`'s vertices into each non-null output
 * (fourth components 0). */
ZEL_API void dGeomTriMeshGetTriangle(dGeomID g, int index, dVec3 *v0, dVec3 *v1, dVec3 *v2);
/* World point (1 - u - v) p0 + u p1 + v p2 of triangle `index`. */
ZEL_API void dGeomTriMeshGetPoint(dGeomID g, int index, dScalar u, dScalar v, dVec3 out);

/* dGeomLowLevelControl of a mesh geom: control class 1, codes below.
 * Code 1 takes, code 2 gives, a 32-bit merge mode (size 4): 1 no merging,
 * 2 sphere contacts share one averaged normal, 3 sphere contacts become one. */
enum {
  dTriMeshControlClass = 1,
  dTriMeshControlProbe = 0,        /* answers true */
  dTriMeshControlSetMergeMode = 1, /* 0 or 1: none, 2: normals, 3: one contact */
  dTriMeshControlGetMergeMode = 2  /* reads 1, 2 or 3 */
};

ZEL_EXTERN_C_END

#endif /* MINIZEL_TRIMESH_H */
