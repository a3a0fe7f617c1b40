/*
 * Gives the main window a table of callbacks that append what they are told to one static list, so
 * a test can drive the window and then read back which operations came, in order and with their
 * arguments. The key, mouse and wheel callbacks answer with a shared static value that a test may
 * change. The focus callback keeps just its latest value, and the full-screen query and key
 * translation leave no trace. The state is static, so it carries over between tests until reset()
 * runs.
 */
#include "core/test_window_sink.h"

std::vector<SinkCall> TestWindowSink::calls;
uint8_t TestWindowSink::handled = 1;
bool TestWindowSink::full_screen = false;
int TestWindowSink::focus = -1;

namespace {

// Keeps the client size at least 200 x 150 and at most twice as wide as high.
void on_sizing(int32_t* weights, int32_t* values, int32_t pw, int32_t ph, int32_t we, int32_t he) {
  // Recorded before the limits below, so the list holds the size asked for.
  TestWindowSink::calls.push_back(SinkCall{SinkCall::sizing, *weights, *values, pw, ph, we, he, 0.0f});
  if (*weights < 200) *weights = 200;
  if (*values < 150) *values = 150;
  // Runs after both minimums, so the width never drops below 300 here: 1000 x 100 becomes 1000 x
  // 150, then 300 x 150.
  if (*weights > 2 * *values) *weights = 2 * *values;
}
void on_resized() { TestWindowSink::calls.push_back(SinkCall{SinkCall::resized, 0, 0, 0, 0, 0, 0, 0.0f}); }
uint8_t record(SinkCall::Op op, int32_t first, int32_t second = 0, int32_t count = 0, float notches = 0.0f) {
  TestWindowSink::calls.push_back(SinkCall{op, first, second, count, 0, 0, 0, notches});
  return TestWindowSink::handled;
}
uint8_t on_key_down(uint32_t ch, uint32_t key, uint32_t mods) {
  return record(SinkCall::key_down, static_cast<int32_t>(ch), static_cast<int32_t>(key), static_cast<int32_t>(mods));
}
uint8_t on_key_up(uint32_t ch, uint32_t key, uint32_t mods) {
  return record(SinkCall::key_up, static_cast<int32_t>(ch), static_cast<int32_t>(key), static_cast<int32_t>(mods));
}
uint8_t on_mouse_move(int32_t x_value, int32_t y_value) { return record(SinkCall::mouse_move, x_value, y_value); }
uint8_t on_buttons_down(uint32_t mask) { return record(SinkCall::buttons_down, static_cast<int32_t>(mask)); }
uint8_t on_buttons_up(uint32_t mask) { return record(SinkCall::buttons_up, static_cast<int32_t>(mask)); }
uint8_t on_wheel(float amount) { return record(SinkCall::wheel, 0, 0, 0, amount); }
bool is_fullscreen() { return TestWindowSink::full_screen; }
// Letters, digits, function keys, arrows (21-24) and Enter give characters,
// other keys none.
uint32_t key_to_char(uint32_t key, uint32_t modifiers) {
  // Bit 0 of the modifiers keeps the capital; without it 65 becomes 97.
  if (key >= 'A' && key <= 'Z') return (modifiers & 1u) ? key : key + ('a' - 'A');
  if (key == 0x25) return 21;
  if (key == 0x26) return 22;
  if (key == 0x27) return 23;
  if (key == 0x28) return 24;
  if (key >= '0' && key <= '9') return key;
  if (key >= 0x70 && key <= 0x7F) return 192 + (key - 0x70);
  return key == 0x0D || key == 0x6C ? 10 : 0;
}
void on_raw_input(intptr_t handle) { record(SinkCall::raw_input, static_cast<int32_t>(handle)); }
void on_focus(uint8_t focused) { TestWindowSink::focus = focused; }
// record() takes three integers, so the height is put into the entry it has just appended.
void on_placement(MainWindow*, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height) { record(SinkCall::placement, x_value, y_value, width, 0.0f); TestWindowSink::calls.back().d = height; }

}  // namespace

// The order is positional; swapping two callbacks of the same signature, such as key down and key
// up, would still compile.
const WindowEventSink TestWindowSink::sink = {
    on_sizing,     on_resized, on_key_down,  on_key_up,    on_mouse_move, on_buttons_down, on_buttons_up,
    on_wheel,      is_fullscreen, key_to_char, on_raw_input, on_focus,      on_placement};
