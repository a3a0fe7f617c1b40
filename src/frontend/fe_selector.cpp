/*
 * Keeps the selection and scrolling of menu lists, and lays out and draws them. An update first
 * steps the selection from the menu input, then works out the row geometry and adds a hot spot for
 * each usable row. The option list's draw repeats that arithmetic from the row height and text
 * size the update stored, so the update must run first. Scroll lists take their geometry from
 * fe_scroll_list_layout instead, and a click on the thumb starts a drag that later updates follow
 * until the button is released.
 */
#include "frontend/fe_selector.h"

#include <algorithm>
#include <cmath>

#include "core/frame_state.h"
#include "frontend/fe_menu_input.h"
#include "frontend/fe_text_style.h"
#include "frontend/page_utils.h"
#include "input/input.h"
#include "ui/ui_draw_calls.h"
#include "ui/ui_panel_text.h"

namespace {

constexpr float kSelInset = 25.0f;
constexpr float kSelFirstDelay = 0.25f;
constexpr float kSelPeriod = 0.1f;
constexpr float kSelTrackMargin = 0.005f;
constexpr float kSelRowMargin = 0.0125f;
constexpr float kSelHighlightMargin = 0.0375f;
constexpr float kSelRowsTop = 10.0f;
constexpr uint32_t kSelTrackStateA = 0x4914;
constexpr uint32_t kSelTrackStateB = 0x04000800;
constexpr uint32_t kPointerButton0 = 1;

const UiPulseStyle kSelThumbPulse{3.0f, 0.5f, {0.55f, 0.75f, 1.0f, 0.7f}, {0.85f, 0.95f, 1.0f, 0.95f}};
const UiShapeStyle kSelTrackShape = {{0.01f, 0.1f, 0.005f, 1.0f, 1.0f, 1.0f, 1.0f}};
constexpr float kSelTrackColour[4] = {0.2f, 0.25f, 0.35f, 0.6f};

// The lists whose thumb can be grabbed this frame, by hot-spot id.
constexpr uint32_t kSelThumbSlots = 4;
// A hot spot passes its click two integers, so a list is named by its index here. The pointers are
// borrowed: a list must live as long as its thumb can be clicked.
FeScrollSelector* g_sel_thumb_lists[kSelThumbSlots];

// Looks for the list itself before looking for a free slot, so that one list never holds two. When
// all four are taken, slot 0 changes hands.
uint32_t sel_thumb_slot(FeScrollSelector* s) {
  for (uint32_t i = 0; i < kSelThumbSlots; ++i)
    if (g_sel_thumb_lists[i] == s) return i;
  for (uint32_t i = 0; i < kSelThumbSlots; ++i)
    if (!g_sel_thumb_lists[i]) return g_sel_thumb_lists[i] = s, i;
  return g_sel_thumb_lists[0] = s, 0;
}

// A font with no glyph data gives 1, which makes the row exactly as high as its text size.
float sel_height_ratio(uint8_t font) {
  const FontSlot& slot = g_font_slots[font % kFontSlots];
  return slot.glyph_data ? slot.inv_ascent_ratio : 1.0f;
}

float sel_height(const AnchoredRect& r) { return ui_rect_height_in_space(0, r); }

AnchoredRect sel_row(float left, float top, float right, float bottom) {
  return AnchoredRect{left, top, right, bottom, 0, 0};
}

// Effective size and row height of the params.
void sel_metrics(const TextParams& params, float* out_size, float* out_height) {
  // fe_text_size_row may adjust the size in place, so the height is derived afterwards: size 30
  // with a ratio of 1.2 gives rows 36 high.
  float size = ui_span_length(params.size);
  fe_text_size_row(params, &size);
  *out_size = size;
  *out_height = size * sel_height_ratio(params.font);
}

// Option rows share the size at which the widest row fits.
float sel_option_size(const FeSelector& s, const TextParams& params, float available) {
  // Each row is measured at the full size with a practically unlimited width, then the size is
  // scaled in proportion. At size 40, a row 400 wide with 300 available brings every row down to
  // 30.
  float size = ui_span_length(params.size);
  if (!s.ops || !s.ops->row_text) return size;
  for (uint32_t i = 0; i < s.count; ++i) {
    uint32_t length = 0;
    const char* text = s.ops->row_text(&s, i, &length);
    float widest = 0.0f;
    fe_text_extent(length, text, 1.0e6f, params, &widest);
    if (widest > available && widest > 0.0f) size = std::min(size, ui_span_length(params.size) * available / widest);
  }
  // The floor wins over the fit, so an extremely long row can still be wider than the space.
  return std::max(size, 4.0f);
}

// The callback is given s->row_height, so the caller must store that first. Without a callback the
// rows are packed from the top with no gap.
void sel_option_metrics(FeSelector* s, const AnchoredRect& r, float* gap, float* first) {
  *gap = 0.0f, *first = 0.0f;
  if (s->ops && s->ops->row_metrics) s->ops->row_metrics(s, sel_height(r), s->row_height, gap, first);
}

}  // namespace

