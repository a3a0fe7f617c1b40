// The option screens whose menus hold toggles and sliders: the visual
// features (2), the video menu with its quality preset (3), the pad and
// guitar settings (5, 6), the keyboard settings (7), the bindings (8), the
// volume sliders (9) and the game options (10); and what the shared menus
// have in common.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/memory/arena.h"

#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "data/save/saved_game.h"
#include "data/save/video_settings.h"
#include "data_tables/render/adapters.h"
#include "frontend/flows/front.h"
#include "frontend/flows/shared_menu.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/binding_page.h"
#include "frontend/pages/controller_layout.h"
#include "frontend/pages/menu_input.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/saved_controls.h"
#include "play/song/play.h"
#include "render/device/lifecycle.h"

namespace {

// These are string ids: the value lines and the title take the id and not the text.
constexpr uint16_t kValueOff = 41;
constexpr uint16_t kValueOn = 42;
constexpr uint16_t kTitleFeatures = 55;
constexpr uint16_t kTitleVideo = 346;
constexpr uint16_t kTitlePad = 38;
constexpr uint16_t kTitleGuitar = 39;
constexpr uint16_t kTitleKeyboard = 37;
constexpr uint16_t kTitleVolume = 360;
constexpr uint16_t kTitleGameOptions = 348;
constexpr uint16_t kPresetValue = 49;  // 49-52 presets 0-3
constexpr uint16_t kPresetNone = 53;
// A byte offset for fe_option_byte and fe_set_option_byte, apart from the word of bits that
// fe_option_bits returns.
constexpr uint32_t kHintFlagsOffset = 1016;
constexpr int32_t kPresets = 4;
// Eleven levels, so a volume runs from 0 to 10.
constexpr int32_t kVolumeSteps = 11;
constexpr int kActionRight = 4;
constexpr int kActionLeft = 3;

// Item callbacks get the menu as void*, and it must point at the SharedMenu itself. The state's
// own memory is the block of its stack, not part of the menu. T has to be the type whose size the
// state's ops report, as nothing checks the cast.
template <typename T>
T* memory_of(void* menu) {
  return static_cast<T*>(static_cast<SharedMenu*>(menu)->base.stack->block);
}
// The same block reached from the state hooks. A ScreenState* picks this overload, while any other
// pointer falls to the void* one and is read as a SharedMenu.
template <typename T>
T* memory_of(ScreenState* self) {
  return static_cast<T*>(self->stack->block);
}
// Fills the memory entry of a state's ops, so the size and alignment asked for the block follow
// the struct when it gains a field.
template <typename T>
uint32_t memory_size_of(ScreenState*, uint32_t* alignment) {
  *alignment = alignof(T);
  return sizeof(T);
}

// Writes the line on every call and keeps no record in shown, unlike fe_toggles_show. Rows past
// the menu's count are ignored.
void show_value(const SharedMenu& menu, int32_t item, uint16_t string_id) {
  if (item < menu.desc.count) g_fe_value_lines->set_string(menu.panels[item].handle, string_id);
}

// ---- Visual features (2) -----------------------------------------------------------------

constexpr int32_t kFeatureCount = 5;
// One bit for each feature row. Without multisampling support bit 0 drops out, which is the row
// that antialias_supported governs.
uint8_t feature_mask() { return g_gfx_device.msaa_supported ? 0x1F : 0x1E; }
// The single path by which these screens change the video flags: the device takes them first, then
// the settings are filled from what the device holds and saved. The comparison also reads the
// device again instead of trusting the argument.
void keep_video_flags(uint8_t flags) {
  const uint8_t before = g_gfx_device.video_flags;
  gfx_set_video_flags(flags);
  // Antialiasing is a property of the device: its change takes the reset path.
  if ((before ^ g_gfx_device.video_flags) & GFX_VIDEO_ANTIALIAS) g_gfx_device.mode_change = 1;
  settings_set_video_flags(&g_main_window, g_gfx_device.video_flags, g_gfx_device.msaa_supported);
  settings_save_video(&g_main_window);
}
void flip_feature(void* menu, int32_t bit) {
  g_fe_menu_input->play_sound(kFeSoundAccept);
  // Flags 0x1F with bit 2 flipped give 0x1B. The mask also clears bit 0 where multisampling is not
  // supported, whichever row was chosen.
  keep_video_flags(uint8_t((g_gfx_device.video_flags ^ (1u << bit)) & feature_mask()));
  (void)menu;  // the value lines follow in the update
}
bool antialias_supported(void*, int32_t) { return g_gfx_device.msaa_supported != 0; }
const MenuItem kFeatureItems[kFeatureCount] = {
    {0, 44, [](void* m) { flip_feature(m, 0); }, antialias_supported, 3, 0, nullptr, nullptr},
    {0, 45, [](void* m) { flip_feature(m, 1); }, nullptr, 3, 0, nullptr, nullptr},
    {0, 46, [](void* m) { flip_feature(m, 2); }, nullptr, 3, 0, nullptr, nullptr},
    {0, 56, [](void* m) { flip_feature(m, 3); }, nullptr, 3, 0, nullptr, nullptr},
    {0, 54, [](void* m) { flip_feature(m, 4); }, nullptr, 3, 0, nullptr, nullptr},
};
void features_init(ScreenState* self) {
  fe_shared_menu_init(fe_shared_menu(self), kFeatureItems, kFeatureCount);
}
void features_update(ScreenState* self) {
  SharedMenu* m = fe_shared_menu(self);
  fe_shared_menu_open_once(m, kTitleFeatures);
  uint8_t toggles[kFeatureCount];
  const int32_t items[kFeatureCount] = {0, 1, 2, 3, 4};
  // The device's flags are the only state of this screen, so it needs no memory and the rows
  // follow a change wherever it was made.
  for (int32_t i = 0; i < kFeatureCount; ++i) toggles[i] = (g_gfx_device.video_flags >> i) & 1u;
  fe_toggles_show(*m, toggles, items, kFeatureCount);
  fe_shared_menu_update_with_back(m, kTitleFeatures, false);
}

// ---- Video (3) --------------------------------------------------------------------------

struct VideoMemory {
  // Held-direction timing for the preset row; it is cleared whenever another row is selected.
  MenuRepeat repeat;
  int32_t preset;  // 0-3, kPresets when the flags match none
};
void push_resolution(void* c) { fe_shared_push(c, kSharedResolution); }
void push_features(void* c) { fe_shared_push(c, kSharedVideoFeatures); }
// A click right of the preset's centre steps it up, left of it down.
void preset_click(void* menu, int32_t index, bool) {
  SharedMenu* m = static_cast<SharedMenu*>(menu);
  VideoMemory* v = memory_of<VideoMemory>(menu);
  m->list.selected = index;
  // The pick point is taken relative to the row's centre, so only its sign matters here.
  const int32_t step = g_ui_menu_pick_point.x < 0.0f ? -1 : 1;
  // Adding kPresets before the second remainder keeps a step down from going negative: from 0, -1
  // % 4 is -1, then 3 % 4 is 3.
  v->preset = ((v->preset + step) % kPresets + kPresets) % kPresets;
  g_fe_menu_input->play_sound(kFeSoundMoved);
}
const MenuItem kVideoItems[3] = {
    {0, 43, push_resolution, nullptr, 1, 0, nullptr, nullptr},
    {0, 48, nullptr, nullptr, 3, 0, preset_click, nullptr},
    {0, 55, push_features, nullptr, 1, 0, nullptr, nullptr},
};
void video_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kVideoItems, 3); }
// Finds the preset that the current flags amount to. Presets are masked before the comparison, so
// one that includes antialiasing can still match on a device without it. The first match wins, and
// kPresets stays when there is none.
int32_t video_enter(ScreenState* self, int32_t previous) {
  fe_shared_menu_enter(self, previous);
  VideoMemory* v = memory_of<VideoMemory>(self);
  *v = VideoMemory{};
  v->preset = kPresets;
  for (int32_t p = 0; p < kPresets; ++p)
    if ((kVideoQualityPresets[p] & feature_mask()) == g_gfx_device.video_flags) {
      v->preset = p;
      break;
    }
  return 0;
}
void video_update(ScreenState* self) {
  SharedMenu* m = fe_shared_menu(self);
  VideoMemory* v = memory_of<VideoMemory>(self);
  fe_shared_menu_open_once(m, kTitleVideo);
  // Left and right belong to the preset only while its row, 1, is selected.
  if (m->list.selected == 1) {
    // The navigation is given a fixed middle position, 2 of 5, so the step does not depend on the
    // current preset; the wrap is done below.
    const int32_t step = ui_step_menu_nav(&v->repeat, g_fe_menu_input->nav(kActionRight, kActionLeft), kPresets / 2,
                                          kPresets + 1, kMenuFirstDelay, kMenuRepeatPeriod, g_frame_state.dt);
    if (step) {
      // The result is always 0 to 3, so the no-match value 4 cannot come back by stepping: from 4,
      // right gives 5 % 4 = 1 and left gives 3.
      v->preset = ((v->preset + step) % kPresets + kPresets) % kPresets;
      g_fe_menu_input->play_sound(kFeSoundMoved);
    }
  } else {
    v->repeat = MenuRepeat{};
  }
  if (m->opened) show_value(*m, 1, v->preset < kPresets ? uint16_t(kPresetValue + v->preset) : kPresetNone);
  fe_shared_menu_update_with_back(m, kTitleVideo, false);
}
// Stepping through presets changes only the memory; the flags are applied here, once. That avoids
// a device reset for each preset passed over. With no match, or with flags already equal, nothing
// is set or saved.
void video_leave(ScreenState* self, int32_t next) {
  const VideoMemory* v = memory_of<VideoMemory>(self);
  if (v->preset < kPresets && (kVideoQualityPresets[v->preset] & feature_mask()) != g_gfx_device.video_flags)
    keep_video_flags(uint8_t(kVideoQualityPresets[v->preset] & feature_mask()));
  fe_shared_menu_leave(self, next);
}

