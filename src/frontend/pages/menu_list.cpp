/*
 * Runs a menu as a column of pooled panels with one selection that keys and pointer share.
 * ui_menu_init fills the records and ui_menu_open shows them; ui_menu_update then steps the
 * selection, registers pick boxes, refreshes focus and hint, and activates on accept. Pointer
 * callbacks carry only a packed number, which g_menu_slots turns back into a list. The back prompt
 * has its own countdown, refilled by ui_menu_finish and run down by fe_update_back_prompt.
 */
#include "frontend/pages/menu_list.h"

#include <cmath>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/message.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "ui/nav/pointer.h"

namespace {

constexpr float kMenuShowStagger = 0.25f;
constexpr uint8_t kMenuPromptFrames = 2;
constexpr uint32_t kMenuButtonKind = 1;
constexpr float kMenuPickDepth = 0.1f;

void none_show(FeMenuPanel*, bool) {}
void none_close(GenHandle, int32_t) {}
// No panel is ever live with this table, so ui_menu_update skips dimming and pick boxes, while key
// navigation and accept still work because none_idle answers true.
bool none_live(GenHandle) { return false; }
void none_dim(GenHandle, bool) {}
void none_handle(GenHandle) {}
void none_string(FeMenuPanel* panel, uint16_t id) { panel->string_id = id; }
bool none_idle() { return true; }
void none_stagger(float) {}
void none_variant(uint8_t) {}
uint32_t none_parts(GenHandle, Mat34*) { return 0; }

// The lists whose panels took pick targets, by the slot in their callbacks.
constexpr uint32_t kMenuSlots = 8;
MenuList* g_menu_slots[kMenuSlots];

// Finds the list's slot or takes the first free one. With all eight taken, slot 0 is handed over,
// and callbacks still carrying slot 0 then resolve to the new list. Entries stay after a menu
// closes, so a list must remain valid memory while a callback can name it.
uint32_t menu_slot(MenuList* list) {
  for (uint32_t i = 0; i < kMenuSlots; ++i)
    if (g_menu_slots[i] == list) return i;
  for (uint32_t i = 0; i < kMenuSlots; ++i)
    if (!g_menu_slots[i]) return g_menu_slots[i] = list, i;
  return g_menu_slots[0] = list, 0;
}

bool menu_item_of(uint32_t user, MenuList** out_list, int32_t* out_index) {
  // Slot in the high half, item in the low half: 0x20003 is item 3 of the list in slot 2. An index
  // past the list's present item count is rejected below.
  const uint32_t slot = user >> 16, index = user & 0xFFFF;
  if (slot >= kMenuSlots || !g_menu_slots[slot]) return false;
  MenuList* list = g_menu_slots[slot];
  if (!list->desc || index >= uint32_t(list->desc->count)) return false;
  *out_list = list, *out_index = int32_t(index);
  return true;
}

bool menu_enabled(const MenuList& list, int32_t index) {
  const MenuItem& item = list.desc->items[index];
  return !item.enabled || item.enabled(list.context, index);
}

// The remainder is 0 to 2, so the variant is 2, 3 or 4.
uint8_t menu_close_variant() { return uint8_t(rand_next(&g_rand_state) % 3u + 2u); }

int32_t menu_item_click(uint32_t user, uint32_t, const Vec4& local, const Vec4&) {
  MenuList* list;
  int32_t index;
  if (!menu_item_of(user, &list, &index)) return 0;
  const MenuItem& item = list->desc->items[index];
  if (item.click) {
    // Stored before the action runs, because sliders and steppers read the point from within it.
    g_ui_menu_pick_point = local;
    item.click(list->context, index, true);
    return 1;
  }
  list->selected = index;
  // A click activates under the same rules as the accept key, so a disabled item is selected but
  // refused.
  ui_menu_activate(list, index);
  return 1;
}

void menu_item_hover(uint32_t user, bool moved) {
  MenuList* list;
  int32_t index;
  if (menu_item_of(user, &list, &index)) ui_menu_hover(index, list, moved);
}

void menu_item_value(uint32_t user, uint32_t part, const Vec4& local, const Vec4&) {
  MenuList* list;
  int32_t index;
  if (!menu_item_of(user, &list, &index)) return;
  const MenuItem& item = list->desc->items[index];
  g_ui_menu_pick_point = local;
  if (item.value) item.value(list->context, index, part != 0);
}

// Pick boxes on the panel's parts: unit axes, a thin box along z.
void menu_add_pick_targets(GenHandle handle, const PickCallbacks& first, const PickCallbacks& rest) {
  Mat34 parts[4];
  const uint32_t count = g_fe_menu_panels->part_frames(handle, parts);
  for (uint32_t p = 0; p < count && p < 4; ++p) {
    Mat34 m = parts[p];
    float half[3];
    Vec4* axes[3] = {&m.r[0], &m.r[1], &m.r[2]};
    for (int a = 0; a < 3; ++a) {
      Vec4& v = *axes[a];
      const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      // The length of a part's x or y axis is its half extent, taken before the axis is made a
      // unit vector: (3, 4, 0) gives half 5 and axis (0.6, 0.8, 0). The z extent is fixed.
      half[a] = a == 2 ? kMenuPickDepth : length;
      // An axis of length zero stays as it is, which avoids a division by zero.
      if (length > 0.0f) v.x /= length, v.y /= length, v.z /= length;
    }
    ui_add_pick_target(&g_ui_pointer.overlay, p == 0 ? first : rest, m, half);
  }
}

}  // namespace

