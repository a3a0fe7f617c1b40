/*
 * Moves a selection through lists by keys or pointer, places their rows, and registers the hot
 * spots that make them clickable. The update functions run navigation first, then derive sizes and
 * offsets from the rectangle and store them in the selector, where the option list's draw and
 * fe_scroll_to_index read them; an update must therefore come before either. Scrolling lists share
 * one layout function between update and draw, so hot spots and drawn rows agree. Thumb drags span
 * frames: a grab callback finds its list through a small shared table, and later updates move the
 * offset until the button is released.
 */
#include "frontend/pages/selector.h"

#include <algorithm>
#include <cmath>

#include "core/system/frame_state.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "input/input.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"
#include "ui/text/fonts.h"
#include "ui/text/measure.h"

namespace {

constexpr float kSelInset = 25.0f;
constexpr float kSelFirstDelay = 0.25f;
constexpr float kSelPeriod = 0.1f;
// These three margins are fractions of the content width, not units.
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
FeScrollSelector* g_sel_thumb_lists[kSelThumbSlots];

// Hot spots carry integers, so a list is passed to fe_scroll_thumb_grab as its slot number. A list
// already in the table keeps its slot; otherwise it takes the first free one, or slot 0 when all
// four are taken. Entries are not removed, so a registered selector has to outlive the use of its
// slot.
uint32_t sel_thumb_slot(FeScrollSelector* selector) {
  for (uint32_t i = 0; i < kSelThumbSlots; ++i)
    if (g_sel_thumb_lists[i] == selector) return i;
  for (uint32_t i = 0; i < kSelThumbSlots; ++i)
    if (!g_sel_thumb_lists[i]) return g_sel_thumb_lists[i] = selector, i;
  return g_sel_thumb_lists[0] = selector, 0;
}

float sel_height_ratio(uint8_t font) {
  // The modulo keeps the font number inside the slot table. A slot without glyph data uses a ratio
  // of 1, making the row as tall as its text size.
  const FontSlot& slot = g_font_slots[font % kFontSlots];
  return slot.glyph_data ? slot.inv_ascent_ratio : 1.0f;
}

float sel_height(const AnchoredRect& rect) { return ui_rect_height_in_space(0, rect); }

AnchoredRect sel_row(float left, float top, float right, float bottom) {
  return AnchoredRect{left, top, right, bottom, 0, 0};
}

// Effective size and row height of the params.
void sel_metrics(const TextParams& params, float* out_size, float* out_height) {
  float size = ui_span_length(params.size);
  fe_text_size_row(params, &size);
  *out_size = size;
  *out_height = size * sel_height_ratio(params.font);
}

// Option rows share one size: each row's text fitted to the row's width,
// the smallest fit over the rows (never above the list's own size).
float sel_option_size(const FeSelector& selector, const TextParams& params, float available) {
  // Starts from the list's own size and only shrinks: at size 30, rows that fit at 28 and 22 give
  // 22 for the whole list. A row for which text_fit_width returns false leaves the size alone, and
  // the result never drops below 4.
  float size = ui_span_length(params.size);
  if (!selector.ops || !selector.ops->row_text) return size;
  const FontSlot& slot = g_font_slots[params.font % kFontSlots];
  const bool snap = (params.style.flags & kStyleScaledRows) || (slot.selection_flags & kSlotScaledRows);
  for (uint32_t i = 0; i < selector.count; ++i) {
    uint32_t length = 0;
    const char* text = selector.ops->row_text(&selector, i, &length);
    int32_t row = -1;
    AnchoredSpan fitted{};
    if (text_fit_width(&row, &fitted, text, length, params.font, snap, params.size, AnchoredSpan{available, 0, 0}, 1.0f,
                       -1))
      size = std::min(size, ui_span_length(fitted));
  }
  return std::max(size, 4.0f);
}

void sel_option_metrics(FeSelector* selector, const AnchoredRect& rect, float* gap, float* first) {
  *gap = 0.0f, *first = 0.0f;
  if (selector->ops && selector->ops->row_metrics) selector->ops->row_metrics(selector, sel_height(rect), selector->row_height, gap, first);
}

}  // namespace

