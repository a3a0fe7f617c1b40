// What the controls screens show and do with bindings: the names of the keys
// and buttons bound to the 21 game actions, the texts of unlockable items,
// and binding a key or button to an action, which takes it away from one
// conflicting action of the same group. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/save/record.h"

constexpr uint32_t kBindingNamesBytes = 2048;
constexpr uint32_t kNoFreeSlot = kGameActions;  // every slot but the reserved one is bound
constexpr int32_t kNoKey = -1;

// Key arrays of the working controls: primary keys, then secondary keys.
struct KeyBindingView {
  int32_t* primary;
  int32_t* secondary;
};
KeyBindingView ui_key_bindings(SaveControls* controls);

// The display text of unlockable item `index` into `out` (at most
// `capacity` bytes, always terminated); `action_names` are the string ids of
// the game's action names read for items 9-19.
const char* ui_get_unlock_item_name(uint32_t index, char* out, size_t capacity, const uint16_t* action_names,
                                    uint32_t action_name_count);
// One text per action slot into `buffer` (kBindingNamesBytes); texts that no
// longer fit are cut, the later ones empty.
void ui_build_binding_names(const SaveControls& controls, const char* out[kGameActions], char* buffer);
void ui_build_profile_binding_names(const SaveControls& controls, uint32_t profile, char* buffer,
                                    const char* out[kGameActions]);
// Every glyph a binding text can hold, for font checks; the length written.
size_t ui_concat_button_markup(char* buffer, size_t capacity, uint8_t device_type);
size_t ui_concat_key_names(char* buffer, size_t capacity);

void ui_resolve_key_conflicts(int32_t* primary, int32_t* secondary, uint32_t slot, int32_t key);
void ui_assign_key_binding(SaveControls* controls, uint32_t slot, int32_t key);
void ui_resolve_button_conflicts(ControllerProfile* profile, uint32_t slot, uint32_t buttons);
void ui_assign_button_binding(ControllerProfile* profile, uint32_t slot, uint32_t buttons);
uint32_t ui_first_unbound_button_slot(const ControllerProfile& profile);
uint32_t ui_first_unbound_key_slot(const SaveControls& controls);
