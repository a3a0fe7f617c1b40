/*
 * Copies the input events that the renderer hands on into g_fake_input, where tests read them. A
 * GoogleTest environment installs the hook table before the first test and removes it after the
 * last; nothing here resets the record between tests.
 */
#include "fake_input_hooks.h"

#include <gtest/gtest.h>

#include "render/device/window_sink.h"

FakeInput g_fake_input;

namespace {

bool key_down(uint32_t character, uint32_t, uint32_t) {
  g_fake_input.keys_down.push_back(character);
  return true;
}
bool key_up(uint32_t character, uint32_t, uint32_t) {
  g_fake_input.keys_up.push_back(character);
  return true;
}
void enter_key(uint32_t pair, uint8_t down) {
  g_fake_input.enter[pair][0] = 1;
  g_fake_input.enter[pair][1] = down;
}
void pointer_move(int16_t x_value, int16_t y_value) {
  g_fake_input.x = x_value;
  g_fake_input.y = y_value;
}
void pointer_buttons(uint32_t mask, uint8_t down) {
  // Other buttons keep their state: with 1 held, pressing 2 gives 3, and releasing 1 then leaves
  // 2.
  g_fake_input.buttons = uint16_t(down ? g_fake_input.buttons | mask : g_fake_input.buttons & ~mask);
}
void pointer_wheel(float notches) { g_fake_input.wheel = notches; }
void main_window(WndWindow* window) { g_fake_input.main_window = window; }

const GfxInputHooks kFakeInputHooks = {
    nullptr, key_down, key_up, enter_key, pointer_move, pointer_buttons, pointer_wheel, nullptr, nullptr, main_window,
};

struct InstallFakeInput : ::testing::Environment {
  void SetUp() override { gfx_set_input_hooks(&kFakeInputHooks); }
  void TearDown() override { gfx_set_input_hooks(nullptr); }
};
// Registered during static initialisation; GoogleTest takes ownership of the environment.
const auto* const g_install = ::testing::AddGlobalTestEnvironment(new InstallFakeInput);

}  // namespace