// ---- Pad and guitar settings (5, 6), keyboard (7), bindings (8) -----------------------------

struct ControllerMemory {
  // Working copies of option bits, in the order of the mask array given on entry. They reach the
  // options only in controller_leave.
  uint8_t toggles[2];
  uint8_t slot;   // the controller; 8 the keyboard
  uint8_t remap;  // its profile's remap byte, or the keyboard's remap bit
  // The value read on entry; write_remap compares against it to tell whether anything has to be
  // saved.
  uint8_t remap_saved;
};
// Indexed like ControllerMemory::toggles and like the matching toggle item arrays, so the order of
// all three must stay in step.
constexpr uint16_t kPadMasks[2] = {0x20, 0x200};
constexpr uint16_t kGuitarMasks[2] = {0x8, 0x10};

// Null for the keyboard, for a slot with no profile and for a profile index beyond the saved
// count. read_remap and write_remap use the option bit in those cases, so both must keep asking
// here.
ControllerProfile* profile_of(uint8_t slot) {
  if (slot >= 8) return nullptr;
  const int8_t p = g_slot_profile[slot];
  if (p < 0 || uint32_t(p) >= kMaxControllerProfiles || uint32_t(p) >= g_inp_saved_controls.profile_count) return nullptr;
  return &g_inp_saved_controls.profiles[p];
}
uint8_t read_remap(uint8_t slot) {
  if (const ControllerProfile* p = profile_of(slot)) return p->remap ? 1 : 0;
  return (fe_option_bits() & kOptionKeyboardRemap) ? 1 : 0;
}
// Two stores are possible: a profile's byte goes out with the controller settings, the option bit
// with the saved options. Flipping twice returns to the entry value and writes neither.
void write_remap(const ControllerMemory& m) {
  if (m.remap == m.remap_saved) return;
  if (ControllerProfile* p = profile_of(m.slot)) {
    p->remap = m.remap;
    save_settings_if_changed();
    return;
  }
  fe_set_option_bits(m.remap ? uint16_t(fe_option_bits() | kOptionKeyboardRemap)
                             : uint16_t(fe_option_bits() & ~kOptionKeyboardRemap));
  fe_store_options_and_save();
}
bool no_song_player(void*, int32_t) { return !g_in_play; }
// No player of the song plays with a pad or a guitar (the keyboard may).
bool no_song_pad(void*, int32_t) {
  if (!g_in_play) return true;
  for (int player = 0; player < 2; ++player) {
    const ControllerList& list = g_controller_lists[player];
    for (uint8_t i = 0; i < list.count && i < sizeof list.slots; ++i)
      if (list.slots[i] < kNoSlot) return false;
  }
  return true;
}
void flip_remap(void* menu) {
  g_fe_menu_input->play_sound(kFeSoundAccept);
  ControllerMemory* m = memory_of<ControllerMemory>(menu);
  m->remap ^= 1u;
  g_fe_menu_input->play_sound(kFeSoundAccept);
}
// The index counts toggles, not menu rows: row 1 of the pad and guitar menus is toggle 0 and row 2
// is toggle 1.
void flip_toggle(void* menu, int32_t index) {
  g_fe_menu_input->play_sound(kFeSoundAccept);
  memory_of<ControllerMemory>(menu)->toggles[index] ^= 1u;
}
// The remap row also flips with left and right while it is selected.
void remap_sideways(SharedMenu* menu, ControllerMemory* m) {
  // The remap row is the first one in both the pad and the keyboard menu. The guitar menu has
  // another item there, and its update passes remap as false so that this is not reached.
  if (menu->list.selected != 0) return;
  // Both directions share one test, so pressing them in the same frame flips the value once and
  // not twice.
  if (g_fe_menu_input->pressed(kActionRight, g_current_player) || g_fe_menu_input->pressed(kActionLeft, g_current_player)) {
    m->remap ^= 1u;
    g_fe_menu_input->play_sound(kFeSoundAccept);
  }
}
// kFeNoController asks for the keyboard's bindings and skips the connection test. A controller
// that is no longer connected gets the back sound and no new screen.
void open_bindings(void* menu, uint8_t slot) {
  SharedMenu* s = static_cast<SharedMenu*>(menu);
  if (slot != kFeNoController && !fe_controller_slot_connected(slot)) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    return;
  }
  g_fe_menu_input->play_sound(kFeSoundAccept);
  // The list choice: the guitar's list for guitar-like devices.
  const int32_t device = slot == kFeNoController ? -1 : int32_t(slot);
  // Choice 1 needs the device to be the first connected class 1 controller of the current player.
  // The keyboard is -1 here and so gets choice 0.
  const int32_t choice = device >= 0 && fe_player_controller_of_class(1) == device ? 1 : 0;
  // The pushed state only waits: bindings_update pops it when g_fe_binding.done is set, and
  // bindings_leave closes the page opened here.
  fe_stack_push(s->base.stack, kSharedBindings);
  fe_binding_open(device, choice);
}
bool rumble_supported(void* menu, int32_t) {
  const uint8_t slot = memory_of<ControllerMemory>(menu)->slot;
  // The range test comes first because the keyboard's slot value lies outside the controller
  // slots.
  return slot < 8 && g_controller_slots[slot].current.rumble_capable;
}
const MenuItem kPadItems[4] = {
    {0, 40, flip_remap, no_song_player, 3, 0, nullptr, nullptr},
    {0, 364, [](void* m) { flip_toggle(m, 0); }, rumble_supported, 3, 0, nullptr, nullptr},
    {0, 57, [](void* m) { flip_toggle(m, 1); }, no_song_pad, 3, 0, nullptr, nullptr},
    {0, 36, [](void* m) { open_bindings(m, memory_of<ControllerMemory>(m)->slot); }, nullptr, 1, 0, nullptr, nullptr},
};
void push_controller_info(void* menu) {
  SharedMenu* s = static_cast<SharedMenu*>(menu);
  const uint8_t slot = memory_of<ControllerMemory>(menu)->slot;
  if (slot >= 8) return;
  g_fe_menu_input->play_sound(kFeSoundAccept);
  fe_controller_info_push(s->base.stack, slot);
}
const MenuItem kGuitarItems[3] = {
    {0, 351, push_controller_info, nullptr, 1, 552, nullptr, nullptr},
    {0, 362, [](void* m) { flip_toggle(m, 0); }, nullptr, 3, 553, nullptr, nullptr},
    {0, 363, [](void* m) { flip_toggle(m, 1); }, nullptr, 3, 554, nullptr, nullptr},
};
const MenuItem kKeyboardItems[2] = {
    {0, 40, flip_remap, no_song_player, 3, 0, nullptr, nullptr},
    {0, 36, [](void* m) { open_bindings(m, kFeNoController); }, nullptr, 1, 0, nullptr, nullptr},
};

