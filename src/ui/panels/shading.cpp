/*
 * Computes shader constants for panel bodies, decorations and soft boxes, and draws quads through
 * the dynamic vertex buffer. For a body, the frame and its look are packed into one constant
 * block, with time-driven phases worked out from the clock and seed, and then uploaded. The
 * calculations stand apart from the device calls, which do nothing when there is no device. The
 * constant setters draw nothing themselves; only the soft box both sets its constants and draws,
 * cutting its quad to the clip rect first.
 */
#include "ui/panels/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/mesh/draw_loop.h"
#include "render/post/screen_effect.h"
#include "render/textures/table.h"
#include "ui/panels/anchored_rect.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel.h"

namespace {
constexpr uint32_t kShadeRowFloats = 26;

// Params record of every look: texture id, then the shader's floats.
struct ShadeLookParams {
  // UiLook holds this record as an untyped pointer, so every look passed here must supply these
  // eleven words in this order.
  uint32_t texture_id;
  float values[10];
};

// Uses floor, so negative values wrap upward too: -0.25 gives 0.75. Working in double keeps the
// fraction accurate when the open time is large.
double shade_frac(double x_value) { return x_value - std::floor(x_value); }
// Brings an angle to within half a turn of zero by taking off the nearest whole number of turns: 5
// radians becomes 5 - 6.283 = -1.283.
double shade_wrap(double x_value) { return x_value - kMathTwoPiDouble * std::floor(x_value / kMathTwoPiDouble + 0.5); }

const ShadeLookParams* shade_params(const UiLook& look) { return static_cast<const ShadeLookParams*>(look.params); }

// These three fall back to fixed values when the screen has no positive size, so callers never get
// a zero or negative scale.
float shade_aspect() { return g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 1.0f; }
float shade_half_height() { return g_ui_screen.height > 0 ? float(g_ui_screen.height) * 0.5f : 360.0f; }
float shade_half_width() { return g_ui_screen.width > 0 ? float(g_ui_screen.width) * 0.5f : 640.0f; }

}  // namespace

// Fills five phases: one from the first two colour-row floats, two wrapped angles, and two
// fractions shifted by the seed so that panels with different seeds need not move in step.
void ui_look_phases(const UiLook& look, double open_time, uint32_t seed, float out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0.0f;
  const Float2 r = rand_unit_pair_from_seed(seed);
  // The two floats multiply into a rate: 0.5 * 0.2 at 25 seconds is 2.5, which leaves a phase of
  // 0.5.
  if (look.colour_rows) out[0] = float(shade_frac(double(look.colour_rows[0]) * double(look.colour_rows[1]) * open_time));
  // Words 5, 6, 9 and 10 of the params record, word 0 being its texture id.
  if (const ShadeLookParams* p = shade_params(look)) {
    out[1] = float(shade_wrap(double(p->values[4]) * open_time));
    out[2] = float(shade_wrap(double(p->values[5]) * open_time));
    out[3] = float(shade_frac(double(p->values[8]) * open_time + double(r.x)));
    out[4] = float(shade_frac(double(p->values[9]) * open_time + double(r.y)));
  } else {
    // Without a parameter record there are no rates, so the seed's pair stands still.
    out[3] = r.x, out[4] = r.y;
  }
}

