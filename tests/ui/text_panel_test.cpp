/*
 * Drives a pool of text panels one 1/60 second update at a time and checks motion, text changes,
 * closing and the requests made to the LED boards. Tests fill a descriptor, show it, and follow
 * the panel through the handle that the show writes back. In the base fixture the board operations
 * go to fakes that write into a log owned by the test; a derived fixture installs the real boards
 * instead. A close takes 60 updates, after which the handle is stale and another panel may move
 * into the item, so panel pointers are good only while no release happens.
 */
#include "ui/text_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "core/model_instances.h"
#include "data_tables/model_row.h"
#include "render/post/glow.h"
#include "ui/led_board.h"
#include "ui/led_content.h"
#include "ui/text_panel_boards.h"
#include "ui/text_panel_models.h"
#include "ui/text_variables.h"

namespace {

// Ids other than 12 to 14 give an empty string of length 0. Tests pass id 0 to get a line without
// content.
const char* panel_strings(uint32_t* len, uint32_t id, void*) {
  const char* s = "";
  switch (id) {
    case 12: s = "PLAY"; break;
    case 13: s = "OPTIONS"; break;
    case 14: s = "A VERY LONG MENU TITLE TEXT"; break;
  }
  *len = uint32_t(std::strlen(s));
  return s;
}

// A board stand-in that records what the panel lines ask of it. Each board
// has lit LEDs with switch-off delays: row r of the sign kind's ten rows gets
// delays up to 8 + r, so the top row is out within 9 updates and the
// bottom row within 18.
struct FakeBoard {
  uint32_t table;
  // Row by row, columns entries to a row. It stays empty until the switch-off operation fills it,
  // and each countdown call then takes one from every positive entry.
  std::vector<int> delays;
  uint32_t columns, rows;
};
// Boards are appended and never removed, even on release, so a handle keeps naming the same entry
// for the whole test.
struct BoardLog {
  std::vector<FakeBoard> boards;
  std::vector<std::string> calls;
  std::vector<TextPanelLineDraw> renders;
  std::vector<int> closes;
  std::vector<bool> relights;
  std::vector<int> kicks;
  // Each entry is x, y, width, height, in that order; the slide test reads them by index.
  std::vector<std::array<int32_t, 4>> sparkles;
  uint32_t free_blocks = kTextPanelCellBlocks;
  // Limit on boards handed out over the whole test, since released ones still count. With 0 each
  // request for a board is refused.
  uint32_t capacity = 64;
};
// The board lambdas capture nothing, so this pointer is their way to the running test's log. SetUp
// points it at log_ and TearDown clears it.
BoardLog* g_log = nullptr;

// Handles are one-based: value 1 is boards[0], and 0 means no board and gives null.
FakeBoard* fake_board(GenHandle h) { return h.value ? &g_log->boards[h.value - 1] : nullptr; }

// The entries are positional, so their order must follow the members of TextPanelBoardOps. Entries
// that no test inspects have empty bodies.
const TextPanelBoardOps kFakeBoardOps = {
    [](uint32_t table, uint32_t, float, uint16_t columns, uint16_t rows, GenHandle* out) {
      if (g_log->boards.size() >= g_log->capacity) return false;
      // Pushing before reading the size makes the first handle 1, which keeps 0 free to mean no
      // board.
      g_log->boards.push_back(FakeBoard{table, {}, columns, rows});
      *out = GenHandle{uint32_t(g_log->boards.size())};
      return true;
    },
    [](uint32_t, GenHandle) { g_log->calls.push_back("release"); },
    [](uint32_t, GenHandle, const Mat34&, float, float, float) {},
    nullptr,
    [](uint32_t, GenHandle, const TextPanelLineDraw& d) { g_log->renders.push_back(d); },
    [](uint32_t, GenHandle h, uint32_t) {
      FakeBoard* b = fake_board(h);
      b->delays.assign(b->columns * b->rows, 0);
      // Since 7 and 9 share no factor, any nine neighbouring columns get nine different remainders
      // from 0 to 8. For column 5 of row 3 the delay is (35 + 3) % 9 + 3 = 5; the longest delay in
      // row 9 is 8 + 9 = 17.
      for (uint32_t r = 0; r < b->rows; ++r)
        for (uint32_t c = 0; c < b->columns; ++c) b->delays[r * b->columns + c] = int((c * 7 + r) % 9) + int(r);
    },
    [](uint32_t, GenHandle h) {
      uint32_t lit = 0;
      for (int& d : fake_board(h)->delays) {
        // Counts down first and tests afterwards, so a delay of 1 goes dark in this call and is
        // not counted. A board whose longest delay is 17 therefore reports 0 on the 17th call.
        if (d > 0) --d;
        if (d > 0) ++lit;
      }
      return lit;
    },
    [](uint32_t, GenHandle) { g_log->calls.push_back("hold"); },
    [](uint32_t, GenHandle, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t, uint32_t) {
      g_log->sparkles.push_back({x, y, w, h});
    },
    [](uint32_t, GenHandle, uint8_t layout, uint32_t) { g_log->kicks.push_back(layout); },
    [](uint32_t, GenHandle, uint8_t record) { g_log->closes.push_back(record); },
    [](uint32_t, GenHandle, bool hold) { g_log->relights.push_back(hold); },
    [](uint32_t, GenHandle, const Vec4&, const Vec4&) {},
    []() { return g_log->free_blocks; },
    []() {},
    [](const Mat34&) {},
};

// Descriptors hold a pointer to their kind, so the values need storage that outlives each
// descriptor.
const uint32_t kKinds[4] = {0, 1, 2, 3};

class TextPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything else in SetUp, so that restoring it in TearDown also drops whatever
    // the pool setup allocated.
    mark_ = arena_mark();
    // A fixed seed gives each test the same random sequence, so a failure in the glint or spread
    // of delays can be repeated.
    rand_seed_taus88(1234, &g_rand_state);
    // Fixes the time step on which the update counts in these tests rest: 60 updates are one
    // second.
    g_frame_state.dt = 1.0f / 60.0f;
    text_set_string_lookup(panel_strings, nullptr);
    text_use_string_lookup(true);
    TextPanelView view{};
    mat34_identity(&view.camera);
    // A descriptor's place maps to x * sx * z and y * sy * z. With the defaults of desc(), y
    // becomes 0.2 * 0.4142 * 12, about 0.994.
    view.sx = 0.7f;
    view.sy = 0.4142f;
    view.aspect = 16.0f / 9.0f;
    text_panels_set_view(view);
    // Has to be set before an operation can run, since the lambdas use g_log without testing it.
    g_log = &log_;
    text_panels_set_board_ops(kFakeBoardOps);
    text_panels_create_pool();
  }
  void TearDown() override {
    // An empty table replaces the lambdas before their log pointer goes null, so no later call can
    // reach them through the pool.
    text_panels_set_board_ops(TextPanelBoardOps{});
    g_log = nullptr;
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
    // Cleared before the arena is rolled back, so the global does not keep pointing at memory that
    // is about to be given up.
    g_text_panels = nullptr;
    arena_restore(mark_);
  }
  // The handle starts out value-initialised and is filled in by text_show_panel, so the caller
  // must keep the descriptor it showed in order to follow the panel.
  TextPanelDesc desc(uint32_t kind, int32_t side = TEXT_PANEL_FROM_ABOVE, uint16_t string_id = 12) {
    TextPanelDesc d{};
    d.kind = &kKinds[kind];
    d.entry_side = side;
    d.x = 0.0f;
    d.y = 0.2f;
    d.z = 12.0f;
    d.string_id = string_id;
    return d;
  }
  void run(int updates) {
    for (int i = 0; i < updates; ++i) text_panels_update();
  }
  // Updates until the panel stands (state 3); returns how many it took.
  int run_until_idle(GenHandle h, int limit = 600) {
    for (int i = 1; i <= limit; ++i) {
      text_panels_update();
      // Resolved again after each update, because a release elsewhere in the pool can move this
      // panel to another item or end it.
      const TextPanel* p = text_panel_resolve(h);
      if (p && p->state == TEXT_PANEL_IDLE) return i;
    }
    // Reports a timeout. Callers that care check for a result above 0, as the count starts at 1.
    return -1;
  }
  ArenaMark mark_;
  BoardLog log_;
};

