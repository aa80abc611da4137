/* miniZEL: text export of a whole world, for inspection and for tools that
 * read the dynamics interchange format. Nothing is ever read back. */
#ifndef MINIZEL_WORLD_EXPORT_H
#define MINIZEL_WORLD_EXPORT_H

#include <stdio.h>
#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- World export ------------------------------------------------*/

/* Write world w to the open stream file as nested tables: the world's
 * parameters, every body (newest first) with its mass, flags, auto-disable
 * settings and geoms, and every joint (newest first) with its kind's fields.
 * A body's centre of mass, force and torque accumulators are written
 * whenever any of their components is non-zero, its optional flags only when
 * set. Numbers have 7 significant digits; infinities are written "inf" and
 * "-inf".
 * prefix goes in front of the names world, body and joint, so that several
 * worlds can share one file; nullable (no prefix). Each body's tag becomes
 * its index in the text. Write errors of the stream are not reported. */
ZEL_API void dWorldExportDIF(dWorldID w, FILE *file, const char *prefix);

ZEL_EXTERN_C_END

#endif /* MINIZEL_WORLD_EXPORT_H */