void fe_selector_select(FeSelector* s, int32_t index) {
  // The index is cut to eight bits here, so the caller must already have brought it into range.
  s->selected = uint8_t(index);
  g_fe_menu_input->play_sound(kFeSoundMoved);
}

const FeSelectorOps kFeSelectorBaseOps{fe_selector_select, nullptr, nullptr, nullptr};

void fe_selector_open(FeSelector* s, uint32_t count, uint32_t selected) {
  // Counts and indices are kept in bytes, hence the cap at 255. A selection past the end lands on
  // the last row: opening 3 rows at 7 selects 2.
  s->count = uint8_t(std::min<uint32_t>(count, 255));
  s->selected = uint8_t(s->count ? std::min<uint32_t>(selected, s->count - 1u) : 0u);
  s->how_changed = kFeChangedNone;
  s->repeat = MenuRepeat{};
}

bool fe_selector_nav(FeSelector* s) {
  const NavActions in = g_fe_menu_input->nav(kFeActionDown, kFeActionUp);
  const int32_t step =
      ui_step_menu_nav(&s->repeat, in, s->selected, s->count, kSelFirstDelay, kSelPeriod, g_frame_state.dt);
  // An empty list has nowhere to go.
  if (step == 0 || s->count == 0) return false;
  const int32_t count = s->count;
  // The second modulo is needed because % keeps the sign of a negative sum. With 5 rows at row 0,
  // a step of -1 gives 4, and a step of -7 gives -2 and then 3.
  const int32_t index = ((count + s->selected + step) % count + count) % count;
  // A select callback takes over the storing as well, so it has to set the selection itself.
  if (s->ops && s->ops->select)
    s->ops->select(s, index);
  else
    s->selected = uint8_t(index);
  s->how_changed = kFeChangedByKeys;
  return true;
}

void fe_selector_update_column(FeSelector* s, const AnchoredRect& rect, HotspotClickFn click, HotspotHoverFn hover) {
  fe_selector_nav(s);
  const TextParams params = fe_ui_text_params(kFeColumnTextSize, kFePlaceBottomCentre);
  float size, h;
  sel_metrics(params, &size, &h);
  const float n = float(s->count);
  // The rows are 1.5 gaps from the top and from the bottom, and n - 1 gaps lie between them, n + 2
  // in all. For 4 rows of 40 in a height of 400 the gap is 40, the first row starts at 60 and the
  // last ends at 340. The 2 also keeps an empty list from dividing by zero.
  const float g = (sel_height(rect) - h * n) / (n + 2.0f);
  s->gap = g, s->row_height = h, s->text_size = size;
  AnchoredRect r;
  // Both sides are brought to the same anchor, so that one anchor serves the whole row.
  fe_convert_rect(rect, &r, rect.anchor0, rect.anchor0);
  for (uint32_t i = 0; i < s->count; ++i) {
    const float top = r.top + 1.5f * g + float(i) * (h + g);
    ui_add_hotspot(Hotspot{click, hover, i, 0, AnchoredRect{r.left, top, r.right, top + h, r.anchor0, r.anchor0}});
  }
}

