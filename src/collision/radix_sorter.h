// miniZEL internal: the ranking sorter of the sweep-and-prune space.
//
// Ranks 32-bit float keys in ascending numeric order with a four-pass byte
// radix sort, and keeps the ranking between calls: scenes change little from
// one collision pass to the next, so a ranking that is still in order is
// answered without sorting, and a new sort starts from the old ranking.
//
// Ties keep the order of the starting ranking (the previous one, or index
// order when there is none), except that equal negative keys come out
// reversed: the last pass fills negative buckets from their ends.
#ifndef MINIZEL_SRC_COLLISION_RADIX_SORTER_H
#define MINIZEL_SRC_COLLISION_RADIX_SORTER_H

#include "core/common.h"

namespace zel {

class RadixSorter {
 public:
  RadixSorter() = default;
  ~RadixSorter() { release(); }
  RadixSorter(const RadixSorter &) = delete;
  RadixSorter &operator=(const RadixSorter &) = delete;

  // Ranking of keys[0..n-1]: ranks[k] is the index of the k-th smallest key.
  // The array stays valid until the next call.
  const uint32_t *sort(const float *keys, uint32_t n);

  bool rankingValid() const { return m_valid; }
  void release();

 private:
  uint32_t m_count = 0;
  bool m_valid = false;
  uint32_t m_capacity = 0;
  uint32_t *m_ranks = nullptr;   // the current ranking
  uint32_t *m_ranks2 = nullptr;  // where the next pass writes
};

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_RADIX_SORTER_H
