/*
 * Shows a popup with a controller's picture and a label for each bound control that has a place on
 * it. A request only records layout, profile and slot; the update carries them into the shown
 * state, running the opening, the closing or a swap. Drawing works from the shown state, so the
 * old picture stays up while the popup closes. The labels are measured first to find one common
 * size, then drawn by the same routine.
 */
#include "frontend/pages/controller_layout.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/markup_texts.h"
#include "input/saved_controls.h"
#include "render/textures/table.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"
#include "ui/text/layout.h"

// Requested and shown both start at no layout, so updates do nothing until a request arrives.
FeControllerPage g_fe_controller_page = {{kFeNoLayout, 0, 0}, {kFeNoLayout, 0, 0}, 0.0f, {}, 27.0f};

namespace {

constexpr AnchoredRect kLayoutPopupRect{50.0f, -550.0f, -50.0f, -50.0f, 0x12, 0x16};
constexpr double kLayoutFrame = 1.0 / 60.0;
constexpr float kLayoutLabelSize = 27.0f;
// Slightly above 4, so that a size of exactly 4 ends the fitting loop without another measurement.
constexpr float kLayoutSmallestLabel = 4.0000153f;
// Compared with the picture's half width, so the whole picture takes at most 42 percent of the
// popup's width.
constexpr float kLayoutPictureShare = 0.21f;
// A textured box in the interface's textured pair.
constexpr uint32_t kLayoutPictureStateA = 2436;
// The low 13 bits are zero, and the draw ORs the texture id into them.
constexpr uint32_t kLayoutPictureStateB = 0x4942000;

// Rows pair a game action with its string, and their controls come from the profile's masks.
// Extras name a fixed control bit and carry their own position, so they appear whatever the
// bindings are.
constexpr FeLayoutRow kPadRows[] = {{2, 84}, {3, 85}, {4, 86}, {18, 92}};
constexpr FeLayoutExtra kPadExtras[] = {{{-1.0f, -0.054545f, 1, 1}, 314, 32}, {{-1.0f, 0.977273f, 1, 1}, 314, 33}};
constexpr FeLayoutRow kGuitarRows[] = {{6, 87}, {7, 88}, {8, 89}, {9, 90}, {10, 91}, {12, 85}, {13, 86}, {5, 86}, {18, 92}};
constexpr FeLayoutExtra kGuitarExtras[] = {{{-1.0f, 0.218182f, 1, 1}, 84, 0}};

struct LabelPlace {
  uint8_t row, bit;
  float x, y;
  uint8_t text_first;
};
// Each entry is position row (0 pad, 1 guitar), control bit, x, y and text-first. Places on the
// left edge put the action's name first, so the control's own name ends up next to the picture.
constexpr LabelPlace kLabelPlaces[] = {
    {0, 4, 1, -0.295455f, 0},  {0, 5, 1, 0.172727f, 0},  {0, 6, 1, 0.409091f, 0},   {0, 7, 1, -0.059091f, 0},
    {0, 8, -1, -0.75f, 1},     {0, 9, -1, -0.954545f, 1}, {0, 10, 1, -0.75f, 0},     {0, 11, 1, -0.954545f, 0},
    {0, 12, 1, 0.977273f, 0},  {1, 4, 1, -0.063636f, 0},  {1, 5, 1, -0.581818f, 0},  {1, 6, 1, 0.195455f, 0},
    {1, 7, 1, -0.322727f, 0},  {1, 8, 1, 0.454545f, 0},   {1, 12, -1, 0.790909f, 1}, {1, 13, -1, 0.509091f, 1},
    {1, 17, -1, -0.163636f, 1}, {1, 18, 1, -0.581818f, 0}, {1, 19, 1, -0.322727f, 0}, {1, 20, 1, -0.063636f, 0},
    {1, 21, 1, 0.195455f, 0},  {1, 22, 1, 0.454545f, 0},  {1, 29, 1, 0.777273f, 0},
};

// Filled once before the program runs: unlisted places are marked unused.
struct LabelPositionsInit {
  // The table is defined further down without an initializer, so it is zeroed before this
  // constructor runs and nothing overwrites these values later. Zero would be a valid place at the
  // picture's centre, which is why unused entries need NaN.
  LabelPositionsInit() {
    const float unused = std::numeric_limits<float>::quiet_NaN();
    for (auto& row : fe_label_positions)
      for (FeLabelPos& p : row) p = FeLabelPos{unused, unused, 0, 0};
    for (const LabelPlace& l : kLabelPlaces) fe_label_positions[l.row][l.bit] = FeLabelPos{l.x, l.y, l.text_first, 1};
  }
} g_label_positions_init;

// One label; false when measuring and it does not lie inside the clip.
bool draw_label(const TextParams& params, const FeLabelPos& pos, uint32_t string_id, const char* control,
                const AnchoredPoint& centre, float half_width, float half_height, int32_t layer,
                const UiPanelFrame* frame, const AnchoredRect& clip, bool measure) {
  // A place without a position is file data gone wrong or a control the
  // picture has no place for: no label.
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return true;
  uint32_t length = 0;
  const char* action = fe_page_string(string_id, &length);
  char text[256];
  int n;
  if (!pos.combine)
    n = std::snprintf(text, sizeof text, "%.*s", int(length), action);
  else if (pos.text_first)
    n = std::snprintf(text, sizeof text, "%.*s%s", int(length), action, control);
  else
    n = std::snprintf(text, sizeof text, "%s%.*s", control, int(length), action);
  // snprintf reports the length before cutting, so a 300-byte label must be held to the 255 bytes
  // that are in the buffer; an error counts as empty.
  const uint32_t size = uint32_t(std::clamp(n, 0, int(sizeof text) - 1));
  TextParams p = params;
  // Text-first labels stand left of their point, the others right of it.
  p.placement = uint8_t(8 | (pos.text_first ? 1 : 0));
  // The factor 1.01 moves the label just off the picture's edge: x = 1 with a half width of 200
  // lands 202 from the centre. A y of -0.295455 with a half height of 220 lands 65 above it.
  const AnchoredPoint at{centre.x + pos.x * half_width * 1.01f, centre.y + pos.y * half_height, centre.anchor};
  // Measuring returns before anything is drawn, which is why the fitting pass can hand in a null
  // frame.
  if (measure) {
    AnchoredRect box;
    text_measure_rect(size, text, &box, p, at);
    AnchoredRect bounds;
    fe_convert_rect(clip, &bounds, 0, 0);
    return fe_rect_contains(bounds, box);
  }
  if (frame) ui_draw_text_args(size, text, *frame, layer, p, at, 1280.0f, clip);
  return true;
}

// Slot 255, used when there is no controller, gives null here; labels then keep the action's name
// with an empty control part.
const ControllerType* device_row(uint8_t slot) { return slot < 8 ? inp_device_of_slot(slot) : nullptr; }

// Null for a profile outside the saved ones; the label routine then skips the bound rows and
// handles only the extras.
const uint32_t* profile_masks(uint8_t profile) {
  if (profile >= kMaxControllerProfiles || profile >= g_inp_saved_controls.profile_count) return nullptr;
  return g_inp_saved_controls.profiles[profile].binding_masks;
}

}  // namespace

