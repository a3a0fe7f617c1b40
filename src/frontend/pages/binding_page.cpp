/*
 * Runs the overlay page on which the player rebinds keys or controller buttons. Opening picks the
 * device, the slot list and the column width; the update then either browses the list or waits for
 * a capture. During a capture a listener poll notes what is pressed in `captured` and `held`, and
 * the update turns that into a binding once the press is released. All of this state sits in
 * g_fe_binding, so the page must be opened before it is updated or drawn.
 */
#include "frontend/pages/binding_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/text_style.h"
#include "input/controller_state.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/saved_controls.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"
#include "ui/text/binding_names.h"

FeBindingPage g_fe_binding;

namespace {

// These lists hold action slots in display order. A row number is a position in the list and must
// go through `slots` before it indexes names or labels.
constexpr uint8_t kKeyboardMain[] = {0, 1, 2, 3, 4, 19, 20};
constexpr uint8_t kKeyboardGuitar[] = {6, 7, 8, 9, 10, 11, 12, 13, 19, 20};
constexpr uint8_t kControllerMain[] = {0, 1, 2, 3, 4, 14, 15, 16, 17, 18, 19, 20};
constexpr uint8_t kControllerGuitar[] = {6, 7, 8, 9, 10, 11, 12, 13, 0, 1, 14, 15, 16, 17, 18, 19, 20};

constexpr AnchoredRect kBindingRect{20.0f, 130.0f, -20.0f, 680.0f, 2, 6};
constexpr double kBindingFrame = 1.0 / 60.0;
constexpr uint16_t kBindingStringPressKey = 61;
constexpr float kBindingRowsTop = 10.0f;  // the scrolling list's first row, below its content's top
constexpr uint32_t kBindingCaptureOrder = 0x8000;
constexpr int8_t kBindingCapturePriority = 126;

void binding_select(FeSelector* selector, int32_t index) {
  selector->selected = uint8_t(index);
  g_fe_menu_input->play_sound(kFeSoundMoved);
}
const FeSelectorOps kBindingOps = {binding_select, nullptr, nullptr, nullptr};

// Null for the keyboard and for an index past the saved profiles, so callers must test the result.
ControllerProfile* page_profile() {
  const FeBindingPage& p = g_fe_binding;
  if (!p.is_controller || p.profile >= kMaxControllerProfiles || p.profile >= g_inp_saved_controls.profile_count)
    return nullptr;
  return &g_inp_saved_controls.profiles[p.profile];
}

// The binding texts of the page's device, one per action slot.
void build_names(const char* out[kGameActions], char* buffer) {
  const FeBindingPage& p = g_fe_binding;
  if (p.is_controller)
    ui_build_profile_binding_names(g_inp_saved_controls, p.profile, buffer, out);
  else
    ui_build_binding_names(g_inp_saved_controls, out, buffer);
}

// The flag makes repeated calls harmless, so every way out of a capture can call this without
// checking first.
void remove_capture_listener() {
  FeBindingPage& p = g_fe_binding;
  if (p.listening) inp_remove_listener(&p.listener);
  p.listening = 0;
}

int32_t binding_row_click(uint32_t, uint32_t row) {
  FeBindingPage& p = g_fe_binding;
  // Clicks are ignored during a capture, as changing the selected row would change which slot
  // receives the binding.
  if (p.capture != kFeBindingBrowsing || row >= p.selector.base.count) return 0;
  p.selector.base.selected = uint8_t(row);
  g_fe_menu_input->play_sound(kFeSoundAccept);
  fe_binding_capture_start();
  return 1;
}

// Leaves `out_row` untouched when the slot is not in the list.
bool list_has(const FeBindingList& list, uint32_t slot, int32_t* out_row) {
  for (int32_t i = 0; i < list.count; ++i)
    if (list.slots[i] == slot) {
      *out_row = i;
      return true;
    }
  return false;
}

void renew_capture_reader() {
  FeBindingPage& p = g_fe_binding;
  p.reader = inp_renew_reader(p.reader, g_root_reader, kBindingCapturePriority);
}

}  // namespace