// Shared entry of three screens: cls 0 is the pad, 1 the guitar and a negative value the keyboard,
// which has no masks. The slot is chosen once here, so the screen stays with that controller even
// if the player's list changes later.
int32_t controller_enter(ScreenState* self, int32_t previous, int32_t cls, const uint16_t* masks) {
  fe_shared_menu_enter(self, previous);
  ControllerMemory* m = memory_of<ControllerMemory>(self);
  *m = ControllerMemory{};
  if (masks) fe_toggles_read(m->toggles, masks, 2);
  m->slot = cls < 0 ? uint8_t(kFeNoController) : uint8_t(fe_player_controller_of_class(cls));
  m->remap = m->remap_saved = read_remap(m->slot);
  return 0;
}
// Shared update of the same three screens. toggle_items is null where there are no option toggles,
// and remap tells whether row 0 shows the remap value.
void controller_update(ScreenState* self, int32_t cls, uint16_t title, const int32_t* toggle_items, bool remap) {
  SharedMenu* menu = fe_shared_menu(self);
  ControllerMemory* m = memory_of<ControllerMemory>(self);
  // A controller that went away ends its screen.
  if (cls >= 0 && (m->slot >= 8 || !fe_controller_slot_connected(m->slot))) {
    // The list is finished before the pop, as on the ordinary way back, and the return keeps the
    // rest of the update from running on a state that has been popped.
    ui_menu_finish(&menu->list);
    fe_stack_pop(self->stack);
    return;
  }
  fe_shared_menu_open_once(menu, title);
  if (remap) {
    // Runs before the value is shown, so a sideways flip appears in the same frame.
    remap_sideways(menu, m);
    show_value(*menu, 0, m->remap ? kValueOn : kValueOff);
  }
  if (toggle_items) fe_toggles_show(*menu, m->toggles, toggle_items, 2);
  fe_shared_menu_update_with_back(menu, title, true);
}
void controller_leave(ScreenState* self, int32_t next, const uint16_t* masks, bool remap) {
  const ControllerMemory* m = memory_of<ControllerMemory>(self);
  // fe_toggles_write reports a change only when the option word differs, so leaving an untouched
  // screen saves nothing.
  if (masks && fe_toggles_write(m->toggles, masks, 2)) fe_store_options_and_save();
  if (remap) write_remap(*m);
  fe_shared_menu_leave(self, next);
}

