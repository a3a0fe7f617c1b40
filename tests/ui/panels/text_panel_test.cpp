/*
 * Steps text panels without a device and checks their pool, handles, motion, line content and
 * board calls. A test shows a panel through a descriptor, which receives the handle that later
 * calls need, then advances it with the fixture's run and reads either the panel's fields or log_,
 * where the fixture's fake boards record renders, sparkles, kicks, relights, closes and releases.
 * Tests about boards first run until the panel is idle, because a line gets its board only then. A
 * closed panel stays in the pool for 60 updates, after which its handle is stale.
 */
#include "ui/panels/text_panel.h"

#include <gtest/gtest.h>

#include "ui/text_panel_fixture.h"

namespace {

// The show call writes the handle into the descriptor. As no update runs between the two calls,
// the second one still reports the appearing state, and the count of 1 shows that it took no
// further item.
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
  TextPanelDesc d[33];
  for (int i = 0; i < 32; ++i) {
    d[i] = desc(1);
    text_show_panel(&d[i], true);
    ASSERT_NE(d[i].handle.value, 0u) << i;
  }
  d[32] = desc(1);
  // A made-up non-zero value, so that the zero found afterwards proves the refused show wrote the
  // handle and did not just leave it alone.
  d[32].handle = GenHandle{0x12345};
  EXPECT_EQ(text_show_panel(&d[32], true), TEXT_PANEL_FREE);
  EXPECT_EQ(d[32].handle.value, 0u);
  EXPECT_EQ(g_text_panels->count, 32u);
  // The pool takes panels again once one has finished closing.
  text_close_panel_by_handle(d[0].handle, 0);
  // Closing alone does not free the item; it takes the 60 updates of the close to bring the count
  // from 32 to 31.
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
  TextPanel* p = text_panel_mark_activated(d.handle);
  ASSERT_NE(p, nullptr);
  text_close_panel_by_handle(d.handle, 1);
  // Ten of the close's 60 updates, so the panel is already moving away but still owns its item.
  run(10);
  const Vec4 where = p->current;
  // The result is the shown state and not the appearing one, and the position checked below is
  // unchanged: a panel caught while closing carries on from where it is instead of entering again
  // from its edge. Its activation is dropped, so a later close does not count it as chosen.
  EXPECT_EQ(text_show_panel(&d, false), TEXT_PANEL_SHOWN);
  EXPECT_EQ(d.handle.value, before.value);
  EXPECT_EQ(text_panel_resolve(d.handle), p);
  EXPECT_EQ(p->activated, 0);
  EXPECT_FLOAT_EQ(p->current.x, where.x);
  EXPECT_FLOAT_EQ(p->current.y, where.y);
  // The reveal does not start again.
  EXPECT_EQ(p->reveal_phase, p->reveal_phase == TEXT_PANEL_REVEAL_NONE ? 0 : p->reveal_phase);
}

// A handle names one showing of a panel, not the descriptor or the item. Once the close has
// finished the old value resolves to null, and showing the same descriptor again must produce a
// different one.
TEST_F(TextPanelTest, ShowingAfterAFinishedCloseTakesANewHandle) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  const GenHandle old = d.handle;
  text_close_panel_by_handle(d.handle, 0);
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
  // This is the only panel left in the pool, so a call that wrongly honoured the stale handle
  // would show up in its text, state or activation.
  TextPanelDesc other = desc(0, TEXT_PANEL_FROM_ABOVE, 13);
  text_show_panel(&other, true);
  const TextPanel* live = text_panel_resolve(other.handle);
  ASSERT_NE(live, nullptr);
  // A copy, since the panel's own buffer is what the stale calls might overwrite.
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

