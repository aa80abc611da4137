// The random generator and the matrix test helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/misc_internal.h"

namespace {

// Plain 64-bit reference of the congruential step.
uint32_t lcgNext(uint32_t s) { return uint32_t((uint64_t(s) * 1664525u + 1013904223u) & 0xFFFFFFFFu); }

TEST(MiscRand, FixedSequenceFromSeedZero) {
  dRandSetSeed(0);
  const uint32_t first[5] = {0x3C6EF35Fu, 0x47502932u, 0xD1CCF6E9u, 0xAAF95334u, 0x6252E503u};
  for (uint32_t v : first) EXPECT_EQ(dRand(), v);
  uint32_t s = first[4];
  for (int i = 0; i < 1000; ++i) {
    s = lcgNext(s);
    ASSERT_EQ(dRand(), s) << "draw " << i + 5;
  }
  EXPECT_EQ(dRandGetSeed(), s);
}

TEST(MiscRand, SelfTestPassesAndRestoresTheSeed) {
  dRandSetSeed(0xDEADBEEFu);
  EXPECT_EQ(dTestRand(), 1);
  EXPECT_EQ(dRandGetSeed(), 0xDEADBEEFu);
}

TEST(MiscRand, ConcurrentDrawsEachGetADistinctSuccessor) {
  // Four threads drawing at once consume exactly the first 4 * kDraws values
  // of the sequence: none lost, none handed out twice.
  constexpr int kThreads = 4, kDraws = 20000;
  dRandSetSeed(12345);
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      got[t].reserve(kDraws);
      for (int i = 0; i < kDraws; ++i) got[t].push_back(dRand());
    });
  for (auto &th : threads) th.join();

  std::vector<uint32_t> all, expected;
  for (auto &v : got) all.insert(all.end(), v.begin(), v.end());
  uint32_t s = 12345;
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(s = lcgNext(s));
  EXPECT_EQ(dRandGetSeed(), s);
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

// The documented fold, written out: the narrowest of 16, 8, 4, 2 and 1 bits
// that can hold n values, the word folded down to it by XOR of halves, then
// scaled by n; above 65536 the 64-bit product r n / 2^32.
int documentedFold(uint32_t r, int n) {
  if (n <= 1) return 0;
  if (n > 65536) return static_cast<int>((uint64_t(r) * uint32_t(n)) >> 32);
  unsigned width = 16;
  while (width > 1 && (uint64_t(1) << (width / 2)) >= uint64_t(n)) width /= 2;
  uint32_t t = r;
  for (unsigned w = 32; w > width; w /= 2) t ^= t >> (w / 2);
  const uint32_t mask = (uint32_t(1) << width) - 1;
  return static_cast<int>((uint64_t(t & mask) * uint32_t(n)) >> width);
}

TEST(MiscRand, RandIntFoldsBitsPerRange) {
  // Successive draws from seed 0, against the fold of each raw value (the
  // generator's recurrence stepped here); the values were also worked out
  // by hand once.
  // hand: the value worked out by hand, or -1.
  const struct {
    int n, hand;
  } draws[] = {{2, 1},     {3, 2},     {10, 1},     {100, 20},      {1000, 528},
               {100000, 62180}, {INT_MAX, 738145814}, {7, 2}, {300, 73}, {4, 3},
               {16, -1},   {17, -1},   {256, -1},   {257, -1},      {65536, -1}, {65537, -1}};
  dRandSetSeed(0);
  uint32_t seed = 0;
  for (const auto &d : draws) {
    seed = seed * 1664525u + 1013904223u;
    const int expected = documentedFold(seed, d.n);
    if (d.hand >= 0) {
      EXPECT_EQ(expected, d.hand) << "hand-worked value, n = " << d.n;
    }
    EXPECT_EQ(dRandInt(d.n), expected) << "n = " << d.n;
  }
}

TEST(MiscRand, RandIntStaysInRangeAndCoversIt) {
  dRandSetSeed(1);
  for (int n : {1, 2, 3, 4, 5, 10, 16, 17, 255, 256, 257, 1000, 65536, 65537, 1 << 30, INT_MAX}) {
    std::vector<int> seen(std::min(n, 1024), 0);
    for (int i = 0; i < 4000; ++i) {
      const int r = dRandInt(n);
      ASSERT_GE(r, 0) << n;
      ASSERT_LT(r, n) << n;
      if (r < int(seen.size())) seen[r] = 1;
    }
    if (n <= 256) {
      for (int v = 0; v < n; ++v) EXPECT_TRUE(seen[v]) << "value " << v << " never drawn for n = " << n;
    }
  }
  // Empty or negative ranges give 0 but still consume a draw.
  for (int n : {0, -1, -7, INT_MIN}) {
    const uint32_t before = dRandGetSeed();
    EXPECT_EQ(dRandInt(n), 0) << n;
    EXPECT_EQ(dRandGetSeed(), lcgNext(before));
  }
}

