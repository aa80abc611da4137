// miniZEL: the growable array (see array.h).
#include "core/array.h"

void dArrayBase::setSize(int size, int sizeofT) {
  if (size < 0) return;
  if (m_capacity < size) {
    if (isLocal()) dDebug(0, "setSize() out of space in LOCAL array");
    int capacity = 1;
    while (capacity < size) capacity <<= 1;
    const uint32_t oldBytes = static_cast<uint32_t>(sizeofT) * static_cast<uint32_t>(m_capacity);
    const uint32_t newBytes = static_cast<uint32_t>(sizeofT) * static_cast<uint32_t>(capacity);
    m_data = m_data == nullptr ? dAlloc(newBytes) : dRealloc(m_data, oldBytes, newBytes);
    m_capacity = capacity;
  }
  m_size = size;
}

void dArrayBase::freeAll(int sizeofT) {
  if (m_data != nullptr && !isLocal())
    dFree(m_data, static_cast<uint32_t>(sizeofT) * static_cast<uint32_t>(m_capacity));
}
