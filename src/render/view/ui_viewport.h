// The safe area (four margins that shrink the picture inside the screen)
// and the interface's viewport, laid out 720 units high and refitted to the
// inner rectangle every frame. Main thread only.
#pragma once
#include <cstdint>

struct CallbackEntry;
struct SaveRecord;
struct TargetViewport;

struct SafeArea {
  uint8_t margins[4];     // left, top, right, bottom, in back-buffer pixels
  uint32_t fill_colour;   // red in the lowest byte
  uint8_t fill;           // the margins are filled at the end of the frame
  // The interface fit last made.
  uint16_t fit_width;
  uint16_t fit_height;
  uint16_t fit_offset_x;
  uint16_t fit_offset_y;
  float fit_aspect;
};
extern SafeArea g_gfx_safe_area;

// The text engine's side of the interface viewport, installed by the text
// engine (which sits above the renderer). Either entry may be null.
// Filled by app from ui's kTextRenderHooks.
struct GfxTextHooks {
  // Starts the text engine on a virtual screen of this size, with an inline
  // image table of `image_capacity` entries.
  void (*start)(float height, float width, float aspect, uint32_t image_capacity);
  // The drawable area the interface is fitted to changed: its pixel size, the
  // screen margins in virtual units and the back buffer's aspect.
  void (*set_screen_size)(float width, float height, uint16_t margin_x, uint16_t margin_y, float aspect);
};
// Installs the hooks (null removes them). Main thread, before the renderer starts.
void gfx_set_text_hooks(const GfxTextHooks* hooks);

// Starts the text engine through its hooks and clears the interface fit.
void gfx_init_ui_viewport();
// Resets the text and UI draw lists to empty.
void gfx_reset_ui_draw_lists(CallbackEntry* self);
void gfx_refit_ui_viewport();
// Keeps the four margins (left, top, right, bottom), each at most half the
// back buffer's width or height minus 1, and refits the interface.
void gfx_set_viewport_margins(const uint8_t margins[4]);
// Takes the margins of the saved resolution entry that matches the back
// buffer; nothing when none matches.
void gfx_apply_saved_margins(const SaveRecord& live);
// The inner rectangle of a target of this size, the margins scaled from the
// back buffer to it (origin rounded up, far edge down).
TargetViewport gfx_safe_viewport(uint32_t width, uint32_t height);
// Refits the interface when the size or aspect changed.
void gfx_fit_ui_to(uint32_t width, uint32_t height, float aspect);
// Fills the margins of the current target with the colour (red lowest).
void gfx_fill_margins(uint32_t colour);
// A 16:9 grid of square cells `rows` high.
void gfx_grid_size_for_rows(uint32_t* out_columns, uint32_t* out_rows, float rows);
