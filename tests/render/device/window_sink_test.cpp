// The renderer's window-event sink: size limits, and keys, Enter changes and
// the pointer handed on to the input layer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/system/main_window.h"
#include "../fake_input_hooks.h"
#include "render/device/window_sink.h"

namespace {

// Each row gives a proposed size, the size before it, two flags for the edges being dragged, and
// the size wanted back. With both flags set either side may give: 2000x600 keeps its height and
// the width falls to 600 * 16 / 9 = 1066.67, rounded to 1067, while 150x300 is first raised to
// 200x300 and then cut to 200 * 3 / 4 = 150 high. With one flag set only that side changes, and
// 1300 stays although it is beyond 1067, because it is nearer than the previous 1400.
TEST(WindowSink, SizesKeepTheMinimumAndAnAspectRatioFromFourByThreeToSixteenByNine) {
  const struct {
    const char* name;
    int32_t width, height, previous_width, previous_height, width_edge, height_edge;
    int32_t want_width, want_height;
  } cases[] = {
      {"4:3 is kept", 800, 600, 640, 480, 1, 1, 800, 600},
      {"16:9 is kept", 1280, 720, 800, 600, 1, 1, 1280, 720},
      {"at least 200x150", 100, 50, 800, 600, 1, 1, 200, 150},
      {"too narrow after the minimum", 150, 300, 800, 600, 1, 1, 200, 150},
      {"too wide: the width gives", 2000, 600, 800, 600, 1, 1, 1067, 600},
      {"too tall: the height gives", 800, 900, 800, 600, 1, 1, 800, 600},
      {"width edge stops at 16:9", 1400, 600, 800, 600, 1, 0, 1067, 600},
      {"width edge stops at 4:3", 700, 600, 800, 600, 1, 0, 800, 600},
      {"width edge toward the range keeps moving", 1300, 600, 1400, 600, 1, 0, 1300, 600},
      {"height edge stops at 16:9", 800, 300, 800, 600, 0, 1, 800, 450},
      {"height edge stops at 4:3", 800, 900, 800, 600, 0, 1, 800, 600},
  };
  for (const auto& c : cases) {
    // on_sizing rewrites the size through its pointers, so it works on copies and the table can
    // stay const.
    int32_t w = c.width, h = c.height;
    kGfxWindowSink.on_sizing(&w, &h, c.previous_width, c.previous_height, c.width_edge, c.height_edge);
    EXPECT_EQ(w, c.want_width) << c.name;
    EXPECT_EQ(h, c.want_height) << c.name;
  }
}

TEST(WindowSink, KeysGoToTheInputLayerWithTheEnterChangesAndAreHandled) {
  // The fake's record is global and its key lists only grow, so a leftover from another test would
  // break the exact comparisons below.
  g_fake_input = FakeInput{};
  const WindowEventSink& s = kGfxWindowSink;
  // The first argument is what ends up in the key lists; the second decides whether an Enter slot
  // is touched, 13 for slot 0 and 108 for slot 1.
  EXPECT_NE(s.on_key_down(10, 13, 0), 0);
  EXPECT_EQ(g_fake_input.enter[0][0], 1);
  EXPECT_EQ(g_fake_input.enter[0][1], 1);
  EXPECT_EQ(g_fake_input.enter[1][0], 0);
  EXPECT_NE(s.on_key_up(10, 13, 0), 0);
  // The second value follows the key: 1 after the press and 0 again after the release.
  EXPECT_EQ(g_fake_input.enter[0][1], 0);
  EXPECT_NE(s.on_key_down(10, 108, 0), 0);
  EXPECT_EQ(g_fake_input.enter[1][0], 1);
  EXPECT_EQ(g_fake_input.enter[1][1], 1);
  // Both slots are still set from the presses above, so they are cleared to let the next check
  // show only what the 'A' key does.
  std::memset(g_fake_input.enter, 0, sizeof(g_fake_input.enter));
  EXPECT_NE(s.on_key_down('a', 'A', 0), 0);
  EXPECT_EQ(g_fake_input.enter[0][0] | g_fake_input.enter[1][0], 0) << "other keys leave them alone";
  EXPECT_EQ(g_fake_input.keys_down, (std::vector<uint32_t>{10, 10, 'a'}));
  EXPECT_EQ(g_fake_input.keys_up, (std::vector<uint32_t>{10}));
}

TEST(WindowSink, PointerPositionButtonsAndWheelGoToTheInputLayer) {
  g_fake_input = FakeInput{};
  const WindowEventSink& s = kGfxWindowSink;
  EXPECT_NE(s.on_mouse_move(-12, 340), 0);
  EXPECT_NE(s.on_buttons_down(1), 0);
  // Two buttons arrive in one call and leave together as 24 = 8 | 16, so only button bit 1 is
  // still held at the end.
  EXPECT_NE(s.on_buttons_down(8 | 16), 0);
  EXPECT_NE(s.on_buttons_up(24), 0);
  EXPECT_NE(s.on_wheel(1.0f), 0);
  EXPECT_EQ(g_fake_input.wheel, 1.0f);
  // The later value replaces the earlier one: the final check wants -2, where a running sum would
  // give -1.
  EXPECT_NE(s.on_wheel(-2.0f), 0);
  EXPECT_EQ(g_fake_input.x, -12);
  EXPECT_EQ(g_fake_input.y, 340);
  EXPECT_EQ(g_fake_input.buttons, 1);
  EXPECT_EQ(g_fake_input.wheel, -2.0f) << "the value as given";
}

}  // namespace
