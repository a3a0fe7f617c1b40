/*
 * Shows caption bars that open, change text and close with panel animation. Posting a caption
 * writes just the bar's pending value; the update moves it into the current value, sizes the bar
 * and runs its timers, and drawing reads the result. A post therefore shows after the next update,
 * and a later post before that update replaces it. In the pending value "none" asks for a close,
 * while "none pending" means there is no request.
 */
#include "frontend/pages/caption.h"

#include <algorithm>
#include <cstring>

#include "core/text/format.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "frontend/pages/overlay_pages.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "ui/panels/panel_text.h"

FeCaptionBar g_fe_caption_bars[kFeCaptionBars];
// Where a bar starts before its text sizes it.
const AnchoredRect kFeCaptionBaseRect{20.0f, 0.0f, -20.0f, -20.0f, kAnchorInset,
                                        kAnchorInset | kAnchorRight | kAnchorBottom};

namespace {

constexpr float kCapFrame = 1.0f / 60.0f;
constexpr float kCapCloseRecover = 0.05f;
constexpr float kCapInset = 25.0f;
constexpr float kCapBulletColumn = 20.0f;
constexpr float kCapBulletSide = 15.0f;
constexpr float kCapTextSize = 27.0f;
// Bar 0's dark panel takes light text over a dark drop shadow: dark glyphs
// on it could not be read.
constexpr uint32_t kCapFrontShadowColour = 0xC8000000u;
constexpr uint8_t kCapPlacement = 2 << 4;  // left, top, word wrap

const UiPanelStyle& cap_style(int32_t bar) { return bar == 0 ? kFeStyleFront : kFeStyleOverlay; }

TextParams cap_params(int32_t bar) {
  TextParams params = fe_ui_text_params(kCapTextSize, kCapPlacement);
  if (bar == 0) {
    params.style.flags = uint8_t(params.style.flags | kStyleShadow);
    params.style.shadow_colour = kCapFrontShadowColour;
  }
  return params;
}

// Every kind but a literal is read as a string id, so callers rule out a bar without text first.
const char* cap_text(const FeTextValue& value, uint32_t* length) {
  return fe_text_of(value.kind == kFeTextLiteral ? kFeContentText : kFeContentStringId, value.string_id, value.text, value.length,
                    length);
}

// Kicks the panel when the text or the bullet setting really changes; posting the same caption
// again causes no bounce.
void cap_apply(FeCaptionBar* bar, const UiPanelStyle& style) {
  const bool changed = fe_text_value_update(bar->pending, &bar->current);
  if (changed || bar->bulleted != bar->pending_bulleted) {
    bar->bulleted = bar->pending_bulleted;
    if (style.bounce) bar->panel.bounce_offset += style.bounce->kick_scale;
  }
  // Marks the request as taken, or the next update would handle it again.
  bar->pending.kind = kFeTextNonePending;
}

bool cap_valid(int32_t bar) { return bar >= 0 && bar < kFeCaptionBars; }

}  // namespace

void fe_text_value_set_text(FeTextValue* value, const char* text, uint32_t length) {
  // Null text becomes an empty literal. That still counts as a caption and does not ask for a
  // close.
  const uint32_t kept = text ? format_utf8_cut(text, length, kFeTextMax) : 0;
  if (kept) std::memcpy(value->text, text, kept);
  value->text[kept] = '\0';
  value->length = uint16_t(kept);
  value->kind = kFeTextLiteral;
}

bool fe_text_value_update(const FeTextValue& pending, FeTextValue* current) {
  if (pending.kind == current->kind) {
    switch (pending.kind) {
      case kFeTextLiteral:
        if (pending.length == current->length && std::memcmp(pending.text, current->text, pending.length) == 0)
          return false;
        break;
      case kFeTextStringId:
        if (pending.string_id == current->string_id) return false;
        break;
      default:
        // Equal kinds that carry no text have nothing to compare, so nothing changed.
        return false;
    }
  }
  current->kind = pending.kind;
  if (pending.kind == kFeTextLiteral) {
    // Limits the copy again, so the terminator below stays within the space for kFeTextMax bytes
    // plus one.
    const uint16_t length = std::min<uint16_t>(pending.length, uint16_t(kFeTextMax));
    current->length = length;
    std::memcpy(current->text, pending.text, length);
    current->text[length] = '\0';
  } else if (pending.kind == kFeTextStringId) {
    current->string_id = pending.string_id;
  }
  return true;
}

