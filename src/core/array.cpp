// miniZEL: the growable array (see array.h).
#include "core/array.h"

bool dArrayBase::setSize(int size, int sizeofT) {
  if (size < 0) return false;
  if (m_capacity < size) {
    if (isLocal()) {
      dDebug(0, "setSize() out of space in LOCAL array");
      return false;
    }
    // The byte count must fit the allocator's 32-bit size.
    uint64_t capacity = 1;
    while (capacity < static_cast<uint64_t>(size)) capacity <<= 1;
    const uint64_t newBytes64 = static_cast<uint64_t>(sizeofT) * capacity;
    if (newBytes64 > 0xFFFFFFFFu || capacity > 0x7FFFFFFF) return false;
    const uint32_t oldBytes = static_cast<uint32_t>(sizeofT) * static_cast<uint32_t>(m_capacity);
    const uint32_t newBytes = static_cast<uint32_t>(newBytes64);
    // A refused realloc leaves the old block valid and still ours.
    void *grown = m_data == nullptr ? dAlloc(newBytes) : dRealloc(m_data, oldBytes, newBytes);
    if (grown == nullptr) return false;
    m_data = grown;
    m_capacity = static_cast<int>(capacity);
  }
  m_size = size;
  return true;
}

void dArrayBase::freeAll(int sizeofT) {
  if (m_data != nullptr && !isLocal())
    dFree(m_data, static_cast<uint32_t>(sizeofT) * static_cast<uint32_t>(m_capacity));
}