void ui_compute_panel_constants(const UiPanelFrame& ui_panel_frame, const UiLook& look, UiPanelConstants* out) {
  // Parts of the look that are null are skipped below, and their registers stay zero.
  std::memset(out, 0, sizeof *out);
  const float fade = ui_panel_frame.fade[0];
  if (look.frame) {
    float v[8] = {};
    // Only seven floats are read; the eighth place in the registers goes to the first fade.
    for (int i = 0; i < 7; ++i) v[i] = look.frame[i];
    v[4] *= fade;  // the frame's glint dims with the first fade
    out->frame[0] = Vec4{v[0], v[1], v[2], v[3]};
    out->frame[1] = Vec4{v[4], v[5], v[6], fade};
  }
  if (look.colour_rows) {
    const float* c = look.colour_rows;
    // Skips the first two floats, which drive the scroll phase. The last row, i = 5, reads entries
    // 22 to 25, the end of the 26.
    for (int i = 0; i < 6; ++i) out->rows[i] = Vec4{c[2 + 4 * i], c[3 + 4 * i], c[4 + 4 * i], c[5 + 4 * i]};
    static_assert(2 + 4 * 6 == kShadeRowFloats);
    // Rows fall toward clear and toward the quieter lanes as the panel closes.
    const Vec4 clear{0.0f, 0.0f, 0.0f, 0.0f};
    const Vec4 lanes{ui_panel_frame.fade[1], ui_panel_frame.fade[1], ui_panel_frame.fade[1], ui_panel_frame.fade[2]};
    gfx_blend_colour_rows(out->rows, fade, clear, lanes);
  }
  float phases[5];
  ui_look_phases(look, ui_panel_frame.open_time, ui_panel_frame.seed, phases);
  out->phases[0] = Vec4{phases[0], phases[1], phases[2], phases[3]};
  out->phases[1] = Vec4{phases[4], fade, ui_panel_frame.alpha, shade_aspect()};
  if (const ShadeLookParams* p = shade_params(look)) {
    const float* s = p->values;
    out->params[0] = Vec4{s[0], s[1], s[2], s[3]};
    out->params[1] = Vec4{s[4], s[5], s[6], s[7]};
    out->params[2] = Vec4{s[8], s[9], 0.0f, 0.0f};
  }
  out->rect = Vec4{ui_panel_frame.ndc[0], ui_panel_frame.ndc[1], ui_panel_frame.ndc[2], ui_panel_frame.ndc[3]};
  const Float2 r = rand_unit_pair_from_seed(ui_panel_frame.seed);
  out->seed = Vec4{r.x, r.y, ui_panel_frame.bounce_offset, 0.0f};
  out->extra = Vec4{shade_half_width(), shade_half_height(), 0.0f, 0.0f};
}

uint32_t ui_look_texture_id(const UiLook& look) {
  const ShadeLookParams* p = shade_params(look);
  return p ? p->texture_id : 0;
}

// With position_only it also sets the vertex constants that derive the panel's own coordinates
// from the position.
void ui_set_panel_constants(const UiPanelFrame& frame, const UiLook& look, bool position_only) {
  GpuDevice* dev = gfx_dev();
  if (!dev) return;
  UiPanelConstants k;
  ui_compute_panel_constants(frame, look, &k);
  // Uploads the whole struct as consecutive registers starting at its first member, so the order
  // of UiPanelConstants is the register order.
  gpu_set_ps_constants(dev, kUiPanelFirstRegister, &k.frame[0].x, kUiPanelRegisterCount);
  gfx_bind_texture_or_default(tex_get(ui_look_texture_id(look)), 1);
  if (!position_only) return;
  // NDC to the panel's square for vertices that carry only a position.
  const float w = frame.ndc[2] - frame.ndc[0], h = frame.ndc[1] - frame.ndc[3];
  const float sx = w != 0.0f ? 1.0f / w : 0.0f, sy = h != 0.0f ? -1.0f / h : 0.0f;
  // Scale and offset that send the left top corner to (0, 0) and the right bottom to (1, 1). For
  // left -0.5, top 0.4, right 0.5 and bottom -0.4 this is {1, -1.25, 0.5, 0.5}, so y = -0.4
  // becomes 0.5 + 0.5 = 1. A side of zero length gets scale 0 instead of a division by zero.
  const float map[4] = {sx, sy, -frame.ndc[0] * sx, -frame.ndc[1] * sy};
  gpu_set_vs_constants(dev, kUiPanelUvRegister, map, 1);
}

