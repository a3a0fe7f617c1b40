#include "play/draw/texts.h"

#include <gtest/gtest.h>

#include "core/memory/arena.h"
#include "data_tables/ui/hue_colours.h"
#include "play/draw/layout.h"
#include "play/items/pickups.h"
#include "play/draw/score_popups.h"
#include "data_tables/ui/visual_options.h"
#include "play/song/section_schedule.h"
#include "play/draw/ship.h"
#include "render/draw_fixture.h"
#include "render/draw/layer_passes.h"
#include "ui/text/variables.h"

namespace {

Mat44 identity44() {
  Mat44 m = {};
  m.r[0].x = m.r[1].y = m.r[2].z = m.r[3].w = 1.0f;
  return m;
}

// World points land in the centred 1280 x 720 frame: the view's centre at
// its middle, up on the screen towards its top.
TEST(PlayTexts, WorldPointsMapIntoTheCentredFrame) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  Mat44 vp = identity44();
  struct Case {
    const char* what;
    Vec4 world;
    bool shown;
    float x, y;
  };
  const Case cases[] = {
      {"the middle", {0, 0, 0, 1}, true, 640.0f, 360.0f},
      {"right edge, top edge", {1, 1, 0, 1}, true, 1280.0f, 0.0f},
      {"left, halfway down", {-1, -0.5f, 0, 1}, true, 0.0f, 540.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnchoredPoint at{};
    ASSERT_EQ(play_world_to_ui(vp, c.world, &at), c.shown);
    EXPECT_NEAR(at.x, c.x, 1e-3f);
    EXPECT_NEAR(at.y, c.y, 1e-3f);
  }
  // Behind the camera (w <= 0) nothing shows.
  vp.r[3] = Vec4{0, 0, 1, 0};
  AnchoredPoint at{};
  EXPECT_FALSE(play_world_to_ui(vp, Vec4{0, 0, -1, 1}, &at));
}

// A message's rect stands on its point, 600 across and 300 high.
TEST(PlayTexts, APickupMessageStandsOnItsPoint) {
  const AnchoredRect r = play_pickup_message_rect(AnchoredPoint{500, 200, 0});
  EXPECT_EQ(r.left, 200.0f);
  EXPECT_EQ(r.right, 800.0f);
  EXPECT_EQ(r.top, -100.0f);
  EXPECT_EQ(r.bottom, 200.0f);
  const TextParams p = play_text_params(kPickupTextSize, kPickupTextPlacement, 0xffffffffu);
  EXPECT_EQ(p.font, kPlayTextFont);
  EXPECT_EQ(p.size.value, 36.0f);
  EXPECT_EQ(p.style.shadow_colour, kPlayTextShadow);
}

// Pop-ups of style 7 take their lane's colour, others their style's; both
// lose saturation and alpha as they age. Their rect widens with the text.
TEST(PlayTexts, PopupColoursAndRects) {
  ScorePopup p = {};
  p.lane = 2;
  struct Case {
    uint8_t style;
    int32_t index;
  };
  const Case cases[] = {{kPopupStyleByLane, 2}, {0, play_lane_colour_index(2, 0)}, {3, play_lane_colour_index(2, 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.style));
    p.style = c.style;
    const PopupLook fresh = {0.0f, 0, 36.0f, 255, 1.0f, 0, 0};
    const PopupLook old = {0.75f, 0, 45.0f, 63, 0.25f, 0, 0};
    const int32_t hue = int32_t(play_beat_flash_hue(c.index));
    EXPECT_EQ(play_popup_text_colour(p, fresh), play_hue_table_colour(hue, 255, 1.0f));
    EXPECT_EQ(play_popup_text_colour(p, old), play_hue_table_colour(hue, 63, 0.25f));
  }
  const AnchoredRect two = play_popup_text_rect(AnchoredPoint{0, 0, 0}, 40.0f, 2);
  const AnchoredRect four = play_popup_text_rect(AnchoredPoint{0, 0, 0}, 40.0f, 4);
  EXPECT_FLOAT_EQ(four.right - four.left, 2.0f * (two.right - two.left));
  EXPECT_FLOAT_EQ(two.bottom - two.top, 60.0f);
  EXPECT_FLOAT_EQ(two.left + two.right, 0.0f);
}

// Drawing, with or without a view, leaves the arena as it was.
TEST(PlayTexts, DrawingLeavesTheArenaAsItWas) {
  PickupMessageList messages = {};
  messages.room = kPickupMessageRoom;
  messages.count = 1;
  messages.items[0] = PickupMessage{306, 0, 0, 0, 10.0f};
  const ArenaMark start = arena_mark();
  auto* popups = static_cast<ScorePopupList*>(arena_alloc(sizeof(ScorePopupList), 16));
  popups->count = 1;
  popups->entries[0] = ScorePopup{};
  popups->entries[0].time = 11.0f;
  popups->entries[0].lifetime = 4.0f;
  const ArenaMark before = arena_mark();
  play_draw_pickup_messages(&messages, 1, 12.0f);
  play_draw_score_popups(popups, 12.0f);
  EXPECT_EQ(arena_mark(), before);
  g_arena_top = start;
}

// Under the alternative lane table the pickup messages are read in the
// second language, and the language shown before comes back afterwards.
std::vector<uint32_t> g_variant_calls;
uint32_t g_variant_now = 3;
uint32_t record_variant(uint32_t variant) {
  g_variant_calls.push_back(variant);
  const uint32_t was = g_variant_now;
  g_variant_now = variant;
  return was;
}
uint32_t g_test_visual_options = 0;

TEST(PlayTexts, PickupMessagesTakeTheSecondLanguageUnderTheAlternativeTable) {
  ArenaScope arena;
  PickupMessageList messages = {};
  messages.room = kPickupMessageRoom;
  messages.count = 1;
  messages.items[0] = PickupMessage{306, 0, 0, 0, 10.0f};
  text_set_variant_switch(record_variant);
  const PlaySectionHooks hooks = {[] { return g_test_visual_options; }, nullptr, nullptr};
  play_set_section_hooks(&hooks);
  ViewRecord view = test_view();
  gfx_reset_view_stack(&view);
  for (bool alternative : {false, true}) {
    g_variant_calls.clear();
    g_test_visual_options = alternative ? 1u << VISUAL_OPTION_LANE_TABLE_A : 0u;
    play_draw_pickup_messages(&messages, 1, 12.0f);
    EXPECT_EQ(g_variant_calls, alternative ? (std::vector<uint32_t>{1, 3}) : std::vector<uint32_t>{}) << alternative;
    EXPECT_EQ(g_variant_now, 3u);
  }
  gfx_reset_view_stack(nullptr);
  play_set_section_hooks(nullptr);
  text_set_variant_switch(nullptr);
}

}  // namespace
