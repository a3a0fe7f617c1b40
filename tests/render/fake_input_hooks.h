// A stand-in for the input layer's side of the window events, installed for
// every renderer test: it keeps what the renderer hands on.
#pragma once
#include <cstdint>
#include <vector>

struct WndWindow;

struct FakeInput {
  WndWindow* main_window = nullptr;
  uint8_t enter[2][2] = {{0, 0}, {0, 0}};  // {changed, down} of each Enter
  std::vector<uint32_t> keys_down;          // characters, in order
  std::vector<uint32_t> keys_up;
  int16_t x = 0, y = 0;
  uint16_t buttons = 0;
  float wheel = 0.0f;
};
extern FakeInput g_fake_input;