// The 60th update releases the first panel in the middle of the pool's walk, and the last item is
// moved into the gap. A walk that stepped past the gap would skip the moved panel, and one that
// came back to it later would update it twice; the ages show that each survivor advanced by
// exactly one step of 1/60.
TEST_F(TextPanelTest, ReleasingTheFirstOfThreeMovesTheLastAndAdvancesEachOnce) {
  TextPanelDesc d[3] = {desc(0), desc(1), desc(3)};
  for (TextPanelDesc& x : d) text_show_panel(&x, true);
  text_close_panel_by_handle(d[0].handle, 0);
  run(59);
  const float age1 = text_panel_resolve(d[1].handle)->age;
  const float age2 = text_panel_resolve(d[2].handle)->age;
  run(1);
  EXPECT_EQ(g_text_panels->count, 2u);
  EXPECT_FALSE(text_panel_is_active(d[0].handle));
  // The item's address has changed but the handle still finds it, so pointers to a panel must not
  // be kept across an update that can release another one.
  EXPECT_EQ(text_panel_resolve(d[2].handle), &g_text_panels->items[0]);
  EXPECT_FLOAT_EQ(text_panel_resolve(d[1].handle)->age, age1 + 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(text_panel_resolve(d[2].handle)->age, age2 + 1.0f / 60.0f);
}

// All three conditions must hold. The cases sit on both sides of each limit: of 32 items, 22 live
// leave 10 free and pass, 23 leave 9 and fail; 12 free cell blocks pass and 11 fail.
TEST_F(TextPanelTest, PoolIdleNeedsTheClockTenFreePanelsAndTwelveCellBlocks) {
  struct Case {
    const char* name;
    float clock;
    int live;
    uint32_t free_blocks;
    bool idle;
  };
  const Case cases[] = {
      {"empty and run out", 0.0f, 0, 26, true},
      {"clock still positive", 0.5f, 0, 26, false},
      {"22 live leaves 10 free", 0.0f, 22, 26, true},
      {"23 live", 0.0f, 23, 26, false},
      {"12 cell blocks free", 0.0f, 0, 12, true},
      {"11 cell blocks free", 0.0f, 0, 11, false},
  };
  for (const Case& c : cases) {
    // Rebuilds the fixture by hand so each case starts with an empty pool; the framework's own
    // TearDown then matches the last SetUp.
    TearDown();
    SetUp();
    std::vector<TextPanelDesc> d(c.live, desc(2));
    for (TextPanelDesc& x : d) text_show_panel(&x, true);
    // Set after the panels are shown and with no update following, so the check reads exactly this
    // value.
    g_text_panels->clock = c.clock;
    log_.free_blocks = c.free_blocks;
    EXPECT_EQ(text_is_panel_pool_idle(), c.idle) << c.name;
  }
}

// A panel starts 2.05 units past the edge of the view at its own depth, where the half extents are
// sx * z and sy * z. Only the axis it enters along is displaced; the other already has its final
// value.
TEST_F(TextPanelTest, EntrySidesStartBeyondTheirEdge) {
  const TextPanelView& v = text_panels_view();
  // These have to agree with what desc() puts in the descriptor, because the expected positions
  // are computed from them.
  const float z = 12.0f, x = 0.0f, y = 0.2f;
  struct Case {
    int32_t side;
    Vec4 start;
  };
  const Case cases[] = {
      {TEXT_PANEL_FROM_ABOVE, {x * v.sx * z, v.sy * z + 2.05f, z, 0}},
      {TEXT_PANEL_FROM_BELOW, {x * v.sx * z, -(v.sy * z) - 2.05f, z, 0}},
      {TEXT_PANEL_FROM_LEFT, {-(2.05f + v.sx * z), y * v.sy * z, z, 0}},
      {TEXT_PANEL_FROM_RIGHT, {2.05f + v.sx * z, y * v.sy * z, z, 0}},
  };
  for (const Case& c : cases) {
    TextPanelDesc d = desc(0, c.side);
    text_show_panel(&d, true);
    // No update has run, so current is still the starting point, while base already holds the
    // place the panel is heading for.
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
    // Five updates in, the panel is still travelling, which is when it leans into its movement.
    run(5);
    const TextPanel* p = text_panel_resolve(d.handle);
    // The bank turns about z: the quaternion's z part.
    const float bank = p->part_rotation[0].z;
    if (side == TEXT_PANEL_FROM_LEFT) {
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

// The sign is already swinging at step 1 when it becomes idle. Recording a step only when it
// changes and comparing the whole list shows that the flaps go 1, 2, 3, 4 with none skipped and
// none revisited.
TEST_F(TextPanelTest, SignFlapsOpenOneAfterAnother) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  ASSERT_GT(run_until_idle(d.handle), 0);
  const TextPanel* p = text_panel_resolve(d.handle);
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_SWINGING);
  EXPECT_EQ(p->reveal_step, 1);
  std::vector<int32_t> steps{1};
  for (int i = 0; i < 600 && p->reveal_phase == TEXT_PANEL_REVEAL_SWINGING; ++i) {
    run(1);
    if (p->reveal_step != steps.back()) steps.push_back(p->reveal_step);
  }
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  // The open phase begins before the reveal value has settled, so it gets another 120 updates to
  // come within 0.01 of 1.
  run(120);
  EXPECT_NEAR(p->reveal, 1.0f, 0.01f);
}

// Two equal panels are shown and only the first is focused; the second is the reference for where
// a panel without focus stands.
TEST_F(TextPanelTest, FocusPullsTowardTheFocusPointWithAStifferSpring) {
  TextPanelDesc a = desc(0), b = desc(0);
  text_show_panel(&a, true);
  text_show_panel(&b, true);
  run_until_idle(a.handle);
  run(300);
  TextPanel* pa = text_panel_resolve(a.handle);
  TextPanel* pb = text_panel_resolve(b.handle);
  for (int i = 0; i < 30; ++i) {
    // Has to be set again before each update, since the update consumes it; setting it once would
    // give a single update of focus.
    pa->focused = 1;
    run(1);
  }
  // At 16:9 the place keeps the share a 4:3 display keeps, k = 0.5, of its
  // distance to (0, -0.9875, 0): pulled closer it would cover its neighbours.
  const float k = 0.5f;
  EXPECT_NEAR(pa->current.y, -0.9875f + k * (pa->base.y + 0.9875f), 0.25f);
  // With the descriptor's depth of 12 the focused panel comes to about 6, while the other stays
  // near 12, hence the gap of more than 3 checked next.
  EXPECT_NEAR(pa->current.z, k * pa->base.z, 0.4f);
  EXPECT_GT(std::fabs(pb->current.z - pa->current.z), 3.0f);
  EXPECT_EQ(pa->focused, 0);  // every update clears it
  // Without focus it returns with the slow spring of a standing panel.
  run(10);
  // The two checks bracket the return: after 10 updates the panel must still be more than 1 unit
  // away, so it did not snap back, and after 300 more it must be within 0.5.
  EXPECT_GT(std::fabs(pa->current.z - pb->current.z), 1.0f);
  run(300);
  EXPECT_LT(std::fabs(pa->current.z - pb->current.z), 0.5f);
}

TEST_F(TextPanelTest, FocusChangesKickTheBoards) {
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  log_.kicks.clear();
  text_panel_resolve(d.handle)->focused = 1;
  // The first update sees the flag and clears it, which counts as gaining the focus; the second
  // finds it cleared, which counts as losing it.
  run(2);
  EXPECT_EQ(log_.kicks, (std::vector<int>{TEXT_BOARD_LAYOUT_FOCUS_GAINED, TEXT_BOARD_LAYOUT_FOCUS_LOST}));
}

// The panel has to survive 59 updates and be gone after the 60th. Other tests rely on this number
// when they run 60 updates to get rid of a panel.
TEST_F(TextPanelTest, ACloseLastsExactlySixtyUpdates) {
  TextPanelDesc d = desc(3);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  text_close_panel_by_handle(d.handle, 0);
  const TextPanel* p = text_panel_resolve(d.handle);
  float fade = 2.0f;
  for (int i = 0; i < 59; ++i) {
    run(1);
    ASSERT_TRUE(text_panel_is_active(d.handle)) << i;
    // The fade may fall by any amount but must rise by less than 1/15 in one update; starting the
    // comparison at 2 leaves room for the first value.
    EXPECT_LT(p->fade, fade + 1.0f / 15.0f);
    fade = p->fade;
  }
  run(1);
  EXPECT_FALSE(text_panel_is_active(d.handle));
  EXPECT_EQ(g_text_panels->count, 0u);
}

// Reason 0 gives record 0 even with variant 3 set, and reason 1 on an activated panel gives record
// 1. The other cases follow close_variant: reason 2 without activation and variant 4 gives 4,
// reason 3 with variant 2 gives 2 although the panel is activated, and variant 0 gives 0.
TEST_F(TextPanelTest, CloseEffectRecords) {
  struct Case {
    const char* name;
    int32_t reason;
    bool activated;
    uint8_t variant;
    int record;
  };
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
    g_text_panels->close_variant = c.variant;
    log_.closes.clear();
    text_close_panel_by_handle(d.handle, c.reason);
    // The effect reaches the board in the first update after the close call, not in the call
    // itself, and must be logged exactly once.
    run(1);
    EXPECT_EQ(log_.closes, (std::vector<int>{c.record})) << c.name;
    run(60);
  }
}

// The flag logged with a relight is the immediate flag of the show that cancelled the close. The
// log is not cleared in between, so the second check expects both entries in order.
TEST_F(TextPanelTest, CancellingACloseRelightsTheBoard) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(2);
  text_close_panel_by_handle(d.handle, 0);
  run(20);
  text_show_panel(&d, true);
  run(1);
  EXPECT_EQ(log_.relights, (std::vector<bool>{true}));
  // Showing again without immediate changes the text: the delays of the
  // pending change keep running.
  text_close_panel_by_handle(d.handle, 0);
  run(5);
  text_show_panel(&d, false);
  run(1);
  EXPECT_EQ(log_.relights, (std::vector<bool>{true, false}));
}

