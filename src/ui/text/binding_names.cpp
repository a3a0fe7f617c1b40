/*
 * Turns key and controller bindings into display text, and assigns new bindings while taking the
 * control away from conflicting actions. The text builders append through one bounded writer into
 * the caller's buffer; the per-action names are pointers into that buffer, so it must outlive
 * them. The assign functions first resolve conflicts within the slot groups and only then write
 * the slot itself. Keys live in two columns, primary and secondary, with negative values for
 * unbound, while a controller action keeps its buttons as bits of one mask.
 */
#include "ui/text/binding_names.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/text/hash.h"
#include "input/controller_types.h"
#include "input/keyboard.h"
#include "input/markup_texts.h"
#include "ui/text/icon_table.h"
#include "ui/text/variables.h"

namespace {

// String ids of the binding texts.
enum : uint32_t {
  kStrNothingBound = 95,
  kStrBindingJoin = 96,
  kStrUnlockOther = 468,
  kStrUnlockFormat = 469,
  kStrUnlockActionFormat = 470,
  kStrUnlockFixed = 471,
};
constexpr uint16_t kUnlockItemStrings[9] = {392, 393, 394, 395, 396, 397, 591, 593, 595};
// Both searches for an unbound slot skip this one, so it is never reported as free.
constexpr uint32_t kReservedSlot = 5;

// Conflict groups: binding a control to one action takes it from another of
// the same group.
constexpr uint8_t kKeyGroupA[] = {0, 1, 2, 3, 4};
// The order matters, not just the membership: the conflict search walks the list as written, so 11
// and 12 count as coming before 6.
constexpr uint8_t kKeyGroupB[] = {11, 12, 6, 7, 8, 9, 10};
constexpr uint8_t kButtonGroupA[] = {0, 1, 2, 3, 4, 18};
constexpr uint8_t kButtonGroupB[] = {0, 1, 14, 15, 16, 17, 19, 20};
constexpr uint8_t kButtonGroupC[] = {11, 12, 13, 18, 6, 7, 8, 9, 10};
struct SlotGroup {
  const uint8_t* slots;
  uint32_t count;
};
constexpr SlotGroup kKeyGroups[] = {{kKeyGroupA, 5}, {kKeyGroupB, 7}};
// Each entry takes the control from one action at most. Group B stands here twice, so a slot in it
// gets a second pass that can clear a second holder. The counts are written by hand and must match
// the arrays.
constexpr SlotGroup kButtonGroups[] = {{kButtonGroupA, 6}, {kButtonGroupB, 8}, {kButtonGroupC, 9}, {kButtonGroupB, 8}};

const char* bind_string(uint32_t id) {
  uint32_t length = 0;
  const char* s = text_lookup_string(id, &length);
  return s ? s : "";
}

// Appends `text` to the writer, cutting at the capacity.
struct TextWriter {
  char* out;
  // Capacity includes the terminator, used does not: a capacity of 8 holds 7 characters.
  size_t capacity, used;
  void put(const char* text) {
    while (*text && used + 1 < capacity) out[used++] = *text++;
    // Terminates even when nothing was appended; a capacity of 0 writes nothing at all.
    if (capacity) out[std::min(used, capacity - 1)] = 0;
  }
};

// The archive's format text with its one "%s" replaced by `arg`; any other
// "%" is kept as it is.
void bind_substitute(TextWriter* writer, const char* format, const char* arg) {
  bool done = false;
  for (const char* p = format; *p && writer->used + 1 < writer->capacity; ++p) {
    if (!done && p[0] == '%' && p[1] == 's') {
      writer->put(arg);
      done = true;
      // Steps over the "s"; the loop's own increment steps over the "%".
      ++p;
      continue;
    }
    const char c[2] = {*p, 0};
    writer->put(c);
  }
}

// True when a key's "<icon=NAME>" tag names a picture of the icon table: a
// tag without one would draw nothing where the key's name should stand.
bool bind_icon_drawn(const char* tag) {
  constexpr char kOpen[] = "<icon=";
  constexpr size_t kOpenLength = sizeof kOpen - 1;
  const size_t length = std::strlen(tag);
  // The length test also rejects a tag with an empty name, which is exactly kOpenLength + 1
  // characters long.
  if (length <= kOpenLength + 1 || std::strncmp(tag, kOpen, kOpenLength) != 0 || tag[length - 1] != '>') return false;
  // Hashes the name alone, without the opening and the closing bracket: a tag of 9 characters has
  // a name of 9 - 6 - 1 = 2.
  return text_find_icon(hash_mul33(tag + kOpenLength, uint32_t(length - kOpenLength - 1)), false) != nullptr;
}

const char* bind_key_name(int32_t key) {
  if (key < 0 || key > 255) return "";
  const char* icon = inp_key_icon(uint32_t(key));
  // Falls back to the plain key name when there is no icon tag or its picture is not in the table.
  return icon && bind_icon_drawn(icon) ? icon : inp_key_name(uint32_t(key));
}

const ControllerType* bind_device_row(uint8_t type_id) {
  for (const ControllerType& row : kControllerTypeTable)
    if (row.id == type_id) return &row;
  return nullptr;
}

bool slot_in_group(const SlotGroup& group, uint32_t slot) {
  for (uint32_t i = 0; i < group.count; ++i)
    if (group.slots[i] == slot) return true;
  return false;
}

// The action of the group that loses the control: the last one before the
// slot that holds it, else the first after it; -1 for none.
template <typename Holds>
int32_t conflict_in_group(const SlotGroup& group, uint32_t slot, Holds holds) {
  // Example with group 11, 12, 6, 7, 8 and slot 6: if 11 and 12 both hold the control, 12 loses
  // it; if only 7 and 8 do, 7 loses it.
  int32_t remembered = -1;
  bool past = false;
  for (uint32_t i = 0; i < group.count; ++i) {
    const uint32_t other = group.slots[i];
    if (other == slot) {
      if (remembered >= 0) return remembered;
      past = true;
      continue;
    }
    if (holds(other)) {
      if (past) return int32_t(other);
      remembered = int32_t(other);
    }
  }
  // A holder before the slot was returned on reaching the slot, and one after it on sight. What is
  // left is no holder, or a slot outside the group, and both give -1.
  return remembered >= 0 && past ? remembered : -1;
}

}  // namespace

