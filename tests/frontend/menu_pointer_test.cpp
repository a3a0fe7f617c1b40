// The menus' pointer in the game module: mouse events as the window hands
// them to the input layer move the pointer over a screen's hot-spot, whose
// hover runs every frame and whose click runs once, on the press.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "frontend/module/game_module.h"
#include "input/input.h"
#include "input/window_input.h"
#include "render/device/window_sink.h"
#include "ui/nav/pointer.h"

namespace {

std::vector<std::string> g_menu_pointer_log;

int32_t menu_spot_click(uint32_t first, uint32_t) {
  g_menu_pointer_log.push_back("click " + std::to_string(first));
  return 1;
}
void menu_spot_hover(uint32_t first, uint32_t, const AnchoredRect&, bool) {
  g_menu_pointer_log.push_back("hover " + std::to_string(first));
}

struct MenuPointerTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    ASSERT_TRUE(ui_create_hotspot_pools());
    g_inp_pointer_state = PointerState{};
    g_pointer_current = g_pointer_previous = PointerFrame{};
    g_menu_pointer_log.clear();
    saved_ui_pointer_ = g_ui_pointer;
  }
  // The test ends with the back button held over its button: later tests'
  // menus must not see it pressed nor the pointer on a spot of this arena.
  void TearDown() override {
    g_inp_pointer_state = PointerState{};
    g_pointer_current = g_pointer_previous = PointerFrame{};
    g_ui_pointer = saved_ui_pointer_;
  }
  // One frame: the screen registers its button (a rect on the right half of
  // the screen), the input layer advances, the pointer updates.
  void frame() {
    ASSERT_TRUE(ui_add_hotspot(Hotspot{menu_spot_click, menu_spot_hover, 7, 0,
                                       AnchoredRect{700, 300, 900, 400, kAnchorScreen, kAnchorScreen}}));
    inp_advance_pointer();
    fe_update_menu_pointer();
  }
  ArenaScope arena_;
  UiPointer saved_ui_pointer_{};
};

TEST_F(MenuPointerTest, WindowMouseEventsHoverAndClickAHotspot) {
  const GfxInputHooks& window = kInpWindowHooks;
  window.pointer_move(100, 100);  // pixels on a 1280 x 720 view: outside the button
  frame();
  EXPECT_TRUE(g_menu_pointer_log.empty());
  EXPECT_EQ(g_ui_pointer.hit, kUiHitNothing);
  window.pointer_move(800, 350);
  frame();
  window.pointer_buttons(1, 1);
  frame();
  frame();  // held: no second click
  window.pointer_buttons(1, 0);
  window.pointer_buttons(8, 1);  // the back button is no click
  frame();
  EXPECT_EQ(g_menu_pointer_log,
            (std::vector<std::string>{"hover 7", "hover 7", "click 7", "hover 7", "hover 7"}));
  EXPECT_EQ(g_ui_pointer.hit, kUiHitHotspot);
}

}  // namespace