// Every setting moves from neutral at fade 0 to its full value at fade 1. A saturation of 0.4 at
// fade 0.5 gives 1 - 0.6 * 0.5 = 0.7.
void ui_decoration_colour_matrix(const UiPanelDecoration& decoration, float fade, Mat34* out) {
  const float angle = decoration.hue_angle * fade;
  const float saturation = 1.0f + (decoration.saturation - 1.0f) * fade;
  const float s = 1.0f + (decoration.scale - 1.0f) * fade;
  const float scale[3] = {s, s, s};
  mat34_colour_hue_sat_scale(std::sin(angle), std::cos(angle), saturation, out, scale);
}

void ui_set_decoration_constants(const UiPanelDecoration& decoration, float fade) {
  GpuDevice* dev = gfx_dev();
  if (!dev) return;
  Vec4 k[kUiDecorationRegisterCount];
  Mat34 m;
  ui_decoration_colour_matrix(decoration, fade, &m);
  // The fourth component of the third row is replaced just below by the screen flag, so an offset
  // in that place would not reach the shader.
  k[0] = m.r[0], k[1] = m.r[1], k[2] = m.r[2];
  // The screen behind the panel is sampled where the panel lies on it.
  k[2].w = decoration.texture_id == kUiScreenTextureId ? 1.0f : 0.0f;
  // The colour leans toward white while the panel fades.
  k[3] = Vec4{1.0f + (decoration.colour[0] - 1.0f) * fade, 1.0f + (decoration.colour[1] - 1.0f) * fade,
              1.0f + (decoration.colour[2] - 1.0f) * fade, decoration.colour[3] * fade};
  gpu_set_ps_constants(dev, kUiDecorationFirstRegister, &k[0].x, kUiDecorationRegisterCount);
  // Slot 2, leaving slot 1 to the look's texture set by ui_set_panel_constants.
  gfx_bind_texture_or_default(tex_get(decoration.texture_id), 2);
}

// Works in units of the corner radius. Returns false, with the output untouched, for a missing
// shape, an empty rect or a radius that is not positive. The shape must hold at least 11 floats,
// since entries 3 to 10 are the two colours of the ramp.
bool ui_soft_box_constants(const float rect[4], const float* shape, float horizontal_factor, float pixels_per_unit,
                           UiSoftBoxConstants* out) {
  if (!shape) return false;
  const float dx = rect[2] - rect[0], dy = rect[3] - rect[1];
  // The horizontal factor puts both sides on one scale, so that corners come out round.
  const float ex = std::fabs(dx) * horizontal_factor, ey = std::fabs(dy);
  if (!(ex > 0.0f) || !(ey > 0.0f)) return false;
  // The corner radius is at most half the smaller side.
  const float c = std::min(shape[0], std::min(ex, ey) * 0.5f);
  if (!(c > 0.0f)) return false;
  const float fx = ex / c, fy = ey / c;
  const float kx = fx / dx, ky = fy / dy;
  // Maps the rect to a square grid centred on zero. A side of 0.8 with radius 0.1 is 8 radii long
  // and runs from -4 to 4. The signed dx and dy keep this true for rects given with swapped edges.
  out->map = Vec4{kx, ky, -(kx * rect[0] + fx * 0.5f), -(ky * rect[1] + fy * 0.5f)};
  // Half the side less one radius, 3 in that example. The limit on the radius keeps it from going
  // below zero.
  out->inner = Vec4{fx * 0.5f - 1.0f, fy * 0.5f - 1.0f, 0.0f, 0.0f};
  // Steepness of the edge, at least 1. With 360 pixels per unit, a shape[1] of 0.5 and a radius of
  // 0.1 it is 18.
  const float g = std::max(1.0f, pixels_per_unit * shape[1] * c);
  const float* a = shape + 3;
  const float* b = shape + 7;
  out->ramp = Vec4{(b[0] - a[0]) * g, (b[1] - a[1]) * g, (b[2] - a[2]) * g, (b[3] - a[3]) * g};
  out->base = Vec4{a[0] * g, a[1] * g, a[2] * g, a[3] * g};
  return true;
}