void fe_selector_select(FeSelector* selector, int32_t index) {
  selector->selected = uint8_t(index);
  g_fe_menu_input->play_sound(kFeSoundMoved);
}

const FeSelectorOps kFeSelectorBaseOps{fe_selector_select, nullptr, nullptr, nullptr};

void fe_selector_open(FeSelector* selector, uint32_t count, uint32_t selected) {
  // The count is stored in a byte, so 300 rows become 255. The selection is held to the last row,
  // or 0 for an empty list. The operations pointer is left as it was.
  selector->count = uint8_t(std::min<uint32_t>(count, 255));
  selector->selected = uint8_t(selector->count ? std::min<uint32_t>(selected, selector->count - 1u) : 0u);
  selector->how_changed = kFeChangedNone;
  selector->repeat = MenuRepeat{};
}

bool fe_selector_nav(FeSelector* selector) {
  const NavActions in = g_fe_menu_input->nav(kFeActionDown, kFeActionUp);
  const int32_t step =
      ui_step_menu_nav(&selector->repeat, in, selector->selected, selector->count, kSelFirstDelay, kSelPeriod, g_frame_state.dt);
  // An empty list has nowhere to go.
  if (step == 0 || selector->count == 0) return false;
  const int32_t count = selector->count;
  // Wraps at both ends: with 5 rows, a step of -1 from row 0 gives 4. The second modulo covers a
  // larger negative step, as % can return a negative value: -7 from row 0 gives -2, then 3. The
  // count must not be zero here, which the return above ensures.
  const int32_t index = ((count + selector->selected + step) % count + count) % count;
  if (selector->ops && selector->ops->select)
    selector->ops->select(selector, index);
  else
    selector->selected = uint8_t(index);
  // Set after the select operation, since the base one does not record the source.
  // fe_scroll_list_update relies on it to bring a selection moved by keys back into view.
  selector->how_changed = kFeChangedByKeys;
  return true;
}

void fe_selector_update_column(FeSelector* selector, const AnchoredRect& rect, HotspotClickFn click, HotspotHoverFn hover) {
  fe_selector_nav(selector);
  const TextParams params = fe_ui_text_params(kFeColumnTextSize, kFePlaceBottomCentre);
  float size, h;
  sel_metrics(params, &size, &h);
  const float n = float(selector->count);
  // Shares the spare height as n - 1 gaps between rows plus 1.5 gaps at either end, n + 2 in all.
  // With height 300 and four rows of 30, the gap is 180 / 6 = 30; the first row starts at 45 and
  // the last ends at 255, leaving 45 below. The added 2 also keeps the divisor above zero for an
  // empty list.
  const float g = (sel_height(rect) - h * n) / (n + 2.0f);
  selector->gap = g, selector->row_height = h, selector->text_size = size;
  AnchoredRect r;
  fe_convert_rect(rect, &r, rect.anchor0, rect.anchor0);
  for (uint32_t i = 0; i < selector->count; ++i) {
    const float top = r.top + 1.5f * g + float(i) * (h + g);
    ui_add_hotspot(Hotspot{click, hover, i, 0, AnchoredRect{r.left, top, r.right, top + h, r.anchor0, r.anchor0}});
  }
}

void fe_option_list_update(FeSelector* selector, const AnchoredRect& rect, float text_size, HotspotClickFn click,
                           HotspotHoverFn hover) {
  fe_selector_nav(selector);
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  TextParams params = fe_ui_text_params(text_size, kFePlaceBottomLeft);
  // The fitted size has to be in place before sel_metrics, because the row height, and through it
  // the gap and first offset, follow from it.
  params.size.value = sel_option_size(*selector, params, r.right - r.left - 2.0f * kSelInset);
  float size, h;
  sel_metrics(params, &size, &h);
  selector->row_height = h, selector->text_size = size;
  float gap, first;
  sel_option_metrics(selector, r, &gap, &first);
  for (uint32_t i = 0; i < selector->count; ++i) {
    const float top = r.top + first + float(i) * (h + gap);
    // The area reaches half a gap above the row and half a gap past the text size, so the pointer
    // also hits in the space between rows.
    ui_add_hotspot(Hotspot{click, hover, i, 0,
                           sel_row(r.left + kSelInset, top - gap * 0.5f, r.right - kSelInset, top + size + gap * 0.5f)});
  }
}

