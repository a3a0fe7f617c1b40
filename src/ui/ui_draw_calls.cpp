/*
 * Queues UI panels, boxes, pulses and shapes as items on a draw layer, each with a sort value, two
 * state words and a record that a callback draws from. The drawing functions drop what is too
 * faint, resolve the layer, then push up to three items and return their handles. Panel bodies and
 * borders go through draw_panel_item, which splits the frame into quads; the rest goes through
 * draw_clipped_item, which trims a rectangle to the panel. Rectangles here are mostly NDC {left,
 * top, right, bottom} with y upwards, so top minus bottom is the positive height.
 */
#include "ui/ui_draw_calls.h"

#include <algorithm>
#include <cmath>

#include "render/draw/quads.h"
#include "render/draw/records.h"

namespace {

constexpr float kDrawOpaqueAlpha = 0.998f;  // 254.5 / 255
constexpr uint32_t kStateBit17 = 1u << 17;
// The caller's texture field of state word B.
constexpr uint32_t kStateTextureField = 0x7ffu;
constexpr float kTwoPi = 6.28318530718f;
// State word B names the shader pair in bits 18-25.
constexpr uint32_t kStatePairShift = 18;
constexpr uint32_t kShapeRoundedPair = 49;
constexpr uint32_t kShapeSquarePair = 48;

struct StatePair {
  uint32_t a, b;
};
constexpr StatePair kPanelPlain{0x914, 0x4a40800};
constexpr StatePair kPanelDecoratedOpaque{0x4014, 0x4ac2000};
constexpr StatePair kPanelDecoratedBlend{0x984, 0x4ac2000};
constexpr StatePair kPanelRing{0x984, 0x4b42000};
constexpr StatePair kPanelTopDecorated{0x4014, 0x4b02000};
constexpr StatePair kPanelTopPlain{0x914, 0x4a80800};
constexpr StatePair kBoxGlow{0x914, 0x4787800};
constexpr StatePair kBoxShadow{0x914, 0x4847800};
constexpr StatePair kPulse{0x504, 0x48c0800};
constexpr StatePair kShapeRoundedGlow{0x914, 0x4900800};
constexpr StatePair kShapeSquareGlow{0x914, 0x48c0800};

// Holds its own copy of the frame, but frame.style stays a pointer that ui_build_frame_quads
// follows at draw time, so the style must still exist then.
struct PanelItemRecord {
  UiPanelFrame frame;
  UiFramePart part;
  uint32_t colour;
};

// A quad cut to its panel when drawn.
struct ClippedRectRecord {
  float clip[4];
  float rect[4];  // NDC {left, top, right, bottom}
  float uv[4];
  float depth;
  uint32_t colour;
  float radius;  // soft corners; 0 for a plain quad
};

// Rounds before clamping, so overshoot saturates at 0 or 255 instead of wrapping in the cast.
// Under the default rounding mode halves go to the even neighbour: 127.5 gives 128, 0.5 gives 0.
uint8_t draw_byte(float v) {
  const float c = std::clamp(std::nearbyint(v), 0.0f, 255.0f);
  return uint8_t(c);
}
// The first channel lands in the lowest byte: {1, 0.5, 0, 1} packs to 0xff0080ff. unpack reads the
// same order.
uint32_t draw_pack(const float c[4]) {
  return uint32_t(draw_byte(c[0] * 255.0f)) | uint32_t(draw_byte(c[1] * 255.0f)) << 8 |
         uint32_t(draw_byte(c[2] * 255.0f)) << 16 | uint32_t(draw_byte(c[3] * 255.0f)) << 24;
}

// Writes the sort index and the overlay flag even when it returns null, which happens while no
// layer array exists. Callers must test the pointer before pushing.
DrawLayer* draw_layer_of(int32_t ui_layer, int32_t* n, uint8_t* overlay) {
  uint32_t mesh_layer = 0, item_layer = 0;
  *n = ui_resolve_draw_layer(ui_layer, &mesh_layer, &item_layer, overlay);
  return g_gfx_layers ? &g_gfx_layers[item_layer] : nullptr;
}

// The command takes a corner and an extent. With y upwards the height passed, bottom minus top, is
// negative for an upright rectangle.
int draw_rect(const float r[4], const float uv[4], float depth, uint32_t colour) {
  RectColourCmd cmd{r[0], r[1], r[2] - r[0], r[3] - r[1], depth, colour, uv[0], uv[1], uv[2], uv[3]};
  return gfx_draw_cmd_rect_colour(nullptr, nullptr, 0, 0, &cmd);
}

int draw_panel_item(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* r = static_cast<const PanelItemRecord*>(user);
  if (!r) return 0;
  float rects[4][4], uv[4][4];
  const uint32_t n = ui_build_frame_quads(r->frame, r->part, rects, uv);
  int drawn = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // ui_build_frame_quads gives corner and signed extent, so the far corner is rebuilt by adding;
    // draw_rect then takes the difference again.
    const float ndc[4] = {rects[i][0], rects[i][1], rects[i][0] + rects[i][2], rects[i][1] + rects[i][3]};
    drawn += draw_rect(ndc, uv[i], 0.0f, r->colour);
  }
  return drawn;
}

