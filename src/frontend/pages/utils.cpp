/*
 * Gives the overlay pages their common open and close step, and helpers that turn anchored rects,
 * pictures, lines and texts into measurements or draw items. Rects whose corners hang on different
 * anchors are first brought to common ones, because their raw numbers cannot be compared; drawing
 * then resolves them to NDC just before an item is pushed. The picture helpers narrow down in a
 * chain, from box to clipped picture to anchored rect to colour rect, and a null result from a
 * later step is passed back. Text measuring works in arena memory that it releases again. Apart
 * from FePage, which its caller owns, little state is kept between calls.
 */
#include "frontend/pages/utils.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "core/text/format.h"
#include "core/system/frame_state.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "fx/particles/emitter_desc.h"
#include "frontend/module/strings.h"
#include "ui/text/fonts.h"
#include "ui/text/markup.h"
#include "ui/text/layout.h"
#include "ui/text/variables.h"
#include "ui/draw/items.h"
#include "ui/panels/shading.h"

namespace {
// The close timer advances by this fixed step per call, so fe_page_step is meant to run once a
// frame.
constexpr float kPageFrame = 1.0f / 60.0f;
// Three times the closing step, so a reopened page recovers faster than it was closing.
constexpr float kPageCloseRecover = 0.05f;
constexpr uint8_t kBandAnchor = kAnchorInset | kAnchorHCentre | kAnchorTop;  // 10
}  // namespace

// {enabled, hue turn, saturation, scale}, then the colour the picture is
// multiplied by (its alpha: how much of the picture shows through the
// look), the screen behind as the texture.
const UiPanelDecoration kFeOverlayBackdrop = {1, 0.0f, 0.35f, 0.45f, {0.8f, 0.88f, 1.0f, 0.7f}, kUiScreenTextureId, {}};
const UiPanelDecoration kFeDetailsBackdrop = {1, 0.0f, 0.6f, 0.3f, {1.0f, 1.0f, 1.0f, 0.6f}, kUiScreenTextureId, {}};

// Empty emitter slots are skipped; a style without emitters gives 0.
float fe_panel_style_duration(const UiPanelStyle& style) {
  float longest = 0.0f;
  for (const EmitterDesc* e : style.emitters) {
    if (e && e->max_life > longest) longest = e->max_life;
  }
  return longest;
}

// Moves shown towards want_shown. Opening happens within one call, while closing keeps shown set
// until the timer has run: a closing length of 0.2 takes about twelve calls.
bool fe_page_step(FePage* page) {
  if (page->want_shown != page->shown) {
    if (!page->shown) {
      ui_init_panel(&page->panel, rand_next(&g_rand_state), 0.0);
      page->close_timer = 0.0f;
      page->shown = page->want_shown;
    } else if (!page->want_shown) {
      page->close_timer += kPageFrame;
      const UiPanelStyle& style = kFeStyleOverlay;
      // Whichever lasts longer decides, so neither the close curve nor the last particles are cut
      // off.
      const float length = std::max(style.close ? style.close->duration : 0.0f, fe_panel_style_duration(style));
      // A style with neither a curve nor particles has length 0 and is hidden on the first closing
      // step.
      if (!(length > page->close_timer)) page->shown = 0;
    } else {
      // Both are nonzero but differ, for example 1 and 2: the new value is taken over without
      // restarting the panel.
      page->shown = page->want_shown;
    }
  }
  if (page->shown) {
    page->edge = 0;
    // A page wanted again while still closing keeps its panel and winds the timer back, for
    // example 0.12, 0.07, 0.02, 0.
    if (page->want_shown) page->close_timer = std::max(0.0f, page->close_timer - kPageCloseRecover);
  }
  return page->shown != 0;
}

size_t fe_format_thousands(char* out, size_t capacity, int32_t value) { return format_thousands(out, capacity, value); }