const FeBindingList kFeBindingLists[4] = {
    {kKeyboardMain, sizeof kKeyboardMain},
    {kKeyboardGuitar, sizeof kKeyboardGuitar},
    {kControllerMain, sizeof kControllerMain},
    {kControllerGuitar, sizeof kControllerGuitar},
};
// Indexed by action slot, not by row. Slots may share a label: 2 and 11 both use 84.
const uint16_t kFeBindingSlotLabels[21] = {81, 82, 84, 85, 86, 86, 87, 88, 89, 90, 91,
                                           84, 85, 86, 75, 76, 77, 78, 92, 79, 80};

bool fe_binding_open(int32_t device, int32_t list_choice) {
  FeBindingPage& p = g_fe_binding;
  remove_capture_listener();
  // Set before the checks so that each early return leaves the page done.
  p.done = 1;
  if (list_choice != 0 && list_choice != 1) return false;  // no such list: nothing opens
  p.is_controller = device >= 0 ? 1 : 0;
  // Slot numbers above 7 are treated as 7, and any negative device becomes -1.
  p.device = int8_t(device >= 0 ? std::min(device, 7) : -1);
  p.profile = 0;
  if (p.is_controller) {
    const int8_t profile = g_slot_profile[p.device];
    if (profile < 0 || uint32_t(profile) >= g_inp_saved_controls.profile_count) return false;
    p.profile = uint8_t(profile);
    // Kept so that fe_binding_device_ok can notice a different controller in the same slot.
    p.controller_type = inp_slot_controller_type(p.device);
  }
  p.page.want_shown = 1;
  p.page.edge = 1;
  p.done = 0;
  p.capture = kFeBindingBrowsing;
  p.captured = -1;
  p.held = 0;
  // Controller with list choice 1 gives 1 + 2 * 1 = 3, the controller guitar list.
  p.list = kFeBindingLists[list_choice + 2 * p.is_controller];
  p.text_size = p.is_controller ? 24.0f : 30.0f;
  // The widest binding text sizes the names' column.
  char buffer[kBindingNamesBytes];
  const char* names[kGameActions] = {};
  build_names(names, buffer);
  const TextParams params = fe_ui_text_params(p.text_size, 0);
  p.name_width = 0.0f;
  float tallest = 0.0f;
  for (int32_t i = 0; i < p.list.count; ++i) {
    const char* name = names[p.list.slots[i]];
    // A slot without a binding text has no say in the column width.
    if (!name) continue;
    float widest = 0.0f;
    const float height = fe_text_extent(uint32_t(std::strlen(name)), name, 1280.0f, params, &widest);
    p.name_width = std::max(p.name_width, widest);
    tallest = std::max(tallest, height);
  }
  // The column also holds the capture's prompt.
  uint32_t prompt_length = 0;
  const char* prompt = fe_page_string(kBindingStringPressKey, &prompt_length);
  float prompt_width = 0.0f;
  fe_text_extent(prompt_length, prompt, 1280.0f, params, &prompt_width);
  // The prompt takes the place of the selected row's binding text during a capture, so it has to
  // fit too.
  p.name_width = std::max(p.name_width, prompt_width);
  p.row_value = tallest;
  p.selector = FeScrollSelector{};
  // The reset above cleared the operations, so they are set again before the selector opens.
  p.selector.base.ops = &kBindingOps;
  fe_selector_open(&p.selector.base, p.list.count, 0);
  return true;
}

void fe_binding_close() {
  FeBindingPage& p = g_fe_binding;
  // Has to go at once: a listener left in place would go on blanking the device's input after the
  // page has closed.
  remove_capture_listener();
  p.capture = kFeBindingBrowsing;
  p.page.want_shown = 0;
}

bool fe_binding_device_ok() {
  const FeBindingPage& p = g_fe_binding;
  if (!p.is_controller) return true;
  return p.device >= 0 && inp_slot_connected(p.device) && inp_slot_controller_type(p.device) == p.controller_type;
}