// Cuts at draw time, against the clip stored with the record. Nothing is drawn when the cut fails
// or the rectangle has no extent, and the extent is tested before it is divided by.
int draw_clipped_item(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* r = static_cast<const ClippedRectRecord*>(user);
  if (!r) return 0;
  float cut[4];
  if (!ui_clip_ndc_rect(cut, r->rect, r->clip)) return 0;
  const float w = r->rect[2] - r->rect[0], h = r->rect[1] - r->rect[3];
  if (!(w > 0.0f) || !(h > 0.0f)) return 0;
  // Texture coordinates follow the cut.
  const float su = (r->uv[2] - r->uv[0]) / w, sv = (r->uv[3] - r->uv[1]) / h;
  // v runs down from the top edge, so it grows with rect[1] minus the cut. A rectangle from -0.5
  // to 0.5 with u from 0 to 1, cut at 0.25 on the right, ends at u = 0.75.
  const float uv[4] = {r->uv[0] + (cut[0] - r->rect[0]) * su, r->uv[1] + (r->rect[1] - cut[1]) * sv,
                       r->uv[0] + (cut[2] - r->rect[0]) * su, r->uv[1] + (r->rect[1] - cut[3]) * sv};
  if (r->radius > 0.0f) {
    // Soft corners: the radius shrinks to half the smaller side; none, no box.
    const float c = std::min(r->radius, std::min(w * g_ui_screen.aspect, h) * 0.5f);
    if (!(c > 0.0f)) return 0;
  }
  return draw_rect(cut, uv, r->depth, r->colour);
}

// Copies clip, rectangle and texture coordinates into the record, so the caller's arrays may be
// temporaries. A failed allocation gives null, which add_item skips.
UiDrawItem* push_clipped(DrawLayer* layer, uint8_t sort, uint16_t kind, StatePair s, const UiPanelFrame& frame,
                         const float rect[4], const float uv[4], float depth, uint32_t colour, float radius) {
  auto* rec = static_cast<ClippedRectRecord*>(gfx_alloc_draw_record(sizeof(ClippedRectRecord), 8));
  if (!rec) return nullptr;
  for (int i = 0; i < 4; ++i) rec->clip[i] = frame.ndc[i], rec->rect[i] = rect[i], rec->uv[i] = uv[i];
  rec->depth = depth;
  rec->colour = colour;
  rec->radius = radius;
  return ui_push_draw_item(layer, sort, kind, s.a, s.b, draw_clipped_item, rec);
}

// Handles are packed without gaps, so an index does not name a role: a box with a shadow but no
// glow has the shadow at items[1]. The limit of three guards the array.
void add_item(UiDrawCallResult* r, UiDrawItem* item) {
  if (item && r->count < 3) r->items[r->count++] = item;
}

