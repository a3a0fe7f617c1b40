// The eight controller slots: pads 0-3 read the XInput way, joysticks in
// records 4-6 (found again and again on a growing delay), the Wii remote in
// slot 7; every slot read into a ControllerState each frame. Main thread only.
#pragma once
#include <cstdint>

#include "input/controller_state.h"

struct ControllerType;
struct PadJoystick;

struct ControllerSlot {
  uint8_t connected;
  ControllerState current;
  ControllerState previous;
};
extern ControllerSlot g_controller_slots[8];

// A joystick record (slots 4-6).
struct JoystickRecord {
  uint32_t instance_id;
  PadJoystick* device;
  const ControllerType* row;  // null for none
  float calibration[8];
  char product_name[128];
  const uint8_t* button_map;
  uint8_t button_map_length;
  uint8_t object_flags;  // 1 trigger axis at 40, 2 hat at 44, 4 extra axes at 56-76
  uint8_t state_valid;
  uint8_t state[80];
  uint16_t vendor, product;
  intptr_t raw_device;  // the HID device, 0 none
  uint8_t report[128];
  uint8_t report_length;  // bytes of the last report; fields past it read at rest
  uint8_t uses_reports;   // state built from HID reports
};
constexpr int kJoystickRecords = 3;
extern JoystickRecord g_joystick_records[kJoystickRecords];
extern uint8_t g_joystick_record_count;

struct EnumerationTimer {
  int32_t countdown;
  int32_t delay;
  int32_t hold;
};
extern EnumerationTimer g_enumeration_timer;

// Devices: records, timer and slots cleared, the joystick enumeration run once.
void inp_devices_init();
void inp_devices_teardown();
// One step of the enumeration timer (runs the enumeration when it is due).
void inp_enumeration_step();
void inp_enumerate_joysticks();
// Reads every device and every slot; fills the connected list.
void inp_poll_devices();
// Keeps the enumeration from running in the next frame.
void inp_hold_enumeration();

const ControllerType* inp_device_of_slot(int slot);
bool inp_slot_connected(int slot);
// The name a slot's profile is kept under.
void inp_slot_device_name(int slot, char* out, int size);
void inp_rumble_pad(int pad, float strength);

// Reading helpers, exposed for tests.
float inp_pad_trigger(uint8_t trigger);
float inp_pad_thumb(int16_t value, int dead_zone, float factor);
float inp_joystick_axis(int32_t row);
// Builds the 80-byte state of a HID row from a report of the given length.
void inp_state_from_report(const ControllerType& row, const uint8_t* report, int length, uint8_t state[80]);
// Reads a record's 80-byte state into a ControllerState.
void inp_read_record_state(const JoystickRecord& record, ControllerState* out);

extern uint8_t g_connected_count;
extern uint8_t g_connected_slots[8];
