/*
 * Queues the draw items of UI panels, boxes, pictures, pulse boxes and soft shapes. Each ui_draw_
 * call that queues items tests its alpha, turns the UI layer into a draw layer and index n, fills
 * records from the draw-record allocator and pushes them with a callback on sort layers derived
 * from n. The draw_*_item callbacks later read those records to build frame quads, cut rects and
 * emit vertices, so a pointer stored in a record must stay valid until then. The global layers,
 * contexts and screen metrics must be set up before use.
 */
#include "ui/draw/calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "render/device/state_shadow.h"
#include "render/draw/commands.h"
#include "render/draw/records.h"
#include "ui/panels/shading.h"

namespace {

constexpr float kDrawOpaqueAlpha = 0.998f;  // 254.5 / 255
// This bit is carried from a box's own state word A to its glow and shadow, so all three agree on
// it.
constexpr uint32_t kStateDepthTest = 1u << 17;
// The caller's texture field of state word B.
constexpr uint32_t kStateTextureField = 0x7ffu;
// State word B names the shader pair in bits 18-25.
constexpr uint32_t kStatePairShift = 18;
constexpr uint32_t kShapeRoundedPair = 49;
constexpr uint32_t kShapeSquarePair = 48;

// The two state words of a draw item. The constants below leave the texture field of b at zero
// where a caller's texture is ORed in.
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
constexpr StatePair kPictureGlow{0x914, 0x4782800};
constexpr StatePair kPictureShadow{0x914, 0x4842800};
// Bits 18-25 of b are zero here, which lets ui_queue_shape OR in the shader pair.
constexpr StatePair kSpanWords{0x4914, 0x4000800};
constexpr StatePair kPulse{0x504, 0x48c0800};
constexpr StatePair kShapeRoundedGlow{0x914, 0x4900800};
constexpr StatePair kShapeSquareGlow{0x914, 0x48c0800};

// The pulse box's soft edge: square corners a few pixels soft.
constexpr float kPulseShape[11] = {0.01f, 0.25f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// A panel item: the frame, the part of its frame geometry, the decoration
// (decorated callbacks only) and whether it writes alpha only.
struct PanelItemRecord {
  // Copied by value, so the caller's frame may go once the call returns, but the style it points
  // to must live until the item is drawn.
  UiPanelFrame frame;
  UiPanelDecoration decoration;
  UiFramePart part;
  uint8_t decorated;
  uint8_t alpha_only;
};

// A textured quad cut to its panel when drawn (boxes, their glow and
// shadow), in the vertex format of its state words.
struct ClippedRectRecord {
  // The panel's NDC rect, in the same {left, top, right, bottom} order as rect.
  float clip[4];
  float rect[4];  // NDC {left, top, right, bottom}
  float uv[4];
  float depth;
  uint32_t colour;
  // Fallback for when the format taken from state word B is zero.
  uint32_t format;
  const UiPanelFrame* frame;  // the box look's constants when the pair reads them
};

// Rounds before clamping, so 254.6 becomes 255 and -3 becomes 0 instead of wrapping in the
// narrowing cast.
uint8_t draw_byte(float value) {
  const float c = std::clamp(std::nearbyint(value), 0.0f, 255.0f);
  return uint8_t(c);
}
// Component 0 goes to the lowest byte and component 3 to the highest, the order unpack reads back.
// {1, 0, 0, 1} gives 0xff0000ff.
uint32_t draw_pack(const float coefficients[4]) {
  return uint32_t(draw_byte(coefficients[0] * 255.0f)) | uint32_t(draw_byte(coefficients[1] * 255.0f)) << 8 |
         uint32_t(draw_byte(coefficients[2] * 255.0f)) << 16 | uint32_t(draw_byte(coefficients[3] * 255.0f)) << 24;
}

// Writes the layer index n that the ui_sort_ functions take, and the overlay flag that lets glows
// through. Returns null while the layer array does not exist, and callers must then queue nothing.
DrawLayer* draw_layer_of(int32_t ui_layer, int32_t* values, uint8_t* overlay) {
  uint32_t mesh_layer = 0, item_layer = 0;
  *values = ui_resolve_draw_layer(ui_layer, &mesh_layer, &item_layer, overlay);
  return g_gfx_layers ? &g_gfx_layers[item_layer] : nullptr;
}

// Rebuilds the quads at draw time from the copied frame, so one record serves a centre of one quad
// or a ring of up to four. Returns the sum of what the vertex calls report, or 0 when the part has
// no area to draw.
int draw_panel_item(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* r = static_cast<const PanelItemRecord*>(user);
  if (!r || !r->frame.style) return 0;
  float rects[4][4], uv[4][4];
  const uint32_t n = ui_build_frame_quads(r->frame, r->part, rects, uv);
  if (!n) return 0;
  ui_set_panel_constants(r->frame, r->frame.style->body, !r->decorated);
  if (r->decorated) ui_set_decoration_constants(r->decoration, r->frame.fade[0]);
  // The top layer over a ring writes alpha only; the context's mask returns after.
  if (r->alpha_only) gfx_set_color_write(8);
  int drawn = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Turns {x, y, width, height} into two corners. The height is negative, because the quads
    // start at the top edge and y points up, so the sum lands on the bottom edge.
    const float ndc[4] = {rects[i][0], rects[i][1], rects[i][0] + rects[i][2], rects[i][1] + rects[i][3]};
    drawn += ui_draw_rect_vertices(r->decorated ? 4 : 1, ndc, uv[i], 0.0f, 0xffffffffu);
  }
  // Without this the items drawn after this one would keep the alpha-only mask.
  if (r->alpha_only) gfx_set_color_write(g_gfx_state.contexts[g_gfx_state.current].color_write);
  return drawn;
}

// Cuts the rect to the panel and shifts the texture coordinates by the same share, so the visible
// part of the picture does not stretch. Draws nothing when the cut is empty or the rect has no
// extent.
int draw_clipped_item(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t hi, void* user) {
  const auto* r = static_cast<const ClippedRectRecord*>(user);
  if (!r) return 0;
  float cut[4];
  if (!ui_clip_ndc_rect(cut, r->rect, r->clip)) return 0;
  const float w = r->rect[2] - r->rect[0], h = r->rect[1] - r->rect[3];
  if (!(w > 0.0f) || !(h > 0.0f)) return 0;
  // Texture coordinates follow the cut.
  const float su = (r->uv[2] - r->uv[0]) / w, sv = (r->uv[3] - r->uv[1]) / h;
  // v runs from uv[1] at the top edge down to uv[3] at the bottom. With left 0, right 0.5 and u
  // from 0 to 1, su is 2, so a cut at x = 0.1 starts at u = 0.2.
  const float uv[4] = {r->uv[0] + (cut[0] - r->rect[0]) * su, r->uv[1] + (r->rect[1] - cut[1]) * sv,
                       r->uv[0] + (cut[2] - r->rect[0]) * su, r->uv[1] + (r->rect[1] - cut[3]) * sv};
  const uint32_t format = gfx_words_format(DrawStateWords{0, hi});
  return ui_draw_rect_vertices(format ? format : r->format, cut, uv, r->depth, r->colour);
}

// A soft box item: the routine's record and the panel it is cut to.
int draw_soft_item(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  return fe_draw_soft_box(static_cast<const UiSoftBoxRecord*>(user));
}

// Copies the rect, texture coordinates and panel clip into a record, so the caller's arrays are
// free after the call. Returns null when the record cannot be allocated, which add_item skips.
UiDrawItem* push_clipped(DrawLayer* layer, uint8_t sort, uint16_t kind, StatePair state, const UiPanelFrame& frame,
                         const float rect[4], const float uv[4], float depth, uint32_t colour) {
  auto* rec = static_cast<ClippedRectRecord*>(gfx_alloc_draw_record(sizeof(ClippedRectRecord), 8));
  if (!rec) return nullptr;
  for (int i = 0; i < 4; ++i) rec->clip[i] = frame.ndc[i], rec->rect[i] = rect[i], rec->uv[i] = uv[i];
  rec->depth = depth;
  rec->colour = colour;
  rec->format = 15;
  rec->frame = nullptr;
  return ui_push_draw_item(layer, sort, kind, state.a, state.b, draw_clipped_item, rec);
}

// A picture box: four corners drawn in the format of its words.
struct WidgetRecord {
  float quad[8];
  float uv[8];
  uint32_t colour;
};
int draw_widget_item(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t hi, void* user) {
  const auto* r = static_cast<const WidgetRecord*>(user);
  if (!r) return 0;
  const uint32_t format = gfx_words_format(DrawStateWords{0, hi});
  return ui_draw_quad_vertices(format ? format : 5, r->quad, r->uv, 0.0f, r->colour);
}

// The drop shadow offset of a text style in NDC, by its size span.
void shadow_offset_ndc(const TextParams& params, float out[2]) {
  const float span = ui_span_length(params.size);
  // Stands in for a width that is not set yet and keeps the division below from hitting zero.
  const float vw = g_ui_screen.virtual_width > 0.0f ? g_ui_screen.virtual_width : 1280.0f;
  // NDC is 2 wide, so a shift of 6.4 units on a 1280 wide screen becomes 0.01.
  out[0] = params.style.shadow_offset_x * span * 2.0f / vw;
  // The factor -1/360 is 2/720 with the sign turned, since y points up: a positive style offset
  // moves the shadow down. A shift of 3.6 units gives -0.01.
  out[1] = params.style.shadow_offset_y * span * -1.0f / 360.0f;
}

// Queues a soft box with float colours, which are not clamped or rounded to bytes here. The clip,
// rect and colour are copied, but shape is stored as a pointer, so its array must outlive the
// queued item.
UiDrawItem* push_soft(DrawLayer* layer, uint8_t sort, StatePair state, const UiPanelFrame& frame, const float* shape,
                      const float rect[4], const float colour[4]) {
  auto* rec = static_cast<UiSoftBoxRecord*>(gfx_alloc_draw_record(sizeof(UiSoftBoxRecord), 16));
  if (!rec) return nullptr;
  // Record memory is cleared first so that the fields not set below read as zero.
  std::memset(rec, 0, sizeof *rec);
  for (int i = 0; i < 4; ++i) rec->colour[i] = colour[i], rec->clip[i] = frame.ndc[i], rec->rect[i] = rect[i];
  rec->shape = shape;
  return ui_push_draw_item(layer, sort, kUiItemKind, state.a, state.b, draw_soft_item, rec);
}

// Collects the item for the caller's result. A null item from a failed allocation is skipped, and
// an item beyond the third would stay queued but go unreported.
void add_item(UiDrawCallResult* result, UiDrawItem* item) {
  if (item && result->count < 3) result->items[result->count++] = item;
}

// The glow colour: (rgb, 1) times alpha, times the style's glow with the bounce.
void glow_colour_floats(const UiPanelFrame& frame, const float rgb[3], float alpha, float colour[4]) {
  const UiPanelStyle& s = *frame.style;
  colour[0] = rgb[0], colour[1] = rgb[1], colour[2] = rgb[2], colour[3] = 1.0f;
  for (int i = 0; i < 4; ++i) {
    // Styles without a bounce use the plain glow colour; the bounce adds its offset per component.
    const float g = (s.bounce ? s.bounce->glow_offsets[i] * frame.bounce_offset : 0.0f) + s.glow_colour[i];
    colour[i] = colour[i] * alpha * g;
  }
}
// The byte version for items that take a packed colour; draw_pack clamps components that the glow
// pushes above 1.
uint32_t glow_colour(const UiPanelFrame& frame, const float rgb[3], float alpha) {
  float c[4];
  glow_colour_floats(frame, rgb, alpha, c);
  return draw_pack(c);
}

// The argument is a packed colour word, lowest byte first, and the results lie in 0..1.
void unpack(uint32_t width, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = float((width >> (8 * i)) & 0xff) / 255.0f;
}

}  // namespace