FeLabelPos fe_label_positions[2][32];

const FeControllerLayout fe_controller_layouts[2] = {
    {12, kPadRows, kPadExtras, uint8_t(std::size(kPadRows)), uint8_t(std::size(kPadExtras)), 0},
    {13, kGuitarRows, kGuitarExtras, uint8_t(std::size(kGuitarRows)), uint8_t(std::size(kGuitarExtras)), 1},
};

void fe_controller_page_request(const FeControllerInfoMemory* memory) {
  FeControllerPage& p = g_fe_controller_page;
  if (!memory) {
    p.requested[0] = kFeNoLayout;
    p.requested[1] = 0;
    p.requested[2] = kFeNoLayout;
    return;
  }
  // A slot without a profile (-1) falls back to profile 0. Type 7 in slot 2 with no profile
  // therefore requests layout 1, profile 0, slot 2.
  const int8_t profile = memory->slot < 8 ? g_slot_profile[memory->slot] : -1;
  p.requested[0] = memory->type >= 5 && memory->type <= 9 ? 1 : 0;
  p.requested[1] = uint8_t(profile < 0 ? 0 : profile);
  p.requested[2] = memory->slot;
}

bool fe_draw_controller_labels(const TextParams& params, const FeControllerLayout& layout, const uint32_t* masks,
                               uint8_t source_slot, const AnchoredPoint& centre, float half_width, float half_height,
                               int32_t ui_layer, const UiPanelFrame* frame, const AnchoredRect& clip, bool measure) {
  const ControllerType* device = device_row(source_slot);
  // Only two position rows exist; a larger value uses row 0.
  const uint32_t row = layout.position_row < 2 ? layout.position_row : 0;
  InpMarkup control;
  for (uint32_t r = 0; r < layout.row_count && masks; ++r) {
    const uint32_t action = layout.rows[r].action;
    // The action indexes the mask array, so one past the game's actions is skipped.
    if (action >= uint32_t(kGameActions)) continue;
    // Each pass takes the lowest set bit and clears it. A mask of 0x30 gives bit 4, then bit 5, so
    // an action bound to two controls gets two labels.
    for (uint32_t mask = masks[action]; mask; mask &= mask - 1) {
      const uint32_t bit = uint32_t(__builtin_ctz(mask));
      control = InpMarkup{};
      if (device) inp_binding_markup(device, bit, &control);
      // The label is formatted with %s, so the markup is terminated at its length, or at the last
      // byte if the length is too large.
      control.text[std::min<uint32_t>(control.length, sizeof control.text - 1)] = 0;
      if (!draw_label(params, fe_label_positions[row][bit], layout.rows[r].string_id, control.text, centre, half_width,
                      half_height, ui_layer, frame, clip, measure))
        return false;
    }
  }
  for (uint32_t e = 0; e < layout.extra_count; ++e) {
    const FeLayoutExtra& extra = layout.extras[e];
    control = InpMarkup{};
    if (device) inp_binding_markup(device, extra.bit, &control);
    control.text[std::min<uint32_t>(control.length, sizeof control.text - 1)] = 0;
    if (!draw_label(params, extra.pos, extra.string_id, control.text, centre, half_width, half_height, ui_layer, frame,
                    clip, measure))
      return false;
  }
  return true;
}