int fe_draw_soft_box(const UiSoftBoxRecord* record) {
  GpuDevice* dev = gfx_dev();
  if (!record || !dev) return 0;
  float cut[4];
  // Puts the larger y on top for the clip test, whichever way round the record gives them.
  const float box[4] = {record->rect[0], std::max(record->rect[1], record->rect[3]), record->rect[2], std::min(record->rect[1], record->rect[3])};
  if (!ui_clip_ndc_rect(cut, box, record->clip)) return 0;
  UiSoftBoxConstants k;
  // Takes the uncut rect, so clipping trims the quad without moving the corners or the shading.
  if (!ui_soft_box_constants(record->rect, record->shape, shade_aspect(), shade_half_height(), &k)) return 0;
  gpu_set_vs_constants(dev, kUiSoftBoxMapRegister, &k.map.x, 1);
  gpu_set_ps_constants(dev, kUiSoftBoxColourRegister, record->colour, 1);
  gpu_set_ps_constants(dev, kUiSoftBoxFirstShapeRegister, &k.inner.x, 3);
  const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  // Format 1 carries only positions, so the texture coordinates, depth and colour given here are
  // not written.
  return ui_draw_rect_vertices(1, cut, uv, 0.0f, 0xffffffffu);
}

int ui_draw_rect_vertices(uint32_t format, const float rect[4], const float uv[4], float depth, uint32_t colour) {
  // Corners top-left, bottom-left, bottom-right, top-right.
  const float corners[8] = {rect[0], rect[1], rect[0], rect[3], rect[2], rect[3], rect[2], rect[1]};
  const float uvs[8] = {uv[0], uv[1], uv[0], uv[3], uv[2], uv[3], uv[2], uv[1]};
  return ui_draw_quad_vertices(format, corners, uvs, depth, colour);
}

// Writes four corners as six vertices and draws them. Returns 0 without drawing for an unknown
// format, or when the device, the buffer or the lock is missing.
int ui_draw_quad_vertices(uint32_t format, const float corners[8], const float uvs[8], float depth, uint32_t colour) {
  GpuDevice* dev = gfx_dev();
  if (!dev || !g_gfx_dynamic.vertices) return 0;
  uint32_t stride;
  // Bytes per vertex: position 8, then 8 for texture coordinates in every format but 1, 4 for
  // colour in 5 and 15, and 4 for depth in 15. The writes below must add up to the same sizes.
  switch (format) {
    case 1: stride = 8; break;
    case 4: stride = 16; break;
    case 5: stride = 20; break;
    case 15: stride = 24; break;
    default: return 0;
  }
  // Two triangles that share the diagonal from corner 0 to corner 2.
  const int order[6] = {0, 1, 2, 2, 3, 0};
  const DynamicRange range = gfx_alloc_vertices(6 * stride);
  auto* p = static_cast<uint8_t*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, 6 * stride}));
  if (!p) return 0;
  for (int i = 0; i < 6; ++i) {
    const int c = order[i];
    uint8_t* v = p + i * stride;
    std::memcpy(v, corners + 2 * c, 8);
    uint32_t at = 8;
    if (format == 15) {
      // Depth sits directly after x and y, which pushes the texture coordinates from byte 8 to
      // byte 12.
      std::memcpy(v + 8, &depth, 4);
      at = 12;
    }
    if (format != 1) {
      std::memcpy(v + at, uvs + 2 * c, 8);
      at += 8;
    }
    if (format == 5 || format == 15) std::memcpy(v + at, &colour, 4);
  }
  gfx_unlock_dynamic_vertices();
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, stride);
  gfx_set_base_vertex(int32_t(range.offset / stride));
  gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, ui_primitive_count(3, 6));
  return 1;
}
