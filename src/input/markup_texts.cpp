/*
 * Produces the short text that tells the player which button, stick direction or key performs an
 * action. A published variable is recorded by name hash and entered in the text engine, which
 * calls back for its length and then its characters. Each callback works the text out afresh from
 * the variable's action, the controller in use and its profile, so prompts follow a change of
 * controller or binding. A controller's icon is preferred, then wording for the control; where no
 * controller binding applies, the keyboard key is shown. Hooks may be installed before or after
 * variables are published.
 */
#include "input/markup_texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "data/save/record.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/keyboard.h"
#include "input/saved_controls.h"

const char* const kAxisDirectionTextNames[8] = {"input_axis_0", "input_axis_1", "input_axis_2", "input_axis_3",
                                                "input_axis_4", "input_axis_5", "input_axis_6", "input_axis_7"};

namespace {

// Held by pointer, not copied, so the hooks must outlive their use. Each use tests both this and
// the entry it needs.
const InpMarkupHooks* g_markup_text_hooks = nullptr;

// One published name. A nonzero action is an index into g_input_actions; action 0 makes it an icon
// variable, and only then does icon_entry count.
struct MarkupVariable {
  uint32_t hash;
  int action;
  uint8_t icon_entry;
};
constexpr int kMarkupVariables = 48;
MarkupVariable g_markup_variables[kMarkupVariables];
int g_markup_variable_count = 0;

// The last length a provider reported: its write never gives more.
uint32_t g_provider_key = 0;
uint32_t g_provider_length = 0;

// Copies at most 63 bytes and adds the NUL itself, so the source need not be terminated. The
// stored length is the cut one.
void set_text(InpMarkup* out, const char* text, uint32_t length) {
  if (length >= kInpMarkupMax) length = kInpMarkupMax - 1;
  std::memcpy(out->text, text, length);
  out->text[length] = 0;
  out->length = length;
}
void set_text(InpMarkup* out, const char* text) { set_text(out, text, static_cast<uint32_t>(std::strlen(text))); }
void clear_text(InpMarkup* out) { set_text(out, "", 0); }

// Icon 0 means no icon. With no hook to ask, no icon counts as present, and callers fall back to
// words or keys.
bool icon_exists(uint32_t icon) {
  return icon != 0 && g_markup_text_hooks && g_markup_text_hooks->icon_exists && g_markup_text_hooks->icon_exists(icon);
}

// The string table's text of that name, else the built-in English one.
const char* string_text(const char* name, const char* fallback, uint32_t* length) {
  // A hook that finds the name sets the length itself; otherwise the length is that of the
  // fallback.
  const char* text = nullptr;
  if (g_markup_text_hooks && g_markup_text_hooks->string_text)
    text = g_markup_text_hooks->string_text(inp_variable_hash(name), length);
  if (!text) {
    text = fallback;
    *length = static_cast<uint32_t>(std::strlen(fallback));
  }
  return text;
}

// Used when the string table lacks the matching name. Both arrays are indexed by control bit minus
// 24, so they must keep the same order: bit 26 is input_axis_2, or "Left Stick Down".
const char* const kAxisDirectionTexts[8] = {"Left Stick Left",  "Left Stick Right",  "Left Stick Down",
                                            "Left Stick Up",    "Right Stick Left",  "Right Stick Right",
                                            "Right Stick Down", "Right Stick Up"};

// The button text holds one "%i" (or "%d") for the number and "%%" for a
// percent sign; it comes from data, so it is never handed to printf.
void format_button_text(const char* format, uint32_t length, int number, InpMarkup* out) {
  char label[kTextLabelSize];
  uint32_t n = 0;
  bool number_written = false;
  auto put = [&](char ch) {
    // Characters beyond 23 are dropped. The label gets no NUL here, as its length is passed on
    // with it.
    if (n < kTextLabelSize - 1) label[n++] = ch;
  };
  for (uint32_t i = 0; i < length; ++i) {
    const char c = format[i];
    // A '%' that ends the text, or stands before any other letter, is copied as it is.
    if (c == '%' && i + 1 < length) {
      const char d = format[i + 1];
      if (d == '%') {
        put('%');
        ++i;
        continue;
      }
      // Only the first number mark is replaced; a second one stays as plain text. "Button %i" with
      // 3 becomes "Button 3".
      if ((d == 'i' || d == 'd') && !number_written) {
        char digits[12];
        text_format_label(digits, "%i", number);
        for (const char* p = digits; *p; ++p) put(*p);
        number_written = true;
        ++i;
        continue;
      }
    }
    put(c);
  }
  set_text(out, label, n);
}

// The device's own number of state button n: its place in the button map
// the device is read with, counted from 1; 0 when the device has no such button.
int device_button_number(const ControllerType* row, uint32_t number) {
  const uint8_t* map = row->button_map;
  uint32_t length = row->button_map_length;
  // Type 0 is looked up in the standard map, whatever map its row holds.
  if (row->id == 0) {
    map = kStandardButtonMap;
    length = 24;
  } else if (!map) {
    // Devices read through their own interface number their buttons as the state does.
    return number < 24 ? static_cast<int>(number) + 1 : 0;
  }
  // The place in the map is the device's number and the value is the state's: if map[4] is 9,
  // state button 9 is shown as 5. The first match wins.
  for (uint32_t i = 0; i < length; ++i) {
    if (map[i] == number) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The fixed keyboard key for a menu action's index: arrow keys for 0, 1, 14 and 15, Enter for 16,
// Esc for 17. The 255 for the others is turned into empty text by inp_key_markup.
uint8_t menu_first_key(uint8_t mask) {
  switch (mask) {
    case 0: return 0x26;
    case 1: return 0x28;
    case 14: return 0x25;
    case 15: return 0x27;
    case 16: return 0x0D;
    case 17: return 0x1B;
    default: return 255;
  }
}

// An out-of-range type id falls back to row 0, so the result is not null.
const ControllerType* slot_row(int slot) {
  const uint8_t id = inp_slot_controller_type(slot);
  return &kControllerTypeTable[id < kControllerTypes ? id : 0];
}

// Null when the slot is out of range or its profile index is negative, beyond the saved count or
// beyond the maximum. Callers then take the keyboard path.
const ControllerProfile* slot_profile(int slot) {
  if (slot < 0 || slot >= 8) return nullptr;
  const int p = g_slot_profile[slot];
  if (p < 0 || static_cast<uint32_t>(p) >= g_inp_saved_controls.profile_count ||
      static_cast<uint32_t>(p) >= kMaxControllerProfiles)
    return nullptr;
  return &g_inp_saved_controls.profiles[p];
}

const MarkupVariable* find_variable(uint32_t hash) {
  for (int i = 0; i < g_markup_variable_count; ++i) {
    if (g_markup_variables[i].hash == hash) return &g_markup_variables[i];
  }
  return nullptr;
}

// Builds the whole text just to measure it, and remembers the length for the write that follows.
uint32_t provider_length(uint32_t key, void*) {
  InpMarkup m;
  inp_variable_text(key, &m);
  g_provider_key = key;
  g_provider_length = m.length;
  return m.length;
}

uint32_t provider_write(char* destination, uint32_t key, void*) {
  InpMarkup m;
  inp_variable_text(key, &m);
  uint32_t length = m.length;
  // The text is built again and may have grown if the controller changed in between. If 8 bytes
  // were reported for "Button 3" and the text is now "Left Stick Up", only 8 of its 13 bytes are
  // written. The cap covers just the variable measured last, so another variable's length call
  // must not come between. No NUL is written.
  if (key == g_provider_key && length > g_provider_length) length = g_provider_length;
  std::memcpy(destination, m.text, length);
  return length;
}

void enter_provider(uint32_t hash) {
  if (g_markup_text_hooks && g_markup_text_hooks->set_provider)
    g_markup_text_hooks->set_provider(hash, VarProvider{provider_length, provider_write, nullptr});
}

}  // namespace

// vsnprintf returns the length the full text needs, so 23 fits and 24 means it was cut. A
// formatting error also returns -1, but leaves the label empty instead of shortened.
int text_format_label(char label[kTextLabelSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(label, kTextLabelSize, format, args);
  va_end(args);
  if (n < 0) {
    label[0] = 0;
    return -1;
  }
  return n < static_cast<int>(kTextLabelSize) ? n : -1;
}

void inp_set_markup_hooks(const InpMarkupHooks* hooks) {
  // Must be stored before the loop, because enter_provider reads it. The loop covers variables
  // published while no hooks were installed.
  g_markup_text_hooks = hooks;
  for (int i = 0; i < g_markup_variable_count; ++i) enter_provider(g_markup_variables[i].hash);
}

void inp_icon_markup(uint32_t icon, InpMarkup* out) {
  // Large enough for any icon number: 7 characters, up to 10 digits, the closing bracket and the
  // NUL make 19.
  char text[24];
  std::snprintf(text, sizeof text, "<icon=#%u>", icon);
  set_text(out, text);
}

void inp_key_markup(uint32_t key, InpMarkup* out) {
  // 255 is used by the callers as "no key" and ends here as empty text.
  if (key > 254) return clear_text(out);
  const char* icon = inp_key_icon(key);
  set_text(out, icon && *icon ? icon : inp_key_name(key));
}

bool inp_binding_markup(const ControllerType* row, uint32_t bit, InpMarkup* out) {
  clear_text(out);
  if (!row || bit >= 32) return false;
  const uint8_t* icons = inp_layout_button_names(row);
  // The icon goes first for buttons and stick directions alike. A missing icon list, or an icon
  // the engine does not have, leads on to the wording below.
  if (icons && bit < kIconEntries && icon_exists(icons[bit])) {
    inp_icon_markup(icons[bit], out);
    return true;
  }
  uint32_t length = 0;
  if (bit >= 24) {
    const char* name = string_text(kAxisDirectionTextNames[bit - 24], kAxisDirectionTexts[bit - 24], &length);
    set_text(out, name, length);
    return out->length > 0;
  }
  const int number = device_button_number(row, bit);
  // The type has no such button, so the text stays empty rather than showing a number the player
  // could not find.
  if (number == 0) return false;
  const char* format = string_text(kButtonTextName, "Button %i", &length);
  format_button_text(format, length, number, out);
  return out->length > 0;
}

void inp_mask_binding_text(const ControllerProfile* profile, const ControllerType* row, uint8_t mask_index,
                           uint8_t kind, InpMarkup* out) {
  uint8_t index = mask_index;
  if (profile) {
    // The remapped index is kept for the keyboard lookup too, should the mask turn out empty.
    if (profile->remap) index = inp_remap_mask(mask_index);
    const uint32_t mask = index < kGameActions ? profile->binding_masks[index] : 0;
    if (mask) {
      // Ends because the mask is not zero. For mask 0x01000010 it stops at bit 24, so the stick
      // direction is shown and not button 4.
      int bit = 31;
      while (!((mask >> bit) & 1u)) --bit;
      inp_binding_markup(row, static_cast<uint32_t>(bit), out);
      // Returns even when the control gave no text; the keyboard key is used only for an empty
      // mask or a missing profile.
      return;
    }
  }
  uint32_t key = 255;
  // Menu actions have fixed keys, while the others use the saved key bindings. A saved code
  // outside 0 to 254 counts as unbound.
  if (kind == kActionMenu) {
    key = menu_first_key(index);
  } else if (index < kGameActions) {
    const int32_t code = g_inp_saved_controls.keys[index];
    key = code >= 0 && code <= 254 ? static_cast<uint32_t>(code) : 255;
  }
  inp_key_markup(key, out);
}

void inp_action_text(uint8_t mask_index, uint8_t kind, InpMarkup* out) {
  int slot = kNoSlot;
  if (g_in_play) {
    const ControllerList& list = g_controller_lists[0];
    if (list.count > 0) slot = list.slots[0];
  } else if (g_controller_used) {
    // Outside play, a current controller counts only once one has been used; until then the
    // keyboard key is shown.
    slot = inp_current_controller();
  }
  const ControllerProfile* profile = slot >= 0 && slot < 8 ? slot_profile(slot) : nullptr;
  // The row is needed only along with a profile's mask, so both are null together.
  inp_mask_binding_text(profile, profile ? slot_row(slot) : nullptr, mask_index, kind, out);
}

void inp_menu_binding_text(const InputBinding& binding, InpMarkup* out) {
  const int slot = inp_current_controller();
  // Here b1 serves as a button's index in the icon list, and only values below 24 are looked up.
  // Unlike inp_binding_markup there is no button wording: without an icon the keys are tried.
  if (slot >= 0 && slot < 8 && binding.b1 < 24) {
    const uint8_t* icons = inp_layout_button_names(slot_row(slot));
    if (icons && icon_exists(icons[binding.b1])) return inp_icon_markup(icons[binding.b1], out);
  }
  for (int k = 0; k < 3; ++k) {
    // A 0 is an empty place in the list, so the first nonzero key is shown.
    if (binding.keys[k]) return inp_key_markup(binding.keys[k], out);
  }
  clear_text(out);
}

void inp_icon_variable_text(uint32_t entry, InpMarkup* out) {
  clear_text(out);
  if (entry >= kIconEntries) return;
  int type = -1;
  // A forced type takes precedence and works even with no current controller. There is no keyboard
  // fallback: with neither, the text stays empty.
  if (g_forced_type >= 0) {
    type = g_forced_type;
  } else {
    const int slot = inp_current_controller();
    if (slot >= 0 && slot < 8) type = g_slot_type_bytes[slot][0];
  }
  // An unknown type gives empty text here, whereas slot_row would use row 0.
  if (type < 0 || type >= kControllerTypes) return;
  const uint8_t* icons = inp_layout_button_names(&kControllerTypeTable[type]);
  if (icons && icons[entry]) inp_icon_markup(icons[entry], out);
}

void inp_publish_variable(uint32_t name_hash, int action, uint8_t icon_entry) {
  if (!name_hash) return;
  for (int i = 0; i < g_markup_variable_count; ++i) {
    if (g_markup_variables[i].hash == name_hash) {
      // The later registration replaces the earlier.
      g_markup_variables[i].action = action;
      // The provider was entered under this hash the first time and looks the record up on each
      // call, so it need not be entered again.
      g_markup_variables[i].icon_entry = icon_entry;
      return;
    }
  }
  // When the table is full a new name is dropped without notice, and its text stays empty.
  if (g_markup_variable_count >= kMarkupVariables) return;
  // Recorded before the provider is entered, so that a callback can find the variable from the
  // start.
  g_markup_variables[g_markup_variable_count++] = MarkupVariable{name_hash, action, icon_entry};
  enter_provider(name_hash);
}

// Providers already entered in the text engine are not withdrawn; they give empty text until their
// names are published again.
void inp_clear_variables() { g_markup_variable_count = 0; }

void inp_variable_text(uint32_t name_hash, InpMarkup* out) {
  clear_text(out);
  const MarkupVariable* v = find_variable(name_hash);
  if (!v) return;
  if (v->action == 0) return inp_icon_variable_text(v->icon_entry, out);
  if (v->action < 0 || v->action >= kInputActions) return;
  const InputAction& a = g_input_actions[v->action];
  if (a.count == 0) return;
  const InputBinding& b = a.bindings[0];
  // The poll function tells the kind of binding and so how to read its bytes: for a mask binding
  // b0 is the mask index and b1 the action kind. Only the first binding is shown, and one with any
  // other poll function leaves the text empty.
  if (b.poll == inp_poll_binding_mask) return inp_action_text(b.b0, b.b1, out);
  if (b.poll == inp_poll_menu_binding) return inp_menu_binding_text(b, out);
}

// 0 does not tell an unknown name from an icon variable.
int inp_variable_action(uint32_t name_hash) {
  const MarkupVariable* v = find_variable(name_hash);
  return v ? v->action : 0;
}
