// The ending's joke-credits roll on the OpenGL device at 1280 x 720, seven
// seconds up the screen, compared with a golden image, in the build's baked
// font of the menus.
#include <gtest/gtest.h>

#include <string>

#include "frontend/flows/ending_sequence.h"
#include "menu_text_gl_fixture.h"
#include "play/ship/shot_list.h"

namespace ending_gl_test {

constexpr uint32_t kBackground = kMenuTextGlBackground;

class EndingGl : public MenuTextGl {
 protected:
  // The scene draws the ship of the shot list: none here, and none that an
  // earlier test's level (gone with its arena) owns.
  void SetUp() override {
    g_ship_shots = ShipShotList{};
    MenuTextGl::SetUp();
  }
  void TearDown() override {
    g_fe_ending = EndingState{};
    g_ship_shots = ShipShotList{};
    MenuTextGl::TearDown();
  }
};

// The ending in a state at `since` seconds after the state began.
void pose_ending(int32_t state, float since) {
  g_fe_ending = EndingState{};
  g_fe_ending.active = 1;
  g_fe_ending.state = state;
  g_fe_ending.t = -40.0f;
  for (float& entry : g_fe_ending.entry) entry = -1e30f;
  g_fe_ending.entry[state] = g_fe_ending.t + since;
}

TEST_F(EndingGl, TheRollHalfwayUp) {
  if (!dev_) return;
  struct Case {
    int32_t state;
    float since;
    const char* golden;
  } cases[] = {{kEndingRoll, 7.0f, "ending_roll_1280x720"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    pose_ending(c.state, c.since);
    fe_ending_draw(0);
    const GlImage image = draw_queued();
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < image.height; y += 2)
      for (uint32_t x = 0; x < image.width; x += 2) drawn += image.argb(x, y) != kBackground;
    EXPECT_GT(drawn, 1000u);
    gl_expect_golden(image, c.golden);
    next_frame();
  }
}

}  // namespace ending_gl_test