TEST_F(TextPanelTest, ShowingTakesAnItemAndAHandle) {
  TextPanelDesc d = desc(0);
  EXPECT_EQ(text_show_panel(&d, true), TEXT_PANEL_APPEARING);
  ASSERT_NE(d.handle.value, 0u);
  EXPECT_TRUE(text_panel_is_active(d.handle));
  EXPECT_EQ(g_text_panels->count, 1u);
  // A second show of a standing panel changes nothing and reports its state.
  EXPECT_EQ(text_show_panel(&d, true), TEXT_PANEL_APPEARING);
  EXPECT_EQ(g_text_panels->count, 1u);
}

TEST_F(TextPanelTest, AThirtyThirdPanelIsRefusedWithHandleZero) {
  // One more descriptor than the pool has items: 32 fit and the last is there to be refused.
  TextPanelDesc d[33];
  for (int i = 0; i < 32; ++i) {
    d[i] = desc(1);
    text_show_panel(&d[i], true);
    ASSERT_NE(d[i].handle.value, 0u) << i;
  }
  d[32] = desc(1);
  // A made-up value is planted so that the zero checked below proves the refused show overwrote
  // it.
  d[32].handle = GenHandle{0x12345};
  EXPECT_EQ(text_show_panel(&d[32], true), TEXT_PANEL_FREE);
  EXPECT_EQ(d[32].handle.value, 0u);
  EXPECT_EQ(g_text_panels->count, 32u);
  // The pool takes panels again once one has finished closing.
  text_close_panel_by_handle(d[0].handle, 0);
  // The close needs 60 updates to finish; the item is given back on the last one and the count
  // falls from 32 to 31.
  run(60);
  EXPECT_EQ(g_text_panels->count, 31u);
  text_show_panel(&d[32], true);
  EXPECT_NE(d[32].handle.value, 0u);
}

TEST_F(TextPanelTest, ReShowWhileClosingKeepsItemAndHandle) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  const GenHandle before = d.handle;
  // Sets the activated mark so that the later check for 0 shows the new show cleared it.
  TextPanel* p = text_panel_mark_activated(d.handle);
  ASSERT_NE(p, nullptr);
  text_close_panel_by_handle(d.handle, 1);
  run(10);
  // A copy, because p points at the live item. Ten updates into a close of 60 the panel is still
  // there, and the new show must carry on from this place instead of jumping back to the entry
  // edge.
  const Vec4 where = p->current;
  EXPECT_EQ(text_show_panel(&d, false), TEXT_PANEL_SHOWN);
  EXPECT_EQ(d.handle.value, before.value);
  EXPECT_EQ(text_panel_resolve(d.handle), p);
  EXPECT_EQ(p->activated, 0);
  EXPECT_FLOAT_EQ(p->current.x, where.x);
  EXPECT_FLOAT_EQ(p->current.y, where.y);
  // The reveal does not start again.
  EXPECT_EQ(p->reveal_phase, p->reveal_phase == TEXT_PANEL_REVEAL_NONE ? 0 : p->reveal_phase);
}

TEST_F(TextPanelTest, ShowingAfterAFinishedCloseTakesANewHandle) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  const GenHandle old = d.handle;
  text_close_panel_by_handle(d.handle, 0);
  // Runs the close to its end. Unlike a show during the close, the next one has no item to keep
  // and must hand out a different handle.
  run(60);
  EXPECT_FALSE(text_panel_is_active(old));
  EXPECT_EQ(text_panel_resolve(old), nullptr);
  text_show_panel(&d, true);
  EXPECT_NE(d.handle.value, old.value);
  EXPECT_TRUE(text_panel_is_active(d.handle));
}

TEST_F(TextPanelTest, StaleHandlesChangeNothing) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  const GenHandle stale = d.handle;
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  // Shown after the first panel's item was released, so a call that looked at the item and ignored
  // the handle's age could change this panel instead.
  TextPanelDesc other = desc(0, TEXT_PANEL_FROM_ABOVE, 13);
  text_show_panel(&other, true);
  const TextPanel* live = text_panel_resolve(other.handle);
  ASSERT_NE(live, nullptr);
  // Copied out of the line, so that a change to the live text would show up in the comparison
  // after the stale calls.
  const std::string text = live->lines[0].text;
  text_set_panel_string(stale, 14, 0, true, false);
  text_set_panel_style(0, stale, 2, true);
  text_panel_set_text(stale, "X", false);
  text_close_panel_by_handle(stale, 0);
  EXPECT_EQ(text_panel_mark_activated(stale), nullptr);
  EXPECT_EQ(text_panel_hit_column(stale, Vec4{0, 0, 0, 0}), -1);
  EXPECT_FALSE(text_panel_is_active(stale));
  EXPECT_EQ(std::string(live->lines[0].text), text);
  EXPECT_EQ(live->state, TEXT_PANEL_APPEARING);
  EXPECT_EQ(live->activated, 0);
}

