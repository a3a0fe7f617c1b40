// The menus of the flows: a column of 3D text panels, one per item, under a
// title sign, with a clickable back prompt in the top-left corner under
// every menu but the main ones. The list moves its selection by keys, pad
// and pointer, greys out disabled items, shows the selected item's hint in
// caption bar 0 and runs the item's action. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/mat34.h"
#include "ui/nav/menu_nav.h"

struct MenuList;

// A panel the menus own: what the panel pool shows for it.
struct FeMenuPanel {
  GenHandle handle;    // 0 until shown (or when the pool was full)
  uint32_t kind;       // 0 sign, 1 button, 2 small prompt, 3 button with a value line
  int32_t entry_side;  // 0 above, 1 below, 2 left, 3 right
  float x, y, z;       // normalised screen place (y up) and view depth
  uint16_t string_id;
  uint8_t icon;
  MenuList* owner;  // null for the title and the back prompt
};

// What the menus ask of the text panel pool.
struct FeMenuPanelOps {
  void (*show)(FeMenuPanel* panel, bool immediate);
  void (*close)(GenHandle handle, int32_t reason);
  bool (*live)(GenHandle handle);
  void (*set_dim)(GenHandle handle, bool dim);
  void (*set_focused)(GenHandle handle);  // for this frame
  void (*mark_activated)(GenHandle handle);
  // Changes line 0's string of the record and of its live panel.
  void (*set_string)(FeMenuPanel* panel, uint16_t string_id);
  bool (*pool_idle)();
  void (*set_show_stagger)(float seconds);
  void (*set_close_variant)(uint8_t variant);
  // The live panel's part frames (at most four); the count.
  uint32_t (*part_frames)(GenHandle handle, Mat34 out[4]);
};
// The text panel pool (the default; it does nothing until the pool exists)
// and a table that shows nothing, for tests that run menus without panels.
extern const FeMenuPanelOps kFeMenuPanelsText;
extern const FeMenuPanelOps kFeMenuPanelsNone;
extern const FeMenuPanelOps* g_fe_menu_panels;

// Where the pointer met the item's panel in the pick that runs an item's
// click or value action: the panel part's own axes, -1..1 across. Sliders
// and steppers read it from within the action.
extern Vec4 g_ui_menu_pick_point;

struct MenuItem {
  uint8_t icon;
  uint16_t text;
  void (*select)(void* context);
  bool (*enabled)(void* context, int32_t index);  // null: always
  uint32_t panel_kind;                            // 1 button, 3 button with a value line
  uint16_t hint;                                  // 0 none
  void (*click)(void* context, int32_t index, bool moved);
  // Held by the pointer; `value_part` when over the panel's value line.
  void (*value)(void* context, int32_t index, bool value_part);
};

// Every menu's column: its panels at depth 40, the first row at 0.45 and each
// next 0.25 lower (screen units). A focused item comes forward and grows
// (2.6 times at 16:9) and sinks a little: these rows keep it clear of the
// title sign and of the next item's middle.
constexpr float kFeMenuDepth = 40.0f, kFeMenuFirstRow = 0.45f, kFeMenuRowStep = 0.25f;

struct MenuDesc {
  const MenuItem* items;
  int32_t count;
  float depth;       // 40
  float first_row;   // 0.45
  float row_step;    // 0.25
  int32_t main_menu;
};

struct MenuList {
  MenuRepeat repeat;
  FeMenuPanel* panels;  // one per item
  int32_t selected;
  const MenuDesc* desc;
  void* context;
  uint8_t has_hints;
  uint8_t hover_latch;
};

// Fills the list and its panel records; true when some item has a hint.
bool ui_menu_init(void* context, const MenuDesc* desc, MenuList* list, FeMenuPanel* panels);
void ui_menu_open(MenuList* list);
void ui_menu_close(MenuList* list, int32_t reason);
// False when an item was activated this frame.
bool ui_menu_update(MenuList* list);
void ui_menu_finish(MenuList* list);
bool ui_menu_activate(MenuList* list, int32_t index);
void ui_menu_hover(int32_t index, MenuList* list, bool moved);
// No message box shows and the panels are not animating.
bool ui_menu_input_free();

// The title sign over every menu.
extern FeMenuPanel g_title_panel;
void fe_show_title(uint16_t string_id);
void fe_close_title();

// The back prompt: shown while the count is above 0 (menus and pages that
// take input store 2 each frame).
extern FeMenuPanel g_back_prompt_panel;
extern uint8_t g_back_prompt_frames;
extern uint8_t g_back_prompt_shown;
void fe_update_back_prompt();
int32_t fe_back_prompt_clicked(uint32_t user, uint32_t user2, const Vec4& local, const Vec4& world);