// Scales all four bytes, colour as well as alpha. 0x80ffffff at 0.5 gives 0x40808080: 127.5 rounds
// to the even 128, and 128 halves to 64.
uint32_t ui_fade_colour_word(uint32_t colour, float factor) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint32_t(draw_byte(float((colour >> (8 * i)) & 0xff) * factor)) << (8 * i);
  return out;
}

// Same rounding as ui_fade_colour_word, but with a factor per byte; factors[0] applies to the
// lowest one.
uint32_t ui_tint_colour_word(const float factors[4], uint32_t colour) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint32_t(draw_byte(float((colour >> (8 * i)) & 0xff) * factors[i])) << (8 * i);
  return out;
}

uint32_t ui_primitive_count(uint32_t kind, uint32_t vertices) {
  switch (kind) {
    case 0: return vertices;
    case 1: return vertices / 2;
    // A strip shares vertices between neighbours, so the count is one less; the guard keeps the
    // unsigned subtraction from wrapping at zero vertices.
    case 2: return vertices > 0 ? vertices - 1 : 0;
    case 3: return vertices / 3;
    // Other kinds are counted like a triangle strip: 4 vertices make 2 primitives, and fewer than
    // 3 make none.
    default: return vertices > 2 ? vertices - 2 : 0;
  }
}

