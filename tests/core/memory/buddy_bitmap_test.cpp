#include "core/memory/buddy_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr size_t kRegion = 64 * 1024;

// A bit map over a 64 KiB region at a fake base address; the region is never
// touched, only addresses are handed out.
struct Fixture {
  std::vector<uint64_t> storage;
  LevelBitmap map{};
  uint8_t* base = reinterpret_cast<uint8_t*>(uintptr_t{0x100000});

  explicit Fixture(size_t region = kRegion) : storage(core_bitmap_size_for(region) / 8 + 1) {
    EXPECT_TRUE(core_bitmap_init(storage.data(), storage.size() * 8, &map, base, region));
  }
  size_t offset(void* bytes) const { return static_cast<size_t>(static_cast<uint8_t*>(bytes) - base); }
};

TEST(BuddyBitmap, SizesAndLayout) {
  EXPECT_EQ(core_bitmap_size_for(kRegion), core_bitmap_size(8));
  EXPECT_EQ(core_bitmap_size_for(kRegion - 1), core_bitmap_size(8));
  EXPECT_EQ(core_bitmap_size_for(kRegion + 1), core_bitmap_size(9));
  EXPECT_EQ(core_bitmap_size_for(1), 0u);
  // K = 8: fields of 16, 8, 8, 8, 8, 4, 4, 2, 1 bits over 1 ... 256 nodes.
  const size_t words = 1 + 1 + 1 + 2 + 4 + 4 + 8 + 8 + 8;
  EXPECT_EQ(core_bitmap_size(8), sizeof(void*) * 9 + 4 * words + 4);

  Fixture f;
  EXPECT_EQ(f.map.order, 16);
  EXPECT_EQ(f.map.level_count, 8);
  EXPECT_EQ(f.map.min_order, 8);
  LevelBitmap m{};
  std::vector<uint64_t> small(4);
  EXPECT_FALSE(core_bitmap_init(small.data(), small.size() * 8, &m, f.base, kRegion));  // storage too small
  EXPECT_FALSE(core_bitmap_init(f.storage.data(), f.storage.size() * 8, &m, f.base, 255));
}

TEST(BuddyBitmap, AllocationWalksTheLeftPathAndReleaseMerges) {
  Fixture f;
  void* a = core_bitmap_alloc(&f.map, 8);
  EXPECT_EQ(a, f.base);
  EXPECT_EQ(core_bitmap_field(f.map, 0, 0), 1u << 8);  // no 64 KiB block any more
  void* b = core_bitmap_alloc(&f.map, 3);              // below 256 bytes: a 256-byte block
  EXPECT_EQ(f.offset(b), 256u);
  core_bitmap_release_block(&f.map, a, 8);
  core_bitmap_release_block(&f.map, b, 8);
  EXPECT_EQ(core_bitmap_field(f.map, 0, 0), 0u);
  EXPECT_EQ(core_bitmap_alloc(&f.map, 16), f.base);  // the whole region again
  EXPECT_EQ(core_bitmap_alloc(&f.map, 8), nullptr);  // nothing left
  EXPECT_EQ(core_bitmap_alloc(&f.map, 17), nullptr);
}

TEST(BuddyBitmap, PartlyUsedSubtreesArePreferred) {
  Fixture f;
  void* a = core_bitmap_alloc(&f.map, 8);
  void* b = core_bitmap_alloc(&f.map, 10);  // left half is partly used
  EXPECT_EQ(f.offset(b), 1024u);
  core_bitmap_release_block(&f.map, a, 8);
  void* c = core_bitmap_alloc(&f.map, 8);
  EXPECT_LT(f.offset(c), kRegion / 2);
  void* half = core_bitmap_alloc(&f.map, 15);
  EXPECT_EQ(f.offset(half), kRegion / 2);
  EXPECT_EQ(core_bitmap_alloc(&f.map, 15), nullptr);
}

TEST(BuddyBitmap, GrowInPlace) {
  Fixture f;
  void* a = core_bitmap_alloc(&f.map, 8);
  void* b = core_bitmap_alloc(&f.map, 8);
  const struct {
    const char* name;
    void* block;
    int from, to;
    bool ok;
  } cases[] = {
      {"equal orders", b, 8, 8, true},
      {"right half", b, 8, 9, false},
      {"buddy in use", a, 8, 9, false},
      {"shrinking", a, 9, 8, false},
      {"past the region", a, 8, 17, false},
  };
  for (const auto& c : cases) EXPECT_EQ(core_bitmap_grow(&f.map, c.from, c.block, c.to), c.ok) << c.name;
  core_bitmap_release_block(&f.map, b, 8);
  EXPECT_TRUE(core_bitmap_grow(&f.map, 8, a, 10));  // the next 768 bytes are free
  EXPECT_EQ(f.offset(core_bitmap_alloc(&f.map, 8)), 1024u);
  EXPECT_FALSE(core_bitmap_grow(&f.map, 10, a, 11));
}

TEST(BuddyBitmap, RegionThatIsNotAPowerOfTwoKeepsItsTail) {
  Fixture f(3000);  // mapped as 4 KiB; leaves 11 .. 15 lie past the end
  EXPECT_EQ(f.map.order, 12);
  int count = 0;
  while (void* p = core_bitmap_alloc(&f.map, 8)) {
    EXPECT_LE(f.offset(p) + 256, 3000u);
    ++count;
  }
  EXPECT_EQ(count, 11);
}

// The reference: one flag per 256-byte leaf and the list of live blocks.
struct Model {
  std::vector<bool> used = std::vector<bool>(kRegion / 256);
  std::map<size_t, int> blocks;  // offset -> order