void fe_binding_capture_start() {
  FeBindingPage& p = g_fe_binding;
  p.capture = kFeBindingCapturing;
  // The press that chose the row may still be down. Starting as held makes the poll wait for a
  // release before it accepts anything.
  p.held = 1;
  p.captured = -1;
  // Renewed before the listener is added, because the listener is registered under this reader.
  renew_capture_reader();
  remove_capture_listener();
  p.listener.poll = fe_binding_capture_poll;
  p.listener.key_down = nullptr;
  p.listener.key_up = nullptr;
  p.listening = inp_add_listener(kBindingCaptureOrder, p.reader, &p.listener) ? 1 : 0;
}

void fe_binding_capture_poll(InputCopy* copy) {
  FeBindingPage& p = g_fe_binding;
  if (p.capture != kFeBindingCapturing) return;
  if (!p.is_controller) {
    // A copy, so that the test below can clear a bit without touching the input, which is blanked
    // separately.
    KeyboardState keys = copy->keys_current;
    int32_t lowest = -1;
    for (uint32_t k = 0; k < 256 && lowest < 0; ++k)
      if (inp_key_held(keys, k)) lowest = int32_t(k);
    // Only the first press after a full release counts. With key 32 alone down, clearing its bit
    // leaves nothing and 32 is captured; with a second key down in the same poll the result is -1.
    // A key added later changes nothing, since `held` is already set.
    if (!p.held && lowest >= 0) {
      inp_key_set(&keys, uint32_t(lowest), false);
      bool other = false;
      for (uint32_t w = 0; w < 8; ++w) other = other || keys.bits[w] != 0;
      p.captured = other ? -1 : lowest;
    }
    p.held = lowest >= 0 ? 1 : 0;
    // Both states are cleared, so later readers see neither the press nor a change between the
    // two.
    copy->keys_current = KeyboardState{};
    copy->keys_previous = KeyboardState{};
    return;
  }
  if (p.device < 0 || p.device >= kControllerSlots) return;
  ControllerState* pair = &copy->slots[p.device].current;
  const uint32_t word = inp_axis_direction_bits(*pair);
  // The single bit becomes its index: 0x10 has 27 leading zeros, so 31 - 27 = 4. Several bits at
  // once capture nothing.
  if (!p.held && word) p.captured = std::has_single_bit(word) ? int32_t(31 - std::countl_zero(word)) : -1;
  p.held = word ? 1 : 0;
  inp_clear_device_state_pair(pair);
}

void fe_binding_update() {
  FeBindingPage& p = g_fe_binding;
  // A page reopened while still closing is shown already, so its panel is not started afresh.
  if (p.page.want_shown && !p.page.shown) ui_init_panel(&p.page.panel, rand_next(&g_rand_state), 0.0);
  // Read before the page step, which may consume the edge.
  const bool opened_now = p.page.edge != 0;
  if (!fe_page_step(&p.page)) return;
  // Advances by a fixed 1/60 second per update, not by measured frame time.
  const double t = p.page.panel.open_time + kBindingFrame;
  ui_kick_panel_bounce(&p.page.panel, kFeStyleOverlay, t, kBindingRect);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, kFeStyleOverlay);
  // Input is skipped on the opening update so that the press that opened the page does not act on
  // it as well.
  if (p.done || opened_now || !p.page.want_shown) return;
  g_back_prompt_frames = 2;
  if (p.capture == kFeBindingBrowsing) {
    fe_scroll_list_update(&p.selector, kBindingRect, p.text_size, 0.0f, binding_row_click, 0);
    if (!fe_binding_device_ok()) {
      g_fe_menu_input->play_sound(kFeSoundBack);
      // `done` merely reports the end; the page stays wanted until fe_binding_close runs.
      p.done = 1;
    } else if (g_fe_menu_input->back()) {
      p.done = 1;
    } else if (g_fe_menu_input->pressed(kFeActionAccept, g_current_player)) {
      g_fe_menu_input->play_sound(kFeSoundAccept);
      fe_binding_capture_start();
    }
    return;
  }
  if (!fe_binding_device_ok()) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    // A controller lost half bound takes the saved bindings back.
    const ControllerProfile* profile = page_profile();
    if (profile && ui_first_unbound_button_slot(*profile) < kNoFreeSlot) settings_copy_controls_block();
    remove_capture_listener();
    p.done = 1;
    return;
  }
  // Back during a capture returns to browsing and leaves the page open. Bindings already made in
  // this pass stay.
  if (g_fe_menu_input->back()) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    remove_capture_listener();
    p.capture = kFeBindingBrowsing;
    return;
  }
  renew_capture_reader();
  if (p.listening) {
    // The renewed reader keeps the listener in the dispatch order.
    inp_remove_listener(&p.listener);
    p.listening = inp_add_listener(kBindingCaptureOrder, p.reader, &p.listener) ? 1 : 0;
  }
  // Binding waits for the release: while the key is down `held` is 1, and afterwards `captured`
  // still names it.
  if (p.held || p.captured < 0) return;
  g_fe_menu_input->play_sound(kFeSoundAccept);
  // The clamp keeps the index inside the list.
  const uint32_t slot = p.list.slots[std::min<uint32_t>(p.selector.base.selected, p.list.count - 1u)];
  uint32_t next = kNoFreeSlot;
  if (!p.is_controller) {
    ui_assign_key_binding(&g_inp_saved_controls, slot, p.captured);
    next = ui_first_unbound_key_slot(g_inp_saved_controls);
  } else if (ControllerProfile* profile = page_profile()) {
    // Turns the index back into its button bit, 4 into 0x10; the mask keeps the shift below 32.
    ui_assign_button_binding(profile, slot, 1u << (uint32_t(p.captured) & 31u));
    next = ui_first_unbound_button_slot(*profile);
  }
  int32_t row = 0;
  // The next unbound slot may belong to the other list. On the main keyboard list a free slot 6
  // has no row, so the capture ends there.
  if (next < kNoFreeSlot && list_has(p.list, next, &row)) {
    fe_scroll_to_index(row, &p.selector);
    // Again asks for a release first, and dropping the old capture keeps the same key from being
    // bound to the next slot too.
    p.held = 1;
    p.captured = -1;
    return;
  }
  remove_capture_listener();
  p.capture = kFeBindingBrowsing;
}