// The quad is given by its low corner and size, and the output uses the same form. On false the
// outputs are left untouched.
bool ui_clip_textured_quad(const float clip[4], float out_uv[4], float out_rect[4], float x_value, float y_value, float width,
                           float height, const float uv[4]) {
  // A quad without extent has nothing to cut or draw.
  if (!(width > 0.0f) || !(height > 0.0f)) return false;
  const float rect[4] = {x_value, y_value + height, x_value + width, y_value};  // {left, top, right, bottom}, y up
  float cut[4];
  if (!ui_clip_ndc_rect(cut, rect, clip)) return false;
  const float su = (uv[2] - uv[0]) / width, sv = (uv[3] - uv[1]) / height;
  out_rect[0] = cut[0];
  // cut[3] is the bottom edge, so the output keeps its origin at the low y and a positive height.
  out_rect[1] = cut[3];
  out_rect[2] = cut[2] - cut[0];
  out_rect[3] = cut[1] - cut[3];
  // out_uv must not be the same array as uv, because uv[0] and uv[1] are read again after the
  // first outputs are written. Here uv[1] belongs to the low-y edge, while draw_clipped_item puts
  // it at the top.
  out_uv[0] = uv[0] + (cut[0] - x_value) * su;
  out_uv[2] = uv[0] + (cut[2] - x_value) * su;
  out_uv[1] = uv[1] + (cut[3] - y_value) * sv;
  out_uv[3] = uv[1] + (cut[1] - y_value) * sv;
  return true;
}