// Bits above 8 are ignored. A mask of 0x112 fills out with 1, 4, 8 and returns 3; the entries
// after those are left unwritten.
uint32_t fe_bits_to_indices(uint32_t out[9], uint32_t mask) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < 9; ++i)
    if (mask & (1u << i)) out[n++] = i;
  return n;
}
// The complement is cut to nine bits, so the two lists together hold each index once: 0x112 gives
// 0, 2, 3, 5, 6, 7 here.
uint32_t fe_clear_bits_to_indices(uint32_t out[9], uint32_t mask) { return fe_bits_to_indices(out, ~mask & 0x1ffu); }

void fe_convert_rect(const AnchoredRect& rect, AnchoredRect* out, uint8_t a0, uint8_t a1) {
  // Same anchors: the conversion is exact and changes nothing (long lists
  // test every row this way each frame).
  if (rect.anchor0 == a0 && rect.anchor1 == a1) {
    *out = rect;
    return;
  }
  // Filled as a local and copied at the end, so out may point at rect itself.
  AnchoredRect c{};
  ui_convert_rect(a0, &c.left, &c.top, &c.right, &c.bottom, rect.left, rect.top, rect.anchor0, rect.right, rect.bottom, rect.anchor1,
                  a1);
  c.anchor0 = a0;
  c.anchor1 = a1;
  *out = c;
}

// The result keeps the anchors of acc. It is built completely before it is written, so out may be
// acc, which lets a caller grow one rect in a loop.
void fe_rect_union(const AnchoredRect& rect, const AnchoredRect& acc, AnchoredRect* out) {
  AnchoredRect c;
  fe_convert_rect(rect, &c, acc.anchor0, acc.anchor1);
  *out = AnchoredRect{std::min(c.left, acc.left),     std::min(c.top, acc.top), std::max(c.right, acc.right),
                      std::max(c.bottom, acc.bottom), acc.anchor0,              acc.anchor1};
}

// Shared edges count as inside.
bool fe_rect_contains(const AnchoredRect& outer, const AnchoredRect& inner) {
  AnchoredRect o, i;
  fe_convert_rect(outer, &o, 0, 0);
  fe_convert_rect(inner, &i, 0, 0);
  return i.left >= o.left && i.right <= o.right && i.top >= o.top && i.bottom <= o.bottom;
}

// Each edge is moved by the offset of its own anchor before averaging, so a rect stretched between
// two anchors still gives its true middle.
void fe_rect_centre(const AnchoredRect& rect, AnchoredPoint* out) {
  const float x0 = rect.left + ui_anchor_hoff(rect.anchor0) - ui_anchor_hoff(0);
  const float x1 = rect.right + ui_anchor_hoff(rect.anchor1) - ui_anchor_hoff(0);
  const float y0 = rect.top + ui_anchor_voff(rect.anchor0) - ui_anchor_voff(0);
  const float y1 = rect.bottom + ui_anchor_voff(rect.anchor1) - ui_anchor_voff(0);
  *out = AnchoredPoint{(x0 + x1) * 0.5f, (y0 + y1) * 0.5f, 0};
}

// The left edge is stored relative to the first anchor, so the distance between the anchors is
// taken off: with anchors at 100 and 500, a left of 30 becomes -370. The bottom already belongs to
// the second anchor.
void fe_rect_corner_in_right_space(const AnchoredRect& rect, AnchoredPoint* out) {
  *out = AnchoredPoint{rect.left - (ui_anchor_hoff(rect.anchor1) - ui_anchor_hoff(rect.anchor0)), rect.bottom, rect.anchor1};
}

// On a usable area of 1280 by 720 the 4:3 limit is 960, so an inset of 25 gives edges at -455 and
// 455. On an area narrower than 4:3 the usable width decides instead.
void fe_centred_band(AnchoredRect* out, float inset, float top, float bottom) {
  const float half =
      std::min(g_ui_screen.usable_width, g_ui_screen.usable_height * 4.0f / 3.0f) * 0.5f - inset;
  *out = AnchoredRect{-half, top, half, bottom, kBandAnchor, kBandAnchor};
}

AnchoredRect g_fe_cover_boxes[kFeCoverBoxes];

