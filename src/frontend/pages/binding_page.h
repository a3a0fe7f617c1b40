// The controller binding page: an overlay page listing the bindable action
// slots of the keyboard or of a controller's saved profile with their
// bindings. Choosing a slot waits for the key or button to bind to it;
// after each binding the page moves on to the next unbound slot of its list
// and keeps listening, so a fresh profile fills in one pass. Main thread
// only.
#pragma once
#include <cstdint>

#include "frontend/pages/selector.h"
#include "frontend/pages/utils.h"
#include "input/readers.h"

struct FeBindingList {
  const uint8_t* slots;
  uint8_t count;
};
// By list choice + 2 x is-controller.
extern const FeBindingList kFeBindingLists[4];
// The string ids of the action slots' labels.
extern const uint16_t kFeBindingSlotLabels[21];

enum : uint8_t { kFeBindingBrowsing = 0, kFeBindingCapturing = 1 };

struct FeBindingPage {
  FePage page;
  FeScrollSelector selector;
  int8_t device;  // below 0 the keyboard, else a controller slot
  uint8_t profile;
  uint8_t controller_type;
  uint8_t is_controller;
  FeBindingList list;
  float name_width;
  float row_value;
  float text_size;
  uint8_t capture;  // kFeBinding...
  uint8_t held;
  int32_t captured;  // key or button, -1 none
  uint32_t reader;
  InputListenerOps listener;
  uint8_t listening;
  uint8_t done;
};
extern FeBindingPage g_fe_binding;

// Opens the page for the keyboard (device below 0) or a controller slot
// with list choice 0 or 1. False, with the page left done, for a choice
// outside them or a controller without a profile.
bool fe_binding_open(int32_t device, int32_t list_choice);
void fe_binding_close();
void fe_binding_update();
void fe_binding_draw();
// Starts waiting for a key or button for the selected row.
void fe_binding_capture_start();
// The keyboard, or the controller still connected as the same type.
bool fe_binding_device_ok();
// The capture's listener poll: what the device holds becomes the captured
// key or button once everything was released and exactly one is down;
// the device's state is cleared so that the press reaches nothing else.
void fe_binding_capture_poll(InputCopy* copy);
