// The texts that show the player which control does what: icon markup, the
// markup of a controller's button or stick direction, of an action's binding
// on the current controller or the keyboard, and the text providers of the
// markup variables ("{Icon_Shoot}"). Main thread only.
#pragma once
#include <cstdint>

#include "core/text/vartable.h"

struct ControllerProfile;
struct ControllerType;
struct InputBinding;

// A short label: at most 23 characters and the terminating NUL.
constexpr uint32_t kTextLabelSize = 24;
// printf into a 24-byte label; returns the characters written, or -1 when the
// text was cut to 23. For the program's own formats only.
int text_format_label(char label[kTextLabelSize], const char* format, ...) __attribute__((format(printf, 2, 3)));

// One markup text (always NUL-terminated; empty when there is nothing to show).
constexpr uint32_t kInpMarkupMax = 64;
struct InpMarkup {
  char text[kInpMarkupMax];
  uint32_t length;
};

// What the text engine and the front end's string table give the markup
// texts. Every entry may be null (no provider table, no icons, no texts).
// Filled by app from ui's text variables and icons and frontend's string
// table (kMarkupHooks in hooks.cpp).
struct InpMarkupHooks {
  // Enters a provider under the variable's name hash in the text engine's
  // "call" table; false when it could not.
  bool (*set_provider)(uint32_t name_hash, const VarProvider& provider);
  // Whether the text engine has icon n.
  bool (*icon_exists)(uint32_t icon);
  // A text of the string table by its name hash, in the current variant;
  // null when the table has no such name.
  const char* (*string_text)(uint32_t name_hash, uint32_t* out_length);
};
// Installs the hooks and enters every variable known so far.
void inp_set_markup_hooks(const InpMarkupHooks* hooks);

// Names of the string-table texts the markup reads, when the table has them
// (else built-in English ones): the button text (a format with one "%i" for
// the device's own button number) and the eight stick directions (stick 0
// x-, x+, y-, y+, then stick 1).
constexpr const char* kButtonTextName = "input_button";

// "<icon=#n>".
void inp_icon_markup(uint32_t icon, InpMarkup* out);
// A key's icon markup, else its name; nothing for codes outside 0-254.
void inp_key_markup(uint32_t key, InpMarkup* out);
// A control bit of a controller type: its icon when the text engine has it;
// else a stick direction's name (bits 24-31) or the button text with the
// device's own number (counted from 1). Empty when the device has no such
// button. False when nothing was written.
bool inp_binding_markup(const ControllerType* row, uint32_t bit, InpMarkup* out);
// An action's mask on a profile (the highest set control), or with no
// profile or an empty mask, its keyboard key.
void inp_mask_binding_text(const ControllerProfile* profile, const ControllerType* row, uint8_t mask_index,
                           uint8_t kind, InpMarkup* out);
// A mask action on the controller the player is using now: player 0's first
// slot in play, else the current controller once one was used; else the key.
void inp_action_text(uint8_t mask_index, uint8_t kind, InpMarkup* out);
// A built-in menu binding: its button's icon on the current controller, else
// its first key's icon or name.
void inp_menu_binding_text(const InputBinding& binding, InpMarkup* out);
// Icon table entries 32 (d-pad), 33 (left stick), 34 (right stick) of the
// forced or the current controller's type.
void inp_icon_variable_text(uint32_t entry, InpMarkup* out);

// The icon variables' entries.
enum : uint8_t { kIconEntryDPad = 32, kIconEntryStickL = 33, kIconEntryStickR = 34 };
// Enters a variable (its provider) with the text engine. `action` is the
// action whose binding it shows, or 0 with `icon_entry` for an icon variable.
void inp_publish_variable(uint32_t name_hash, int action, uint8_t icon_entry);
// Forgets every variable (input start-up).
void inp_clear_variables();
// The text of any variable: empty for an unknown name.
void inp_variable_text(uint32_t name_hash, InpMarkup* out);
// The action a markup variable shows, 0 for none (or an icon variable).
int inp_variable_action(uint32_t name_hash);
