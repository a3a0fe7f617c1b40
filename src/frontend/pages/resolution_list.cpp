/*
 * Runs the display-mode chooser as one global page record that opening fills, updating steps and
 * drawing reads. A click, or accept on the selected row, goes through fe_resolution_apply, which
 * talks to the renderer and raises done; back raises done without applying anything. Raising done
 * does not hide the page: it stays up, ignoring input, until fe_resolution_close drops want_shown.
 * Row 0 stands for the desktop, so list rows sit one above the indices of the mode table
 * throughout.
 */
#include "frontend/pages/resolution_list.h"

#include <algorithm>
#include <cstdio>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/text_style.h"
#include "input/controller_types.h"
#include "render/device/adapter_defaults.h"
#include "render/device/display_modes.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"

FeResolutionPage g_fe_resolution;

namespace {

constexpr AnchoredRect kResolutionRect{-400.0f, 130.0f, 400.0f, 680.0f, 10, 10};
constexpr float kResolutionTextSize = 23.0f;
constexpr double kResolutionFrame = 1.0 / 60.0;
constexpr double kResolutionInputDelay = 0.16;
// Strings 360 and 348 are the volume's and the game options' titles.
constexpr uint16_t kResolutionStringDesktop = 600;
constexpr uint16_t kResolutionStringRecommended = 599;
constexpr float kResolutionRowsTop = 10.0f;  // the scrolling list's first row, below its content's top

// Held to the table's capacity, so that a row accepted against this count can index the entries.
int32_t mode_count() { return std::clamp<int32_t>(g_gfx_display_modes.count, 0, kDisplayModeCapacity); }

void resolution_select(FeSelector* selector, int32_t index) {
  selector->selected = uint8_t(index);
  g_fe_menu_input->play_sound(kFeSoundMoved);
}
const FeSelectorOps kResolutionOps = {resolution_select, nullptr, nullptr, nullptr};

// Once a choice or back has raised done, further clicks are refused, so a page waiting to be
// closed cannot switch the mode again.
int32_t resolution_row_click(uint32_t, uint32_t row) {
  if (g_fe_resolution.done) return 0;
  fe_resolution_apply(int32_t(row));
  return 1;
}

}  // namespace

// The selector is rebuilt from scratch, so no scroll offset or selection survives from the last
// opening. Its row count is fixed here: 20 modes give 21 rows, and more than 254 modes are cut off
// at 255 rows.
void fe_resolution_open(bool apply_defaults) {
  FeResolutionPage& p = g_fe_resolution;
  p.apply_defaults = apply_defaults ? 1 : 0;
  p.page.want_shown = 1;
  p.page.edge = 1;
  p.done = 0;
  p.selector = FeScrollSelector{};
  p.selector.base.ops = &kResolutionOps;
  // One row more than the modes (the desktop); the selector counts bytes.
  fe_selector_open(&p.selector.base, uint32_t(std::min(mode_count() + 1, 255)), 0);
}

// A row outside the list goes to the desktop row, not to the nearest end: with 21 rows, both -1
// and 21 select row 0.
void fe_resolution_select(int32_t row) {
  FeResolutionPage& p = g_fe_resolution;
  if (row < 0 || row >= p.selector.base.count) row = 0;
  fe_scroll_to_index(row, &p.selector);
}

void fe_resolution_close() { g_fe_resolution.page.want_shown = 0; }

// The upper bound is inclusive because of the desktop row: with 20 modes, row 20 is valid and
// reads entry 19. Row 0 passes mode -1 to the renderer. An out-of-range row returns without a
// sound and leaves done as it was.
void fe_resolution_apply(int32_t row) {
  FeResolutionPage& p = g_fe_resolution;
  if (row < 0 || row > mode_count()) return;
  // The desktop row has no table entry to take a size from, so the defaults are applied for real
  // modes only. The renderer is given the pixel count: 1920 x 1080 passes 2073600.
  if (p.apply_defaults && row != 0) {
    const DisplayModeEntry& e = g_gfx_display_modes.entries[row - 1];
    gfx_apply_adapter_defaults(uint32_t(e.width) * uint32_t(e.height));
  }
  // Row 0 is the desktop: windowed, the selection kept.
  gfx_select_display_mode(row - 1, row != 0);
  g_fe_menu_input->play_sound(kFeSoundAccept);
  p.done = 1;
}

