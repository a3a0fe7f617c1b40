/*
 * Sizes an inline picture, turns it into a clipped or rotated quad in NDC and queues it for
 * drawing. The default material routine settles the colours or the effect, asks text_picture_quad
 * for the corners of the shadow and then of the picture, and hands each one that passes the clip
 * test to queue_picture. That stores a PictureCmd in draw-record memory with draw_picture as its
 * callback, so shader constants and textures are set only when the item is drawn. The texture and
 * the effect travel as ids and are looked up again at that point.
 */
#include "ui/text/materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "render/device/lifecycle.h"
#include "render/draw/quads.h"
#include "render/device/state_shadow.h"
#include "render/shaders/families.h"
#include "render/textures/table.h"
#include "ui/panels/anchored_rect.h"
#include "ui/text/draw.h"
#include "ui/text/effects.h"
#include "ui/draw/items.h"

namespace {

// What queue_picture leaves for draw_picture. It has to hold all that varies from picture to
// picture, since the callback does not get the text's state.
struct PictureCmd {
  TextRectCmd quad;
  int32_t texture;
  uint32_t effect;  // the effect variant's descriptor word, 0: none
};

// The effect variant: the effect constants with the picture switch on
// (c24.x), the pattern on sampler 1.
void set_picture_effect(const TextEffectDescriptor& descriptor) {
  TextEffectBlock block;
  text_fill_effect_block(&block, descriptor, text_effect_time());
  // The upload below starts at c19, so row 5 of the block lands in c24 (19 + 5), the one register
  // that clear_picture_effect resets.
  block.c[5][0] = 1.0f;
  if (gfx_dev()) gpu_set_ps_constants(gfx_dev(), 19, &block.c[0][0], 12);
  // A negative id means no pattern; null is then bound so that sampler 1 does not keep an earlier
  // texture.
  tex_bind_ref(descriptor.pattern_texture >= 0 ? tex_get(uint32_t(descriptor.pattern_texture)) : nullptr, 1);
}

// Back to plain pictures for the next draw of the pair.
void clear_picture_effect() {
  const float off[4] = {0, 0, 0, 0};
  if (gfx_dev()) gpu_set_ps_constants(gfx_dev(), 24, off, 1);
  tex_bind_ref(nullptr, 1);
}

int draw_picture(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record) {
  const auto* cmd = static_cast<const PictureCmd*>(record);
  if (!cmd) return 0;
  // The device centres pixels on whole coordinates: the quad moves half a
  // pixel left and up so that a picture starting on a pixel edge samples its
  // first texel's centre, not the edge to the texel before it.
  const float hx = text_half_pixel_ndc_x(), hy = text_half_pixel_ndc_y();
  // The shift sits in the fourth column; y takes +hy because NDC y points up.
  const float rows[4][4] = {{1, 0, 0, -hx}, {0, 1, 0, hy}, {0, 0, 1, 0}, {0, 0, 0, 1}}, white[4] = {1, 1, 1, 1};
  for (uint32_t i = 0; i < 4; ++i) gfx_set_vs_constant(i, rows[i]);
  gfx_set_vs_constant(9, white);
  float colour[4];
  // Bytes leave the word from the low end: 0xFF0000FF gives red 1, green 0, blue 0, alpha 1.
  for (int i = 0; i < 4; ++i) colour[i] = float((cmd->quad.colour >> (8 * i)) & 255) / 255.0f;
  if (gfx_dev()) gpu_set_ps_constants(gfx_dev(), 0, colour, 1);
  tex_bind_ref(tex_get(uint32_t(cmd->texture)), 0);
  // If the lookup yields null the picture still draws, without the effect.
  const TextEffectDescriptor* effect = cmd->effect ? text_effect(cmd->effect) : nullptr;
  if (effect) set_picture_effect(*effect);
  const int drawn = gfx_draw_cmd_text_rect(pair, decl, lo, hi, const_cast<TextRectCmd*>(&cmd->quad));
  if (effect) clear_picture_effect();
  return drawn;
}

void queue_picture(const TextMaterialState& state, const TextPictureQuad& text_picture_quad, uint8_t order, uint32_t colour,
                   uint16_t blend, int32_t texture, uint32_t effect) {
  // When no record can be had the picture is left out, and the caller is not told.
  auto* cmd = static_cast<PictureCmd*>(gfx_alloc_draw_record(sizeof(PictureCmd), 8));
  if (!cmd) return;
  std::memcpy(cmd->quad.corners, text_picture_quad.corners, sizeof text_picture_quad.corners);
  std::memcpy(cmd->quad.uv, text_picture_quad.uv, sizeof text_picture_quad.uv);
  cmd->quad.colour = colour;
  cmd->texture = texture;
  cmd->effect = effect;
  // Only the low 12 bits of the blend word go in, so the effect bit (bit 12) is dropped here and
  // cmd->effect carries the choice instead: 0x1003 gives 3 * 16 + 4 = 52.
  const uint32_t a = uint32_t(blend & 0xFFF) * 16 + 4;
  const uint32_t b = kTextPictureFormat << 11 | kTextPicturePair << 18 | kProShadePackSlot << 26;
  ui_push_draw_item(state.layer, order, kUiItemKind, a, b, draw_picture, cmd);
}

}  // namespace