// A reserved run of draws is the same numbers, and leaves the generator in
// the same state, as that many single draws; runs of every length up to a
// few hundred exercise each bit of the jump-ahead.
TEST(MiscRand, ReservedRunsEqualSingleDraws) {
  for (uint32_t count : {0u, 1u, 2u, 3u, 7u, 8u, 255u, 256u, 1000u, 65537u}) {
    dRandSetSeed(0xC0FFEEu + count);
    const uint32_t start = zel::randReserve(count);
    const uint32_t after = dRandGetSeed();
    EXPECT_EQ(start, 0xC0FFEEu + count);
    uint32_t local = start, reference = start;
    for (uint32_t i = 0; i < count; ++i) {
      reference = lcgNext(reference);
      ASSERT_EQ(zel::randStep(local), reference) << "count " << count << ", draw " << i;
    }
    EXPECT_EQ(after, reference) << "count " << count;
  }
  // randIntOf is dRandInt's mapping of a draw.
  for (int n : {1, 2, 3, 5, 17, 300, 70000, INT_MAX, 0, -4}) {
    dRandSetSeed(99);
    uint32_t s = 99;
    EXPECT_EQ(zel::randIntOf(zel::randStep(s), n), dRandInt(n)) << n;
  }
}

TEST(MiscRand, RandRealReachesBothEnds) {
  // Seeds whose successor is 0 and 2^32 - 1 (solved modulo 2^32).
  dRandSetSeed(0x25D60FE5u);
  EXPECT_EQ(dRandReal(), 0.0f);
  dRandSetSeed(0x26F5B720u);
  EXPECT_EQ(dRandReal(), 1.0f);
  dRandSetSeed(5);
  for (int i = 0; i < 1000; ++i) {
    const dScalar r = dRandReal();
    ASSERT_GE(r, 0.0f);
    ASSERT_LE(r, 1.0f);
  }
}

//---------------------------------------------------------------- test helpers

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MiscHelpers, RandomMatrixFillsElementsInRowOrderAndSkipsPadding) {
  constexpr int n = 3, m = 5, skip = 8;  // padded row length of 5 columns
  std::vector<dScalar> A(n * skip, kNaN);
  dRandSetSeed(77);
  dMakeRandomMatrix(A.data(), n, m, 2.5f);
  // The same draws through the vector filler, one row after another.
  std::vector<dScalar> v(n * m);
  dRandSetSeed(77);
  dMakeRandomVector(v.data(), n * m, 2.5f);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const dScalar x = A[i * skip + j];
      EXPECT_EQ(x, v[i * m + j]);
      EXPECT_LE(std::fabs(x), 2.5f);
    }
    for (int j = m; j < skip; ++j) EXPECT_TRUE(std::isnan(A[i * skip + j])) << "padding written";
  }
  // range (2u - 1) hits both bounds at u = 0 and u = 1.
  dScalar ends[2];
  dRandSetSeed(0x25D60FE5u);
  dMakeRandomVector(ends, 1, 3);
  dRandSetSeed(0x26F5B720u);
  dMakeRandomVector(ends + 1, 1, 3);
  EXPECT_EQ(ends[0], -3);
  EXPECT_EQ(ends[1], 3);
}

TEST(MiscHelpers, ClearUpperTriangleAndDifferences) {
  constexpr int n = 5, skip = 8;
  std::vector<dScalar> A(n * skip), B(n * skip);
  for (int i = 0; i < n * skip; ++i) A[i] = B[i] = dScalar(i + 1);
  dClearUpperTriangle(A.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < skip; ++j)
      EXPECT_EQ(A[i * skip + j], (j > i && j < n) ? 0 : B[i * skip + j]) << i << "," << j;

  // The cleared triangle is the only difference, and the lower triangle
  // comparison does not see it.
  EXPECT_EQ(dMaxDifference(A.data(), B.data(), n, n), B[3 * skip + 4]);
  EXPECT_EQ(dMaxDifferenceLowerTriangle(A.data(), B.data(), n), 0);

  // Differences in padding do not count; one at the last element does.
  std::vector<dScalar> C = B;
  C[2 * skip + 6] = 1e30f;
  EXPECT_EQ(dMaxDifference(B.data(), C.data(), n, n), 0);
  C[4 * skip + 4] -= 0.5f;
  EXPECT_EQ(dMaxDifference(B.data(), C.data(), n, n), 0.5f);
  EXPECT_EQ(dMaxDifferenceLowerTriangle(B.data(), C.data(), n), 0.5f);

  // Empty matrices; a NaN difference is never hidden behind the maximum.
  EXPECT_EQ(dMaxDifference(A.data(), B.data(), 0, 4), 0);
  EXPECT_EQ(dMaxDifference(A.data(), B.data(), 4, 0), 0);
  EXPECT_EQ(dMaxDifferenceLowerTriangle(A.data(), B.data(), 0), 0);
  C[0] = kNaN;
  EXPECT_EQ(dMaxDifference(B.data(), C.data(), n, n), dInfinity);
  EXPECT_EQ(dMaxDifferenceLowerTriangle(C.data(), B.data(), n), dInfinity);
}

std::string printed(const dScalar *A, int n, int m, const char *fmt) {
  std::FILE *f = std::tmpfile();
  dPrintMatrix(A, n, m, fmt, f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
  std::fclose(f);
  return text;
}

TEST(MiscHelpers, PrintMatrixWritesPaddedRows) {
  const dScalar A[] = {1, 2.5f, -3, kNaN, 4, 5, 6.25f, kNaN};
  EXPECT_EQ(printed(A, 2, 3, "%.2f "), "1.00 2.50 -3.00 \n4.00 5.00 6.25 \n");
  EXPECT_EQ(printed(A, 1, 1, "[%g]"), "[1]\n");  // one column: no padding
  EXPECT_EQ(printed(A, 0, 3, "%g"), "");
  EXPECT_EQ(printed(A, 2, 3, nullptr), "");
}

}  // namespace