// Row 0 is the remap or the controller info item, so the two toggles sit on rows 1 and 2.
constexpr int32_t kPadToggleItems[2] = {1, 2};
constexpr int32_t kGuitarToggleItems[2] = {1, 2};
void pad_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kPadItems, 4); }
int32_t pad_enter(ScreenState* self, int32_t previous) { return controller_enter(self, previous, 0, kPadMasks); }
void pad_update(ScreenState* self) { controller_update(self, 0, kTitlePad, kPadToggleItems, true); }
void pad_leave(ScreenState* self, int32_t next) { controller_leave(self, next, kPadMasks, true); }
void guitar_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kGuitarItems, 3); }
int32_t guitar_enter(ScreenState* self, int32_t previous) { return controller_enter(self, previous, 1, kGuitarMasks); }
void guitar_update(ScreenState* self) { controller_update(self, 1, kTitleGuitar, kGuitarToggleItems, false); }
void guitar_leave(ScreenState* self, int32_t next) { controller_leave(self, next, kGuitarMasks, false); }
void keyboard_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kKeyboardItems, 2); }
int32_t keyboard_enter(ScreenState* self, int32_t previous) { return controller_enter(self, previous, -1, nullptr); }
void keyboard_update(ScreenState* self) { controller_update(self, -1, kTitleKeyboard, nullptr, true); }
void keyboard_leave(ScreenState* self, int32_t next) { controller_leave(self, next, nullptr, true); }

