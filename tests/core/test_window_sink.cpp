#include "core/test_window_sink.h"

std::vector<SinkCall> TestWindowSink::calls;
uint8_t TestWindowSink::handled = 1;
bool TestWindowSink::full_screen = false;
int TestWindowSink::focus = -1;

namespace {

// Keeps the client size at least 200 x 150 and at most twice as wide as high.
void on_sizing(int32_t* w, int32_t* h, int32_t pw, int32_t ph, int32_t we, int32_t he) {
  TestWindowSink::calls.push_back(SinkCall{SinkCall::sizing, *w, *h, pw, ph, we, he, 0.0f});
  if (*w < 200) *w = 200;
  if (*h < 150) *h = 150;
  if (*w > 2 * *h) *w = 2 * *h;
}
void on_resized() { TestWindowSink::calls.push_back(SinkCall{SinkCall::resized, 0, 0, 0, 0, 0, 0, 0.0f}); }
uint8_t record(SinkCall::Op op, int32_t a, int32_t b = 0, int32_t c = 0, float notches = 0.0f) {
  TestWindowSink::calls.push_back(SinkCall{op, a, b, c, 0, 0, 0, notches});
  return TestWindowSink::handled;
}
uint8_t on_key_down(uint32_t ch, uint32_t key, uint32_t mods) {
  return record(SinkCall::key_down, static_cast<int32_t>(ch), static_cast<int32_t>(key), static_cast<int32_t>(mods));
}
uint8_t on_key_up(uint32_t ch, uint32_t key, uint32_t mods) {
  return record(SinkCall::key_up, static_cast<int32_t>(ch), static_cast<int32_t>(key), static_cast<int32_t>(mods));
}
uint8_t on_mouse_move(int32_t x, int32_t y) { return record(SinkCall::mouse_move, x, y); }
uint8_t on_buttons_down(uint32_t m) { return record(SinkCall::buttons_down, static_cast<int32_t>(m)); }
uint8_t on_buttons_up(uint32_t m) { return record(SinkCall::buttons_up, static_cast<int32_t>(m)); }
uint8_t on_wheel(float n) { return record(SinkCall::wheel, 0, 0, 0, n); }
bool is_fullscreen() { return TestWindowSink::full_screen; }
// Letters, digits, function keys, arrows (21-24) and Enter give characters,
// other keys none.
uint32_t key_to_char(uint32_t key, uint32_t modifiers) {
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
void on_placement(MainWindow*, int32_t x, int32_t y, uint16_t w, uint16_t h) { record(SinkCall::placement, x, y, w, 0.0f); TestWindowSink::calls.back().d = h; }

}  // namespace

const WindowEventSink TestWindowSink::sink = {
    on_sizing,     on_resized, on_key_down,  on_key_up,    on_mouse_move, on_buttons_down, on_buttons_up,
    on_wheel,      is_fullscreen, key_to_char, on_raw_input, on_focus,      on_placement};
