// miniZEL: the sweep-and-prune space's ranking sorter (see radix_sorter.h).
#include "collision/radix_sorter.h"

#include <cstring>
#include <utility>

namespace zel {

void RadixSorter::release() {
  if (m_ranks) dFreeArray(m_ranks, m_capacity);
  if (m_ranks2) dFreeArray(m_ranks2, m_capacity);
  m_ranks = m_ranks2 = nullptr;
  m_capacity = 0;
  m_count = 0;
  m_valid = false;
}

const uint32_t *RadixSorter::sort(const float *keys, uint32_t n) {
  if (n != m_count) {
    m_valid = false;
    m_count = n;
    if (n > m_capacity) {
      uint32_t capacity = m_capacity ? m_capacity : 16;
      while (capacity < n) capacity *= 2;
      uint32_t *a = dAllocArray<uint32_t>(capacity);
      uint32_t *b = dAllocArray<uint32_t>(capacity);
      if (!a || !b) {
        if (a) dFreeArray(a, capacity);
        if (b) dFreeArray(b, capacity);
        m_count = 0;
        return nullptr;
      }
      if (m_ranks) dFreeArray(m_ranks, m_capacity);
      if (m_ranks2) dFreeArray(m_ranks2, m_capacity);
      m_ranks = a;
      m_ranks2 = b;
      m_capacity = capacity;
    }
  }
  if (n == 0) return m_ranks;
  uint32_t *ranks = m_ranks;

  // Already in order: the last ranking, or the keys as they stand.
  if (m_valid) {
    uint32_t i = 1;
    float prev = keys[ranks[0]];
    for (; i < n; ++i) {
      const float k = keys[ranks[i]];
      if (k < prev) break;
      prev = k;
    }
    if (i == n) return ranks;
  } else {
    uint32_t i = 1;
    for (; i < n && !(keys[i] < keys[i - 1]); ++i) {
    }
    if (i == n) {
      for (uint32_t k = 0; k < n; ++k) ranks[k] = k;
      return ranks;
    }
  }

  // Byte histograms of the bit patterns.
  uint32_t counts[4][256];
  std::memset(counts, 0, sizeof(counts));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, keys + i, 4);
    ++counts[0][bits & 0xff];
    ++counts[1][(bits >> 8) & 0xff];
    ++counts[2][(bits >> 16) & 0xff];
    ++counts[3][bits >> 24];
  }
  uint32_t negatives = 0;
  for (int b = 128; b < 256; ++b) negatives += counts[3][b];

  uint32_t first_bits;
  std::memcpy(&first_bits, keys, 4);
  for (int pass = 0; pass < 4; ++pass) {
    const uint32_t *count = counts[pass];
    const uint32_t first_byte = (first_bits >> (8 * pass)) & 0xff;
    uint32_t *out = m_ranks2;
    if (count[first_byte] == n) {
      // Every key has this byte: nothing to distribute, unless the keys are
      // all negative, whose lower bytes were sorted in reverse.
      if (pass != 3 || first_byte < 128) continue;
      for (uint32_t i = 0; i < n; ++i) out[i] = m_valid ? ranks[n - 1 - i] : n - 1 - i;
    } else {
      uint32_t offset[256];
      if (pass != 3) {
        offset[0] = 0;
        for (int b = 1; b < 256; ++b) offset[b] = offset[b - 1] + count[b - 1];
      } else {
        // Positive keys after the negative ones; negative buckets from the
        // largest magnitude (255) down, each ending at its offset and filled
        // backwards.
        offset[0] = negatives;
        for (int b = 1; b < 128; ++b) offset[b] = offset[b - 1] + count[b - 1];
        offset[255] = count[255];
        for (int b = 254; b >= 128; --b) offset[b] = offset[b + 1] + count[b];
      }
      const int shift = 8 * pass;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t idx = m_valid ? ranks[i] : i;
        uint32_t bits;
        std::memcpy(&bits, keys + idx, 4);
        const uint32_t b = (bits >> shift) & 0xff;
        if (pass == 3 && b >= 128)
          out[--offset[b]] = idx;
        else
          out[offset[b]++] = idx;
      }
    }
    std::swap(m_ranks, m_ranks2);
    ranks = m_ranks;
    m_valid = true;
  }
  return ranks;
}

}  // namespace zel
