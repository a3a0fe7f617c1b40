// Page selection lists: navigation with wrap and repeat, the scrolling
// list's wheel, centring, thumb and row hot-spots.
#include "frontend/pages/selector.h"

#include <string>
#include <vector>

#include "../fe_widget_fixture.h"
#include "frontend/pages/utils.h"
#include "input/input.h"

namespace {

// Its address is what matters: the tests recognise a row's hot-spot by comparing the click pointer
// with this function.
int32_t fe_sel_click(uint32_t, uint32_t) { return 1; }

struct FeSelectorTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    // Both frames are cleared so that no wheel movement or button from an earlier test reaches the
    // list.
    g_pointer_current = g_pointer_previous = PointerFrame{};
    list_ = FeScrollSelector{};
    list_.base.ops = &kFeSelectorBaseOps;
  }
  // Frames of the scrolling list, returning the hot-spots it registered.
  std::vector<Hotspot> scroll_frame(uint32_t count, const AnchoredRect& rect) {
    // Runs one frame of the list with rows 30 high and copies the hot-spots out, so that a later
    // frame cannot change the result. The count is narrowed to eight bits and must stay at or
    // below 255.
    new_frame();
    list_.base.count = uint8_t(count);
    fe_scroll_list_update(&list_, rect, 27.0f, 30.0f, fe_sel_click, 77);
    return std::vector<Hotspot>(g_ui_pointer.hotspots, g_ui_pointer.hotspots + g_ui_pointer.hotspot_count);
  }
  static uint32_t thumbs(const std::vector<Hotspot>& spots) {
    uint32_t n = 0;
    for (const Hotspot& h : spots) n += h.click == fe_scroll_thumb_grab;
    return n;
  }
  FeScrollSelector list_;
  const AnchoredRect view_{0, 0, 600, 350, 0, 0};  // content 300 high: 10 rows of 30 visible
};

// The first two NavActions fields are the presses of down and up, the last two the same keys held.
// From row 0, repeats at about frames 16, 22 and 28 reach row 3; the rest of the 60 frames would
// bring the selection round to row 0 if a repeat could wrap.
TEST_F(FeSelectorTest, NavigationWrapsOnPressesAndRepeatsWithoutWrapping) {
  FeSelector s{};
  s.ops = &kFeSelectorBaseOps;
  fe_selector_open(&s, 4, 3);
  g_fe_fake.nav = NavActions{true, false, true, false};
  EXPECT_TRUE(fe_selector_nav(&s));
  EXPECT_EQ(s.selected, 0) << "down on the last row selects the first";
  EXPECT_EQ(s.how_changed, kFeChangedByKeys);
  EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundMoved});
  g_fe_fake.nav = NavActions{false, false, true, false};
  std::vector<int> steps;
  for (int frame = 1; frame <= 60; ++frame)
    if (fe_selector_nav(&s)) steps.push_back(frame);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_NEAR(steps[0], 16, 1) << "first repeat after 0.25 s";
  EXPECT_NEAR(steps[1] - steps[0], 6, 1) << "then every 0.1 s";
  EXPECT_EQ(s.selected, 3) << "holding stops at the end";
}

// With no rows there is nothing to wrap to: stepping up from row 0 would give -1. Both directions
// must therefore report no change and make no sound.
TEST_F(FeSelectorTest, FaultAnEmptySelectorNeverSteps) {
  FeSelector s{};
  s.ops = &kFeSelectorBaseOps;
  fe_selector_open(&s, 0, 0);
  g_fe_fake.nav = NavActions{true, false, true, false};
  EXPECT_FALSE(fe_selector_nav(&s));
  g_fe_fake.nav = NavActions{false, true, false, true};
  EXPECT_FALSE(fe_selector_nav(&s));
  EXPECT_EQ(s.selected, 0);
  EXPECT_TRUE(g_fe_fake.sounds.empty());
}

