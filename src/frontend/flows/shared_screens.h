// The screens both flows share, with the same ids on both stacks: the
// options menu and its sub-screens (controls, controller and keyboard
// settings, bindings, video, visual features, volume, game options), the
// ship wait, the visual option toggles and the ship select. The front end
// reaches them from its main menu, the in-game flow only the options branch
// from its pause menu. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "core/memory/handle_pool.h"
#include "frontend/flows/front.h"

struct FlowStack;

enum SharedStateId : int32_t {
  kSharedOptions = 0,
  kSharedResolution = 1,
  kSharedVideoFeatures = 2,
  kSharedVideo = 3,
  kSharedControls = 4,
  kSharedPadSettings = 5,
  kSharedGuitarSettings = 6,
  kSharedKeyboard = 7,
  kSharedBindings = 8,
  kSharedVolume = 9,
  kSharedGameOptions = 10,
  kSharedCalibration = 11,
  kSharedControllerInfo = 12,
  kSharedCalibrationAudio = 13,
  kSharedCalibrationVideo = 14,
  kSharedShipWait = 15,
  kSharedVisualToggles = 16,
  kSharedShipSelect = 17,
  kSharedStateCount = 18,
};

// Registers the eighteen states in the stack in their fixed order; both
// flows call it.
void fe_shared_register_states(FlowStack* stack);

// The saved game's 16-bit option word (bit 0 the tutorial was offered,
// bits 1-5 and 9-10 the option toggles, bit 8 the HUD, bit 11 the keyboard
// remap).
uint16_t fe_option_bits();
void fe_set_option_bits(uint16_t bits);
constexpr uint16_t kOptionKeyboardRemap = 1u << 11;

// The chosen ship (byte 745 of the options block) and its change.
uint8_t fe_chosen_ship();
void fe_set_chosen_ship(uint8_t ship);

// Stores a menu action that waits for the chosen ship and pushes the ship
// wait over `stack`; the wait runs it once the ship is in.
void fe_ship_wait_push(FlowStack* stack, FeShipAction action, int32_t argument);

// What a menu item's value line shows: a string, or the ten-bar meter.
// The game's table writes the text panels; tests install a recording one.
struct FeValueLineOps {
  void (*set_string)(GenHandle panel, uint16_t string_id);
  void (*set_meter)(GenHandle panel, int32_t value);
  // The meter column (0-9) under a point of the panel, -1 for none.
  int32_t (*hit_column)(GenHandle panel, const Vec4& point);
};
extern const FeValueLineOps kFeValueLinesText;
extern const FeValueLineOps* g_fe_value_lines;

// The display set-up of a first start: replaces itself by the resolution
// list with the default mode selected.
int32_t fe_first_start_default_mode();

// For tests: the ship wait's action and the options menu variants.
void fe_shared_reset();
