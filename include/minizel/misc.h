/* miniZEL: misc */
#ifndef MINIZEL_MISC_H
#define MINIZEL_MISC_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_MISC_H */