void fe_option_list_update(FeSelector* s, const AnchoredRect& rect, float text_size, HotspotClickFn click,
                           HotspotHoverFn hover) {
  fe_selector_nav(s);
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  TextParams params = fe_ui_text_params(text_size, kFePlaceBottomLeft);
  // The size is shrunk before the metrics are taken, so that the row height matches the text as
  // drawn. The inset counts on both sides: a rect 500 wide leaves 450.
  params.size.value = sel_option_size(*s, params, r.right - r.left - 2.0f * kSelInset);
  float size, h;
  sel_metrics(params, &size, &h);
  s->row_height = h, s->text_size = size;
  float gap, first;
  sel_option_metrics(s, r, &gap, &first);
  for (uint32_t i = 0; i < s->count; ++i) {
    const float top = r.top + first + float(i) * (h + gap);
    // The spot takes in half a gap above the row and half a gap below the text, so that little of
    // the space between rows is dead to the pointer.
    ui_add_hotspot(Hotspot{click, hover, i, 0,
                           sel_row(r.left + kSelInset, top - gap * 0.5f, r.right - kSelInset, top + size + gap * 0.5f)});
  }
}

void fe_option_list_draw(const AnchoredRect& rect, const FeSelector& s, const UiPanelFrame& frame, int32_t layer,
                         const AnchoredRect& clip) {
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  TextParams params = fe_ui_text_params(s.text_size, kFePlaceBottomLeft);
  params.placement = 0;  // rows start at their top-left
  float gap = 0.0f, first = 0.0f;
  // The callback gets the same height and stored row height as in the update, which keeps the rows
  // under their hot spots.
  if (s.ops && s.ops->row_metrics) s.ops->row_metrics(&s, sel_height(r), s.row_height, &gap, &first);
  const float width = r.right - r.left - 2.0f * kSelInset;
  float margin[2] = {0.0f, 0.0f};
  if (s.ops && s.ops->highlight_margin) s.ops->highlight_margin(&s, width, margin);
  for (uint32_t i = 0; i < s.count; ++i) {
    const float top = r.top + first + float(i) * (s.row_height + gap);
    if (i == s.selected) {
      float ndc[4];
      ui_rect_to_ndc(sel_row(r.left + kSelInset - margin[0], top - margin[1], r.right - kSelInset + margin[0],
                             top + s.row_height + margin[1]),
                     ndc);
      fe_draw_highlight(params, frame, layer, ndc);
    }
    if (!s.ops || !s.ops->row_text) continue;
    uint32_t length = 0;
    const char* text = s.ops->row_text(&s, i, &length);
    // The point of a top-aligned text is its first baseline.
    ui_draw_text_args(length, text, frame, layer, params, AnchoredPoint{r.left + kSelInset, top + s.text_size, 0},
                      width, clip);
  }
}

// Works inwards from the right: the track's margin, the track, then the rows in what is left. In a
// content 400 wide the margins are 2 beside the track and 5 on each side of the rows. The frame is
// left unset.
void fe_scroll_list_layout(FeScrollLayout* l, const AnchoredRect& rect, int32_t layer, float text_size) {
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  l->content = sel_row(r.left + kSelInset, r.top + kSelInset, r.right - kSelInset, r.bottom - kSelInset);
  const float w = l->content.right - l->content.left;
  l->track_right = l->content.right - kSelTrackMargin * w;
  l->track_left = l->track_right - kFeTrackWidth;
  l->row_left = l->content.left + kSelRowMargin * w;
  l->row_right = l->track_left - kSelRowMargin * w;
  l->params = fe_ui_text_params(text_size, 0);
  l->text_size = text_size;
  l->pitch = text_size * sel_height_ratio(l->params.font) + 1.0f;
  l->layer = layer;
  l->rect = rect;
}