// Polls the binding page, which holds the real state of this screen; nothing happens until it says
// it is done.
void bindings_update(ScreenState* self) {
  if (!g_fe_binding.done) return;
  g_fe_menu_input->play_sound(kFeSoundBack);
  fe_stack_pop(self->stack);
}
void bindings_leave(ScreenState*, int32_t) {
  // The working controls go to the saved game when a binding changed.
  save_settings_if_changed();
  fe_binding_close();
}

// ---- Volume (9) ---------------------------------------------------------------------------

void volume_set(int32_t slider, int32_t value) {
  // At 10 a step up asks for 11, which is clamped back to 10. That equals the current value, so
  // the refused sound plays and nothing is applied.
  const int32_t clamped = std::clamp(value, 0, kVolumeSteps - 1);
  if (clamped == g_fe_volume_settings[slider]) {
    g_fe_menu_input->play_sound(kFeSoundRefused);
    return;
  }
  g_fe_menu_input->play_sound(kFeSoundMoved);
  // Changes the working volume only; volume_leave compares it with the saved one and stores it.
  g_fe_volume_settings[slider] = uint8_t(clamped);
  fe_apply_volume_settings();
  // The sound slider plays a sample at its new level.
  if (slider == 1) g_fe_menu_input->play_sound(kFeSoundMoved);
}
// A slider's value line held under the pointer takes the value of the
// meter column there (columns 0-9 give 1-10, left of the meter 0).
void volume_value(void* menu, int32_t index, bool value_part) {
  if (!value_part || index < 0 || index > 1) return;
  const SharedMenu* m = static_cast<SharedMenu*>(menu);
  const int32_t value = g_fe_value_lines->hit_column(m->panels[index].handle, g_ui_menu_pick_point) + 1;
  // While the pointer is held on the same column this returns early, so the sound plays once for
  // each new level and not on every call.
  if (value == g_fe_volume_settings[index]) return;
  g_fe_menu_input->play_sound(kFeSoundMoved);
  g_fe_volume_settings[index] = uint8_t(std::clamp(value, 0, kVolumeSteps - 1));
  fe_apply_volume_settings();
}
// The music slider's label: string 358 names the turntable.
const MenuItem kVolumeItems[2] = {
    {0, 597, nullptr, nullptr, 3, 0, nullptr, volume_value},
    {0, 359, nullptr, nullptr, 3, 0, nullptr, volume_value},
};
void volume_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kVolumeItems, 2); }
// The whole memory of this screen is one MenuRepeat, which both sliders share.
int32_t volume_enter(ScreenState* self, int32_t previous) {
  fe_shared_menu_enter(self, previous);
  *memory_of<MenuRepeat>(self) = MenuRepeat{};
  return 0;
}
void volume_update(ScreenState* self) {
  SharedMenu* m = fe_shared_menu(self);
  fe_shared_menu_open_once(m, kTitleVolume);
  // The selected row doubles as the index into the volume settings, hence the test for 0 or 1
  // before it is used.
  const int32_t slider = m->list.selected;
  if (slider == 0 || slider == 1) {
    // The step is read as if from the middle so that a press at either end
    // is heard as refused.
    const int32_t step = ui_step_menu_nav(memory_of<MenuRepeat>(self), g_fe_menu_input->nav(kActionRight, kActionLeft),
                                          kVolumeSteps / 2, kVolumeSteps, kMenuFirstDelay, kMenuRepeatPeriod,
                                          g_frame_state.dt);
    if (step) volume_set(slider, g_fe_volume_settings[slider] + step);
  }
  if (m->opened)
    for (int32_t i = 0; i < 2; ++i) {
      // shown starts at -1, which is no volume, so each meter is drawn once after the menu opens
      // and then only when its level changes.
      if (m->shown[i] == g_fe_volume_settings[i]) continue;
      m->shown[i] = g_fe_volume_settings[i];
      g_fe_value_lines->set_meter(m->panels[i].handle, g_fe_volume_settings[i]);
    }
  fe_shared_menu_update_with_back(m, kTitleVolume, true);
}
void volume_leave(ScreenState* self, int32_t next) {
  // Sliders moved and brought back to the saved levels cause no save.
  if (g_fe_volume_settings[0] != g_save.live.volumes[0] || g_fe_volume_settings[1] != g_save.live.volumes[1]) {
    fe_store_options_and_save();
    fe_apply_volume_settings();
  }
  fe_shared_menu_leave(self, next);
}

