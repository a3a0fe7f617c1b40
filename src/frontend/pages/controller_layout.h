// The controller layout page: while the controller information screen is
// on top, a picture of the player's pad or guitar at the bottom of the
// screen with a label beside each bound control (the action's name and the
// control's own name or icon). The labels shrink together until every one
// fits inside the page. Main thread only.
#pragma once
#include <cmath>
#include <cstdint>

#include "ui/panels/anchored_rect.h"
#include "ui/panels/panel.h"

struct TextParams;
struct UiPanelFrame;

// What the information screen keeps of its controller.
struct FeControllerInfoMemory {
  uint8_t device;  // the slot's device index
  uint8_t type;    // its controller type, as it was when pushed
  uint8_t slot;
};

// A label's place beside the picture: x from -1 (left edge) to 1, y a share
// of the half height from -1 (top) to 1; text first puts the action's name
// before the control's.
struct FeLabelPos {
  float x, y;
  uint8_t text_first;
  uint8_t combine;
};
struct FeLayoutRow {
  uint32_t action;
  uint32_t string_id;
};
struct FeLayoutExtra {
  FeLabelPos pos;
  uint32_t string_id;
  uint8_t bit;
};
struct FeControllerLayout {
  uint16_t texture_id;
  const FeLayoutRow* rows;
  const FeLayoutExtra* extras;
  uint8_t row_count;
  uint8_t extra_count;
  uint32_t position_row;
};
extern const FeControllerLayout fe_controller_layouts[2];
// Label places by position row and control bit; entries not listed are
// unused (x is NaN) and a control bound there gets no label.
extern FeLabelPos fe_label_positions[2][32];

constexpr uint8_t kFeNoLayout = 255;
struct FeControllerPage {
  uint8_t requested[3];  // layout (255 none), profile slot, source slot
  uint8_t shown[3];
  float close_timer;
  UiPanel panel;
  float label_size;  // of the last draw
};
extern FeControllerPage g_fe_controller_page;

// The information screen's request: the controller's layout, or none (null).
void fe_controller_page_request(const FeControllerInfoMemory* memory);
void fe_update_controller_page();
void fe_draw_controller_page();
// Draws (or, measuring, test-fits inside `clip`) every label of the layout
// for the profile's masks; false as soon as one does not fit.
bool fe_draw_controller_labels(const TextParams& params, const FeControllerLayout& layout, const uint32_t* masks,
                               uint8_t source_slot, const AnchoredPoint& centre, float half_width, float half_height,
                               int32_t ui_layer, const UiPanelFrame* frame, const AnchoredRect& clip, bool measure);
// The label size that fits (from `size` down by 0.75 to 4 at the least).
float fe_fit_controller_labels(const FeControllerLayout& layout, const uint32_t* masks, uint8_t source_slot,
                               const AnchoredPoint& centre, float half_width, float half_height, const AnchoredRect& clip,
                               float size);