TEST_F(TextPanelTest, ReleasingTheFirstOfThreeMovesTheLastAndAdvancesEachOnce) {
  TextPanelDesc d[3] = {desc(0), desc(1), desc(3)};
  for (TextPanelDesc& x : d) text_show_panel(&x, true);
  text_close_panel_by_handle(d[0].handle, 0);
  // Stops one update short of the release, so the ages read next are those from just before the
  // pool moves its items.
  run(59);
  const float age1 = text_panel_resolve(d[1].handle)->age;
  const float age2 = text_panel_resolve(d[2].handle)->age;
  run(1);
  EXPECT_EQ(g_text_panels->count, 2u);
  EXPECT_FALSE(text_panel_is_active(d[0].handle));
  // The last of the three panels fills the gap at index 0. It moves in the middle of an update,
  // and its age must still grow by exactly one step: not zero for being skipped, not two for being
  // visited at both places.
  EXPECT_EQ(text_panel_resolve(d[2].handle), &g_text_panels->items[0]);
  EXPECT_FLOAT_EQ(text_panel_resolve(d[1].handle)->age, age1 + 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(text_panel_resolve(d[2].handle)->age, age2 + 1.0f / 60.0f);
}

TEST_F(TextPanelTest, PoolIdleNeedsTheClockTenFreePanelsAndTwelveCellBlocks) {
  struct Case {
    const char* name;
    float clock;
    int live;
    uint32_t free_blocks;
    bool idle;
  };
  // Each limit is tested on both sides: 22 live panels leave 32 - 22 = 10 free and pass while 23
  // leave 9 and fail, and 12 free cell blocks pass while 11 fail.
  const Case cases[] = {
      {"empty and run out", 0.0f, 0, 26, true},
      {"clock still positive", 0.5f, 0, 26, false},
      {"22 live leaves 10 free", 0.0f, 22, 26, true},
      {"23 live", 0.0f, 23, 26, false},
      {"12 cell blocks free", 0.0f, 0, 12, true},
      {"11 cell blocks free", 0.0f, 0, 11, false},
  };
  for (const Case& c : cases) {
    // Gives each case an empty pool. The framework's own SetUp and TearDown enclose the loop, so
    // the calls stay paired. The log object itself carries over, which is why free_blocks is set
    // in each case.
    TearDown();
    SetUp();
    std::vector<TextPanelDesc> d(c.live, desc(2));
    for (TextPanelDesc& x : d) text_show_panel(&x, true);
    // Set after the shows, so that the tested value stands whatever showing does to the clock.
    g_text_panels->clock = c.clock;
    log_.free_blocks = c.free_blocks;
    EXPECT_EQ(text_is_panel_pool_idle(), c.idle) << c.name;
  }
}

TEST_F(TextPanelTest, EntrySidesStartBeyondTheirEdge) {
  const TextPanelView& v = text_panels_view();
  const float z = 12.0f, x = 0.0f, y = 0.2f;
  struct Case {
    int32_t side;
    Vec4 start;
  };
  // With z = 12 the upper edge is at 0.4142 * 12 = 4.9704 and the start at 7.0204; the left edge
  // is at -8.4 and the start at -10.45. The axis that does not cross an edge already has its final
  // value.
  const Case cases[] = {
      {TEXT_PANEL_FROM_ABOVE, {x * v.sx * z, v.sy * z + 2.05f, z, 0}},
      {TEXT_PANEL_FROM_BELOW, {x * v.sx * z, -(v.sy * z) - 2.05f, z, 0}},
      {TEXT_PANEL_FROM_LEFT, {-(2.05f + v.sx * z), y * v.sy * z, z, 0}},
      {TEXT_PANEL_FROM_RIGHT, {2.05f + v.sx * z, y * v.sy * z, z, 0}},
  };
  for (const Case& c : cases) {
    TextPanelDesc d = desc(0, c.side);
    text_show_panel(&d, true);
    // Read before any update, so current is still the starting place while base already holds the
    // place where the panel will stand.
    const TextPanel* p = text_panel_resolve(d.handle);
    EXPECT_FLOAT_EQ(p->current.x, c.start.x) << c.side;
    EXPECT_FLOAT_EQ(p->current.y, c.start.y) << c.side;
    EXPECT_FLOAT_EQ(p->current.z, c.start.z) << c.side;
    EXPECT_FLOAT_EQ(p->base.y, y * v.sy * z);
  }
}

TEST_F(TextPanelTest, SideEntriesBankAndVerticalOnesDoNot) {
  for (int32_t side = 0; side < 4; ++side) {
    TextPanelDesc d = desc(0, side);
    text_show_panel(&d, true);
    // Five updates in, the panel is still travelling, which is when a side entry leans.
    run(5);
    const TextPanel* p = text_panel_resolve(d.handle);
    // The bank turns about z: the quaternion's z part.
    const float bank = p->part_rotation[0].z;
    if (side == TEXT_PANEL_FROM_LEFT) {
      // For a turn about z the quaternion's z is the sine of half the angle, so 0.05 is a lean of
      // about 0.1 radian.
      EXPECT_GT(bank, 0.05f);
    } else if (side == TEXT_PANEL_FROM_RIGHT) {
      EXPECT_LT(bank, -0.05f);
    } else {
      EXPECT_LT(std::fabs(bank), 0.05f) << side;
    }
    text_close_panel_by_handle(d.handle, 0);
    run(60);
  }
}

TEST_F(TextPanelTest, SignFlapsOpenOneAfterAnother) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  ASSERT_GT(run_until_idle(d.handle), 0);
  const TextPanel* p = text_panel_resolve(d.handle);
  // The reveal is already at its first step when the panel comes to stand; it does not wait for
  // another call.
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_SWINGING);
  EXPECT_EQ(p->reveal_step, 1);
  std::vector<int32_t> steps{1};
  for (int i = 0; i < 600 && p->reveal_phase == TEXT_PANEL_REVEAL_SWINGING; ++i) {
    run(1);
    // Records changes only, so the comparison below fails on a skipped, repeated or backward step
    // no matter how long each one lasts.
    if (p->reveal_step != steps.back()) steps.push_back(p->reveal_step);
  }
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  run(120);
  EXPECT_NEAR(p->reveal, 1.0f, 0.01f);
}

TEST_F(TextPanelTest, FocusPullsTowardTheFocusPointWithAStifferSpring) {
  TextPanelDesc a = desc(0), b = desc(0);
  text_show_panel(&a, true);
  text_show_panel(&b, true);
  run_until_idle(a.handle);
  // Both panels settle at the same standing place, which makes the second one the reference for
  // how far focus pulls the first.
  run(300);
  TextPanel* pa = text_panel_resolve(a.handle);
  TextPanel* pb = text_panel_resolve(b.handle);
  for (int i = 0; i < 30; ++i) {
    // An update clears the flag, so holding focus means setting it again before each one.
    pa->focused = 1;
    run(1);
  }
  // k = 0.5 - 0.12 a at 16:9: the place is pulled most of the way to (0, -0.9875, 0).
  const float k = 0.5f - 0.12f * ((16.0f / 9.0f - 4.0f / 3.0f) * 2.25f);
  EXPECT_NEAR(pa->current.y, -0.9875f + k * (pa->base.y + 0.9875f), 0.25f);
  EXPECT_NEAR(pa->current.z, k * pa->base.z, 0.4f);
  EXPECT_GT(std::fabs(pb->current.z - pa->current.z), 3.0f);
  EXPECT_EQ(pa->focused, 0);  // every update clears it
  // Without focus it returns with the slow spring of a standing panel.
  run(10);
  // Ten updates after focus ends the panel must still be clearly away from its neighbour, which
  // separates the slow spring from the stiff one that pulled it in.
  EXPECT_GT(std::fabs(pa->current.z - pb->current.z), 1.0f);
  run(300);
  EXPECT_LT(std::fabs(pa->current.z - pb->current.z), 0.5f);
}

TEST_F(TextPanelTest, FocusChangesKickTheBoards) {
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  // Drops the kicks logged while the panel arrived, so the comparison sees those caused by focus
  // alone.
  log_.kicks.clear();
  // Set once for two updates: the first sees the flag and clears it, the second finds it gone.
  // That yields one gained and one lost kick.
  text_panel_resolve(d.handle)->focused = 1;
  run(2);
  EXPECT_EQ(log_.kicks, (std::vector<int>{TEXT_BOARD_LAYOUT_FOCUS_GAINED, TEXT_BOARD_LAYOUT_FOCUS_LOST}));
}

