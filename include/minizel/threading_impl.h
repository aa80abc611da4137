/* miniZEL: threading_impl */
#ifndef MINIZEL_THREADING_IMPL_H
#define MINIZEL_THREADING_IMPL_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_THREADING_IMPL_H */
