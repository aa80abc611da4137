// miniZEL internal: the block stack.
//
// Items of up to kMaxItemBytes are packed into 16384-byte blocks on 16-byte
// boundaries. Rewinding keeps the blocks for reuse, so a stack that is filled
// and emptied repeatedly (joint groups, say) stops allocating once it has
// reached its largest size. Items are read back in the order written.
#ifndef MINIZEL_SRC_OBSTACK_H
#define MINIZEL_SRC_OBSTACK_H

#include "core/common.h"

class dObStack : public dBase {
 public:
  static constexpr size_t kBlockBytes = 16384;
  // Two header words, then up to 15 bytes of alignment padding.
  static constexpr size_t kHeaderBytes = 2 * sizeof(void *);
  static constexpr size_t kMaxItemBytes = kBlockBytes - kHeaderBytes - 15;

  dObStack() = default;
  ~dObStack() { freeAll(); }
  dObStack(const dObStack &) = delete;
  dObStack &operator=(const dObStack &) = delete;

  // Room for num_bytes at a 16-byte boundary, or null when a new block cannot
  // be allocated. More than kMaxItemBytes is an internal error.
  void *alloc(size_t num_bytes);
  // Forget every item, keeping the blocks.
  void rewind();
  // Reading: the first item, then the item after one of `num_bytes`. Null at
  // the end.
  void *rewindRead();
  void *next(size_t num_bytes);
  // Release every block.
  void freeAll();

  bool empty() const { return m_first == nullptr || m_first->used == roundedHeader(m_first); }

 private:
  struct Block {
    Block *next;
    size_t used;  // offset of the first free byte from the block's start
  };
  static size_t roundUp(const Block *b, size_t offset) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(b);
    return static_cast<size_t>(((base + offset + 15) & ~uintptr_t(15)) - base);
  }
  static size_t roundedHeader(const Block *b) { return roundUp(b, kHeaderBytes); }

  Block *m_first = nullptr;
  Block *m_last = nullptr;  // the block written last
  Block *m_readBlock = nullptr;
  size_t m_readOffset = 0;
};

#endif  // MINIZEL_SRC_OBSTACK_H
