/* miniZEL: zelmath */
#ifndef MINIZEL_ZELMATH_H
#define MINIZEL_ZELMATH_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_ZELMATH_H */