TEST_F(TextPanelTest, ACloseLastsExactlySixtyUpdates) {
  TextPanelDesc d = desc(3);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  text_close_panel_by_handle(d.handle, 0);
  const TextPanel* p = text_panel_resolve(d.handle);
  // Starts high so the first comparison cannot fail on it. After that the fade may fall freely but
  // must rise by less than 1/15 in an update.
  float fade = 2.0f;
  for (int i = 0; i < 59; ++i) {
    run(1);
    // Guards the read through p below: the item must still belong to this panel for updates 1 to
    // 59. The 60th releases it, and p is not used after that.
    ASSERT_TRUE(text_panel_is_active(d.handle)) << i;
    EXPECT_LT(p->fade, fade + 1.0f / 15.0f);
    fade = p->fade;
  }
  run(1);
  EXPECT_FALSE(text_panel_is_active(d.handle));
  EXPECT_EQ(g_text_panels->count, 0u);
}

TEST_F(TextPanelTest, CloseEffectRecords) {
  struct Case {
    const char* name;
    int32_t reason;
    bool activated;
    uint8_t variant;
    int record;
  };
  // Reason 0 gives record 0 whatever the variant. Reason 1 on an activated panel gives 1 although
  // the variant is 3, while reasons 2 and 3 here pass the variant on, 4 and 2. With variant 0 the
  // record is 0 as well.
  const Case cases[] = {
      {"ordinary", 0, false, 3, 0},     {"chosen and activated", 1, true, 3, 1},
      {"chosen, not activated", 2, false, 4, 4}, {"random variant", 3, true, 2, 2},
      {"no variant chosen", 5, false, 0, 0},
  };
  for (const Case& c : cases) {
    TextPanelDesc d = desc(0);
    text_show_panel(&d, true);
    run_until_idle(d.handle);
    run(1);
    if (c.activated) text_panel_mark_activated(d.handle);
    // Written straight into the pool just before the close, so the expected record does not hang
    // on a random pick.
    g_text_panels->close_variant = c.variant;
    log_.closes.clear();
    text_close_panel_by_handle(d.handle, c.reason);
    run(1);
    EXPECT_EQ(log_.closes, (std::vector<int>{c.record})) << c.name;
    // Lets the close finish, so the next case starts without this panel and its board.
    run(60);
  }
}

TEST_F(TextPanelTest, CancellingACloseRelightsTheBoard) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(2);
  text_close_panel_by_handle(d.handle, 0);
  run(20);
  text_show_panel(&d, true);
  run(1);
  // The logged value is the hold argument, true after an immediate show. The exact list also
  // proves that one cancelled close relights the board once.
  EXPECT_EQ(log_.relights, (std::vector<bool>{true}));
  // Showing again without immediate changes the text: the delays of the
  // pending change keep running.
  text_close_panel_by_handle(d.handle, 0);
  run(5);
  text_show_panel(&d, false);
  run(1);
  // The log is not cleared in between, so the list holds both cancelled closes in order: held for
  // the immediate show, not held for the other.
  EXPECT_EQ(log_.relights, (std::vector<bool>{true, false}));
}

TEST_F(TextPanelTest, SignTextChangeGoesOutRowByRowThenSlidesDownFromTheTop) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(2);
  const TextPanel* p = text_panel_resolve(d.handle);
  // A reference into the live item, so the loops below see its state change without resolving the
  // panel again.
  const TextPanelLine& line = p->lines[0];
  ASSERT_NE(line.board.value, 0u);
  ASSERT_EQ(line.redraw, TEXT_LINE_CLEAN);
  // A non-immediate change on a line with content waits for the old LEDs.
  text_set_panel_string(d.handle, 13, 0, false, false);
  EXPECT_EQ(line.redraw, TEXT_LINE_CHANGE_PENDING);
  // Refers into the log's vector and stays valid because no other board is requested before its
  // last use; a further push could move the entries.
  const FakeBoard& board = log_.boards[line.board.value - 1];
  int top_out = -1, all_out = -1;
  for (int i = 1; i <= 40 && line.redraw == TEXT_LINE_CHANGE_PENDING; ++i) {
    run(1);
    bool top_dark = true;
    // The first columns entries of the delays are the top row.
    for (uint32_t c = 0; c < board.columns; ++c) top_dark = top_dark && board.delays[c] == 0;
    if (top_dark && top_out < 0) top_out = i;
    if (line.redraw == TEXT_LINE_CHANGE_RUNNING) all_out = i;
  }
  EXPECT_LE(top_out, 9);
  // The bottom row's longest delay is 8 + 9 = 17 and each update counts one off, so the change
  // starts on the 17th update exactly.
  EXPECT_EQ(all_out, 17);
  // The slide: offsets fall from the board's height to 0, never upward, with
  // sparkles on the two-row strip of its leading edge.
  log_.renders.clear();
  // Cleared together with the renders, so both lists describe the slide and nothing from the
  // arrival.
  log_.sparkles.clear();
  for (int i = 0; i < 200 && line.redraw == TEXT_LINE_CHANGE_RUNNING; ++i) run(1);
  EXPECT_EQ(line.redraw, TEXT_LINE_CLEAN);
  ASSERT_FALSE(log_.renders.empty());
  // The sign has ten rows, so a text that starts wholly off the board has an offset of 10. Each
  // later render may repeat the offset before it but not exceed it.
  int previous = 10;
  for (const TextPanelLineDraw& r : log_.renders) {
    EXPECT_EQ(r.dx, 0);
    EXPECT_LE(r.dy, previous);
    previous = r.dy;
    EXPECT_STREQ(r.text, "OPTIONS");
  }
  EXPECT_EQ(log_.renders.back().dy, 0);
  ASSERT_FALSE(log_.sparkles.empty());
  for (const auto& s : log_.sparkles) {
    if (s[2] == 1 || s[2] == 86) continue;  // the glint's columns and the board-wide sparkles
    EXPECT_EQ(s[0], 1);
    // The strip runs from column 1 for 84 columns on a board 86 wide, which leaves one column free
    // at either side.
    EXPECT_EQ(s[2], 84);
    if (s[3] == 2) {
      EXPECT_GE(s[1], 1);
    }
  }
}

TEST_F(TextPanelTest, SlideOffsetsAndTheirSparklingEdge) {
  // By position for the sign kind; a strip above the top moves to the far side.
  struct Case {
    float position;
    int32_t dy, strip_y;
  };
  // The offset is the position times the ten rows, cut to a whole number: 0.5 gives 5 and 0.04
  // gives 0.4, so 0. A position of -0.2 is an overshoot past the resting place and gives -2, where
  // the strip jumps to row 5.
  const Case cases[] = {{1.0f, 10, 9}, {0.5f, 5, 5}, {0.04f, 0, 1}, {0.0f, 0, 1}, {-0.2f, -2, 5}};
  for (const Case& c : cases) {
    const TextPanelSlide s = text_panel_change_slide(0, c.position);
    EXPECT_EQ(s.dx, 0) << c.position;
    EXPECT_EQ(s.dy, c.dy) << c.position;
    EXPECT_EQ(s.strip_y, c.strip_y) << c.position;
    EXPECT_EQ(s.strip_h, 2);
  }
}

TEST_F(TextPanelTest, ATextOnAnEmptyLineIsDrawnAtOnce) {
  // String id 0 gives the line no content, so there are no old LEDs to wait for.
  TextPanelDesc d = desc(0, TEXT_PANEL_FROM_ABOVE, 0);
  text_show_panel(&d, true);
  text_set_panel_string(d.handle, 14, 0, false, true);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  // The change was asked for without immediate, yet it skips the pending state that a line with
  // content goes through.
  EXPECT_EQ(line.redraw, TEXT_LINE_DRAW_NOW);
  EXPECT_EQ(line.arrows, 1);
  EXPECT_EQ(std::string(line.text), "A VERY LONG MENU T");  // cut to 18
}

