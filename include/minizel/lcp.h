/* miniZEL: lcp */
#ifndef MINIZEL_LCP_H
#define MINIZEL_LCP_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_LCP_H */