bool fe_rect_covered(int32_t count, const AnchoredRect& rect) {
  // The count is capped at the array's size; zero or a negative count skips the loop and reports
  // the rect as not covered.
  for (int32_t i = std::min(count, int32_t(kFeCoverBoxes)) - 1; i >= 0; --i) {
    AnchoredRect cut;
    ui_intersect_rects(rect, g_fe_cover_boxes[i], &cut);
    if (!ui_rect_is_empty(cut)) return true;
  }
  return false;
}

namespace {
constexpr uint8_t kPageRectSort = 128;
// 16:9, since 170.625 * 16 / 9 is 303.33.
constexpr float kPictureBoxWidth = 303.33334f;
constexpr float kPictureBoxHeight = 170.625f;
}  // namespace

UiDrawItem* fe_push_colour_rect(uint32_t colour, DrawLayer* layer, uint8_t sort, uint32_t state_a, uint32_t state_b, float x_value,
                                float y_value, float width, float height, float s0, float t0, float s1, float t1) {
  // Only an exact zero is refused. A negative extent, as fe_push_anchored_rect gets when y1 is
  // less than y0, goes through.
  if (width == 0.0f || height == 0.0f || !layer) return nullptr;
  auto* cmd = static_cast<RectUvCmd*>(gfx_alloc_draw_record(sizeof(RectUvCmd), 4));
  if (!cmd) return nullptr;
  *cmd = RectUvCmd{x_value, y_value, width, height, colour, s0, t0, s1, t1};
  return ui_push_draw_item(layer, sort, kUiItemKind, state_a, state_b, gfx_draw_cmd_rect_uv, cmd);
}

UiDrawItem* fe_push_anchored_rect(DrawLayer* layer, uint32_t state_a, uint32_t state_b, const AnchoredRect& rect, uint32_t colour,
                                  float s0, float t0, float s1, float t1) {
  float x0, y0, x1, y1;
  ui_resolve_rect_edges(rect, &x0, &y0, &x1, &y1);
  return fe_push_colour_rect(colour, layer, kPageRectSort, state_a, state_b, x0, y0, x1 - x0, y1 - y0, s0, t0, s1, t1);
}

UiDrawItem* fe_draw_clipped_picture(const AnchoredRect& rect, DrawLayer* layer, uint32_t state_a, uint32_t state_b,
                                    const AnchoredRect& clip, float alpha) {
  AnchoredRect r, cut;
  fe_convert_rect(rect, &r, 0, 0);
  const float w = r.right - r.left, h = r.bottom - r.top;
  // Also guards the divisions by w and h below; written as a negation so that NaN is refused too.
  if (!(w > 0.0f) || !(h > 0.0f)) return nullptr;
  ui_intersect_rects(r, clip, &cut);
  if (ui_rect_is_empty(cut)) return nullptr;
  AnchoredRect c;
  // The cut has to be in the same anchors as r before their edges are subtracted.
  fe_convert_rect(cut, &c, 0, 0);
  // Truncation after scaling by 255.9 maps 1.0 to 255 and 0.5 to 127. The other three bytes stay
  // at full, so the picture keeps its own colours.
  const uint32_t colour = uint32_t(std::clamp(alpha, 0.0f, 1.0f) * 255.9f) << 24 | 0xFFFFFFu;
  // The texture range follows the cut: a picture from 100 to 300 whose visible part starts at 150
  // gets s0 = 50 / 200 = 0.25.
  return fe_push_anchored_rect(layer, state_a, state_b, c, colour, (c.left - r.left) / w, (c.top - r.top) / h,
                               (c.right - r.left) / w, (c.bottom - r.top) / h);
}

UiDrawItem* fe_draw_picture_box(const AnchoredPoint& point, DrawLayer* layer, const AnchoredRect& clip, uint32_t state_a,
                                uint32_t state_b, float alpha) {
  const AnchoredRect r{point.x, point.y, point.x + kPictureBoxWidth, point.y + kPictureBoxHeight, point.anchor, point.anchor};
  return fe_draw_clipped_picture(r, layer, state_a, state_b, clip, alpha);
}

