/* miniZEL: step */
#ifndef MINIZEL_STEP_H
#define MINIZEL_STEP_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_STEP_H */
