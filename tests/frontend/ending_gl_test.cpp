// The ending's joke-credits roll on the OpenGL device at 1280 x 720, seven
// seconds up the screen, compared with a golden image, in the build's baked
// font of the menus, its titles from the game's strings.
#include <gtest/gtest.h>

#include <string>

#include "content_strings.h"
#include "frontend/flows/ending/sequence.h"
#include "menu_text_gl_fixture.h"
#include "play/ship/shot_list.h"
#include "play/song/section_schedule.h"

namespace ending_gl_test {

constexpr uint32_t kBackground = kMenuTextGlBackground;

class EndingGl : public MenuTextGl {
 protected:
  // The scene draws the ship of the shot list: none here, and none that an
  // earlier test's level (gone with its arena) owns.
  void SetUp() override {
    g_ship_shots = ShipShotList{};
    MenuTextGl::SetUp();
    if (dev_) load_content_strings(&strings_);
  }
  void TearDown() override {
    g_fe_ending = EndingState{};
    g_ship_shots = ShipShotList{};
    play_set_section_hooks(nullptr);
    fe_select_text_variant(0);
    fe_strings_forget_records();
    text_reset_variables();
    MenuTextGl::TearDown();
  }
  std::vector<uint8_t> strings_;
};

uint32_t g_options = 0;
uint32_t options() { return g_options; }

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
    uint32_t options;
    const char* golden;
  } cases[] = {{kEndingRoll, 7.0f, 0, "ending_roll_1280x720"},
               // Visual option bit 5: the titles' plain variant.
               {kEndingRoll, 7.0f, 1u << 5, "ending_roll_plain_1280x720"}};
  const PlaySectionHooks hooks{options, nullptr, nullptr};
  play_set_section_hooks(&hooks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    g_options = c.options;
    pose_ending(c.state, c.since);
    fe_ending_draw(0);
    EXPECT_EQ(g_text_variant, 0) << "the variant is back after the roll";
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