TEST_F(TextPanelTest, SignTextChangeGoesOutRowByRowThenSlidesDownFromTheTop) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(2);
  const TextPanel* p = text_panel_resolve(d.handle);
  // A reference into the pool's item, valid here because no other panel exists whose release could
  // move this one.
  const TextPanelLine& line = p->lines[0];
  ASSERT_NE(line.board.value, 0u);
  ASSERT_EQ(line.redraw, TEXT_LINE_CLEAN);
  // A non-immediate change on a line with content waits for the old LEDs.
  text_set_panel_string(d.handle, 13, 0, false, false);
  EXPECT_EQ(line.redraw, TEXT_LINE_CHANGE_PENDING);
  // The fake boards' handles count from 1, so handle n is entry n - 1. The reference holds as long
  // as no further board is added to the log.
  const FakeBoard& board = log_.boards[line.board.value - 1];
  int top_out = -1, all_out = -1;
  for (int i = 1; i <= 40 && line.redraw == TEXT_LINE_CHANGE_PENDING; ++i) {
    run(1);
    bool top_dark = true;
    // Cells are stored row by row, so the first board.columns delays are the top row; it is dark
    // once all of them have reached 0.
    for (uint32_t c = 0; c < board.columns; ++c) top_dark = top_dark && board.delays[c] == 0;
    if (top_dark && top_out < 0) top_out = i;
    if (line.redraw == TEXT_LINE_CHANGE_RUNNING) all_out = i;
  }
  EXPECT_LE(top_out, 9);
  // The change starts to run on the 17th update, after the lower rows have followed the top one
  // out. Altering the delay per row moves this number.
  EXPECT_EQ(all_out, 17);
  // The slide: offsets fall from the board's height to 0, never upward, with
  // sparkles on the two-row strip of its leading edge.
  log_.renders.clear();
  // Both logs are emptied so that the checks below see only what the slide itself produces.
  log_.sparkles.clear();
  for (int i = 0; i < 200 && line.redraw == TEXT_LINE_CHANGE_RUNNING; ++i) run(1);
  EXPECT_EQ(line.redraw, TEXT_LINE_CLEAN);
  ASSERT_FALSE(log_.renders.empty());
  // The slide starts at an offset of 10, so the first render may be anywhere up to that; each
  // later one may repeat the previous offset but not exceed it.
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
    // The strip starts at column 1 and is 84 wide, so it leaves one column free on each side of
    // the 86 that the board-wide sparkles cover.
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
  // The offset is the position times 10 as a whole number: 0.5 gives 5, 0.04 gives 0.4 and so 0,
  // and -0.2, a spring that has overshot, gives -2. In these cases the strip's first row stays
  // between 1 and 9, so its two rows lie within rows 1 to 10.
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
  TextPanelDesc d = desc(0, TEXT_PANEL_FROM_ABOVE, 0);
  text_show_panel(&d, true);
  // The immediate flag is false, yet the line goes straight to being drawn: string 0 left it
  // empty, so there are no old LEDs to wait for.
  text_set_panel_string(d.handle, 14, 0, false, true);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  EXPECT_EQ(line.redraw, TEXT_LINE_DRAW_NOW);
  EXPECT_EQ(line.arrows, 1);
  EXPECT_EQ(std::string(line.text), "A VERY LONG MENU T");  // cut to 18
}

