// The input layer's side of the window events: through the renderer's sink,
// keys record the Enter bytes, the pointer keeps its position, buttons and
// last wheel value, and the focus and the window are kept.
#include "input/window_input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/system/main_window.h"
#include "input/input.h"
#include "render/device/window_sink.h"

namespace {

// The hooks are global, so SetUp installs the input layer's and TearDown clears them, leaving none
// to the next test. Tests call the sink directly and look for the effect in the input layer's own
// globals.
struct WindowInput : ::testing::Test {
  void SetUp() override { gfx_set_input_hooks(&kInpWindowHooks); }
  void TearDown() override { gfx_set_input_hooks(nullptr); }
  const WindowEventSink& s = kGfxWindowSink;
};

TEST_F(WindowInput, KeysRecordTheEnterBytes) {
  std::memset(g_inp_enter_key_bytes, 0, sizeof(g_inp_enter_key_bytes));
  s.on_key_down(10, 13, 0);
  EXPECT_EQ(g_inp_enter_key_bytes[0][0], 1);
  EXPECT_EQ(g_inp_enter_key_bytes[0][1], 1);
  EXPECT_EQ(g_inp_enter_key_bytes[1][0], 0);
  s.on_key_up(10, 13, 0);
  EXPECT_EQ(g_inp_enter_key_bytes[0][1], 0);
  // Both presses pass 10 first, so the row must follow the second argument: 13 marks row 0 and 108
  // row 1.
  s.on_key_down(10, 108, 0);
  EXPECT_EQ(g_inp_enter_key_bytes[1][0], 1);
  EXPECT_EQ(g_inp_enter_key_bytes[1][1], 1);
  // Row 1 still holds its press here, so without this clear the check below would fail.
  std::memset(g_inp_enter_key_bytes, 0, sizeof(g_inp_enter_key_bytes));
  s.on_key_down('a', 'A', 0);
  EXPECT_EQ(g_inp_enter_key_bytes[0][0] | g_inp_enter_key_bytes[1][0], 0) << "other keys leave them alone";
}

TEST_F(WindowInput, PointerKeepsPositionButtonsAndTheLastWheelValue) {
  g_inp_pointer_state = PointerState{0, 0, 0, 0.0f};
  s.on_mouse_move(-12, 340);
  s.on_buttons_down(1);
  s.on_buttons_down(8 | 16);
  // The masks combine as bits: 1, then 8 | 16, gives 25, and lifting 24 leaves 1.
  s.on_buttons_up(24);
  s.on_wheel(1.0f);
  EXPECT_EQ(g_inp_pointer_state.wheel, 1.0f);
  // Replaces the 1.0 before it; a running sum would give -1.0.
  s.on_wheel(-2.0f);
  EXPECT_EQ(g_inp_pointer_state.x, -12);
  EXPECT_EQ(g_inp_pointer_state.y, 340);
  EXPECT_EQ(g_inp_pointer_state.buttons, 1);
  EXPECT_EQ(g_inp_pointer_state.wheel, -2.0f) << "the value as given";
}

TEST_F(WindowInput, CharactersAndFocusComeFromTheInputLayer) {
  EXPECT_EQ(s.key_to_char('A', 0), uint32_t('a'));
  EXPECT_EQ(s.key_to_char('A', 1), uint32_t('A'));
  s.on_focus(1);
  EXPECT_EQ(g_inp_window_focus_flag, 1);
  s.on_focus(0);
  EXPECT_EQ(g_inp_window_focus_flag, 0);
}

}  // namespace