bool fe_scroll_list_begin(const UiPanel& panel, FeScrollLayout* l, const AnchoredRect& rect, int32_t layer,
                          float text_size) {
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(rect, &grown, panel, kFeStyleOverlay, false, 0);
  fe_scroll_list_layout(l, rect, layer, text_size);
  // Replaced only after the layout, so the content is measured from the requested rect and not
  // from the animated one.
  l->rect = grown;
  l->frame = frame;
  if (!frame) return false;
  ui_draw_panel(*frame, layer, nullptr, false);
  return true;
}

// Centres the row in the view, then holds the result to the ends. With 200 of 500 visible and a
// pitch of 20, a row at 240 gives 150 and one at 480 gives 300. The limit of 0 is applied last,
// because a short list makes total - visible negative.
float fe_scroll_target(float visible, float total, float pitch, float row_top) {
  const float target = std::min(row_top + pitch * 0.5f - visible * 0.5f, total - visible);
  return std::max(target, 0.0f);
}

// Uses the sizes kept by the last fe_scroll_update, so one must have run. It stores the selection
// directly, without the select callback or its sound.
void fe_scroll_to_index(int32_t index, FeScrollSelector* s) {
  s->base.selected = uint8_t(index);
  s->offset = fe_scroll_target(s->visible, s->total, s->pitch, float(index) * s->pitch);
}

void fe_scroll_update(FeScrollSelector* s, float total, float visible, float pitch) {
  s->total = total, s->visible = visible, s->pitch = pitch;
  // Everything fits, so any drag ends too. Past this point the range is greater than zero, which
  // the division by factor needs.
  if (!(total > visible)) {
    s->offset = 0.0f;
    s->dragging = 0;
    return;
  }
  const float range = total - visible;
  if (g_pointer_current.wheel != 0.0f)
    s->offset = std::clamp(s->offset - g_pointer_current.wheel * pitch, 0.0f, range);
  if (!s->dragging) return;
  if (!(g_pointer_current.buttons & kPointerButton0)) {
    s->dragging = 0;
    return;
  }
  // A view no taller than its thumb has no room to drag in.
  const float thumb = std::max(kFeThumbMin, visible * std::min(1.0f, visible / total));
  const float room = visible - thumb;
  if (!(room > 0.0f)) return;
  // Content moved per unit of pointer travel. With 200 of 1000 visible and a thumb 40 high, 800 of
  // content over 160 of room gives 5, so moving the pointer by 10 scrolls by 50.
  const float factor = range / room;
  const float y = g_ui_pointer.position.y;
  const float before = s->offset;
  s->offset = std::clamp(before + (y - s->grab_y) * factor, 0.0f, range);
  // The grab point advances only by the travel that took effect. A pointer dragged beyond the end
  // must come back to where the thumb stopped before the thumb moves again.
  s->grab_y += (s->offset - before) / factor;
}

void fe_scroll_list_update(FeScrollSelector* s, const AnchoredRect& rect, float text_size, float row_pitch,
                           HotspotClickFn click, uint32_t user) {
  fe_selector_nav(&s->base);
  FeScrollLayout l;
  fe_scroll_list_layout(&l, rect, 0, text_size);
  const float p = row_pitch > 0.0f ? row_pitch : l.pitch;
  const float total = float(s->base.count) * p + kSelRowsTop;
  const float visible = l.content.bottom - l.content.top;
  fe_scroll_update(s, total, visible, p);
  // Unless the pointer made the last change, the view is placed from the selection at every
  // update.
  if (s->base.how_changed != kFeChangedByPointer)
    s->offset = fe_scroll_target(visible, total, p, float(s->base.selected) * p);
  // Only rows near the view can lie inside it: a range one row wider on
  // each side than the arithmetic gives, each row still tested exactly.
  const float base = l.content.top + kSelRowsTop - s->offset;
  uint32_t first = 0, end = s->base.count;
  if (p > 0.0f) {
    const float lo = std::floor((l.content.top - base) / p) - 1.0f;
    const float hi = std::ceil((l.content.bottom - base) / p) + 1.0f;
    // The limits are compared as floats first, since converting a negative or oversized float to
    // uint32_t is undefined. With the content from 100 to 300, an offset of 300 and a pitch of 20,
    // base is -190 and rows 13 to 25 are tested.
    first = !(lo > 0.0f) ? 0u : lo >= float(end) ? end : uint32_t(lo);
    end = !(hi > 0.0f) ? 0u : hi >= float(end) ? end : uint32_t(hi);
  }
  for (uint32_t i = first; i < end; ++i) {
    const float top = base + float(i) * p;
    const AnchoredRect row = sel_row(l.row_left, top, l.row_right, top + p);
    // The click receives `user` first and the row second, whereas option rows pass their index
    // first.
    if (fe_rect_contains(l.content, row)) ui_add_hotspot(Hotspot{click, nullptr, user, i, row});
  }
  AnchoredRect track, thumb;
  if (fe_scroll_thumb(l, *s, &track, &thumb))
    ui_add_hotspot(Hotspot{fe_scroll_thumb_grab, nullptr, sel_thumb_slot(s), 0, thumb});
}