// Primary keys fill the first kGameActions entries and secondary keys the next. The view points
// into the controls, so writes through it change them directly.
KeyBindingView ui_key_bindings(SaveControls* controls) { return {controls->keys, controls->keys + kGameActions}; }

const char* ui_get_unlock_item_name(uint32_t index, char* out, size_t capacity, const uint16_t* action_names,
                                    uint32_t action_name_count) {
  TextWriter w{out, capacity, 0};
  if (!capacity) return out;
  out[0] = 0;
  if (index < 9) {
    bind_substitute(&w, bind_string(kStrUnlockFormat), bind_string(kUnlockItemStrings[index]));
  } else if (index < 20) {
    // Indices 9 to 19 map to entries 1 to 11, so entry 0 of the action names is not used. A
    // missing or short table gives an empty argument.
    const uint32_t entry = index - 8;
    const char* arg = action_names && entry < action_name_count ? bind_string(action_names[entry]) : "";
    bind_substitute(&w, bind_string(kStrUnlockActionFormat), arg);
  } else if (index < 34) {
    w.put(bind_string(kStrUnlockFixed));
  } else {
    w.put(bind_string(kStrUnlockOther));
  }
  return out;
}

namespace {
// Writes "first" or "first <join> second" as one text of the buffer.
const char* bind_write_pair(TextWriter* writer, const char* first, const char* second) {
  // Needs a capacity of at least 1, since capacity - 1 would wrap at 0.
  const size_t start = std::min(writer->used, writer->capacity - 1);
  writer->put(first);
  if (second) {
    writer->put(" ");
    writer->put(bind_string(kStrBindingJoin));
    writer->put(" ");
    writer->put(second);
  }
  const char* text = writer->out + start;
  // Keeps the terminator so the next text starts behind it: "W" at 0 ends at 1 and the next begins
  // at 2. Once the buffer is full, later texts all point at its last byte and read as empty.
  if (writer->used + 1 < writer->capacity) ++writer->used;  // past the terminator
  else writer->used = writer->capacity - 1;
  return text;
}
}  // namespace

void ui_build_binding_names(const SaveControls& controls, const char* out[kGameActions], char* buffer) {
  TextWriter w{buffer, kBindingNamesBytes, 0};
  buffer[0] = 0;
  for (int slot = 0; slot < kGameActions; ++slot) {
    const int32_t p = controls.keys[slot], s = controls.keys[kGameActions + slot];
    const char* first = p >= 0 ? bind_key_name(p) : bind_string(kStrNothingBound);
    // The secondary is written even if the primary is unbound; the pair then starts with the
    // "nothing bound" text.
    out[slot] = bind_write_pair(&w, first, s >= 0 ? bind_key_name(s) : nullptr);
  }
}

