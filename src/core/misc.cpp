// miniZEL: the library's pseudo-random generator and matrix test helpers.
//
// The generator is the 32-bit linear congruential step
//   seed <- 1664525 seed + 1013904223 (mod 2^32),
// full period 2^32. Its low bits are weak (bit 0 just alternates), which is
// why dRandInt folds the high half of the word into the bits it keeps before
// scaling them to the range.
#include <minizel/misc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/common.h"
#include "core/misc_internal.h"

namespace {

// The only state of the math routines. Draws update it by compare-and-
// exchange, so concurrent callers each consume a distinct successor.
std::atomic<uint32_t> g_seed{0};

inline dScalar uniformSigned(dScalar range) { return range * (2 * dRandReal() - 1); }

}  // namespace

//---------------------------------- Random numbers ----------------------------------------------

extern "C" ZEL_API uint32_t dRand(void) {
  uint32_t seed = g_seed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = seed;
    zel::randStep(next);
    // On failure seed is reloaded with the value another thread stored.
  } while (!g_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed,
                                         std::memory_order_relaxed));
  return next;
}

extern "C" ZEL_API uint32_t dRandGetSeed(void) { return g_seed.load(std::memory_order_relaxed); }

extern "C" ZEL_API void dRandSetSeed(uint32_t s) { g_seed.store(s, std::memory_order_relaxed); }

namespace zel {

uint32_t randReserve(uint32_t count) {
  uint32_t seed = g_seed.load(std::memory_order_relaxed);
  while (!g_seed.compare_exchange_weak(seed, randSkip(seed, count), std::memory_order_relaxed,
                                       std::memory_order_relaxed)) {
  }
  return seed;
}

}  // namespace zel

extern "C" ZEL_API int dRandInt(int n) { return zel::randIntOf(dRand(), n); }

// Dividing by 2^32 - 1 rather than 2^32 makes both 0 and 1 reachable. The
// quotient is formed in long double so that rounding happens once, to float.
extern "C" ZEL_API dScalar dRandReal(void) {
  return static_cast<dScalar>(static_cast<long double>(dRand()) / 4294967295.0L);
}

extern "C" ZEL_API int dTestRand(void) {
  static const uint32_t kExpected[5] = {0x3C6EF35Fu, 0x47502932u, 0xD1CCF6E9u, 0xAAF95334u,
                                        0x6252E503u};
  const uint32_t saved = dRandGetSeed();
  dRandSetSeed(0);
  int ok = 1;
  for (uint32_t expected : kExpected) {
    if (dRand() != expected) {
      ok = 0;
      break;
    }
  }
  dRandSetSeed(saved);
  return ok;
}

//---------------------------------- Test helpers ------------------------------------------------

extern "C" ZEL_API void dMakeRandomVector(dScalar *A, int n, dScalar range) {
  for (int i = 0; i < n; ++i) A[i] = uniformSigned(range);
}

extern "C" ZEL_API void dMakeRandomMatrix(dScalar *A, int n, int m, dScalar range) {
  const int skip = dPAD(m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) A[i * skip + j] = uniformSigned(range);
}

extern "C" ZEL_API void dClearUpperTriangle(dScalar *A, int n) {
  const int skip = dPAD(n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) A[i * skip + j] = 0;
}

namespace {

// Running maximum of |a - b|. A NaN difference would lose every '>' compare
// and vanish from the result; it is recorded as infinity instead.
inline void accumulateDifference(dScalar &max, dScalar a, dScalar b) {
  const dScalar d = std::fabs(a - b);
  if (d > max)
    max = d;
  else if (d != d)
    max = dInfinity;
}

}  // namespace

extern "C" ZEL_API dScalar dMaxDifference(const dScalar *A, const dScalar *B, int n, int m) {
  const int skip = dPAD(m);
  dScalar max = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) accumulateDifference(max, A[i * skip + j], B[i * skip + j]);
  return max;
}

extern "C" ZEL_API dScalar dMaxDifferenceLowerTriangle(const dScalar *A, const dScalar *B, int n) {
  const int skip = dPAD(n);
  dScalar max = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) accumulateDifference(max, A[i * skip + j], B[i * skip + j]);
  return max;
}

extern "C" ZEL_API void dPrintMatrix(const dScalar *A, int n, int m, const char *fmt, FILE *f) {
  if (fmt == nullptr || f == nullptr) return;
  const int skip = dPAD(m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) std::fprintf(f, fmt, static_cast<double>(A[i * skip + j]));
    std::fputs("\n", f);
  }
}