void fe_option_list_draw(const AnchoredRect& rect, const FeSelector& selector, const UiPanelFrame& frame, int32_t layer,
                         const AnchoredRect& clip) {
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  TextParams params = fe_ui_text_params(selector.text_size, kFePlaceBottomLeft);
  params.placement = 0;  // rows start at their top-left
  float gap = 0.0f, first = 0.0f;
  // Uses the height of the converted rectangle and the row height stored by fe_option_list_update,
  // the same inputs as there. Changing one side alone would part the drawn rows from their hot
  // spots.
  if (selector.ops && selector.ops->row_metrics) selector.ops->row_metrics(&selector, sel_height(r), selector.row_height, &gap, &first);
  const float width = r.right - r.left - 2.0f * kSelInset;
  float margin[2] = {0.0f, 0.0f};
  if (selector.ops && selector.ops->highlight_margin) selector.ops->highlight_margin(&selector, width, margin);
  for (uint32_t i = 0; i < selector.count; ++i) {
    const float top = r.top + first + float(i) * (selector.row_height + gap);
    if (i == selector.selected) {
      float ndc[4];
      ui_rect_to_ndc(sel_row(r.left + kSelInset - margin[0], top - margin[1], r.right - kSelInset + margin[0],
                             top + selector.row_height + margin[1]),
                     ndc);
      fe_draw_highlight(params, frame, layer, ndc);
    }
    if (!selector.ops || !selector.ops->row_text) continue;
    uint32_t length = 0;
    const char* text = selector.ops->row_text(&selector, i, &length);
    // The point of a top-aligned text is its first baseline.
    ui_draw_text_args(length, text, frame, layer, params, AnchoredPoint{r.left + kSelInset, top + selector.text_size, 0},
                      width, clip);
  }
}

void fe_scroll_list_layout(FeScrollLayout* layout, const AnchoredRect& rect, int32_t layer, float text_size) {
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  // Works inward from the right, so the rows get what the bar leaves. For a rectangle from 0 to
  // 1050, the content runs from 25 to 1025, the track from 1000 to 1020 and the rows from 37.5 to
  // 987.5. The frame pointer is not set here; fe_scroll_list_begin fills it.
  layout->content = sel_row(r.left + kSelInset, r.top + kSelInset, r.right - kSelInset, r.bottom - kSelInset);
  const float w = layout->content.right - layout->content.left;
  layout->track_right = layout->content.right - kSelTrackMargin * w;
  layout->track_left = layout->track_right - kFeTrackWidth;
  layout->row_left = layout->content.left + kSelRowMargin * w;
  layout->row_right = layout->track_left - kSelRowMargin * w;
  layout->params = fe_ui_text_params(text_size, 0);
  layout->text_size = text_size;
  layout->pitch = text_size * sel_height_ratio(layout->params.font) + 1.0f;
  layout->layer = layer;
  layout->rect = rect;
}

bool fe_scroll_list_begin(const UiPanel& panel, FeScrollLayout* layout, const AnchoredRect& rect, int32_t layer,
                          float text_size) {
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(rect, &grown, panel, kFeStyleOverlay, false, 0);
  fe_scroll_list_layout(layout, rect, layer, text_size);
  // Replaces only the stored rectangle, after the layout was computed from the resting one. The
  // content and track thus stay where fe_scroll_list_update put their hot spots while the panel
  // animates.
  layout->rect = grown;
  layout->frame = frame;
  if (!frame) return false;
  ui_draw_panel(*frame, layer, &kFeOverlayBackdrop, false);
  return true;
}

float fe_scroll_target(float visible, float total, float pitch, float row_top) {
  // With a view of 400, content of 1000 and a pitch of 40, a row at 480 gives 480 + 20 - 200 =
  // 300, while a last row at 960 is held to 600. Clamping to zero comes last, so content shorter
  // than the view, whose upper limit is negative, still gives 0.
  const float target = std::min(row_top + pitch * 0.5f - visible * 0.5f, total - visible);
  return std::max(target, 0.0f);
}

