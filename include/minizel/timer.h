/* miniZEL: timer */
#ifndef MINIZEL_TIMER_H
#define MINIZEL_TIMER_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_TIMER_H */