// The flag alone decides how the value is read: a number without a texture gives -1 and is not
// tried as a key. Key 0 means no image and is not looked up.
int32_t text_find_image_texture(uint64_t number_or_key, bool by_number) {
  if (by_number) return number_or_key <= 0xFFFF && tex_get(uint32_t(number_or_key)) ? int32_t(number_or_key) : -1;
  return number_or_key ? tex_find_id_by_key(number_or_key) : -1;
}

// Measures 1 and 2 fix the width or the height at the text size and derive the other side from the
// texture's aspect; 3 fits the picture inside a square of that size, 4 covers the square, and 5
// ignores the text size. For a 200 by 100 texture at size 20, measure 3 gives 20 by 10 and measure
// 4 gives 40 by 20. Other values keep the square.
void text_measure_image(float* weights, float* values, int32_t texture, uint8_t measure, float size, float pixel_scale) {
  *weights = *values = size;
  uint32_t tw = 0, th = 0;
  TextureRef* ref = texture >= 0 ? tex_get(uint32_t(texture)) : nullptr;
  if (!ref || !tex_get_size(&tw, &th, ref) || !tw || !th) return;
  const float fw = float(tw), fh = float(th);
  auto as_x = [&] { *values = size * fh / fw; };
  auto as_y = [&] { *weights = size * fw / fh; };
  switch (measure) {
    case 1: as_x(); break;
    case 2: as_y(); break;
    case 3: fh >= fw ? as_y() : as_x(); break;
    case 4: fw < fh ? as_x() : as_y(); break;
    case 5:
      *weights = fw * pixel_scale;
      *values = fh * pixel_scale;
      break;
    default: break;
  }
}