// The glow colour: (rgb, 1) times alpha, times the style's glow with the bounce.
uint32_t glow_colour(const UiPanelFrame& f, const float rgb[3], float alpha) {
  const UiPanelStyle& s = *f.style;
  float c[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
  for (int i = 0; i < 4; ++i) {
    // A style without a bounce uses its plain glow colour. With an offset of 0.2, a bounce of 0.5
    // and a glow of 0.6 the factor is 0.7; products above 1 saturate in draw_pack.
    const float g = (s.bounce ? s.bounce->glow_offsets[i] * f.bounce_offset : 0.0f) + s.glow_colour[i];
    c[i] = c[i] * alpha * g;
  }
  return draw_pack(c);
}

void unpack(uint32_t w, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = float((w >> (8 * i)) & 0xff) / 255.0f;
}

}  // namespace

// Scales all four bytes, alpha included, each on its own so nothing carries into its neighbour:
// 0x80402010 at 0.5 becomes 0x40201008.
uint32_t ui_fade_colour_word(uint32_t colour, float factor) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint32_t(draw_byte(float((colour >> (8 * i)) & 0xff) * factor)) << (8 * i);
  return out;
}

// As ui_fade_colour_word, but with a factor for each byte; f[0] belongs to the lowest one.
uint32_t ui_tint_colour_word(const float f[4], uint32_t colour) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint32_t(draw_byte(float((colour >> (8 * i)) & 0xff) * f[i])) << (8 * i);
  return out;
}

// Leftover vertices are dropped: kind 3 with 7 vertices gives 2. The strip-like kinds test n first
// because the subtraction is unsigned and would wrap to a huge count.
uint32_t ui_primitive_count(uint32_t kind, uint32_t n) {
  switch (kind) {
    case 0: return n;
    case 1: return n / 2;
    case 2: return n > 0 ? n - 1 : 0;
    case 3: return n / 3;
    default: return n > 2 ? n - 2 : 0;
  }
}

// Takes the bottom left corner and a size, and returns the cut quad in the same form. On false the
// outputs are left untouched.
bool ui_clip_textured_quad(const float clip[4], float out_uv[4], float out_rect[4], float x, float y, float width,
                           float height, const float uv[4]) {
  // A quad without extent has nothing to cut or draw.
  if (!(width > 0.0f) || !(height > 0.0f)) return false;
  const float rect[4] = {x, y + height, x + width, y};  // {left, top, right, bottom}, y up
  float cut[4];
  if (!ui_clip_ndc_rect(cut, rect, clip)) return false;
  const float su = (uv[2] - uv[0]) / width, sv = (uv[3] - uv[1]) / height;
  out_rect[0] = cut[0];
  out_rect[1] = cut[3];
  out_rect[2] = cut[2] - cut[0];
  out_rect[3] = cut[1] - cut[3];
  out_uv[0] = uv[0] + (cut[0] - x) * su;
  out_uv[2] = uv[0] + (cut[2] - x) * su;
  // Here uv[1] belongs to the bottom edge y, so v is measured upwards from it, the reverse of
  // draw_clipped_item. Swapping the two conventions would flip the texture.
  out_uv[1] = uv[1] + (cut[3] - y) * sv;
  out_uv[3] = uv[1] + (cut[1] - y) * sv;
  return true;
}

