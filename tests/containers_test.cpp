// The growable array and the block stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/array.h"
#include "core/obstack.h"

namespace {

// Both counters outlive a single test, so each test that installs the counting handlers zeroes
// them first.
int g_allocs = 0, g_frees = 0;
void *countingAlloc(uint32_t size) {
  ++g_allocs;
  return std::malloc(size);
}
void countingFree(void *p, uint32_t) {
  ++g_frees;
  std::free(p);
}

TEST(GrowableArray, CapacityIsTheNextPowerOfTwoAndShrinkingKeepsIt) {
  struct Case {
    int size, capacity;
  };
  // 1, 2 and 8 are already powers of two and must stay as they are, while 9 has to go up to 16. A
  // fresh array per case keeps an earlier, larger capacity from hiding a wrong one.
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{5, 8}, Case{8, 8}, Case{9, 16}, Case{1000, 1024}}) {
    dArray<double> a;
    ASSERT_TRUE(a.setSize(c.size));
    EXPECT_EQ(a.size(), c.size);
    EXPECT_EQ(a.capacity(), c.capacity) << "size " << c.size;
  }
  dArray<int> a;
  ASSERT_TRUE(a.setSize(5));
  for (int i = 0; i < 5; ++i) a[i] = i * i;
  EXPECT_TRUE(a.setSize(2));  // shrinking keeps the storage
  EXPECT_EQ(a.capacity(), 8);
  EXPECT_FALSE(a.setSize(-3));  // refused
  EXPECT_EQ(a.size(), 2);
  ASSERT_TRUE(a.setSize(40));  // growth keeps the contents
  // Element 1 lies below the shrunk size of 2, so it must survive both the shrink and the move to
  // 64 elements.
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(a.capacity(), 64);
}

TEST(GrowableArray, ReusedArrayStopsAllocating) {
  g_allocs = g_frees = 0;
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(countingFree);
  {
    // The inner scope destroys the array while countingFree is still installed; otherwise its
    // release would not be counted.
    dArray<int> a;
    for (int round = 0; round < 3; ++round) {
      // If clearing gave up the storage, each round would allocate afresh and g_allocs would end
      // at 3.
      a.clear();
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.push(i));
    }
    EXPECT_EQ(a[99], 99);
  }
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
  EXPECT_EQ(g_allocs, 1);  // the first growth; later growth reallocates
  EXPECT_EQ(g_frees, 1);
}

// Every block's size as the library states it, checked on each resize and
// release against what it said when the block was made.
std::map<void *, uint32_t> g_blocks;
int g_size_mismatches = 0;
void *blockAlloc(uint32_t size) {
  void *p = std::malloc(size);
  g_blocks[p] = size;
  return p;
}
void *blockRealloc(void *p, uint32_t oldsize, uint32_t newsize) {
  // For an unknown pointer the lookup inserts a size of 0, so a block that was never recorded also
  // counts as a mismatch.
  if (g_blocks[p] != oldsize) ++g_size_mismatches;
  // The old record goes before the new one is written: realloc may return the same address, and
  // erasing afterwards would drop the live block.
  g_blocks.erase(p);
  void *q = std::realloc(p, newsize);
  g_blocks[q] = newsize;
  return q;
}
void blockFree(void *p, uint32_t size) {
  if (p == nullptr) return;
  if (g_blocks[p] != size) ++g_size_mismatches;
  g_blocks.erase(p);
  std::free(p);
}

TEST(GrowableArray, ResizeAndReleaseStateEachBlocksTrueSize) {
  g_blocks.clear();
  g_size_mismatches = 0;
  dSetAllocHandler(blockAlloc);
  dSetReallocHandler(blockRealloc);
  dSetFreeHandler(blockFree);
  {
    dArray<double> a;  // element size 8: a count passed for bytes shows
    // Capacities run 1, 4, 16, 128, stay at 128 for size 5, then reach 1024. At 8 bytes each, the
    // step from 9 to 100 elements grows a 128-byte block to 1024 bytes.
    for (int size : {1, 3, 9, 100, 5, 1000}) ASSERT_TRUE(a.setSize(size));
    EXPECT_EQ(g_blocks.size(), 1u);
  }
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
  EXPECT_EQ(g_size_mismatches, 0);
  EXPECT_TRUE(g_blocks.empty());
}

