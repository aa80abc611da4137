/* miniZEL: objects */
#ifndef MINIZEL_OBJECTS_H
#define MINIZEL_OBJECTS_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXTERN_C_END

#endif /* MINIZEL_OBJECTS_H */