// Expands the braces, compiles the markup, then lays out the lines, each step using the result of
// the one before. If any step fails the height is 0, and so is the widest width when it was asked
// for.
float fe_text_extent(uint32_t length, const char* text, float width, const TextParams& params, float* out_widest) {
  if (out_widest) *out_widest = 0.0f;
  // The expanded text, the program and the lines may all lie in the arena, so the widths have to
  // be read before the restore. There is no return in between, so the mark is restored on every
  // path.
  const ArenaMark mark = arena_mark();
  float height = 0.0f;
  uint32_t expanded_length = 0;
  const char* expanded = format_expand_braces(&g_text_var_context, &expanded_length, text, length, nullptr, 0, 4);
  if (expanded) {
    uint32_t program_size = 0;
    const uint8_t* program = text_compile_markup(expanded_length, &program_size, expanded);
    uint32_t count = 0;
    const TextLine* lines =
        program ? text_layout_lines(&count, &height, program, expanded, expanded_length, program_size, width, params)
                : nullptr;
    if (!lines) height = 0.0f, count = 0;
    for (uint32_t i = 0; i < count && out_widest; ++i) *out_widest = std::max(*out_widest, lines[i].visible_width);
  }
  arena_restore(mark);
  return height;
}

float fe_text_height(uint32_t length, const char* text, float width, const TextParams& params) {
  return fe_text_extent(length, text, width, params, nullptr);
}

uint32_t fe_text_size_row(const TextParams& params, float* out_size) {
  const float size = ui_span_length(params.size);
  // Has to come before g_font_slots is indexed; an unknown font gets row 0 at the plain size.
  if (params.font >= kFontSlots) {
    *out_size = size;
    return 0;
  }
  // The style's row bits decide; with neither, the font's own flag.
  const uint8_t rows = params.style.flags & kStyleRowBits;
  // When both row bits are set, the scaled one wins.
  const bool wants = rows ? (rows & kStyleScaledRows) != 0 : (g_font_slots[params.font].selection_flags & kSlotScaledRows) != 0;
  return text_select_size_row(params.font, out_size, size, wants && !(params.options & kTextNoScaledRows));
}

void fe_measure_string_id(uint32_t id, const TextParams& params, float* out_width, float* out_height) {
  *out_width = *out_height = 0.0f;
  // Both outputs are already 0 here, so an unknown id or a failed measurement leaves a size of 0
  // by 0.
  uint32_t length = 0;
  const char* text = fe_string_lookup(&length, id);
  if (!text) return;
  const ArenaScope scope;
  AnchoredRect box{};
  if (!text_measure_rect(length, text, &box, params, AnchoredPoint{0.0f, 0.0f, 0})) return;
  *out_width = box.right - box.left;
  *out_height = box.bottom - box.top;
}

void fe_point_to_virtual_vec(const AnchoredPoint& point, float out[2]) { ui_point_to_virtual(point.anchor, &out[0], &out[1], point.x, point.y); }

// The point is passed as a rect without extent, so both resolved corners coincide and the second
// can be dropped.
void fe_point_to_ndc_vec(const AnchoredPoint& point, float out[2]) {
  float x1, y1;
  ui_resolve_rect_edges(AnchoredRect{point.x, point.y, point.x, point.y, point.anchor, point.anchor}, &out[0], &out[1], &x1, &y1);
}

namespace {

// A reciprocal square root refined by one Newton step.
float page_rsqrt(float x_value) {
  // The input must be above zero, which the length test in fe_line_corners ensures. An exact
  // estimate is left as it is: for 4, 0.5 * (1.5 - 0.5 * 4 * 0.25) is 0.5 again.
  const float e = 1.0f / std::sqrt(x_value);
  return e * (1.5f - 0.5f * x_value * e * e);
}

// The shape calls' state words: the highlight is also alpha-tested.
constexpr uint32_t kHighlightStateA = 0xC914u;
// The highlight's word without bit 0x8000.
constexpr uint32_t kBulletStateA = 0x4914u;
constexpr uint32_t kShapeStateB = 0x04000800u;
constexpr float kHighlightColour[4] = {0.39f, 1.5f, 1.0f, 1.0f};
constexpr float kBulletColour[4] = {0.39f, 0.69f, 1.0f, 1.0f};

}  // namespace