// Splits a panel into a centre and a ring that together cover it once, without overlap. Returns
// how many entries of rects and uvs were filled, at most four, and 0 for an empty frame. Texture
// coordinates span the whole panel, so the parts join without a seam.
uint32_t ui_build_frame_quads(const UiPanelFrame& f, UiFramePart part, float rects[4][4], float uvs[4][4]) {
  const float l = f.ndc[0], t = f.ndc[1], r = f.ndc[2], b = f.ndc[3];
  const float w = r - l, h = t - b;
  if (!(w > 0.0f) || !(h > 0.0f)) return 0;
  const float border = f.style && f.style->body.frame ? f.style->body.frame[0] : 0.0f;
  const float aspect = g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 1.0f;
  // The border is a height in NDC; dividing by the aspect makes the side strips look equally
  // thick. On a unit panel a border of 0.1 at aspect 2 gives bx 0.05 and by 0.1, so the centre
  // spans u 0.05 to 0.95 and v 0.1 to 0.9.
  const float bx = border / aspect, by = border;
  const bool wanted = f.fade[0] > kUiMinAlpha && border > 0.0f;
  const bool fits = 2.0f * bx < w && 2.0f * by < h;
  auto put = [&](uint32_t i, float x0, float y0, float x1, float y1) {
    rects[i][0] = x0, rects[i][1] = y0, rects[i][2] = x1 - x0, rects[i][3] = y1 - y0;
    uvs[i][0] = (x0 - l) / w, uvs[i][1] = (t - y0) / h, uvs[i][2] = (x1 - l) / w, uvs[i][3] = (t - y1) / h;
  };
  // Without a visible border the centre takes the whole panel and the ring is empty.
  if (!wanted) {
    if (part != UiFramePart::kCentre) return 0;
    put(0, l, t, r, b);
    return 1;
  }
  // A border too thick to leave a centre swaps the roles: the ring becomes one full quad and the
  // centre vanishes.
  if (!fits) {
    if (part == UiFramePart::kCentre) return 0;
    put(0, l, t, r, b);
    return 1;
  }
  if (part == UiFramePart::kCentre) {
    put(0, l + bx, t - by, r - bx, b + by);
    return 1;
  }
  // The side strips run the full height and the top and bottom strips fit between them, so no
  // corner is blended twice.
  put(0, l, t, l + bx, b);
  put(1, r - bx, t, r, b);
  put(2, l + bx, t, r - bx, t - by);
  put(3, l + bx, b + by, r - bx, b);
  return 4;
}

// Queues the body, then for a visible border up to two ring items. Returns an empty result when
// the panel is too faint, has no style or has no layer.
UiDrawCallResult ui_draw_panel(const UiPanelFrame& frame, int32_t ui_layer, const UiPanelDecoration* deco,
                               bool border) {
  UiDrawCallResult result{};
  const float alpha = frame.alpha;
  // Written as a negated comparison so that a NaN alpha is rejected too.
  if (!(alpha >= kUiMinAlpha) || !frame.style) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  const bool decorated = deco && deco->enabled;
  const bool translucent = alpha < kDrawOpaqueAlpha;
  const uint16_t kind = decorated && deco->texture_id == 2 ? kUiItemDecoratedKind : kUiItemKind;
  const uint32_t colour = ui_fade_colour_word(0xffffffffu, alpha);
  auto push = [&](uint8_t sort, StatePair s, UiFramePart part) {
    auto* rec = static_cast<PanelItemRecord*>(gfx_alloc_draw_record(sizeof(PanelItemRecord), 16));
    if (!rec) return;
    rec->frame = frame;
    rec->part = part;
    rec->colour = colour;
    add_item(&result, ui_push_draw_item(layer, sort, kind, s.a, s.b, draw_panel_item, rec));
  };
  const StatePair body = !decorated ? kPanelPlain : translucent ? kPanelDecoratedBlend : kPanelDecoratedOpaque;
  push(ui_sort_panel(n), body, UiFramePart::kCentre);
  // The same threshold as in ui_build_frame_quads: below it the centre already covers the panel
  // and a ring item would draw nothing.
  if (frame.fade[0] > kUiMinAlpha) {
    // A decorated panel gets this extra ring under its own sort value when the caller asks for a
    // border or the panel is translucent.
    if (decorated && (border || translucent)) push(ui_sort_panel_ring(n), kPanelRing, UiFramePart::kRing);
    push(ui_sort_panel(n), decorated ? kPanelTopDecorated : kPanelTopPlain, UiFramePart::kRing);
  }
  return result;
}