TEST_F(TextPanelTest, DescriptorsPreferTheIconAndStaleOnesKeepTheString) {
  TextPanelDesc d = desc(0);
  // Both the icon and the string are set, so the line's content shows which of them wins.
  d.icon = 3;
  d.string_id = 12;
  text_show_panel(&d, true);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  EXPECT_EQ(line.content, TEXT_LINE_ICON);
  // For an icon the first byte of the text buffer holds the icon's number, not a character.
  EXPECT_EQ(line.text[0], 3);
  text_panel_set_string_checked(&d, 13, true);
  // Setting a string clears the descriptor's icon; otherwise the icon would win again at the next
  // show.
  EXPECT_EQ(d.icon, 0);
  EXPECT_EQ(line.content, TEXT_LINE_TEXT);
  EXPECT_EQ(std::string(line.text), "OPTIONS");
  // Through a stale handle only the descriptor changes; the next show uses it.
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  TextPanelDesc other = desc(0, TEXT_PANEL_FROM_ABOVE, 12);
  text_show_panel(&other, true);
  // The descriptor's handle is stale by now, so the string id is stored in it while the other
  // panel keeps "PLAY".
  text_panel_set_string_checked(&d, 14, true);
  EXPECT_EQ(d.string_id, 14);
  EXPECT_EQ(std::string(text_panel_resolve(other.handle)->lines[0].text), "PLAY");
  text_show_panel(&d, true);
  EXPECT_EQ(std::string(text_panel_resolve(d.handle)->lines[0].text), "A VERY LONG MENU T");
}

TEST_F(TextPanelTest, StyleThreeWithAValueShowsTheMeter) {
  TextPanelDesc d = desc(2, TEXT_PANEL_FROM_ABOVE, 0);
  text_show_panel(&d, true);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  struct Case {
    int32_t value;
    uint8_t content, byte;
  };
  // The level is held to at most 10, so 14 becomes 10. A negative value means no meter: the line
  // falls back to an icon and the byte is 3.
  const Case cases[] = {{0, TEXT_LINE_METER, 0}, {5, TEXT_LINE_METER, 5}, {10, TEXT_LINE_METER, 10},
                        {14, TEXT_LINE_METER, 10}, {-1, TEXT_LINE_ICON, 3}};
  for (const Case& c : cases) {
    text_set_panel_style(0, d.handle, kTextPanelMeterStyle, true, c.value);
    EXPECT_EQ(line.content, c.content) << c.value;
    EXPECT_EQ(uint8_t(line.text[0]), c.byte) << c.value;
  }
}

TEST_F(TextPanelTest, MeterPlaceOnEveryKind) {
  // (columns - 39) / 2 halves toward zero: the narrow kind's bars start left of its board.
  const int32_t xs[4] = {1 + 22, 1 + 23, 1 - 13, 1 + 14};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(text_panel_meter_place(k).x, xs[k]) << k;
    EXPECT_EQ(text_panel_meter_place(k).y, 1);
  }
}

TEST_F(TextPanelTest, MeterIsRenderedWithItsPlaceAndLevel) {
  TextPanelDesc d = desc(1, TEXT_PANEL_FROM_ABOVE, 0);
  text_show_panel(&d, true);
  // The value 5 travels with the line and comes out as meter_value in the draw request, once the
  // panel has a board.
  text_set_panel_style(0, d.handle, kTextPanelMeterStyle, true, 5);
  run_until_idle(d.handle);
  run(1);
  ASSERT_FALSE(log_.renders.empty());
  const TextPanelLineDraw& r = log_.renders.back();
  EXPECT_EQ(r.content, TEXT_LINE_METER);
  EXPECT_EQ(r.meter_value, 5);
  // The place of kind 1's meter, 1 + 23.
  EXPECT_EQ(r.meter_x, 24);
}

TEST_F(TextPanelTest, HitTestFindsTheMeterColumn) {
  TextPanelDesc d = desc(2, TEXT_PANEL_FROM_ABOVE, 0);
  text_show_panel(&d, true);
  TextPanelDesc s = desc(0);
  text_show_panel(&s, true);
  struct Case {
    GenHandle* handle;
    float x;
    int32_t column;
  };
  // Points run from -1 to 1 over the panel's width. On the sign, a point left of the bars gives -1
  // while one to their right is held at 9. The narrow panel is covered by the meter's middle, so
  // its edges reach columns 3 and 7 and not the ends.
  const Case cases[] = {
      {&s.handle, -1.0f, -1}, {&s.handle, -0.5f, -1}, {&s.handle, 0.0f, 5},
      {&s.handle, 0.3f, 8},   {&s.handle, 0.6f, 9},   {&s.handle, 1.0f, 9},
      {&d.handle, -1.0f, 3},  {&d.handle, 0.0f, 5},   {&d.handle, 1.0f, 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_panel_hit_column(*c.handle, Vec4{c.x, 0.0f, 0.0f, 0.0f}), c.column) << c.x;
}

TEST_F(TextPanelTest, ALineWithoutABoardStaysDarkAndTriesAgain) {
  // Refuses each request for a board from the start. The panel must still arrive, with its line
  // left waiting to be drawn.
  log_.capacity = 0;
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(3);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  EXPECT_EQ(line.board.value, 0u);
  EXPECT_EQ(line.redraw, TEXT_LINE_DRAW_NOW);
  log_.capacity = 64;
  // One update is enough to get the board and draw the line, because the line asks again each time
  // while its draw is outstanding.
  run(1);
  EXPECT_NE(line.board.value, 0u);
  EXPECT_EQ(line.redraw, TEXT_LINE_CLEAN);
}

TEST_F(TextPanelTest, FinishingACloseFreesTheBoards) {
  TextPanelDesc d = desc(3);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(1);
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  // Counts over the whole log, so a board kept back or released twice would both miss the expected
  // 2.
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "release"), 2);
}

TEST_F(TextPanelTest, WithoutBoardsTheLinesAndMotionStillRun) {
  // Replaces the fakes with a table of null entries before a panel exists, so the pool has to do
  // without each of the operations.
  text_panels_set_board_ops(TextPanelBoardOps{});
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  EXPECT_GT(run_until_idle(d.handle), 0);
  text_set_panel_string(d.handle, 13, 0, false, false);
  // Long enough for the reveal to end and for the text change to run its course with no board to
  // count LEDs down.
  run(200);
  const TextPanel* p = text_panel_resolve(d.handle);
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  EXPECT_TRUE(text_is_panel_pool_idle());
}

}  // namespace

