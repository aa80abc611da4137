/* miniZEL: joint */
#ifndef MINIZEL_JOINT_H
#define MINIZEL_JOINT_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_JOINT_H */