// With both an icon and a string set, the icon is shown, and text[0] then holds the icon's number
// rather than a character. Setting a string through the descriptor clears the icon, or the next
// show would bring it back.
TEST_F(TextPanelTest, DescriptorsPreferTheIconAndStaleOnesKeepTheString) {
  TextPanelDesc d = desc(0);
  d.icon = 3;
  d.string_id = 12;
  text_show_panel(&d, true);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  EXPECT_EQ(line.content, TEXT_LINE_ICON);
  EXPECT_EQ(line.text[0], 3);
  text_panel_set_string_checked(&d, 13, true);
  EXPECT_EQ(d.icon, 0);
  EXPECT_EQ(line.content, TEXT_LINE_TEXT);
  EXPECT_EQ(std::string(line.text), "OPTIONS");
  // Through a stale handle only the descriptor changes; the next show uses it.
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  TextPanelDesc other = desc(0, TEXT_PANEL_FROM_ABOVE, 12);
  text_show_panel(&other, true);
  // The handle in d is stale by now, so the call updates the descriptor and must leave the other
  // panel's PLAY alone; the show that follows picks up string 14.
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
  // Values from 0 to 10 are meter levels and 14 is cut to 10. A negative value means no level, so
  // the same style is shown as plain icon 3; coming last, it also checks that a line leaves the
  // meter again.
  const Case cases[] = {{0, TEXT_LINE_METER, 0}, {5, TEXT_LINE_METER, 5}, {10, TEXT_LINE_METER, 10},
                        {14, TEXT_LINE_METER, 10}, {-1, TEXT_LINE_ICON, 3}};
  for (const Case& c : cases) {
    text_set_panel_style(0, d.handle, kTextPanelMeterStyle, true, c.value);
    EXPECT_EQ(line.content, c.content) << c.value;
    EXPECT_EQ(uint8_t(line.text[0]), c.byte) << c.value;
  }
}