// The centre and the ring split the rect between them without overlap. With no border wanted the
// centre takes it all; with a border too thick to fit the ring takes it all and the centre returns
// 0. Both output arrays need room for four quads.
uint32_t ui_build_frame_quads(const UiPanelFrame& ui_panel_frame, UiFramePart part, float rects[4][4], float uvs[4][4]) {
  const float l = ui_panel_frame.ndc[0], t = ui_panel_frame.ndc[1], r = ui_panel_frame.ndc[2], b = ui_panel_frame.ndc[3];
  const float w = r - l, h = t - b;
  if (!(w > 0.0f) || !(h > 0.0f)) return 0;
  const float border = ui_panel_frame.style && ui_panel_frame.style->body.frame ? ui_panel_frame.style->body.frame[0] : 0.0f;
  const float aspect = g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 1.0f;
  // The border is a height in NDC; dividing by the aspect makes the sides look as thick as the
  // top. At aspect 1.6 a border of 0.08 is 0.05 wide at the sides.
  const float bx = border / aspect, by = border;
  const bool wanted = ui_panel_frame.fade[0] > kUiMinAlpha && border > 0.0f;
  const bool fits = 2.0f * bx < w && 2.0f * by < h;
  auto put = [&](uint32_t index, float x0, float y0, float x1, float y1) {
    rects[index][0] = x0, rects[index][1] = y0, rects[index][2] = x1 - x0, rects[index][3] = y1 - y0;
    // Texture coordinates span the whole panel, not each quad, so a texture runs on unbroken from
    // the centre into the ring; v is 0 at the top.
    uvs[index][0] = (x0 - l) / w, uvs[index][1] = (t - y0) / h, uvs[index][2] = (x1 - l) / w, uvs[index][3] = (t - y1) / h;
  };
  if (!wanted) {
    if (part != UiFramePart::kCentre) return 0;
    put(0, l, t, r, b);
    return 1;
  }
  if (!fits) {
    if (part == UiFramePart::kCentre) return 0;
    put(0, l, t, r, b);
    return 1;
  }
  if (part == UiFramePart::kCentre) {
    put(0, l + bx, t - by, r - bx, b + by);
    return 1;
  }
  // The left and right strips take the full height and the other two fit between them, so no
  // corner is covered twice, which would show with blending.
  put(0, l, t, l + bx, b);
  put(1, r - bx, t, r, b);
  put(2, l + bx, t, r - bx, t - by);
  put(3, l + bx, b + by, r - bx, b);
  return 4;
}

