/* miniZEL: matrix */
#ifndef MINIZEL_MATRIX_H
#define MINIZEL_MATRIX_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_MATRIX_H */
