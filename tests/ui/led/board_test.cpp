// Board tables: allocation, keep-alive, release, cell blocks, the rest grid,
// kicks, warps and the close effects' set-up.
#include "ui/led/board.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "../led_fixture.h"
#include "ui/led/content.h"
#include "ui/led/update.h"

namespace {

using ledtest::BoardTable;
using ledtest::identity;

// A board needs at least two columns and two rows, and no more than kLedMaxColumns columns. A
// refused size gets a handle whose value is 0, and so does a request on a full table, so a caller
// can't tell the two apart from the handle.
TEST(LedBoard, AllocationRefusesFullTablesAndBoardsTooSmall) {
  const struct {
    const char* name;
    LedBoardSize size;
    bool taken;
  } cases[] = {
      {"2 x 2 is the smallest board", {2, 2}, true},
      {"one column would divide by 0", {1, 5}, false},
      {"one row would divide by 0", {5, 1}, false},
      {"empty", {0, 0}, false},
      {"the widest board", {kLedMaxColumns, 2}, true},
      {"wider than the kick's row", {kLedMaxColumns + 1, 2}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a new table with a free slot, so a refusal can only come from the size.
    BoardTable t(2, 1, c.size);
    const GenHandle h = t.alloc();
    EXPECT_EQ(h.value != 0, c.taken) << c.name;
  }
  BoardTable t(2, 2, {5, 3});
  EXPECT_NE(t.alloc().value, 0u);
  EXPECT_NE(t.alloc().value, 0u);
  EXPECT_EQ(t.alloc().value, 0u) << "a full table";
}

// Allocation hands out a slot but no cells: has_cells and lit_count stay 0 until led_place_board
// gives the board a block.
TEST(LedBoard, AllocationSetsTheDescriptorsDefaults) {
  BoardTable t(1, 1, {5, 3});
  const GenHandle h = led_alloc_board(&t.table, &t.pool, 77, 2.0f, &t.size);
  const LedBoard* b = t.board(h);
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->dot_size, 0.2f);
  EXPECT_EQ(b->seed, 77u);
  EXPECT_EQ(b->keep_alive, 1);
  EXPECT_EQ(b->has_cells, 0);
  EXPECT_EQ(b->lit_count, 0u);
  EXPECT_FLOAT_EQ(b->damping, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(b->pattern_scale.x, 0.5f);
  EXPECT_FLOAT_EQ(b->pattern_offset.y, 0.5f);
  for (float k : b->halo_scale) EXPECT_EQ(k, 1.0f);
  for (const Vec4& r : b->colour_matrix.r) EXPECT_EQ(r.w, 0.0f) << "translation lanes cleared";
}

// At rest the columns run from -1 to 1 in local x and the rows from 1 down to -1 in local y; the
// matrix then scales and moves them. Column 4 of 5 is at local x 1, so x = 1 * 2 + 10 = 12; row 2
// of 3 is at local y -1, so y = -1 * 3 + 20 = 17.
TEST(LedBoard, RestGridRunsAcrossTheBoardMatrix) {
  BoardTable t(1, 1, {5, 3});
  const GenHandle h = t.alloc();
  const Mat34 m{{{2, 0, 0, 10}, {0, 3, 0, 20}, {0, 0, 1, 30}}};
  ASSERT_TRUE(led_place_board(&t.table, h, m));
  // 5 * 3 = 15: placement counts every LED, although the colours are still kLedUnlit. The count
  // follows held LEDs, not coloured ones.
  EXPECT_EQ(t.board(h)->lit_count, 15u);
  const struct {
    uint32_t column, row;
    float x, y;
  } cases[] = {{0, 0, 8, 23}, {4, 0, 12, 23}, {2, 1, 10, 20}, {4, 2, 12, 17}};
  for (const auto& c : cases) {
    const LedCell& cell = t.cell(h, c.column, c.row);
    EXPECT_FLOAT_EQ(cell.x, c.x) << c.column << "," << c.row;
    EXPECT_FLOAT_EQ(cell.y, c.y) << c.column << "," << c.row;
    EXPECT_FLOAT_EQ(cell.z, 30.0f);
    EXPECT_EQ(cell.colour, kLedUnlit);
    EXPECT_EQ(cell.life, kLedHeld);
    EXPECT_EQ(cell.level, kLedForever);
    EXPECT_EQ(cell.delay, kLedForever);
    EXPECT_EQ(cell.glow, 0);
  }
}

TEST(LedBoard, BoardsLiveWhileTheirOwnerPlacesThem) {
  BoardTable t(4, 4, {4, 2});
  const GenHandle kept = t.placed(1);
  const GenHandle dropped = t.placed(2);
  // Both boards outlive this update because each was placed before it. Only the one placed again
  // below gets through the next.
  led_update_board_table(&t.table);
  EXPECT_NE(t.board(dropped), nullptr) << "one update after the last placement";
  led_place_board(&t.table, kept, identity());
  led_update_board_table(&t.table);
  EXPECT_EQ(t.board(dropped), nullptr) << "released by the second update";
  EXPECT_NE(t.board(kept), nullptr);
  EXPECT_EQ(t.table.live, 1);
  // Four blocks less the one that kept still holds.
  EXPECT_EQ(led_cell_pool_free_count(t.pool), 3u) << "the cells went back";
  EXPECT_FALSE(led_place_board(&t.table, dropped, identity())) << "a stale handle places nothing";
}

// Live boards stay packed at the front of the table, so a release moves the last board into the
// gap. Handles follow the move, but a LedBoard pointer taken before a release may then point at
// another board: look it up again.
TEST(LedBoard, ReleasingTheMiddleBoardMovesTheLastIntoItsPlace) {
  BoardTable t(3, 3, {4, 2});
  const GenHandle a = t.placed(1), b = t.placed(2), c = t.placed(3);
  led_fill_board_colour(&t.table, c, 0xFF00FF00u);
  // Marks one cell of the last board, to show that its cells go with it when its descriptor moves
  // to slot 1.
  t.cell(c, 1, 1).x = 42.0f;
  led_free_board(&t.table, b);
  EXPECT_EQ(t.table.live, 2);
  ASSERT_EQ(t.board(c), &t.table.boards[1]);
  EXPECT_EQ(t.board(c)->seed, 3u);
  EXPECT_EQ(t.cell(c, 1, 1).x, 42.0f);
  EXPECT_EQ(t.cell(c, 0, 0).colour, 0xFF00FF00u);
  EXPECT_EQ(t.board(a), &t.table.boards[0]);
  EXPECT_EQ(t.board(b), nullptr);
  led_free_board(&t.table, b);  // a second release changes nothing
  EXPECT_EQ(t.table.live, 2);
  EXPECT_EQ(led_board_cell_count(b, t.table), 0u);
}

TEST(LedBoard, BoardsWaitForACellBlockWhenThePoolIsEmpty) {
  // The panels' pool: fewer blocks than board slots.
  BoardTable t(57, 26, {13, 5});
  GenHandle handles[27];
  // All 27 allocations fit in the 57 slots; the 26 blocks only run out when the boards are placed.
  for (GenHandle& h : handles) h = t.alloc();
  for (int i = 0; i < 26; ++i) EXPECT_TRUE(led_place_board(&t.table, handles[i], identity())) << i;
  EXPECT_FALSE(led_place_board(&t.table, handles[26], identity())) << "no block free: stays dark";
  EXPECT_EQ(t.board(handles[26])->lit_count, 0u);
  // One update is the limit here: a second without new placements would release the boards and
  // give their blocks back.
  led_update_board_table(&t.table);
  EXPECT_EQ(t.board(handles[26])->lit_count, 0u) << "skipped by the update";
  led_free_board(&t.table, handles[3]);
  // A board refused earlier keeps its slot and handle, so placing it again is enough to get a
  // block once one is free.
  EXPECT_TRUE(led_place_board(&t.table, handles[26], identity())) << "the returned block is taken";
}

TEST(LedBoard, BlocksTooSmallForTheBoardGiveNoCells) {
  // The board needs 8 * 8 = 64 cells and the block has 10. Placement must fail without keeping the
  // block, so the free count stays at 1.
  BoardTable t(1, 1, {8, 8}, &kLedBoardPanelSign, 10);
  const GenHandle h = t.alloc();
  EXPECT_FALSE(led_place_board(&t.table, h, identity()));
  EXPECT_EQ(led_cell_pool_free_count(t.pool), 1u);
}

// Lit LEDs share one random factor and so move as a sheet, while each dark LED may get its own
// depth speed.
TEST(LedBoard, FocusGainedKickMovesLitLedsAlike) {
  BoardTable t(1, 1, {6, 4});
  const GenHandle h = t.placed();
  for (uint32_t c = 0; c < 3; ++c) t.cell(h, c, 1).colour = 0xFF808080u;
  led_kick_board_cells(identity(), h, &t.table, kLedLayouts[kLedLayoutFocusGained], 1234);
  const LedCell& first = t.cell(h, 0, 1);
  // Dividing by the speed unit recovers the shared factor, 1 to 1.5, which puts vy between about
  // 1.67 and 2.5.
  const float g = first.vy / 1.6667f;
  EXPECT_GE(g, 1.0f);
  EXPECT_LE(g, 1.5f);
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 6; ++c) {
      const LedCell& cell = t.cell(h, c, r);
      EXPECT_EQ(cell.vx, 0.0f);
      if (cell.colour != kLedUnlit) {
        EXPECT_NEAR(cell.vy, first.vy, 1e-6f);
        EXPECT_NEAR(cell.vz, -2.5f, 1e-5f);
      } else {
        EXPECT_EQ(cell.vy, 0.0f);
        EXPECT_LE(cell.vz, -2.5f + 1e-5f);
        // In the same unit of 1.6667, dark LEDs recede at 1.5 to 2.5 times it, that is 2.5 to
        // 4.1667.
        EXPECT_GE(cell.vz, -4.1667f - 1e-5f);
      }
    }
  // The frame turns the kick: a quarter turn about x sends z to y.
  BoardTable turned(1, 1, {6, 4});
  const GenHandle th = turned.placed();
  const Mat34 frame{{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}}};
  led_kick_board_cells(frame, th, &turned.table, kLedLayouts[kLedLayoutFocusGained], 1234);
  // This LED is dark, so its unturned kick has y 0 and z at most -2.5. The frame's second row
  // gives y = -z, at least 2.5, and its third gives z = y = 0.
  EXPECT_GE(turned.cell(th, 5, 3).vy, 2.5f - 1e-5f);
  EXPECT_EQ(turned.cell(th, 5, 3).vz, 0.0f);
}

