// The menus' panels on the text panel pool: each FeMenuPanel stands for the
// pool's descriptor of the same fields.
#include "frontend/pages/menu_list.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/menu.h"

namespace {

// The kind words the pool keeps pointers to.
constexpr uint32_t kMenuPanelKindWords[kTextPanelKindCount] = {0, 1, 2, 3};

// Builds a temporary descriptor for a single call. What the pool changes in it is lost unless the
// caller copies it back to the record.
TextPanelDesc menu_panel_desc(const FeMenuPanel& panel) {
  TextPanelDesc desc{};
  desc.handle = panel.handle;
  // Points into the static table because the pool keeps the pointer after this descriptor is gone.
  // A kind out of range becomes word 0, a sign.
  desc.kind = &kMenuPanelKindWords[panel.kind < kTextPanelKindCount ? panel.kind : 0];
  desc.entry_side = panel.entry_side;
  desc.x = panel.x, desc.y = panel.y, desc.z = panel.z;
  desc.string_id = panel.string_id;
  desc.icon = panel.icon;
  return desc;
}

void menu_panel_show(FeMenuPanel* panel, bool immediate) {
  TextPanelDesc desc = menu_panel_desc(*panel);
  text_show_panel(&desc, immediate);
  // Without this copy, later live, close and focus calls would go to the old handle.
  panel->handle = desc.handle;
}

void menu_panel_set_string(FeMenuPanel* panel, uint16_t string_id) {
  TextPanelDesc desc = menu_panel_desc(*panel);
  text_panel_set_string_checked(&desc, string_id, false);
  // The record takes what the descriptor holds after the call, not the argument, so it agrees with
  // the pool's text and icon.
  panel->string_id = desc.string_id;
  panel->icon = desc.icon;
}

void menu_panel_mark_activated(GenHandle handle) { text_panel_mark_activated(handle); }

uint32_t menu_panel_part_frames(GenHandle handle, Mat34 out[4]) { return text_panel_part_frames(handle, out); }

}  // namespace

// The entries are matched by position. Swapping set_focused and mark_activated would still
// compile, as both take only a handle.
const FeMenuPanelOps kFeMenuPanelsText{menu_panel_show,
                                       text_close_panel_by_handle,
                                       text_panel_is_active,
                                       text_panel_set_dim,
                                       text_panel_set_focused,
                                       menu_panel_mark_activated,
                                       menu_panel_set_string,
                                       text_is_panel_pool_idle,
                                       text_panels_set_clock,
                                       text_panels_set_close_variant,
                                       menu_panel_part_frames};