// Five rows of 30 plus the 10 of padding make 160, well under the 300 visible, so there is no
// distance to scroll.
TEST_F(FeSelectorTest, AListThatFitsHasNoBarAndIgnoresTheWheel) {
  g_pointer_current.wheel = -2.0f;
  const std::vector<Hotspot> spots = scroll_frame(5, view_);
  EXPECT_EQ(thumbs(spots), 0u);
  EXPECT_EQ(spots.size(), 5u) << "every row has its hot-spot";
  EXPECT_EQ(list_.offset, 0.0f);
}

TEST_F(FeSelectorTest, KeysCentreTheSelectionAndThePointerDoesNot) {
  list_.base.selected = 20;
  scroll_frame(40, view_);
  EXPECT_FLOAT_EQ(list_.offset, fe_scroll_target(300.0f, 40 * 30 + 10, 30, 600));
  EXPECT_FLOAT_EQ(list_.offset, 600 + 15 - 150);
  // A selection made by the pointer holds back the centring, which would otherwise undo the
  // wheel's movement in the same frame.
  list_.base.how_changed = kFeChangedByPointer;
  g_pointer_current.wheel = 2.0f;
  scroll_frame(40, view_);
  EXPECT_FLOAT_EQ(list_.offset, 465 - 60) << "the wheel moves two rows; no re-centring";
  // The press moves the selection to row 21 and marks it as changed by keys, so the offset follows
  // the row again: 630 + 15 - 150 = 495.
  g_fe_fake.nav = NavActions{true, false, true, false};
  g_pointer_current.wheel = 0.0f;
  scroll_frame(40, view_);
  EXPECT_EQ(list_.base.selected, 21);
  EXPECT_FLOAT_EQ(list_.offset, 630 + 15 - 150) << "a key press centres again";
}

// The target puts the row's middle at the view's middle, then clamps it to 0 and total minus
// visible, here 1210 - 300 = 910. The first row would give 0 + 15 - 150 = -135 and becomes 0; the
// last gives 1035 and becomes 910.
TEST_F(FeSelectorTest, CentringStaysInsideTheContent) {
  const struct {
    const char* name;
    float row_top, offset;
  } cases[] = {{"first row", 0, 0}, {"middle", 300, 165}, {"last row", 1170, 910}, {"past the end", 5000, 910}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(fe_scroll_target(300, 1210, 30, c.row_top), c.offset) << c.name;
}

TEST_F(FeSelectorTest, PartlyHiddenRowsGetNoHotSpot) {
  list_.base.how_changed = kFeChangedByPointer;
  list_.offset = 15.0f;  // half a row scrolled out at the top
  const std::vector<Hotspot> spots = scroll_frame(40, view_);
  EXPECT_EQ(thumbs(spots), 1u);
  // With 10 of padding and an offset of 15, row i starts at 30 * i - 5. Row 9 ends at 295 and fits
  // in the 300 visible; row 10 ends at 325 and does not.
  std::vector<uint32_t> rows;
  for (const Hotspot& h : spots)
    if (h.click == fe_sel_click) rows.push_back(h.b);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), 1u) << "row 0 is cut at the top";
  EXPECT_EQ(rows.size(), 9u) << "and row 10 at the bottom";
}

TEST_F(FeSelectorTest, RowHotSpotsAreEveryWhollyVisibleRowAtAnyOffset) {
  list_.base.how_changed = kFeChangedByPointer;
  FeScrollLayout layout;
  fe_scroll_list_layout(&layout, view_, 0, 27.0f);
  // The values sit on and just beside row boundaries, where rounding could gain or lose a row. The
  // last lies far beyond the content.
  for (const float offset : {0.0f, 10.0f, 15.0f, 29.999f, 30.0f, 30.001f, 40.0f, 270.5f, 899.0f, 900.0f, 1e6f}) {
    list_.offset = offset;
    const std::vector<Hotspot> spots = scroll_frame(40, view_);
    std::vector<uint32_t> rows, expected;
    for (const Hotspot& h : spots)
      if (h.click == fe_sel_click) rows.push_back(h.b);
    // Every row scanned by its rect, as a list without a window would.
    for (uint32_t i = 0; i < 40; ++i) {
      // Reads the list's own offset after the frame, not the loop's value, because the update
      // clamps it. The 10 is the padding above the first row.
      const float top = layout.content.top + 10.0f - list_.offset + float(i) * 30.0f;
      if (fe_rect_contains(layout.content, AnchoredRect{layout.row_left, top, layout.row_right, top + 30.0f, 0, 0}))
        expected.push_back(i);
    }
    EXPECT_EQ(rows, expected) << "offset " << offset;
  }
}