// The kick's randomness comes from the seed argument alone: two boards given 99 get equal
// velocities, cell by cell.
TEST(LedBoard, KickRepeatsForASeedAndAZeroLayoutChangesNothing) {
  BoardTable t(2, 2, {7, 3});
  const GenHandle a = t.placed(), b = t.placed();
  const LedLayout& layout = kLedLayouts[kLedLayoutRevealPlain];
  led_kick_board_cells(identity(), a, &t.table, layout, 99);
  led_kick_board_cells(identity(), b, &t.table, layout, 99);
  for (uint32_t i = 0; i < t.cell_count(); ++i) {
    EXPECT_EQ(t.board(a)->cells[i].vx, t.board(b)->cells[i].vx);
    EXPECT_EQ(t.board(a)->cells[i].vy, t.board(b)->cells[i].vy);
  }
  // With the third member zero, the non-zero first two must not produce any velocity.
  const LedLayout zero{{1, 1, 1}, {2, 2, 2}, {}};
  BoardTable z(1, 1, {7, 3});
  const GenHandle h = z.placed();
  led_kick_board_cells(identity(), h, &z.table, zero, 5);
  for (uint32_t i = 0; i < z.cell_count(); ++i) {
    EXPECT_EQ(z.board(h)->cells[i].vx, 0.0f);
    EXPECT_EQ(z.board(h)->cells[i].vy, 0.0f);
    EXPECT_EQ(z.board(h)->cells[i].vz, 0.0f);
  }
}