const FeMenuPanelOps kFeMenuPanelsNone{none_show,   none_close,    none_live,    none_dim,
                                       none_handle, none_handle,   none_string,  none_idle,
                                       none_stagger, none_variant, none_parts};
const FeMenuPanelOps* g_fe_menu_panels = &kFeMenuPanelsText;
Vec4 g_ui_menu_pick_point = {};

FeMenuPanel g_title_panel{{}, 0, 0, 0.0f, 0.7f, 25.0f, 0, 0, nullptr};
FeMenuPanel g_back_prompt_panel{{}, 2, 0, -0.85f, 0.7f, 25.0f, 0, 3, nullptr};
uint8_t g_back_prompt_frames = 0;
uint8_t g_back_prompt_shown = 0;

// Clears the list, so the selection starts at item 0, and overwrites each panel record with an
// empty handle. Panels still shown from these records could no longer be closed through them, so
// close the menu first.
bool ui_menu_init(void* context, const MenuDesc* desc, MenuList* list, FeMenuPanel* panels) {
  *list = MenuList{};
  list->panels = panels;
  list->desc = desc;
  list->context = context;
  uint32_t s = rand_next(&g_rand_state);
  bool hints = false;
  for (int32_t i = 0; i < desc->count; ++i) {
    const MenuItem& item = desc->items[i];
    int32_t side = 1;
    // The last item enters from below (1). Each other item enters from the left or the right, by
    // bit 12 of a generator stepped once per item; its unsigned arithmetic may wrap.
    if (i != desc->count - 1) {
      s = s * 1664525u + 1013904223u;
      side = (s & (1u << 12)) == 0 ? 3 : 2;
    }
    // With a first row of 0.45 and a step of 0.25, item 2 sits at 0.45 - 0.5 = -0.05.
    panels[i] = FeMenuPanel{{},       item.panel_kind, side, 0.0f, desc->first_row - float(i) * desc->row_step,
                            desc->depth, item.text,     item.icon, list};
    hints = hints || item.hint != 0;
  }
  list->has_hints = hints;
  return hints;
}

void ui_menu_open(MenuList* list) {
  g_fe_menu_panels->set_show_stagger(kMenuShowStagger);
  for (int32_t i = 0; i < list->desc->count; ++i) g_fe_menu_panels->show(&list->panels[i], true);
}

void ui_menu_close(MenuList* list, int32_t reason) {
  // One variant is drawn per closing, so the whole column shares it.
  g_fe_menu_panels->set_close_variant(menu_close_variant());
  for (int32_t i = 0; i < list->desc->count; ++i)
    if (g_fe_menu_panels->live(list->panels[i].handle)) g_fe_menu_panels->close(list->panels[i].handle, reason);
  fe_post_caption_close(0);
}

bool ui_menu_input_free() {
  // A message box that is playing its close animation still has a shown line, so it keeps blocking
  // activation until it is gone.
  for (const FeMessageBox& box : g_fe_message_boxes)
    if (box.shown >= 0) return false;
  return g_fe_menu_panels->pool_idle();
}

void ui_menu_finish(MenuList* list) {
  const int32_t sel = list->selected;
  if (sel >= 0 && sel < list->desc->count) {
    g_fe_menu_panels->set_focused(list->panels[sel].handle);
    // In a menu with hints, an item without one closes the bar, so the previous item's hint does
    // not linger. A menu with no hints at all leaves the bar alone.
    if (list->has_hints) {
      const uint16_t hint = list->desc->items[sel].hint;
      if (hint)
        fe_post_caption_id(0, hint, false);
      else
        fe_post_caption_close(0);
    }
  }
  if (!list->desc->main_menu) g_back_prompt_frames = kMenuPromptFrames;
}

