// Player 0 holding two rumble-capable pads, for tests that follow what a
// driver sends to the pads (g_rumble_sent starts at -1: nothing sent).
#pragma once
#include <cstdint>

#include "input/controller_types.h"
#include "input/devices.h"
#include "input/rumble.h"

inline void give_player_zero_two_rumble_pads() {
  for (ControllerSlot& s : g_controller_slots) s = ControllerSlot{};
  ControllerList& list = g_controller_lists[0];
  list = ControllerList{};
  for (uint8_t slot : {uint8_t(0), uint8_t(1)}) {
    g_controller_slots[slot].connected = 1;
    g_controller_slots[slot].current.rumble_capable = 1;
    list.slots[list.count++] = slot;
  }
  list.slots[list.count] = kNoSlot;
  for (float& f : g_rumble_sent) f = -1.0f;
}