// The expected values fit a push of y divided by the squared distance from the centre. Cell (1, 0)
// at (0, 1) moves by 1 / 1 to 2, and cell (0, 0) at (-1, 1) by 1 / 2 to 1.5. The centre cell has
// distance 0 and must stay at 0.
TEST(LedBoard, WarpPushesAwayVertically) {
  BoardTable t(1, 1, {3, 3});
  const GenHandle h = t.placed();
  led_warp_board(&t.table, h, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0});
  const struct {
    uint32_t column, row;
    float y;
  } cases[] = {{1, 0, 2.0f}, {1, 2, -2.0f}, {0, 0, 1.5f}, {1, 1, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(t.cell(h, c.column, c.row).y, c.y) << c.column << "," << c.row;
  EXPECT_FLOAT_EQ(t.cell(h, 0, 0).x, -1.0f) << "x unchanged";
}

TEST(LedBoard, CloseEffectsSetMotionAndBytes) {
  // Seeds the shared random state, so that the effects' random values repeat from run to run.
  rand_seed_taus88(5, &g_rand_state);
  BoardTable t(5, 5, {11, 7});
  for (int e = 0; e < kLedCloseEffects; ++e) {
    const GenHandle h = t.placed(uint32_t(e));
    // The layers treat lit and dark LEDs differently, so the whole board is lit before the effect
    // is set up.
    led_fill_board_colour(&t.table, h, 0xFFFFFFFFu);
    led_create_board(&t.table, kLedCloseEffectDescs[e], h, identity());
    const LedBoard* b = t.board(h);
    EXPECT_EQ(b->gravity.y, kLedCloseEffectDescs[e].gravity[1]) << e;
    EXPECT_EQ(b->damping, kLedCloseEffectDescs[e].damping) << e;
    bool kicked = false;
    for (uint32_t i = 0; i < t.cell_count(); ++i) {
      const LedCell& c = b->cells[i];
      kicked |= c.vx != 0.0f || c.vy != 0.0f || c.vz != 0.0f;
      if (e < 4) {
        EXPECT_GE(c.level, 30) << "lit LEDs' levels start at 30, effect " << e;
      }
      EXPECT_LE(c.level, 90) << e;
      if (e >= 3) {
        EXPECT_EQ(c.life, 0) << "every LED released at once";
      }
    }
    // An effect whose descriptor has no kick must leave every velocity at 0.
    EXPECT_EQ(kicked, kLedCloseEffectDescs[e].kick != nullptr) << e;
  }
  // Effect 3's delays are longest in the middle rows.
  const LedBoard& b3 = t.table.boards[3];
  // Cells are stored row by row, so 3 * 11 is the start of the middle row of seven. Summing 11
  // columns compares whole rows instead of single random delays.
  float middle = 0, edge = 0;
  for (uint32_t c = 0; c < 11; ++c) {
    middle += b3.cells[3 * 11 + c].delay;
    edge += b3.cells[c].delay;
  }
  EXPECT_GT(middle, edge);
}

TEST(LedBoard, StaleHandlesChangeNothing) {
  BoardTable t(2, 2, {4, 2});
  const GenHandle h = t.placed();
  const GenHandle other = t.placed();
  // Releasing the first board moves the other into its slot. A stale handle matched by slot alone
  // would therefore change the live board, which the checks below would catch.
  led_free_board(&t.table, h);
  led_fill_board_colour(&t.table, h, 0xFFFFFFFFu);
  led_warp_board(&t.table, h, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0});
  led_kick_board_cells(identity(), h, &t.table, kLedLayouts[0], 1);
  led_set_board_motion(kLedCloseEffectDescs[0], h, &t.table, 5.0f);
  led_relight_board(&t.table, h);
  const LedBoard* b = t.board(other);
  for (uint32_t i = 0; i < t.cell_count(); ++i) {
    EXPECT_EQ(b->cells[i].colour, kLedUnlit);
    EXPECT_EQ(b->cells[i].vy, 0.0f);
  }
  EXPECT_EQ(b->damping, 1.0f / 60.0f);
  EXPECT_EQ(led_board_cell_count(h, t.table), 0u);
  EXPECT_EQ(led_board_cell_count(GenHandle{}, t.table), 0u) << "the empty handle";
}

}  // namespace
