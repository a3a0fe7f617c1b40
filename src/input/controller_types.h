// The ten controller types, their icon tables and device-reading
// descriptions, the saved profiles of every device seen and the three
// controller lists (two players and everything connected). Main thread only.
#pragma once
#include <cstdint>

#include "data/save/record.h"

// One object of a device's 80-byte state: kind, its index, the state offset.
struct DeviceObject {
  uint8_t kind;  // kObjectAxis (index 0-5: x, y, z, rx, ry, rz), kObjectButton, kObjectHat
  uint8_t index;
  uint8_t offset;
};
enum : uint8_t { kObjectAxis = 0, kObjectButton = 1, kObjectHat = 2 };

// One field of a HID report written into the 80-byte state.
struct HidReportField {
  uint8_t whole_byte;
  uint8_t report_byte;
  uint8_t bit;
  uint8_t target;  // 0 button byte, 1 axis, 2 hat
  uint8_t offset;
};

enum : uint32_t { kReadObjectList = 0, kReadHidReports = 1, kReadOwnInterface = 2 };
// Controller classes; no controller type has the other class.
enum : uint8_t { kClassPad = 0, kClassGuitar = 1, kClassOther = 2 };
enum : uint8_t { kGuitarNone = 255 };

struct ControllerType {
  uint8_t id;
  uint8_t type_class;
  uint8_t layout;  // 0 PS3 pad, 1 XInput pad, 2 Wii remote, 3 Wii classic, 4 guitar, 5 unrecognised
  uint8_t guitar_kind;
  const char* name;
  uint16_t vendor, product;
  uint32_t reading;
  const float* calibration;  // eight floats: stick 0 scale x, y, offset x, y; stick 1 the same
  const void* objects;       // DeviceObject[] or HidReportField[]
  uint16_t object_count;
  uint8_t button_map_length;
  uint8_t trigger_map_length;
  const uint8_t* button_map;
  const uint8_t* trigger_map;
};

constexpr int kControllerTypes = 10;
constexpr int kIconEntries = 35;
extern const ControllerType kControllerTypeTable[kControllerTypes];
// The reading used for devices without a row: the standard joystick format.
extern const float kStandardCalibration[8];
extern const uint8_t kStandardButtonMap[24];

const ControllerType* inp_find_controller_type(uint32_t vendor_product, const char* name, int length);
// The row's icon table (by layout, and by guitar kind for guitars).
const uint8_t* inp_layout_button_names(const ControllerType* row);
// Builds the guitar icon tables (input start-up).
void inp_build_icon_tables();

// ---- Profiles and lists ------------------------------------------------------------

enum BindingMaskIndex : uint8_t {
  kMaskUp = 0, kMaskDown = 1, kMaskFire = 2, kMaskRewind = 3, kMaskPower = 4, kMaskTiltPower = 5,
  kMaskLane0 = 6, kMaskGuitarFire = 11, kMaskGuitarRewind = 12, kMaskGuitarPower = 13, kMaskLeft = 14,
  kMaskRight = 15, kMaskSelect = 16, kMaskCancel = 17, kMaskPause = 18, kMaskButton29 = 19, kMaskButton30 = 20,
};
// Guitar profiles read fire, rewind and power from their own masks.
uint8_t inp_remap_mask(uint8_t index);

struct ControllerList {
  uint16_t flags;  // bit 8 the keyboard; bits 0-7 the connected slots (list 2 only)
  uint8_t count;
  uint8_t slots[9];  // ended by 8
};
constexpr uint16_t kListKeyboard = 1u << 8;
constexpr uint8_t kNoSlot = 8;

extern ControllerList g_controller_lists[3];
extern int g_current_player;
extern uint8_t g_remembered_slot;  // kNoSlot while none
extern uint8_t g_controller_used;
extern int8_t g_slot_profile[8];
extern uint8_t g_profile_type[8];
extern const uint8_t* g_slot_key_names[8];
extern uint8_t g_slot_type_bytes[8][4];  // type id, class, layout, guitar kind (255 at start)
extern int8_t g_forced_type;
// Front end's countdown before profiles are assigned, and its in-play flag.
extern uint8_t g_profile_countdown;
extern uint8_t g_in_play;

uint8_t inp_slot_controller_type(int slot);
int inp_current_controller();
bool inp_player_controller_lost(int player);
// The number of controllers in a player's list (0 outside players 0-2).
int inp_player_controller_count(int player);
// Empties a player's list as the player's song ends (players 0-1).
void inp_release_player_controller(int player);
// Makes slot the player's one controller (players 0-1); slot kNoSlot is the
// keyboard.
void inp_give_player_controller(int player, uint8_t slot);
// The player whose controllers the menus read; 2 reads every player's.
void inp_set_current_player(int player);
// Forgets every slot's profile until the next assignment.
void inp_forget_slot_profiles();
bool inp_current_is_guitar();
bool inp_current_is_other_class();
// Sets a new profile's name, remap flag and default masks for the type.
void inp_make_profile(ControllerProfile* profile, const char* name, uint8_t type_id);
// Finds or makes the profile of every connected slot's device; once a frame.
void inp_assign_controller_profiles();
// Saves the working controls block when it differs from the saved game's.
void save_settings_if_changed();