// Queues the centre and, when the border fade allows, the ring quads once or twice, then spawns
// the backdrop. At most three items result, and the backdrop's are not among them.
UiDrawCallResult ui_draw_panel(const UiPanelFrame& frame, int32_t ui_layer, const UiPanelDecoration* deco,
                               bool border) {
  UiDrawCallResult result{};
  const float alpha = frame.alpha;
  if (!(alpha >= kUiMinAlpha) || !frame.style) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  const bool decorated = deco && deco->enabled;
  const bool translucent = alpha < kDrawOpaqueAlpha;
  // Texture 2 is the screen behind the panel, so such a panel goes in under its own item kind.
  const uint16_t kind = decorated && deco->texture_id == 2 ? kUiItemDecoratedKind : kUiItemKind;
  auto push = [&](uint8_t sort, StatePair state, UiFramePart part, bool alpha_only) {
    auto* rec = static_cast<PanelItemRecord*>(gfx_alloc_draw_record(sizeof(PanelItemRecord), 16));
    if (!rec) return;
    rec->frame = frame;
    // The decoration is copied, so the caller's may go after the call; a plain panel gets an empty
    // one.
    rec->decoration = decorated ? *deco : UiPanelDecoration{};
    rec->part = part;
    rec->decorated = decorated;
    rec->alpha_only = alpha_only;
    add_item(&result, ui_push_draw_item(layer, sort, kind, state.a, state.b, draw_panel_item, rec));
  };
  const StatePair body = !decorated ? kPanelPlain : translucent ? kPanelDecoratedBlend : kPanelDecoratedOpaque;
  push(ui_sort_panel(n), body, UiFramePart::kCentre, false);
  // This must stay the same test as in ui_build_frame_quads. If the two differed, the centre could
  // shrink to make room for a ring that is not queued.
  if (frame.fade[0] > kUiMinAlpha) {
    // With a decorated ring below it on sort layer 126 + 5n, the top item on 127 + 5n writes alpha
    // only, leaving the ring's colour in place.
    const bool ring = decorated && (border || translucent);
    if (ring) push(ui_sort_panel_ring(n), kPanelRing, UiFramePart::kRing, false);
    push(ui_sort_panel(n), decorated ? kPanelTopDecorated : kPanelTopPlain, UiFramePart::kRing, ring);
  }
  ui_spawn_panel_backdrop(frame, n, layer);
  return result;
}