  bool range_free(size_t offset, int order) const {
    for (size_t i = offset / 256; i < (offset + (size_t{1} << order)) / 256; ++i)
      if (used[i]) return false;
    return true;
  }
  bool any_free(int order) const {
    for (size_t o = 0; o < kRegion; o += size_t{1} << order)
      if (range_free(o, order)) return true;
    return false;
  }
  void set(size_t offset, int order, bool value) {
    for (size_t i = offset / 256; i < (offset + (size_t{1} << order)) / 256; ++i) used[i] = value;
  }
};

// Nodes strictly inside a live larger block are not looked at.
bool inside_larger_block(const Model& model, size_t offset, size_t span) {
  for (const auto& [o, order] : model.blocks)
    if ((size_t{1} << order) > span && offset >= o && offset < o + (size_t{1} << order)) return true;
  return false;
}

// Every field of every node says exactly which block sizes are not free below
// it (nodes inside a live block keep whatever they held).
::testing::AssertionResult fields_match(const Fixture& fixture, const Model& model) {
  for (int level = 0; level <= 8; ++level) {
    for (uint32_t node = 0; node < (1u << level); ++node) {
      uint32_t expect = 0;
      const size_t span = kRegion >> level;
      if (inside_larger_block(model, node * span, span)) continue;
      for (int k = 0; k <= 8 - level; ++k) {
        bool free_block = false;
        for (size_t o = node * span; o < (node + 1) * span && !free_block; o += size_t{256} << k)
          free_block = model.range_free(o, 8 + k);
        if (!free_block) expect |= 1u << k;
      }
      if (core_bitmap_field(fixture.map, level, node) != expect)
        return ::testing::AssertionFailure() << "level " << level << " node " << node << ": "
                                             << core_bitmap_field(fixture.map, level, node) << " vs " << expect;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(BuddyBitmap, RandomOperationsAgreeWithAReferenceModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    Fixture f;
    Model m;
    for (int step = 0; step < 600; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 5 || m.blocks.empty()) {
        const int order = 8 + static_cast<int>(rng() % 9);
        void* p = core_bitmap_alloc(&f.map, order);
        ASSERT_EQ(p != nullptr, m.any_free(order)) << "seed " << seed << " step " << step;
        if (p) {
          const size_t o = f.offset(p);
          ASSERT_EQ(o % (size_t{1} << order), 0u);
          ASSERT_TRUE(m.range_free(o, order));
          m.set(o, order, true);
          m.blocks[o] = order;
        }
      } else {
        auto it = m.blocks.begin();
        std::advance(it, rng() % m.blocks.size());
        const size_t o = it->first;
        const int order = it->second;
        if (op < 8) {
          core_bitmap_release_block(&f.map, f.base + o, order);
          m.set(o, order, false);
          m.blocks.erase(it);
        } else {
          const int to = order + 1 + static_cast<int>(rng() % 3);
          bool expect = to <= 16 && o % (size_t{1} << to) == 0;
          if (expect) {
            m.set(o, order, false);
            expect = m.range_free(o, to);
            m.set(o, order, true);
          }
          ASSERT_EQ(core_bitmap_grow(&f.map, order, f.base + o, to), expect) << "seed " << seed << " step " << step;
          if (expect) {
            m.set(o, to, true);
            it->second = to;
          }
        }
      }
      ASSERT_TRUE(fields_match(f, m)) << "seed " << seed << " step " << step;
    }
  }
}

// Blocks laid one after another (with gaps), in order or not, marked as a
// run leave the very words that marking them one at a time leaves.
TEST(BuddyBitmap, RunMarkingMatchesOneByOne) {
  std::mt19937 rng(7);
  for (size_t region : {size_t(64 * 1024), size_t(3000), size_t(40000), size_t(1) << 20}) {
    for (int trial = 0; trial < 20; ++trial) {
      Fixture one(region), run(region);
      const int top = one.map.order;
      std::vector<std::pair<uint32_t, int>> blocks;  // node, level
      uint64_t cursor = 0;
      for (;;) {
        const int order = 8 + int(rng() % 5);
        if (rng() % 4 == 0) cursor += uint64_t(rng() % 4) << 8;
        cursor = (cursor + (uint64_t(1) << order) - 1) & ~((uint64_t(1) << order) - 1);
        if (order > top || cursor + (uint64_t(1) << order) > region) break;
        blocks.emplace_back(uint32_t(cursor >> order), top - order);
        cursor += uint64_t(1) << order;
      }
      // Every other trial takes them in a shuffled order.
      if (trial % 2) std::shuffle(blocks.begin(), blocks.end(), rng);
      for (auto [node, level] : blocks) core_bitmap_mark_used(&one.map, node, level, level);
      BitmapMarkRun marks;
      core_bitmap_run_begin(&run.map, &marks);
      for (auto [node, level] : blocks) core_bitmap_run_mark(&marks, node, level);
      core_bitmap_run_end(&marks);
      ASSERT_EQ(one.storage.size(), run.storage.size());
      // The level table holds addresses inside each storage: compare the words after it.
      const size_t table = (size_t(one.map.level_count) + 1) * sizeof(uint32_t*) / 8;
      EXPECT_TRUE(std::equal(one.storage.begin() + ptrdiff_t(table), one.storage.end(), run.storage.begin() + ptrdiff_t(table)))
          << "region " << region << " trial " << trial << " blocks " << blocks.size();
      // Both go on to hand out the same blocks.
      for (int order : {8, 9, 8, 11}) {
        void* a = core_bitmap_alloc(&one.map, order);
        void* b = core_bitmap_alloc(&run.map, order);
        EXPECT_EQ(a ? one.offset(a) : SIZE_MAX, b ? run.offset(b) : SIZE_MAX);
      }
    }
  }
}

}  // namespace
