// The count-in's "3" on the OpenGL device at 1280 x 720, compared with a
// golden image: the digit a quarter into its beat (three quarters opaque,
// 112.5 units tall) in its panel, in the build's baked font of the menus.
#include <gtest/gtest.h>

#include <string>

#include "core/system/frame_state.h"
#include "frontend/flows/in_game.h"
#include "menu_text_gl_fixture.h"

namespace count_in_gl_test {

constexpr uint32_t kBackground = kMenuTextGlBackground;
constexpr float kFrameSeconds = 1.0f / 60.0f;
// The count-in's panel clock starts 200 s on; "3" is shown a beat into the
// count (0.6 s at 100 beats a minute), a quarter beat more is 0.15 s.
constexpr double kPanelStart = 200.0;
constexpr double kDigitAt = 200.75;

class CountInGl : public MenuTextGl {};

TEST_F(CountInGl, TheDigitThreeAQuarterIntoItsBeat) {
  if (!dev_) return;
  // The panel opens over the count's frames as the game draws them.
  const float a = 1.25f;
  ASSERT_EQ(fe_count_in_digit(a), '3');
  const float f = a - 1.0f;
  for (double clock = kPanelStart; clock < kDigitAt; clock += kFrameSeconds) {
    fe_draw_count_in_digit('3', 1.0f - f, f * 250.0f + 50.0f, clock);
    next_frame();
  }
  fe_draw_count_in_digit('3', 1.0f - f, f * 250.0f + 50.0f, kDigitAt);
  const GlImage image = draw_queued();
  uint32_t drawn = 0;
  for (uint32_t y = 0; y < image.height; y += 2)
    for (uint32_t x = 0; x < image.width; x += 2) drawn += image.argb(x, y) != kBackground;
  EXPECT_GT(drawn, 0u);
  gl_expect_golden(image, "count_in_three_1280x720");
}

}  // namespace count_in_gl_test
