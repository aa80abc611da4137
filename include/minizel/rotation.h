/* miniZEL: rotation */
#ifndef MINIZEL_ROTATION_H
#define MINIZEL_ROTATION_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_ROTATION_H */