float fe_fit_controller_labels(const FeControllerLayout& layout, const uint32_t* masks, uint8_t source_slot,
                               const AnchoredPoint& centre, float half_width, float half_height, const AnchoredRect& clip,
                               float size) {
  // From 27 the sizes tried are 20.25, 15.19, 11.39, 8.54, 6.41 and 4.81; after that 4 is returned
  // unmeasured, even if labels still overflow. A starting size below the limit comes back
  // unchanged.
  while (size >= kLayoutSmallestLabel) {
    const TextParams params = fe_ui_text_params(size, 0);
    if (fe_draw_controller_labels(params, layout, masks, source_slot, centre, half_width, half_height, 0, nullptr, clip,
                                  true))
      break;
    const float smaller = std::max(4.0f, size * 0.75f);
    if (smaller >= size) break;  // at the smallest size: drawn as they are
    size = smaller;
  }
  return size;
}

void fe_update_controller_page() {
  FeControllerPage& p = g_fe_controller_page;
  const bool same = p.requested[0] == p.shown[0] && p.requested[1] == p.shown[1] && p.requested[2] == p.shown[2];
  if (!same) {
    // Nothing is on screen yet, so the panel starts afresh and the request is shown at once.
    if (p.shown[0] == kFeNoLayout) {
      ui_init_panel(&p.panel, rand_next(&g_rand_state), 0.0);
      p.close_timer = 0.0f;
      for (int i = 0; i < 3; ++i) p.shown[i] = p.requested[i];
    } else if (p.requested[0] == kFeNoLayout) {
      // The shown state keeps the old layout until the timer reaches the longer of 0.35 seconds,
      // about 21 updates, and the style's duration.
      p.close_timer += 1.0f / 60.0f;
      if (p.close_timer >= std::max(0.35f, fe_panel_style_duration(kFeStyleOverlay)))
        for (int i = 0; i < 3; ++i) p.shown[i] = p.requested[i];
    } else {
      // Another controller: the page stays and the picture swaps with a kick.
      p.panel.bounce_velocity += 0.5f;
      for (int i = 0; i < 3; ++i) p.shown[i] = p.requested[i];
    }
  }
  if (p.shown[0] == kFeNoLayout) return;
  g_back_prompt_frames = 2;
  // A request that returns during closing winds the timer back three times as fast as it ran: 0.3
  // seconds of closing are undone in six updates.
  if (p.requested[0] != kFeNoLayout) p.close_timer = std::max(0.0f, p.close_timer - 0.05f);
  const double t = p.panel.open_time + kLayoutFrame;
  ui_kick_panel_bounce(&p.panel, kFeStyleOverlay, t, kLayoutPopupRect);
  // While closing, t minus the timer is the moment the closing began; otherwise 1e30 puts that
  // moment out of reach.
  ui_update_panel_clock(t, p.requested[0] == kFeNoLayout ? t - p.close_timer : 1e30, &p.panel, kFeStyleOverlay);
}