// Queues the box with the caller's state words, a glow when the layer is an overlay and the style
// glows, and a shadow when its flag is set. All are clipped to the panel and fade with fade[3].
UiDrawCallResult ui_draw_box(const UiPanelFrame& frame, int32_t ui_layer, const TextParams* shadow, uint32_t state_a,
                             uint32_t state_b, float x, float y, float width, float height, float depth,
                             const float uv[4], uint32_t colour) {
  UiDrawCallResult result{};
  const float alpha = frame.fade[3];
  if (!(alpha >= kUiMinAlpha) || !frame.style) return result;
  if (!(width > 0.0f) || !(height > 0.0f)) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  const float rect[4] = {x, y + height, x + width, y};
  const float box_uv[4] = {uv[0], uv[1], uv[2], uv[3]};
  add_item(&result, push_clipped(layer, ui_sort_box(n), kUiItemKind, {state_a, state_b}, frame, rect, box_uv, depth,
                                 ui_fade_colour_word(colour, alpha), 0.0f));
  // Glow and shadow use their own states but keep these caller bits, so they draw with the same
  // texture field as the box.
  const uint32_t bit17 = state_a & kStateBit17, texture = state_b & kStateTextureField;
  if (overlay && frame.style->glow) {
    float rgb[3];
    float c[4];
    unpack(colour, c);
    rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    add_item(&result, push_clipped(layer, ui_sort_glow(n), kUiItemKind, {kBoxGlow.a | bit17, kBoxGlow.b | texture},
                                   frame, rect, box_uv, depth, glow_colour(frame, rgb, alpha), 0.0f));
  }
  if (shadow && (shadow->style.flags & kStyleShadow)) {
    const float span = ui_span_length(shadow->size);
    const float vw = g_ui_screen.virtual_width > 0.0f ? g_ui_screen.virtual_width : 1280.0f;
    // The virtual width spans 2 NDC units: an offset of 3 at span 1 and width 1280 moves the
    // shadow by 6 / 1280, about 0.0047.
    const float dx = shadow->style.shadow_offset_x * span * 2.0f / vw;
    // Positive offsets point down while NDC y points up, hence the minus sign; 360 is half of a
    // 720 unit height.
    const float dy = shadow->style.shadow_offset_y * span * -1.0f / 360.0f;
    const float moved[4] = {rect[0] + dx, rect[1] + dy, rect[2] + dx, rect[3] + dy};
    add_item(&result,
             push_clipped(layer, ui_sort_shadow(n), kUiItemKind, {kBoxShadow.a | bit17, kBoxShadow.b | texture}, frame,
                          moved, box_uv, depth, ui_fade_colour_word(shadow->style.shadow_colour, alpha), 0.0f));
  }
  return result;
}

// Swings between 1 and 1 - depth. At time zero the sine is 0, so a depth of 0.4 starts at 0.8,
// then falls to 0.6 and rises to 1 for a positive rate.
float ui_pulse_alpha(const UiPulseStyle& s, double open_time) {
  // Reduced in double, so a long open time does not cost the phase its precision. fmod keeps the
  // sign of its input, so both ends are folded into half a turn either way.
  double angle = std::fmod(double(s.rate) * open_time, double(kTwoPi));
  if (angle > kTwoPi * 0.5) angle -= kTwoPi;
  if (angle < -kTwoPi * 0.5) angle += kTwoPi;
  return 1.0f - (float(std::sin(angle)) + 1.0f) * 0.5f * s.depth;
}

