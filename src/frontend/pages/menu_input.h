// What the front end's boxes, bars and lists read of the player's input and
// the sounds they play, as one table: the game's table reads the input layer
// and plays UI sound rows; tests install their own. Main thread only.
#pragma once
#include <cstdint>

#include "ui/nav/menu_nav.h"

struct FeMenuInputOps {
  // A new press of the action by the player on the shared menu reader.
  bool (*pressed)(int action, int player);
  // The menus' back request (action 6, the pointer's back button, forced back).
  bool (*back)();
  // The slot of the controller that newly pressed an action's binding; 8 none.
  int (*controller_pressing)(int mask_index);
  // The first controller slot of a player; 8 none.
  int (*player_controller)(int player);
  // The remembered controller's slot; 8 when none is remembered.
  int (*remembered_controller)();
  NavActions (*nav)(int action_forward, int action_back);
  void (*play_sound)(uint32_t slot);
  // The private reader of the overlay's message line: renewed and polled.
  void (*renew_private_reader)();
};

extern const FeMenuInputOps kFeMenuInputGame;
// The table in use (the game's unless a test installs another).
extern const FeMenuInputOps* g_fe_menu_input;

constexpr int kFeActionUp = 1;
constexpr int kFeActionDown = 2;
constexpr int kFeActionAccept = 5;
constexpr int kFeActionBack = 6;
constexpr int kFeMaskAccept = 16;
constexpr int kFeMaskBack = 17;
constexpr int kFeNoController = 8;

constexpr uint32_t kFeSoundAccept = 26;
constexpr uint32_t kFeSoundMoved = 27;
constexpr uint32_t kFeSoundBack = 28;
constexpr uint32_t kFeSoundRefused = 29;
