/* miniZEL: library start and stop, per-thread data, build configuration. */
#ifndef MINIZEL_ZELINIT_H
#define MINIZEL_ZELINIT_H

#include <minizel/config.h>

ZEL_EXTERN_C_BEGIN

/* Flags of dInitZEL2. Only bit 0 matters: it selects init mode 0 or 1. */
enum dInitZELFlags {
  dInitFlagManualThreadCleanup = 0x00000001 /* mode 1: caller cleans thread data */
};

/* Kinds of per-thread data for dAllocateZELDataForThread. */
enum dAllocateZELDataFlags {
  dAllocateFlagBasicData = 0,          /* basic data only */
  dAllocateFlagCollisionData = 0x00000001 /* collision data */
};
/* Every kind of per-thread data. */
#define dAllocateMaskAll (~0u)

/* Same as dInitZEL2(0). */
ZEL_API void dInitZEL(void);
/* Start the library (reference counted). Returns 1 on success, 0 on failure;
 * after a failed first call the library stays closed. */
ZEL_API int dInitZEL2(unsigned int uiInitFlags);
/* Balance one successful init; the last close releases the library-wide
 * services. Objects must be destroyed before the last close. */
ZEL_API void dCloseZEL(void);

/* Always 1: this build keeps no per-thread data. */
ZEL_API int dAllocateZELDataForThread(unsigned int uiAllocateFlags);
/* Does nothing in this build. */
ZEL_API void dCleanupZELAllDataForThread(void);

/* Space-separated tokens naming the features of this build. Static text. */
ZEL_API const char *dGetConfiguration(void);
/* 1 when token is one of the configuration tokens, 0 otherwise; 1 for an
 * empty token or one containing a space. */
ZEL_API int dCheckConfiguration(const char *token);

ZEL_EXTERN_C_END

#endif /* MINIZEL_ZELINIT_H */