void fe_reset_caption_bars() {
  for (FeCaptionBar& bar : g_fe_caption_bars) {
    bar.display_timer = 0.0f;
    bar.current.kind = kFeTextNone;
    bar.pending.kind = kFeTextNonePending;
    // Lets the next caption take its own size instead of growing from the old rectangle.
    bar.placed = 0;
  }
}

// Removes the caption at once, without the closing animation that fe_post_caption_close leads to.
void fe_clear_caption_bar(int32_t bar) {
  if (!cap_valid(bar)) return;
  g_fe_caption_bars[bar].current.kind = kFeTextNone;
  g_fe_caption_bars[bar].pending.kind = kFeTextNonePending;
}

void fe_post_caption_text(int32_t bar, const char* text, uint32_t length, bool bulleted) {
  if (!cap_valid(bar)) return;
  fe_text_value_set_text(&g_fe_caption_bars[bar].pending, text, length);
  g_fe_caption_bars[bar].pending_bulleted = bulleted;
}

void fe_post_caption_id(int32_t bar, uint32_t string_id, bool bulleted) {
  if (!cap_valid(bar)) return;
  g_fe_caption_bars[bar].pending.kind = kFeTextStringId;
  g_fe_caption_bars[bar].pending.string_id = string_id;
  g_fe_caption_bars[bar].pending_bulleted = bulleted;
}

void fe_post_caption_close(int32_t bar) {
  if (cap_valid(bar)) g_fe_caption_bars[bar].pending.kind = kFeTextNone;
}

AnchoredRect fe_caption_bar_rect(const char* text, uint32_t length, const TextParams& params, bool bulleted) {
  AnchoredRect r = kFeCaptionBaseRect;
  // Bullets narrow the wrapping width by their column. The width must match the one used for
  // drawing, or the measured height would be wrong.
  const float width = ui_rect_width(r) - 2.0f * kCapInset - (bulleted ? kCapBulletColumn : 0.0f);
  const float height = fe_text_height(length, text, width, params);
  // The bar grows upward from its fixed bottom: with the bottom at -20 and text 40 high, the top
  // is -20 - (40 + 50) = -110.
  r.top = r.bottom - (height + 2.0f * kCapInset);
  // The top is now derived from the bottom's coordinate, so the first corner takes these bits from
  // the second to be measured the same way.
  r.anchor0 = uint8_t((r.anchor0 & ~0x30u) | (r.anchor1 & 0x30u));
  return r;
}

bool fe_draw_bullet_lines(const char* text, uint32_t length, const UiPanelFrame* frame, int32_t ui_layer,
                          const AnchoredRect& rect, const TextParams& params, bool measure_only) {
  // Splits the text at newlines and gives each non-empty line a bullet; empty lines take no
  // height. False comes back solely when measuring finds a line that does not fit, so a drawing
  // call always answers true.
  const float column = rect.left + kCapBulletColumn;
  AnchoredRect column_rect = rect;
  column_rect.left = column;
  const float width = ui_rect_width(column_rect);
  const float size = ui_span_length(params.size);
  // A font slot without glyph data uses a neutral ratio of 1.
  const float ratio = g_font_slots[params.font % kFontSlots].glyph_data
                          ? g_font_slots[params.font % kFontSlots].inv_ascent_ratio
                          : 1.0f;
  const float reference = size * ratio;
  float top = rect.top;
  uint32_t start = 0;
  while (start < length) {
    uint32_t end = start;
    while (end < length && text[end] != '\n') ++end;
    const uint32_t line_length = end - start;
    if (line_length > 0) {
      const float height = fe_text_height(line_length, text + start, width, params);
      if (measure_only) {
        if (top + height + 1.0f / 65536.0f > rect.bottom) return false;
      } else if (frame) {
        AnchoredRect line_rect = column_rect;
        line_rect.top = top;
        ui_draw_text_in_rect(line_length, text + start, line_rect, *frame, ui_layer, params, rect);
        // Centres the bullet on the first line's reference height: with 21 and a side of 15 it
        // starts 3 below the line's top.
        const float box_top = top + (reference - kCapBulletSide) * 0.5f;
        // A bullet that would reach the bottom edge is left out whole.
        if (box_top + kCapBulletSide < rect.bottom) {
          // Both corners are computed from the rectangle's left and top, so both use its first
          // anchor.
          const AnchoredRect box{rect.left, box_top, rect.left + kCapBulletSide, box_top + kCapBulletSide,
                                 rect.anchor0, rect.anchor0};
          float ndc[4];
          ui_rect_to_ndc(box, ndc);
          fe_draw_bullet(params, *frame, ui_layer, ndc);
        }
      }
      top += height;
    }
    // Steps over the newline; after the last line this passes `length` and ends the loop.
    start = end + 1;
  }
  return true;
}