// x_value and y_value are the low corner in NDC with y up. The box is faded by the fourth fade
// value, not by frame.alpha, and a failed allocation loses just the item concerned.
UiDrawCallResult ui_draw_box(const UiPanelFrame& frame, int32_t ui_layer, const TextParams* shadow, uint32_t state_a,
                             uint32_t state_b, float x_value, float y_value, float width, float height, float depth,
                             const float uv[4], uint32_t colour) {
  UiDrawCallResult result{};
  const float alpha = frame.fade[3];
  if (!(alpha >= kUiMinAlpha) || !frame.style) return result;
  if (!(width > 0.0f) || !(height > 0.0f)) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  const float rect[4] = {x_value, y_value + height, x_value + width, y_value};
  const float box_uv[4] = {uv[0], uv[1], uv[2], uv[3]};
  add_item(&result, push_clipped(layer, ui_sort_box(n), kUiItemKind, {state_a, state_b}, frame, rect, box_uv, depth,
                                 ui_fade_colour_word(colour, alpha)));
  // The glow and shadow have state words of their own, but must sample the box's texture and
  // follow its depth test bit.
  const uint32_t depth_test = state_a & kStateDepthTest, texture = state_b & kStateTextureField;
  if (overlay && frame.style->glow) {
    float rgb[3];
    float c[4];
    unpack(colour, c);
    rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    add_item(&result, push_clipped(layer, ui_sort_glow(n), kUiItemKind, {kBoxGlow.a | depth_test, kBoxGlow.b | texture},
                                   frame, rect, box_uv, depth, glow_colour(frame, rgb, alpha)));
  }
  if (shadow && (shadow->style.flags & kStyleShadow)) {
    float d[2];
    shadow_offset_ndc(*shadow, d);
    // The shadow is moved but keeps the panel's clip, so it is cut at the panel edge like the box
    // itself.
    const float moved[4] = {rect[0] + d[0], rect[1] + d[1], rect[2] + d[0], rect[3] + d[1]};
    add_item(&result,
             push_clipped(layer, ui_sort_shadow(n), kUiItemKind, {kBoxShadow.a | depth_test, kBoxShadow.b | texture},
                          frame, moved, box_uv, depth, ui_fade_colour_word(shadow->style.shadow_colour, alpha)));
  }
  return result;
}

// Swings between 1 - depth and 1. With depth 0.4 it starts at 0.8 when the panel opens, falls to
// 0.6 where the sine is 1 and returns to 1 where it is -1.
float ui_pulse_alpha(const UiPulseStyle& style, double open_time) {
  // Uses double so that a panel open for a long time keeps a smooth angle; the next two lines fold
  // it into -pi..pi.
  double angle = std::fmod(double(style.rate) * open_time, double(kMathTwoPi));
  if (angle > kMathTwoPi * 0.5) angle -= kMathTwoPi;
  if (angle < -kMathTwoPi * 0.5) angle += kMathTwoPi;
  return 1.0f - (float(std::sin(angle)) + 1.0f) * 0.5f * style.depth;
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
  // Alpha serves as the mix weight rather than a multiplier, so a fading box moves towards
  // colour_a. At full fade and depth 0.4 the weight runs from 0.6 to 1.
  for (int i = 0; i < 4; ++i) c[i] = style.colour_a[i] + (style.colour_b[i] - style.colour_a[i]) * alpha;
  add_item(&result, push_soft(layer, ui_sort_pulse(n), kPulse, frame, kPulseShape, ndc, c));
  return result;
}

// Queues up to three soft boxes that share the caller's style array by pointer, so style must
// outlive the queued items. A shadow_colour of 0 means no shadow.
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
  // A shape without a corner radius has nothing to draw.
  if (!(style.values[0] > 0.0f)) return result;
  const bool rounded = style.values[2] > 0.0f;
  const StatePair soft = rounded ? kShapeRoundedGlow : kShapeSquareGlow;
  if (overlay && frame.style->glow) {
    float glow[4];
    glow_colour_floats(frame, colour, alpha, glow);
    add_item(&result, push_soft(layer, ui_sort_glow(n), soft, frame, style.values, ndc, glow));
  }
  const float main[4] = {colour[0] * alpha, colour[1] * alpha, colour[2] * alpha, colour[3] * alpha};
  const uint32_t pair = (rounded ? kShapeRoundedPair : kShapeSquarePair) << kStatePairShift;
  // state_b must arrive with bits 18-25 clear, or the OR mixes two pair numbers. For the span
  // words and a square shape, 0x4000800 | 48 << 18 gives 0x4c00800.
  add_item(&result, push_soft(layer, ui_sort_box(n), {state_a, state_b | pair}, frame, style.values, ndc, main));
  if (shadow_colour) {
    float s[4];
    unpack(shadow_colour, s);
    for (float& v : s) v *= alpha;
    const float moved[4] = {ndc[0] + shadow_offset[0], ndc[1] + shadow_offset[1], ndc[2] + shadow_offset[0],
                            ndc[3] + shadow_offset[1]};
    add_item(&result, push_soft(layer, ui_sort_shadow(n), soft, frame, style.values, moved, s));
  }
  return result;
}