// ---- Game options (10) --------------------------------------------------------------------

constexpr uint16_t kGameMasks[4] = {0x2, 0x400, 0x4, 0x100};
// Each row of this menu is a toggle, so rows and toggle indices are the same.
constexpr int32_t kGameToggleItems[4] = {0, 1, 2, 3};
// Copies of the option bits in the order of kGameMasks, read on entry and written back by
// game_leave.
struct GameMemory {
  uint8_t toggles[4];
};
// The timeline changes only while no tutorial or ending sequence runs.
bool no_sequence(void*, int32_t) {
  // No driver, or a driver without an is_active function, counts as no sequence.
  const SequenceDriverOps* d = g_play.driver;
  return !(d && d->is_active && d->is_active());
}
void flip_game(void* menu, int32_t index) {
  g_fe_menu_input->play_sound(kFeSoundAccept);
  memory_of<GameMemory>(menu)->toggles[index] ^= 1u;
}
const MenuItem kGameItems[4] = {
    {0, 350, [](void* m) { flip_game(m, 0); }, no_sequence, 3, 556, nullptr, nullptr},
    {0, 598, [](void* m) { flip_game(m, 1); }, nullptr, 3, 557, nullptr, nullptr},  // 351 is the layout's
    {0, 352, [](void* m) { flip_game(m, 2); }, nullptr, 3, 558, nullptr, nullptr},
    {0, 580, [](void* m) { flip_game(m, 3); }, nullptr, 3, 581, nullptr, nullptr},
};
void game_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kGameItems, 4); }
int32_t game_enter(ScreenState* self, int32_t previous) {
  fe_shared_menu_enter(self, previous);
  fe_toggles_read(memory_of<GameMemory>(self)->toggles, kGameMasks, 4);
  return 0;
}
void game_update(ScreenState* self) {
  SharedMenu* m = fe_shared_menu(self);
  fe_shared_menu_open_once(m, kTitleGameOptions);
  fe_toggles_show(*m, memory_of<GameMemory>(self)->toggles, kGameToggleItems, 4);
  fe_shared_menu_update_with_back(m, kTitleGameOptions, true);
}
// Besides the four option bits this may set bit 0 of the hint flags. That happens when the first
// toggle is on and the bit is still clear; turning the toggle off does not clear it here.
void game_leave(ScreenState* self, int32_t next) {
  fe_shared_menu_leave(self, next);
  const GameMemory* g = memory_of<GameMemory>(self);
  bool changed = false;
  if (g->toggles[0] && !(fe_option_byte(kHintFlagsOffset) & 1u)) {
    fe_set_option_byte(kHintFlagsOffset, uint8_t(fe_option_byte(kHintFlagsOffset) | 1u));
    changed = true;
  }
  // The write stands on the left so that it runs even when changed is already true; the other way
  // round the toggles would be skipped. One save then covers both changes.
  if (fe_toggles_write(g->toggles, kGameMasks, 4) || changed) fe_store_options_and_save();
}