void fe_update_caption_bar(int32_t second) {
  if (!cap_valid(second)) return;
  FeCaptionBar& bar = g_fe_caption_bars[second];
  const UiPanelStyle& style = cap_style(second);
  if (bar.current.kind != kFeTextNone) {
    bar.display_timer += g_frame_state.dt;
    // A caption shown long enough closes itself through the same request a caller would post.
    if (bar.display_timer > kFeCaptionShowSeconds) bar.pending.kind = kFeTextNone;
  }
  if (bar.pending.kind != kFeTextNonePending) {
    if (bar.current.kind == kFeTextNone) {
      if (bar.pending.kind != kFeTextNone) {
        // A hidden bar opens afresh for a text; a close request on a hidden bar is simply used up
        // by cap_apply.
        ui_init_panel(&bar.panel, rand_next(&g_rand_state), 0.0);
        bar.close_timer = 0.0f;
        bar.placed = 0;
      }
      cap_apply(&bar, style);
    } else if (bar.pending.kind == kFeTextNone) {
      // The close request stays pending over many updates while this timer grows. The text is
      // dropped once the style's duration is reached, after about 15 updates for a quarter of a
      // second.
      bar.close_timer += kCapFrame;
      if (!(fe_panel_style_duration(style) > bar.close_timer)) cap_apply(&bar, style);
    } else {
      // A new text replaces the shown one in place, without closing the panel first.
      cap_apply(&bar, style);
    }
    // Restarts the display time for any request, even one that repeats the current caption.
    bar.display_timer = 0.0f;
  }
  if (bar.current.kind == kFeTextNone) return;

  uint32_t length = 0;
  const char* text = cap_text(bar.current, &length);
  const AnchoredRect r = fe_caption_bar_rect(text, length, cap_params(second), bar.bulleted);
  if (!bar.placed) {
    bar.rect = r;
    bar.placed = 1;
  } else {
    // While a bar stays open its rectangle can only grow, so a shorter text does not make it
    // shrink.
    fe_rect_union(r, bar.rect, &bar.rect);
  }
  // A text posted during closing reopens the bar: the timer runs back 0.05 per update, three times
  // as fast as it grew.
  if (bar.pending.kind != kFeTextNone) bar.close_timer = std::max(0.0f, bar.close_timer - kCapCloseRecover);
  const double t = bar.panel.open_time + kCapFrame;
  ui_kick_panel_bounce(&bar.panel, style, t, bar.rect);
  ui_update_panel_clock(t, t - bar.close_timer, &bar.panel, style);
}

void fe_draw_caption_bar(int32_t second) {
  if (!cap_valid(second)) return;
  const FeCaptionBar& bar = g_fe_caption_bars[second];
  if (bar.current.kind == kFeTextNone) return;
  const bool closing = bar.pending.kind == kFeTextNone;
  // While an in-game menu holds the song the scene's front layer is not
  // drawn: bar 0 then draws on the overlay like bar 1.
  const bool scene_layer = second == 0 && (g_fe_page_mode & kFePagePrimary);
  // Bar 0 uses layer -1 in the normal scene; on the overlay a bar uses 1 while open and 0 while
  // closing.
  const int32_t layer = scene_layer ? -1 : (closing ? 0 : 1);
  AnchoredRect grown;
  // A bar under an open page of a lower layer closes by a plain linear fade.
  const bool covered = fe_rect_covered(layer, bar.rect);
  const UiPanelFrame* frame = ui_animate_panel_rect(bar.rect, &grown, bar.panel, cap_style(second), covered, 0);
  if (!frame) return;
  ui_draw_panel(*frame, layer, second ? &kFeOverlayBackdrop : nullptr, false);
  // The same inset on all sides as in fe_caption_bar_rect, so the text wraps as it was measured.
  const AnchoredRect text_rect{bar.rect.left + kCapInset, bar.rect.top + kCapInset, bar.rect.right - kCapInset,
                               bar.rect.bottom - kCapInset, bar.rect.anchor0, bar.rect.anchor1};
  uint32_t length = 0;
  const char* text = cap_text(bar.current, &length);
  const TextParams params = cap_params(second);
  if (bar.bulleted)
    fe_draw_bullet_lines(text, length, frame, layer, text_rect, params, false);
  else
    ui_draw_text_in_rect(length, text, text_rect, *frame, layer, params, grown);
}