void *refuseAlloc(uint32_t) { return nullptr; }
void *refuseRealloc(void *, uint32_t, uint32_t) { return nullptr; }

// A refused growth, first allocation or reallocation, is reported and leaves
// size, capacity and contents as they were; the array stays usable.
TEST(GrowableArray, RefusedGrowthIsReportedAndChangesNothing) {
  dArray<int> a;
  dSetAllocHandler(refuseAlloc);
  EXPECT_FALSE(a.push(7));
  EXPECT_FALSE(a.setSize(3));
  dSetAllocHandler(nullptr);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.data(), nullptr);

  // Four pushes fill the capacity of 4 exactly, so the next push has to ask for more storage.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.push(10 + i));
  const int *before = a.data();
  dSetReallocHandler(refuseRealloc);
  EXPECT_TRUE(a.setSize(4));  // within capacity: no request
  EXPECT_FALSE(a.push(99));
  EXPECT_FALSE(a.setSize(1000));
  dSetReallocHandler(nullptr);
  EXPECT_EQ(a.size(), 4);
  EXPECT_EQ(a.capacity(), 4);
  EXPECT_EQ(a.data(), before);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], 10 + i);
  EXPECT_TRUE(a.push(14));
  // Index 4 shows that the refused push of 99 did not advance the size.
  EXPECT_EQ(a[4], 14);

  // More bytes than the allocator's 32-bit size can name.
  dArray<double> big;
  // 2^30 elements of 8 bytes make 2^33 bytes, which would wrap to 0 in 32 bits.
  EXPECT_FALSE(big.setSize(0x40000000));
  EXPECT_EQ(big.capacity(), 0);
}

TEST(GrowableArrayDeathTest, LocalArrayCannotGrow) {
  dLocalArray<int, 4> a;
  ASSERT_TRUE(a.setSize(4));
  EXPECT_EQ(a.capacity(), 4);
  // The death test runs the statement in a child process and matches its error output as a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH((void)a.setSize(5), "setSize\\(\\) out of space in LOCAL array");
}

TEST(BlockStack, ItemsAreAlignedAndReadBackInOrderAcrossBlocks) {
  dObStack s;
  EXPECT_EQ(s.rewindRead(), nullptr);
  std::vector<std::pair<int *, size_t>> items;
  for (int i = 0; i < 2000; ++i) {
    // Sizes range from 4 to 203 bytes, so an int fits in each item and most need padding to keep
    // the next one aligned.
    const size_t bytes = 4 + (i * 37) % 200;
    int *p = static_cast<int *>(s.alloc(bytes));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    *p = i;
    items.push_back({p, bytes});
  }
  size_t k = 0;
  // next() takes the size of the item being left. The post-increment supplies that size and moves
  // k to the item about to be checked, so k equals the item count when the walk ends.
  for (void *p = s.rewindRead(); p != nullptr; p = s.next(items[k++].second)) {
    ASSERT_LT(k, items.size());
    EXPECT_EQ(p, items[k].first);
    EXPECT_EQ(*static_cast<int *>(p), static_cast<int>(k));
  }
  EXPECT_EQ(k, items.size());
}

TEST(BlockStack, RewindReusesBlocks) {
  g_allocs = g_frees = 0;
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(countingFree);
  {
    dObStack s;
    for (int round = 0; round < 4; ++round) {
      s.rewind();
      for (int i = 0; i < 300; ++i) s.alloc(200);
    }
    EXPECT_FALSE(s.empty());
    // Rewinding must make the stack look empty even though its blocks are kept for reuse.
    s.rewind();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.rewindRead(), nullptr);
  }
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
  EXPECT_EQ(g_allocs, 4);  // 300 items of 208 bytes need four blocks, once
  EXPECT_EQ(g_frees, 4);
}

TEST(BlockStackDeathTest, LargestItemFitsOneMoreByteIsAnInternalError) {
  dObStack s;
  void *big = s.alloc(dObStack::kMaxItemBytes);
  // Writing the whole item touches its last byte, so a memory checker would report a block too
  // short for the largest size.
  std::memset(big, 1, dObStack::kMaxItemBytes);
  EXPECT_DEATH(s.alloc(dObStack::kMaxItemBytes + 1), "num_bytes too large");
}

}  // namespace
