/* miniZEL: error, internal-error and message hooks. */
#ifndef MINIZEL_ERROR_H
#define MINIZEL_ERROR_H

#include <stdarg.h>
#include <minizel/config.h>

ZEL_EXTERN_C_BEGIN

/* A hook receives the code, the printf-style format and its arguments. */
typedef void dMessageFn(int errnum, const char *msg, va_list ap);

/*---------------------------------- Hooks ------------------------------------------------------*/

/* Replace the caller-error hook (null restores the default report). The
 * process still ends with exit status 1 after the hook returns. */
ZEL_API void dSetErrorHandler(dMessageFn *fn);
/* Replace the internal-error hook (null restores the default). The process is
 * aborted after the hook returns. */
ZEL_API void dSetDebugHandler(dMessageFn *fn);
/* Replace the warning hook (null restores printing to standard error). */
ZEL_API void dSetMessageHandler(dMessageFn *fn);

/* Current hooks; null when the default is in force. */
ZEL_API dMessageFn *dGetErrorHandler(void);
ZEL_API dMessageFn *dGetDebugHandler(void);
ZEL_API dMessageFn *dGetMessageHandler(void);

/*---------------------------------- Reports ----------------------------------------------------*/

/* Caller error: the hook, or "ZEL Error %d" and the message on standard
 * error; then exit(1). Does not return. */
ZEL_API void dError(int num, const char *msg, ...)
#if defined(__GNUC__)
    __attribute__((noreturn, format(printf, 2, 3)))
#endif
    ;
/* Internal error: the hook, or "ZEL INTERNAL ERROR %d" and the message on
 * standard error; then abort(). Does not return. */
ZEL_API void dDebug(int num, const char *msg, ...)
#if defined(__GNUC__)
    __attribute__((noreturn, format(printf, 2, 3)))
#endif
    ;
/* Warning: the hook, or "ZEL Message[ code]: message" on standard error. */
ZEL_API void dMessage(int num, const char *msg, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

ZEL_EXTERN_C_END

#endif /* MINIZEL_ERROR_H */