// The first edge vector gives the shape its fill; without it nothing shows.
// A frame: clear inside, its coverage rising over the last corner radius to
// the edge (the alpha test of its state word drops the clear inside), so
// the selected row's text reads through it.
const UiShapeStyle kFeHighlightShape = {{0.02f, 0.1f, 0.007f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
const UiShapeStyle kFeBulletShape = {{0.04f, 0.15f, 0.0f, 1.0f}};

// Steps sideways from both ends along the line's normal. From (0,0) to (10,0) with thickness 2 the
// virtual corners are (0,2), (0,-2), (10,-2), (10,2), so the line is 4 units wide in all.
void fe_line_corners(const AnchoredPoint& first, const AnchoredPoint& second, float thickness, float out[4][2]) {
  float pa[2], pb[2];
  fe_point_to_virtual_vec(first, pa);
  fe_point_to_virtual_vec(second, pb);
  float dx = pb[0] - pa[0], dy = pb[1] - pa[1];
  const float length2 = dx * dx + dy * dy;
  // Compares squares: 1 / 1048576 is 2^-20, the square of 2^-10. It also keeps a zero length away
  // from the reciprocal root.
  if (length2 < 1.0f / 1048576.0f) {
    dx = 1.0f;
    dy = 0.0f;
  } else {
    const float r = page_rsqrt(length2);
    dx *= r;
    dy *= r;
  }
  const float ox = -dy * thickness, oy = dx * thickness;
  // The order runs around the outline, so entries 0 and 2 are diagonal corners; fe_draw_line
  // depends on that.
  const float ends[4][2] = {{pa[0] + ox, pa[1] + oy}, {pa[0] - ox, pa[1] - oy}, {pb[0] - ox, pb[1] - oy},
                            {pb[0] + ox, pb[1] + oy}};
  for (int i = 0; i < 4; ++i) fe_point_to_ndc_vec(AnchoredPoint{ends[i][0], ends[i][1], 0}, out[i]);
}

UiDrawCallResult fe_draw_line(const AnchoredPoint& first, const AnchoredPoint& second, float thickness,
                              const UiPanelFrame& frame, int32_t ui_layer, const TextParams& params) {
  // Zero, negative and NaN thickness all draw nothing and return an empty result.
  if (!(thickness > 0.0f)) return UiDrawCallResult{};
  float corners[4][2];
  fe_line_corners(first, second, thickness, corners);
  // Ordered as smallest x, largest y, largest x, smallest y, whichever way the line runs.
  const float span[4] = {std::min(corners[0][0], corners[2][0]), std::max(corners[0][1], corners[2][1]),
                         std::max(corners[0][0], corners[2][0]), std::min(corners[0][1], corners[2][1])};
  float colour[4];
  // The lowest byte becomes the first component: 0xFF404040 gives about 0.25 three times and then
  // 1.0 from the top byte.
  for (int i = 0; i < 4; ++i) colour[i] = float((params.style.colour >> (8 * i)) & 0xffu) / 255.0f;
  return ui_draw_rotated_span(params, span, frame, ui_layer, colour);
}

UiDrawCallResult fe_draw_highlight(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                                   const float ndc_rect[4]) {
  return ui_draw_shape(params, frame, ui_layer, kFeHighlightShape, kHighlightStateA, kShapeStateB, kHighlightColour,
                       ndc_rect);
}

// The colour must point at four floats, like the fixed block that fe_draw_highlight passes.
UiDrawCallResult fe_draw_highlight_in(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                                      const float ndc_rect[4], const float colour[4]) {
  return ui_draw_shape(params, frame, ui_layer, kFeHighlightShape, kHighlightStateA, kShapeStateB, colour, ndc_rect);
}

UiDrawCallResult fe_draw_bullet(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                                const float ndc_rect[4]) {
  return ui_draw_shape(params, frame, ui_layer, kFeBulletShape, kBulletStateA, kShapeStateB, kBulletColour, ndc_rect);
}
