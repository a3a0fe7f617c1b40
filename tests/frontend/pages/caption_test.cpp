// The caption bars: when they pulse, close and grow, and their bulleted lines.
#include "frontend/pages/caption.h"

#include <cstring>
#include <string>

#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "../fe_widget_fixture.h"

namespace {

// The bars are globals shared by the tests, so SetUp resets them after the base fixture. Index 0
// is the front bar and the tests address a bar by that index.
struct FeCaptionTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    fe_reset_caption_bars();
  }
  FeCaptionBar& bar(int second) { return g_fe_caption_bars[second]; }
  // Starts a new frame before each bar step, so that the timer and the spring advance once per
  // frame.
  void update(int second, int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      new_frame();
      fe_update_caption_bar(second);
    }
  }
  // Converts the rect before measuring, because its corners carry anchors and their raw numbers
  // need not share an origin.
  float height(int second) { return ui_rect_height_in_space(0, bar(second).rect); }
};

TEST_F(FeCaptionTest, RePostingTheSameTextRestartsTheTimerWithoutAPulse) {
  fe_post_caption_text(1, "ab ba", 5, false);
  update(1, 30);
  // The spring may still be moving from the first post, so the re-post is compared with this value
  // and not with zero. The 0.05 tolerance covers one frame of that motion, while a real pulse adds
  // more than 0.3.
  const float bounce = bar(1).panel.bounce_offset;
  EXPECT_GT(bar(1).display_timer, 0.4f);
  fe_post_caption_text(1, "ab ba", 5, false);
  update(1);
  EXPECT_EQ(bar(1).display_timer, 0.0f) << "restarted";
  EXPECT_NEAR(bar(1).panel.bounce_offset, bounce, 0.05f) << "no kick beyond the spring's own motion";
  const float before = bar(1).panel.bounce_offset;
  fe_post_caption_text(1, "ba", 2, false);
  update(1);
  EXPECT_GT(bar(1).panel.bounce_offset, before + 0.3f) << "a new text pulses";
  // The text is the same as in the last post and only the bulleted flag flips, which is enough to
  // count as new content.
  fe_post_caption_text(1, "ba", 2, true);
  const float again = bar(1).panel.bounce_offset;
  update(1);
  EXPECT_GT(bar(1).panel.bounce_offset, again + 0.3f) << "so does a new bulleted flag";
}

TEST_F(FeCaptionTest, ABarClosesItselfAfterThreeSecondsAndItsCloseAnimation) {
  fe_post_caption_id(0, 17, false);
  g_frame_state.dt = 0.5f;
  // The first update takes the posted text and starts the timer at 0; the other six add 0.5 s
  // each, giving 3.0 s, which does not yet ask for the close.
  update(0, 7);
  // In pending, NonePending means that nothing new has been posted, whereas None is itself a
  // request to close the bar.
  EXPECT_EQ(bar(0).pending.kind, kFeTextNonePending) << "3 s after the text: still shown";
  EXPECT_EQ(bar(0).current.kind, kFeTextStringId);
  int frames = 0;
  while (bar(0).current.kind != kFeTextNone && frames < 200) {
    update(0);
    ++frames;
  }
  // One frame carries the timer from 3.0 to 3.5 s and asks for the close. The rest is the close
  // animation, counted at 60 frames a second.
  EXPECT_NEAR(float(frames), 1.0f + fe_panel_style_duration(kFeStyleFront) * 60.0f, 1.5f)
      << "the close is asked for 3.5 s after the text and waits for the close animation";
}

TEST_F(FeCaptionTest, TheRectOnlyGrowsUntilTheBarHides) {
  // The long first line wraps and two line feeds follow, so the bar needs at least three lines.
  const std::string tall = "ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab "
                           "ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab\nab\nab";
  fe_post_caption_text(1, "ab", 2, false);
  update(1);
  const float one_line = height(1);
  fe_post_caption_text(1, tall.c_str(), uint32_t(tall.size()), false);
  update(1);
  const float several = height(1);
  EXPECT_GT(several, one_line + 20.0f);
  fe_post_caption_text(1, "ba", 2, false);
  update(1);
  EXPECT_FLOAT_EQ(height(1), several) << "a shorter text keeps the taller bar";
  fe_clear_caption_bar(1);
  // No update runs between the clear and this post, so the grown height has to be forgotten
  // without a frame in between.
  fe_post_caption_text(1, "ba", 2, false);
  update(1);
  EXPECT_FLOAT_EQ(height(1), one_line) << "after hiding the bar starts small";
  EXPECT_EQ(bar(1).rect.anchor0 & 0x30, bar(1).rect.anchor1 & 0x30) << "both corners measure from the bottom";
}

TEST_F(FeCaptionTest, BulletedLinesMeasureEveryNonEmptyLine) {
  const TextParams params = fe_ui_text_params(27.0f, 2 << 4);
  const AnchoredRect roomy{0, 0, 600, 200, 0, 0};
  const float line = fe_text_height(2, "ab", 580.0f, params);
  // Stops here if the font gives no usable height, since the tight rect below is built from it.
  ASSERT_GT(line, 10.0f);
  // Room for two lines and one unit more: two lines fit, three do not, and "ab\n\n\n\nba" fits
  // because its empty lines are not counted.
  const AnchoredRect tight{0, 0, 600, 2.0f * line + 1.0f, 0, 0};
  const struct {
    const char* name;
    const char* text;
    bool fits_roomy, fits_tight;
  } cases[] = {
      {"two lines", "ab\nba\n", true, true},
      {"a last line without a line feed", "ab\nba\nab", true, false},
      {"empty lines take no room", "ab\n\n\n\nba", true, true},
  };
  for (const auto& c : cases) {
    const uint32_t n = uint32_t(std::strlen(c.text));
    EXPECT_EQ(fe_draw_bullet_lines(c.text, n, nullptr, 0, roomy, params, true), c.fits_roomy) << c.name;
    EXPECT_EQ(fe_draw_bullet_lines(c.text, n, nullptr, 0, tight, params, true), c.fits_tight) << c.name;
  }
}

TEST_F(FeCaptionTest, TextValuesCompareByKindAndContent) {
  FeTextValue a{}, b{};
  fe_text_value_set_text(&a, "ab", 2);
  // The call copies a into b when they differ and returns whether they did, which is why the same
  // call right after it returns false.
  EXPECT_TRUE(fe_text_value_update(a, &b)) << "none to text";
  EXPECT_FALSE(fe_text_value_update(a, &b)) << "same text";
  // With length 2 the stored text is again "ab", so the third letter must not make a difference.
  fe_text_value_set_text(&a, "abb", 2);
  EXPECT_FALSE(fe_text_value_update(a, &b)) << "the length counts, not what follows";
  a.kind = kFeTextStringId;
  a.string_id = 5;
  EXPECT_TRUE(fe_text_value_update(a, &b));
  EXPECT_FALSE(fe_text_value_update(a, &b));
  a.string_id = 6;
  EXPECT_TRUE(fe_text_value_update(a, &b));
  EXPECT_EQ(b.string_id, 6u);
  // The text is kFeTextMax - 1 letters and one three-byte character, two bytes over kFeTextMax.
  // Cutting inside that character would leave broken UTF-8 at the end.
  const std::string long_text = std::string(kFeTextMax - 1, 'a') + "\xE2\x82\xAC";
  fe_text_value_set_text(&a, long_text.data(), uint32_t(long_text.size()));
  EXPECT_EQ(a.length, kFeTextMax - 1) << "the three-byte character is left out whole";
}

}  // namespace
