// The input layer: devices, listeners and readers.
#pragma once
#include <cstdint>
struct CallbackEntry;

// While 1, removing a listener keeps the order of the others.
extern uint8_t inp_listener_dispatch_flag;

// The HID button map of the guitar with USB vendor 0x12BA, product 0x0100.
constexpr int kGuitarButtonMapEntries = 10;
extern uint8_t inp_guitar_button_map[kGuitarButtonMapEntries][5];
void inp_fill_button_map();

void inp_init();
// Reader lists, keyboard hook, device queries and devices released.
void inp_teardown(CallbackEntry* self);
void inp_post_load();
void inp_sort_listeners();
// Polls every controller slot, renews the readers, clears the dispatch flag.
void inp_frame_begin();
void inp_release_readers();