// The picture stands on y_value, moved by the offset: factors[1] reaches up from there and
// factors[2] down, and the scale stretches about that line. With height 20, y 100, scale 1, no
// offset and factors 0.75 and 0.25, the rect runs from 85 to 105.
bool text_picture_quad(TextPictureQuad* out, const TextMaterialState& state, const TextImageBlock& block, float x_value, float y_value) {
  const float w = state.width, h = state.height;
  const float left = x_value + block.offset[0] * w, right = left + w * block.factors[0] * block.scale[0];
  const float top = y_value + block.offset[1] * h - block.scale[1] * block.factors[1] * h;
  const float bottom = y_value + block.offset[1] * h + block.scale[1] * block.factors[2] * h;
  float r[4];
  ui_rect_to_ndc(AnchoredRect{left, top, right, bottom, 0, 0}, r);  // NDC: r[1] above r[3]
  const float* c = state.clip;
  if (r[2] <= c[0] || r[0] >= c[2] || r[3] >= c[1] || r[1] <= c[3]) return false;
  // Texture corners in the corner order, turned by whole quarter turns.
  const float base[4][2] = {{block.uv[0], block.uv[1]}, {block.uv[2], block.uv[1]}, {block.uv[2], block.uv[3]}, {block.uv[0], block.uv[3]}};
  const float turns = block.rotate / kMathHalfPi;
  const float whole = std::nearbyint(turns);
  // Whole quarter turns keep the sides upright, so only the texture corners move and the quad can
  // still be cut to the clip rect. The tolerance takes in angles that miss an exact multiple
  // through float rounding; a non-finite angle counts as no turn.
  if (std::fabs(turns - whole) <= 1.0f / 65536.0f || !std::isfinite(turns)) {
    const int k = std::isfinite(turns) ? int(int64_t(whole) & 3) : 0;
    float uv[4][2];
    for (int i = 0; i < 4; ++i) {
      uv[i][0] = base[(i + k) & 3][0];
      uv[i][1] = base[(i + k) & 3][1];
    }
    // Cut to the clip rect, the texture coordinates interpolated.
    const float l = std::max(r[0], c[0]), rr = std::min(r[2], c[2]);
    const float t = std::min(r[1], c[1]), bb = std::max(r[3], c[3]);
    const float cx[4] = {l, rr, rr, l}, cy[4] = {t, t, bb, bb};
    for (int i = 0; i < 4; ++i) {
      // How far the cut corner lies across the uncut rect, 0 at the left and 1 at the right: a
      // rect from -0.5 to 0.5 cut at -0.25 gives 0.25. A rect without extent takes 0 to avoid
      // dividing by zero.
      const float u = r[2] != r[0] ? (cx[i] - r[0]) / (r[2] - r[0]) : 0.0f;
      const float v = r[1] != r[3] ? (r[1] - cy[i]) / (r[1] - r[3]) : 0.0f;
      out->corners[i][0] = cx[i];
      out->corners[i][1] = cy[i];
      for (int a = 0; a < 2; ++a) {
        // Both coordinates are blended along both sides, because after a quarter turn the
        // texture's u changes down the quad instead of across it.
        const float top_edge = uv[0][a] + (uv[1][a] - uv[0][a]) * u;
        const float bottom_edge = uv[3][a] + (uv[2][a] - uv[3][a]) * u;
        out->uv[i][a] = top_edge + (bottom_edge - top_edge) * v;
      }
    }
    return true;
  }
  // Other angles: the corners turned about the centre (in pixels, so the
  // shape keeps its proportions), not clipped.
  const float mx = (r[0] + r[2]) * 0.5f, my = (r[1] + r[3]) * 0.5f;
  const float sx = g_ui_screen.half_width, sy = g_ui_screen.half_height;
  const float cs = std::cos(block.rotate), sn = std::sin(block.rotate);
  const float cx[4] = {r[0], r[2], r[2], r[0]}, cy[4] = {r[1], r[1], r[3], r[3]};
  for (int i = 0; i < 4; ++i) {
    const float px = (cx[i] - mx) * sx, py = (cy[i] - my) * sy;
    // Clockwise on screen (NDC y up).
    out->corners[i][0] = mx + (px * cs + py * sn) / (sx ? sx : 1.0f);
    out->corners[i][1] = my + (py * cs - px * sn) / (sy ? sy : 1.0f);
    out->uv[i][0] = base[i][0];
    out->uv[i][1] = base[i][1];
  }
  return true;
}

uint32_t text_scale_colour(uint32_t colour, float scale) {
  uint32_t out = colour & 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const float v = float((colour >> (8 * i)) & 255) * scale;
    // Clamping comes before the rounding 0.5, so the largest sum is 255.5, which truncates to 255
    // and cannot spill into the next byte. A byte of 200 at scale 1.5 gives 300 and ends as 255.
    out |= uint32_t(std::clamp(v, 0.0f, 255.0f) + 0.5f) << (8 * i);
  }
  return out;
}

void text_default_material(const TextMaterialState& in, const TextImageBlock& block, uint16_t blend, int32_t texture,
                           float x_value, float y_value) {
  if (!in.layer) return;
  TextMaterialState s = in;
  // With blend bit 12 the effect variant scales the colour in the shader
  // (and lays its pattern over the picture); otherwise the colours scale here.
  uint32_t effect = 0;
  if (const TextEffectDescriptor* d = text_effect(in.effect)) {
    if (blend & kTextEffectBlendBit) {
      effect = in.effect & 0xFFFF;
    } else {
      s.colour = text_scale_colour(s.colour, d->colour_scale);
      s.shadow_colour = text_scale_colour(s.shadow_colour, d->colour_scale);
    }
  }
  TextPictureQuad q;
  // Order 0 leaves no place below the picture: order - 1 would wrap to 255 as a byte. The shadow
  // has its own clip test, so it can be queued while the picture lies outside.
  if (s.shadow && s.order > 0 &&
      text_picture_quad(&q, s, block, x_value + s.shadow_offset[0] * s.width, y_value + s.shadow_offset[1] * s.height))
    queue_picture(s, q, uint8_t(s.order - 1), s.shadow_colour, blend, texture, effect);
  if (text_picture_quad(&q, s, block, x_value, y_value)) queue_picture(s, q, s.order, s.colour, blend, texture, effect);
}

void text_invisible_material(const TextMaterialState&, const TextImageBlock&, uint16_t, int32_t, float, float) {}
