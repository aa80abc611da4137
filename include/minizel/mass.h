/* miniZEL: mass */
#ifndef MINIZEL_MASS_H
#define MINIZEL_MASS_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_MASS_H */