// The arguments are not in the order of the fields alone: the macro puts in an empty draw after
// the update and fe_shared_menu_id at the end. One id function serves all these states because the
// id is read from the object.
#define SHARED_MENU_OPS(name, enter, init, update, leave, memory)                                           \
  const ScreenStateOps name = {enter, init, update, fe_state_draw_nop, leave, memory, fe_shared_menu_id}

SHARED_MENU_OPS(kFeaturesOps, fe_shared_menu_enter, features_init, features_update, fe_shared_menu_leave,
                fe_state_no_memory);
SHARED_MENU_OPS(kVideoOps, video_enter, video_init, video_update, video_leave, memory_size_of<VideoMemory>);
SHARED_MENU_OPS(kPadOps, pad_enter, pad_init, pad_update, pad_leave, memory_size_of<ControllerMemory>);
SHARED_MENU_OPS(kGuitarOps, guitar_enter, guitar_init, guitar_update, guitar_leave, memory_size_of<ControllerMemory>);
SHARED_MENU_OPS(kKeyboardOps, keyboard_enter, keyboard_init, keyboard_update, keyboard_leave,
                memory_size_of<ControllerMemory>);
SHARED_MENU_OPS(kVolumeOps, volume_enter, volume_init, volume_update, volume_leave, memory_size_of<MenuRepeat>);
SHARED_MENU_OPS(kGameOps, game_enter, game_init, game_update, game_leave, memory_size_of<GameMemory>);
#undef SHARED_MENU_OPS
// The bindings screen is not a SharedMenu, so fe_shared_menu_id cannot serve it and it returns a
// fixed id of its own.
const ScreenStateOps kBindingsOps = {fe_state_enter_nop, fe_state_nop,       bindings_update, fe_state_draw_nop,
                                     bindings_leave,     fe_state_no_memory,
                                     [](ScreenState*) { return int32_t(kSharedBindings); }};

}  // namespace

// ---- What the shared menus have in common ---------------------------------------------------

void fe_shared_menu_init(SharedMenu* menu, const MenuItem* items, int32_t count) {
  // The description is kept inside the menu because show_value and fe_toggles_show later take the
  // row count from it.
  menu->desc = MenuDesc{items, count, kFeMenuDepth, kFeMenuFirstRow, kFeMenuRowStep, 0};
  ui_menu_init(menu, &menu->desc, &menu->list, menu->panels);
  menu->opened = 0;
}

// Entering does not open the menu; it only marks it closed, and the first update opens it through
// fe_shared_menu_open_once.
int32_t fe_shared_menu_enter(ScreenState* self, int32_t) {
  fe_shared_menu(self)->opened = 0;
  return 0;
}

void fe_shared_menu_leave(ScreenState* self, int32_t) {
  SharedMenu* m = fe_shared_menu(self);
  // A state may be left before its first update, and then there is no open list to close.
  if (m->opened) ui_menu_close(&m->list, 0);
  m->opened = 0;
}

int32_t fe_shared_menu_id(ScreenState* self) { return fe_shared_menu(self)->id; }

// Safe to repeat: screens call it early in their update so that values can be shown in the first
// frame, and fe_shared_menu_update_with_back calls it again without effect.
void fe_shared_menu_open_once(SharedMenu* menu, uint16_t title) {
  if (menu->opened) return;
  menu->opened = 1;
  // -1 matches neither a toggle, 0 or 1, nor a volume, 0 to 10, so the first comparison after
  // opening finds every such row out of date.
  for (int16_t& s : menu->shown) s = -1;
  ui_menu_open(&menu->list);
  fe_show_title(title);
}

// The usual end of a menu's update. With wait_for_pool set, back counts only while the panel pool
// is idle; otherwise the list is updated as on any other frame. After a pop the list is not
// touched again.
void fe_shared_menu_update_with_back(SharedMenu* menu, uint16_t title, bool wait_for_pool) {
  fe_shared_menu_open_once(menu, title);
  if (g_fe_menu_input->back() && (!wait_for_pool || g_fe_menu_panels->pool_idle())) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    ui_menu_finish(&menu->list);
    fe_stack_pop(menu->base.stack);
    return;
  }
  ui_menu_update(&menu->list);
}

