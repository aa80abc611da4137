// miniZEL: error, internal-error and message reports.
//
// Without a hook, caller errors and internal errors are reported on standard
// error (this platform's stand-in for a blocking message box) before the
// process ends; warnings always go to standard error.
#include "core/common.h"

#include <cstdio>
#include <cstdlib>

namespace {
dMessageFn *g_errorHook = nullptr;
dMessageFn *g_debugHook = nullptr;
dMessageFn *g_messageHook = nullptr;

// The blocking report: a title and a text, both truncated to the sizes a
// message box would have been given.
void reportBox(const char *titleFormat, int num, const char *msg, va_list ap) {
  char area[1100];
  char *title = area;
  char *text = area + 100;
  std::snprintf(title, 100, titleFormat, num);
  std::vsnprintf(text, 1000, msg, ap);
  area[sizeof(area) - 1] = 0;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}
}  // namespace

extern "C" {

ZEL_API void dSetErrorHandler(dMessageFn *fn) { g_errorHook = fn; }
ZEL_API void dSetDebugHandler(dMessageFn *fn) { g_debugHook = fn; }
ZEL_API void dSetMessageHandler(dMessageFn *fn) { g_messageHook = fn; }
ZEL_API dMessageFn *dGetErrorHandler(void) { return g_errorHook; }
ZEL_API dMessageFn *dGetDebugHandler(void) { return g_debugHook; }
ZEL_API dMessageFn *dGetMessageHandler(void) { return g_messageHook; }

ZEL_API void dError(int num, const char *msg, ...) {
  va_list ap;
  va_start(ap, msg);
  if (g_errorHook != nullptr)
    g_errorHook(num, msg, ap);
  else
    reportBox("ZEL Error %d", num, msg, ap);
  va_end(ap);
  std::exit(1);
}

ZEL_API void dDebug(int num, const char *msg, ...) {
  va_list ap;
  va_start(ap, msg);
  if (g_debugHook != nullptr)
    g_debugHook(num, msg, ap);
  else
    reportBox("ZEL INTERNAL ERROR %d", num, msg, ap);
  va_end(ap);
  std::abort();
}

ZEL_API void dMessage(int num, const char *msg, ...) {
  va_list ap;
  va_start(ap, msg);
  if (g_messageHook != nullptr) {
    g_messageHook(num, msg, ap);
  } else {
    std::fflush(stderr);
    std::fflush(stdout);
    if (num != 0)
      std::fprintf(stderr, "\n%s %d: ", "ZEL Message", num);
    else
      std::fprintf(stderr, "\n%s: ", "ZEL Message");
    std::vfprintf(stderr, msg, ap);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
  va_end(ap);
}

}  // extern "C"
