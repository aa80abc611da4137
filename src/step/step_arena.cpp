// miniZEL: step arenas (see step_arena.h).
#include "step/step_arena.h"

#include <cmath>

namespace {
void *defaultAllocate(size_t size) { return dAlloc(static_cast<uint32_t>(size)); }
void *defaultReallocate(void *block, size_t oldsize, size_t newsize) {
  return dRealloc(block, static_cast<uint32_t>(oldsize), static_cast<uint32_t>(newsize));
}
void defaultDeallocate(void *block, size_t size) { dFree(block, static_cast<uint32_t>(size)); }
}  // namespace

const dxWorldProcessMemoryManager g_WorldProcessDefaultMemoryManager = {
    defaultAllocate, defaultReallocate, defaultDeallocate};

dxWorldProcessMemArena *dxWorldProcessMemArena::Reallocate(
    dxWorldProcessMemArena *old, size_t required, const dxWorldProcessMemoryManager *manager,
    float factor, size_t minimum) {
  if (old != nullptr && old->capacity() >= required) return old;

  // The block size must fit in 32 bits, as the memory hooks take 32-bit sizes.
  const size_t limit = 0xFFFFFFFFu - kOverhead;
  if (required > limit) {
    Free(old);
    return nullptr;
  }
  const float scaled = static_cast<float>(required + kOverhead) * factor;
  size_t size = scaled < 4294967296.0f ? static_cast<size_t>(scaled) : 0xFFFFFFFFu;
  // A factor below 1 must not leave the arena smaller than required: nothing
  // checks allocations against the end.
  if (size < required + kOverhead) size = required + kOverhead;
  if (size < minimum) size = minimum;
  size = (size + 15) & ~size_t(15);
  if (size > 0xFFFFFFF0u) size = 0xFFFFFFF0u;

  Free(old);
  void *block = manager->allocate(size);
  if (block == nullptr) return nullptr;

  auto *arena = dAlignPtr<dxWorldProcessMemArena>(block, 16);
  char *begin = reinterpret_cast<char *>(arena) + kHeaderSize;
  arena->m_begin = begin;
  // The capacity does not depend on where the header landed.
  arena->m_end = begin + (size - kOverhead);
  arena->m_block = block;
  arena->m_manager = manager;
  arena->m_current = nullptr;
  return arena;
}

void dxWorldProcessMemArena::Free(dxWorldProcessMemArena *arena) {
  if (arena == nullptr) return;
  arena->m_manager->deallocate(arena->m_block, arena->capacity() + kOverhead);
}
