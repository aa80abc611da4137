/* miniZEL: build-wide definitions shared by every public header.
 *
 * This header is stand-alone: it defines the export macro, the C linkage
 * guards and the scalar type, nothing else. */
#ifndef MINIZEL_CONFIG_H
#define MINIZEL_CONFIG_H

/* ZEL_EXPORT marks a symbol as part of the shared library's interface. The
 * library is built with hidden visibility, so anything not marked stays
 * internal. A Windows build would decorate here (dllexport/dllimport and the
 * calling convention the scripting host needs). */
#if defined(_WIN32)
#  if defined(MINIZEL_BUILDING)
#    define ZEL_EXPORT __declspec(dllexport)
#  elif defined(MINIZEL_STATIC)
#    define ZEL_EXPORT
#  else
#    define ZEL_EXPORT __declspec(dllimport)
#  endif
#else
#  define ZEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define ZEL_EXTERN_C_BEGIN extern "C" {
#  define ZEL_EXTERN_C_END }
#else
#  define ZEL_EXTERN_C_BEGIN
#  define ZEL_EXTERN_C_END
#endif

/* Every exported function is declared with ZEL_API. */
#define ZEL_API ZEL_EXPORT

/* The calling convention of the flat host functions and of the few full
 * interface functions a scripting host calls directly: callee-cleans on
 * 32-bit Windows, where the host expects it (and the exports carry decorated
 * names), the platform's own convention everywhere else. It stands between
 * the return type and the name. */
#if defined(_WIN32) && !defined(_WIN64)
#  define ZEL_HOSTCALL __stdcall
#else
#  define ZEL_HOSTCALL
#endif

/* Every real value at the interface is a 32-bit IEEE float. */
typedef float dScalar;

#endif /* MINIZEL_CONFIG_H */
