// Library start and stop, configuration, memory and message hooks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/common.h"
#include "core/zelinit_internal.h"

namespace {

TEST(Lifecycle, RepeatedInitCountsAndLastCloseStops) {
  ASSERT_EQ(zel::initCounter(), 0);
  // Each successful init adds one to the counter and sets the bit for its mode; flags of 0 give
  // mask 1, and repeating the same mode leaves the mask as it is.
  EXPECT_EQ(dInitZEL2(0), 1);
  EXPECT_EQ(dInitZEL2(0), 1);
  EXPECT_EQ(zel::initModeMask(), 1u);
  EXPECT_NE(zel::g_ktHooks.allocate, nullptr);
  dCloseZEL();
  // One close of two lowers the counter but must leave mask and hooks untouched, since the other
  // user still relies on them.
  EXPECT_EQ(zel::initCounter(), 1);
  EXPECT_EQ(zel::initModeMask(), 1u);
  EXPECT_NE(zel::g_ktHooks.allocate, nullptr);
  dCloseZEL();
  EXPECT_EQ(zel::initCounter(), 0);
  EXPECT_EQ(zel::initModeMask(), 0u);
  EXPECT_EQ(zel::g_ktHooks.allocate, nullptr);

  // A close too many changes nothing: the next init and close still start
  // and stop the library.
  dCloseZEL();
  EXPECT_EQ(zel::initCounter(), 0);
  EXPECT_EQ(dInitZEL2(0), 1);
  EXPECT_NE(zel::g_ktHooks.allocate, nullptr);
  dCloseZEL();
  EXPECT_EQ(zel::g_ktHooks.allocate, nullptr);
}

TEST(Lifecycle, BothModesShareOneShutdownAtTheLastClose) {
  EXPECT_EQ(dInitZEL2(0), 1);
  EXPECT_EQ(dInitZEL2(1), 1);
  // Flags of 0 contribute bit value 1 and flags of 1 contribute 2, giving 3. The mask is not
  // narrowed by the first close, because a close does not say which init it answers.
  EXPECT_EQ(zel::initModeMask(), 3u);
  dCloseZEL();
  EXPECT_EQ(zel::initModeMask(), 3u);
  EXPECT_NE(zel::g_ktHooks.release, nullptr);
  dCloseZEL();
  EXPECT_EQ(zel::initModeMask(), 0u);
  EXPECT_EQ(zel::g_ktHooks.release, nullptr);
  // Only bit 0 of the flags selects the mode.
  EXPECT_EQ(dInitZEL2(0xFFFFFFFEu), 1);
  EXPECT_EQ(zel::initModeMask(), 1u);
  dCloseZEL();
}

TEST(Lifecycle, PerThreadDataCallsAreNoOps) {
  EXPECT_EQ(dAllocateZELDataForThread(~0u), 1);
  dCleanupZELAllDataForThread();
}

void captureDebug(int num, const char *msg, va_list ap) {
  // Writes to stderr because that is the stream a death test matches its pattern against.
  char text[400];
  std::vsnprintf(text, sizeof text, msg, ap);
  std::fprintf(stderr, "[debug %d] %s\n", num, text);
}

TEST(LifecycleDeathTest, UtilityAssertionHookReportsAnInternalError) {
  dInitZEL();
  // The statement runs in a child process, so the handler installed inside it does not remain set
  // in the tests that follow.
  EXPECT_DEATH(
      {
        dSetDebugHandler(captureDebug);
        zel::g_ktHooks.assertion_failure(1, "x > 0", "kt.cpp", 12);
      },
      "\\[debug 1\\] Assertion failure in KT Library. Kind: check, expression: \"x > 0\", "
      "file: \"kt.cpp\", line: 12");
  dCloseZEL();
}

struct ConfigCase {
  const char *token;
  int expected;
};

TEST(Configuration, TokensMatchWholeWordsOnly) {
  // "ZEL_EXT" is merely the start of longer tokens, and "trimesh", "precision" and "EL" merely the
  // ends of some, so a plain substring search would wrongly accept all four.
  const ConfigCase cases[] = {
      {"ZEL_EXT_trimesh", 1}, {"ZEL", 1},          {"ZEL_single_precision", 1},
      {"ZEL_EXT", 0},         {"trimesh", 0},      {"ZEL_double_precision", 0},
      {"", 1},                {"two words", 1},    {"ZEL_EXT_no_debug", 1},
      {"EL", 0},              {"precision", 0},    {"ZEL_THR_builtin_impl", 1},
  };
  for (const ConfigCase &c : cases)
    EXPECT_EQ(dCheckConfiguration(c.token), c.expected) << "token \"" << c.token << "\"";
  // Compares the complete string, so adding, dropping or reordering a token requires an edit here
  // as well.
  EXPECT_STREQ(dGetConfiguration(),
               "ZEL ZEL_EXT_no_debug ZEL_EXT_trimesh ZEL_EXT_opcode ZEL_OPC_new_collider "
               "ZEL_EXT_threading ZEL_THR_builtin_impl ZEL_single_precision");
}

// Counting hooks for the memory tests.
int g_allocs = 0, g_reallocs = 0, g_frees = 0;
uint32_t g_lastFreeSize = 0;
void *countingAlloc(uint32_t size) {
  ++g_allocs;
  return std::malloc(size);
}
// The old size is ignored, as realloc keeps track of its own blocks.
void *countingRealloc(void *p, uint32_t, uint32_t newsize) {
  ++g_reallocs;
  return std::realloc(p, newsize);
}
void countingFree(void *p, uint32_t size) {
  ++g_frees;
  g_lastFreeSize = size;
  std::free(p);
}

TEST(MemoryHooks, ReplacedAndRestored) {
  // The counters are globals, so they are cleared before counting starts.
  g_allocs = g_reallocs = g_frees = 0;
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSetFreeHandler(countingFree);
  EXPECT_EQ(dGetAllocHandler(), countingAlloc);
  void *p = dAlloc(16);
  p = dRealloc(p, 16, 64);
  // The size given must be the block's current one, 64 after the reallocation and not the original
  // 16; the hook receives it unchanged.
  dFree(p, 64);
  dFree(nullptr, 16);  // a null pointer never reaches the hook
  EXPECT_EQ(g_allocs, 1);
  EXPECT_EQ(g_reallocs, 1);
  EXPECT_EQ(g_frees, 1);
  EXPECT_EQ(g_lastFreeSize, 64u);

  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
  // The getter reports null, not the address of the built-in function, when no hook is set.
  EXPECT_EQ(dGetFreeHandler(), nullptr);
  p = dAlloc(8);
  dFree(p, 8);
  // Still 1 after another allocation and free, which shows that the removed hooks are no longer
  // called.
  EXPECT_EQ(g_allocs, 1);
  EXPECT_EQ(g_frees, 1);
}

std::string g_hooked;
void captureMessage(int num, const char *msg, va_list ap) {
  char text[200];
  std::vsnprintf(text, sizeof text, msg, ap);
  // Overwrites the previous text, so only the latest message can be checked.
  g_hooked = std::to_string(num) + ":" + text;
}

TEST(Messages, DefaultFormatWithAndWithoutCode) {
  testing::internal::CaptureStderr();
  dMessage(7, "value %d", 42);
  dMessage(0, "plain %s", "text");
  const std::string out = testing::internal::GetCapturedStderr();
  // Code 0 drops the number from the heading. Each message brings its own leading and trailing
  // newline, hence the blank line between the two.
  EXPECT_EQ(out, "\nZEL Message 7: value 42\n\nZEL Message: plain text\n");
}

TEST(Messages, HookTakesOverAndNullRestores) {
  dSetMessageHandler(captureMessage);
  EXPECT_EQ(dGetMessageHandler(), captureMessage);
  testing::internal::CaptureStderr();
  dMessage(3, "x=%d", 5);
  // Nothing on stderr means the hook replaces the default output and does not merely add to it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_hooked, "3:x=5");
  dSetMessageHandler(nullptr);
  EXPECT_EQ(dGetMessageHandler(), nullptr);
}

// Comes back to its caller without ending the process, so the exit or abort seen in the tests
// below must come from the library itself.
void returningHook(int, const char *, va_list) {}

TEST(MessagesDeathTest, ErrorExitsWithStatusOneEvenAfterAHook) {
  EXPECT_EXIT(dError(5, "bad %s", "thing"), testing::ExitedWithCode(1), "ZEL Error 5: bad thing");
  EXPECT_EXIT(
      {
        dSetErrorHandler(returningHook);
        dError(5, "quiet");
      },
      testing::ExitedWithCode(1), "");
}

TEST(MessagesDeathTest, DebugAbortsEvenAfterAHook) {
  EXPECT_DEATH(dDebug(2, "broken %d", 9), "ZEL INTERNAL ERROR 2: broken 9");
  EXPECT_DEATH(
      {
        dSetDebugHandler(returningHook);
        dDebug(2, "quiet");
      },
      "");
}

}  // namespace
