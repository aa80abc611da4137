// miniZEL: the generator's internals for code that draws many numbers in a
// row (the iterative stepper's reshuffles). One atomic update takes a whole
// run of draws, which are then made locally; alone, they are exactly the
// draws the same number of dRand / dRandInt calls would give.
#ifndef MINIZEL_SRC_MISC_INTERNAL_H
#define MINIZEL_SRC_MISC_INTERNAL_H

#include <cstdint>

namespace zel {

constexpr uint32_t kRandMul = 1664525u;
constexpr uint32_t kRandAdd = 1013904223u;

// Moves the generator past `count` draws at once and returns the seed they
// start from: feed it to randStep `count` times.
uint32_t randReserve(uint32_t count);

// The seed `count` draws after `seed`, without making them (count steps of
// s -> a s + c compose to one such map, built by squaring).
inline uint32_t randSkip(uint32_t seed, uint32_t count) {
  uint32_t A = 1, C = 0, a = kRandMul, c = kRandAdd;
  for (uint32_t k = count; k != 0; k >>= 1) {
    if ((k & 1) != 0) {
      A *= a;
      C = C * a + c;
    }
    c = c * (a + 1);
    a *= a;
  }
  return A * seed + C;
}

// One step of the generator on a local seed; returns the draw.
inline uint32_t randStep(uint32_t &seed) {
  seed = seed * kRandMul + kRandAdd;
  return seed;
}

// What dRandInt(n) makes of the draw r. Fold the word down to as many bits
// as the range needs (XOR of its halves, then of the halves of those, ...)
// and scale with a multiply and shift, so every bit of r influences the
// result. For n > 65536 the 64-bit product r n / 2^32 uses all of r directly.
inline int randIntOf(uint32_t r, int n) {
  // A negative range has no member; taking its bits as a mask would hand out
  // large indices.
  if (n <= 0) return 0;
  const uint32_t un = static_cast<uint32_t>(n);
  if (n > 65536) return static_cast<int>((static_cast<uint64_t>(r) * un) >> 32);

  uint32_t t = r ^ (r >> 16);
  if (n > 256) return static_cast<int>(((t & 0xFFFFu) * un) >> 16);
  t ^= t >> 8;
  if (n > 16) return static_cast<int>(((t & 0xFFu) * un) >> 8);
  t ^= t >> 4;
  if (n > 4) return static_cast<int>(((t & 0xFu) * un) >> 4);
  t ^= t >> 2;
  if (n > 2) return static_cast<int>(((t & 3u) * un) >> 2);
  t ^= t >> 1;
  return static_cast<int>(t & (un >> 1));
}

}  // namespace zel

#endif