void ui_build_profile_binding_names(const SaveControls& controls, uint32_t profile, char* buffer,
                                    const char* out[kGameActions]) {
  TextWriter w{buffer, kBindingNamesBytes, 0};
  buffer[0] = 0;
  const bool valid = profile < kMaxControllerProfiles;
  const ControllerType* row = valid ? bind_device_row(g_profile_type[std::min<uint32_t>(profile, 7)]) : nullptr;
  for (int slot = 0; slot < kGameActions; ++slot) {
    // An invalid profile reads as an empty mask, so every action gets the "nothing bound" text.
    const uint32_t mask = valid ? controls.profiles[profile].binding_masks[slot] : 0;
    InpMarkup a{}, b{};
    if (!mask) {
      out[slot] = bind_write_pair(&w, bind_string(kStrNothingBound), nullptr);
      continue;
    }
    const uint32_t low = uint32_t(__builtin_ctz(mask));
    inp_binding_markup(row, low, &a);
    // Clears the lowest set bit: mask 20 gives bit 2 first, leaving 16, which is bit 4. Further
    // bits are not shown. The zero tests matter because __builtin_ctz is undefined for 0.
    const uint32_t rest = mask & (mask - 1);
    if (rest) inp_binding_markup(row, uint32_t(__builtin_ctz(rest)), &b);
    out[slot] = bind_write_pair(&w, a.text, rest ? b.text : nullptr);
  }
}

size_t ui_concat_button_markup(char* buffer, size_t capacity, uint8_t device_type) {
  TextWriter w{buffer, capacity, 0};
  if (!capacity) return 0;
  buffer[0] = 0;
  const ControllerType* row = bind_device_row(device_type);
  for (uint32_t bit = 0; bit < 32; ++bit) {
    InpMarkup m{};
    if (inp_binding_markup(row, bit, &m)) w.put(m.text);
  }
  // Length without the terminator; the texts stand back to back with no separator.
  return std::min(w.used, capacity - 1);
}

size_t ui_concat_key_names(char* buffer, size_t capacity) {
  TextWriter w{buffer, capacity, 0};
  if (!capacity) return 0;
  buffer[0] = 0;
  for (int32_t key = 0; key < 256; ++key) w.put(bind_key_name(key));
  return std::min(w.used, capacity - 1);
}

void ui_resolve_key_conflicts(int32_t* primary, int32_t* secondary, uint32_t slot, int32_t key) {
  for (const SlotGroup& g : kKeyGroups) {
    if (!slot_in_group(g, slot)) continue;
    const int32_t loser =
        conflict_in_group(g, slot, [&](uint32_t other) { return primary[other] == key || secondary[other] == key; });
    if (loser < 0) continue;
    // Moves the loser's secondary key up, so it does not keep a secondary behind an empty primary:
    // keys 30 and 40 losing 30 become 40 and none.
    if (primary[loser] == key) {
      primary[loser] = secondary[loser];
      secondary[loser] = kNoKey;
    } else {
      secondary[loser] = kNoKey;
    }
  }
}

void ui_assign_key_binding(SaveControls* controls, uint32_t slot, int32_t key) {
  if (slot >= uint32_t(kGameActions)) return;
  const KeyBindingView v = ui_key_bindings(controls);
  ui_resolve_key_conflicts(v.primary, v.secondary, slot, key);
  // An empty primary is filled first. With both columns set, the key replaces the pair and stands
  // alone; with only a primary, it becomes the secondary unless it is the same key.
  if (v.primary[slot] < 0) {
    v.primary[slot] = key;
  } else if (v.secondary[slot] >= 0) {
    v.primary[slot] = key;
    v.secondary[slot] = kNoKey;
  } else if (v.primary[slot] != key) {
    v.secondary[slot] = key;
  }
}

void ui_resolve_button_conflicts(ControllerProfile* profile, uint32_t slot, uint32_t buttons) {
  for (const SlotGroup& g : kButtonGroups) {
    if (!slot_in_group(g, slot)) continue;
    const int32_t loser = conflict_in_group(g, slot, [&](uint32_t other) { return (profile->binding_masks[other] & buttons) != 0; });
    // Clears only the given buttons; the loser keeps its others, so mask 6 losing 2 becomes 4.
    if (loser >= 0) profile->binding_masks[loser] &= ~buttons;
  }
}

void ui_assign_button_binding(ControllerProfile* profile, uint32_t slot, uint32_t buttons) {
  if (slot >= uint32_t(kGameActions)) return;
  ui_resolve_button_conflicts(profile, slot, buttons);
  uint32_t& mask = profile->binding_masks[slot];
  // Exactly one bit set means there is room for a second: 4 plus 16 gives 20. An empty mask, or
  // one with two or more bits, is replaced, so assigning 1 next leaves just 1.
  if (mask && !(mask & (mask - 1))) mask |= buttons;
  else mask = buttons;
}

uint32_t ui_first_unbound_button_slot(const ControllerProfile& profile) {
  for (uint32_t s = 0; s < uint32_t(kGameActions); ++s)
    if (s != kReservedSlot && profile.binding_masks[s] == 0) return s;
  return kNoFreeSlot;
}

uint32_t ui_first_unbound_key_slot(const SaveControls& controls) {
  for (uint32_t s = 0; s < uint32_t(kGameActions); ++s)
    if (s != kReservedSlot && controls.keys[s] < 0) return s;
  return kNoFreeSlot;
}
