#include "core/test_window_sink.h"

std::vector<SinkCall> TestWindowSink::calls;
uint8_t TestWindowSink::handled = 1;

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

}  // namespace

const WindowEventSink TestWindowSink::sink = {on_sizing,     on_resized,      on_key_down,    on_key_up,
                                              on_mouse_move, on_buttons_down, on_buttons_up, on_wheel};
