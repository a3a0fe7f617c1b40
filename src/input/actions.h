// The game actions: 128 numbered actions, each with up to eight bindings that
// turn the player's controllers and keys into an ActionState, read through a
// reader context. Main thread only.
#pragma once
#include <cstdint>

#include "input/markup_texts.h"

struct ActionState {
  uint8_t down;
  uint8_t unused;
  uint16_t presses;  // new presses this frame
  float value;       // [0, 1]: the largest analog value of a held source
};

struct InputBinding;
// Fills the state; returns the axis value (axis polls only, else 0).
using InputPollFn = float (*)(const InputBinding& binding, uint32_t* press, uint32_t reader, int player,
                              ActionState* out);

struct InputBinding {
  InputPollFn poll;
  uint8_t b0, b1, b2;
  union {
    float scale;
    uint8_t keys[4];  // built-in menu bindings: key 1, key 2, key 3, the modifiers key 3 needs
  };
};

constexpr int kInputActions = 128;
constexpr int kBindingsPerAction = 8;
struct InputAction {
  uint8_t count;
  InputBinding bindings[kBindingsPerAction];
};
extern InputAction g_input_actions[kInputActions];

enum ActionKind : uint8_t { kActionPlay = 0, kActionMenu = 1 };
constexpr float kAxisPressThreshold = 0.8f;

float inp_poll_binding_mask(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out);
float inp_poll_menu_binding(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out);
float inp_poll_stick_axis(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out);
float inp_poll_extra_axis(const InputBinding& binding, uint32_t* press, uint32_t reader, int player, ActionState* out);

uint32_t inp_action_press_count(uint32_t* press, uint32_t reader, int action, int player);
bool inp_action_down(int action, uint32_t* press, uint32_t reader, int player);
float inp_action_axis(uint32_t* press, uint32_t reader, int action, int player);
bool inp_back_pressed();
// The screens' reads through the shared menu reader, and the song play's
// through the play reader: each keeps one press record for all its polls,
// so a source reads from the second frame it is polled in. Main thread only.
uint32_t inp_menu_press_count(int action, int player);
bool inp_menu_action_down(int action, int player);
uint32_t inp_play_press_count(int action, int player);
bool inp_play_action_down(int action, int player);
float inp_play_action_axis(int action, int player);
// An axis through the menu reader (the turntable's tempo, scratch and fader).
float inp_menu_action_axis(int action, int player);
inline bool inp_accept_pressed() { return inp_back_pressed(); }
int inp_controller_pressing_action(int mask_index);

// The built-in menu bindings of actions 1 to 10 and the icon variables.
void inp_init_actions();
// The game module's bindings: actions 1 to 6 replaced, 11 to 35 filled.
void inp_register_actions();
void inp_bind_mask_action(int action, uint8_t kind, uint8_t mask_index, uint32_t variable_hash);
void inp_bind_menu_action(int action, uint32_t variable_hash, uint8_t button, uint8_t axis_code, uint8_t key1,
                          uint8_t key2, uint8_t key3, uint8_t key3_modifiers);

// The front end's forced-back request (its clickable back prompt); only
// inp_set_forced_back writes it.
extern uint8_t g_forced_back;
void inp_set_forced_back(bool forced);
// h = h * 33 + c over the name's bytes, from 0.
uint32_t inp_variable_hash(const char* name);