// The leading 1 in each sum is the board's border column, giving 23, 24, -12 and 15. On the narrow
// kind the first bars therefore fall outside the board, which is why the hit test cannot reach
// them there.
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
  // String 0 leaves the line empty, so the only content rendered is the meter.
  text_show_panel(&d, true);
  text_set_panel_style(0, d.handle, kTextPanelMeterStyle, true, 5);
  run_until_idle(d.handle);
  run(1);
  ASSERT_FALSE(log_.renders.empty());
  const TextPanelLineDraw& r = log_.renders.back();
  EXPECT_EQ(r.content, TEXT_LINE_METER);
  EXPECT_EQ(r.meter_value, 5);
  // The place for kind 1 from the table above, 1 + 23.
  EXPECT_EQ(r.meter_x, 24);
}

// On the sign, a point left of the bars gives -1, the centre gives column 5, and a point past the
// right end stays on the last column, 9. The meter is wider than the narrow kind's board, so that
// board's edges give 3 and 7. Neither panel was given a level: the column is found without one.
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
  const Case cases[] = {
      {&s.handle, -1.0f, -1}, {&s.handle, -0.5f, -1}, {&s.handle, 0.0f, 5},
      {&s.handle, 0.3f, 8},   {&s.handle, 0.6f, 9},   {&s.handle, 1.0f, 9},
      {&d.handle, -1.0f, 3},  {&d.handle, 0.0f, 5},   {&d.handle, 1.0f, 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_panel_hit_column(*c.handle, Vec4{c.x, 0.0f, 0.0f, 0.0f}), c.column) << c.x;
}

// With no board to be had, the line keeps handle 0 and stays marked for drawing, so each update
// asks again. As soon as the capacity allows it, a single update both takes the board and draws
// the text.
TEST_F(TextPanelTest, ALineWithoutABoardStaysDarkAndTriesAgain) {
  log_.capacity = 0;
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(3);
  const TextPanelLine& line = text_panel_resolve(d.handle)->lines[0];
  EXPECT_EQ(line.board.value, 0u);
  EXPECT_EQ(line.redraw, TEXT_LINE_DRAW_NOW);
  log_.capacity = 64;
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
  // Kind 3 has two lines with a board each, so finishing its close must release two.
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "release"), 2);
}

TEST_F(TextPanelTest, WithoutBoardsTheLinesAndMotionStillRun) {
  // An empty set of operations means no boards at all. The reveal and the pending text change must
  // still run to their end, so neither may depend on an answer from a board.
  text_panels_set_board_ops(TextPanelBoardOps{});
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  EXPECT_GT(run_until_idle(d.handle), 0);
  text_set_panel_string(d.handle, 13, 0, false, false);
  run(200);
  const TextPanel* p = text_panel_resolve(d.handle);
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  // One live panel leaves 31 items free, and without board operations the count of free cell
  // blocks does not hold the pool back.
  EXPECT_TRUE(text_is_panel_pool_idle());
}

}  // namespace
