// The sweep-and-prune ranking sorter against std::stable_sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "collision/radix_sorter.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// What the sorter promises: the starting ranking (the previous one while the
// key count stays the same, else index order) when the keys are already in
// order along it; otherwise the stable sort of that ranking, -0 before +0,
// with each run of equal negative keys reversed.
class Model {
 public:
  std::vector<uint32_t> rank(const std::vector<float> &keys) {
    const uint32_t n = uint32_t(keys.size());
    if (n != count_) valid_ = false;
    count_ = n;
    std::vector<uint32_t> start(n);
    for (uint32_t i = 0; i < n; ++i) start[i] = valid_ ? prev_[i] : i;
    bool sorted = true;
    for (uint32_t i = 1; i < n; ++i) sorted &= !(keys[start[i]] < keys[start[i - 1]]);
    if (sorted) return start;  // the ranking stays as valid as it was
    std::vector<uint32_t> r = start;
    std::stable_sort(r.begin(), r.end(), [&](uint32_t a, uint32_t b) {
      const float ka = keys[a], kb = keys[b];
      return ka < kb || (ka == kb && std::signbit(ka) && !std::signbit(kb));
    });
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && bitsOf(keys[r[j]]) == bitsOf(keys[r[i]])) ++j;
      if (std::signbit(keys[r[i]])) std::reverse(r.begin() + i, r.begin() + j);
      i = j;
    }
    prev_ = r;
    valid_ = true;
    return r;
  }
  bool valid() const { return valid_; }

 private:
  uint32_t count_ = 0;
  bool valid_ = false;
  std::vector<uint32_t> prev_;
};

std::vector<float> draw(std::mt19937 &rng, int kind, uint32_t n) {
  std::uniform_real_distribution<float> U(-1000, 1000);
  std::uniform_int_distribution<int> small(-4, 4);
  std::vector<float> k(n);
  for (float &x : k) {
    switch (kind) {
      case 0: x = U(rng); break;                          // mixed signs
      case 1: x = std::fabs(U(rng)); break;               // all positive
      case 2: x = -std::fabs(U(rng)) - 1; break;          // all negative
      case 3: x = float(small(rng)) * 0.5f; break;        // many ties, both zeros
      case 4: x = -float(small(rng) + 5) - 8; break;      // negative ties sharing a top byte
      case 5: x = float(small(rng) + 4); break;           // low bytes all zero: skipped passes
      default: x = 3; break;                              // all equal
    }
  }
  if (kind == 3)
    for (uint32_t i = 0; i < n; i += 3)
      if (k[i] == 0) k[i] = -0.0f;
  return k;
}

TEST(RadixSorter, RankingMatchesStableSortAcrossCallsAndShortcuts) {
  std::mt19937 rng(7);
  zel::RadixSorter sorter;
  Model model;
  const uint32_t sizes[] = {1, 2, 5, 100, 1000};
  for (int round = 0; round < 300; ++round) {
    const uint32_t n = sizes[(round / 6) % 5];
    const int kind = round % 7;
    std::vector<float> keys = draw(rng, kind, n);
    // Now and then a sorted or an unchanged input, for the shortcuts.
    if (round % 11 == 3) std::sort(keys.begin(), keys.end());
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << kind << " n " << n
                                        << " again " << again);
      const std::vector<uint32_t> want = model.rank(keys);
      const uint32_t *got = sorter.sort(keys.data(), n);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got));
      EXPECT_EQ(sorter.rankingValid(), model.valid());
      // A small change keeps most of the order, so the next sort starts from it.
      if (n > 1) std::swap(keys[0], keys[n / 2]);
    }
  }
}

TEST(RadixSorter, SortedKeysGiveTheIdentityWithoutARanking) {
  zel::RadixSorter sorter;
  const float keys[] = {-3, -1, 0, 2, 2, 7};
  const uint32_t *r = sorter.sort(keys, 6);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r[i], i);
  EXPECT_FALSE(sorter.rankingValid());
  // Equal negative keys come out reversed, after the larger magnitudes.
  const float neg_ties[] = {1, -2, -2, -2, -5};
  r = sorter.sort(neg_ties, 5);
  EXPECT_EQ(std::vector<uint32_t>(r, r + 5), (std::vector<uint32_t>{4, 3, 2, 1, 0}));
  EXPECT_TRUE(sorter.rankingValid());
  // Still in order along the stored ranking: answered unchanged, although a
  // fresh sort would order the ties differently.
  const float moved[] = {9, 2, 2, -3, -5};
  r = sorter.sort(moved, 5);
  EXPECT_EQ(std::vector<uint32_t>(r, r + 5), (std::vector<uint32_t>{4, 3, 2, 1, 0}));
}

}  // namespace