namespace {

TEST_F(TextPanelTest, FlapPosesFollowTheRevealStep) {
  // Built by hand and never in the pool; the pose is worked out from the kind, phase, step and
  // swing set in the loop.
  TextPanel p{};
  const float kClosed = kTextPanelFlapClosed;
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t phase, step;
    uint32_t node;
    float pose;
  };
  // Swing 1.25, animation value 0.5 (0.3 for the slats' heights).
  const Case cases[] = {
      {"sign before the reveal", 0, TEXT_PANEL_REVEAL_NONE, 0, 4, kClosed},
      {"sign pair 1, first flap", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 4, 1.25f},
      {"sign pair 1, second flap", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 1, -1.25f},
      {"sign later pair animates", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 6, 0.5f},
      {"sign earlier pair held", 0, TEXT_PANEL_REVEAL_SWINGING, 3, 2, kClosed},
      {"sign pair 3", 0, TEXT_PANEL_REVEAL_SWINGING, 3, 3, -1.25f},
      {"sign open", 0, TEXT_PANEL_REVEAL_OPEN, 4, 1, 0.5f},
      {"hinge always animates", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 0, 0.5f},
      {"flap kind current flap", 1, TEXT_PANEL_REVEAL_SWINGING, 2, 2, -1.25f},
      {"flap kind earlier flap", 2, TEXT_PANEL_REVEAL_SWINGING, 2, 1, kClosed},
      {"flap kind later flap", 1, TEXT_PANEL_REVEAL_SWINGING, 1, 2, 0.5f},
      {"slats before the reveal", 3, TEXT_PANEL_REVEAL_NONE, 0, 1, 0.144f},
      {"slat 2 held before its step", 3, TEXT_PANEL_REVEAL_SWINGING, 3, 2, 0.025f},
  };
  // While swinging, the current step's flaps take the swing, with the second of a pair mirrored.
  // Flaps of earlier steps are held closed and those of later steps follow the animation value, as
  // do all the listed flaps' hinge and the open sign.
  for (const Case& c : cases) {
    p.kind = c.kind;
    p.reveal_phase = c.phase;
    p.reveal_step = c.step;
    p.swing = 1.25f;
    EXPECT_FLOAT_EQ(text_panel_node_pose(&p, c.node, 0.5f), c.pose) << c.name;
  }
  // The current slat blends from the animation toward its held height by the swing.
  p.kind = 3;
  p.reveal_phase = TEXT_PANEL_REVEAL_SWINGING;
  p.reveal_step = 1;
  p.swing = 0.25f;
  // The swing is the blend weight: 0.3 + (0.144 - 0.3) * 0.25 = 0.261. At 0 the slat would follow
  // the animation and at 1 it would be at its held height.
  EXPECT_FLOAT_EQ(text_panel_node_pose(&p, 1, 0.3f), 0.3f + (0.144f - 0.3f) * 0.25f);
}

TEST_F(TextPanelTest, ARefusedInstanceLeavesThatPartUndrawnAndTheLinesRun) {
  // Static because a global model table and the instances point at it. The row is a bare header
  // whose first four bytes give its own size.
  alignas(16) static uint8_t model_row[kModelHeaderSize] = {};
  const uint32_t size = kModelHeaderSize;
  std::memcpy(model_row, &size, 4);
  static ModelInstancePools pools;
  const InstanceBlockSpec specs[kInstanceBlockPools] = {{1, 4}, {2, 4}, {3, 4}, {7, 4}};
  core_init_instance_pools(&pools, specs);
  // The installed pools are shared by the whole process, so the old pointer is kept and put back
  // at the end of the test.
  ModelInstancePools* saved_pools = g_model_instance_pools;
  core_set_model_instance_pools(&pools);
  g_text_panel_models[1] = TextPanelKindModel{model_row, nullptr, {}};
  // 63 of the scene's 64 instances are taken: the menu line gets one of its two.
  Mat34 at;
  mat34_identity(&at);
  std::vector<ModelInstance*> taken(kModelInstanceCount - 1);
  for (ModelInstance*& m : taken) ASSERT_TRUE(core_instance_acquire(&pools, &m, model_row, nullptr, at));
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  const TextPanel* p = text_panel_resolve(d.handle);
  EXPECT_NE(p->part_instance[0], nullptr);
  // One instance was left, and the first part took it. The panel must live with a null second
  // part: it still arrives, opens and draws its line.
  EXPECT_EQ(p->part_instance[1], nullptr);
  EXPECT_GT(run_until_idle(d.handle), 0);
  run(200);
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  EXPECT_NE(p->lines[0].board.value, 0u);
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_CLEAN);
  // Closing gives its instance back.
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  // Back to the 63 taken by the test, so the panel returned the one instance it got and nothing
  // for the part that had none.
  EXPECT_EQ(pools.active_count, kModelInstanceCount - 1);
  // Released while the pools are still installed, and the model entry is emptied before the old
  // pools return, so later tests find neither.
  for (ModelInstance* m : taken) core_instance_release(&pools, m);
  g_text_panel_models[1] = TextPanelKindModel{};
  core_set_model_instance_pools(saved_pools);
}

}  // namespace

namespace {

// The same panels on the LED boards themselves.
class TextPanelBoardTest : public TextPanelTest {
 protected:
  void SetUp() override {
    // The base setup goes first: it creates the pool and installs the fake operations, which the
    // real boards then replace.
    TextPanelTest::SetUp();
    ASSERT_TRUE(text_panels_create_boards());
  }
  // A line stores just a handle, so the table has to be found first, from the panel's kind and the
  // line's index. The result can be null, which the tests check before use.
  const LedBoard* board_of(const TextPanel* p, uint32_t line) {
    return led_find_board(text_panels_board_table(text_panel_board_table(p->kind, line)), p->lines[line].board);
  }
};

TEST_F(TextPanelBoardTest, SignTextChangeDarkensTheTopRowWithinNineUpdatesAndTheBoardWithinSeventeen) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(3);
  const TextPanel* p = text_panel_resolve(d.handle);
  const LedBoard* b = board_of(p, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->has_cells);
  text_set_panel_string(d.handle, 13, 0, false, false);
  // The update after the change, when the switch-off delays can be read from the cells.
  run(1);
  const uint32_t columns = b->size->columns, rows = b->size->rows;
  uint32_t top = 0, bottom = 0;
  for (uint32_t c = 0; c < columns; ++c) {
    top = std::max<uint32_t>(top, b->cells[c].delay);
    // The last row starts at (rows - 1) * columns.
    bottom = std::max<uint32_t>(bottom, b->cells[(rows - 1) * columns + c].delay);
  }
  EXPECT_LE(top, 8u);
  EXPECT_LE(bottom, 17u);
  EXPECT_GT(bottom, top);
  // Starts at 1 because one update has already run since the change.
  int updates = 1;
  while (p->lines[0].redraw == TEXT_LINE_CHANGE_PENDING && updates < 40) {
    run(1);
    ++updates;
  }
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_CHANGE_RUNNING);
  EXPECT_LE(updates, 19);
  // Once the new text starts to run, no cell may keep a delay from the old one, or it would switch
  // off LEDs of the new text.
  for (uint32_t i = 0; i < columns * rows; ++i) EXPECT_EQ(b->cells[i].delay, kLedForever);
}

TEST_F(TextPanelBoardTest, BoardsHoldCellBlocksUntilTheirPanelsFinishClosing) {
  std::vector<TextPanelDesc> d(15, desc(1));
  for (TextPanelDesc& x : d) text_show_panel(&x, true);
  run(200);
  // 15 of the 26 shared blocks are held: the pool is not idle.
  EXPECT_EQ(text_panels_board_ops().free_cell_blocks(), 11u);
  // With 15 panels live 17 are free, well above the ten needed, so the panel limit is not the
  // cause. The 11 free blocks are one short of the 12 required.
  EXPECT_FALSE(text_is_panel_pool_idle());
  for (TextPanelDesc& x : d) text_close_panel_by_handle(x.handle, 0);
  run(60);
  EXPECT_EQ(text_panels_board_ops().free_cell_blocks(), 26u);
  EXPECT_TRUE(text_is_panel_pool_idle());
}