UiDrawCallResult ui_draw_pulse_box(const UiPanelFrame& frame, const UiPulseStyle& style, const float ndc[4],
                                   int32_t ui_layer) {
  UiDrawCallResult result{};
  const float alpha = ui_pulse_alpha(style, frame.open_time) * frame.fade[3];
  if (!(alpha >= kUiMinAlpha)) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  float c[4];
  // The faded pulse is the mixing weight, not a multiplier: 1 gives colour_b, and values near 0
  // approach colour_a.
  for (int i = 0; i < 4; ++i) c[i] = style.colour_a[i] + (style.colour_b[i] - style.colour_a[i]) * alpha;
  const float uv[4] = {0, 0, 1, 1};
  add_item(&result, push_clipped(layer, ui_sort_pulse(n), kUiItemKind, kPulse, frame, ndc, uv, 0.0f, draw_pack(c),
                                 0.0f));
  return result;
}

// Queues the shape with optional glow and shadow. values[2] only chooses the rounded or square
// states, while values[0] is the radius stored in the records. A shadow colour of 0 means no
// shadow.
UiDrawCallResult ui_queue_shape(const UiShapeStyle& style, const float ndc[4], const float shadow_offset[2],
                                const UiPanelFrame& frame, int32_t ui_layer, uint32_t state_a, uint32_t state_b,
                                const float colour[4], uint32_t shadow_colour) {
  UiDrawCallResult result{};
  const float alpha = frame.fade[3];
  if (!(alpha >= kUiMinAlpha) || !frame.style) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  const bool rounded = style.values[2] > 0.0f;
  const float radius = style.values[0];
  const float uv[4] = {0, 0, 1, 1};
  if (overlay && frame.style->glow) {
    add_item(&result, push_clipped(layer, ui_sort_glow(n), kUiItemKind, rounded ? kShapeRoundedGlow : kShapeSquareGlow,
                                   frame, ndc, uv, 0.0f, glow_colour(frame, colour, alpha), radius));
  }
  const float main[4] = {colour[0] * alpha, colour[1] * alpha, colour[2] * alpha, colour[3] * alpha};
  // The pair is merged with OR, so the caller must leave bits 18-25 of state_b clear or the two
  // numbers would mix.
  const uint32_t pair = (rounded ? kShapeRoundedPair : kShapeSquarePair) << kStatePairShift;
  add_item(&result, push_clipped(layer, ui_sort_box(n), kUiItemKind, {state_a, state_b | pair}, frame, ndc, uv, 0.0f,
                                 draw_pack(main), radius));
  if (shadow_colour) {
    float s[4];
    unpack(shadow_colour, s);
    for (float& v : s) v *= alpha;
    const float moved[4] = {ndc[0] + shadow_offset[0], ndc[1] + shadow_offset[1], ndc[2] + shadow_offset[0],
                            ndc[3] + shadow_offset[1]};
    add_item(&result, push_clipped(layer, ui_sort_shadow(n), kUiItemKind,
                                   rounded ? kShapeRoundedGlow : kShapeSquareGlow, frame, moved, uv, 0.0f,
                                   draw_pack(s), radius));
  }
  return result;
}

// Turns the text style's shadow into an NDC offset, as ui_draw_box does, and hands over to
// ui_queue_shape. Without the flag the shadow word stays 0, which queues none.
UiDrawCallResult ui_draw_shape(const TextParams& p, const UiPanelFrame& frame, int32_t ui_layer,
                               const UiShapeStyle& style, uint32_t state_a, uint32_t state_b, const float colour[4],
                               const float ndc[4]) {
  float offset[2] = {0.0f, 0.0f};
  uint32_t shadow = 0;
  if (p.style.flags & kStyleShadow) {
    const float span = ui_span_length(p.size);
    const float vw = g_ui_screen.virtual_width > 0.0f ? g_ui_screen.virtual_width : 1280.0f;
    offset[0] = p.style.shadow_offset_x * span * 2.0f / vw;
    offset[1] = p.style.shadow_offset_y * span * -1.0f / 360.0f;
    shadow = p.style.shadow_colour;
  }
  return ui_queue_shape(style, ndc, offset, frame, ui_layer, state_a, state_b, colour, shadow);
}