void fe_shared_push(void* menu, int32_t id) {
  g_fe_menu_input->play_sound(kFeSoundAccept);
  fe_stack_push(static_cast<SharedMenu*>(menu)->base.stack, id);
}

void fe_toggles_read(uint8_t* toggles, const uint16_t* masks, int32_t count) {
  const uint16_t word = fe_option_bits();
  for (int32_t i = 0; i < count; ++i) toggles[i] = (word & masks[i]) ? 1 : 0;
}

// Replaces only the bits under the masks and tells the caller whether to save. For the pad masks
// 0x20 and 0x200 with toggles 1 and 0, a word of 0x222 becomes 0x22: 0x2 is kept, 0x20 stays set
// and 0x200 is cleared.
bool fe_toggles_write(const uint8_t* toggles, const uint16_t* masks, int32_t count) {
  uint16_t all = 0, set = 0;
  for (int32_t i = 0; i < count; ++i) {
    all = uint16_t(all | masks[i]);
    if (toggles[i]) set = uint16_t(set | masks[i]);
  }
  const uint16_t word = uint16_t((fe_option_bits() & ~all) | set);
  if (word == fe_option_bits()) return false;
  fe_set_option_bits(word);
  return true;
}

void fe_toggles_show(const SharedMenu& menu, const uint8_t* toggles, const int32_t* items, int32_t count) {
  if (!menu.opened) return;
  // The menu is const to callers, but its record of what is on display has to be brought up to
  // date here.
  auto& m = const_cast<SharedMenu&>(menu);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t item = items[i];
    // Rows outside the menu are skipped, and so are rows already showing this value, which makes
    // it cheap to call in every update.
    if (item < 0 || item >= menu.desc.count || m.shown[item] == toggles[i]) continue;
    m.shown[item] = toggles[i];
    g_fe_value_lines->set_string(menu.panels[item].handle, toggles[i] ? kValueOn : kValueOff);
  }
}

// Returns the first connected controller of the class in the current player's list, or
// kFeNoController. A player number outside 0 to 2 uses list 2.
int32_t fe_player_controller_of_class(int32_t cls) {
  const int32_t player = g_current_player >= 0 && g_current_player <= 2 ? g_current_player : 2;
  const ControllerList& list = g_controller_lists[player];
  for (uint32_t i = 0; i < list.count && i < 9; ++i) {
    const uint8_t slot = list.slots[i];
    // Slots from 8 up are not controllers, so the keyboard in a list is never returned as a pad.
    if (slot >= 8 || !fe_controller_slot_connected(slot)) continue;
    const uint8_t type = inp_slot_controller_type(slot);
    // Types 5 to 9 are class 1 and every other type is class 0: type 7 matches cls 1, type 4
    // matches cls 0.
    if ((type >= 5 && type <= 9 ? 1 : 0) == cls) return slot;
  }
  return kFeNoController;
}

// The range is tested first, so kFeNoController and negative slots give false without reaching the
// input code.
bool fe_controller_slot_connected(int32_t slot) { return slot >= 0 && slot < 8 && inp_slot_connected(slot); }

void fe_options_add_state(FlowStack* stack, int32_t id) {
  const ScreenStateOps* ops = nullptr;
  switch (id) {
    case kSharedVideoFeatures: ops = &kFeaturesOps; break;
    case kSharedVideo: ops = &kVideoOps; break;
    case kSharedPadSettings: ops = &kPadOps; break;
    case kSharedGuitarSettings: ops = &kGuitarOps; break;
    case kSharedKeyboard: ops = &kKeyboardOps; break;
    case kSharedVolume: ops = &kVolumeOps; break;
    case kSharedGameOptions: ops = &kGameOps; break;
    // Added directly and returned from, since this state has no SharedMenu object behind it. An id
    // that is not listed adds nothing.
    case kSharedBindings: fe_stack_add(stack, &kBindingsOps); return;
    default: return;
  }
  fe_shared_menu_add(stack, ops, id);
}

SharedMenu* fe_shared_menu_add(FlowStack* stack, const ScreenStateOps* ops, int32_t id) {
  // The id is the object's: it is set before the stack asks for it.
  auto* menu = static_cast<SharedMenu*>(arena_alloc(sizeof(SharedMenu), alignof(std::max_align_t)));
  // The arena block is cleared by hand, as no constructor runs for it; opened and the other fields
  // therefore start at zero.
  std::memset(static_cast<void*>(menu), 0, sizeof(SharedMenu));
  menu->base.ops = ops;
  menu->id = id;
  fe_stack_register(stack, &menu->base);
  return menu;
}
