/*
 * Tests the heap allocator on a private 1 MiB region and then through the locked entry points of
 * the global heap. The fixture builds a new heap in the same static buffer before each test, so a
 * test may leave blocks behind. The common check is that releasing everything merges the space
 * back into the free blocks there were at the start; block contents are filled and read back to
 * reveal overlaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/memory/heap.h"

namespace {

constexpr size_t kHeapRegion = 0x100000;

struct HeapTest : ::testing::Test {
  // The heap starts 16 bytes into the buffer, which keeps its 16-byte alignment and leaves 48
  // spare bytes after the region.
  alignas(16) static uint8_t memory[kHeapRegion + 64];
  TlsfHeap heap{};
  void SetUp() override { heap_setup(&heap, memory + 16, kHeapRegion); }
  // The largest block a fresh heap can offer: the region less two block overheads. Full coalescing
  // must bring back exactly this number.
  size_t whole() const { return kHeapRegion - 2 * kHeapBlockOverhead; }
};
alignas(16) uint8_t HeapTest::memory[kHeapRegion + 64];

TEST_F(HeapTest, FreshHeapIsOneFreeBlock) {
  HeapStats s = heap_stats(&heap);
  EXPECT_EQ(s.free_blocks, 1u);
  EXPECT_EQ(s.used_blocks, 0u);
  EXPECT_EQ(s.largest_free, whole());
}

TEST_F(HeapTest, AllocationsAreAlignedAndDisjoint) {
  // Includes zero, sizes that are not multiples of 16, and 127 to 129 around a power of two.
  const size_t sizes[] = {0, 1, 7, 12, 16, 24, 100, 127, 128, 129, 1000, 4096, 65536};
  std::vector<std::pair<uint8_t*, size_t>> blocks;
  for (size_t size : sizes) {
    auto* p = static_cast<uint8_t*>(heap_alloc(size, &heap));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    EXPECT_GE(p, memory + 16);
    EXPECT_LE(p + size, memory + 16 + kHeapRegion);
    std::memset(p, 0xAB, size);
    blocks.emplace_back(p, size);
  }
  std::sort(blocks.begin(), blocks.end());
  // Once sorted by address, it is enough that each block ends at or before the start of the next
  // to prove that none overlap.
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first);
}

TEST_F(HeapTest, ReleasesInAnyOrderCoalesceToOneBlock) {
  // The orders release a block before, after and between free neighbours, so merging is tried in
  // both directions. The zero-byte request is a real block and must be released too.
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
  for (const auto& order : orders) {
    void* p[3] = {heap_alloc(40, &heap), heap_alloc(0, &heap), heap_alloc(5000, &heap)};
    EXPECT_EQ(heap_stats(&heap).used_blocks, 3u);
    for (int i : order) heap_free_block(p[i], &heap);
    HeapStats s = heap_stats(&heap);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(s.used_blocks, 0u);
    EXPECT_EQ(s.largest_free, whole());
  }
}

TEST_F(HeapTest, RequestsTooLargeFail) {
  EXPECT_EQ(heap_alloc(kHeapRegion, &heap), nullptr);
  EXPECT_EQ(heap_alloc(0x40000000, &heap), nullptr);
  void* big = heap_alloc(kHeapRegion / 2, &heap);
  ASSERT_NE(big, nullptr);
  // The block overhead means two halves of the region can never both fit, even in an empty heap.
  EXPECT_EQ(heap_alloc(kHeapRegion / 2, &heap), nullptr);
  heap_free_block(big, &heap);
  EXPECT_EQ(heap_stats(&heap).largest_free, whole());
}

TEST_F(HeapTest, RandomWorkloadKeepsBlocksIntactAndCoalesces) {
  std::mt19937 rng(1234);
  std::vector<std::pair<uint8_t*, size_t>> live;
  for (int i = 0; i < 20000; ++i) {
    if (live.empty() || rng() % 3 != 0) {
      // One request in four may reach 8191 bytes and the others stay below 200, which mixes small
      // and large blocks and fragments the heap.
      size_t size = rng() % 4 == 0 ? rng() % 8192 : rng() % 200;
      auto* p = static_cast<uint8_t*>(heap_alloc(size, &heap));
      if (!p) {
        // Null is a fair answer only when no free block has room to spare.
        ASSERT_LT(heap_stats(&heap).largest_free, 2 * size + 256) << "step " << i << " size " << size;
        continue;
      }
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      std::memset(p, static_cast<int>(size & 0xFF), size);
      live.emplace_back(p, size);
    } else {
      size_t k = rng() % live.size();
      auto [p, size] = live[k];
      // The fill byte comes from the size, so a block overwritten by a neighbour of another size
      // shows up before it is released.
      for (size_t j = 0; j < size; ++j) ASSERT_EQ(p[j], static_cast<uint8_t>(size & 0xFF));
      heap_free_block(p, &heap);
      // The last entry fills the gap, so removal needs no shifting; the order of live does not
      // matter.
      live[k] = live.back();
      live.pop_back();
    }
  }
  for (auto [p, size] : live) heap_free_block(p, &heap);
  EXPECT_EQ(heap_stats(&heap).free_blocks, 1u);
  EXPECT_EQ(heap_stats(&heap).largest_free, whole());
}

TEST(GlobalHeap, LockedOperatorsAndHeapObjects) {
  struct Thing : HeapObject {
    int value[10];
  };
  // The global heap may already hold blocks, so the test compares with a snapshot and not with a
  // fixed size.
  HeapStats before = heap_stats(&g_heap);
  auto* t = new Thing();
  EXPECT_GE(reinterpret_cast<uint8_t*>(t), g_heap.region);
  EXPECT_LT(reinterpret_cast<uint8_t*>(t), g_heap.region + g_heap.region_size);
  delete t;
  // Releasing null must be accepted and change nothing.
  heap_free_locked(nullptr);
  EXPECT_EQ(heap_stats(&g_heap).largest_free, before.largest_free);
}

// Four threads allocate, write and release through the locked entry points
// at once: every block keeps its owner's bytes, and the heap ends as it began.
TEST(GlobalHeap, ThreadsShareTheLockedHeap) {
  const HeapStats before = heap_stats(&g_heap);
  auto work = [](uint8_t tag) {
    std::mt19937 rng(tag);
    std::vector<std::pair<uint8_t*, size_t>> held;
    for (int round = 0; round < 4000; round++) {
      if (held.size() < 24 && rng() % 3) {
        // Sizes run from 8 to 307 bytes with at most 24 blocks held per thread, so four threads
        // hold under 30 KB together and null would be a real failure.
        const size_t size = 8 + rng() % 300;
        auto* p = static_cast<uint8_t*>(heap_alloc_locked(size));
        ASSERT_NE(p, nullptr);
        std::memset(p, tag, size);
        held.emplace_back(p, size);
      } else if (!held.empty()) {
        const size_t k = rng() % held.size();
        for (size_t i = 0; i < held[k].second; i++) ASSERT_EQ(held[k].first[i], tag);
        heap_free_locked(held[k].first);
        held.erase(held.begin() + ptrdiff_t(k));
      }
    }
    for (auto& h : held) heap_free_locked(h.first);
  };
  std::vector<std::thread> threads;
  for (uint8_t t = 1; t <= 4; t++) threads.emplace_back(work, t);
  // The statistics are read only after the joins, when each thread has released what it still
  // held.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(heap_stats(&g_heap).free_blocks, before.free_blocks);
  EXPECT_EQ(heap_stats(&g_heap).largest_free, before.largest_free);
}

}  // namespace