void fe_resolution_update() {
  FeResolutionPage& p = g_fe_resolution;
  // The panel is seeded only on the way from hidden to shown, so it must come before the page
  // step; later frames keep the running animation.
  if (p.page.want_shown && !p.page.shown) ui_init_panel(&p.page.panel, rand_next(&g_rand_state), 0.0);
  // Taken before the page is stepped, so it still tells of the request made by fe_resolution_open.
  const bool opened_now = p.page.edge != 0;
  if (!fe_page_step(&p.page)) return;
  const double t = p.page.panel.open_time + kResolutionFrame;
  ui_kick_panel_bounce(&p.page.panel, kFeStyleOverlay, t, kResolutionRect);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, kFeStyleOverlay);
  // The panel's clock has already been advanced above, so the page goes on animating after a
  // choice or while closing, but takes no more input.
  if (p.done || !p.page.want_shown) return;
  g_back_prompt_frames = 2;
  fe_scroll_list_update(&p.selector, kResolutionRect, kResolutionTextSize, 0.0f, resolution_row_click, 0);
  // Accept waits until the opening frame is past and the panel has been open for more than 0.16 s,
  // which keeps a quick press that opened the page from also choosing a row. Back has no such
  // delay.
  if (!opened_now && p.page.panel.open_time > kResolutionInputDelay &&
      g_fe_menu_input->pressed(kFeActionAccept, g_current_player)) {
    fe_resolution_apply(p.selector.base.selected);
    return;
  }
  if (g_fe_menu_input->back()) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    p.done = 1;
  }
}

int32_t fe_resolution_recommended() {
  FeResolutionPage& p = g_fe_resolution;
  if (!p.recommended_cached) {
    // The size is packed with its first dimension in the low 16 bits and the second in the high
    // 16: 1920 and 1080 arrive as 70780800. Zero means no default size and gives -1, and that
    // answer is cached like any other.
    const uint32_t size = gfx_default_resolution();
    p.recommended = size ? gfx_choose_display_mode(int32_t(size & 0xFFFF), int32_t(size >> 16)) : -1;
    p.recommended_cached = 1;
  }
  return p.recommended;
}

void fe_resolution_draw() {
  FeResolutionPage& p = g_fe_resolution;
  if (!p.page.shown) return;
  const int32_t layer = p.page.want_shown ? 1 : 0;
  FeScrollLayout l;
  if (!fe_scroll_list_begin(p.page.panel, &l, kResolutionRect, layer, kResolutionTextSize)) return;
  fe_draw_scroll_list_bar(l, p.selector);
  // Called for its effect: it fills p.recommended, which the row loop compares against.
  fe_resolution_recommended();
  // The selector's own pitch is preferred, with the layout's standing in while the selector has
  // none.
  const float pitch = p.selector.pitch > 0.0f ? p.selector.pitch : l.pitch;
  const float base = l.content.top + kResolutionRowsTop - p.selector.offset;
  const int32_t count = p.selector.base.count;
  for (int32_t row = 0; row < count; ++row) {
    const float top = base + float(row) * pitch;
    // Only rows wholly above or below the content are skipped; a row cut by an edge is still
    // drawn.
    if (top + pitch < l.content.top || top > l.content.bottom) continue;
    char text[1024];
    uint32_t length = 0;
    if (row == 0) {
      const char* desktop = fe_page_string(kResolutionStringDesktop, &length);
      length = uint32_t(std::snprintf(text, sizeof text, "%.*s", int(length), desktop));
    } else {
      const DisplayModeEntry& e = g_gfx_display_modes.entries[row - 1];
      // With no recommendation the field is -1, which cannot match, since row - 1 is at least 0 in
      // this branch.
      if (row - 1 == p.recommended) {
        uint32_t mark_length = 0;
        const char* mark = fe_page_string(kResolutionStringRecommended, &mark_length);
        length = uint32_t(std::snprintf(text, sizeof text, "%.*s %.*s", int(sizeof e.name), e.name, int(mark_length), mark));
      } else {
        length = uint32_t(std::snprintf(text, sizeof text, "%.*s", int(sizeof e.name), e.name));
      }
    }
    // snprintf returns the length the full text would have had, so a cut-off text would otherwise
    // report more bytes than the buffer holds.
    length = std::min<uint32_t>(length, sizeof text - 1);
    if (row == p.selector.base.selected) fe_scroll_list_highlight(l, *l.frame, top);
    ui_draw_text_args(length, text, *l.frame, layer, l.params, AnchoredPoint{l.row_left, top + l.text_size, 0},
                      l.row_right - l.row_left, l.content);
  }
}

void fe_resolution_reset() {
  g_fe_resolution = FeResolutionPage{};
  // Clearing the record leaves 0 here, which is a valid mode index, so "none" has to be put back
  // explicitly.
  g_fe_resolution.recommended = -1;
}
