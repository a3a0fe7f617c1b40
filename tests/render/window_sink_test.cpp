// The renderer's window-event sink: Enter bytes and the pointer state.
#include <gtest/gtest.h>

#include <cstring>

#include "core/main_window.h"
#include "input/input.h"
#include "render/window_sink.h"

namespace {

TEST(WindowSink, KeysRecordTheEnterBytesAndAreHandled) {
  // The bytes are global and keep what earlier events left, so they are cleared before use and
  // again before the check on other keys.
  std::memset(inp_enter_key_bytes, 0, sizeof(inp_enter_key_bytes));
  const WindowEventSink& s = g_gfx_window_sink;
  EXPECT_NE(s.on_key_down(10, 13, 0), 0);
  EXPECT_EQ(inp_enter_key_bytes[0][0], 1);
  EXPECT_EQ(inp_enter_key_bytes[0][1], 1);
  // Codes 13 and 108 each have a row of their own: pressing one leaves the other row at 0. A
  // release clears byte 1 of its row.
  EXPECT_EQ(inp_enter_key_bytes[1][0], 0);
  EXPECT_NE(s.on_key_up(10, 13, 0), 0);
  EXPECT_EQ(inp_enter_key_bytes[0][1], 0);
  EXPECT_NE(s.on_key_down(10, 108, 0), 0);
  EXPECT_EQ(inp_enter_key_bytes[1][0], 1);
  EXPECT_EQ(inp_enter_key_bytes[1][1], 1);
  std::memset(inp_enter_key_bytes, 0, sizeof(inp_enter_key_bytes));
  EXPECT_NE(s.on_key_down('a', 'A', 0), 0);
  EXPECT_EQ(inp_enter_key_bytes[0][0] | inp_enter_key_bytes[1][0], 0) << "other keys leave them alone";
}

TEST(WindowSink, PointerKeepsPositionButtonsAndWheel) {
  // Also global, and the wheel adds up, so the test needs a known start.
  inp_pointer_state = PointerState{0, 0, 0, 0.0f};
  const WindowEventSink& s = g_gfx_window_sink;
  EXPECT_NE(s.on_mouse_move(-12, 340), 0);
  EXPECT_NE(s.on_buttons_down(1), 0);
  // Masks may carry several buttons and are merged: 1 with 24 gives 25, and releasing 24 leaves 1.
  EXPECT_NE(s.on_buttons_down(8 | 16), 0);
  EXPECT_NE(s.on_buttons_up(24), 0);
  EXPECT_NE(s.on_wheel(1.0f), 0);
  // Movements are summed, 1 - 2 = -1, rather than the last one replacing the others.
  EXPECT_NE(s.on_wheel(-2.0f), 0);
  EXPECT_EQ(inp_pointer_state.x, -12);
  EXPECT_EQ(inp_pointer_state.y, 340);
  EXPECT_EQ(inp_pointer_state.buttons, 1);
  EXPECT_EQ(inp_pointer_state.wheel, -1.0f);
}

}  // namespace
