/* miniZEL: height fields, terrain shapes over a regular grid of samples.
 *
 * A data record holds the samples and the grid: widthSamples x depthSamples
 * points spread evenly over width (local x) and depth (local z), centred on
 * the geom's origin, with heights along local +y. Point (x, z) is element
 * z * widthSamples + x of the sample array. Each sample is scaled, then
 * offset. Samples are bytes (unsigned), 16-bit integers (signed), floats or
 * doubles from the caller's array (copied, or borrowed when copy is 0: keep
 * it alive and unchanged), or come from a caller's function. With wrap set
 * the field repeats endlessly along x and z. Any number of geoms may share
 * one record; the caller destroys the record after its geoms.
 *
 * A build with fewer than 2 samples along either side, or a width or depth
 * that is not a positive finite number, is refused: the record is left
 * empty (a geom using it collides with nothing) and a message is reported.
 *
 * A height-field geom collides with spheres, boxes, capsules, cylinders,
 * rays, convex hulls and triangle meshes. */
#ifndef MINIZEL_HEIGHTFIELD_H
#define MINIZEL_HEIGHTFIELD_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

typedef struct dxHeightfieldGrid *dHeightfieldDataID;

/* Raw height of grid point (x, z), before scale and offset. */
typedef dScalar dHeightSampleFn(void *user_data, int x, int z);

/* New empty record; null when memory runs out. */
ZEL_API dHeightfieldDataID dGeomHeightfieldDataCreate(void);
/* Frees an owned sample copy and the record. Nullable: d. */
ZEL_API void dGeomHeightfieldDataDestroy(dHeightfieldDataID d);

/* Heights from fn; the bounds stay infinite until dGeomHeightfieldDataSetBounds. */
ZEL_API void dGeomHeightfieldDataBuildCallback(dHeightfieldDataID d, void *user_data,
                                               dHeightSampleFn *fn, dScalar width, dScalar depth,
                                               int width_samples, int depth_samples, dScalar scale,
                                               dScalar offset, dScalar thickness, int wrap);
/* Heights from an array; the bounds are computed from its samples. thickness
 * extends the box below the lowest sample. */
ZEL_API void dGeomHeightfieldDataBuildByte(dHeightfieldDataID d, const unsigned char *samples,
                                           int copy, dScalar width, dScalar depth,
                                           int width_samples, int depth_samples, dScalar scale,
                                           dScalar offset, dScalar thickness, int wrap);
ZEL_API void dGeomHeightfieldDataBuildShort(dHeightfieldDataID d, const short *samples, int copy,
                                            dScalar width, dScalar depth, int width_samples,
                                            int depth_samples, dScalar scale, dScalar offset,
                                            dScalar thickness, int wrap);
ZEL_API void dGeomHeightfieldDataBuildSingle(dHeightfieldDataID d, const float *samples, int copy,
                                             dScalar width, dScalar depth, int width_samples,
                                             int depth_samples, dScalar scale, dScalar offset,
                                             dScalar thickness, int wrap);
ZEL_API void dGeomHeightfieldDataBuildDouble(dHeightfieldDataID d, const double *samples,
                                             int copy, dScalar width, dScalar depth,
                                             int width_samples, int depth_samples, dScalar scale,
                                             dScalar offset, dScalar thickness, int wrap);
/* Bounds of the raw samples (before scale and offset). */
ZEL_API void dGeomHeightfieldDataSetBounds(dHeightfieldDataID d, dScalar min_height,
                                           dScalar max_height);

/* New height-field geom over d. Nullable: space. Returns null when memory
 * runs out. */
ZEL_API dGeomID dCreateHeightfield(dSpaceID space, dHeightfieldDataID d, int placeable);
ZEL_API void dGeomHeightfieldSetHeightfieldData(dGeomID g, dHeightfieldDataID d);
ZEL_API dHeightfieldDataID dGeomHeightfieldGetHeightfieldData(dGeomID g);

ZEL_EXTERN_C_END

#endif /* MINIZEL_HEIGHTFIELD_H */