void fe_binding_draw() {
  FeBindingPage& p = g_fe_binding;
  if (!p.page.shown) return;
  // A closing page drops from layer 1 to layer 0.
  const int32_t layer = p.page.want_shown ? 1 : 0;
  FeScrollLayout l;
  if (!fe_scroll_list_begin(p.page.panel, &l, kBindingRect, layer, p.text_size)) return;
  fe_draw_scroll_list_bar(l, p.selector);
  char buffer[kBindingNamesBytes];
  const char* names[kGameActions] = {};
  build_names(names, buffer);
  // Falls back to the layout's row pitch while the selector has none of its own.
  const float pitch = p.selector.pitch > 0.0f ? p.selector.pitch : l.pitch;
  const float base = l.content.top + kBindingRowsTop - p.selector.offset;
  // The binding column takes at most 60 percent of the row: with a row of 1000 and names 700 wide,
  // 710 is cut to 600 and the label keeps 400.
  const float column = std::min(p.name_width + 10.0f, (l.row_right - l.row_left) * 0.6f);
  for (int32_t row = 0; row < p.list.count; ++row) {
    const float top = base + float(row) * pitch;
    // Skips rows wholly outside the content; rows partly inside are still drawn.
    if (top + pitch < l.content.top || top > l.content.bottom) continue;
    const uint32_t slot = p.list.slots[row];
    const bool selected = row == p.selector.base.selected;
    if (selected) fe_scroll_list_highlight(l, *l.frame, top, p.capture == kFeBindingCapturing ? kFeCaptureFrame : nullptr);
    uint32_t length = 0;
    const char* label = fe_page_string(kFeBindingSlotLabels[slot], &length);
    ui_draw_text_args(length, label, *l.frame, layer, l.params, AnchoredPoint{l.row_left, top + l.text_size, 0},
                      l.row_right - l.row_left - column, l.content);
    const char* name = names[slot] ? names[slot] : "";
    length = uint32_t(std::strlen(name));
    // Replaces both the text and its length, since `length` was measured for the binding name.
    if (selected && p.capture == kFeBindingCapturing) name = fe_page_string(kBindingStringPressKey, &length);
    ui_draw_text_args(length, name, *l.frame, layer, l.params,
                      AnchoredPoint{l.row_right - column, top + l.text_size, 0}, column, l.content);
  }
}