int32_t fe_scroll_thumb_grab(uint32_t a, uint32_t) {
  if (a >= kSelThumbSlots || !g_sel_thumb_lists[a]) return 0;
  FeScrollSelector* s = g_sel_thumb_lists[a];
  // Marks the change as the pointer's; otherwise the next update would put the view back on the
  // selection and undo the drag.
  s->base.how_changed = kFeChangedByPointer;
  s->dragging = 1;
  s->grab_y = g_ui_pointer.position.y;
  return 1;
}

bool fe_scroll_thumb(const FeScrollLayout& l, const FeScrollSelector& s, AnchoredRect* out_track,
                     AnchoredRect* out_thumb) {
  const float h = l.content.bottom - l.content.top;
  // Also keeps s.total - h above zero for the division below.
  if (!(h > 0.0f) || !(h < s.total)) return false;
  const float v = std::min(1.0f, h / s.total);
  const float f = s.offset / (s.total - h);
  *out_track = sel_row(l.track_left, l.content.top, l.track_right, l.content.bottom);
  const float thumb = std::max(kFeThumbMin, h * v);
  // The travel is what the thumb leaves free, so a thumb raised to the minimum height still ends
  // flush with the track at full scroll.
  const float top = l.content.top + (h - thumb) * f;
  *out_thumb = sel_row(l.track_left, top, l.track_right, top + thumb);
  return true;
}

void fe_draw_scroll_list_bar(const FeScrollLayout& l, const FeScrollSelector& s) {
  AnchoredRect track, thumb;
  if (!l.frame || !fe_scroll_thumb(l, s, &track, &thumb)) return;
  float ndc[4];
  ui_rect_to_ndc(thumb, ndc);
  ui_draw_pulse_box(*l.frame, kSelThumbPulse, ndc, l.layer);
  ui_rect_to_ndc(track, ndc);
  ui_draw_shape(l.params, *l.frame, l.layer, kSelTrackShape, kSelTrackStateA, kSelTrackStateB, kSelTrackColour, ndc);
}

void fe_scroll_list_highlight(const FeScrollLayout& l, const UiPanelFrame& frame, float y) {
  const float w = l.content.right - l.content.left;
  float ndc[4];
  ui_rect_to_ndc(sel_row(l.content.left + kSelHighlightMargin * w, y - 3.0f, l.track_left - kSelHighlightMargin * w,
                         y + l.text_size + 3.0f),
                 ndc);
  fe_draw_highlight(l.params, frame, l.layer, ndc);
}

void fe_panel_frame_for_rect(const UiPanel& panel, const AnchoredRect& clip, UiPanelFrame* out,
                             const AnchoredRect& rect) {
  AnchoredRect grown;
  ui_fill_panel_frame(out, rect, &grown, panel, kFeStyleOverlay, false, 0);
  // Written after the fill, so that the frame carries the clip's bounds and not the panel's.
  ui_rect_to_ndc(clip, out->ndc);
}
