// Page step timing, digit groups, bit lists and rect utilities of the pages.
#include "frontend/page_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "fx/emitter_desc.h"

namespace {

TEST(FeFormatThousands, GroupsSignAndCut) {
  const struct {
    const char* name;
    int32_t value;
    size_t capacity;
    const char* want;
  } cases[] = {
      {"seven digits get two separators", 1234567, 32, "1,234,567"},
      {"negative four digits", -1234, 32, "-1,234"},
      {"three digits get none", 999, 32, "999"},
      {"six digits", 123456, 32, "123,456"},
      {"zero", 0, 32, "0"},
      {"six bytes cut after five characters", 1234567, 6, "1,234"},
      {"room for the terminator only", 1234, 1, ""},
      {"the most negative value", INT_MIN, 32, "-2,147,483,648"},
      {"the largest value", INT_MAX, 32, "2,147,483,647"},
  };
  for (const auto& c : cases) {
    char buf[32];
    // With the buffer full of 'x', a missing terminator shows as trailing letters in the compared
    // string.
    std::memset(buf, 'x', sizeof(buf));
    const size_t n = fe_format_thousands(buf, c.capacity, c.value);
    EXPECT_EQ(std::string(buf), c.want) << c.name;
    EXPECT_EQ(n, std::strlen(c.want)) << c.name;
    // The result counts characters without the terminator, so it stays below the capacity:
    // capacity 6 gives "1,234" and 5, capacity 1 gives an empty string and 0.
    EXPECT_LT(n, c.capacity) << c.name;
  }
}

TEST(FeBits, IndicesOfSetAndClearBits) {
  // Nine slots are enough, since bits 0 to 8 are the ones looked at by either function.
  uint32_t out[9];
  // 0x105 is 1 0000 0101 in binary, so bits 0, 2 and 8 come out, lowest first.
  EXPECT_EQ(fe_bits_to_indices(out, 0x105), 3u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 8u);
  EXPECT_EQ(fe_clear_bits_to_indices(out, 0x1ff), 0u);
  // 0x1fe has bit 0 as its one clear bit among the nine.
  EXPECT_EQ(fe_clear_bits_to_indices(out, 0x1fe), 1u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(fe_bits_to_indices(out, 0xfffffe00u), 0u) << "only nine bits count";
}

TEST(FePage, ClosingKeepsThePageShownThroughTheCloseCurve) {
  FePage page{};
  page.want_shown = 1;
  EXPECT_TRUE(fe_page_step(&page));
  // An infinite close_start means that no close is under way.
  EXPECT_TRUE(std::isinf(page.panel.close_start));
  page.want_shown = 0;
  int shown_frames = 0;
  while (fe_page_step(&page) && shown_frames < 1000) ++shown_frames;
  // 0.35 s at 60 steps a second is 21 frames; the bound of 20 leaves one frame for rounding.
  EXPECT_GE(shown_frames, 20) << "at least 0.35 s (21 frames) of closing";
  // The close lasts for the longer of the fixed 0.35 s and the style's longest emitter lifetime,
  // so a style with long-lived particles delays the hiding.
  const float length = std::max(0.35f, fe_panel_style_duration(fe_style_overlay));
  EXPECT_NEAR(shown_frames, length * 60.0f, 1.5f) << "and as long as the backdrop particles live";
  EXPECT_EQ(page.shown, 0);
}

TEST(FePage, OpeningClearsTheEdgeAndRestartsThePanel) {
  FePage page{};
  // Both fields start non-zero, so the zeroes checked below must come from the opening step.
  page.panel.open_time = 5.0;
  page.edge = 1;
  page.want_shown = 1;
  fe_page_step(&page);
  EXPECT_EQ(page.panel.open_time, 0.0);
  EXPECT_EQ(page.edge, 0);
}

TEST(FePage, StyleDurationIsTheLongestCompiledLifetime) {
  static EmitterDesc a, b;
  a.max_life = 0.8f;
  b.max_life = -3.0f;
  UiPanelStyle style = fe_style_front;
  style.emitters[0] = nullptr;
  style.emitters[1] = &b;
  style.emitters[2] = nullptr;
  // The null slots and the lifetime of -3 each count as 0, so the maximum is 0. Once the 0.8 s
  // emitter fills slot 2, the maximum becomes 0.8.
  EXPECT_EQ(fe_panel_style_duration(style), 0.0f) << "missing and negative count 0";
  style.emitters[2] = &a;
  EXPECT_EQ(fe_panel_style_duration(style), 0.8f);
}

TEST(FeCoverBoxes, CountsAreBoundedAndZeroCoversNothing) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  // Identical boxes leave the count as the one thing that decides whether r is covered.
  for (auto& b : g_fe_cover_boxes) b = AnchoredRect{0, 0, 100, 100, 0, 0};
  const AnchoredRect r{50, 50, 60, 60, 0, 0};
  const AnchoredRect away{500, 500, 600, 600, 0, 0};
  EXPECT_FALSE(fe_rect_covered(0, r));
  EXPECT_FALSE(fe_rect_covered(-3, r));
  EXPECT_TRUE(fe_rect_covered(1, r));
  EXPECT_TRUE(fe_rect_covered(1000, r)) << "a count above four reads the four boxes";
  // A rect outside the boxes shows that a large count is bounded and not simply answered with
  // true.
  EXPECT_FALSE(fe_rect_covered(1000, away));
}

TEST(FeRects, UnionContainsAndCentre) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  AnchoredRect acc{0, 0, 10, 10, 0, 0};
  // acc is both an input and the output, so the union has to work in place. Left is min(-5, 0) =
  // -5, right max(20, 10) = 20 and bottom max(8, 10) = 10.
  fe_rect_union(AnchoredRect{-5, 5, 20, 8, 0, 0}, acc, &acc);
  EXPECT_EQ(acc.left, -5);
  EXPECT_EQ(acc.right, 20);
  EXPECT_EQ(acc.bottom, 10);
  EXPECT_TRUE(fe_rect_contains(acc, AnchoredRect{0, 1, 19, 9, 0, 0}));
  // Only the right edge differs from the case above: 21 lies past acc's 20.
  EXPECT_FALSE(fe_rect_contains(acc, AnchoredRect{0, 1, 21, 9, 0, 0}));
  AnchoredPoint c;
  fe_rect_centre(AnchoredRect{0, 0, 100, 50, 0, 0}, &c);
  EXPECT_EQ(c.x, 50);
  EXPECT_EQ(c.y, 25);
}

}  // namespace