bool ui_menu_update(MenuList* list) {
  const int32_t count = list->desc->count;
  if (count > 1) {
    const NavActions in = g_fe_menu_input->nav(kFeActionDown, kFeActionUp);
    const int32_t step = ui_step_menu_nav(&list->repeat, in, list->selected, count, kMenuFirstDelay,
                                          kMenuRepeatPeriod, g_frame_state.dt);
    if (step != 0) {
      // Wraps at both ends: with 5 items, item 0 and step -1 give (5 - 1 + 0) % 5 = 4. The second
      // addition keeps the result in range even if the first remainder is negative.
      list->selected = ((count + step + list->selected) % count + count) % count;
      g_fe_menu_input->play_sound(kFeSoundMoved);
      // After a move by key or pad, a resting pointer must not take the selection back; it has to
      // move first.
      list->hover_latch = 0;
    }
  }
  const uint32_t slot = menu_slot(list);
  for (int32_t i = 0; i < count; ++i) {
    const MenuItem& item = list->desc->items[i];
    const GenHandle handle = list->panels[i].handle;
    if (!g_fe_menu_panels->live(handle)) continue;
    g_fe_menu_panels->set_dim(handle, !menu_enabled(*list, i));
    const uint32_t user = slot << 16 | uint32_t(i);
    const PickCallbacks first{menu_item_click, menu_item_hover, item.value ? menu_item_value : nullptr, user, 0};
    PickCallbacks rest = first;
    // The second number tells the value action that the pointer is on a part after the first,
    // which is the panel's value line.
    rest.user2 = 1;
    menu_add_pick_targets(handle, first, rest);
  }
  // Comes after the navigation step, so focus and hint follow a new selection in the same frame.
  ui_menu_finish(list);
  if (g_fe_menu_input->pressed(kFeActionAccept, g_current_player)) return ui_menu_activate(list, list->selected);
  return true;
}

// Returns false only when the item's action ran. Blocked input and an index out of range are
// ignored silently; a disabled item or one without an action plays the refusal sound, unless it
// has a value action.
bool ui_menu_activate(MenuList* list, int32_t index) {
  if (!ui_menu_input_free()) return true;
  if (index < 0 || index >= list->desc->count) return true;
  const MenuItem& item = list->desc->items[index];
  if (item.select && menu_enabled(*list, index)) {
    // The list and its panel records are read again after the action, so the action must leave
    // both in place.
    item.select(list->context);
    g_fe_menu_panels->mark_activated(list->panels[index].handle);
    return false;
  }
  if (!item.value) g_fe_menu_input->play_sound(kFeSoundRefused);
  return true;
}

void ui_menu_hover(int32_t index, MenuList* list, bool moved) {
  if (index == list->selected) return;
  // A moving pointer takes the selection and sets the latch. While the latch is set, another item
  // that comes under a still pointer is selected too.
  if (!moved && !list->hover_latch) return;
  list->selected = index;
  g_fe_menu_input->play_sound(kFeSoundMoved);
  list->hover_latch = 1;
}

void fe_show_title(uint16_t string_id) {
  // The string is changed first, so the sign is shown with its new text; an unchanged title skips
  // this.
  if (string_id != g_title_panel.string_id) g_fe_menu_panels->set_string(&g_title_panel, string_id);
  g_fe_menu_panels->show(&g_title_panel, false);
}

void fe_close_title() {
  if (g_fe_menu_panels->live(g_title_panel.handle)) g_fe_menu_panels->close(g_title_panel.handle, 0);
}

void fe_update_back_prompt() {
  if (g_back_prompt_frames > 0) {
    // A stored 2 keeps the prompt through two updates and closes it on the third, so a menu that
    // refills the count each frame holds it open.
    --g_back_prompt_frames;
    if (!g_back_prompt_shown) {
      g_fe_menu_panels->show(&g_back_prompt_panel, false);
      g_back_prompt_shown = 1;
    }
    const PickCallbacks calls{fe_back_prompt_clicked, nullptr, nullptr, 0, 0};
    menu_add_pick_targets(g_back_prompt_panel.handle, calls, calls);
  } else if (g_back_prompt_shown) {
    g_fe_menu_panels->set_close_variant(menu_close_variant());
    g_fe_menu_panels->close(g_back_prompt_panel.handle, 0);
    g_back_prompt_shown = 0;
  }
  // A click counts as back for the one frame that follows it.
  inp_set_forced_back(false);
}

int32_t fe_back_prompt_clicked(uint32_t, uint32_t, const Vec4&, const Vec4&) {
  // The flag stays up until the next fe_update_back_prompt lowers it, so back must be read in
  // between.
  inp_set_forced_back(true);
  return 1;
}
