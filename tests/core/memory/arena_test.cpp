/*
 * Exercises both ends of the global arena: blocks taken upwards and rolled back through marks, and
 * scratch blocks taken downwards, plus the conversion of a period to a 16-bit step. The arena
 * outlives each test, so the mark and scratch tests end by restoring the mark they took first.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory/arena.h"
#include "core/memory/utilities.h"

namespace {

uintptr_t addr(void* bytes) { return reinterpret_cast<uintptr_t>(bytes); }

TEST(Arena, AlignsUpAndPacksWithoutGaps) {
  ArenaScope scope;
  arena_alloc(3, 1);  // leave the top unaligned
  void* a = arena_alloc(32, 16);
  EXPECT_EQ(addr(a) % 16, 0u);
  void* b = arena_alloc(16, 16);
  EXPECT_EQ(addr(b), addr(a) + 32);
  void* c = arena_alloc(8, 128);
  EXPECT_EQ(addr(c) % 128, 0u);
}

TEST(Arena, MarksReleaseAndNest) {
  ArenaMark outer = arena_mark();
  void* first = arena_alloc(100, 16);
  ArenaMark inner = arena_mark();
  void* second = arena_alloc(100, 16);
  arena_restore(inner);
  // The same request after a rollback must land on the same address, which shows that the mark
  // restored the top exactly.
  EXPECT_EQ(arena_alloc(100, 16), second);
  arena_restore(outer);
  EXPECT_EQ(arena_alloc(100, 16), first);
  arena_restore(outer);
}

TEST(Arena, ScratchGrowsDownBelowTheHeap) {
  uint8_t* mark = arena_scratch_mark();
  EXPECT_LE(mark, g_arena.heap_start);
  void* a = arena_scratch_alloc(100, 16);
  EXPECT_EQ(addr(a) % 16, 0u);
  EXPECT_LE(addr(a) + 100, addr(mark));
  void* b = arena_scratch_alloc(10, 4);
  EXPECT_LE(addr(b) + 10, addr(a));
  arena_scratch_restore(mark);
  EXPECT_EQ(arena_scratch_alloc(100, 16), a);
  arena_scratch_restore(mark);
}

TEST(ArenaDeathTest, MeetingTheScratchRegionIsFatal) {
  // Each statement runs in a child process, so the exit with code 1 ends the child and not the
  // test run.
  EXPECT_EXIT(arena_alloc(kArenaReserveSize, 16), ::testing::ExitedWithCode(1), "memory arena is full");
  EXPECT_EXIT(arena_scratch_alloc(kArenaReserveSize, 16), ::testing::ExitedWithCode(1), "memory arena is full");
}

TEST(Utilities, PeriodToStep) {
  // The rows agree with 32768 / (60 * period), rounded to nearest and capped at 0x8000: 0.625
  // gives 873.8, so 874, and a period of zero takes the cap.
  const struct {
    float period;
    uint16_t step;
  } cases[] = {{0.625f, 874}, {0.5f, 1092}, {0.0001f, 0x8000}, {1e-9f, 0x8000}, {0.0f, 0x8000}, {60.0f, 9}};
  for (const auto& c : cases) EXPECT_EQ(core_period_to_step(c.period), c.step) << c.period;
}

}  // namespace