void fe_scroll_to_index(int32_t index, FeScrollSelector* selector) {
  selector->base.selected = uint8_t(index);
  // Relies on the view, total and pitch saved by the last fe_scroll_update. It bypasses the select
  // operation, so no sound plays, and leaves the change source as it was.
  selector->offset = fe_scroll_target(selector->visible, selector->total, selector->pitch, float(index) * selector->pitch);
}

void fe_scroll_update(FeScrollSelector* selector, float total, float visible, float pitch) {
  // Saved before the early returns, so the values are current even for a list that fits its view.
  selector->total = total, selector->visible = visible, selector->pitch = pitch;
  if (!(total > visible)) {
    selector->offset = 0.0f;
    selector->dragging = 0;
    return;
  }
  const float range = total - visible;
  if (g_pointer_current.wheel != 0.0f)
    selector->offset = std::clamp(selector->offset - g_pointer_current.wheel * pitch, 0.0f, range);
  if (!selector->dragging) return;
  if (!(g_pointer_current.buttons & kPointerButton0)) {
    selector->dragging = 0;
    return;
  }
  // A view no taller than its thumb has no room to drag in.
  const float thumb = std::max(kFeThumbMin, visible * std::min(1.0f, visible / total));
  const float room = visible - thumb;
  if (!(room > 0.0f)) return;
  // Content units per unit of thumb travel. A view of 400 over 1000 has a thumb of 160 and 240 of
  // room, so 600 / 240 = 2.5 and a pointer move of 10 scrolls 25. The thumb length must be
  // computed as in fe_scroll_thumb, or the thumb would drift from the pointer.
  const float factor = range / room;
  const float y = g_ui_pointer.position.y;
  const float before = selector->offset;
  selector->offset = std::clamp(before + (y - selector->grab_y) * factor, 0.0f, range);
  // Advances the grab point only by the movement actually applied. If the pointer overshoots an
  // end, the excess remains in the difference, and the thumb stays put until the pointer has come
  // back by that much.
  selector->grab_y += (selector->offset - before) / factor;
}

void fe_scroll_list_update(FeScrollSelector* selector, const AnchoredRect& rect, float text_size, float row_pitch,
                           HotspotClickFn click, uint32_t user) {
  fe_selector_nav(&selector->base);
  FeScrollLayout l;
  fe_scroll_list_layout(&l, rect, 0, text_size);
  const float p = row_pitch > 0.0f ? row_pitch : l.pitch;
  const float total = float(selector->base.count) * p + kSelRowsTop;
  const float visible = l.content.bottom - l.content.top;
  fe_scroll_update(selector, total, visible, p);
  // Unless the pointer made the last change, this centres the selected row and replaces the offset
  // fe_scroll_update just set. Grabbing the thumb marks the change as the pointer's, which lets a
  // drag hold.
  if (selector->base.how_changed != kFeChangedByPointer)
    selector->offset = fe_scroll_target(visible, total, p, float(selector->base.selected) * p);
  // Only rows near the view can lie inside it: a range one row wider on
  // each side than the arithmetic gives, each row still tested exactly.
  const float base = l.content.top + kSelRowsTop - selector->offset;
  uint32_t first = 0, end = selector->base.count;
  if (p > 0.0f) {
    const float lo = std::floor((l.content.top - base) / p) - 1.0f;
    const float hi = std::ceil((l.content.bottom - base) / p) + 1.0f;
    // Limits are applied before the conversion, since turning a negative or too large float into
    // an unsigned integer is undefined. With the view from 100 to 500, pitch 40 and offset 300,
    // base is -190 and the range is rows 6 to 18; of these, 8 to 16 lie wholly inside.
    first = !(lo > 0.0f) ? 0u : lo >= float(end) ? end : uint32_t(lo);
    end = !(hi > 0.0f) ? 0u : hi >= float(end) ? end : uint32_t(hi);
  }
  for (uint32_t i = first; i < end; ++i) {
    const float top = base + float(i) * p;
    const AnchoredRect row = sel_row(l.row_left, top, l.row_right, top + p);
    // Rows cut by the view's edge get no hot spot. The caller's value goes first and the row
    // second, whereas the column and option list put the row first.
    if (fe_rect_contains(l.content, row)) ui_add_hotspot(Hotspot{click, nullptr, user, i, row});
  }
  AnchoredRect track, thumb;
  if (fe_scroll_thumb(l, *selector, &track, &thumb))
    ui_add_hotspot(Hotspot{fe_scroll_thumb_grab, nullptr, sel_thumb_slot(selector), 0, thumb});
}

