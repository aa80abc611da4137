// miniZEL internal: the step's scratch arenas and the memory manager record.
//
// An arena is one block from a memory manager with its header at the first
// 16-byte boundary of the block. Allocation only bumps a pointer: the step
// reserves enough room beforehand from the steppers' own estimates, so
// nothing here checks against the end. Arenas persist from step to step and
// only grow, which is what lets a steady-state step run without allocating.
#ifndef MINIZEL_SRC_STEP_ARENA_H
#define MINIZEL_SRC_STEP_ARENA_H

#include "core/common.h"

// The manager record a caller may install for a world's step memory.
struct dxWorldProcessMemoryManager {
  typedef void *(*alloc_fn)(size_t size);
  typedef void *(*realloc_fn)(void *block, size_t oldsize, size_t newsize);
  typedef void (*free_fn)(void *block, size_t size);

  alloc_fn allocate;
  realloc_fn reallocate;
  free_fn deallocate;
};

// The manager used when a world has none: the library's memory hooks.
extern const dxWorldProcessMemoryManager g_WorldProcessDefaultMemoryManager;

struct dxWorldProcessMemArena {
  void *m_current;  // next free byte in use; link to the next arena in a pool
  void *m_begin;    // first data byte
  void *m_end;      // one past the last data byte
  void *m_block;    // what the manager returned
  const dxWorldProcessMemoryManager *m_manager;

  // Bytes from the block's start to the first data byte, at most: the header
  // sits at the block's first 16-byte boundary and data starts right after
  // it, on a 16-byte boundary again.
  static constexpr size_t kHeaderSize = (sizeof(void *) * 5 + 15) & ~size_t(15);
  static constexpr size_t kOverhead = kHeaderSize + 16;

  size_t capacity() const {
    return static_cast<size_t>(static_cast<char *>(m_end) - static_cast<char *>(m_begin));
  }

  void *SaveState() const { return m_current; }
  void RestoreState(void *state) { m_current = state; }
  void ResetState() { m_current = m_begin; }

  // Allocate size bytes on a 16-byte boundary.
  void *AllocateBlock(size_t size) { return AllocateOveralignedBlock(size, 16); }
  // Allocate size bytes on a boundary of `alignment` (a power of two).
  void *AllocateOveralignedBlock(size_t size, size_t alignment) {
    char *p = dAlignPtr<char>(m_current, alignment);
    m_current = p + size;
    // The arena is sized from the stepper's estimate; running past its end
    // means the estimate missed an allocation.
    dIASSERT(m_current <= m_end);
    return p;
  }
  template <typename T>
  T *AllocateArray(size_t count) {
    return static_cast<T *>(AllocateBlock(count * sizeof(T)));
  }
  template <typename T>
  T *AllocateOveralignedArray(size_t count, size_t alignment) {
    return static_cast<T *>(AllocateOveralignedBlock(count * sizeof(T), alignment));
  }
  // Give back the tail of the most recent array, keeping `count` elements.
  template <typename T>
  void ShrinkArrayAllocation(T *arr, size_t count) {
    m_current = arr + count;
  }
  // The current position, for memory that is used but not kept (scratch).
  void *PeekBufferRemainder() const { return dAlignPtr<void>(m_current, 16); }

  // Reuse `old` when its capacity is at least `required` bytes, else replace
  // it by a block of max((required + overhead) * factor, minimum) bytes
  // rounded up to 16. The old arena is released first; null on failure (the
  // old arena is gone then too).
  static dxWorldProcessMemArena *Reallocate(dxWorldProcessMemArena *old, size_t required,
                                            const dxWorldProcessMemoryManager *manager,
                                            float factor, size_t minimum);
  static void Free(dxWorldProcessMemArena *arena);
};

#endif  // MINIZEL_SRC_STEP_ARENA_H
