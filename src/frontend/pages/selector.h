// The selection of the overlay pages' lists: a selector moved by the menu
// navigation (with auto-repeat, wrapping at both ends) or by the pointer,
// in three flavours: an evenly spaced column, an option list whose rows,
// spacing and highlight come from its own operations, and a scrolling list
// with wheel, thumb dragging and a scroll bar. Main thread only.
#pragma once
#include <cstdint>

#include "ui/text/fonts.h"
#include "ui/nav/menu_nav.h"
#include "ui/nav/pointer.h"
#include "ui/panels/panel.h"

struct FeSelector;

// A selector's operations; option lists fill all four.
struct FeSelectorOps {
  void (*select)(FeSelector* selector, int32_t index);
  // The gap between rows and the first row's offset for a list `height`
  // tall with rows `row_height` tall.
  void (*row_metrics)(const FeSelector* selector, float height, float row_height, float* out_gap,
                      float* out_first);
  // Row text; never null.
  const char* (*row_text)(const FeSelector* selector, uint32_t row, uint32_t* out_length);
  // The highlight's margin {x, y} for an available width.
  void (*highlight_margin)(const FeSelector* selector, float width, float out[2]);
};

enum FeChangeSource : uint8_t { kFeChangedNone = 0, kFeChangedByPointer = 1, kFeChangedByKeys = 2 };

struct FeSelector {
  const FeSelectorOps* ops;
  MenuRepeat repeat;
  uint8_t count;
  uint8_t selected;
  uint8_t how_changed;  // FeChangeSource
  float gap;            // column flavour only
  float row_height;
  float text_size;
};

struct FeScrollSelector {
  FeSelector base;
  uint8_t dragging;
  float grab_y;   // pointer y (virtual units) the drag measures from
  float visible;  // view height
  float total;    // content height
  float offset;   // scrolled distance, 0 at the top
  float pitch;
};

// What one frame of a scrolling list draws with.
struct FeScrollLayout {
  const UiPanelFrame* frame;
  TextParams params;
  AnchoredRect rect;     // animated
  AnchoredRect content;  // anchor 0
  float row_left, row_right;
  float text_size;
  float pitch;
  float track_left, track_right;
  int32_t layer;
};

// The base operations: stores the index and plays the moved sound.
extern const FeSelectorOps kFeSelectorBaseOps;
void fe_selector_select(FeSelector* selector, int32_t index);
// Resets what a page resets when it opens.
void fe_selector_open(FeSelector* selector, uint32_t count, uint32_t selected);

// Steps by the vertical navigation, wrapping; true when it moved.
bool fe_selector_nav(FeSelector* selector);

constexpr float kFeColumnTextSize = 40.0f;
void fe_selector_update_column(FeSelector* selector, const AnchoredRect& rect, HotspotClickFn click,
                               HotspotHoverFn hover);
void fe_option_list_update(FeSelector* selector, const AnchoredRect& rect, float text_size, HotspotClickFn click,
                           HotspotHoverFn hover);
void fe_option_list_draw(const AnchoredRect& rect, const FeSelector& selector, const UiPanelFrame& frame,
                         int32_t ui_layer, const AnchoredRect& clip);

void fe_scroll_list_layout(FeScrollLayout* layout, const AnchoredRect& rect, int32_t ui_layer, float text_size);
// The panel's frame, drawn, and the layout; false when the frame arena is full.
bool fe_scroll_list_begin(const UiPanel& panel, FeScrollLayout* layout, const AnchoredRect& rect, int32_t ui_layer,
                          float text_size);
// A row pitch of 0 or less takes the layout's.
void fe_scroll_list_update(FeScrollSelector* selector, const AnchoredRect& rect, float text_size, float row_pitch,
                           HotspotClickFn click, uint32_t user);
void fe_scroll_update(FeScrollSelector* selector, float total, float visible, float pitch);
void fe_scroll_to_index(int32_t index, FeScrollSelector* selector);
// The offset that centres a row, kept inside the content.
float fe_scroll_target(float visible, float total, float pitch, float row_top);
// The track and thumb (anchor 0) of a list taller than its view; false
// (nothing written) when it fits.
bool fe_scroll_thumb(const FeScrollLayout& layout, const FeScrollSelector& selector, AnchoredRect* out_track,
                     AnchoredRect* out_thumb);
void fe_draw_scroll_list_bar(const FeScrollLayout& layout, const FeScrollSelector& selector);
// `colour` (null: the menus' highlight colour) tints the frame: the binding
// page's capture shows in kFeCaptureFrame.
void fe_scroll_list_highlight(const FeScrollLayout& layout, const UiPanelFrame& frame, float row_top,
                              const float* colour = nullptr);
extern const float kFeCaptureFrame[4];
// Hot-spot callback of a thumb: starts the drag of the list in `a`.
int32_t fe_scroll_thumb_grab(uint32_t first, uint32_t second);

// A frame for `rect` whose clip is `clip`.
void fe_panel_frame_for_rect(const UiPanel& panel, const AnchoredRect& clip, UiPanelFrame* out,
                             const AnchoredRect& rect);

constexpr float kFeThumbMin = 20.0f;
constexpr float kFeTrackWidth = 20.0f;