int32_t fe_scroll_thumb_grab(uint32_t first, uint32_t) {
  if (first >= kSelThumbSlots || !g_sel_thumb_lists[first]) return 0;
  FeScrollSelector* s = g_sel_thumb_lists[first];
  s->base.how_changed = kFeChangedByPointer;
  s->dragging = 1;
  // Starting from the current pointer position means the grab itself moves nothing;
  // fe_scroll_update applies later movement while the button is held.
  s->grab_y = g_ui_pointer.position.y;
  return 1;
}

bool fe_scroll_thumb(const FeScrollLayout& layout, const FeScrollSelector& selector, AnchoredRect* out_track,
                     AnchoredRect* out_thumb) {
  const float h = layout.content.bottom - layout.content.top;
  // Content no taller than the view returns here, which also keeps the division by total - h below
  // away from zero.
  if (!(h > 0.0f) || !(h < selector.total)) return false;
  const float v = std::min(1.0f, h / selector.total);
  const float f = selector.offset / (selector.total - h);
  *out_track = sel_row(layout.track_left, layout.content.top, layout.track_right, layout.content.bottom);
  const float thumb = std::max(kFeThumbMin, h * v);
  // The thumb travels only the height it does not fill, so it ends flush with the track. With h
  // 400, total 1000 and offset 300, the thumb is 160 long and starts 120 below the content's top.
  const float top = layout.content.top + (h - thumb) * f;
  *out_thumb = sel_row(layout.track_left, top, layout.track_right, top + thumb);
  return true;
}

void fe_draw_scroll_list_bar(const FeScrollLayout& layout, const FeScrollSelector& selector) {
  AnchoredRect track, thumb;
  // The frame is tested first because fe_scroll_list_begin leaves it null when it fails.
  if (!layout.frame || !fe_scroll_thumb(layout, selector, &track, &thumb)) return;
  float ndc[4];
  ui_rect_to_ndc(thumb, ndc);
  ui_draw_pulse_box(*layout.frame, kSelThumbPulse, ndc, layout.layer);
  ui_rect_to_ndc(track, ndc);
  ui_draw_shape(layout.params, *layout.frame, layout.layer, kSelTrackShape, kSelTrackStateA, kSelTrackStateB, kSelTrackColour, ndc);
}

const float kFeCaptureFrame[4] = {1.5f, 0.0f, 0.0f, 1.0f};

void fe_scroll_list_highlight(const FeScrollLayout& layout, const UiPanelFrame& frame, float row_top,
                              const float* colour) {
  const float w = layout.content.right - layout.content.left;
  float ndc[4];
  ui_rect_to_ndc(sel_row(layout.content.left + kSelHighlightMargin * w, row_top - 3.0f, layout.track_left - kSelHighlightMargin * w,
                         row_top + layout.text_size + 3.0f),
                 ndc);
  if (colour)
    fe_draw_highlight_in(layout.params, frame, layout.layer, ndc, colour);
  else
    fe_draw_highlight(layout.params, frame, layout.layer, ndc);
}

void fe_panel_frame_for_rect(const UiPanel& panel, const AnchoredRect& clip, UiPanelFrame* out,
                             const AnchoredRect& rect) {
  AnchoredRect grown;
  ui_fill_panel_frame(out, rect, &grown, panel, kFeStyleOverlay, false, 0);
  // Written after the fill so that the clip's bounds are the ones left in the frame, while its
  // other values come from the rectangle.
  ui_rect_to_ndc(clip, out->ndc);
}