// The thumb is visible * visible / total, but at least 20: 300 * 300 / 600 = 150, while a total of
// 100000 gives 0.9 and is raised to 20. At the end it has travelled the track's remaining 280,
// from 25 to 305.
TEST_F(FeSelectorTest, TheThumbIsNeverShorterThan20) {
  FeScrollLayout layout;
  fe_scroll_list_layout(&layout, view_, 0, 27.0f);
  const struct {
    const char* name;
    float total, offset, height, top;
  } cases[] = {
      {"half the content", 600, 0, 150, 25},
      {"half, scrolled to the end", 600, 300, 150, 175},
      {"a long list", 100000, 0, 20, 25},
      {"a long list at the end", 100000, 99700, 20, 305},
  };
  for (const auto& c : cases) {
    list_.total = c.total;
    list_.offset = c.offset;
    AnchoredRect track, thumb;
    ASSERT_TRUE(fe_scroll_thumb(layout, list_, &track, &thumb)) << c.name;
    EXPECT_FLOAT_EQ(thumb.bottom - thumb.top, c.height) << c.name;
    EXPECT_FLOAT_EQ(thumb.top, c.top) << c.name;
    EXPECT_FLOAT_EQ(track.right - track.left, 20.0f) << c.name;
  }
}

TEST_F(FeSelectorTest, DraggingTheThumbScrollsInProportion) {
  // A frame has to run first, since it registers the thumb's hot-spot that the grab needs.
  scroll_frame(40, view_);
  g_ui_pointer.position = AnchoredPoint{0, 100, 0};
  // The thumb's hot-spot names the list's slot (other lists may hold others).
  uint32_t slot = 0;
  for (uint32_t i = 0; i < g_ui_pointer.hotspot_count; ++i)
    if (g_ui_pointer.hotspots[i].click == fe_scroll_thumb_grab) slot = g_ui_pointer.hotspots[i].a;
  EXPECT_EQ(fe_scroll_thumb_grab(slot, 0), 1);
  ASSERT_TRUE(list_.dragging);
  g_pointer_current.buttons = 1;
  list_.offset = 0.0f;
  g_ui_pointer.position.y = 110.0f;
  fe_scroll_update(&list_, 1210, 300, 30);
  const float thumb = std::max(20.0f, 300.0f * 300.0f / 1210.0f);
  // Pointer travel is scaled by hidden content over free track. The thumb is about 74.4 high, so
  // 10 units scroll 10 * 910 / 225.6, about 40.3.
  EXPECT_NEAR(list_.offset, 10.0f * 910.0f / (300.0f - thumb), 1e-3f);
  // The grab point follows the pointer, so the next frame adds only the movement made since this
  // one.
  EXPECT_NEAR(list_.grab_y, 110.0f, 1e-3f);
  g_pointer_current.buttons = 0;
  fe_scroll_update(&list_, 1210, 300, 30);
  EXPECT_FALSE(list_.dragging) << "released";
}

// The drag divides by the view's height less the thumb's. With the thumb at its minimum of 20,
// these views leave 0, -10 and -20, so the offset must stay as it was.
TEST_F(FeSelectorTest, FaultAViewNoTallerThanTheThumbDoesNotDrag) {
  for (float visible : {20.0f, 10.0f, 0.0f}) {
    list_.dragging = 1;
    list_.offset = 5.0f;
    list_.grab_y = 0.0f;
    g_pointer_current.buttons = 1;
    g_ui_pointer.position.y = 50.0f;
    fe_scroll_update(&list_, 1000.0f, visible, 30.0f);
    EXPECT_EQ(list_.offset, 5.0f) << visible;
  }
}

}  // namespace
