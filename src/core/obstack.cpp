// miniZEL: the block stack (see obstack.h).
#include "core/obstack.h"

// Hands out items from a chain of fixed-size blocks, moving to another block when an item no
// longer fits in the current one. Allocation appends at m_last, rewinding empties the blocks but
// keeps them for reuse, and freeAll returns them to dFree. Items are read back in allocation order
// through rewindRead and then next; no sizes are stored, so the reader must supply them.
void *dObStack::alloc(size_t num_bytes) {
  if (num_bytes > kMaxItemBytes) dDebug(0, "num_bytes too large");

  if (m_last == nullptr || m_last->used + num_bytes > kBlockBytes) {
    Block *block;
    if (m_last != nullptr && m_last->next != nullptr) {
      block = m_last->next;  // left over from before a rewind
    } else {
      block = static_cast<Block *>(dAlloc(static_cast<uint32_t>(kBlockBytes)));
      // Out of memory: the caller (a joint group creating a joint, say) reports
      // the failure as a null result.
      if (block == nullptr) return nullptr;
      block->next = nullptr;
      if (m_last != nullptr)
        m_last->next = block;
      else
        m_first = block;
    }
    m_last = block;
    block->used = roundedHeader(block);
  }

  char *item = reinterpret_cast<char *>(m_last) + m_last->used;
  m_last->used = roundUp(m_last, m_last->used + num_bytes);
  return item;
}

// Item pointers handed out earlier now refer to space that later allocations overwrite.
void dObStack::rewind() {
  m_last = m_first;
  for (Block *b = m_first; b != nullptr; b = b->next) b->used = roundedHeader(b);
}

void *dObStack::rewindRead() {
  m_readBlock = m_first;
  if (m_readBlock == nullptr) return nullptr;
  m_readOffset = roundedHeader(m_readBlock);
  if (m_readOffset >= m_readBlock->used) return nullptr;
  return reinterpret_cast<char *>(m_readBlock) + m_readOffset;
}

void *dObStack::next(size_t num_bytes) {
  if (m_readBlock == nullptr) return nullptr;
  // num_bytes is the size of the item being left; it must match the size given to alloc to land on
  // the following item.
  m_readOffset = roundUp(m_readBlock, m_readOffset + num_bytes);
  if (m_readOffset >= m_readBlock->used) {
    // Stops at m_last because blocks beyond it may be empty leftovers from before a rewind.
    m_readBlock = m_readBlock == m_last ? nullptr : m_readBlock->next;
    if (m_readBlock == nullptr) return nullptr;
    m_readOffset = roundedHeader(m_readBlock);
    if (m_readOffset >= m_readBlock->used) return nullptr;
  }
  return reinterpret_cast<char *>(m_readBlock) + m_readOffset;
}

void dObStack::freeAll() {
  Block *b = m_first;
  while (b != nullptr) {
    // Read the link before the block holding it is freed.
    Block *next = b->next;
    dFree(b, static_cast<uint32_t>(kBlockBytes));
    b = next;
  }
  m_first = m_last = m_readBlock = nullptr;
  m_readOffset = 0;
}