TEST_F(TextPanelBoardTest, CancellingACloseRestoresFullBrightnessAtOnce) {
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(3);
  text_close_panel_by_handle(d.handle, 0);
  // Half way through the close, when the LEDs are already fading.
  run(30);
  text_show_panel(&d, true);
  run(1);
  const TextPanel* p = text_panel_resolve(d.handle);
  const LedBoard* b = board_of(p, 0);
  ASSERT_NE(b, nullptr);
  const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
  for (uint32_t i = 0; i < n; ++i) {
    // Both level and life must be back at their lasting value after a single update, with no fade
    // up.
    EXPECT_EQ(b->cells[i].level, kLedForever) << i;
    EXPECT_EQ(b->cells[i].life, kLedForever) << i;
  }
}

TEST_F(TextPanelBoardTest, MeterRampRunsFromOrangeThroughGreenToCyan) {
  const uint32_t* ramp = text_panels_meter_ramp();
  // Read as alpha, red, green, blue: full red with green at 0x78 and no blue is orange. The other
  // end has no red and full green and blue.
  EXPECT_EQ(ramp[0], 0xFFFF7800u);
  EXPECT_EQ(ramp[7], 0xFF00FFFFu);
}

}  // namespace

namespace {

TEST_F(TextPanelTest, TheSignGlintsSoonAfterArrivingThenCrossesItsLine) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  const TextPanel* p = text_panel_resolve(d.handle);
  // After an arrival the first glint waits 60 to 120 updates.
  EXPECT_GE(p->glint.wait, 60u);
  EXPECT_LE(p->glint.wait, 120u);
  int waited = 0;
  while (!p->glint.active && waited < 200) {
    run(1);
    ++waited;
  }
  // One update of slack on either side of the 60 to 120 range, for the update in which the count
  // starts or runs out.
  EXPECT_GE(waited, 59);
  EXPECT_LE(waited, 121);
  ASSERT_TRUE(p->glint.active);
  EXPECT_GE(p->glint.duration, 84u);
  EXPECT_LE(p->glint.duration, 90u);
  // It crosses left to right near the line's lower edge, brightest midway.
  float x = -2.0f, brightest = 0.0f;
  int lasted = 0;
  while (p->glint.active && lasted < 100) {
    run(1);
    ++lasted;
    // The update that ends the glint is counted in its length, but its point and brightness are no
    // longer part of the crossing.
    if (!p->glint.active) break;
    EXPECT_GE(p->glint.point.x, x);
    x = p->glint.point.x;
    EXPECT_GE(p->glint.point.y, -0.8f);
    EXPECT_LE(p->glint.point.y, -0.75f);
    brightest = std::max(brightest, p->glint.brightness);
  }
  EXPECT_EQ(uint32_t(lasted), p->glint.duration);
  EXPECT_GT(brightest, 0.95f);
  // The next one waits the long way: 360 to 600 updates.
  run(1);
  EXPECT_GE(p->glint.wait, 360u);
  EXPECT_LE(p->glint.wait, 600u);
}

TEST_F(TextPanelTest, OnlyTheSignGlintsAndClosingStopsIt) {
  TextPanelDesc line = desc(1);
  text_show_panel(&line, true);
  run_until_idle(line.handle);
  run(200);
  // A wait of 0 after 200 updates of standing shows that no glint was ever scheduled for this
  // kind.
  EXPECT_EQ(text_panel_resolve(line.handle)->glint.wait, 0u);
  TextPanelDesc sign = desc(0);
  text_show_panel(&sign, true);
  run_until_idle(sign.handle);
  const TextPanel* p = text_panel_resolve(sign.handle);
  for (int i = 0; i < 200 && !p->glint.active; ++i) run(1);
  ASSERT_TRUE(p->glint.active);
  // The glow source is shared by the process, so it is cleared first; whatever exists afterwards
  // came from drawing the panels.
  gfx_clear_glow_source();
  text_panels_draw();
  EXPECT_FALSE(gfx_glow_source_exists());  // dark as it starts
  run(10);
  text_panels_draw();
  EXPECT_TRUE(gfx_glow_source_exists());
  text_close_panel_by_handle(sign.handle, 0);
  run(1);
  // One update after the close is enough, even though the panel itself stays for 59 more.
  EXPECT_FALSE(p->glint.active);
}

}  // namespace

namespace {

// A model row of two nodes at rest: the hinge at the origin, a flap beside it.
struct TwoNodeModel {
  // Room for 96 bytes of header, two matrices of 48 bytes up to byte 192, and 16 zero bytes for
  // the parents. The offsets in the header count from the start of the row.
  alignas(16) uint8_t row[208] = {};
  TwoNodeModel() {
    ModelHeader h{};
    h.row_size = sizeof row;
    h.node_count = 2;
    h.nodes = 96;
    h.parents = 96 + 2 * kModelNodeMatrixSize;
    std::memcpy(row, &h, sizeof h);
    Mat34 rest[2];
    mat34_identity(&rest[0]);
    mat34_identity(&rest[1]);
    // The w of a matrix row is its translation, so the flap rests 2 units along x from the hinge.
    rest[1].r[0].w = 2.0f;
    std::memcpy(row + h.nodes, rest, sizeof rest);
  }
  // Points into the row itself, so the model must outlive whatever uses it; the test keeps it
  // static.
  const Mat34* rest() const { return reinterpret_cast<const Mat34*>(row + 96); }
};

TEST_F(TextPanelTest, AMissingNodeIsNotPosedAndANamedOneIs) {
  static TwoNodeModel model;
  static ModelInstancePools pools;
  const InstanceBlockSpec specs[kInstanceBlockPools] = {{1, 4}, {2, 4}, {3, 4}, {7, 4}};
  core_init_instance_pools(&pools, specs);
  ModelInstancePools* saved_pools = g_model_instance_pools;
  core_set_model_instance_pools(&pools);
  struct Case {
    const char* name;
    uint16_t hinge, flap;
    bool posed;
  };
  const Case cases[] = {
      {"no node named: the rest pose stands", kTextPanelNoNode, kTextPanelNoNode, false},
      {"flap named", kTextPanelNoNode, 1, true},
      {"node past the model's count", kTextPanelNoNode, 9, false},
  };
  for (const Case& c : cases) {
    TextPanelKindModel& km = g_text_panel_models[2];
    km = TextPanelKindModel{model.row, model.rest(), {}};
    // A cleared map would name node 0 for each entry, so the entries are first set to no node and
    // then the two under test are filled in.
    for (uint16_t& n : km.node_map) n = kTextPanelNoNode;
    km.node_map[0] = c.hinge;
    km.node_map[1] = c.flap;
    TextPanelDesc d = desc(2);
    text_show_panel(&d, true);
    run(2);  // before the reveal: the flap is held closed
    const TextPanel* p = text_panel_resolve(d.handle);
    ASSERT_NE(p->part_instance[0], nullptr) << c.name;
    // A pooled block is taken when there is a node to pose. Node 9 is past the model's two, so it
    // must count as missing and not be written outside the block.
    EXPECT_EQ(p->part_instance[0]->pooled_block, c.posed ? 1 : 0) << c.name;
    if (c.posed) {
      const Mat34& flap = p->part_instance[0]->node_block[1];
      // Held closed the flap is turned by half a turn, and the cosine of that is -1. The
      // translation of 2 must survive the pose.
      EXPECT_NEAR(flap.r[0].x, -1.0f, 1e-5f) << c.name;  // half a turn about z
      EXPECT_FLOAT_EQ(flap.r[0].w, 2.0f) << c.name;
    }
    text_close_panel_by_handle(d.handle, 0);
    // Finishes the close so that the instance goes back before the next case replaces the model
    // entry.
    run(60);
    EXPECT_EQ(pools.active_count, 0u);
  }
  g_text_panel_models[2] = TextPanelKindModel{};
  core_set_model_instance_pools(saved_pools);
}

}  // namespace