// Without the shadow flag the colour stays 0, which ui_queue_shape takes as no shadow.
UiDrawCallResult ui_draw_shape(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                               const UiShapeStyle& style, uint32_t state_a, uint32_t state_b, const float colour[4],
                               const float ndc[4]) {
  float offset[2] = {0.0f, 0.0f};
  uint32_t shadow = 0;
  if (params.style.flags & kStyleShadow) {
    shadow_offset_ndc(params, offset);
    shadow = params.style.shadow_colour;
  }
  return ui_queue_shape(style, ndc, offset, frame, ui_layer, state_a, state_b, colour, shadow);
}

// The third value is 0, so spans take the square shader pair. Queued items point into this
// constant, which lives for the whole program.
const UiShapeStyle kUiRotatedSpanStyle{
    {0.02f, 0.15f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.02f, 0.1f, 0.007f, 1.0f, 1.0f}};

UiDrawCallResult ui_draw_text_widget(const UiPanelFrame& frame, int32_t ui_layer, const TextParams* shadow,
                                     uint32_t state_a, uint32_t state_b, const float quad[8], const float uv[8],
                                     uint32_t colour) {
  UiDrawCallResult result{};
  const float alpha = frame.fade[3];
  if (!(alpha >= kUiMinAlpha) || !frame.style) return result;
  int32_t n = 0;
  uint8_t overlay = 0;
  DrawLayer* layer = draw_layer_of(ui_layer, &n, &overlay);
  if (!layer) return result;
  auto* rec = static_cast<WidgetRecord*>(gfx_alloc_draw_record(sizeof(WidgetRecord), 8));
  // Returning here also drops the glow and shadow, so neither appears without its picture.
  if (!rec) return result;
  std::memcpy(rec->quad, quad, sizeof rec->quad);
  std::memcpy(rec->uv, uv, sizeof rec->uv);
  rec->colour = ui_fade_colour_word(colour, alpha);
  add_item(&result, ui_push_draw_item(layer, ui_sort_box(n), kUiItemKind, state_a, state_b, draw_widget_item, rec));
  const uint32_t texture = state_b & kStateTextureField;
  if (overlay && frame.style->glow) {
    float c[4];
    unpack(colour, c);
    add_item(&result, ui_push_text_rect_item(glow_colour(frame, c, alpha), layer, ui_sort_glow(n), kPictureGlow.a,
                                             kPictureGlow.b | texture, quad, uv));
  }
  if (shadow && (shadow->style.flags & kStyleShadow)) {
    float d[2];
    shadow_offset_ndc(*shadow, d);
    float moved[8];
    // Shifts the four x, y corner pairs alike, so the shadow keeps the shape of a turned quad.
    for (int i = 0; i < 4; ++i) moved[2 * i] = quad[2 * i] + d[0], moved[2 * i + 1] = quad[2 * i + 1] + d[1];
    add_item(&result, ui_push_text_rect_item(ui_fade_colour_word(shadow->style.shadow_colour, alpha), layer,
                                             ui_sort_shadow(n), kPictureShadow.a, kPictureShadow.b | texture, moved,
                                             uv));
  }
  return result;
}

UiDrawCallResult ui_draw_rotated_span(const TextParams& params, const float span[4], const UiPanelFrame& frame,
                                      int32_t ui_layer, const float colour[4]) {
  float offset[2] = {0.0f, 0.0f};
  uint32_t shadow = 0;
  if (params.style.flags & kStyleShadow) {
    // The extent is already in NDC, so no screen width enters. A span from x = -0.5 to 0.5 with
    // both offsets 0.01 moves its shadow 0.01 right and 0.01 down; a vertical span gets no shift.
    const float extent = std::fabs(span[2] - span[0]);
    offset[0] = params.style.shadow_offset_x * extent;
    offset[1] = -params.style.shadow_offset_y * extent;
    shadow = params.style.shadow_colour;
  }
  return ui_queue_shape(kUiRotatedSpanStyle, span, offset, frame, ui_layer, kSpanWords.a, kSpanWords.b, colour,
                        shadow);
}
