/*
 * Checks a pool that maps generation-stamped handles to 16-bit indices. A handle carries its slot
 * in the high half and the slot's generation in the low half; releasing a handle steps the
 * generation down, so older handles to that slot stop resolving. The tests follow handles through
 * acquire, resolve, move, release and reset, and confirm that refused calls leave the pool usable.
 */
#include "core/memory/handle_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Pool {
  std::vector<HandleSlot> slots;
  HandlePool pool{};
  // At least one slot is allocated, so data() points at real storage even for a count of zero.
  explicit Pool(uint32_t count) : slots(count ? count : 1) { core_init_handle_pool(count, &pool, slots.data()); }
  GenHandle take(uint16_t index) {
    GenHandle h;
    EXPECT_TRUE(core_handle_acquire(&pool, index, &h));
    return h;
  }
};

TEST(HandlePool, HandsOutSlotsInOrderAndReusesReleasedOnesAtANewGeneration) {
  Pool p(4);
  const uint32_t expected[4] = {0x0000FFFFu, 0x0001FFFFu, 0x0002FFFFu, 0x0003FFFFu};
  GenHandle h[4];
  for (uint16_t i = 0; i < 4; ++i) {
    h[i] = p.take(static_cast<uint16_t>(10 + i));
    EXPECT_EQ(h[i].value, expected[i]);
  }
  // Slot 1 goes from generation 0xFFFF to 0xFFFE, so the next handle is 0x0001FFFE and h[1] is
  // stale.
  ASSERT_TRUE(core_handle_release(&p.pool, h[1]));
  GenHandle again = p.take(42);
  EXPECT_EQ(again.value, 0x0001FFFEu);
  uint16_t index = 0;
  EXPECT_FALSE(core_handle_resolve(p.pool, h[1], &index));
  ASSERT_TRUE(core_handle_resolve(p.pool, again, &index));
  EXPECT_EQ(index, 42);
  // A move changes the index behind the handle, not the handle: the same value must now resolve to
  // 7.
  ASSERT_TRUE(core_handle_move(&p.pool, again, 7));
  ASSERT_TRUE(core_handle_resolve(p.pool, again, &index));
  EXPECT_EQ(index, 7);
}

TEST(HandlePool, RefusesWhatWouldCorruptIt) {
  Pool p(2);
  GenHandle a = p.take(1), b = p.take(2);
  GenHandle none;
  // An empty pool refuses instead of reading slot 0xFFFF.
  EXPECT_FALSE(core_handle_acquire(&p.pool, 3, &none));
  EXPECT_EQ(none.value, 0u);
  uint16_t index;
  struct Case {
    const char* what;
    GenHandle handle;
  } bad[] = {
      {"empty handle", GenHandle{}},
      {"slot past the pool", GenHandle::make(2, 0xFFFF)},
      {"slot 0xFFFF", GenHandle::make(0xFFFF, 0xFFFF)},
      {"wrong generation", GenHandle::make(0, 0xFFFE)},
      {"generation 0", GenHandle::make(0, 0)},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(core_handle_resolve(p.pool, c.handle, &index)) << c.what;
    EXPECT_FALSE(core_handle_release(&p.pool, c.handle)) << c.what;
  }
  // A double release is refused and the free list keeps one entry per slot.
  ASSERT_TRUE(core_handle_release(&p.pool, a));
  EXPECT_FALSE(core_handle_release(&p.pool, a));
  ASSERT_TRUE(core_handle_release(&p.pool, b));
  EXPECT_EQ(p.pool.used, 0u);
  // Had the refused double release put slot 0 on the free list twice, these two takes could share
  // a slot.
  GenHandle c = p.take(5), d = p.take(6);
  EXPECT_NE(c.slot(), d.slot());
  EXPECT_FALSE(core_handle_acquire(&p.pool, 7, &none));
  // A free slot's handle of its current generation never resolves.
  Pool fresh(1);
  EXPECT_FALSE(core_handle_resolve(fresh.pool, GenHandle::make(0, 0xFFFF), &index));
}

TEST(HandlePool, GenerationsWrapWithoutZero) {
  Pool p(1);
  // Generations count down from 0xFFFF to 1, which is 65535 values; the step after 1 skips 0 and
  // returns to 0xFFFF.
  for (uint32_t i = 0; i < 65535; ++i) {
    GenHandle h = p.take(0);
    ASSERT_NE(h.generation(), 0);
    ASSERT_TRUE(core_handle_release(&p.pool, h));
  }
  EXPECT_EQ(p.take(0).generation(), 0xFFFF);
}

TEST(HandlePool, ResetInvalidatesEveryHandle) {
  Pool p(3);
  GenHandle a = p.take(0), b = p.take(1);
  core_handle_release(&p.pool, b);
  core_reset_handle_pool(&p.pool);
  uint16_t index;
  EXPECT_FALSE(core_handle_resolve(p.pool, a, &index));
  EXPECT_EQ(p.pool.used, 0u);
  // Slot 2 was never used and still moved on.
  EXPECT_EQ(p.slots[2].generation, 0xFFFE);
  // After the reset slot 0 is handed out first again, one generation on from the handle in a.
  EXPECT_EQ(p.take(9).value, 0x0000FFFEu);
}

}  // namespace