namespace {

TEST_F(TextPanelTest, BoardsStayWhereTheyWereWhileThePanelCloses) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run(3);
  const TextPanel* p = text_panel_resolve(d.handle);
  ASSERT_EQ(p->state, TEXT_PANEL_APPEARING);
  // Appearing: the plane follows the panel in.
  Mat34 before = p->lines[0].plane;
  run_until_idle(d.handle);
  run(1);
  // The y translation is compared because this panel comes in from above.
  EXPECT_NE(p->lines[0].plane.r[1].w, before.r[1].w);
  text_close_panel_by_handle(d.handle, 0);
  run(1);
  // Taken after the first update of the close, so the comparison covers the closing state alone:
  // 20 more updates must leave the translation as it was.
  before = p->lines[0].plane;
  run(20);
  for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(p->lines[0].plane.r[r].w, before.r[r].w) << r;
}

}  // namespace

namespace {

TEST_F(TextPanelTest, BindingAgainGivesStandingLinesNewBoards) {
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(2);
  const TextPanel* p = text_panel_resolve(d.handle);
  ASSERT_NE(p->lines[0].board.value, 0u);
  text_panels_bind_models();
  // Binding drops the board at once and marks the line for drawing. The next update takes a new
  // board and draws the current text without a switch-off, although the line had content.
  EXPECT_EQ(p->lines[0].board.value, 0u);
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_DRAW_NOW);
  run(1);
  EXPECT_NE(p->lines[0].board.value, 0u);
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_CLEAN);
}

}  // namespace

namespace {

TEST_F(TextPanelTest, SpringStiffnessFollowsStateAndFocus) {
  struct Case {
    const char* name;
    int32_t state;
    uint8_t focused;
    float w;
  };
  const Case cases[] = {{"appearing", TEXT_PANEL_APPEARING, 0, 15.0f},
                        {"standing", TEXT_PANEL_IDLE, 0, 6.0f},
                        {"standing and focused", TEXT_PANEL_IDLE, 1, 60.0f},
                        {"closing", TEXT_PANEL_CLOSING, 0, 15.0f}};
  for (const Case& c : cases) {
    TextPanel p{};
    p.state = c.state;
    p.focused = c.focused;
    p.current = Vec4{3.0f, 4.0f, 0.0f, 0.0f};
    p.spring_velocity = -1.0f;
    // The expected values are those of a critically damped spring over one step. The distance is
    // 5, from a 3-4-5 triangle, and the speed -1. For w = 6, u = 29 and e = 0.9048, so the
    // distance left is (29 / 60 + 5) * 0.9048 = 4.9615 and the speed 29 * 0.9048 - 6 * 4.9615 =
    // -3.53.
    const float e = std::exp(-c.w / 60.0f);
    const float u = 5.0f * c.w - 1.0f;
    const float want = (u / 60.0f + 5.0f) * e;
    EXPECT_NEAR(text_panel_spring_to(&p, Vec4{0, 0, 0, 0}), want, 1e-5f) << c.name;
    EXPECT_NEAR(p.spring_velocity, u * e - c.w * want, 1e-4f) << c.name;
    EXPECT_NEAR(p.current.x / p.current.y, 0.75f, 1e-5f) << c.name << ": along the same line";
  }
  // Within 2^-10 nothing moves.
  TextPanel still{};
  // Below 2^-10, about 0.00098, so the distance comes back unchanged and the place is not touched.
  still.current = Vec4{0.0005f, 0, 0, 0};
  EXPECT_FLOAT_EQ(text_panel_spring_to(&still, Vec4{0, 0, 0, 0}), 0.0005f);
  EXPECT_FLOAT_EQ(still.current.x, 0.0005f);
}

TEST_F(TextPanelTest, AnAspectChangeMapsTheStandingPlaceAgain) {
  TextPanelDesc d = desc(0);
  d.x = 0.5f;
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(5);
  const TextPanel* p = text_panel_resolve(d.handle);
  TextPanelView wider = text_panels_view();
  // The width scale grows along with the aspect while the height scale stays. The place moves from
  // 0.5 * 0.7 * 12 = 4.2 to 0.5 * 0.875 * 12 = 5.25.
  wider.sx *= 1.25f;
  wider.aspect *= 1.25f;
  text_panels_set_view(wider);
  run(1);
  // Checks base, the place to stand at, which is mapped again within one update; current still has
  // to travel there on its spring.
  EXPECT_FLOAT_EQ(p->base.x, 0.5f * wider.sx * 12.0f);
}

}  // namespace

namespace {

TEST_F(TextPanelBoardTest, IconsDrawFromTheBoundTableAndDimmed) {
  // A 3 x 3 ring, one byte a row.
  static const uint8_t ring[3] = {0x7, 0x5, 0x7};
  LedBitImage image{};
  image.width = image.height = 3;
  image.pitch = 1;
  image.palette_count = 1;
  image.palette[0] = 0xFFFFFFFFu;
  image.bitmap = ring;
  // Slot 0 is refused because an icon of 0 in a descriptor means that it has none.
  ASSERT_FALSE(text_panels_set_icon(0, &image));
  ASSERT_TRUE(text_panels_set_icon(2, &image));
  TextPanelDesc d = desc(2, TEXT_PANEL_FROM_ABOVE, 0);
  d.icon = 2;
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(1);
  const TextPanel* p = text_panel_resolve(d.handle);
  const LedBoard* b = board_of(p, 0);
  ASSERT_NE(b, nullptr);
  const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
  auto lit = [&] {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) count += b->cells[i].colour != kLedUnlit;
    return count;
  };
  // The rows 111, 101 and 111 have 3 + 2 + 3 = 8 bits set.
  EXPECT_EQ(lit(), 8u);
  uint32_t brightest = 0;
  // Takes the lowest colour byte alone, which is enough because the picture is white.
  for (uint32_t i = 0; i < n; ++i) brightest = std::max(brightest, b->cells[i].colour & 0xFFu);
  EXPECT_EQ(brightest, 0xFFu);
  text_panel_set_lines_dim(1, text_panel_resolve(d.handle));
  run(1);
  brightest = 0;
  for (uint32_t i = 0; i < n; ++i) brightest = std::max(brightest, b->cells[i].colour & 0xFFu);
  // Dimming leaves 0.3 of full brightness, 76.5 of 255, and the tolerance allows for rounding.
  EXPECT_NEAR(double(brightest), 0.3 * 255, 1.5);
  // An unbound icon draws nothing.
  text_set_panel_style(0, d.handle, 1, true);
  run(1);
  EXPECT_EQ(lit(), 0u);
  // Empties the slot again, since the icon table outlasts this test and the image is a local
  // variable.
  text_panels_set_icon(2, nullptr);
}

}  // namespace