void fe_draw_controller_page() {
  FeControllerPage& p = g_fe_controller_page;
  // Covers 255 for no layout and keeps the index inside the two-entry table.
  if (p.shown[0] >= 2) return;
  const FeControllerLayout& layout = fe_controller_layouts[p.shown[0]];
  const int32_t layer = p.requested[0] != kFeNoLayout ? 1 : 0;
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(kLayoutPopupRect, &grown, p.panel, kFeStyleOverlay, false, 0);
  if (!frame) return;
  ui_draw_panel(*frame, layer, &kFeOverlayBackdrop, false);
  uint32_t width = 0, height = 0;
  // Without a texture size the empty panel stays, with no picture or labels.
  if (!tex_get_size(&width, &height, tex_get(layout.texture_id)) || !width || !height) return;
  const float popup_width = ui_panel_rect_width(kLayoutPopupRect);
  const float correction = g_ui_screen.display_correction > 0.0f ? g_ui_screen.display_correction : 1.0f;
  // These are half extents: a 1200 by 600 texture with correction 1 gives 400 and 200, so the
  // picture measures 800 by 400.
  float w = float(width) / correction / 3.0f, h = float(height) / 3.0f;
  float size = kLayoutLabelSize;
  if (popup_width > 0.0f && w / popup_width > kLayoutPictureShare) {
    // With a popup width of 1000 and w = 400, the share 0.4 gives a scale of 0.525: w becomes 210,
    // h 105 and the starting label size 14.175.
    const float scale = kLayoutPictureShare / (w / popup_width);
    w *= scale;
    h *= scale;
    size = kLayoutLabelSize * scale;
  }
  AnchoredPoint centre;
  fe_rect_centre(kLayoutPopupRect, &centre);
  float ndc[4];
  ui_rect_to_ndc(AnchoredRect{centre.x - w, centre.y - h, centre.x + w, centre.y + h, centre.anchor, centre.anchor}, ndc);
  const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  // The box is given by its bottom-left corner in NDC (y up).
  ui_draw_box(*frame, layer, nullptr, kLayoutPictureStateA, kLayoutPictureStateB | layout.texture_id, ndc[0], ndc[3],
              ndc[2] - ndc[0], ndc[1] - ndc[3], 0.4f, uv, 0xFFFFFFFFu);
  const uint32_t* masks = profile_masks(p.shown[1]);
  // Fitted against the full popup rect, not the animated one, so the label size does not change
  // while the panel grows.
  size = fe_fit_controller_labels(layout, masks, p.shown[2], centre, w, h, kLayoutPopupRect, size);
  p.label_size = size;
  fe_draw_controller_labels(fe_ui_text_params(size, 0), layout, masks, p.shown[2], centre, w, h, layer, frame, grown,
                            false);
}
